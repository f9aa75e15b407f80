// Where a waking task goes: the affinity test between the waker's CPU and the task's own, the
// sync hint and its overlap rules, and the idle CPU sharing the cache that takes the task
// instead of a busy target. Two packages of four CPUs; the task last ran on CPU 4.
#include "balance_fixture.h"

namespace {

struct wake_case {
	const char *what;
	int sync;             // the waker's hint
	u64 waker_overlap;    // the tasks' average overlaps, ns
	u64 task_overlap;
	unsigned feat_on;     // feature bits set
	unsigned feat_off;    // and cleared
	int waker_tasks;      // tasks on CPU 0, the waker first; 0: the wake-up comes from idle
	int waker_nice;
	bool prev_busy;       // CPU 4 runs a task of its own
	unsigned allowed;     // the task's CPUs
	int expect;
};

}  // namespace

TEST_F(Balance, WakeUpChoosesBetweenTheWakersCacheAndTheTasksOwn)
{
	constexpr u64 SHORT = 0, LONG = 1 * MS;  // beside the 0.5 ms migration cost
	constexpr unsigned AFFINE = 1U << __SCHED_FEAT_AFFINE_WAKEUPS;
	constexpr unsigned MORE = 1U << __SCHED_FEAT_SYNC_MORE;
	constexpr unsigned ALL = 0xff;
	const wake_case cases[] = {
		{"sync, short overlaps: an idle CPU beside the waker", 1, SHORT, SHORT, 0, 0, 1, 0, false, ALL, 1},
		{"... the first such CPU the task may run on", 1, SHORT, SHORT, 0, 0, 1, 0, false, ALL & ~2u, 2},
		{"sync from a long-overlap waker is plain: its own idle CPU", 1, LONG, SHORT, 0, 0, 1, 0, false, ALL, 4},
		{"plain wake-up of a short-overlap pair stays", 0, SHORT, SHORT, 0, 0, 1, 0, false, ALL, 4},
		{"... unless SYNC_MORE treats it as sync", 0, SHORT, SHORT, MORE, 0, 1, 0, false, ALL, 1},
		{"without affine wake-ups the previous CPU", 1, SHORT, SHORT, 0, AFFINE, 1, 0, false, ALL, 4},
		{"the waker's CPU not allowed: the previous CPU", 1, SHORT, SHORT, 0, 0, 1, 0, false, 0xf0, 4},
		{"from an idle CPU: that CPU", 0, LONG, LONG, 0, 0, 0, 0, false, ALL, 0},
		{"both CPUs as busy: an idle CPU sharing its cache", 0, LONG, LONG, 0, 0, 1, 0, true, ALL, 5},
		{"its own CPU busy, the waker light: the waker.s side", 0, LONG, LONG, 0, 0, 1, 19, true, ALL, 1},
	};
	for (const wake_case &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		topology(2, 4, 1);
		sysctl_sched_features = (SCHED_FEAT_DEFAULT | c.feat_on) & ~c.feat_off;
		// The task runs on CPU 4 and goes to sleep there, before any domain could let an
		// idle CPU pull work.
		task_struct *p = task_on(0, 4);
		schedule_on(4);
		ASSERT_EQ(cpu_rq(4)->curr, p);
		p->state = TASK_INTERRUPTIBLE;
		schedule_on(4);
		ASSERT_FALSE(p->se.on_rq);
		for (int i = 0; i < c.waker_tasks; i++)
			task_on(1 + i, 0, c.waker_nice);
		if (c.prev_busy)
			task_on(5, 4);
		build_domains();
		schedule_on(0);
		schedule_on(4);
		task_struct *waker = cpu_rq(0)->curr;
		ASSERT_EQ(waker == cpu_rq(0)->idle, c.waker_tasks == 0);
		waker->se.avg_overlap = c.waker_overlap;
		p->se.avg_overlap = c.task_overlap;
		p->cpus_allowed = cpumask{{c.allowed}};

		host_set_current(waker);
		EXPECT_EQ(try_to_wake_up(p, TASK_INTERRUPTIBLE, c.sync ? WF_SYNC : 0), 1);
		host_set_current(&init_task);
		EXPECT_EQ(task_cpu(p), c.expect);
		EXPECT_TRUE(p->se.on_rq);
		EXPECT_EQ(p->state, TASK_RUNNING);
		TearDown();
	}
	sysctl_sched_features = SCHED_FEAT_DEFAULT;
}
