// Host module lookups: tests link module records onto module_bug_list themselves; no module
// has text or an exception table.
#include <quorv/module.h>

extern "C" {
LIST_HEAD(module_bug_list);

const exception_table_entry *search_module_extables(unsigned long) { return nullptr; }
module *__module_text_address(unsigned long) { return nullptr; }
bool is_module_text_address(unsigned long) { return false; }

// References are counted over all modules so tests can see each get balanced by a put.
int host_module_refs;
bool try_module_get(module *)
{
	host_module_refs++;
	return true;
}
void module_put(module *) { host_module_refs--; }
}
