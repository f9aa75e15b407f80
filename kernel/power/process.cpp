// The task freezer: user tasks are asked through a fake signal, kernel threads that chose to
// be frozen by a wake-up; each parks itself in refrigerator until thawed.
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/jiffies.h>
#include <quorv/ktime.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sched_debug.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/timekeeping.h>
#include <quorv/ve.h>

#include "power.h"

// Every thread of every process; the caller holds the task-list lock.
template <typename Fn>
static void each_thread(Fn fn)
{
	task_struct *g;
	list_for_each_entry(g, &init_task.tasks, tasks) {
		task_struct *t = g;
		do {
			fn(t);
			t = next_thread(t);
		} while (t != g);
	}
}

// The freezer waits this long for every task to park: 20 s at 250 Hz.
#define TIMEOUT_JIFFIES 5000

extern "C" {

atomic_t global_suspend;

static bool freeze_requested_here(task_struct *p)
{
	if (__atomic_load_n(&global_suspend.counter, __ATOMIC_SEQ_CST))
		return true;
	ve_struct *ve = p->ve_task_info.exec_env;
	return ve && __atomic_load_n(&ve->suspend.counter, __ATOMIC_SEQ_CST);
}

void refrigerator(void)
{
	task_struct *me = current;
	long save = me->state;
	__set_current_state(TASK_UNINTERRUPTIBLE);

	spin_lock_irq(&me->sighand->siglock);
	if (freezing(me)) {
		// A request that outlived its freeze is dropped: the task carries on. Frozen before
		// the request goes: a freezer that saw neither would ask again, and a frozen task
		// would keep a request and be named as refusing.
		if (freeze_requested_here(me))
			me->flags |= TASKF_FROZEN;
		__atomic_thread_fence(__ATOMIC_RELEASE);
		clear_bit(THR_FREEZE, &task_thread_info(me)->flags);
		recalc_sigpending();
	}
	if (!frozen(me))
		__set_current_state(save);
	spin_unlock_irq(&me->sighand->siglock);

	for (;;) {
		if (!frozen(me))
			break;
		schedule();
		set_current_state(TASK_UNINTERRUPTIBLE);
	}
	__set_current_state(save);
}

static void fake_signal_wake_up(task_struct *p)
{
	unsigned long flags;
	spin_lock_irqsave(&p->sighand->siglock, flags);
	signal_wake_up(p, 0);
	spin_unlock_irqrestore(&p->sighand->siglock, flags);
}

bool freeze_task(task_struct *p, bool sig_only)
{
	if (!freezing(p)) {
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (frozen(p))
			return false;
		if (sig_only && (p->flags & TASKF_FREEZER_NOSIG))
			return false;
		set_bit(THR_FREEZE, &task_thread_info(p)->flags);
	}
	if (!(p->flags & TASKF_FREEZER_NOSIG)) {
		if (!test_tsk_sigpending(p))
			fake_signal_wake_up(p);
		return true;
	}
	if (sig_only)
		return false;
	wake_up_state(p, TASK_INTERRUPTIBLE);
	return true;
}

void cancel_freezing(task_struct *p)
{
	if (!freezing(p))
		return;
	clear_bit(THR_FREEZE, &task_thread_info(p)->flags);
	unsigned long flags;
	spin_lock_irqsave(&p->sighand->siglock, flags);
	if (!recalc_sigpending_tsk(p))
		clear_tsk_sigpending(p);
	spin_unlock_irqrestore(&p->sighand->siglock, flags);
}

// The tasks neither the freezer nor the thaw touches: the caller, the exempt, the exiting,
// and those sitting in a job-control or trace stop.
static bool freezer_skips(task_struct *p)
{
	return p == current || (p->flags & TASKF_NO_FREEZE) || p->exit_state ||
	       p->state == (TASK_WAKEKILL | __TASK_STOPPED) || p->state == TASK_TRACED;
}

static unsigned int freeze_pass(bool sig_only)
{
	unsigned int todo = 0;
	read_lock(&tasklist_lock);
	each_thread([&](task_struct *p) {
		if (frozen(p) || freezer_skips(p))
			return;
		if (!freeze_task(p, sig_only))
			return;
		if (!(p->state & (__TASK_STOPPED | __TASK_TRACED)) && !(p->flags & TASKF_FREEZER_SKIP))
			todo++;
	});
	read_unlock(&tasklist_lock);
	return todo;
}

static void report_refusers(unsigned int todo, unsigned int hundredths)
{
	printk("\n");
	printk(KERN_ERR "Freezing of tasks failed after %d.%02d seconds (%d tasks refusing to freeze):\n",
	       hundredths / 100, hundredths % 100, todo);
	show_state_filter(0);
	read_lock(&tasklist_lock);
	each_thread([](task_struct *p) {
		task_lock(p);
		if (freezing(p) && !(p->flags & TASKF_FREEZER_SKIP))
			printk(KERN_ERR " %s\n", p->comm);
		cancel_freezing(p);
		task_unlock(p);
	});
	read_unlock(&tasklist_lock);
}

static int try_to_freeze_tasks(bool sig_only)
{
	ktime_t start = ktime_get();
	unsigned long end_time = jiffies + TIMEOUT_JIFFIES;
	unsigned int todo;
	for (;;) {
		todo = freeze_pass(sig_only);
		yield();
		if (!todo || time_after(jiffies, end_time))
			break;
	}
	u64 elapsed = (u64)ktime_to_ns(ktime_sub(ktime_get(), start));
	unsigned int hundredths = (unsigned int)(elapsed / 10000000ULL);
	if (todo) {
		report_refusers(todo, hundredths);
		return -EBUSY;
	}
	printk("(elapsed %d.%02d seconds) ", hundredths / 100, hundredths % 100);
	return 0;
}

int freeze_processes(void)
{
	__atomic_add_fetch(&global_suspend.counter, 1, __ATOMIC_SEQ_CST);
	printk("Freezing user space processes ... ");
	int error = try_to_freeze_tasks(true);
	if (!error) {
		printk("done.\n");
		printk("Freezing remaining freezable tasks ... ");
		error = try_to_freeze_tasks(false);
		if (!error) {
			printk("done.");
			oom_killer_disabled = 1;
		}
	}
	printk("\n");
	__atomic_sub_fetch(&global_suspend.counter, 1, __ATOMIC_SEQ_CST);
	return error;
}

int thaw_process(task_struct *p)
{
	task_lock(p);
	if (frozen(p)) {
		p->flags &= ~TASKF_FROZEN;
		task_unlock(p);
		wake_up_process(p);
		return 1;
	}
	cancel_freezing(p);
	task_unlock(p);
	return 0;
}

static void thaw_tasks(bool nosig_only)
{
	read_lock(&tasklist_lock);
	each_thread([nosig_only](task_struct *p) {
		if (freezer_skips(p))
			return;
		// Kernel threads go first, then the rest.
		if (nosig_only != !!(p->flags & TASKF_FREEZER_NOSIG))
			return;
		if (!thaw_process(p))
			printk(KERN_WARNING " Strange, %s not stopped\n", p->comm);
	});
	read_unlock(&tasklist_lock);
}

void thaw_processes(void)
{
	oom_killer_disabled = 0;
	printk("Restarting tasks ... ");
	thaw_tasks(true);
	thaw_tasks(false);
	schedule();
	printk("done.\n");
}

}  // extern "C"
