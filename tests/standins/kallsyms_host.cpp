// Host stand-ins of the symbol table (see kallsyms_host.h): the table pointers the lookups
// read, and the module loader's side of the lookups with at most one pretend module symbol.
#include "host_kernel.h"
#include "kallsyms_host.h"

#include <quorv/errno.h>
#include <quorv/kallsyms.h>
#include <quorv/string.h>

namespace {
// An empty table: no symbols, every token the empty string.
const unsigned long empty_words[1] = {0};
const u8 empty_bytes[1] = {0};
const u16 empty_index[256] = {};

// A size of 0 means there is no pretend symbol; the lookups below depend on that.
host_module_symbol fake;
module fake_module;

// The unsigned subtraction checks both ends at once. With start 0x1000 and size 0x10, 0x100f gives
// 0xf and is inside, 0x1010 gives 0x10 and is outside, and 0xfff wraps to a huge value, also
// outside.
bool fake_holds(unsigned long addr) { return fake.size && addr - fake.start < fake.size; }
}

extern "C" {
unsigned long kallsyms_num_syms;
const unsigned long *kallsyms_addresses = empty_words;
const u8 *kallsyms_names = empty_bytes;
const unsigned long *kallsyms_markers = empty_words;
const u8 *kallsyms_token_table = empty_bytes;
const u16 *kallsyms_token_index = empty_index;

const char *module_address_lookup(unsigned long addr, unsigned long *symbolsize,
				  unsigned long *offset, char **modname, char *namebuf)
{
	if (!fake_holds(addr))
		return nullptr;
	// Size, offset and modname may each be null when the caller does not want them; namebuf must
	// hold KSYM_NAME_LEN bytes.
	if (symbolsize)
		*symbolsize = fake.size;
	if (offset)
		*offset = addr - fake.start;
	if (modname)
		*modname = fake_module.name;
	strlcpy(namebuf, fake.name, KSYM_NAME_LEN);
	return namebuf;
}

int lookup_module_symbol_name(unsigned long addr, char *symname)
{
	if (!fake_holds(addr))
		return -ERANGE;
	strlcpy(symname, fake.name, KSYM_NAME_LEN);
	return 0;
}

int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			       char *modname, char *name)
{
	// Null is passed for modname because that lookup hands out a pointer, while this caller wants
	// the name copied into its own buffer.
	if (!module_address_lookup(addr, size, offset, nullptr, name))
		return -ERANGE;
	strlcpy(modname, fake_module.name, MODULE_NAME_LEN);
	return 0;
}

int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name,
		       char *module_name, int *exported)
{
	// Symbol 0 is the only one, so a caller counting upwards gets -ERANGE at 1, or at once when
	// none is set.
	if (symnum || !fake.size)
		return -ERANGE;
	*value = fake.start;
	*type = 't';
	strlcpy(name, fake.name, KSYM_NAME_LEN);
	strlcpy(module_name, fake_module.name, MODULE_NAME_LEN);
	*exported = 0;
	return 0;
}

unsigned long module_kallsyms_lookup_name(const char *name)
{
	return fake.size && strcmp(name, fake.name) == 0 ? fake.start : 0;
}

int module_kallsyms_on_each_symbol(int (*fn)(void *, const char *, module *, unsigned long), void *data)
{
	// The callback's own result is passed back.
	return fake.size ? fn(data, fake.name, &fake_module, fake.start) : 0;
}
}

void host_kallsyms_install(const host_kallsyms_table &t)
{
	// Only pointers are stored, so the table's arrays must stay alive until the next install or
	// clear.
	kallsyms_num_syms = t.num_syms;
	kallsyms_addresses = t.addresses;
	kallsyms_names = t.names;
	kallsyms_markers = t.markers;
	kallsyms_token_table = t.token_table;
	kallsyms_token_index = t.token_index;
}

void host_kallsyms_clear()
{
	host_kallsyms_install({0, empty_words, empty_bytes, empty_words, empty_bytes, empty_index});
	fake = {};
}

void host_set_module_symbol(const host_module_symbol &sym)
{
	fake = sym;
	// The module name lives in the pretend module itself, since callbacks receive that module and
	// lookups return a pointer to its name.
	strlcpy(fake_module.name, sym.module, MODULE_NAME_LEN);
}

namespace {
HOST_RESET_HOOK(host_kallsyms_clear);
}
