// The hung-task watchdog: "khungtaskd" wakes once a period and reports every task that sat in
// uninterruptible sleep without one context switch since the period before. Also the
// watchdogs' tunables as sysctl entries.
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/hung_task.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/nmi.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/softlockup.h>
#include <quorv/sprintf.h>

extern "C" {
unsigned long sysctl_hung_task_check_count = 32768;
unsigned long sysctl_hung_task_timeout_secs = 120;
unsigned long sysctl_hung_task_warnings = 10;
int sysctl_hung_task_panic;
}

namespace {
// Tasks looked at between two breaks of the read-side section.
constexpr int HUNG_TASK_BATCHING = 1024;

int did_panic;
task_struct *watchdog_task;

int hung_task_panic_setup(char *str)
{
	sysctl_hung_task_panic = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}

int hung_task_panic(notifier_block *, unsigned long, void *)
{
	did_panic = 1;
	return NOTIFY_DONE;
}

notifier_block panic_block = {hung_task_panic, nullptr, 0};

void check_hung_task(task_struct *t, unsigned long timeout)
{
	unsigned long switch_count = t->nvcsw + t->nivcsw;

	// Being frozen is no hang; a task never switched out has not slept at all yet.
	if ((t->flags & TASKF_FROZEN) || !switch_count)
		return;
	if (switch_count != t->last_switch_count) {
		t->last_switch_count = switch_count;
		return;
	}
	if (!sysctl_hung_task_warnings)
		return;
	sysctl_hung_task_warnings--;

	printk(KERN_ERR "INFO: task %s:%d blocked for more than %ld seconds.\n", t->comm, t->pid,
	       (long)timeout);
	printk(KERN_ERR "\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" disables this message.\n");
	sched_show_task(t);
	touch_nmi_watchdog();
	if (sysctl_hung_task_panic)
		panic("hung_task: blocked tasks");
}

bool pid_alive(task_struct *p) { return p->pids[PIDTYPE_PID].pid != nullptr; }

// Lets others run in the middle of a long scan; both tasks are pinned meanwhile, and the
// scan can go on only if neither died.
bool rcu_lock_break(task_struct *g, task_struct *t)
{
	get_task_struct(g);
	get_task_struct(t);
	rcu_read_unlock();
	cond_resched();
	rcu_read_lock();
	bool can_cont = pid_alive(g) && pid_alive(t);
	put_task_struct(t);
	put_task_struct(g);
	return can_cont;
}

task_struct *next_process(task_struct *g) { return list_entry(g->tasks.next, task_struct, tasks); }

// A period in jiffies; 0 seconds (or more than a sleep can hold) sleeps until woken.
long timeout_jiffies(unsigned long timeout)
{
	if (!timeout || timeout > (unsigned long)MAX_SCHEDULE_TIMEOUT / HZ)
		return MAX_SCHEDULE_TIMEOUT;
	return (long)(timeout * HZ);
}

int watchdog(void *)
{
	set_user_nice(current, 0);
	while (!kthread_should_stop()) {
		unsigned long timeout = sysctl_hung_task_timeout_secs;
		// Woken early by a new period: sleep again with it.
		while (schedule_timeout_interruptible(timeout_jiffies(timeout))) {
			if (kthread_should_stop())
				return 0;
			timeout = sysctl_hung_task_timeout_secs;
		}
		if (kthread_should_stop())
			break;
		check_hung_uninterruptible_tasks(timeout);
	}
	return 0;
}

int zero;
int one = 1;
int neg_one = -1;
int sixty = 60;
}  // namespace

__setup("hung_task_panic=", hung_task_panic_setup);

extern "C" {

void check_hung_uninterruptible_tasks(unsigned long timeout)
{
	unsigned long max_count = sysctl_hung_task_check_count;
	int batch_count = HUNG_TASK_BATCHING;

	// After an oops or a panic the tasks' states mean little: stay quiet.
	if (test_taint(TAINT_DIE) || did_panic)
		return;

	rcu_read_lock();
	task_struct *g = &init_task;
	do {
		task_struct *t = g;
		do {
			if (!max_count--)
				goto unlock;
			if (!--batch_count) {
				batch_count = HUNG_TASK_BATCHING;
				if (!rcu_lock_break(g, t))
					goto unlock;
			}
			// Killable sleepers are not stuck: they would answer a fatal signal.
			if (t->state == TASK_UNINTERRUPTIBLE)
				check_hung_task(t, timeout);
			task_struct *next = next_thread(t);
			BUG_ON(next != g && next->ve_task_info.owner_env != t->ve_task_info.owner_env);
			t = next;
		} while (t != g);
		g = next_process(g);
	} while (g != &init_task);
unlock:
	rcu_read_unlock();
}

int proc_dohung_task_timeout_secs(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				  loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	if (watchdog_task)
		wake_up_process(watchdog_task);
	return 0;
}

int proc_dosoftlockup_thresh(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			     loff_t *ppos)
{
	touch_all_softlockup_watchdogs();
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

ctl_table watchdog_sysctls[] = {
	{
		.procname = "softlockup_panic",
		.data = &softlockup_panic,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &zero,
		.extra2 = &one,
	},
	{
		.procname = "softlockup_thresh",
		.data = &softlockup_thresh,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dosoftlockup_thresh,
		.extra1 = &neg_one,
		.extra2 = &sixty,
	},
	{
		.procname = "hung_task_panic",
		.data = &sysctl_hung_task_panic,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &zero,
		.extra2 = &one,
	},
	{
		.procname = "hung_task_check_count",
		.data = &sysctl_hung_task_check_count,
		.maxlen = sizeof(unsigned long),
		.mode = 0644,
		.proc_handler = proc_doulongvec_minmax,
	},
	{
		.procname = "hung_task_timeout_secs",
		.data = &sysctl_hung_task_timeout_secs,
		.maxlen = sizeof(unsigned long),
		.mode = 0644,
		.proc_handler = proc_dohung_task_timeout_secs,
	},
	{
		.procname = "hung_task_warnings",
		.data = &sysctl_hung_task_warnings,
		.maxlen = sizeof(unsigned long),
		.mode = 0644,
		.proc_handler = proc_doulongvec_minmax,
	},
	{},
};

int hung_task_init(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &panic_block);
	task_struct *p = kthread_run(watchdog, nullptr, "khungtaskd");
	watchdog_task = IS_ERR(p) ? nullptr : p;
	return 0;
}
}

device_initcall(hung_task_init);
