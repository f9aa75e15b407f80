// Kernel probes: registered probes kept by address, several probes at one address gathered
// under an aggregate, jump and return probes built on plain ones, enabling and disabling, and
// the probes in a module that leaves.
#include <asm/alternative.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kallsyms.h>
#include <quorv/kdebug.h>
#include <quorv/kernel_text.h>
#include <quorv/init.h>
#include <quorv/kprobes.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

#include "kprobes_internal.h"

#ifndef QUORV_IMAGE
extern "C" {
extern char __start_kprobes_text[] __attribute__((weak));
extern char __stop_kprobes_text[] __attribute__((weak));
}
#define __kprobes_text_start __start_kprobes_text
#define __kprobes_text_end __stop_kprobes_text
#else
extern "C" char __kprobes_text_start[], __kprobes_text_end[];
#endif

namespace {
hlist_head kprobe_table[KPROBE_TABLE_SIZE];
bool kprobes_initialized;

// Functions no probe may sit in: the scheduler's preemption entry is reached from the probe
// path itself, and a return probe on the switch would return on another task's stack.
struct blackpoint {
	const char *name;
	unsigned long start, size;
} kprobe_blacklist[] = {{"preempt_schedule", 0, 0}};
const char *const kretprobe_blacklist_names[] = {"__switch_to"};
unsigned long kretprobe_blacklist[sizeof(kretprobe_blacklist_names) / sizeof(const char *)];

// The member of an aggregate whose handler is running on this CPU.
DEFINE_PER_CPU(kprobe *, kprobe_instance);
void set_kprobe_instance(kprobe *kp) { __get_cpu_var(kprobe_instance) = kp; }
void reset_kprobe_instance(void) { __get_cpu_var(kprobe_instance) = nullptr; }

bool __kprobes in_kprobes_functions(unsigned long addr)
{
	if (addr >= (unsigned long)__kprobes_text_start && addr < (unsigned long)__kprobes_text_end)
		return true;
	for (const blackpoint &b : kprobe_blacklist)
		if (b.start && addr >= b.start && addr < b.start + b.size)
			return true;
	return false;
}

int __kprobes aggr_pre_handler(kprobe *p, pt_regs *regs)
{
	kprobe *kp;
	list_for_each_entry_rcu(kp, &p->list, list) {
		if (kp->pre_handler && !kprobe_disabled(kp)) {
			set_kprobe_instance(kp);
			if (kp->pre_handler(kp, regs))
				return 1;
		}
		reset_kprobe_instance();
	}
	return 0;
}

void __kprobes aggr_post_handler(kprobe *p, pt_regs *regs, unsigned long flags)
{
	kprobe *kp;
	list_for_each_entry_rcu(kp, &p->list, list) {
		if (kp->post_handler && !kprobe_disabled(kp)) {
			set_kprobe_instance(kp);
			kp->post_handler(kp, regs, flags);
			reset_kprobe_instance();
		}
	}
}

int __kprobes aggr_fault_handler(kprobe *, pt_regs *regs, int trapnr)
{
	kprobe *cur = __get_cpu_var(kprobe_instance);
	return cur && cur->fault_handler && cur->fault_handler(cur, regs, trapnr);
}

int __kprobes aggr_break_handler(kprobe *, pt_regs *regs)
{
	kprobe *cur = __get_cpu_var(kprobe_instance);
	int ret = cur && cur->break_handler && cur->break_handler(cur, regs);
	reset_kprobe_instance();
	return ret;
}

// Writes to text go one at a time.
void __kprobes arm_kprobe(kprobe *p)
{
	mutex_lock(&text_mutex);
	arch_arm_kprobe(p);
	mutex_unlock(&text_mutex);
}

void __kprobes disarm_kprobe(kprobe *p)
{
	mutex_lock(&text_mutex);
	arch_disarm_kprobe(p);
	mutex_unlock(&text_mutex);
}

kprobe_opcode_t *__kprobes kprobe_addr(kprobe *p)
{
	kprobe_opcode_t *addr = p->addr;
	if (p->symbol_name) {
		if (addr)
			return ERR_PTR(-EINVAL);
		addr = (kprobe_opcode_t *)kallsyms_lookup_name(p->symbol_name);
	}
	if (!addr)
		return ERR_PTR(-EINVAL);
	return addr + p->offset;
}

// The registered probe that is p or holds p as a member, or null.
kprobe *__kprobes get_valid_kprobe(kprobe *p)
{
	kprobe *old = get_kprobe(p->addr);
	if (!old)
		return nullptr;
	if (old != p && kprobe_aggrprobe(old)) {
		kprobe *list_p;
		list_for_each_entry_rcu(list_p, &old->list, list) {
			if (list_p == p)
				return old;
		}
		return nullptr;
	}
	return old == p ? old : nullptr;
}

void __kprobes copy_kprobe(const kprobe *from, kprobe *to)
{
	to->opcode = from->opcode;
	to->ainsn = from->ainsn;
}

// The aggregate takes p's place on the hash chain with p as its first member.
void __kprobes init_aggr_kprobe(kprobe *ap, kprobe *p)
{
	copy_kprobe(p, ap);
	ap->addr = p->addr;
	ap->flags = p->flags;
	ap->pre_handler = aggr_pre_handler;
	ap->fault_handler = aggr_fault_handler;
	if (p->post_handler && !kprobe_gone(p))
		ap->post_handler = aggr_post_handler;
	if (p->break_handler && !kprobe_gone(p))
		ap->break_handler = aggr_break_handler;
	INIT_LIST_HEAD(&ap->list);
	list_add_rcu(&p->list, &ap->list);
	// Readers on the chain go from the old probe's links to the aggregate's.
	ap->hlist.next = p->hlist.next;
	ap->hlist.pprev = p->hlist.pprev;
	barrier();
	if (ap->hlist.next)
		ap->hlist.next->pprev = &ap->hlist.next;
	*ap->hlist.pprev = &ap->hlist;
	p->hlist.pprev = reinterpret_cast<hlist_node **>(LIST_POISON2);
}

// Newest first, except a probe with a break handler: there is one at most, and it goes last.
int __kprobes add_new_kprobe(kprobe *ap, kprobe *p)
{
	if (p->break_handler) {
		if (ap->break_handler)
			return -EEXIST;
		list_add_tail_rcu(&p->list, &ap->list);
		ap->break_handler = aggr_break_handler;
	} else
		list_add_rcu(&p->list, &ap->list);
	if (p->post_handler && !ap->post_handler)
		ap->post_handler = aggr_post_handler;
	return 0;
}

int __kprobes register_aggr_kprobe(kprobe *old, kprobe *p)
{
	kprobe *ap = old;
	if (!kprobe_aggrprobe(old)) {
		ap = (kprobe *)kzalloc(sizeof(*ap), GFP_KERNEL);
		if (!ap)
			return -ENOMEM;
		init_aggr_kprobe(ap, old);
	}
	if (kprobe_gone(ap)) {
		// New text lies where a freed module's was: the aggregate needs a fresh copy, and
		// stays disarmed until an enabled probe joins it.
		mutex_lock(&text_mutex);
		int ret = arch_prepare_kprobe(ap);
		mutex_unlock(&text_mutex);
		if (ret)
			return ret;
		ap->flags = (ap->flags & ~KPROBE_FLAG_GONE) | KPROBE_FLAG_DISABLED;
	}
	copy_kprobe(ap, p);
	int ret = add_new_kprobe(ap, p);
	if (!ret && kprobe_disabled(ap) && !kprobe_disabled(p)) {
		ap->flags &= ~KPROBE_FLAG_DISABLED;
		if (!kprobes_all_disarmed)
			arm_kprobe(ap);
	}
	return ret;
}

bool __kprobes within(unsigned long addr, void *start, unsigned long size)
{
	return addr >= (unsigned long)start && addr < (unsigned long)start + size;
}

// The aggregate is disabled once every member is.
void __kprobes try_to_disable_aggr_kprobe(kprobe *p)
{
	kprobe *kp;
	list_for_each_entry_rcu(kp, &p->list, list) {
		if (!kprobe_disabled(kp))
			return;
	}
	p->flags |= KPROBE_FLAG_DISABLED;
}

// Takes p off the hash chain or out of its aggregate: -EINVAL when it is not registered.
int __kprobes unregister_kprobe_top(kprobe *p)
{
	kprobe *old = get_valid_kprobe(p);
	if (!old)
		return -EINVAL;
	if (old == p || (kprobe_aggrprobe(old) && list_is_singular(&old->list))) {
		if (!kprobes_all_disarmed && !kprobe_disabled(old))
			disarm_kprobe(old);
		hlist_del_rcu(&old->hlist);
		return 0;
	}
	if (p->break_handler && !kprobe_gone(p))
		old->break_handler = nullptr;
	if (p->post_handler && !kprobe_gone(p)) {
		bool others = false;
		kprobe *kp;
		list_for_each_entry_rcu(kp, &old->list, list) {
			if (kp != p && kp->post_handler)
				others = true;
		}
		if (!others)
			old->post_handler = nullptr;
	}
	list_del_rcu(&p->list);
	// Marks a member left behind: its copy belongs to the aggregate.
	p->list.next = nullptr;
	if (!kprobe_disabled(old)) {
		try_to_disable_aggr_kprobe(old);
		if (!kprobes_all_disarmed && kprobe_disabled(old))
			disarm_kprobe(old);
	}
	return 0;
}

// After the grace period: the copy goes with its last user.
void __kprobes unregister_kprobe_bottom(kprobe *p)
{
	if (!p->list.next)
		return;
	if (list_empty(&p->list)) {
		arch_remove_kprobe(p);
	} else if (list_is_singular(&p->list)) {
		kprobe *ap = list_entry(p->list.next, kprobe, list);
		list_del(&p->list);
		arch_remove_kprobe(ap);
		kfree(ap);
	}
}

int __kprobes kprobes_module_callback(notifier_block *, unsigned long val, void *data)
{
	module *mod = (module *)data;
	if (val != MODULE_STATE_GOING && val != MODULE_STATE_LIVE)
		return NOTIFY_DONE;
	// Live: its init text is freed; going: all its text is.
	bool checkcore = val == MODULE_STATE_GOING;
	mutex_lock(&kprobe_mutex);
	for (hlist_head &head : kprobe_table) {
		for (hlist_node *n = head.first; n; n = n->next) {
			kprobe *p = container_of(n, kprobe, hlist);
			unsigned long addr = (unsigned long)p->addr;
			if (within(addr, mod->module_init, mod->init_size) ||
			    (checkcore && within(addr, mod->module_core, mod->core_size)))
				kill_kprobe(p);
		}
	}
	mutex_unlock(&kprobe_mutex);
	return NOTIFY_DONE;
}

notifier_block kprobe_module_nb = {.notifier_call = kprobes_module_callback, .next = nullptr,
				   .priority = 0};
notifier_block kprobe_exceptions_nb = {.notifier_call = kprobe_exceptions_notify, .next = nullptr,
				       .priority = 0x7fffffff};

}  // namespace

DEFINE_MUTEX(kprobe_mutex);
bool kprobes_all_disarmed;

extern "C" {

kprobe *__kprobes get_kprobe(void *addr)
{
	hlist_head *head = &kprobe_table[kprobe_hash(addr)];
	for (hlist_node *n = rcu_dereference(head->first); n; n = rcu_dereference(n->next)) {
		kprobe *p = container_of(n, kprobe, hlist);
		if (p->addr == addr)
			return p;
	}
	return nullptr;
}

void __kprobes kprobes_inc_nmissed_count(kprobe *p)
{
	if (!kprobe_aggrprobe(p)) {
		p->nmissed++;
		return;
	}
	kprobe *kp;
	list_for_each_entry_rcu(kp, &p->list, list)
		kp->nmissed++;
}

int __kprobes register_kprobe(kprobe *p)
{
	kprobe_opcode_t *addr = kprobe_addr(p);
	if (IS_ERR(addr))
		return (int)PTR_ERR(addr);
	p->addr = addr;

	if (!kernel_text_address((unsigned long)addr) || in_kprobes_functions((unsigned long)addr))
		return -EINVAL;
	p->flags &= KPROBE_FLAG_DISABLED;
	// The module cannot go while the probe goes in; after that its notice removes the probe.
	module *probed_mod = __module_text_address((unsigned long)addr);
	if (probed_mod) {
		if (!try_module_get(probed_mod))
			return -EINVAL;
		if (within((unsigned long)addr, probed_mod->module_init, probed_mod->init_size) &&
		    probed_mod->state != MODULE_STATE_COMING) {
			module_put(probed_mod);
			return -EINVAL;
		}
	}

	p->nmissed = 0;
	INIT_LIST_HEAD(&p->list);
	mutex_lock(&kprobe_mutex);
	int ret;
	kprobe *old = get_kprobe(addr);
	if (old) {
		ret = register_aggr_kprobe(old, p);
	} else {
		mutex_lock(&text_mutex);
		ret = arch_prepare_kprobe(p);
		if (!ret) {
			INIT_HLIST_NODE(&p->hlist);
			barrier();
			hlist_add_head(&p->hlist, &kprobe_table[kprobe_hash(addr)]);
			if (!kprobes_all_disarmed && !kprobe_disabled(p))
				arch_arm_kprobe(p);
		}
		mutex_unlock(&text_mutex);
	}
	mutex_unlock(&kprobe_mutex);
	if (probed_mod)
		module_put(probed_mod);
	return ret;
}
EXPORT_SYMBOL(register_kprobe);

void __kprobes unregister_kprobes(kprobe **kps, int num)
{
	if (num <= 0)
		return;
	mutex_lock(&kprobe_mutex);
	for (int i = 0; i < num; i++)
		if (unregister_kprobe_top(kps[i]) < 0)
			kps[i]->addr = nullptr;
	mutex_unlock(&kprobe_mutex);
	// No handler still runs on what goes.
	synchronize_sched();
	for (int i = 0; i < num; i++)
		if (kps[i]->addr)
			unregister_kprobe_bottom(kps[i]);
}
EXPORT_SYMBOL(unregister_kprobes);

void unregister_kprobe(kprobe *p) { unregister_kprobes(&p, 1); }
EXPORT_SYMBOL(unregister_kprobe);

int __kprobes register_kprobes(kprobe **kps, int num)
{
	if (num <= 0)
		return -EINVAL;
	for (int i = 0; i < num; i++) {
		int ret = register_kprobe(kps[i]);
		if (ret < 0) {
			if (i > 0)
				unregister_kprobes(kps, i);
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL(register_kprobes);

int __kprobes register_jprobe(jprobe *jp)
{
	if (!kernel_text_address((unsigned long)jp->entry))
		return -EINVAL;
	jp->kp.pre_handler = setjmp_pre_handler;
	jp->kp.break_handler = longjmp_break_handler;
	return register_kprobe(&jp->kp);
}
EXPORT_SYMBOL(register_jprobe);

void unregister_jprobe(jprobe *jp) { unregister_kprobe(&jp->kp); }
EXPORT_SYMBOL(unregister_jprobe);

int __kprobes register_jprobes(jprobe **jps, int num)
{
	if (num <= 0)
		return -EINVAL;
	for (int i = 0; i < num; i++) {
		int ret = register_jprobe(jps[i]);
		if (ret < 0) {
			if (i > 0)
				unregister_jprobes(jps, i);
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL(register_jprobes);

void __kprobes unregister_jprobes(jprobe **jps, int num)
{
	if (num <= 0)
		return;
	kprobe *kps[num];
	for (int i = 0; i < num; i++)
		kps[i] = &jps[i]->kp;
	unregister_kprobes(kps, num);
}
EXPORT_SYMBOL(unregister_jprobes);

// A call of a function under a return probe: an instance follows it to its return, or the
// call is missed when every instance is in use. The step goes on either way.
int __kprobes pre_handler_kretprobe(kprobe *p, pt_regs *regs)
{
	kretprobe *rp = container_of(p, kretprobe, kp);
	unsigned long flags;
	spin_lock_irqsave(&rp->lock, flags);
	hlist_node *n = rp->free_instances.first;
	if (!n) {
		rp->nmissed++;
		spin_unlock_irqrestore(&rp->lock, flags);
		return 0;
	}
	__hlist_del(n);
	spin_unlock_irqrestore(&rp->lock, flags);

	kretprobe_instance *ri = container_of(n, kretprobe_instance, hlist);
	ri->rp = rp;
	ri->task = current;
	if (rp->entry_handler && rp->entry_handler(ri, regs)) {
		spin_lock_irqsave(&rp->lock, flags);
		hlist_add_head(&ri->hlist, &rp->free_instances);
		spin_unlock_irqrestore(&rp->lock, flags);
		return 0;
	}
	arch_prepare_kretprobe(ri, regs);
	hlist_head *head;
	kretprobe_hash_lock(ri->task, &head, &flags);
	hlist_add_head(&ri->hlist, head);
	kretprobe_hash_unlock(ri->task, &flags);
	return 0;
}

int __kprobes register_kretprobe(kretprobe *rp)
{
	kprobe_opcode_t *addr = kprobe_addr(&rp->kp);
	if (IS_ERR(addr))
		return (int)PTR_ERR(addr);
	for (unsigned long b : kretprobe_blacklist)
		if (b && b == (unsigned long)addr)
			return -EINVAL;

	rp->kp.pre_handler = pre_handler_kretprobe;
	rp->kp.post_handler = nullptr;
	rp->kp.fault_handler = nullptr;
	rp->kp.break_handler = nullptr;
	if (rp->maxactive < 1)
		rp->maxactive = 32;
	spin_lock_init(&rp->lock);
	rp->free_instances.first = nullptr;
	for (int i = 0; i < rp->maxactive; i++) {
		kretprobe_instance *inst =
			(kretprobe_instance *)kmalloc(sizeof(kretprobe_instance) + rp->data_size, GFP_KERNEL);
		if (!inst) {
			kretprobe_free_list(&rp->free_instances);
			return -ENOMEM;
		}
		INIT_HLIST_NODE(&inst->hlist);
		hlist_add_head(&inst->hlist, &rp->free_instances);
	}
	rp->nmissed = 0;
	int ret = register_kprobe(&rp->kp);
	if (ret)
		kretprobe_free_list(&rp->free_instances);
	return ret;
}
EXPORT_SYMBOL(register_kretprobe);

void __kprobes unregister_kretprobes(kretprobe **rps, int num)
{
	if (num <= 0)
		return;
	mutex_lock(&kprobe_mutex);
	for (int i = 0; i < num; i++)
		if (unregister_kprobe_top(&rps[i]->kp) < 0)
			rps[i]->kp.addr = nullptr;
	mutex_unlock(&kprobe_mutex);
	synchronize_sched();
	for (int i = 0; i < num; i++) {
		if (!rps[i]->kp.addr)
			continue;
		unregister_kprobe_bottom(&rps[i]->kp);
		kretprobe_forget(rps[i]);
	}
}
EXPORT_SYMBOL(unregister_kretprobes);

void unregister_kretprobe(kretprobe *rp) { unregister_kretprobes(&rp, 1); }
EXPORT_SYMBOL(unregister_kretprobe);

int __kprobes register_kretprobes(kretprobe **rps, int num)
{
	if (num <= 0)
		return -EINVAL;
	for (int i = 0; i < num; i++) {
		int ret = register_kretprobe(rps[i]);
		if (ret < 0) {
			if (i > 0)
				unregister_kretprobes(rps, i);
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL(register_kretprobes);

int __kprobes disable_kprobe(kprobe *kp)
{
	int ret = 0;
	mutex_lock(&kprobe_mutex);
	kprobe *p = get_valid_kprobe(kp);
	if (!p) {
		ret = -EINVAL;
	} else if (!kprobe_disabled(kp)) {
		bool was = kprobe_disabled(p);
		kp->flags |= KPROBE_FLAG_DISABLED;
		if (p != kp)
			try_to_disable_aggr_kprobe(p);
		if (!was && kprobe_disabled(p) && !kprobes_all_disarmed)
			disarm_kprobe(p);
	}
	mutex_unlock(&kprobe_mutex);
	return ret;
}
EXPORT_SYMBOL(disable_kprobe);

int __kprobes enable_kprobe(kprobe *kp)
{
	int ret = 0;
	mutex_lock(&kprobe_mutex);
	kprobe *p = get_valid_kprobe(kp);
	if (!p || kprobe_gone(kp)) {
		ret = -EINVAL;
	} else {
		if (!kprobes_all_disarmed && kprobe_disabled(p))
			arm_kprobe(p);
		p->flags &= ~KPROBE_FLAG_DISABLED;
		kp->flags &= ~KPROBE_FLAG_DISABLED;
	}
	mutex_unlock(&kprobe_mutex);
	return ret;
}
EXPORT_SYMBOL(enable_kprobe);
}  // extern "C"

// A probe whose text is freed: marked gone with its members, its copy released; the
// breakpoint stays in text that is about to go.
void __kprobes kill_kprobe(kprobe *p)
{
	p->flags |= KPROBE_FLAG_GONE;
	if (kprobe_aggrprobe(p)) {
		kprobe *kp;
		list_for_each_entry_rcu(kp, &p->list, list)
			kp->flags |= KPROBE_FLAG_GONE;
		p->post_handler = nullptr;
		p->break_handler = nullptr;
	}
	arch_remove_kprobe(p);
}

hlist_head *kprobe_table_head(unsigned int i) { return &kprobe_table[i]; }

bool kprobe_aggrprobe(const kprobe *p) { return p->pre_handler == aggr_pre_handler; }

// Arms or disarms every probe that is neither disabled nor gone; false when already so.
bool __kprobes kprobes_arm_all(bool arm)
{
	if (kprobes_all_disarmed != arm)
		return false;
	for (hlist_head &head : kprobe_table)
		for (hlist_node *n = head.first; n; n = n->next) {
			kprobe *p = container_of(n, kprobe, hlist);
			if (kprobe_disabled(p))
				continue;
			if (arm)
				arm_kprobe(p);
			else
				disarm_kprobe(p);
		}
	kprobes_all_disarmed = !arm;
	return true;
}

static int __init init_kprobes(void)
{
	kretprobe_table_init();
	for (blackpoint &b : kprobe_blacklist) {
		unsigned long offset = 0, size = 0;
		b.start = kallsyms_lookup_name(b.name);
		if (b.start && kallsyms_lookup_size_offset(b.start, &size, &offset))
			b.size = size;
		else
			b.start = 0;
	}
	for (size_t i = 0; i < sizeof(kretprobe_blacklist) / sizeof(unsigned long); i++) {
		kretprobe_blacklist[i] = kallsyms_lookup_name(kretprobe_blacklist_names[i]);
		if (!kretprobe_blacklist[i])
			printk("kretprobe: lookup failed: %s\n", kretprobe_blacklist_names[i]);
	}
	kprobes_all_disarmed = false;
	int err = arch_init_kprobes();
	if (!err)
		err = register_die_notifier(&kprobe_exceptions_nb);
	if (!err)
		err = register_module_notifier(&kprobe_module_nb);
	kprobes_initialized = !err;
	return err;
}
device_initcall(init_kprobes);
