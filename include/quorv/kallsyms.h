// The kernel symbol table: code addresses of the image and of loaded modules turned into names
// with offset and size (oops reports, stack traces, %pS), and names back into addresses.
#pragma once

#include <quorv/module.h>
#include <quorv/types.h>

// A symbol name and its NUL.
#define KSYM_NAME_LEN 128
// The longest sprint_symbol text: name, "+offset/size" in hex, " [module]" and the NUL.
#define KSYM_SYMBOL_LEN \
	(sizeof("%s+%#lx/%#lx [%s]") + (KSYM_NAME_LEN - 1) + 2 * (32 * 3 / 10) + (MODULE_NAME_LEN - 1) + 1)
static_assert(KSYM_SYMBOL_LEN == 223);

extern "C" {
// The compressed table (read-only, made at build time from the linked image): addresses
// ascending with aliases adjacent; per record a length byte and that many token numbers, the
// expansion being the type letter and the name; the offset of every 256th record; the 256
// NUL-terminated token strings and their offsets.
#ifdef QUORV_IMAGE
extern const unsigned long kallsyms_num_syms;
extern const unsigned long kallsyms_addresses[];
extern const u8 kallsyms_names[];
extern const unsigned long kallsyms_markers[];
extern const u8 kallsyms_token_table[];
extern const u16 kallsyms_token_index[];
#else
// Host builds link no table: these point at the one a test installed (an empty one at first).
extern unsigned long kallsyms_num_syms;
extern const unsigned long *kallsyms_addresses;
extern const u8 *kallsyms_names;
extern const unsigned long *kallsyms_markers;
extern const u8 *kallsyms_token_table;
extern const u16 *kallsyms_token_index;
#endif

// The name of the symbol holding addr in namebuf (KSYM_NAME_LEN bytes), with its size, the
// offset of addr in it and its module's name (null for the image); null when none holds it.
// Any of symbolsize, offset and modname may be null.
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf);
// 0, or -ERANGE when no symbol holds addr.
int lookup_symbol_name(unsigned long addr, char *symname);
int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			char *modname, char *name);
// Whether a symbol holds addr; its size and the offset of addr in it.
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);
// The address of the first symbol called name, or 0.
unsigned long kallsyms_lookup_name(const char *name);
// Calls fn for every symbol of the image, then of every module, until it returns non-zero;
// returns that value, or 0.
int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, module *mod, unsigned long addr),
			    void *data);
// The byte offset of record pos of the image's table, and the record read from such an offset
// (its type letter, and its name into KSYM_NAME_LEN bytes): the offset of the next record.
unsigned long kallsyms_symbol_offset(unsigned long pos);
unsigned long kallsyms_read_symbol(unsigned long off, char *type, char *name);
// The type letter of the record at byte offset off.
char kallsyms_get_symbol_type(unsigned int off);
// "name+0xoff/0xsize", with " [module]" for module symbols, or "0x%lx" of an address no
// symbol holds, in buffer (KSYM_SYMBOL_LEN bytes); the length written.
int sprint_symbol(char *buffer, unsigned long address);
// Prints fmt with the sprint_symbol text of address as its one argument.
void __print_symbol(const char *fmt, unsigned long address);

// The module loader's side of the same lookups, over each module's symbol table.
const char *module_address_lookup(unsigned long addr, unsigned long *symbolsize,
				  unsigned long *offset, char **modname, char *namebuf);
int lookup_module_symbol_name(unsigned long addr, char *symname);
int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			       char *modname, char *name);
// Symbol symnum counted across all modules in list order: 0, or -ERANGE past the last.
int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name,
		       char *module_name, int *exported);
unsigned long module_kallsyms_lookup_name(const char *name);
int module_kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, module *mod,
					     unsigned long addr),
				   void *data);
}
