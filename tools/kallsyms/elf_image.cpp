// ELF32 reading for the kallsyms tool. Every offset and size from the file is checked against
// the file's length before it is used.
#include "elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace ksym {

namespace {

// Loads an ELF32 file whole into memory and answers two questions from its bytes: which symbols it
// defines, with nm's letters, and what kallsyms table is linked into it. load_elf must succeed
// first, because header and section read the headers without checking them again. Both queries
// walk the symbol table through for_each_symbol. elf_read_table then turns symbol addresses into
// file bytes with read_addr and hands the assembled table to validate before it reports success.
bool in_file(const elf_image &img, uint64_t off, uint64_t len)
{
	// Subtracting instead of adding off + len keeps a huge offset from wrapping round: with 100
	// bytes, off 90 and len 20, the test is 20 <= 10 and fails.
	return off <= img.data.size() && len <= img.data.size() - off;
}

// Copies rather than casts, since a file offset need not be aligned for T. The caller has already
// checked the range.
template <typename T>
T read_at(const elf_image &img, uint64_t off)
{
	T v;
	memcpy(&v, img.data.data() + off, sizeof(T));
	return v;
}

// The top byte is cast before its shift because 0x80 << 24 does not fit an int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

Elf32_Ehdr header(const elf_image &img) { return read_at<Elf32_Ehdr>(img, 0); }

// i must be below e_shnum; load_elf has checked that the whole header array lies in the file.
Elf32_Shdr section(const elf_image &img, unsigned i)
{
	Elf32_Ehdr h = header(img);
	return read_at<Elf32_Shdr>(img, h.e_shoff + (uint64_t)i * sizeof(Elf32_Shdr));
}

struct elf_sym {
	std::string name;
	Elf32_Sym sym;
};

// Calls fn for every entry of the symbol table but the first (the null symbol).
bool for_each_symbol(const elf_image &img, const std::function<void(const elf_sym &)> &fn,
		     std::string &err)
{
	Elf32_Ehdr h = header(img);
	for (unsigned i = 0; i < h.e_shnum; i++) {
		Elf32_Shdr s = section(img, i);
		if (s.sh_type != SHT_SYMTAB)
			continue;
		if (s.sh_link >= h.e_shnum || !in_file(img, s.sh_offset, s.sh_size)) {
			err = "bad symbol table section";
			return false;
		}
		Elf32_Shdr str = section(img, s.sh_link);
		if (!in_file(img, str.sh_offset, str.sh_size)) {
			err = "bad string table section";
			return false;
		}
		const char *strs = (const char *)img.data.data() + str.sh_offset;
		// A partial entry at the end is ignored: with 16-byte entries and sh_size 40, only the one
		// at offset 16 is read.
		for (uint64_t off = sizeof(Elf32_Sym); off + sizeof(Elf32_Sym) <= s.sh_size;
		     off += sizeof(Elf32_Sym)) {
			elf_sym e;
			e.sym = read_at<Elf32_Sym>(img, s.sh_offset + off);
			if (e.sym.st_name >= str.sh_size) {
				err = "symbol name outside the string table";
				return false;
			}
			const char *name = strs + e.sym.st_name;
			// The length limit stops a last name that lacks its NUL at the end of the string
			// table.
			e.name.assign(name, strnlen(name, str.sh_size - e.sym.st_name));
			fn(e);
		}
		// The walk ends with the first symbol table found.
		return true;
	}
	err = "no symbol table";
	return false;
}

// nm's letter: the kind of section, upper case for global symbols.
char letter(const elf_image &img, const Elf32_Sym &sym)
{
	unsigned bind = ELF32_ST_BIND(sym.st_info), type = ELF32_ST_TYPE(sym.st_info);
	char c;
	// The reserved indexes SHN_ABS and SHN_COMMON are large numbers, so they must be tested before
	// the range check below, which would answer '?'.
	if (sym.st_shndx == SHN_ABS) {
		c = 'a';
	} else if (sym.st_shndx == SHN_COMMON) {
		c = 'c';
	} else if (sym.st_shndx >= header(img).e_shnum) {
		return '?';
	} else {
		Elf32_Shdr s = section(img, sym.st_shndx);
		if (s.sh_flags & SHF_EXECINSTR)
			c = 't';
		else if (!(s.sh_flags & SHF_ALLOC))
			c = 'n';
		else if (!(s.sh_flags & SHF_WRITE))
			c = 'r';
		else
			c = s.sh_type == SHT_NOBITS ? 'b' : 'd';
	}
	if (bind == STB_WEAK)
		return type == STT_OBJECT ? 'V' : 'W';
	if (bind == STB_GNU_UNIQUE)
		return 'u';
	return bind == STB_LOCAL ? c : (char)(c - 'a' + 'A');
}

// The file bytes of [addr, addr + len) in one loaded section with contents.
bool read_addr(const elf_image &img, uint32_t addr, uint64_t len, std::vector<uint8_t> &out)
{
	Elf32_Ehdr h = header(img);
	for (unsigned i = 0; i < h.e_shnum; i++) {
		Elf32_Shdr s = section(img, i);
		if (!(s.sh_flags & SHF_ALLOC) || s.sh_type == SHT_NOBITS)
			continue;
		// The whole range must fit one section. For a section at 0x1000 of size 0x100, address
		// 0x10f0 with length 0x20 is passed over, as only 0x10 bytes remain.
		if (addr < s.sh_addr || addr - s.sh_addr > s.sh_size || len > s.sh_size - (addr - s.sh_addr))
			continue;
		uint64_t off = s.sh_offset + (uint64_t)(addr - s.sh_addr);
		if (!in_file(img, off, len))
			return false;
		out.assign(img.data.begin() + off, img.data.begin() + off + len);
		return true;
	}
	return false;
}

}  // namespace

bool load_elf(const std::string &path, elf_image &img, std::string &err)
{
	std::ifstream f(path, std::ios::binary);
	if (!f) {
		err = "cannot open " + path;
		return false;
	}
	img.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	// The length check comes first so that the identification bytes exist when they are compared.
	if (!in_file(img, 0, sizeof(Elf32_Ehdr)) || memcmp(img.data.data(), ELFMAG, SELFMAG) ||
	    img.data[EI_CLASS] != ELFCLASS32 || img.data[EI_DATA] != ELFDATA2LSB) {
		err = path + " is not a little-endian ELF32 file";
		return false;
	}
	Elf32_Ehdr h = header(img);
	if (h.e_shentsize != sizeof(Elf32_Shdr) ||
	    !in_file(img, h.e_shoff, (uint64_t)h.e_shnum * sizeof(Elf32_Shdr))) {
		err = path + " has no readable section headers";
		return false;
	}
	return true;
}

// Appends to out without clearing it.
bool elf_symbols(const elf_image &img, std::vector<symbol> &out, std::string &err)
{
	return for_each_symbol(img, [&](const elf_sym &e) {
		unsigned type = ELF32_ST_TYPE(e.sym.st_info);
		if (e.sym.st_shndx == SHN_UNDEF || type == STT_SECTION || type == STT_FILE)
			return;
		out.push_back({e.sym.st_value, letter(img, e.sym), e.name});
	}, err);
}

bool elf_read_table(const elf_image &img, const std::string &prefix, table &t, std::string &err)
{
	// The order fixes the indexes into found and have used below: 0 is the count, 2 the names, 5
	// the token index.
	const char *parts[] = {"num_syms", "addresses", "names", "markers", "token_table", "token_index"};
	Elf32_Sym found[6] = {};
	bool have[6] = {};
	if (!for_each_symbol(img, [&](const elf_sym &e) {
		    for (int i = 0; i < 6; i++) {
			    if (e.name == prefix + "kallsyms_" + parts[i] && e.sym.st_shndx != SHN_UNDEF) {
				    found[i] = e.sym;
				    have[i] = true;
			    }
		    }
	    }, err))
		return false;
	for (int i = 0; i < 6; i++) {
		if (!have[i]) {
			err = "no " + prefix + "kallsyms_" + parts[i] + " in the image";
			return false;
		}
	}

	std::vector<uint8_t> b;
	if (!read_addr(img, found[0].st_value, 4, b)) {
		err = "cannot read the symbol count";
		return false;
	}
	// Taken out of b now, because read_words reuses b as its buffer.
	const uint64_t n = le32(b.data());
	const uint64_t markers = (n + marker_stride - 1) / marker_stride;
	auto read_words = [&](const Elf32_Sym &s, uint64_t count, std::vector<uint32_t> &out) {
		// A count too large for its section fails here, before out grows.
		if (!read_addr(img, s.st_value, count * 4, b))
			return false;
		out.clear();
		for (uint64_t i = 0; i < count; i++)
			out.push_back(le32(&b[i * 4]));
		return true;
	};
	if (!read_words(found[1], n, t.addresses) || !read_words(found[3], markers, t.markers)) {
		err = "the addresses or markers lie outside the image";
		return false;
	}
	// The names and the token table have no stored length; it comes from the symbol sizes that
	// emit_size writes.
	if (!read_addr(img, found[2].st_value, found[2].st_size, t.names) ||
	    !read_addr(img, found[4].st_value, found[4].st_size, t.token_table) ||
	    !read_addr(img, found[5].st_value, 2 * 256, b)) {
		err = "the names or tokens lie outside the image";
		return false;
	}
	for (unsigned i = 0; i < 256; i++)
		t.token_index[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
	return validate(t, err);
}

}  // namespace ksym
