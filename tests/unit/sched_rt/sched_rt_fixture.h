// One CPU's run queues on the host, a clock the test moves, and tasks made as fork makes them.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "../../../kernel/sched_internal.h"
#include "../../../kernel/sched_rt.h"
#include "sched_clock_host.h"
#include "sched_current_host.h"

#include <asm/thread_info.h>
#include <quorv/kernel_stat.h>


// The test body keeps running while schedule() changes which task is current; the tasks themselves
// execute no code. fork_task copies current into a slot of the tasks array and wakes it, and
// rt_task_of then changes its policy. run_for moves the clock, delivers a tick and carries out a
// reschedule if one was asked for. SetUp has to come first, since it gives fork_task a plain
// init_task to copy and a fresh run queue.
class SchedRt : public ::testing::Test {
protected:
	static constexpr u64 MS = 1000000;

	struct test_task {
		task_struct task;
		unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
	};
	// Indexes run from 0 to 7, and each should be used once per test: forking into a slot again
	// overwrites a task that may still be queued.
	test_task tasks[8];

	void SetUp() override
	{
		host_set_current(&init_task);
		std::memset(static_cast<void *>(cpu_rq(0)), 0, sizeof(rq));
		std::memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));
		std::memset(static_cast<void *>(tasks), 0, sizeof(tasks));
		sysctl_sched_features = SCHED_FEAT_DEFAULT;
		// In microseconds: real-time tasks may use 950 ms of each second. Tests change both
		// values, so they are set again before sched_init.
		sysctl_sched_rt_period = 1000000;
		sysctl_sched_rt_runtime = 950000;
		set_cpu_possible(0, true);
		set_cpu_present(0, true);
		set_cpu_online(0, true);
		set_cpu_active(0, true);

		std::memset(static_cast<void *>(&init_task.se), 0, sizeof(init_task.se));
		std::memset(static_cast<void *>(&init_task.rt), 0, sizeof(init_task.rt));
		INIT_LIST_HEAD(&init_task.rt.run_list);
		init_task.rt.time_slice = DEF_TIMESLICE;
		init_task.state = TASK_RUNNING;
		init_task.policy = SCHED_NORMAL;
		init_task.rt_priority = 0;
		init_task.prio = init_task.static_prio = init_task.normal_prio = DEFAULT_PRIO;
		init_task.sched_reset_on_fork = 0;
		init_task.fsched_node = nullptr;
		init_task.cpus_allowed = *cpumask_of(0);
		task_thread_info(&init_task)->flags = 0;
		task_thread_info(&init_task)->preempt_count = 0;
		task_thread_info(&init_task)->cpu = 0;
		sched_init();
		init_idle_bootup_task(&init_task);
	}

	rq *q() { return cpu_rq(0); }

	task_struct *fork_task(int i, int nice = 0)
	{
		test_task *t = &tasks[i];
		// The copy takes whatever current is at that moment, perhaps a real-time task, so policy,
		// priorities and affinity are set afresh below.
		std::memcpy(static_cast<void *>(&t->task), current, sizeof(task_struct));
		t->task.stack = t->stack;
		auto *ti = reinterpret_cast<thread_info *>(t->stack);
		*ti = *task_thread_info(current);
		ti->task = &t->task;
		ti->flags = 0;
		ti->preempt_count = 0;
		t->task.pid = 100 + i;
		// A byte copy leaves the list head pointing into the parent, so it must be initialised
		// again.
		plist_head_init(&t->task.pi_waiters);
		spin_lock_init(&t->task.pi_lock);
		t->task.policy = SCHED_NORMAL;
		t->task.rt_priority = 0;
		t->task.static_prio = t->task.normal_prio = DEFAULT_PRIO + nice;
		t->task.sched_reset_on_fork = 0;
		t->task.cpus_allowed = *cpumask_of(0);
		t->task.rt.nr_cpus_allowed = 1;
		set_load_weight(&t->task);
		sched_fork(&t->task, 0);
		wake_up_new_task(&t->task, 0);
		return &t->task;
	}

	// A forked task made real-time by the kernel's own (unchecked) call.
	task_struct *rt_task_of(int i, int policy, int rt_prio)
	{
		task_struct *p = fork_task(i);
		sched_param sp = {.sched_priority = rt_prio};
		EXPECT_EQ(sched_setscheduler_nocheck(p, policy, &sp), 0);
		return p;
	}

	void advance(u64 ns) { host_set_sched_clock(host_sched_clock() + ns); }

	// The current task runs for ns, then the tick comes; a reschedule it asked for happens.
	void run_for(u64 ns)
	{
		// The clock moves first so that the tick has ns of run time to charge.
		advance(ns);
		scheduler_tick();
		if (test_tsk_need_resched(current))
			schedule();
	}
};
