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
