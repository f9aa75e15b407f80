// Modules on the host: no module can be loaded; tests link module records onto
// module_bug_list themselves; no module has text or an exception table.
#include "host_kernel.h"
#include "module_host.h"

#include <quorv/module.h>

namespace {
module *going_module;

void module_host_reset()
{
	host_module_refs = 0;
	going_module = nullptr;
}
HOST_RESET_HOOK(module_host_reset);
}

void host_module_set_going(module *mod) { __atomic_store_n(&going_module, mod, __ATOMIC_SEQ_CST); }

extern "C" {
LIST_HEAD(module_bug_list);

const exception_table_entry *search_module_extables(unsigned long) { return nullptr; }
module *__module_text_address(unsigned long) { return nullptr; }
bool is_module_text_address(unsigned long) { return false; }

// References are counted over all modules so tests can see each get balanced by a put;
// threads take them too.
int host_module_refs;
bool try_module_get(module *mod)
{
	if (mod && mod == __atomic_load_n(&going_module, __ATOMIC_SEQ_CST))
		return false;
	__atomic_add_fetch(&host_module_refs, 1, __ATOMIC_SEQ_CST);
	return true;
}
void module_put(module *) { __atomic_sub_fetch(&host_module_refs, 1, __ATOMIC_SEQ_CST); }
}
