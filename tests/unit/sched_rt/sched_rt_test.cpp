// The real-time class on one CPU: priority order, round-robin slices, the run-time budget and
// its refill, the run-time accounting and limit, and the policy and nice changes that move
// tasks between classes.
#include "sched_rt_fixture.h"
#include "capable_host.h"

#include "../../../kernel/sched_cpupri.h"

#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/kthread.h>
#include <quorv/resource.h>
#include <quorv/signal.h>


TEST_F(SchedRt, MostImportantRealTimeTaskRunsAheadOfFairTasks)
{
	task_struct *fair = fork_task(0);
	task_struct *low = rt_task_of(1, SCHED_FIFO, 10);
	task_struct *high = rt_task_of(2, SCHED_FIFO, 50);
	schedule();
	EXPECT_EQ(current, high);
	EXPECT_EQ(high->prio, 49);
	EXPECT_EQ(high->sched_class, &rt_sched_class);
	EXPECT_EQ(q()->rt.highest_prio.curr, 49);
	EXPECT_EQ(q()->rt.highest_prio.next, 89);

	// The high one sleeps: the next real-time task, never the fair one.
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
	EXPECT_EQ(current, low);
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
	EXPECT_EQ(current, fair);
	EXPECT_EQ(q()->rt.rt_nr_running, 0u);
	EXPECT_EQ(q()->rt.highest_prio.curr, MAX_RT_PRIO);
}

TEST_F(SchedRt, WakingMoreImportantTaskPreemptsTheRunningOne)
{
	task_struct *a = rt_task_of(0, SCHED_FIFO, 10);
	schedule();
	ASSERT_EQ(current, a);
	task_struct *b = rt_task_of(1, SCHED_FIFO, 20);
	EXPECT_TRUE(test_tsk_need_resched(a));
	schedule();
	EXPECT_EQ(current, b);
	// An equal one does not preempt a task that cannot move.
	rt_task_of(2, SCHED_FIFO, 20);
	EXPECT_FALSE(test_tsk_need_resched(b));
}

TEST_F(SchedRt, RoundRobinSliceRotatesOnlyAmongPeers)
{
	task_struct *a = rt_task_of(0, SCHED_RR, 30);
	schedule();
	ASSERT_EQ(current, a);
	EXPECT_EQ(a->rt.time_slice, (unsigned)DEF_TIMESLICE);
	for (int i = 0; i < DEF_TIMESLICE; i++)
		run_for(1 * MS);
	// Alone at its priority: a new slice, no reschedule.
	EXPECT_EQ(current, a);
	EXPECT_EQ(a->rt.time_slice, (unsigned)DEF_TIMESLICE);

	task_struct *b = rt_task_of(1, SCHED_RR, 30);
	EXPECT_EQ(current, a);
	for (int i = 0; i < DEF_TIMESLICE - 1; i++)
		run_for(1 * MS);
	EXPECT_EQ(current, a);
	run_for(1 * MS);
	EXPECT_EQ(current, b);
	EXPECT_EQ(q()->rt.active.queue[a->prio].prev, &a->rt.run_list);
}

// Run time reaches the thread group's running CPU timer, and ticks run without sleeping past
// the real-time limit make the task's run-time expiry due for the CPU-timer check.
TEST_F(SchedRt, RunTimeReachesTheGroupTimerAndTheRealTimeLimitArmsTheCheck)
{
	signal_struct *sig = init_task.signal;
	const rlimit saved = sig->rlim[RLIMIT_RTTIME];
	const thread_group_cputimer saved_timer = sig->cputimer;
	sig->rlim[RLIMIT_RTTIME] = {6000, RLIM_INFINITY};  // past it on the third tick
	sig->cputimer.running = 1;
	task_struct *p = rt_task_of(0, SCHED_FIFO, 10);
	schedule();
	ASSERT_EQ(current, p);
	p->cputime_expires = {};
	const u64 group_before = sig->cputimer.cputime.sum_exec_runtime;
	const u64 task_before = p->se.sum_exec_runtime;

	for (int tick = 1; tick <= 3; tick++) {
		run_for(1 * MS);
		EXPECT_EQ(p->rt.timeout, (unsigned long)tick);
		EXPECT_EQ(p->cputime_expires.sum_exec_runtime, tick < 3 ? 0 : p->se.sum_exec_runtime) << tick;
	}
	EXPECT_EQ(p->se.sum_exec_runtime - task_before, 3 * MS);
	EXPECT_EQ(sig->cputimer.cputime.sum_exec_runtime - group_before, 3 * MS);

	sig->rlim[RLIMIT_RTTIME] = saved;
	sig->cputimer = saved_timer;
}

TEST_F(SchedRt, RoundRobinIntervalIsTheSliceAndFifoHasNone)
{
	task_struct *rr = rt_task_of(0, SCHED_RR, 5);
	task_struct *fifo = rt_task_of(1, SCHED_FIFO, 5);
	EXPECT_EQ(rt_sched_class.get_rr_interval(q(), rr), 25u);
	EXPECT_EQ(rt_sched_class.get_rr_interval(q(), fifo), 0u);
}

TEST_F(SchedRt, BudgetThrottlesRealTimeTasksUntilThePeriodRefills)
{
	task_struct *fair = fork_task(0);
	task_struct *hog = rt_task_of(1, SCHED_FIFO, 1);
	schedule();
	ASSERT_EQ(current, hog);
	for (int i = 0; i < 950; i++)
		run_for(1 * MS);
	EXPECT_EQ(current, hog);
	EXPECT_FALSE(q()->rt.rt_throttled);
	run_for(1 * MS);
	EXPECT_TRUE(q()->rt.rt_throttled);
	EXPECT_EQ(current, fair);

	// The period timer gives one period's budget back: the hog runs again.
	EXPECT_EQ(do_sched_rt_period_timer(&def_rt_bandwidth, 1), 0);
	EXPECT_FALSE(q()->rt.rt_throttled);
	EXPECT_EQ(q()->rt.rt_time, 1 * MS);
	EXPECT_TRUE(test_tsk_need_resched(fair));
	schedule();
	EXPECT_EQ(current, hog);
}

TEST_F(SchedRt, IdleTimerStopsAndUnlimitedBudgetNeverThrottles)
{
	EXPECT_EQ(do_sched_rt_period_timer(&def_rt_bandwidth, 1), 1);

	ASSERT_EQ(sched_rt_set_bandwidth(1000000, -1), 0);
	EXPECT_EQ(q()->rt.rt_runtime, RUNTIME_INF);
	task_struct *hog = rt_task_of(0, SCHED_FIFO, 1);
	fork_task(1);
	schedule();
	for (int i = 0; i < 2000; i++)
		run_for(1 * MS);
	EXPECT_EQ(current, hog);
	EXPECT_FALSE(q()->rt.rt_throttled);
}

TEST_F(SchedRt, BandwidthWritesRefuseZeroAndKeepTheOldValues)
{
	struct {
		unsigned period;
		int runtime;
		int expect;
	} cases[] = {{0, 500000, -EINVAL}, {1000000, 0, -EBUSY}};
	for (auto &c : cases) {
		EXPECT_EQ(sched_rt_set_bandwidth(c.period, c.runtime), c.expect);
		EXPECT_EQ(sysctl_sched_rt_period, 1000000u);
		EXPECT_EQ(sysctl_sched_rt_runtime, 950000);
		EXPECT_EQ(q()->rt.rt_runtime, 950000 * 1000ULL);
	}
	EXPECT_EQ(sched_rt_set_bandwidth(500000, 250000), 0);
	EXPECT_EQ(q()->rt.rt_runtime, 250000 * 1000ULL);
	EXPECT_EQ(def_rt_bandwidth.rt_period, (ktime_t)500000 * 1000);
}

TEST_F(SchedRt, PolicyChangesCheckTheirArguments)
{
	task_struct *p = fork_task(0);
	struct {
		int policy, prio;
		int expect;
	} cases[] = {
		{SCHED_FIFO, 0, -EINVAL},   {SCHED_NORMAL, 1, -EINVAL}, {SCHED_FIFO, 100, -EINVAL},
		{4, 0, -EINVAL},            {SCHED_RR, -1, -EINVAL},    {SCHED_FIFO, 99, 0},
		{SCHED_BATCH, 0, 0},        {SCHED_IDLE, 0, 0},          {SCHED_NORMAL, 0, 0},
	};
	for (auto &c : cases) {
		sched_param sp = {.sched_priority = c.prio};
		EXPECT_EQ(sched_setscheduler(p, c.policy, &sp), c.expect) << c.policy << " " << c.prio;
	}
	sched_param sp = {.sched_priority = 1};
	EXPECT_EQ(sched_setscheduler(p, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp), 0);
	EXPECT_EQ(p->policy, (unsigned)SCHED_FIFO);
	EXPECT_TRUE(p->sched_reset_on_fork);
	EXPECT_EQ(p->prio, 98);
}

TEST_F(SchedRt, UnprivilegedChangesAreRefused)
{
	task_struct *p = fork_task(0);
	host_set_capable(false);
	sched_param rt = {.sched_priority = 5};
	// No real-time priority limit: the policy cannot become real-time.
	EXPECT_EQ(sched_setscheduler(p, SCHED_FIFO, &rt), -EPERM);
	sched_param none = {.sched_priority = 0};
	EXPECT_EQ(sched_setscheduler(p, SCHED_IDLE, &none), 0);
	EXPECT_EQ(sched_setscheduler(p, SCHED_NORMAL, &none), -EPERM);
	EXPECT_EQ(p->policy, (unsigned)SCHED_IDLE);
	// Reset-on-fork cannot be given up.
	EXPECT_EQ(sched_setscheduler(p, SCHED_IDLE | SCHED_RESET_ON_FORK, &none), 0);
	EXPECT_EQ(sched_setscheduler(p, SCHED_IDLE, &none), -EPERM);
	// The checks are for user requests only.
	EXPECT_EQ(sched_setscheduler_nocheck(p, SCHED_FIFO, &rt), 0);
}

TEST_F(SchedRt, NiceChangesWeightAndSparesRealTimePriority)
{
	task_struct *p = fork_task(0);
	set_user_nice(p, 5);
	EXPECT_EQ(p->static_prio, 125);
	EXPECT_EQ(p->prio, 125);
	EXPECT_EQ(p->se.load.weight, 335u);
	set_user_nice(p, 20);  // out of range: nothing
	set_user_nice(p, -21);
	EXPECT_EQ(p->static_prio, 125);

	task_struct *r = rt_task_of(1, SCHED_FIFO, 10);
	set_user_nice(r, -5);
	EXPECT_EQ(r->static_prio, 115);
	EXPECT_EQ(r->prio, 89);
	EXPECT_EQ(r->se.load.weight, (unsigned long)WEIGHT_RT);

	// Without a nice limit only privilege allows a value below 20 - limit.
	EXPECT_TRUE(can_nice(p, -1));
	host_set_capable(false);
	EXPECT_FALSE(can_nice(p, -1));
}

TEST_F(SchedRt, PriorityBoostMovesATaskBetweenClasses)
{
	task_struct *p = fork_task(0);
	rt_mutex_setprio(p, 50);
	EXPECT_EQ(p->sched_class, &rt_sched_class);
	EXPECT_EQ(q()->rt.rt_nr_running, 1u);
	EXPECT_EQ(q()->rt.highest_prio.curr, 50);
	rt_mutex_setprio(p, DEFAULT_PRIO);
	EXPECT_EQ(p->sched_class, &fair_sched_class);
	EXPECT_EQ(q()->rt.rt_nr_running, 0u);
	EXPECT_EQ(q()->rt.highest_prio.curr, MAX_RT_PRIO);
}

TEST_F(SchedRt, PriorityMapFollowsTheQueueAndFindsLessImportantCpus)
{
	cpupri *cp = &def_root_domain.cpupri;
	EXPECT_EQ(cp->cpu_to_pri[0], cpupri_convert_prio(MAX_RT_PRIO));
	task_struct *p = rt_task_of(0, SCHED_FIFO, 40);
	EXPECT_EQ(cp->cpu_to_pri[0], 101 - p->prio);

	task_struct *q2 = rt_task_of(1, SCHED_FIFO, 60);
	cpumask mask;
	// The map follows the most important queued task: neither task finds a CPU below itself.
	EXPECT_EQ(cpupri_find(cp, q2, &mask), 0);
	EXPECT_EQ(cp->cpu_to_pri[0], 101 - q2->prio);
	EXPECT_EQ(cpupri_find(cp, p, &mask), 0);

	struct {
		int prio, level;
	} levels[] = {{-1, -1}, {MAX_PRIO, 0}, {100, 1}, {139, 1}, {99, 2}, {0, 101}};
	for (auto &l : levels)
		EXPECT_EQ(cpupri_convert_prio(l.prio), l.level) << l.prio;
}

// Tasks live in the fixture: nothing to free, and the address space they borrow is never freed.
extern "C" void __put_task_struct(task_struct *) {}
extern "C" void __mmdrop(mm_struct *) {}
