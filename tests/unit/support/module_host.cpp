// Host module lookups: tests link module records onto module_bug_list themselves; no module
// has text or an exception table.
#include <quorv/module.h>

extern "C" {
LIST_HEAD(module_bug_list);

const exception_table_entry *search_module_extables(unsigned long) { return nullptr; }
module *__module_text_address(unsigned long) { return nullptr; }
bool is_module_text_address(unsigned long) { return false; }
}
