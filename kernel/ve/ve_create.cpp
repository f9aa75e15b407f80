// A container's record through its life, for the container management code that makes it: what
// every new container holds from the start, the marks of a start and a stop, a task's move into
// it and the release of what the record points at.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/ve.h>
#include <quorv/wait.h>
#include "../sched_internal.h"

namespace {
// What the record points at and cannot hold itself, made in one block: its log ring's reader
// queue and counters (the ring itself is made by the first message routed to it) and the root
// of its local /proc tree, empty, so that the host's own entries stay out of its /proc.
struct ve_private {
	wait_queue_head_t log_wait;
	unsigned log_start, log_end, logged_chars;
	proc_dir_entry proc_root;
};

ve_private *private_of(ve_struct *ve)
{
	return ve->_log_wait ? container_of(ve->_log_wait, ve_private, log_wait) : nullptr;
}

// A static root like the host's: the entry code never frees a root, the record's release does.
void init_local_proc_root(proc_dir_entry *root)
{
	root->low_ino = glob_proc_root.low_ino;
	root->namelen = glob_proc_root.namelen;
	root->name = glob_proc_root.name;
	root->mode = glob_proc_root.mode;
	root->nlink = 2;
	root->proc_iops = glob_proc_root.proc_iops;
	root->proc_fops = glob_proc_root.proc_fops;
	root->parent = root;
	root->count.counter = 1;
	spin_lock_init(&root->pde_unload_lock);
	INIT_LIST_HEAD(&root->pde_openers);
}

int alloc_private(ve_struct *ve)
{
	ve_private *p = static_cast<ve_private *>(kzalloc(sizeof(*p), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	init_waitqueue_head(&p->log_wait);
	init_local_proc_root(&p->proc_root);
	ve->_log_wait = &p->log_wait;
	ve->_log_start = &p->log_start;
	ve->_log_end = &p->log_end;
	ve->_logged_chars = &p->logged_chars;
	ve->proc_root = &p->proc_root;
	return 0;
}

// What a container's root may not do, whatever its own sets say: raw I/O (ports, memory
// devices, mappings below the minimum address), setting the clock, loading and removing
// modules, and the machine's administration, which capability 30 stands in for within the
// container. Changing capability sets is refused as on the host. CAP_SYS_BOOT stays: a
// reboot from inside ends the container only.
kernel_cap_t container_cap_bset()
{
	static const int refused[] = {CAP_SYS_RAWIO, CAP_SYS_TIME, CAP_SYS_MODULE, CAP_SYS_ADMIN};
	kernel_cap_t set = ve0.ve_cap_bset;
	for (int cap : refused)
		cap_lower(set, cap);
	return set;
}
}  // namespace

extern "C" {
int init_ve_struct(ve_struct *ve, envid_t veid)
{
	ve->veid = veid;
	INIT_LIST_HEAD(&ve->ve_list);
	INIT_LIST_HEAD(&ve->vetask_lh);
	INIT_LIST_HEAD(&ve->cleanup_list);
	ve->counter.counter = 1;
	init_rwsem(&ve->op_sem);
	ve->ve_cap_bset = container_cap_bset();
	ve->features = ve0.features;
	ve->_randomize_va_space = ve0._randomize_va_space;
	ve->shmem_mnt = ve0.shmem_mnt;
	ve->cpu_stats = static_cast<ve_cpu_stats *>(kzalloc(sizeof(ve_cpu_stats) * NR_CPUS, GFP_KERNEL));
	ve->sched_lat_ve.cur = static_cast<kstat_lat_pcpu_snap_struct *>(
		kzalloc(sizeof(kstat_lat_pcpu_snap_struct) * NR_CPUS, GFP_KERNEL));
	if (!ve->cpu_stats || !ve->sched_lat_ve.cur || alloc_private(ve)) {
		fini_ve_struct(ve);
		return -ENOMEM;
	}
	return 0;
}
EXPORT_SYMBOL(init_ve_struct);

void fini_ve_struct(ve_struct *ve)
{
	kfree(ve->log_buf);
	ve->log_buf = nullptr;
	kfree(private_of(ve));
	ve->_log_wait = nullptr;
	ve->_log_start = ve->_log_end = ve->_logged_chars = nullptr;
	ve->proc_root = nullptr;
	kfree(ve->sched_lat_ve.cur);
	ve->sched_lat_ve.cur = nullptr;
	kfree(ve->cpu_stats);
	ve->cpu_stats = nullptr;
}
EXPORT_SYMBOL(fini_ve_struct);

void ve_list_add(ve_struct *ve)
{
	write_lock(&ve_list_lock);
	list_add_tail(&ve->ve_list, &ve_list_head);
	write_unlock(&ve_list_lock);
}
EXPORT_SYMBOL(ve_list_add);

void ve_list_del(ve_struct *ve)
{
	write_lock(&ve_list_lock);
	list_del_init(&ve->ve_list);
	write_unlock(&ve_list_lock);
}
EXPORT_SYMBOL(ve_list_del);

int start_ve(ve_struct *ve)
{
	ktime_get_ts(&ve->start_timespec);
	ve->start_jiffies = get_jiffies_64();
	ve->start_cycles = ve_sched_cycles();
	__atomic_store_n(&ve->is_running, 1, __ATOMIC_SEQ_CST);
	int err = ve_hook_iterate_init(VE_SS_CHAIN, ve);
	if (err)
		__atomic_store_n(&ve->is_running, 0, __ATOMIC_SEQ_CST);
	return err;
}
EXPORT_SYMBOL(start_ve);

// The stop hooks run as the container, whose reboot mark they may read; the mark goes with
// the life that set it.
void stop_ve(ve_struct *ve)
{
	ve_struct *old = set_exec_env(ve);
	ve_hook_iterate_fini(VE_SS_CHAIN, ve);
	(void)set_exec_env(old);
	__atomic_and_fetch(&ve->flags, ~(1UL << VE_REBOOT), __ATOMIC_SEQ_CST);
	__atomic_store_n(&ve->is_running, 0, __ATOMIC_SEQ_CST);
	ve->down_at = jiffies;
}
EXPORT_SYMBOL(stop_ve);

void ve_move_task(ve_struct *ve)
{
	task_struct *tsk = current;
	ve_struct *old = tsk->ve_task_info.owner_env;
	get_ve(ve);
	write_lock_irq(&tasklist_lock);
	list_move_tail(&tsk->ve_task_info.vetask_list, &ve->vetask_lh);
	__atomic_add_fetch(&ve->pcounter.counter, 1, __ATOMIC_SEQ_CST);
	// The task's run count moves with its owner, with interrupts still off.
	ve_sched_attach(ve);
	tsk->ve_task_info.owner_env = ve;
	tsk->ve_task_info.exec_env = ve;
	write_unlock_irq(&tasklist_lock);
	if (__atomic_sub_fetch(&old->pcounter.counter, 1, __ATOMIC_SEQ_CST) == 0)
		ve_cleanup_schedule(old);
	put_ve(old);
}
EXPORT_SYMBOL(ve_move_task);
}
