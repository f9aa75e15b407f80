// Host stand-ins of the symbol table: the host build links no table, so a test installs one
// (made by the kallsyms tool) and may pretend that one module symbol exists.
#pragma once

#include <quorv/types.h>

struct host_kallsyms_table {
	unsigned long num_syms;
	const unsigned long *addresses;
	const u8 *names;
	const unsigned long *markers;
	const u8 *token_table;
	const u16 *token_index;
};

// Points the lookups at t, whose arrays must outlive its use.
void host_kallsyms_install(const host_kallsyms_table &t);
// Back to the empty table, with no module symbol.
void host_kallsyms_clear();

// A symbol of a pretend module, [start, start + size) of module `module`, which the module
// side of the lookups reports until host_kallsyms_clear.
struct host_module_symbol {
	unsigned long start, size;
	const char *name, *module;
};
void host_set_module_symbol(const host_module_symbol &sym);
