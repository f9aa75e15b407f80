// The scheduler's run queues on the host: one CPU, a clock the test moves, and task switches
// that only make the next task current. Checks placement, pre-emption, slices and accounting.
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../../kernel/sched_internal.h"
#include "sched_clock_host.h"
#include "sched_current_host.h"

#include <asm/thread_info.h>
#include <quorv/completion.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/kernel_stat.h>

// Task records here live in the fixture: the last reference is never dropped.
extern "C" __attribute__((weak)) void __put_task_struct(task_struct *) {}
// Kernel threads here borrow the boot task's address space, which is never freed.
extern "C" __attribute__((weak)) void __mmdrop(mm_struct *) {}

namespace {

constexpr u64 MS = 1000000;

struct test_task {
	task_struct task;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];  // thread_info at its base
};

class Sched : public ::testing::Test {
protected:
	test_task tasks[8];

	void SetUp() override
	{
		host_set_current(&init_task);
		std::memset(static_cast<void *>(cpu_rq(0)), 0, sizeof(rq));
		std::memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));
		std::memset(static_cast<void *>(tasks), 0, sizeof(tasks));
		sysctl_sched_features = SCHED_FEAT_DEFAULT;
		sysctl_sched_child_runs_first = 0;
		sysctl_sched_compat_yield = 0;
		sched_nr_latency = 5;
		normalized_sysctl_sched_latency = 5 * MS;
		normalized_sysctl_sched_min_granularity = 1 * MS;
		normalized_sysctl_sched_wakeup_granularity = 1 * MS;
		set_cpu_possible(0, true);
		set_cpu_present(0, true);
		set_cpu_online(0, true);
		set_cpu_active(0, true);
		update_sysctl();

		// The boot task as the scheduler first sees it.
		std::memset(static_cast<void *>(&init_task.se), 0, sizeof(init_task.se));
		std::memset(static_cast<void *>(&init_task.sched_info), 0, sizeof(init_task.sched_info));
		init_task.state = TASK_RUNNING;
		init_task.policy = SCHED_NORMAL;
		init_task.prio = init_task.static_prio = init_task.normal_prio = DEFAULT_PRIO;
		init_task.sched_reset_on_fork = 0;
		init_task.nvcsw = init_task.nivcsw = 0;
		init_task.utime = init_task.stime = init_task.gtime = 0;
		init_task.utimescaled = init_task.stimescaled = 0;
		init_task.prev_utime = init_task.prev_stime = 0;
		task_thread_info(&init_task)->flags = 0;
		task_thread_info(&init_task)->preempt_count = 0;
		task_thread_info(&init_task)->cpu = 0;
		std::memset(static_cast<void *>(&kstat_cpu(0).cpustat), 0, sizeof(cpu_usage_stat));

		sched_init();
		// As rest_init leaves it: the boot task is this CPU's idle task.
		init_idle_bootup_task(&init_task);
	}

	rq *q() { return cpu_rq(0); }

	// Two runnable tasks and a switch to the one picked first: {running, waiting}.
	std::pair<task_struct *, task_struct *> two_tasks(unsigned int policy_b = SCHED_NORMAL)
	{
		task_struct *x = fork_task(0);
		task_struct *y = fork_task(1, 0, policy_b);
		schedule();
		return current == x ? std::make_pair(x, y) : std::make_pair(y, x);
	}

	// A child of the current task as copy_process makes it: a copy, then the scheduler's
	// set-up and the first enqueue.
	task_struct *fork_task(int i, int nice = 0, unsigned int policy = SCHED_NORMAL)
	{
		test_task *t = &tasks[i];
		std::memcpy(static_cast<void *>(&t->task), current, sizeof(task_struct));
		t->task.stack = t->stack;
		auto *ti = reinterpret_cast<thread_info *>(t->stack);
		*ti = *task_thread_info(current);
		ti->task = &t->task;
		ti->flags = 0;
		ti->preempt_count = 0;
		t->task.pid = 100 + i;
		t->task.policy = policy;
		t->task.static_prio = t->task.normal_prio = DEFAULT_PRIO + nice;
		t->task.nvcsw = t->task.nivcsw = 0;
		set_load_weight(&t->task);
		sched_fork(&t->task, 0);
		wake_up_new_task(&t->task, 0);
		return &t->task;
	}

	void advance(u64 ns) { host_set_sched_clock(host_sched_clock() + ns); }

	// The current task runs for ns, then the tick comes.
	void run_for(u64 ns)
	{
		advance(ns);
		scheduler_tick();
	}

	void sleep_current(long state = TASK_UNINTERRUPTIBLE)
	{
		set_current_state(state);
		schedule();
	}

	s64 rel_vruntime(task_struct *p) { return (s64)(p->se.vruntime - q()->cfs.min_vruntime); }
};

TEST(calc_delta_mine, ScalesByTheInverseWeightAndSaturates)
{
	struct {
		unsigned long delta, weight, lw;
		unsigned long expect;
	} cases[] = {
		{1000000, 1024, 1024, 1000000},
		{1000000, 1024, 2048, 500000},
		{3000000, 1024, 3072, 1000000},
		{4000000, 1024, 1024, 4000000},        // product above 2^32 takes the 16-bit path
		{0xffffffffUL, 88761, 15, 0x7fffffff},  // saturates
		{0xffffffffUL, 0xffffffffUL, 1, 0x7fffffff},  // an intermediate product beyond 64 bits
		{0, 1024, 1024, 0},
	};
	for (auto &c : cases) {
		load_weight lw = {c.lw, 0};
		// The computed inverse is a little below 2^32 / weight: results may run 0.2% short.
		unsigned long got = calc_delta_mine(c.delta, c.weight, &lw);
		EXPECT_LE(got, c.expect) << c.delta << " " << c.weight << " " << c.lw;
		EXPECT_GE(got, c.expect - c.expect / 500) << c.delta << " " << c.weight << " " << c.lw;
		EXPECT_NE(lw.inv_weight, 0u);
	}
}

TEST(calc_delta_mine, UsesACachedInverseAsGiven)
{
	load_weight lw = {1024, 4194304};  // 2^32 / 1024
	EXPECT_EQ(calc_delta_mine(1000, 2048, &lw), 2000u);
	EXPECT_EQ(lw.inv_weight, 4194304u);
}

TEST_F(Sched, BootTaskIsTheIdleTaskAndScheduleKeepsItWhenAlone)
{
	EXPECT_TRUE(idle_cpu(0));
	EXPECT_EQ(idle_task(0), &init_task);
	schedule();
	EXPECT_EQ(current, &init_task);
	EXPECT_EQ(q()->nr_switches, 0u);
	EXPECT_EQ(host_switch_count(), 0);
}

TEST_F(Sched, BootTaskThatSleepsBeforeThreadsExistKeepsTheCpuAndWakes)
{
	sleep_current();
	EXPECT_EQ(current, &init_task);
	EXPECT_EQ(q()->nr_running, 0u);
	EXPECT_EQ(wake_up_process(&init_task), 1);
	EXPECT_EQ(init_task.state, TASK_RUNNING);
	EXPECT_EQ(q()->nr_running, 0u);
}

TEST_F(Sched, NewTaskStartsOneVirtualSliceLate)
{
	u64 min = q()->cfs.min_vruntime;
	task_struct *a = fork_task(0);
	EXPECT_NEAR((double)(a->se.vruntime - min), 5.0 * MS, 0.01 * MS);  // alone: the whole latency
	task_struct *b = fork_task(1);
	EXPECT_NEAR((double)(b->se.vruntime - min), 2.5 * MS, 0.01 * MS);  // two share it
	task_struct *c = fork_task(2, 5);  // weight 335: its share in its own virtual time
	EXPECT_NEAR((double)(c->se.vruntime - min), 5.0 * MS * 1024 / (2048 + 335), 0.001 * MS);
	EXPECT_EQ(q()->nr_running, 3u);
	EXPECT_EQ(q()->load.weight, 1024u + 1024u + 335u);
}

TEST_F(Sched, ChildRunsFirstSwapsWithAParentThatIsAhead)
{
	task_struct *parent = fork_task(0);
	schedule();
	ASSERT_EQ(current, parent);
	run_for(1 * MS);
	sysctl_sched_child_runs_first = 1;
	task_struct *child = fork_task(1);
	EXPECT_LT(child->se.vruntime, parent->se.vruntime);
	EXPECT_TRUE(test_tsk_need_resched(parent));
	schedule();
	EXPECT_EQ(current, child);
}

TEST_F(Sched, EqualVruntimesRunInQueueOrder)
{
	task_struct *t[3];
	for (int i = 0; i < 3; i++)
		t[i] = fork_task(i);
	for (int i = 0; i < 3; i++)
		dequeue_task(q(), t[i], 0);
	// Requeued with equal keys, they are served first come, first served.
	for (int i : {1, 2, 0}) {
		t[i]->se.vruntime = 0;
		enqueue_task(q(), t[i], 0, false);
	}
	schedule();
	EXPECT_EQ(current, t[1]);
}

TEST_F(Sched, LongSleeperWakesHalfALatencyBeforeTheMinimum)
{
	auto [a, b] = two_tasks();
	run_for(1 * MS);
	sleep_current();
	ASSERT_EQ(current, b);
	for (int i = 0; i < 50; i++)
		run_for(4 * MS);
	EXPECT_EQ(wake_up_process(a), 1);
	EXPECT_EQ(rel_vruntime(a), -(s64)(5 * MS / 2));
	EXPECT_EQ(a->state, TASK_RUNNING);
	EXPECT_TRUE(a->se.on_rq);
}

TEST_F(Sched, ShortSleeperKeepsItsOwnVruntime)
{
	auto [a, b] = two_tasks();
	run_for(3 * MS);
	sleep_current();
	ASSERT_EQ(current, b);
	advance(MS / 10);
	u64 own = a->se.vruntime;
	EXPECT_EQ(wake_up_process(a), 1);
	EXPECT_EQ(a->se.vruntime, own);
	EXPECT_GT(rel_vruntime(a), -(s64)(5 * MS / 2));
}

TEST_F(Sched, WakeUpPreemptsOnlyBeyondTheGranularity)
{
	struct {
		u64 a_runs, b_runs;  // a runs, sleeps; b runs; a wakes
		unsigned int policy_a;
		bool preempts;
	} cases[] = {
		{0, 40 * MS, SCHED_NORMAL, true},  // a wakes half a latency behind b
		{0, 40 * MS, SCHED_BATCH, false},  // batch tasks never pre-empt on wake-up
		{3 * MS, MS / 10, SCHED_NORMAL, false},  // a is still ahead of b
	};
	for (auto &c : cases) {
		SetUp();
		auto [a, b] = two_tasks();
		a->policy = c.policy_a;
		if (c.a_runs)
			run_for(c.a_runs);
		sleep_current();
		ASSERT_EQ(current, b);
		for (u64 t = 0; t < c.b_runs; t += 4 * MS)
			run_for(c.b_runs - t < 4 * MS ? c.b_runs - t : 4 * MS);
		clear_tsk_need_resched(b);
		EXPECT_EQ(wake_up_process(a), 1);
		EXPECT_EQ(test_tsk_need_resched(b) != 0, c.preempts) << c.a_runs << " " << c.policy_a;
	}
}

TEST_F(Sched, WakeUpOfAQueuedTaskReturnsZeroButSetsItRunning)
{
	task_struct *a = fork_task(0);
	a->state = TASK_INTERRUPTIBLE;  // about to sleep, not yet off the queue
	EXPECT_EQ(try_to_wake_up(a, TASK_NORMAL, 0), 0);
	EXPECT_EQ(a->state, TASK_RUNNING);
	EXPECT_EQ(q()->nr_running, 1u);
}

TEST_F(Sched, WakeUpWithANonMatchingStateChangesNothing)
{
	auto [a, b] = two_tasks();
	sleep_current(TASK_UNINTERRUPTIBLE);
	ASSERT_EQ(current, b);
	EXPECT_EQ(try_to_wake_up(a, TASK_INTERRUPTIBLE, 0), 0);
	EXPECT_EQ(a->state, TASK_UNINTERRUPTIBLE);
	EXPECT_FALSE(a->se.on_rq);
	EXPECT_EQ(q()->nr_uninterruptible, 1u);
	EXPECT_EQ(wake_up_state(a, TASK_UNINTERRUPTIBLE), 1);
	EXPECT_EQ(q()->nr_uninterruptible, 0u);
}

TEST_F(Sched, WakeUpOfTheStillCurrentTaskReactivatesItInPlace)
{
	task_struct *a = fork_task(0);
	schedule();
	ASSERT_EQ(current, a);
	unsigned long flags;
	rq *rq = task_rq_lock(a, &flags);
	a->state = TASK_UNINTERRUPTIBLE;
	deactivate_task(rq, a, 1);  // as schedule does before it switches away
	task_rq_unlock(rq, &flags);
	EXPECT_EQ(try_to_wake_up(a, TASK_NORMAL, 0), 1);
	EXPECT_TRUE(a->se.on_rq);
	EXPECT_EQ(a->state, TASK_RUNNING);
	EXPECT_EQ(q()->nr_running, 1u);
	EXPECT_EQ(q()->nr_uninterruptible, 0u);
}

TEST_F(Sched, InterruptibleSleepWithASignalPendingIsNotDequeued)
{
	auto [a, b] = two_tasks();
	set_bit(THR_SIGPENDING, &task_thread_info(a)->flags);
	sleep_current(TASK_INTERRUPTIBLE);
	EXPECT_EQ(a->state, TASK_RUNNING);
	EXPECT_TRUE(a->se.on_rq);
	EXPECT_EQ(q()->nr_running, 2u);
	// Only a switch to another task counts, and then as a voluntary one.
	if (current == b)
		EXPECT_EQ(a->nvcsw, 1u);
	else
		EXPECT_EQ(a->nvcsw, 0u);
	EXPECT_EQ(a->nivcsw, 0u);
}

TEST_F(Sched, SliceIsTheLatencySharedOrTheMinimumGranularity)
{
	struct {
		int tasks;
		u64 slice;
	} cases[] = {
		{1, 5 * MS},
		{2, 5 * MS / 2},
		{5, 1 * MS},
		{6, 1 * MS},  // period 6 * 1 ms
		{8, 1 * MS},
	};
	for (auto &c : cases) {
		SetUp();
		task_struct *t[8];
		for (int i = 0; i < c.tasks; i++)
			t[i] = fork_task(i);
		EXPECT_NEAR((double)sched_slice(&q()->cfs, &t[0]->se), (double)c.slice, c.slice / 400.0) << c.tasks;
	}
}

TEST_F(Sched, RoundRobinIntervalOfSixTasksIsZeroJiffies)
{
	task_struct *t[6];
	for (int i = 0; i < 6; i++)
		t[i] = fork_task(i);
	EXPECT_EQ(fair_sched_class.get_rr_interval(q(), t[0]), 0u);
	SetUp();
	task_struct *alone = fork_task(0);
	EXPECT_EQ(fair_sched_class.get_rr_interval(q(), alone), 1u);  // 5 ms
}

TEST_F(Sched, TickNeverPreemptsALoneTask)
{
	task_struct *a = fork_task(0);
	schedule();
	ASSERT_EQ(current, a);
	for (int i = 0; i < 100; i++)
		run_for(4 * MS);
	EXPECT_FALSE(test_tsk_need_resched(a));
	EXPECT_EQ(a->se.sum_exec_runtime, 400 * MS);
}

TEST_F(Sched, TickPreemptsOnceTheSliceIsUsed)
{
	auto [a, b] = two_tasks();
	run_for(2 * MS);  // below the 2.5 ms slice
	EXPECT_FALSE(test_tsk_need_resched(a));
	run_for(1 * MS);
	EXPECT_TRUE(test_tsk_need_resched(a));
	schedule();
	EXPECT_EQ(current, b);
	EXPECT_EQ(q()->nr_switches, 2u);
	EXPECT_EQ(a->nivcsw, 1u);
}

TEST_F(Sched, WeightsShareTheCpuInProportion)
{
	task_struct *heavy = fork_task(0);      // weight 1024
	task_struct *light = fork_task(1, 5);   // weight 335
	for (int i = 0; i < 2000; i++) {
		if (need_resched() || current == &init_task)
			schedule();
		run_for(1 * MS);
	}
	double ratio = (double)heavy->se.sum_exec_runtime / (double)light->se.sum_exec_runtime;
	EXPECT_NEAR(ratio, 1024.0 / 335.0, 0.3);
}

TEST_F(Sched, YieldOnlyEndsTheRunUnlessCompatYield)
{
	auto [a, b] = two_tasks();
	u64 before = a->se.vruntime;
	fair_sched_class.yield_task(q());
	EXPECT_EQ(a->se.vruntime, before);
	sysctl_sched_compat_yield = 1;
	fair_sched_class.yield_task(q());
	EXPECT_EQ(a->se.vruntime, b->se.vruntime + 1);
}

TEST_F(Sched, CpuLoadFollowsTheWeightAndReachesItExactly)
{
	fork_task(0);
	fork_task(1, 5);
	for (int i = 0; i < 200; i++) {
		scheduler_tick();
		EXPECT_EQ(q()->cpu_load[0], q()->load.weight);
	}
	for (unsigned long load : q()->cpu_load)
		EXPECT_EQ(load, 1024u + 335u);
}

TEST_F(Sched, ResetOnForkDropsRealTimeAndNegativeNice)
{
	init_task.policy = SCHED_FIFO;
	init_task.prio = init_task.normal_prio = 10;
	init_task.static_prio = DEFAULT_PRIO - 5;
	init_task.sched_reset_on_fork = 1;
	test_task *t = &tasks[0];
	std::memcpy(static_cast<void *>(&t->task), &init_task, sizeof(task_struct));
	t->task.stack = t->stack;
	auto *ti = reinterpret_cast<thread_info *>(t->stack);
	*ti = *task_thread_info(&init_task);
	ti->task = &t->task;
	sched_fork(&t->task, 0);
	EXPECT_EQ(t->task.policy, (unsigned int)SCHED_NORMAL);
	EXPECT_EQ(t->task.static_prio, DEFAULT_PRIO);
	EXPECT_EQ(t->task.prio, DEFAULT_PRIO);
	EXPECT_EQ(t->task.sched_class, &fair_sched_class);
	EXPECT_EQ(t->task.se.load.weight, 1024u);
	EXPECT_EQ(t->task.sched_reset_on_fork, 0u);
}

TEST_F(Sched, ForkedChildDoesNotInheritAPriorityBoost)
{
	init_task.prio = 50;  // boosted by priority inheritance
	test_task *t = &tasks[0];
	std::memcpy(static_cast<void *>(&t->task), &init_task, sizeof(task_struct));
	t->task.stack = t->stack;
	auto *ti = reinterpret_cast<thread_info *>(t->stack);
	*ti = *task_thread_info(&init_task);
	ti->task = &t->task;
	sched_fork(&t->task, 0);
	EXPECT_EQ(t->task.prio, DEFAULT_PRIO);
	EXPECT_EQ(t->task.sched_class, &fair_sched_class);
}

TEST_F(Sched, WaitTaskInactiveAnswersZeroOnceTheStateChanged)
{
	auto [a, b] = two_tasks();
	sleep_current();
	ASSERT_EQ(current, b);
	unsigned long n = wait_task_inactive(a, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(n, a->nvcsw | LONG_MIN);
	EXPECT_EQ(wait_task_inactive(a, TASK_INTERRUPTIBLE), 0u);
}

TEST_F(Sched, FunctionRunsOnTheTasksCpuOnlyWhileItRuns)
{
	auto [running, waiting] = two_tasks();
	static std::vector<task_struct *> called;
	called.clear();
	auto record = [](void *info) { called.push_back(static_cast<task_struct *>(info)); };
	task_oncpu_function_call(running, record, running);
	task_oncpu_function_call(waiting, record, waiting);
	EXPECT_EQ(called, std::vector<task_struct *>{running});
}

TEST_F(Sched, TickAccountingChargesTheRightBucket)
{
	struct {
		int nice;
		bool user;
		bool idle_task;
		int irq_levels;
		int iowait;
		u64 cpu_usage_stat::*bucket;
	} cases[] = {
		{0, true, false, 1, 0, &cpu_usage_stat::user},
		{1, true, false, 1, 0, &cpu_usage_stat::nice},
		{0, false, false, 1, 0, &cpu_usage_stat::system},
		{0, false, true, 1, 0, &cpu_usage_stat::idle},
		{0, false, true, 1, 1, &cpu_usage_stat::iowait},
		{0, false, true, 2, 0, &cpu_usage_stat::irq},  // a nested interrupt is not idle time
	};
	for (auto &c : cases) {
		SetUp();
		task_struct *p = c.idle_task ? &init_task : fork_task(0, c.nice);
		q()->nr_iowait.counter = c.iowait;
		task_thread_info(current)->preempt_count += c.irq_levels * HARDIRQ_OFFSET;
		account_process_tick(p, c.user);
		task_thread_info(current)->preempt_count -= c.irq_levels * HARDIRQ_OFFSET;
		cpu_usage_stat *st = &kstat_cpu(0).cpustat;
		EXPECT_EQ(st->*c.bucket, 1u) << c.nice << c.user << c.idle_task << c.irq_levels << c.iowait;
		EXPECT_EQ(st->user + st->nice + st->system + st->idle + st->iowait + st->irq + st->softirq, 1u);
		q()->nr_iowait.counter = 0;
	}
}

TEST_F(Sched, RescaledTimesAddUpToTheRunTimeAndNeverDecrease)
{
	task_struct *p = fork_task(0);
	p->se.sum_exec_runtime = 100 * 4 * MS;  // 100 jiffies
	EXPECT_EQ(task_utime(p), 100u);  // no samples: all user time
	EXPECT_EQ(task_stime(p), 0u);
	p->utime = 1;
	p->stime = 3;
	p->se.sum_exec_runtime = 200 * 4 * MS;
	cputime_t u = task_utime(p), s = task_stime(p);
	EXPECT_EQ(u, 100u);  // 50 by the ratio, but never below what was reported
	EXPECT_EQ(u + s, 200u);
	p->utime = 3;
	p->stime = 1;
	cputime_t u2 = task_utime(p), s2 = task_stime(p);
	EXPECT_GE(u2, u);
	EXPECT_GE(s2, s);
}

TEST_F(Sched, CompletionWaitsWithoutSleepingWhenDoneOrSignalled)
{
	task_struct *a = fork_task(0);
	schedule();
	ASSERT_EQ(current, a);
	completion c;
	init_completion(&c);
	complete(&c);
	complete(&c);
	wait_for_completion(&c);
	wait_for_completion(&c);
	EXPECT_EQ(c.done, 0u);
	set_bit(THR_SIGPENDING, &task_thread_info(a)->flags);
	EXPECT_EQ(wait_for_completion_interruptible(&c), -ERESTARTSYS);
	complete(&c);
	EXPECT_EQ(wait_for_completion_interruptible(&c), 0);  // consumed despite the signal
	EXPECT_EQ(current, a);
	EXPECT_EQ(host_switch_count(), 1);
}

TEST_F(Sched, CompletionWakesTheWaiterThatSlept)
{
	auto [a, b] = two_tasks();
	completion c;
	init_completion(&c);
	DECLARE_WAITQUEUE(wait, a);
	wait.flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue_tail(&c.wait, &wait);
	sleep_current();
	ASSERT_EQ(current, b);
	complete(&c);  // b completes: a is woken
	EXPECT_EQ(a->state, TASK_RUNNING);
	EXPECT_TRUE(a->se.on_rq);
	__remove_wait_queue(&c.wait, &wait);
}

TEST_F(Sched, CondReschedSchedulesOnlyOutsideAPreemption)
{
	auto [a, b] = two_tasks();
	run_for(3 * MS);  // beyond its slice: b is ahead now
	set_tsk_need_resched(a);
	task_thread_info(a)->preempt_count += PREEMPT_ACTIVE;
	EXPECT_EQ(_cond_resched(), 0);
	task_thread_info(a)->preempt_count -= PREEMPT_ACTIVE;
	EXPECT_EQ(_cond_resched(), 1);
	EXPECT_EQ(current, b);
	EXPECT_TRUE(a->se.on_rq);  // pre-empted, not asleep
}

}  // namespace
