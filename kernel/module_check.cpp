// The checks a module file passes before the loader follows any offset, size or index in it:
// after them every section lies in the file, every name ends inside its table, every symbol
// and relocation names something that exists, and the fixed-size records have their sizes.
#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

struct image_view {
	const unsigned char *base;
	unsigned long len;
	const Elf32_Ehdr *hdr;
	const Elf32_Shdr *sechdrs;
};

// Whether [off, off + size) lies in a buffer of len bytes, without the sum wrapping.
bool span_fits(unsigned long off, unsigned long size, unsigned long len)
{
	return off <= len && size <= len - off;
}

int truncated(unsigned long len)
{
	printk(KERN_ERR "Module len %lu truncated\n", len);
	return -ENOEXEC;
}

// A string table the loader reads names from: bytes in the file, ending in a NUL.
bool string_table_ok(const image_view &v, const Elf32_Shdr &s)
{
	return s.sh_type != SHT_NOBITS && s.sh_size && v.base[s.sh_offset + s.sh_size - 1] == '\0';
}

const char *section_name(const image_view &v, const Elf32_Shdr &s)
{
	const Elf32_Shdr &names = v.sechdrs[v.hdr->e_shstrndx];
	return (const char *)v.base + names.sh_offset + s.sh_name;
}

int check_header(const image_view &v)
{
	const Elf32_Ehdr *hdr = v.hdr;
	if (memcmp(hdr->e_ident, "\177ELF", 4) || hdr->e_type != ET_REL ||
	    (hdr->e_machine != EM_386 && hdr->e_machine != EM_486) ||
	    hdr->e_shentsize != sizeof(Elf32_Shdr))
		return -ENOEXEC;
	if (!span_fits(hdr->e_shoff, (unsigned long)hdr->e_shnum * sizeof(Elf32_Shdr), v.len))
		return truncated(v.len);
	if (hdr->e_shoff % alignof(Elf32_Shdr))
		return -ENOEXEC;
	// The loader writes addresses and offsets into the headers: over the file header they
	// would change the section count it loops on.
	if (hdr->e_shnum && hdr->e_shoff < sizeof(Elf32_Ehdr))
		return -ENOEXEC;
	return 0;
}

// Whether [a, a + alen) and [b, b + blen) share a byte; both lie in the file.
bool overlaps(unsigned long a, unsigned long alen, unsigned long b, unsigned long blen)
{
	return alen && blen && a < b + blen && b < a + alen;
}

int check_sections(const image_view &v)
{
	const Elf32_Ehdr *hdr = v.hdr;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		const Elf32_Shdr &s = v.sechdrs[i];
		if (s.sh_type != SHT_NOBITS && !span_fits(s.sh_offset, s.sh_size, v.len))
			return truncated(v.len);
		// Nor may a section's bytes lie under either header: what the loader writes into
		// the section headers would undo every check below (a name's or a string table's
		// last NUL, a symbol's section index), and a relocation placed there would rewrite
		// the headers themselves.
		if (s.sh_type != SHT_NOBITS &&
		    (overlaps(s.sh_offset, s.sh_size, 0, sizeof(Elf32_Ehdr)) ||
		     overlaps(s.sh_offset, s.sh_size, hdr->e_shoff, hdr->e_shnum * sizeof(Elf32_Shdr))))
			return -ENOEXEC;
		// Layout rounds with a mask, which only a power of two makes a rounding.
		if (s.sh_addralign & (s.sh_addralign - 1))
			return -ENOEXEC;
	}
	// The null section is never placed: its address stays 0, so relocating into it would
	// write at the bottom of the address space.
	if (hdr->e_shnum && (v.sechdrs[0].sh_flags & SHF_ALLOC))
		return -ENOEXEC;
	if (hdr->e_shstrndx == 0 || hdr->e_shstrndx >= hdr->e_shnum ||
	    !string_table_ok(v, v.sechdrs[hdr->e_shstrndx]))
		return -ENOEXEC;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		if (v.sechdrs[i].sh_name >= v.sechdrs[hdr->e_shstrndx].sh_size)
			return -ENOEXEC;
	}
	return 0;
}

// The last symbol table, as the loader picks it, or 0 when there is none.
unsigned int symtab_index(const image_view &v)
{
	unsigned int symindex = 0;
	for (unsigned int i = 1; i < v.hdr->e_shnum; i++) {
		if (v.sechdrs[i].sh_type == SHT_SYMTAB)
			symindex = i;
	}
	return symindex;
}

bool symbol_section_ok(const image_view &v, unsigned int shndx)
{
	return shndx < v.hdr->e_shnum || shndx == SHN_ABS || shndx == SHN_COMMON;
}

int check_symbols(const image_view &v, unsigned int symindex)
{
	const Elf32_Shdr &symsec = v.sechdrs[symindex];
	if (symsec.sh_type == SHT_NOBITS || symsec.sh_size % sizeof(Elf32_Sym) ||
	    symsec.sh_offset % alignof(Elf32_Sym) || symsec.sh_link == 0 ||
	    symsec.sh_link >= v.hdr->e_shnum || !string_table_ok(v, v.sechdrs[symsec.sh_link]))
		return -ENOEXEC;
	const Elf32_Shdr &strsec = v.sechdrs[symsec.sh_link];
	const Elf32_Sym *sym = (const Elf32_Sym *)(v.base + symsec.sh_offset);
	for (unsigned int i = 0; i < symsec.sh_size / sizeof(Elf32_Sym); i++) {
		if (sym[i].st_name >= strsec.sh_size || !symbol_section_ok(v, sym[i].st_shndx))
			return -ENOEXEC;
	}
	return 0;
}

// Each relocation names a symbol of the table and a whole word inside its target section.
int check_relocations(const image_view &v, unsigned int symindex)
{
	unsigned int nsyms = v.sechdrs[symindex].sh_size / sizeof(Elf32_Sym);
	for (unsigned int i = 1; i < v.hdr->e_shnum; i++) {
		const Elf32_Shdr &s = v.sechdrs[i];
		if (s.sh_type != SHT_REL || s.sh_info >= v.hdr->e_shnum ||
		    !(v.sechdrs[s.sh_info].sh_flags & SHF_ALLOC))
			continue;
		const Elf32_Shdr &target = v.sechdrs[s.sh_info];
		if (s.sh_size % sizeof(Elf32_Rel) || s.sh_offset % alignof(Elf32_Rel))
			return -ENOEXEC;
		const Elf32_Rel *rel = (const Elf32_Rel *)(v.base + s.sh_offset);
		for (unsigned int j = 0; j < s.sh_size / sizeof(Elf32_Rel); j++) {
			if (ELF32_R_SYM(rel[j].r_info) >= nsyms ||
			    !span_fits(rel[j].r_offset, sizeof(u32), target.sh_size))
				return -ENOEXEC;
		}
	}
	return 0;
}

// The record, ".modinfo" and "__versions": sizes their readers assume, strings that end.
int check_named_sections(const image_view &v)
{
	for (unsigned int i = 1; i < v.hdr->e_shnum; i++) {
		const Elf32_Shdr &s = v.sechdrs[i];
		const char *name = section_name(v, s);
		// A section that takes no room in the file may name any offset: no pointer to it.
		const char *bytes = s.sh_type == SHT_NOBITS ? nullptr : (const char *)v.base + s.sh_offset;
		if (!strcmp(name, ".gnu.linkonce.this_module")) {
			if (s.sh_type == SHT_NOBITS || s.sh_size != sizeof(module) ||
			    s.sh_offset % alignof(module) ||
			    memchr(bytes + offsetof(module, name), '\0', MODULE_NAME_LEN) == nullptr)
				return -ENOEXEC;
		} else if (!strcmp(name, ".modinfo")) {
			if (s.sh_size && (s.sh_type == SHT_NOBITS || bytes[s.sh_size - 1] != '\0'))
				return -ENOEXEC;
		} else if (!strcmp(name, "__versions")) {
			if (s.sh_type == SHT_NOBITS || s.sh_size % sizeof(modversion_info) ||
			    s.sh_offset % alignof(modversion_info))
				return -ENOEXEC;
			const modversion_info *vers = (const modversion_info *)bytes;
			for (unsigned int j = 0; j < s.sh_size / sizeof(modversion_info); j++) {
				if (!memchr(vers[j].name, '\0', MODULE_NAME_LEN))
					return -ENOEXEC;
			}
		}
	}
	return 0;
}

}  // namespace

extern "C" int module_check_image(const void *image, unsigned long len)
{
	if (len < sizeof(Elf32_Ehdr))
		return -ENOEXEC;
	image_view v = {(const unsigned char *)image, len, (const Elf32_Ehdr *)image, nullptr};
	int err = check_header(v);
	if (err)
		return err;
	v.sechdrs = (const Elf32_Shdr *)(v.base + v.hdr->e_shoff);
	err = check_sections(v);
	if (err)
		return err;
	unsigned int symindex = symtab_index(v);
	if (symindex) {
		err = check_symbols(v, symindex);
		if (!err)
			err = check_relocations(v, symindex);
	}
	if (!err)
		err = check_named_sections(v);
	return err;
}
