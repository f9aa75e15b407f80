// A small module file built in memory: a text section with two relocations against a
// symbol table, the module record, ".modinfo" and "__versions". Tests change one field of
// it and hand the bytes to the loader's checks.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <quorv/elf.h>
#include <quorv/module.h>

namespace modimg {

// build() lays out a relocatable i386 object in one byte vector: room for the header, the section
// contents in turn, the section header table, and last the header fields that lead to that table.
// The enumerators are the section header indexes, so their order, the names array in build() and
// the link fields have to agree. The accessors of module_image work out their pointers from the
// offsets stored in the bytes at each call. A test that changes such an offset redirects them too,
// and growing the vector leaves earlier pointers dangling.
enum section_index {
	SEC_NULL,
	SEC_SHSTRTAB,
	SEC_STRTAB,
	SEC_SYMTAB,
	SEC_TEXT,
	SEC_REL_TEXT,
	SEC_THIS_MODULE,
	SEC_MODINFO,
	SEC_VERSIONS,
	SEC_BSS,
	SEC_COUNT
};

struct module_image {
	std::vector<unsigned char> bytes;

	Elf32_Ehdr *hdr() { return (Elf32_Ehdr *)bytes.data(); }
	Elf32_Shdr *sec(unsigned int i) { return (Elf32_Shdr *)(bytes.data() + hdr()->e_shoff) + i; }
	template <typename T> T *at(unsigned int i, size_t off = 0)
	{
		// The offset counts bytes, not elements of T; sym() and rel() add their index after the
		// cast and so step by whole records.
		return (T *)(bytes.data() + sec(i)->sh_offset + off);
	}
	Elf32_Sym *sym(unsigned int i) { return at<Elf32_Sym>(SEC_SYMTAB) + i; }
	Elf32_Rel *rel(unsigned int i) { return at<Elf32_Rel>(SEC_REL_TEXT) + i; }
};

inline size_t append(std::vector<unsigned char> &out, const void *p, size_t n, size_t align = 4)
{
	// Padding comes before the returned offset: the symbol table would start at 174 and is moved
	// to 176 by two zero bytes. An align of zero would divide by zero.
	while (out.size() % align)
		out.push_back(0);
	size_t off = out.size();
	out.insert(out.end(), (const unsigned char *)p, (const unsigned char *)p + n);
	return off;
}

inline size_t append(std::vector<unsigned char> &out, const std::string &s, size_t align = 4)
{
	return append(out, s.data(), s.size(), align);
}

inline module_image build()
{
	// Section names, each at a known offset.
	const char *names[SEC_COUNT] = {"",	     ".shstrtab", ".strtab", ".symtab",    ".text",
				      ".rel.text", ".gnu.linkonce.this_module", ".modinfo",
				      "__versions", ".bss"};
	std::string shstr;
	Elf32_Word name_off[SEC_COUNT];
	for (int i = 0; i < SEC_COUNT; i++) {
		name_off[i] = shstr.size();
		shstr += names[i];
		shstr += '\0';
	}
	// The length is given because the leading zero byte would end a C string at once. The names
	// start at 1, 13 and 20, the numbers used in syms.
	std::string str("\0init_module\0printk\0counter\0", 28);
	Elf32_Sym syms[4] = {};
	syms[1] = {1, 0, 4, 0x12, 0, SEC_TEXT};  // init_module: global function
	syms[2] = {13, 0, 0, 0x10, 0, SHN_UNDEF};  // printk
	syms[3] = {20, 0, 4, 0x11, 0, SEC_BSS};  // counter
	unsigned char text[16] = {0xe8, 0, 0, 0, 0, 0xa1, 0, 0, 0, 0, 0x31, 0xc0, 0xc3};
	// Each place is the operand after a one-byte opcode, 0xe8 at 0 and 0xa1 at 5. The operands
	// hold zero, so the addends are zero.
	Elf32_Rel rels[2] = {{1, 2 << 8 | R_386_PC32}, {6, 3 << 8 | R_386_32}};
	unsigned char record[sizeof(module)] = {};
	std::strcpy((char *)record + offsetof(module, name), "fixture");
	std::string modinfo("vermagic=test\0license=GPL\0", 26);
	modversion_info vers[1] = {};
	vers[0].crc = 0x12345678;
	std::strcpy(vers[0].name, "printk");

	module_image img;
	std::vector<unsigned char> &b = img.bytes;
	b.resize(sizeof(Elf32_Ehdr));
	Elf32_Shdr sh[SEC_COUNT] = {};
	auto place = [&](int i, Elf32_Word type, Elf32_Word flags, const void *p, size_t n, size_t align) {
		sh[i].sh_name = name_off[i];
		sh[i].sh_type = type;
		sh[i].sh_flags = flags;
		sh[i].sh_offset = append(b, p, n, align);
		sh[i].sh_size = n;
		sh[i].sh_addralign = align;
	};
	place(SEC_SHSTRTAB, SHT_STRTAB, 0, shstr.data(), shstr.size(), 1);
	place(SEC_STRTAB, SHT_STRTAB, 0, str.data(), str.size(), 1);
	place(SEC_SYMTAB, SHT_SYMTAB, 0, syms, sizeof(syms), 4);
	sh[SEC_SYMTAB].sh_link = SEC_STRTAB;
	sh[SEC_SYMTAB].sh_entsize = sizeof(Elf32_Sym);
	place(SEC_TEXT, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, text, sizeof(text), 16);
	place(SEC_REL_TEXT, SHT_REL, 0, rels, sizeof(rels), 4);
	sh[SEC_REL_TEXT].sh_link = SEC_SYMTAB;
	sh[SEC_REL_TEXT].sh_info = SEC_TEXT;
	place(SEC_THIS_MODULE, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, record, sizeof(record), 32);
	place(SEC_MODINFO, SHT_PROGBITS, SHF_ALLOC, modinfo.data(), modinfo.size(), 1);
	place(SEC_VERSIONS, SHT_PROGBITS, SHF_ALLOC, vers, sizeof(vers), 32);
	// No bytes are appended for this section: its size is 64, but its offset is just the end of
	// the data so far.
	sh[SEC_BSS] = {name_off[SEC_BSS], SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0, (Elf32_Off)b.size(), 64, 0, 0, 4, 0};
	Elf32_Off shoff = append(b, sh, sizeof(sh), 4);

	// The header is fetched only after the last append, since an append may reallocate the vector.
	Elf32_Ehdr *h = img.hdr();
	std::memcpy(h->e_ident, "\177ELF\1\1\1", 7);
	h->e_type = ET_REL;
	h->e_machine = EM_386;
	h->e_version = 1;
	h->e_shoff = shoff;
	h->e_ehsize = sizeof(Elf32_Ehdr);
	h->e_shentsize = sizeof(Elf32_Shdr);
	h->e_shnum = SEC_COUNT;
	h->e_shstrndx = SEC_SHSTRTAB;
	return img;
}

}  // namespace modimg
