// The OOM killer: when neither the free lists nor reclaim can satisfy a request, a process is
// chosen by its score, worst beancounter first, and killed so that its memory comes back.
#include <asm/thread_info.h>
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/mmzone.h>
#include <quorv/notifier.h>
#include <quorv/oom.h>
#include <quorv/panic.h>
#include <quorv/posix-timers.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/show_mem.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/timekeeping.h>
#include <quorv/virtinfo.h>

namespace {

// Real-time slice of a victim, so that it gets to run and exit: one second.
constexpr unsigned int OOM_VICTIM_SLICE = 250;

bool has_cap_noaudit(task_struct *p, int cap)
{
	return cap_capable(p, p->real_cred, cap, 0) == 0;
}

// The task table of the report: every thread-group leader with an address space.
void dump_tasks(void)
{
	printk(KERN_INFO "[ pid ]   uid  tgid total_vm      rss cpu oom_adj name\n");
	for (task_struct *p : list_entries(&init_task.tasks, &task_struct::tasks)) {
		task_lock(p);
		mm_struct *mm = p->mm;
		if (mm)
			printk(KERN_INFO "[%5d] %5d %5d %8lu %8lu %3d     %3d %s\n", p->pid,
			       (int)p->real_cred->uid, p->tgid, mm->total_vm, get_mm_rss(mm),
			       (int)task_thread_info(p)->cpu, p->signal->oom_adj, p->comm);
		task_unlock(p);
	}
}
}  // namespace

extern "C" {
BLOCKING_NOTIFIER_HEAD(oom_notify_list);
int sysctl_panic_on_oom;
int sysctl_oom_kill_allocating_task;
int sysctl_oom_dump_tasks;

int register_oom_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&oom_notify_list, nb);
}

int unregister_oom_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&oom_notify_list, nb);
}

unsigned long badness(task_struct *p, unsigned long uptime)
{
	const int oom_adj = p->signal->oom_adj;
	if (oom_adj == OOM_DISABLE)
		return 0;

	task_lock(p);
	mm_struct *mm = p->mm;
	if (!mm) {
		task_unlock(p);
		return 0;
	}
	unsigned long points = mm->total_vm;
	task_unlock(p);

	if (p->flags & PF_OOM_ORIGIN)
		return ~0UL;

	// The children's memory counts half: killing one of them is what happens first.
	for (task_struct *child : list_entries(&p->children, &task_struct::sibling)) {
		task_lock(child);
		if (child->mm != mm && child->mm)
			points += child->mm->total_vm / 2 + 1;
		task_unlock(child);
	}

	// Long-running, CPU-hungry processes are less likely the one that went astray.
	task_cputime times;
	thread_group_cputime(p, &times);
	unsigned long cpu_time = (times.utime + times.stime) >> 11;
	unsigned long run_time =
		uptime >= (unsigned long)p->start_time.tv_sec ? (uptime - p->start_time.tv_sec) >> 10 : 0;
	if (cpu_time)
		points /= int_sqrt(cpu_time);
	if (run_time)
		points /= int_sqrt(int_sqrt(run_time));

	if (task_nice(p) > 0)
		points *= 2;

	if (has_cap_noaudit(p, CAP_SYS_ADMIN) || has_cap_noaudit(p, CAP_SYS_RESOURCE))
		points /= 4;
	if (has_cap_noaudit(p, CAP_SYS_RAWIO))
		points /= 4;

	if (oom_adj > 0) {
		if (!points)
			points = 1;
		points <<= oom_adj;
	} else if (oom_adj < 0) {
		points >>= -oom_adj;
	}
	return points;
}

task_struct *select_bad_process(user_beancounter *ub)
{
	task_struct *chosen = nullptr;
	unsigned long chosen_points = 0;
	timespec uptime;
	ktime_get_ts(&uptime);

	for (task_struct *p : list_entries(&init_task.tasks, &task_struct::tasks)) {
		if (!p->mm)
			continue;
		if (p->pid == 1)
			continue;
		if (ub_oom_task_skip(ub, p))
			continue;
		// No second victim while one is still on its way out.
		if (oom_task_memdie(p))
			return OOM_TASK_DYING;
		if (p->flags & TASKF_EXITING) {
			if (p != current)
				return OOM_TASK_DYING;
			chosen = p;
			chosen_points = ~0UL;
			continue;
		}
		if (p->signal->oom_adj == OOM_DISABLE)
			continue;
		unsigned long points = badness(p, (unsigned long)uptime.tv_sec);
		if (points > chosen_points || !chosen) {
			chosen = p;
			chosen_points = points;
		}
	}
	return chosen;
}

void __oom_kill_task(task_struct *p, int verbose)
{
	if (p->pid == 1) {
		WARN_ON(1);
		printk(KERN_WARNING "tried to kill init!\n");
		return;
	}
	if (!p->mm) {
		WARN_ON(1);
		printk(KERN_WARNING "tried to kill an mm-less task!\n");
		return;
	}
	if (verbose)
		printk(KERN_ERR "Killed process %d (%s)\n", p->pid, p->comm);

	// A real-time victim gets a full second to run and release its memory.
	p->rt.time_slice = OOM_VICTIM_SLICE;
	set_bit(THR_MEMDIE, &task_thread_info(p)->flags);
	force_sig(SIGKILL, p);
	__atomic_add_fetch(&oom_kill_counter, 1, __ATOMIC_SEQ_CST);
	wake_up_process(p);
}

int oom_kill_task(task_struct *p)
{
	task_lock(p);
	mm_struct *mm = p->mm;
	if (!mm) {
		task_unlock(p);
		return 1;
	}
	user_beancounter *ub = mm->mm_ub;
	if (ub)
		__atomic_add_fetch(&ub->ub_refcount.counter, 1, __ATOMIC_SEQ_CST);
	task_unlock(p);

	if (p->signal->oom_adj == OOM_DISABLE) {
		if (ub)
			put_beancounter(ub);
		return 1;
	}
	__oom_kill_task(p, 1);
	if (ub) {
		ub_oom_mm_killed(ub);
		put_beancounter(ub);
	}
	return 0;
}

int oom_kill_process(task_struct *p, gfp_t gfp_mask, int order, const char *message)
{
	if (printk_ratelimit()) {
		printk(KERN_WARNING "%s invoked oom-killer: gfp_mask=0x%x, order=%d, oom_adj=%d\n",
		       current->comm, gfp_mask, order, current->signal->oom_adj);
		dump_stack();
		show_mem();
		if (sysctl_oom_dump_tasks)
			dump_tasks();
	}

	// An exiting victim is about to free its memory: it only needs to be let through.
	if (p->flags & TASKF_EXITING) {
		__oom_kill_task(p, 0);
		return 0;
	}

	printk(KERN_ERR "%s: kill process %d (%s) or a child\n", message, p->pid, p->comm);

	for (task_struct *c : list_entries(&p->children, &task_struct::sibling)) {
		if (c->mm == p->mm)
			continue;
		if (!oom_kill_task(c))
			return 0;
	}
	return oom_kill_task(p);
}

void __out_of_memory(gfp_t gfp_mask, int order)
{
	if (sysctl_oom_kill_allocating_task) {
		if (!oom_kill_process(current, gfp_mask, order,
				      "Out of memory (oom_kill_allocating_task)"))
			return;
	}

	// The OOM lock and the task list are held: references drop without waiting for a grace
	// period, since the release is deferred to a work item anyway. A sleep here left the other
	// CPUs spinning on the lock, never passing the quiescent state the grace period waited for.
	user_beancounter *ub = nullptr;
	for (;;) {
		if (ub)
			put_beancounter(ub);
		ub = ub_oom_select_worst();
		task_struct *p = select_bad_process(ub);
		if (p == OOM_TASK_DYING) {
			if (ub)
				put_beancounter(ub);
			return;
		}
		if (!p) {
			if (ub)
				continue;
			read_unlock(&tasklist_lock);
			ub_oom_unlock();
			panic("Out of memory and no killable processes...\n");
		}
		if (oom_kill_process(p, gfp_mask, order, "Out of memory"))
			continue;
		if (ub)
			put_beancounter(ub);
		return;
	}
}

void out_of_memory(zonelist *, gfp_t gfp_mask, int order)
{
	if (oom_notify_freed())
		return;

	if (sysctl_panic_on_oom == 2)
		panic("out of memory. Compulsory panic_on_oom is selected.\n");

	if (virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_OUTOFMEM, nullptr) & 3)
		return;

	if (ub_oom_lock() == 0) {
		if (printk_ratelimit()) {
			printk(KERN_WARNING "%s invoked oom-killer: gfp_mask=0x%x, order=%d, oomkilladj=%d\n",
			       current->comm, gfp_mask, order, current->signal->oom_adj);
			dump_stack();
			show_mem();
			show_slab_info();
		}
		read_lock(&tasklist_lock);
		if (sysctl_panic_on_oom) {
			read_unlock(&tasklist_lock);
			ub_oom_unlock();
			panic("out of memory. panic_on_oom is selected\n");
		}
		__out_of_memory(gfp_mask, order);
		read_unlock(&tasklist_lock);
		ub_oom_unlock();
	}

	// Give the victim a chance to run and exit.
	if (!oom_task_memdie(current))
		schedule_timeout_uninterruptible(1);
}
}
