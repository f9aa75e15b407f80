// CPU-time accounting over the real scheduler on one host CPU: where each tick's charge goes
// (task, per-CPU statistics, container, the thread group's running timer), the group sums
// and their rescaling, and the memory integrals.
#include <cstring>

#include <gtest/gtest.h>

#include "../../../kernel/sched_internal.h"
#include "sched_clock_host.h"
#include "sched_current_host.h"

#include <asm/thread_info.h>
#include <quorv/hardirq.h>
#include <quorv/kernel_stat.h>
#include <quorv/mm_types.h>
#include <quorv/posix-timers.h>
#include <quorv/signal.h>
#include <quorv/tsacct.h>
#include <quorv/ve.h>

// Task records here live in the fixture: the last reference is never dropped.
extern "C" __attribute__((weak)) void __put_task_struct(task_struct *) {}
extern "C" __attribute__((weak)) void __mmdrop(mm_struct *) {}

namespace {

constexpr u64 MS = 1000000;
// One tick in nanoseconds, so run time written as n * TICK_NS reads back as n in the cputime
// counters.
constexpr u64 TICK_NS = 4 * MS;

// A task with memory for its own stack; fork_task puts the thread_info at the low end of that
// array.
struct test_task {
	task_struct task;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};

class Cputime : public ::testing::Test {
protected:
	test_task tasks[4];
	// Every task from fork_task points here, whichever slot it uses, so group totals and the timer
	// are shared by all of them.
	signal_struct group;

	// Also called by hand for each row of a table, so it has to bring every record back to zero
	// and not rely on a fresh fixture.
	void SetUp() override
	{
		// A test that calls schedule() can end with one of its own tasks as current, and that task
		// dies with its fixture; the boot task has to be back before anything reads current.
		host_set_current(&init_task);
		std::memset(static_cast<void *>(cpu_rq(0)), 0, sizeof(rq));
		std::memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));
		std::memset(static_cast<void *>(tasks), 0, sizeof(tasks));
		std::memset(static_cast<void *>(&group), 0, sizeof(group));
		sysctl_sched_features = SCHED_FEAT_DEFAULT;
		set_cpu_possible(0, true);
		set_cpu_present(0, true);
		set_cpu_online(0, true);
		set_cpu_active(0, true);
		update_sysctl();

		std::memset(static_cast<void *>(&init_task.se), 0, sizeof(init_task.se));
		init_task.state = TASK_RUNNING;
		init_task.policy = SCHED_NORMAL;
		init_task.prio = init_task.static_prio = init_task.normal_prio = DEFAULT_PRIO;
		// fork_task copies the current task whole, so time left here would show up in every
		// child's counters.
		init_task.utime = init_task.stime = init_task.gtime = 0;
		init_task.utimescaled = init_task.stimescaled = 0;
		init_task.prev_utime = init_task.prev_stime = 0;
		init_task.flags = 0;
		init_task.ve_task_info.owner_env = init_task.ve_task_info.exec_env = &ve0;
		task_thread_info(&init_task)->flags = 0;
		task_thread_info(&init_task)->preempt_count = 0;
		task_thread_info(&init_task)->cpu = 0;
		std::memset(static_cast<void *>(&kstat_cpu(0).cpustat), 0, sizeof(cpu_usage_stat));
		std::memset(static_cast<void *>(&ve0.cpu_stats[0]), 0, sizeof(ve_cpu_stats));
		std::memset(static_cast<void *>(&init_signals.cputimer), 0, sizeof(init_signals.cputimer));

		sched_init();
		init_idle_bootup_task(&init_task);
	}

	// A runnable child of the boot task with its own thread group record (one thread).
	task_struct *fork_task(int i, int nice = 0)
	{
		test_task *t = &tasks[i];
		std::memcpy(static_cast<void *>(&t->task), current, sizeof(task_struct));
		t->task.stack = t->stack;
		auto *ti = reinterpret_cast<thread_info *>(t->stack);
		*ti = *task_thread_info(current);
		// The copied thread_info still names the task it was copied from.
		ti->task = &t->task;
		ti->flags = 0;
		ti->preempt_count = 0;
		t->task.pid = 100 + i;
		t->task.static_prio = t->task.normal_prio = DEFAULT_PRIO + nice;
		t->task.signal = &group;
		t->task.group_leader = &t->task;
		// The copied list head still points into the source task's list; it must be made empty
		// before add_thread links anything to it.
		INIT_LIST_HEAD(&t->task.thread_group);
		// The weight comes from static_prio, so this follows the nice value and precedes the
		// queuing in wake_up_new_task.
		set_load_weight(&t->task);
		sched_fork(&t->task, 0);
		wake_up_new_task(&t->task, 0);
		return &t->task;
	}

	// A second thread of leader's group.
	task_struct *add_thread(int i, task_struct *leader)
	{
		// fork_task makes the new task its own leader with an empty list; only afterwards is it
		// tied to the leader's group.
		task_struct *t = fork_task(i);
		t->group_leader = leader;
		list_add_tail(&t->thread_group, &leader->thread_group);
		return t;
	}

	// Moves the clock and charges nobody: the time stays pending until the scheduler accounts for
	// it, for example in scheduler_tick.
	void advance(u64 ns) { host_set_sched_clock(host_sched_clock() + ns); }

	cpu_usage_stat *stat() { return &kstat_cpu(0).cpustat; }
	ve_cpu_stats *ve_stat() { return &ve0.cpu_stats[0]; }

	// One tick taken inside the timer interrupt.
	void tick(task_struct *p, bool user)
	{
		// The interrupt level is raised on current, while the charge goes to p, which need not be
		// running. This one level is the timer's own, so a kernel tick still counts as system time
		// and not as interrupt time.
		task_thread_info(current)->preempt_count += HARDIRQ_OFFSET;
		account_process_tick(p, user);
		task_thread_info(current)->preempt_count -= HARDIRQ_OFFSET;
	}
};

TEST_F(Cputime, TickGoesToTaskStatisticsContainerAndRunningGroupTimer)
{
	struct {
		int nice;
		bool user;
		bool timer_running;
		bool exited;
		// Pointers to members let a row name the counter that it expects to move.
		u64 cpu_usage_stat::*cpu_bucket;
		u64 ve_cpu_stats::*ve_bucket;
	} cases[] = {
		{0, true, true, false, &cpu_usage_stat::user, &ve_cpu_stats::user},
		{1, true, true, false, &cpu_usage_stat::nice, &ve_cpu_stats::nice},
		{-1, true, false, false, &cpu_usage_stat::user, &ve_cpu_stats::user},
		{0, false, true, false, &cpu_usage_stat::system, &ve_cpu_stats::system},
		{5, false, false, false, &cpu_usage_stat::system, &ve_cpu_stats::system},
		{0, true, true, true, &cpu_usage_stat::user, &ve_cpu_stats::user},  // a zombie leaves the group
	};
	for (auto &c : cases) {
		// Each row expects counters of exactly 1, so the previous row's tick has to be wiped
		// first.
		SetUp();
		task_struct *p = fork_task(0, c.nice);
		group.cputimer.running = c.timer_running;
		// Set after the fork, as the task must be queued as a live one. The zombie's own time and
		// the statistics still move; only the group timer is skipped.
		p->exit_state = c.exited ? EXIT_ZOMBIE : 0;
		tick(p, c.user);

		EXPECT_EQ(c.user ? p->utime : p->stime, 1u) << c.nice << c.user;
		EXPECT_EQ(c.user ? p->utimescaled : p->stimescaled, 1u);
		EXPECT_EQ(stat()->*c.cpu_bucket, 1u);
		EXPECT_EQ(ve_stat()->*c.ve_bucket, 1u);
		EXPECT_EQ(ve_stat()->user + ve_stat()->nice + ve_stat()->system, 1u);
		u64 timer = c.user ? group.cputimer.cputime.utime : group.cputimer.cputime.stime;
		EXPECT_EQ(timer, c.timer_running && !c.exited ? 1u : 0u) << c.nice << c.user;
		// The sum equals the one expected side, so the tick did not also reach the other side.
		EXPECT_EQ(group.cputimer.cputime.utime + group.cputimer.cputime.stime, timer);
	}
}

TEST_F(Cputime, GuestTimeIsUserTimeOutsideTheContainer)
{
	task_struct *p = fork_task(0);
	// With this flag a tick reported as kernel time is booked as user and guest time, in the task
	// and in the CPU statistics alike.
	p->flags |= PF_VCPU;
	group.cputimer.running = 1;
	tick(p, false);
	EXPECT_EQ(p->utime, 1u);
	EXPECT_EQ(p->gtime, 1u);
	EXPECT_EQ(p->stime, 0u);
	EXPECT_EQ(stat()->user, 1u);
	EXPECT_EQ(stat()->guest, 1u);
	EXPECT_EQ(group.cputimer.cputime.utime, 1u);
	EXPECT_EQ(ve_stat()->user + ve_stat()->system, 0u);

	// Inside a softirq the guest flag does not make it guest time.
	task_thread_info(current)->preempt_count += SOFTIRQ_OFFSET;
	tick(p, false);
	task_thread_info(current)->preempt_count -= SOFTIRQ_OFFSET;
	// The first tick left stime at 0, so this 1 comes from the softirq tick alone. The CPU
	// statistics file it under softirq, the container under system.
	EXPECT_EQ(p->stime, 1u);
	EXPECT_EQ(stat()->softirq, 1u);
	EXPECT_EQ(ve_stat()->system, 1u);
}

TEST_F(Cputime, GroupSumCountsLiveThreadsAndTheExitedOnes)
{
	task_struct *a = fork_task(0);
	task_struct *b = add_thread(1, a);
	a->utime = 3;
	a->stime = 1;
	a->se.sum_exec_runtime = 1000;
	b->utime = 2;
	b->stime = 5;
	b->se.sum_exec_runtime = 200;
	group.utime = 10;
	group.stime = 20;
	group.sum_sched_runtime = 30;

	task_cputime t;
	thread_group_cputime(b, &t);
	// Live threads plus the group's stored totals: 3 + 2 + 10 = 15, 1 + 5 + 20 = 26 and 1000 + 200
	// + 30 = 1230. Asking through b, which is not the leader, covers the whole group too.
	EXPECT_EQ(t.utime, 15u);
	EXPECT_EQ(t.stime, 26u);
	EXPECT_EQ(t.sum_exec_runtime, 1230u);

	// A reaped group has nothing left to sum.
	b->sighand = nullptr;
	// t still holds the sums from above, so zeros here show that the call clears its output even
	// when it finds no group.
	thread_group_cputime(b, &t);
	EXPECT_EQ(t.utime + t.stime + t.sum_exec_runtime, 0u);
}

TEST_F(Cputime, StartingTheGroupTimerKeepsTheLargerOfEachTotal)
{
	task_struct *a = fork_task(0);
	a->utime = 7;
	a->stime = 2;
	a->se.sum_exec_runtime = 500;
	// Totals already in the stopped timer: utime is ahead of the task's 7, the other two are
	// behind, so each field has to be chosen separately.
	group.cputimer.cputime = {.utime = 9, .stime = 1, .sum_exec_runtime = 100};

	task_cputime t;
	thread_group_cputimer(a, &t);
	EXPECT_EQ(group.cputimer.running, 1);
	EXPECT_EQ(t.utime, 9u);
	EXPECT_EQ(t.stime, 2u);
	EXPECT_EQ(t.sum_exec_runtime, 500u);

	// Once running, ticks and run time feed it.
	tick(a, true);
	thread_group_cputimer(a, &t);
	// 9 kept at the start plus one tick. Summing the threads again would give 7 + 1 = 8, so the
	// value is read from the running timer.
	EXPECT_EQ(t.utime, 10u);
}

TEST_F(Cputime, RunTimeOfTheRunningTaskReachesTheGroupTimer)
{
	task_struct *a = fork_task(0);
	schedule();
	ASSERT_EQ(current, a);
	group.cputimer.running = 1;
	advance(3 * MS);
	// The three readers include the 3 ms that are still pending; the tick below then charges them,
	// and the pending part drops to 0.
	EXPECT_EQ(task_delta_exec(a), 3 * MS);
	EXPECT_EQ(task_sched_runtime(a), a->se.sum_exec_runtime + 3 * MS);
	EXPECT_EQ(thread_group_sched_runtime(a), a->se.sum_exec_runtime + 3 * MS);
	u64 before = group.cputimer.cputime.sum_exec_runtime;
	scheduler_tick();
	EXPECT_EQ(group.cputimer.cputime.sum_exec_runtime - before, 3 * MS);
	EXPECT_EQ(task_delta_exec(a), 0u);
	// The waiting boot task has nothing unaccounted.
	EXPECT_EQ(task_delta_exec(&init_task), 0u);
}

TEST_F(Cputime, GroupTimesAddUpToTheRunTimeAndNeverDecrease)
{
	task_struct *a = fork_task(0);
	task_struct *b = add_thread(1, a);
	cputime_t ut, st;

	a->se.sum_exec_runtime = 60 * TICK_NS;
	b->se.sum_exec_runtime = 40 * TICK_NS;
	thread_group_times(a, &ut, &st);
	EXPECT_EQ(ut, 100u);  // no samples: all user time
	EXPECT_EQ(st, 0u);

	a->stime = 3;
	b->utime = 1;
	b->se.sum_exec_runtime += 100 * TICK_NS;
	thread_group_times(b, &ut, &st);
	// Now 200 ticks of run time with samples of 1 user to 3 system: 200 * 1 / 4 = 50, raised to
	// the 100 reported before, which leaves 100 for system.
	EXPECT_EQ(ut, 100u);  // 50 by the ratio, but never below what was reported
	EXPECT_EQ(ut + st, 200u);

	a->stime = 1;
	b->utime = 3;
	cputime_t ut2, st2;
	thread_group_times(a, &ut2, &st2);
	// With the samples at 3 to 1 the ratio gives 150 user and leaves 50 system, less than the 100
	// already reported. The checks therefore ask for no decrease, not for a sum.
	EXPECT_GE(ut2, ut);
	EXPECT_GE(st2, st);
	// The reported values are kept in the shared signal record, which is why a call through b is
	// bound by what a call through a returned.
	EXPECT_EQ(group.prev_utime, ut2);
	EXPECT_EQ(group.prev_stime, st2);
}

TEST_F(Cputime, IntegralsWeighMemoryByTheCpuTimeSinceTheLastUpdate)
{
	task_struct *p = fork_task(0);
	mm_struct mm{};
	mm.total_vm = 10;
	mm._file_rss.counter = 3;
	mm._anon_rss.counter = 4;

	p->mm = nullptr;
	p->utime = 5;
	acct_update_integrals(p);
	EXPECT_EQ(p->acct_vm_mem1, 0u);  // kernel threads have no integrals

	p->mm = &mm;
	acct_update_integrals(p);
	// The update without an mm did not move this mark, so all 5 ticks are still due once the mm is
	// attached.
	EXPECT_EQ(p->acct_timexpd, 5u);
	// A tick is 4000 microseconds: 5 * 4000 * 10 pages = 200000.
	EXPECT_EQ(p->acct_vm_mem1, 5u * 4000 * 10);
	EXPECT_EQ(p->acct_rss_mem1, 5u * 4000 * 7) << "file and anonymous pages are both resident";
	acct_update_integrals(p);  // no new CPU time: unchanged
	EXPECT_EQ(p->acct_vm_mem1, 5u * 4000 * 10);

	tick(p, false);  // the tick updates them itself
	EXPECT_EQ(p->acct_timexpd, 6u);
	EXPECT_EQ(p->acct_vm_mem1, 6u * 4000 * 10);

	acct_clear_integrals(p);
	EXPECT_EQ(p->acct_timexpd + p->acct_vm_mem1 + p->acct_rss_mem1, 0u);
	// mm is a local of this test, while the task record lives on in the fixture.
	p->mm = nullptr;
}

}  // namespace
