// The hung-task watchdog: a task is reported only after a whole period in uninterruptible
// sleep without a switch, never when killable, frozen, never switched, or once the reports
// run out; the scan stops at the check count and after an oops; a new period wakes the thread.
#include <gtest/gtest.h>
#include <string>

#include "fake_sched.h"
#include "host_kernel.h"
#include "kthread_host.h"

#include <quorv/errno.h>
#include <quorv/hung_task.h>
#include <quorv/jiffies.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/sched.h>
#include <quorv/softlockup.h>
#include <quorv/string.h>

namespace {
// The tasks the dump was asked to show: how many, and the first.
int shown_count;
task_struct *first_shown;
}

// What the watchdog calls that the host build lacks: the task dump records its task, and the
// unsigned-long handler takes the value the buffer points at.
extern "C" void sched_show_task(task_struct *p)
{
	task_struct *none = nullptr;
	__atomic_compare_exchange_n(&first_shown, &none, p, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	__atomic_add_fetch(&shown_count, 1, __ATOMIC_SEQ_CST);
}

extern "C" int proc_doulongvec_minmax(ctl_table *t, int write, void __user *buffer, size_t *, loff_t *)
{
	if (write)
		*(unsigned long *)t->data = *(unsigned long *)buffer;
	return 0;
}

extern "C" int proc_dointvec_minmax(ctl_table *t, int write, void __user *buffer, size_t *, loff_t *)
{
	if (!write)
		return 0;
	int v = *(int *)buffer;
	if ((t->extra1 && v < *(int *)t->extra1) || (t->extra2 && v > *(int *)t->extra2))
		return -EINVAL;
	*(int *)t->data = v;
	return 0;
}

namespace {

class hung_task : public testing::Test {
protected:
	static constexpr int N = 3;
	task_struct tasks[N]{};

	void SetUp() override
	{
		shown_count = 0;
		first_shown = nullptr;
		sysctl_hung_task_timeout_secs = 120;
		sysctl_hung_task_check_count = 32768;
		sysctl_hung_task_warnings = 10;
		sysctl_hung_task_panic = 0;
		for (int i = 0; i < N; i++) {
			task_struct &t = tasks[i];
			INIT_LIST_HEAD(&t.thread_group);
			list_add_tail(&t.tasks, &init_task.tasks);
			snprintf(t.comm, sizeof(t.comm), "stuck%d", i);
			t.pid = 100 + i;
			t.state = TASK_RUNNING;
			t.ve_task_info.owner_env = init_task.ve_task_info.owner_env;
			t.usage.counter = 1;
		}
	}
	void TearDown() override
	{
		host_kthreads_reap();
		// Each start registers the panic notifier afresh.
		panic_notifier_list.head = nullptr;
		for (task_struct &t : tasks)
			list_del(&t.tasks);
	}
	// Uninterruptible since a switch count of n.
	void block(task_struct &t, unsigned long n, long state = TASK_UNINTERRUPTIBLE)
	{
		t.state = state;
		t.nvcsw = n;
		t.last_switch_count = 0;
	}
	int reports() { return __atomic_load_n(&shown_count, __ATOMIC_SEQ_CST); }
};

TEST_F(hung_task, BlockedTaskIsReportedOnlyAfterAWholePeriod)
{
	block(tasks[1], 5);
	check_hung_uninterruptible_tasks(120);  // first sight: the count is remembered
	EXPECT_EQ(reports(), 0);
	EXPECT_EQ(tasks[1].last_switch_count, 5u);
	check_hung_uninterruptible_tasks(120);
	ASSERT_EQ(reports(), 1);
	EXPECT_EQ(first_shown, &tasks[1]);
	EXPECT_EQ(sysctl_hung_task_warnings, 9u);
	EXPECT_EQ(host_log(),
		  "<3>INFO: task stuck1:101 blocked for more than 120 seconds.\n"
		  "<3>\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" disables this message.\n");
}

TEST_F(hung_task, TasksThatAreNotHungAreLeftAlone)
{
	block(tasks[0], 5, TASK_KILLABLE);
	block(tasks[1], 0);                // never switched out
	block(tasks[2], 7);
	tasks[2].flags |= TASKF_FROZEN;
	check_hung_uninterruptible_tasks(120);
	check_hung_uninterruptible_tasks(120);
	EXPECT_EQ(reports(), 0);

	// Switched between two scans: it slept again, it did not hang.
	tasks[2].flags = 0;
	block(tasks[1], 3);
	check_hung_uninterruptible_tasks(120);
	tasks[1].nivcsw = 1;
	check_hung_uninterruptible_tasks(120);
	EXPECT_EQ(reports(), 1);
	EXPECT_EQ(first_shown, &tasks[2]);
}

TEST_F(hung_task, ReportsStopWhenTheWarningsRunOut)
{
	sysctl_hung_task_warnings = 1;
	block(tasks[0], 1);
	block(tasks[2], 1);
	check_hung_uninterruptible_tasks(120);
	check_hung_uninterruptible_tasks(120);
	check_hung_uninterruptible_tasks(120);
	EXPECT_EQ(reports(), 1);
	EXPECT_EQ(sysctl_hung_task_warnings, 0u);
}

TEST_F(hung_task, ScanStopsAtTheCheckCountAndAfterAnOops)
{
	block(tasks[2], 1);
	sysctl_hung_task_check_count = 3;  // init_task and the first two only
	check_hung_uninterruptible_tasks(120);
	check_hung_uninterruptible_tasks(120);
	EXPECT_EQ(reports(), 0);

	sysctl_hung_task_check_count = 32768;
	add_taint(TAINT_DIE);
	check_hung_uninterruptible_tasks(120);
	check_hung_uninterruptible_tasks(120);
	EXPECT_EQ(reports(), 0);
}

TEST_F(hung_task, PanicsWhenAskedTo)
{
	sysctl_hung_task_panic = 1;
	block(tasks[0], 1);
	check_hung_uninterruptible_tasks(120);
	EXPECT_DEATH(check_hung_uninterruptible_tasks(120), "hung_task: blocked tasks");
}

TEST_F(hung_task, NewPeriodWakesTheParkedThread)
{
	host_hold_timeouts(true);  // each period ends when the test says so
	sysctl_hung_task_timeout_secs = 0;  // parked until a new period is written
	block(tasks[0], 1);
	ASSERT_EQ(hung_task_init(), 0);
	ASSERT_EQ(host_kthreads_live(), 1);
	task_struct *k = host_kthread_newest();
	ASSERT_EQ(fake_task_wait_asleep(k, TASK_INTERRUPTIBLE), MAX_SCHEDULE_TIMEOUT);

	unsigned long one = 1;
	size_t len = sizeof(one);
	loff_t pos = 0;
	ctl_table *t = nullptr;
	for (ctl_table *e = watchdog_sysctls; e->procname; e++)
		if (!strcmp(e->procname, "hung_task_timeout_secs"))
			t = e;
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->proc_handler(t, 1, &one, &len, &pos), 0);
	// Two one-second periods: the first remembers, the second reports.
	ASSERT_EQ(fake_task_wait_asleep(k, TASK_INTERRUPTIBLE), HZ);
	fake_task_time_out(k);
	ASSERT_EQ(fake_task_wait_asleep(k, TASK_INTERRUPTIBLE), HZ);
	EXPECT_EQ(reports(), 0);
	fake_task_time_out(k);
	ASSERT_EQ(fake_task_wait_asleep(k, TASK_INTERRUPTIBLE), HZ);
	EXPECT_EQ(reports(), 1);
	EXPECT_EQ(__atomic_load_n(&first_shown, __ATOMIC_SEQ_CST), &tasks[0]);
}

TEST_F(hung_task, WatchdogTunablesAreBoundedAsTheTableSays)
{
	struct entry {
		const char *name;
		void *data;
		int maxlen;
		int min, max;  // checked when min <= max
	} want[] = {
		{"softlockup_panic", &softlockup_panic, sizeof(int), 0, 1},
		{"softlockup_thresh", &softlockup_thresh, sizeof(int), -1, 60},
		{"hung_task_panic", &sysctl_hung_task_panic, sizeof(int), 0, 1},
		{"hung_task_check_count", &sysctl_hung_task_check_count, sizeof(long), 1, 0},
		{"hung_task_timeout_secs", &sysctl_hung_task_timeout_secs, sizeof(long), 1, 0},
		{"hung_task_warnings", &sysctl_hung_task_warnings, sizeof(long), 1, 0},
	};
	int i = 0;
	for (const entry &w : want) {
		const ctl_table &t = watchdog_sysctls[i++];
		SCOPED_TRACE(w.name);
		EXPECT_STREQ(t.procname, w.name);
		EXPECT_EQ(t.data, w.data);
		EXPECT_EQ(t.maxlen, w.maxlen);
		EXPECT_EQ(t.mode, 0644);
		if (w.min <= w.max) {
			EXPECT_EQ(*(int *)t.extra1, w.min);
			EXPECT_EQ(*(int *)t.extra2, w.max);
		}
	}
	EXPECT_EQ(watchdog_sysctls[i].procname, nullptr);

	// softlockup_thresh: 61 is refused, and any access clears the stamps first.
	int v = 61;
	size_t len = sizeof(v);
	loff_t pos = 0;
	ctl_table *thresh = &watchdog_sysctls[1];
	EXPECT_EQ(thresh->proc_handler(thresh, 1, &v, &len, &pos), -EINVAL);
	EXPECT_EQ(softlockup_thresh, 60);
	v = -1;
	EXPECT_EQ(thresh->proc_handler(thresh, 1, &v, &len, &pos), 0);
	EXPECT_EQ(softlockup_thresh, -1);
	softlockup_thresh = 60;
}

}  // namespace
