// Module lookups (placeholder: no module can be loaded yet, so no address is module text and
// no module has tables).
#include <quorv/module.h>

extern "C" {
LIST_HEAD(module_bug_list);

const exception_table_entry *search_module_extables(unsigned long) { return nullptr; }
module *__module_text_address(unsigned long) { return nullptr; }
bool is_module_text_address(unsigned long) { return false; }

// Nothing can unload yet, so every module is held for as long as anyone likes.
bool try_module_get(module *) { return true; }
void module_put(module *) {}
}
