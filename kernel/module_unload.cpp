// Who holds a module: per-CPU reference counts, the modules linking against it, and the
// stop that makes it GOING once nothing may take it any more.
#include <asm/irqflags.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/jiffies.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/stop_machine.h>
#include <quorv/sysfs.h>
#include <quorv/task_state.h>
#include <quorv/wait.h>
#include <trace/module.h>

// The reference tracepoints fired below.
DEFINE_TRACE(module_get)
DEFINE_TRACE(module_put)

#include "module_internal.h"

// How long a module waits for one it links against to finish its init (30 s at HZ 250).
#define USE_MODULE_WAIT_JIFFIES 7500

namespace {

bool already_uses(module *a, module *b)
{
	for (module_use *use : list_entries(&b->modules_which_use_me, &module_use::list)) {
		if (use->module_which_uses == a)
			return true;
	}
	return false;
}

struct stopref {
	module *mod;
	unsigned int flags;
	bool *forced;
};

// Run with every other CPU stopped: no get can be between its test and its increment.
int __try_stop_module(void *_sref)
{
	auto *sref = (stopref *)_sref;
	if (module_refcount(sref->mod) != 0) {
		if (!try_force_unload(sref->flags))
			return -EWOULDBLOCK;
		*sref->forced = true;
	}
	sref->mod->state = MODULE_STATE_GOING;
	return 0;
}

}  // namespace
EXPORT_SYMBOL(__tracepoint_module_get);

extern "C" {

bool try_force_unload(unsigned int flags)
{
	bool forced = flags & O_TRUNC;
	if (forced)
		add_taint(TAINT_FORCED_RMMOD);
	return forced;
}

unsigned int module_refcount(module *mod)
{
	unsigned int total = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		total += *per_cpu_ptr(mod->refptr, cpu);
	return total;
}

int module_unload_init(module *mod)
{
	mod->refptr = (unsigned int *)__alloc_percpu(sizeof(unsigned int), alignof(unsigned int));
	if (!mod->refptr)
		return -ENOMEM;
	INIT_LIST_HEAD(&mod->modules_which_use_me);
	int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(mod->refptr, cpu) = 0;
	// The load-time reference, dropped once init has run.
	*per_cpu_ptr(mod->refptr, raw_smp_processor_id()) = 1;
	mod->waiter = current;
	return 0;
}

void module_unload_free(module *mod)
{
	for (module *i : list_entries(&modules, &module::list)) {
		for (module_use *use : list_entries(&i->modules_which_use_me, &module_use::list)) {
			if (use->module_which_uses != mod)
				continue;
			list_del(&use->list);
			kfree(use);
			module_put(i);
			sysfs_remove_link(i->holders_dir, mod->name);
			break;
		}
	}
}

bool try_module_get(module *mod)
{
	if (!mod)
		return true;
	bool ret = true;
	unsigned long flags;
	// The count is this CPU's: only an interrupt here could change it under us.
	local_irq_save(flags);
	if (likely(READ_ONCE(mod->state) != MODULE_STATE_GOING)) {
		int refcnt = (int)++*per_cpu_ptr(mod->refptr, smp_processor_id());
		trace_module_get(mod, (unsigned long)__builtin_return_address(0), refcnt);
	} else {
		ret = false;
	}
	local_irq_restore(flags);
	return ret;
}
EXPORT_SYMBOL(try_module_get);

void __module_get(module *mod)
{
	if (!mod)
		return;
	unsigned long flags;
	local_irq_save(flags);
	int refcnt = (int)++*per_cpu_ptr(mod->refptr, smp_processor_id());
	trace_module_get(mod, (unsigned long)__builtin_return_address(0), refcnt);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(__module_get);

void module_put(module *mod)
{
	if (!mod)
		return;
	unsigned long flags;
	local_irq_save(flags);
	int refcnt = (int)--*per_cpu_ptr(mod->refptr, smp_processor_id());
	trace_module_put(mod, (unsigned long)__builtin_return_address(0), refcnt);
	if (unlikely(READ_ONCE(mod->state) == MODULE_STATE_GOING))
		wake_up_process(mod->waiter);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(module_put);

int strong_try_module_get(module *mod)
{
	if (mod && mod->state == MODULE_STATE_COMING)
		return -EBUSY;
	return try_module_get(mod) ? 0 : -ENOENT;
}

int use_module(module *a, module *b)
{
	if (!b || already_uses(a, b))
		return 1;
	// A module still running its init may fail it: wait for the outcome, not for ever.
	int err = strong_try_module_get(b);
	if (err == -EBUSY) {
		long left = wait_event_interruptible_timeout(module_wq, (err = strong_try_module_get(b)) != -EBUSY,
							     USE_MODULE_WAIT_JIFFIES);
		if (left <= 0) {
			printk("%s: gave up waiting for init of module %s.\n", a->name, b->name);
			return 0;
		}
	}
	if (err)
		return 0;
	auto *use = (module_use *)kmalloc(sizeof(module_use), GFP_ATOMIC);
	if (!use) {
		printk("%s: out of memory loading\n", a->name);
		module_put(b);
		return 0;
	}
	use->module_which_uses = a;
	list_add(&use->list, &b->modules_which_use_me);
	sysfs_create_link(b->holders_dir, &a->mkobj.kobj, a->name);
	return 1;
}

int try_stop_module(module *mod, unsigned int flags, bool *forced)
{
	if (flags & O_NONBLOCK) {
		stopref sref = {mod, flags, forced};
		return stop_machine(__try_stop_module, &sref, nullptr);
	}
	mod->state = MODULE_STATE_GOING;
	synchronize_sched();
	return 0;
}

// Called with module_mutex held, which the sleep gives up.
void wait_for_zero_refcount(module *mod)
{
	mutex_unlock(&module_mutex);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (module_refcount(mod) == 0)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	mutex_lock(&module_mutex);
}

void __module_put_and_exit(module *mod, long code)
{
	module_put(mod);
	do_exit(code);
}
}
