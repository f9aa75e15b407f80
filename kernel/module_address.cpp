// Which module an address lies in, the module side of the exception-table search and the
// tracepoint walks, and the chain told of modules coming and going.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/notifier.h>
#include <quorv/rcupdate.h>
#include <quorv/string.h>
#include <quorv/tracepoint.h>

#include "module_internal.h"

extern "C" {
LIST_HEAD(module_bug_list);
BLOCKING_NOTIFIER_HEAD(module_notify_list);
}

namespace {

bool within(unsigned long addr, const void *start, unsigned long size)
{
	return (unsigned long)start <= addr && addr - (unsigned long)start < size;
}

}  // namespace

extern "C" {

int register_module_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&module_notify_list, nb); }
EXPORT_SYMBOL(register_module_notifier);

int unregister_module_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&module_notify_list, nb);
}
EXPORT_SYMBOL(unregister_module_notifier);

module *__module_address(unsigned long addr)
{
	if (addr < module_addr_min || addr > module_addr_max)
		return nullptr;
	for (module *mod : list_entries(&modules, &module::list)) {
		if (within(addr, mod->module_init, mod->init_size) || within(addr, mod->module_core, mod->core_size))
			return mod;
	}
	return nullptr;
}

module *__module_text_address(unsigned long addr)
{
	module *mod = __module_address(addr);
	if (mod && !within(addr, mod->module_init, mod->init_text_size) &&
	    !within(addr, mod->module_core, mod->core_text_size))
		mod = nullptr;
	return mod;
}

bool is_module_address(unsigned long addr) { return __module_address(addr) != nullptr; }
bool is_module_text_address(unsigned long addr) { return __module_text_address(addr) != nullptr; }

const exception_table_entry *search_module_extables(unsigned long addr)
{
	const exception_table_entry *e = nullptr;
	for (module *mod : list_entries(&modules, &module::list)) {
		if (!mod->num_exentries)
			continue;
		e = search_extable(mod->extable, mod->extable + mod->num_exentries - 1, addr);
		if (e)
			break;
	}
	return e;
}

void module_update_tracepoints(void)
{
	mutex_lock(&module_mutex);
	for (module *mod : list_entries(&modules, &module::list)) {
		if (!mod->taints)
			tracepoint_update_probe_range(mod->tracepoints, mod->tracepoints + mod->num_tracepoints);
	}
	mutex_unlock(&module_mutex);
}

int module_get_iter_tracepoints(tracepoint_iter *iter)
{
	int found = 0;
	mutex_lock(&module_mutex);
	for (module *mod : list_entries(&modules, &module::list)) {
		if (mod->taints || mod < iter->module)
			continue;
		if (iter->module != mod)
			iter->tracepoint = nullptr;
		if (tracepoint_get_iter_range(&iter->tracepoint, mod->tracepoints,
					      mod->tracepoints + mod->num_tracepoints)) {
			iter->module = mod;
			found = 1;
			break;
		}
	}
	mutex_unlock(&module_mutex);
	return found;
}

}
