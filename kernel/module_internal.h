// The loader's steps between the file's checks and the module's areas, shared by the loader
// and its tests.
#pragma once

#include <quorv/elf.h>
#include <quorv/module.h>
#include <quorv/wait.h>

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

extern "C" {
// Waiters for a module that is still running its init.
extern wait_queue_head_t module_wq;
// The lowest and highest address of any module area allocated so far.
extern unsigned long module_addr_min, module_addr_max;

// The export of that name the loader would link against, or null.
const kernel_symbol *resolve_symbol(const Elf32_Shdr *sechdrs, unsigned int versindex,
				    const char *name, module *mod);
// -ENOEXEC when one of the module's exports already exists elsewhere.
int verify_export_symbols(module *mod);

// Reference counts and users.
int module_unload_init(module *mod);
void module_unload_free(module *mod);
// 1 when a may use b (b held until a goes), else 0.
int use_module(module *a, module *b);
// Makes mod GOING, under stop_machine with O_NONBLOCK (refused while held unless O_TRUNC).
// With the force flag (0x200) among flags: taints the kernel and answers true.
bool try_force_unload(unsigned int flags);
int try_stop_module(module *mod, unsigned int flags, bool *forced);
void wait_for_zero_refcount(module *mod);

// /sys/module/<name>.
int mod_sysfs_init(module *mod);
void module_setup_modinfo(module *mod, const Elf32_Shdr *sechdrs, unsigned int infoindex);
int mod_sysfs_setup(module *mod, kernel_param *kparam, unsigned int num_params);
void mod_sysfs_fini(module *mod);
void mod_sysfs_teardown(module *mod);
void add_sect_attrs(module *mod, unsigned int nsect, const char *secstrings, const Elf32_Shdr *sechdrs);
void add_notes_attrs(module *mod, unsigned int nsect, const Elf32_Shdr *sechdrs);

// Unlinks the module and frees everything it holds, the record last.
void free_module(module *mod);
module *load_module(const void __user *umod, unsigned long len, const char __user *uargs);
}
