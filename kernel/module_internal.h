// The loader's steps between the file's checks and the module's areas, shared by the loader
// and its tests.
#pragma once

#include <quorv/elf.h>
#include <quorv/module.h>

// sh_entsize of a section placed in the init area carries this bit; unplaced ones are ~0.
#define INIT_OFFSET_MASK (1UL << 31)

extern "C" {
// Where the trimmed symbol and string tables go in the core area.
struct module_symtab_layout {
	unsigned int symoffs, stroffs;
};

// Places the allocated sections in the core or init area (code first in each); -ENOEXEC
// when an area would reach 2 GiB, where its offsets would read as init marks.
int layout_sections(module *mod, const Elf32_Ehdr *hdr, Elf32_Shdr *sechdrs, const char *secstrings);
// Places the full symbol and string tables in the init area and reserves core room for the
// symbols of core code and their names, marked in strmap (a bit per string-table byte).
int layout_symtab(module *mod, Elf32_Shdr *sechdrs, unsigned int symindex, unsigned int strindex,
		  const Elf32_Ehdr *hdr, unsigned long *strmap, module_symtab_layout *out);
// Once the areas are filled: the symbols' type letters, and the trimmed tables in the core.
void add_kallsyms(module *mod, Elf32_Shdr *sechdrs, unsigned int shnum, unsigned int symindex,
		  unsigned int strindex, const char *secstrings, const unsigned long *strmap,
		  const module_symtab_layout *where);
}

extern "C" {
// The value of "tag=value" in the ".modinfo" section (index 0: none), or null.
const char *get_modinfo(const Elf32_Shdr *sechdrs, unsigned int info, const char *tag);
// The version magic and staging mark of a module being loaded: 0 or -ENOEXEC.
int check_modinfo(module *mod, const Elf32_Shdr *sechdrs, unsigned int infoindex,
		  unsigned int versindex);
// 1 when the module's recorded checksum for symname matches crc (or none is needed), else 0.
int check_version(const Elf32_Shdr *sechdrs, unsigned int versindex, const char *symname,
		  module *mod, const unsigned long *crc);
// Loading without a check: taints the kernel and the module with 'F'; 0.
int try_to_force_load(module *mod, const char *reason);
}
