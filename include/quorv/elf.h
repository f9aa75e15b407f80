// ELF32 object-file records: the file header and the section headers, as read from module
// objects.
#pragma once

#include <quorv/types.h>
#include <stddef.h>

#define EI_NIDENT 16

extern "C" {
typedef u32 Elf32_Addr;
typedef u16 Elf32_Half;
typedef u32 Elf32_Off;
typedef u32 Elf32_Word;

struct Elf32_Ehdr {
	unsigned char e_ident[EI_NIDENT];
	Elf32_Half e_type;
	Elf32_Half e_machine;
	Elf32_Word e_version;
	Elf32_Addr e_entry;
	Elf32_Off e_phoff;
	Elf32_Off e_shoff;
	Elf32_Word e_flags;
	Elf32_Half e_ehsize;
	Elf32_Half e_phentsize;
	Elf32_Half e_phnum;
	Elf32_Half e_shentsize;
	Elf32_Half e_shnum;
	Elf32_Half e_shstrndx;  // section holding the section names
};
static_assert(sizeof(Elf32_Ehdr) == 52);
static_assert(offsetof(Elf32_Ehdr, e_type) == 16 && offsetof(Elf32_Ehdr, e_shoff) == 32 &&
	      offsetof(Elf32_Ehdr, e_shentsize) == 46 && offsetof(Elf32_Ehdr, e_shnum) == 48 &&
	      offsetof(Elf32_Ehdr, e_shstrndx) == 50);

struct Elf32_Shdr {
	Elf32_Word sh_name;  // offset of the name in the section-name table
	Elf32_Word sh_type;
	Elf32_Word sh_flags;
	Elf32_Addr sh_addr;
	Elf32_Off sh_offset;
	Elf32_Word sh_size;
	Elf32_Word sh_link;
	Elf32_Word sh_info;
	Elf32_Word sh_addralign;
	Elf32_Word sh_entsize;
};
static_assert(sizeof(Elf32_Shdr) == 40);
static_assert(offsetof(Elf32_Shdr, sh_addr) == 12 && offsetof(Elf32_Shdr, sh_offset) == 16 &&
	      offsetof(Elf32_Shdr, sh_size) == 20 && offsetof(Elf32_Shdr, sh_entsize) == 36);
}
