// The symbols modules link against: the image's export tables and every module's, searched
// in one order, and a module's own exports checked against them.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel_text.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/string.h>

#include "module_internal.h"

namespace {

// One export table: its symbols, their checksums (or none) and whether it is the unused class.
struct symsearch {
	const kernel_symbol *start, *stop;
	const unsigned long *crcs;
	bool unused;
};

struct find_symbol_arg {
	const char *name;
	bool warn;
	module *owner;
	const unsigned long *crc;
	const kernel_symbol *sym;
};

typedef bool (*symbol_fn)(const symsearch *syms, module *owner, unsigned int symnum, void *data);

bool each_symbol_in_section(const symsearch *arr, unsigned int arrsize, module *owner, symbol_fn fn,
			    void *data)
{
	for (unsigned int j = 0; j < arrsize; j++) {
		for (unsigned int i = 0; i < (unsigned int)(arr[j].stop - arr[j].start); i++) {
			if (fn(&arr[j], owner, i, data))
				return true;
		}
	}
	return false;
}

// The image's tables, then every module's, in list order; until fn returns true.
bool each_symbol(symbol_fn fn, void *data)
{
	const symsearch arr[] = {
		{__start___ksymtab, __stop___ksymtab, __start___kcrctab, false},
		{__start___ksymtab_unused, __stop___ksymtab_unused, __start___kcrctab_unused, true},
	};
	if (each_symbol_in_section(arr, ARRAY_SIZE(arr), nullptr, fn, data))
		return true;
	for (module *mod : list_entries(&modules, &module::list)) {
		const symsearch marr[] = {
			{mod->syms, mod->syms + mod->num_syms, mod->crcs, false},
			{mod->unused_syms, mod->unused_syms + mod->num_unused_syms, mod->unused_crcs, true},
		};
		if (each_symbol_in_section(marr, ARRAY_SIZE(marr), mod, fn, data))
			return true;
	}
	return false;
}

bool find_symbol_in_section(const symsearch *syms, module *owner, unsigned int symnum, void *data)
{
	auto *fsa = (find_symbol_arg *)data;
	if (strcmp(syms->start[symnum].name, fsa->name) != 0)
		return false;
	if (syms->unused && fsa->warn) {
		printk(KERN_WARNING "Symbol %s is marked as UNUSED, however this module is using it.\n",
		       fsa->name);
		printk(KERN_WARNING "This symbol will go away in the future.\n");
		printk(KERN_WARNING "Please evalute if this is the right api to use and if it really is, "
				    "submit a report the quorv kernel mailinglist together with submitting "
				    "your code for inclusion.\n");
	}
	fsa->owner = owner;
	fsa->crc = syms->crcs ? syms->crcs + symnum : nullptr;
	fsa->sym = &syms->start[symnum];
	return true;
}

}  // namespace

extern "C" {

const kernel_symbol *find_symbol(const char *name, module **owner, const unsigned long **crc, bool warn)
{
	find_symbol_arg fsa = {name, warn, nullptr, nullptr, nullptr};
	if (!each_symbol(find_symbol_in_section, &fsa))
		return nullptr;
	if (owner)
		*owner = fsa.owner;
	if (crc)
		*crc = fsa.crc;
	return fsa.sym;
}

const kernel_symbol *resolve_symbol(const Elf32_Shdr *sechdrs, unsigned int versindex,
				    const char *name, module *mod)
{
	module *owner;
	const unsigned long *crc;
	const kernel_symbol *sym = find_symbol(name, &owner, &crc, true);
	if (!sym || !check_version(sechdrs, versindex, name, mod, crc) || !use_module(mod, owner))
		return nullptr;
	return sym;
}

int verify_export_symbols(module *mod)
{
	const kernel_symbol *tables[2][2] = {
		{mod->syms, mod->syms + mod->num_syms},
		{mod->unused_syms, mod->unused_syms + mod->num_unused_syms},
	};
	for (auto &t : tables) {
		for (const kernel_symbol *s = t[0]; s < t[1]; s++) {
			module *owner;
			if (find_symbol(s->name, &owner, nullptr, false)) {
				printk(KERN_ERR "%s: exports duplicate symbol %s (owned by %s)\n", mod->name,
				       s->name, owner ? owner->name : "kernel");
				return -ENOEXEC;
			}
		}
	}
	return 0;
}

unsigned long __symbol_get(const char *symbol)
{
	module *owner;
	const kernel_symbol *sym = find_symbol(symbol, &owner, nullptr, true);
	if (sym && strong_try_module_get(owner))
		sym = nullptr;
	return sym ? sym->value : 0;
}
EXPORT_SYMBOL(__symbol_get);

void __symbol_put(const char *symbol)
{
	module *owner;
	if (!find_symbol(symbol, &owner, nullptr, false))
		BUG();
	module_put(owner);
}
EXPORT_SYMBOL(__symbol_put);

void symbol_put_addr(void *addr)
{
	unsigned long a = (unsigned long)addr;
	if (core_kernel_text(a))
		return;
	// Taken by __symbol_get on the module that owns this text: it must still be loaded.
	module *owner = __module_text_address(a);
	BUG_ON(!owner);
	module_put(owner);
}
EXPORT_SYMBOL(symbol_put_addr);

// Its checksum covers the module record and the structures the loader reads from a module
// file: a module built against another layout of them is refused before anything is read.
void module_layout(module *, modversion_info *, kernel_param *, kernel_symbol *, tracepoint *) {}
EXPORT_SYMBOL(module_layout);
}
