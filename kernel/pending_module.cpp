// Module lookups (placeholder: no module can be loaded yet, so no address is module text and
// no module has tables).
#include <quorv/errno.h>
#include <quorv/kallsyms.h>
#include <quorv/module.h>

extern "C" {
LIST_HEAD(module_bug_list);
LIST_HEAD(modules);
DEFINE_MUTEX(module_mutex);

// References are not counted while nothing can unload.
unsigned int module_refcount(module *) { return 0; }

const exception_table_entry *search_module_extables(unsigned long) { return nullptr; }
module *__module_text_address(unsigned long) { return nullptr; }
bool is_module_text_address(unsigned long) { return false; }

// Nothing can unload yet, so every module is held for as long as anyone likes.
bool try_module_get(module *) { return true; }
void module_put(module *) {}

// No module has symbols: every module symbol lookup finds none.
const char *module_address_lookup(unsigned long, unsigned long *, unsigned long *, char **, char *)
{
	return nullptr;
}
int lookup_module_symbol_name(unsigned long, char *) { return -ERANGE; }
int lookup_module_symbol_attrs(unsigned long, unsigned long *, unsigned long *, char *, char *)
{
	return -ERANGE;
}
int module_get_kallsym(unsigned int, unsigned long *, char *, char *, char *, int *) { return -ERANGE; }
unsigned long module_kallsyms_lookup_name(const char *) { return 0; }
int module_kallsyms_on_each_symbol(int (*)(void *, const char *, module *, unsigned long), void *)
{
	return 0;
}
}
