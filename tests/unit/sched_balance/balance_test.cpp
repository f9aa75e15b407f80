// The balancer's arithmetic and its passes over real run queues: the busiest group and queue,
// a small imbalance raised to one task, cache-hot tasks left in place, pinned tasks and the
// interval's back-off, active balancing, and the CPU chosen for a new task.
#include "balance_fixture.h"

#include <vector>

namespace {

// Tasks queued on each CPU, by index of the array.
std::vector<unsigned long> queued()
{
	std::vector<unsigned long> n;
	for (int i = 0; i < 8; i++)
		n.push_back(cpu_rq(i)->nr_running);
	return n;
}

}  // namespace

TEST_F(Balance, BusiestGroupAndImbalanceFollowTheLoadPerUnitOfPower)
{
	struct {
		const char *what;
		std::vector<int> tasks;  // tasks queued per CPU
		int this_cpu;
		int busiest_first;  // first CPU of the busiest group, -1 for none
		unsigned long imbalance;
	} cases[] = {
		{"all idle", {0, 0, 0, 0, 0, 0, 0, 0}, 1, -1, 0},
		{"one task each is balanced", {1, 0, 1, 0, 0, 0, 0, 0}, 1, -1, 0},
		{"two on one CPU: a whole task", {2, 0, 0, 0, 0, 0, 0, 0}, 1, 0, 1024},
		{"four on one CPU: still one at a time", {4, 0, 0, 0, 0, 0, 0, 0}, 5, 0, 1024},
		{"the busier of two", {2, 0, 0, 3, 0, 0, 0, 0}, 6, 3, 1024},
		{"this CPU above the average", {3, 1, 0, 0, 0, 0, 0, 0}, 1, -1, 0},
		{"spread evenly", {2, 2, 2, 2, 2, 2, 2, 2}, 0, -1, 0},
	};
	topology(8, 1, 1);
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		topology(8, 1, 1);
		int n = 0;
		for (int cpu = 0; cpu < NCPU; cpu++)
			for (int k = 0; k < c.tasks[cpu]; k++)
				task_on(n++, cpu);
		build_domains();
		unsigned long imbalance = 99;
		int sd_idle = 0, balance = 1;
		sched_group *g = find_busiest_group(cpu_rq(c.this_cpu)->sd, c.this_cpu, &imbalance, CPU_NEWLY_IDLE,
						    &sd_idle, cpu_active_mask, &balance);
		EXPECT_EQ(g ? (int)cpumask_first(&g->cpumask) : -1, c.busiest_first);
		EXPECT_EQ(imbalance, c.imbalance);
		TearDown();
	}
}

TEST_F(Balance, IdleGroupsBesideABusyOneAreWeighedWithoutTasks)
{
	// Two packages: this one busy with a task per CPU, the other idle.
	topology(2, 4, 1);
	for (int cpu = 0; cpu < 4; cpu++)
		task_on(cpu, cpu);
	build_domains();
	unsigned long imbalance = 99;
	int sd_idle = 0;
	sched_domain *top = level(0, 1);
	ASSERT_STREQ(top->name, "CPU");
	// No balancing-CPU check (the other CPUs have not scheduled yet and count as idle).
	EXPECT_EQ(find_busiest_group(top, 0, &imbalance, CPU_NOT_IDLE, &sd_idle, cpu_active_mask, nullptr), nullptr);
	EXPECT_EQ(imbalance, 0u);
	// From the idle package the busy one is the busiest, one task's load to move.
	EXPECT_NE(find_busiest_group(level(4, 1), 4, &imbalance, CPU_NEWLY_IDLE, &sd_idle, cpu_active_mask, nullptr),
		  nullptr);
	EXPECT_EQ(imbalance, 2048u) << "two tasks even out the packages";
}

TEST_F(Balance, BusiestQueueSkipsASingleTaskThatWouldOvershoot)
{
	topology(2, 4, 1);
	task_on(0, 0, -5);  // 3121 alone
	task_on(1, 1);
	task_on(2, 1);  // 2048 in two tasks
	build_domains();
	sched_group *pkg0 = level(0, 1)->groups;
	ASSERT_EQ(bits(&pkg0->cpumask), 0xful);
	struct {
		unsigned long imbalance;
		int busiest;
	} cases[] = {
		{1024, 1},  // moving CPU 0's only task would overshoot
		{4096, 0},  // it fits: the heaviest queue
	};
	for (auto &c : cases) {
		rq *busiest = find_busiest_queue(pkg0, CPU_IDLE, c.imbalance, cpu_active_mask);
		ASSERT_NE(busiest, nullptr);
		EXPECT_EQ(busiest->cpu, c.busiest) << c.imbalance;
	}
}

TEST_F(Balance, IdleCpuPullsOneOfTwoTasksWhenItGoesIdle)
{
	topology(8, 1, 1);
	task_struct *a = task_on(0, 0);
	task_struct *b = task_on(1, 0);
	build_domains();
	schedule_on(1);
	EXPECT_EQ(queued(), (std::vector<unsigned long>{1, 1, 0, 0, 0, 0, 0, 0}));
	task_struct *pulled = cpu_rq(1)->curr;
	EXPECT_TRUE(pulled == a || pulled == b);
	EXPECT_EQ(task_cpu(pulled), 1);
	EXPECT_EQ(cpu_rq(1)->idle_stamp, 0u) << "it did not go idle";
}

TEST_F(Balance, PeriodicPassFromTheTickPullsForAnIdleCpu)
{
	topology(2, 4, 1);
	for (int i = 0; i < 3; i++)
		task_on(i, 0);
	build_domains();
	pass_jiffies(1);
	tick({0, 1, 2, 3, 4, 5, 6, 7});
	// Only the first idle CPU of each group balances the levels above its own.
	for (int cpu = 0; cpu < NCPU; cpu++)
		run_sched_softirq(cpu);
	unsigned long pkg0 = 0, pkg1 = 0;
	for (int cpu = 0; cpu < 4; cpu++)
		pkg0 += cpu_rq(cpu)->nr_running;
	for (int cpu = 4; cpu < 8; cpu++)
		pkg1 += cpu_rq(cpu)->nr_running;
	EXPECT_EQ(pkg0 + pkg1, 3u);
	EXPECT_LE(cpu_rq(0)->nr_running, 2u) << "the overloaded CPU gave work away";
	EXPECT_EQ(cpu_rq(1)->nr_running, 1u) << "the first idle CPU pulled";
	for (int cpu = 0; cpu < NCPU; cpu++)
		EXPECT_NE(cpu_rq(cpu)->next_balance, 0ul);
}

TEST_F(Balance, RecentlyRunTaskStaysUntilBalancingHasFailedOftenEnough)
{
	struct {
		u64 since_run;
		int passes;  // periodic passes until it moves
	} cases[] = {
		{100 * 1000, 3},  // within the migration cost: after cache_nice_tries (1) failures more
		{600 * 1000, 1},  // cold
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.since_run);
		SetUp();
		topology(8, 1, 1);
		task_struct *a = task_on(0, 0);
		task_struct *b = task_on(1, 0);
		build_domains();
		// a runs, then b takes over: a is queued with a warm cache.
		schedule_on(0);
		task_struct *warm = cpu_rq(0)->curr;
		ASSERT_TRUE(warm == a || warm == b);
		advance(30 * MS);
		set_tsk_need_resched(warm);
		schedule_on(0);
		ASSERT_NE(cpu_rq(0)->curr, warm);
		advance(c.since_run);
		int passes = 0;
		while (task_cpu(warm) == 0 && passes < 10) {
			pass_jiffies(1);
			tick({0, 1});
			run_sched_softirq(1);
			passes++;
		}
		EXPECT_EQ(passes, c.passes);
		EXPECT_EQ(task_cpu(warm), 1);
		TearDown();
	}
}

TEST_F(Balance, IntervalBacksOffWhileBalancedOrPinnedAndResetsAfterAPull)
{
	struct {
		const char *what;
		bool pinned;
		unsigned int interval;  // after ten passes
	} cases[] = {
		{"balanced: up to the level's maximum", false, 4},
		{"everything pinned: up to 512 ms", true, 512},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		topology(8, 1, 1);
		task_struct *a = task_on(0, 0);
		task_struct *b = task_on(1, 0);
		if (c.pinned) {
			ASSERT_EQ(set_cpus_allowed_ptr(a, cpumask_of(0)), 0);
			ASSERT_EQ(set_cpus_allowed_ptr(b, cpumask_of(0)), 0);
		} else {
			set_cpus_allowed_ptr(b, cpumask_of(0));
			migrate(a, 0, 3);
		}
		build_domains();
		sched_domain *sd = cpu_rq(1)->sd;
		for (int i = 0; i < 10; i++) {
			pass_jiffies(HZ);
			tick({0, 1, 3});
			run_sched_softirq(1);
		}
		EXPECT_EQ(sd->balance_interval, c.interval);
		EXPECT_EQ(task_cpu(a), c.pinned ? 0 : 3);
		EXPECT_EQ(task_cpu(b), 0);

		// Freed to move, the next pass pulls and starts again from the minimum.
		cpumask all = {{0xff}};
		set_cpus_allowed_ptr(c.pinned ? a : b, &all);
		set_cpus_allowed_ptr(a, &all);
		if (!c.pinned)
			migrate(a, 3, 0);
		pass_jiffies(HZ);
		tick({0, 1, 3});
		run_sched_softirq(1);
		EXPECT_EQ(cpu_rq(1)->nr_running, 1u);
		EXPECT_EQ(sd->balance_interval, 1u);
		TearDown();
	}
}

TEST_F(Balance, RunningTaskAloneOnABusyCpuIsPushedByItsMigrationThread)
{
	topology(2, 4, 1);
	task_struct *t[3];
	for (int i = 0; i < 3; i++) {
		t[i] = task_on(i, i);
		schedule_on(i);
		ASSERT_EQ(cpu_rq(i)->curr, t[i]);
	}
	build_domains();
	tick({0, 1, 2, 3, 4, 5, 6, 7});
	sched_domain *top = level(4, 1);
	ASSERT_STREQ(top->name, "CPU");
	host_set_cpu(4);
	// Nothing can be pulled (every task runs), so the package level fails pass after pass.
	int passes = 0;
	while (!cpu_rq(0)->active_balance && !cpu_rq(1)->active_balance && !cpu_rq(2)->active_balance &&
	       passes < 10) {
		int balance = 1;
		load_balance(4, cpu_rq(4), top, CPU_IDLE, &balance);
		passes++;
	}
	host_set_cpu(0);
	EXPECT_EQ(passes, (int)top->cache_nice_tries + 3);
	rq *busiest = nullptr;
	for (int i = 0; i < 3; i++)
		if (cpu_rq(i)->active_balance)
			busiest = cpu_rq(i);
	ASSERT_NE(busiest, nullptr);
	EXPECT_EQ(busiest->push_cpu, 4);
	EXPECT_EQ(busiest->migration_thread->state, TASK_RUNNING) << "its migration thread was woken";
	EXPECT_EQ(top->nr_balance_failed, top->cache_nice_tries + 1);
	EXPECT_EQ(top->balance_interval, 2u) << "doubled while the push is pending";

}

// A mask change that names no active CPU is refused, and so is another task's change of a
// bound kernel thread's mask; the thread itself may change it, and a change to the same mask
// is no change.
TEST_F(Balance, AffinityChangeRefusesAnInactiveMaskAndAnotherTasksChangeOfABoundThread)
{
	struct {
		const char *what;
		bool bound, by_itself;
		unsigned long mask;
		int result;
	} cases[] = {
		{"only CPUs that are not active", false, false, 1ul << 9, -EINVAL},
		{"a bound thread's mask changed by another task", true, false, 0x3, -EINVAL},
		{"... set to what it already is", true, false, 0x1, 0},
		{"... changed by the thread itself", true, true, 0x3, 0},
		{"an unbound task's mask", false, false, 0x3, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		topology(8, 1, 1);
		task_struct *p = task_on(0, 0);
		ASSERT_EQ(set_cpus_allowed_ptr(p, cpumask_of(0)), 0);
		if (c.bound)
			p->flags |= PF_THREAD_BOUND;
		if (c.by_itself)
			host_set_current(p);
		cpumask mask = {{c.mask}};
		EXPECT_EQ(set_cpus_allowed_ptr(p, &mask), c.result);
		host_set_current(&init_task);
		EXPECT_EQ(bits(&p->cpus_allowed), c.result ? 0x1ul : c.mask);
		EXPECT_EQ(p->rt.nr_cpus_allowed, c.result ? 1 : (int)cpumask_weight(&mask));
		EXPECT_EQ(task_cpu(p), 0);
		TearDown();
	}
}

// With packing on, a CPU going idle beside one busy core has a lone task of the other package
// pushed to it, after the pass has failed twice; never a task that may not run there.
TEST_F(Balance, NewlyIdleCpuPacksALoneTaskOfTheOtherPackageUnlessItIsPinned)
{
	for (bool pinned : {false, true}) {
		SCOPED_TRACE(pinned);
		SetUp();
		sched_mc_power_savings = POWERSAVINGS_BALANCE_WAKEUP;
		topology(2, 2, 1);
		task_struct *a = task_on(0, 0);
		task_struct *b = task_on(1, 2);
		if (pinned)
			b->cpus_allowed = cpumask{{1ul << 2}};
		schedule_on(0);
		schedule_on(2);
		ASSERT_EQ(cpu_rq(0)->curr, a);
		ASSERT_EQ(cpu_rq(2)->curr, b);
		build_domains();
		sched_domain *top = level(1, 1);
		ASSERT_STREQ(top->name, "CPU");
		ASSERT_TRUE(top->flags & SD_POWERSAVINGS_BALANCE);

		host_set_cpu(1);
		int results[3];
		spin_lock_irq(&cpu_rq(1)->lock);  // as schedule holds it
		for (int &r : results)
			r = load_balance_newidle(1, cpu_rq(1), top);
		spin_unlock_irq(&cpu_rq(1)->lock);
		host_set_cpu(0);
		EXPECT_EQ(results[0], -1);
		EXPECT_EQ(results[1], -1);
		EXPECT_EQ(results[2], 0);
		EXPECT_EQ(cpu_rq(2)->active_balance, pinned ? 0 : 1);
		if (!pinned) {
			EXPECT_EQ(cpu_rq(2)->push_cpu, 1);
			EXPECT_EQ(cpu_rq(2)->migration_thread->state, TASK_RUNNING);
		}
		TearDown();
	}
}

TEST_F(Balance, NewTaskGoesToTheOtherPackageOnlyWhenItsOwnIsClearlyBusier)
{
	struct {
		int other_package_tasks;
		int package;  // where the child starts
	} cases[] = {
		{0, 1},
		{1, 0},  // as busy as the parent's package: it stays
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.other_package_tasks);
		SetUp();
		topology(2, 2, 2);
		task_struct *parent = task_on(0, 0);
		for (int i = 0; i < c.other_package_tasks; i++)
			task_on(1 + i, 4 + i);
		build_domains();
		schedule_on(0);
		ASSERT_EQ(cpu_rq(0)->curr, parent);
		host_set_current(parent);
		task_struct *child = make_task(&tasks[10], 200);
		child->cpus_allowed = cpumask{{0xff}};
		sched_fork(child, 0);
		wake_up_new_task(child, 0);
		EXPECT_EQ(task_cpu(child) / 4, c.package) << "on CPU " << task_cpu(child);
		EXPECT_NE(task_cpu(child), 0);
		host_set_current(&init_task);
		TearDown();
	}
}

TEST_F(Balance, IsolatedCpuIsNeverBalancedOntoOrOffOf)
{
	topology(8, 1, 1);
	char opt[] = "1";
	isolated_cpu_setup(opt);
	task_on(0, 0);
	task_on(1, 0);
	task_on(2, 1);
	task_on(3, 1);
	build_domains();
	schedule_on(2);
	EXPECT_EQ(cpu_rq(2)->nr_running, 1u) << "pulled from CPU 0";
	schedule_on(1);
	pass_jiffies(1);
	tick({0, 1, 2, 3, 4, 5, 6, 7});
	for (int cpu = 0; cpu < NCPU; cpu++)
		run_sched_softirq(cpu);
	EXPECT_EQ(cpu_rq(1)->nr_running, 2u);
}
