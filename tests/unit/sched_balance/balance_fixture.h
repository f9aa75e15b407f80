// Several CPUs' run queues on one host thread: each CPU has its idle task and a sleeping
// migration thread, the topology comes from the start-up code's sibling maps over CPU records
// the fixture describes, and tasks are forked and moved where a test wants them.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../../../kernel/sched_internal.h"
#include "../../../kernel/sched_migration.h"
#include "host_kernel.h"
#include "sched_clock_host.h"
#include "sched_current_host.h"

#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/thread_info.h>
#include <quorv/cpu.h>
#include <quorv/hardirq.h>
#include <quorv/interrupt.h>
#include <quorv/mm.h>

class Balance : public ::testing::Test {
protected:
	static constexpr int NCPU = 8;
	static constexpr u64 MS = 1000000;

	struct test_task {
		task_struct task;
		unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];  // thread_info at its base
	};
	test_task idles[NCPU];
	test_task migration[NCPU];
	test_task tasks[16];
	cpumask llc[NCPU];
	cpuinfo_x86 saved_boot_cpu;
	list_head saved_tasks;

	void SetUp() override;
	void TearDown() override;

	// packages x cores x threads, numbered thread first; each package splits its cores evenly
	// between its last-level caches.
	void topology(int packages, int cores, int threads, int caches = 1);
	// The whole active set as one partition, as the hotplug notifier builds it.
	void build_domains() { partition_sched_domains(1, nullptr, nullptr); }

	task_struct *make_task(test_task *t, int pid);
	// A forked nice-0 task queued on cpu (moved there after its first enqueue).
	task_struct *task_on(int i, int cpu, int nice = 0);
	// Moves a queued task as the migration thread does, interrupts off.
	void migrate(task_struct *p, int from, int to);

	// The clock and the tick counter move on; then the tick comes on each CPU listed.
	void advance(u64 ns) { host_set_sched_clock(host_sched_clock() + ns); }
	void tick(std::initializer_list<int> cpus);
	void pass_jiffies(unsigned long n) { jiffies_64 = jiffies_64 + n; }
	// cpu switches to what its run queue picks, as schedule() on that CPU.
	void schedule_on(int cpu);
	// The scheduler softirq, when raised on cpu, runs there.
	bool run_sched_softirq(int cpu);

	static unsigned long bits(const cpumask *m) { return cpumask_bits(m)[0]; }
	static std::string span(const sched_domain *sd);
	static std::string groups(const sched_domain *sd);
	static std::string powers(const sched_domain *sd);
	static int depth(int cpu);
	static sched_domain *level(int cpu, int n);
};
