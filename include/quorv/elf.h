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

struct Elf32_Sym {
	Elf32_Word st_name;
	Elf32_Addr st_value;
	Elf32_Word st_size;
	unsigned char st_info;  // binding << 4 | type; a loaded module's holds its type letter
	unsigned char st_other;
	Elf32_Half st_shndx;
};
static_assert(sizeof(Elf32_Sym) == 16 && offsetof(Elf32_Sym, st_info) == 12 &&
	      offsetof(Elf32_Sym, st_shndx) == 14);

struct Elf32_Rel {
	Elf32_Addr r_offset;
	Elf32_Word r_info;  // symbol index << 8 | type
};
static_assert(sizeof(Elf32_Rel) == 8);
}

// Relocatable objects (modules): section types and flags, symbol indexes and relocations.
#define ET_REL 1
#define SHT_PROGBITS 1
#define SHT_SYMTAB 2
#define SHT_STRTAB 3
#define SHT_RELA 4
#define SHT_NOTE 7
#define SHT_NOBITS 8
#define SHT_REL 9
#define SHT_DYNSYM 11
#define SHF_WRITE 0x1
#define SHF_ALLOC 0x2
#define SHF_EXECINSTR 0x4
#define SHN_UNDEF 0
#define SHN_LORESERVE 0xff00
#define SHN_ABS 0xfff1
#define SHN_COMMON 0xfff2
#define STB_WEAK 2
#define STT_OBJECT 1
#define ELF32_ST_BIND(i) ((i) >> 4)
#define ELF32_ST_TYPE(i) ((i) & 0xf)
#define ELF32_R_SYM(i) ((i) >> 8)
#define ELF32_R_TYPE(i) ((unsigned char)(i))
#define R_386_32 1
#define R_386_PC32 2

// Executables: the header fields the loader checks and the program headers it maps.
#define ELFMAG0 0x7f
#define ELFMAG1 'E'
#define ELFMAG2 'L'
#define ELFMAG3 'F'
#define ELFMAG "\177ELF"
#define SELFMAG 4

#define ET_EXEC 2
#define ET_DYN 3
#define ET_CORE 4
#define EM_386 3
#define EM_486 6

#define PT_NULL 0
#define PT_LOAD 1
#define PT_DYNAMIC 2
#define PT_INTERP 3
#define PT_NOTE 4
#define PT_GNU_STACK 0x6474e551

#define PF_X 0x1
#define PF_W 0x2
#define PF_R 0x4

// Auxiliary vector entries.
#define AT_NULL 0
#define AT_IGNORE 1
#define AT_EXECFD 2
#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_FLAGS 8
#define AT_ENTRY 9
#define AT_UID 11
#define AT_EUID 12
#define AT_GID 13
#define AT_EGID 14
#define AT_PLATFORM 15
#define AT_HWCAP 16
#define AT_CLKTCK 17
#define AT_SECURE 23
#define AT_RANDOM 25
#define AT_EXECFN 31
#define AT_SYSINFO 32
#define AT_SYSINFO_EHDR 33

// The loader's limits.
#define ELF_MIN_ALIGN 4096
#define ELF_MAX_PHNUM (65536 / 32)
#define ELF_MAX_INTERP_PHNUM (4096 / 32)
#define ELF_MAX_INTERP_NAME 4096
// Mapping flag: charge the mapping with soft strictness.
#define MAP_EXECPRIO 0x80000

extern "C" {
struct elf32_phdr {
	Elf32_Word p_type;
	Elf32_Off p_offset;
	Elf32_Addr p_vaddr;
	Elf32_Addr p_paddr;
	Elf32_Word p_filesz;
	Elf32_Word p_memsz;
	Elf32_Word p_flags;
	Elf32_Word p_align;
};
static_assert(sizeof(elf32_phdr) == 32);
static_assert(offsetof(elf32_phdr, p_vaddr) == 8 && offsetof(elf32_phdr, p_filesz) == 16 &&
	      offsetof(elf32_phdr, p_flags) == 24);
typedef elf32_phdr Elf32_Phdr;
typedef Elf32_Ehdr elf32_hdr;

struct file;
struct quorv_binprm;
struct pt_regs;
// The ELF format handler's operations and helpers.
int load_elf_binary(quorv_binprm *bprm, pt_regs *regs);
int load_elf_library(file *file);
// Maps one segment: the mapped address, or an error value (at or above the user limit).
unsigned long elf_map(file *filep, unsigned long addr, const elf32_phdr *eppnt, int prot, int type,
		      unsigned long total_size);
int set_brk(unsigned long start, unsigned long end);

// The vDSO: whether it is mapped and announced in the auxiliary vector, and its mapping at exec
// (a non-zero map_address asks for that address; the loader passes none). 0 or an error.
extern int vdso_enabled;
extern int sysctl_at_vsyscall;
int arch_setup_additional_pages(quorv_binprm *bprm, int uses_interp, unsigned long map_address = 0);
}
