// Modules on the host: no module can be loaded; tests link module records onto
// module_bug_list themselves; no module has text or an exception table.
#include "host_kernel.h"
#include "module_host.h"

#include <quorv/module.h>
#include <quorv/notifier.h>
#include <quorv/tracepoint.h>
#include <trace/module.h>

// The tracepoints of the loader and module references this replaces: none fires here.
DEFINE_TRACE(module_load)
DEFINE_TRACE(module_free)
DEFINE_TRACE(module_get)
DEFINE_TRACE(module_put)

namespace {
module *going_module;

void module_host_reset()
{
	host_module_refs = 0;
	going_module = nullptr;
	host_modules.clear();
}
HOST_RESET_HOOK(module_host_reset);
}

std::vector<module *> host_modules;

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
void __module_get(module *) { __atomic_add_fetch(&host_module_refs, 1, __ATOMIC_SEQ_CST); }
// The "refcnt" file of /sys/module shows the count over all modules.
unsigned int module_refcount(module *)
{
	return (unsigned int)__atomic_load_n(&host_module_refs, __ATOMIC_SEQ_CST);
}

// The tracing side is reached only where a test links it: weak references pull nothing in.
void tracepoint_update_probe_range(tracepoint *begin, tracepoint *end) __attribute__((weak));
int tracepoint_get_iter_range(tracepoint **tp, tracepoint *begin, tracepoint *end) __attribute__((weak));

BLOCKING_NOTIFIER_HEAD(module_notify_list);
int register_module_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&module_notify_list, nb); }
int unregister_module_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&module_notify_list, nb);
}

void module_update_tracepoints(void)
{
	if (!tracepoint_update_probe_range)
		return;
	for (module *mod : host_modules)
		if (!mod->taints)
			tracepoint_update_probe_range(mod->tracepoints, mod->tracepoints + mod->num_tracepoints);
}

int module_get_iter_tracepoints(tracepoint_iter *iter)
{
	if (!tracepoint_get_iter_range)
		return 0;
	for (module *mod : host_modules) {
		if (mod->taints || mod < iter->module)
			continue;
		if (iter->module != mod)
			iter->tracepoint = nullptr;
		if (tracepoint_get_iter_range(&iter->tracepoint, mod->tracepoints,
					      mod->tracepoints + mod->num_tracepoints)) {
			iter->module = mod;
			return 1;
		}
	}
	return 0;
}

}
