// Taking CPUs down: the events in order, every refusal rolled back, the dead CPU's run queue
// emptied into the live ones with its counts, and the suspend path that parks every CPU
// but the first and brings exactly those back.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../kernel/sched_internal.h"
#include "../../../kernel/sched_migration.h"
#include "host_kernel.h"
#include "sched_current_host.h"
#include "smp_arch_host.h"

#include <asm/thread_info.h>
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/mm.h>
#include <quorv/spinlock.h>

// Task records here live in the fixture: the last reference is never dropped.
extern "C" __attribute__((weak)) void __put_task_struct(task_struct *) {}
extern "C" __attribute__((weak)) void __mmdrop(mm_struct *) {}
// Task creation is not linked here: the task list and its lock are the fixture's.
extern "C" {
DEFINE_RWLOCK(tasklist_lock);
}

namespace {

// CPUs 0 to 3 exist for these tests, so the masks set up below hold 0xf, while NR_CPUS only bounds
// the loops and arrays.
constexpr int NCPU = 4;

// One notifier call as it was received. The defaulted equality lets a test compare a whole
// expected sequence with the recorded one in a single check.
struct seen {
	int who;
	unsigned long event;
	long cpu;
	bool operator==(const seen &) const = default;
};

// gtest prints a failed comparison through this. The event is in hex and the stream is put back to
// decimal before the CPU number, so CPU 10 would not show as cpua.
std::ostream &operator<<(std::ostream &os, const seen &s)
{
	return os << "{" << s.who << " " << std::hex << s.event << std::dec << " cpu" << s.cpu << "}";
}

// One log shared by the three recorders, so the order between callbacks shows as well as the order
// of each one's events.
std::vector<seen> events;

struct recorder {
	// Must stay the first member: record gets a pointer to it and casts that to the whole
	// recorder.
	notifier_block nb;
	int who;
	std::vector<unsigned long> refuse;
};

// Logs the call before looking at the refusals, so a refused event is in the log too. A test that
// expects a refusal therefore has to list the refuser's own entry.
int record(notifier_block *nb, unsigned long event, void *hcpu)
{
	recorder *r = (recorder *)nb;
	// The CPU number travels in the pointer value itself and is never dereferenced.
	events.push_back({r->who, event, (long)hcpu});
	for (unsigned long e : r->refuse)
		if (e == event)
			return NOTIFY_BAD;
	return NOTIFY_OK;
}

struct test_task {
	task_struct task;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];  // thread_info at its base
};

class CpuDown : public ::testing::Test {
protected:
	test_task idles[NCPU];
	test_task tasks[6];
	// Higher priority is called first. With 20, 15 and 0 against the scheduler's 10, a and b hear
	// an event before the scheduler and c after it, so a refusal by b stops the chain before the
	// scheduler's callback.
	recorder a{{record, nullptr, 20}, 1, {}};
	recorder b{{record, nullptr, 15}, 2, {}};
	recorder c{{record, nullptr, 0}, 3, {}};
	notifier_block sched_nb{migration_call, nullptr, 10};
	// Only the two links of init_task's list entry, copied as they are and put back by TearDown;
	// the neighbours they point to are not touched in between.
	list_head saved_tasks;

	// The order matters: CPU masks, cleared run queues and a reset init_task come before
	// sched_init, the other idle tasks after it, and the callbacks last, once the scheduler state
	// they work on exists.
	void SetUp() override
	{
		events.clear();
		host_set_current(&init_task);
		host_set_cpu(0);
		std::memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));
		std::memset(static_cast<void *>(idles), 0, sizeof(idles));
		std::memset(static_cast<void *>(tasks), 0, sizeof(tasks));
		nr_cpu_ids = NR_CPUS;
		cpumask all = {{(1u << NCPU) - 1}};
		init_cpu_possible(&all);
		init_cpu_present(&all);
		init_cpu_online(&all);
		// This mask is set bit by bit, so the loop runs over NR_CPUS to clear the bits above CPU 3
		// as well.
		for (int i = 0; i < NR_CPUS; i++)
			set_cpu_active(i, i < NCPU);
		for (int i = 0; i < NCPU; i++)
			std::memset(static_cast<void *>(cpu_rq(i)), 0, sizeof(rq));
		cpu_hotplug_disabled = 0;
		cpumask_clear(&frozen_cpus);
		calc_load_tasks.counter = 0;

		saved_tasks = init_task.tasks;
		// The task list now holds init_task alone; a test sees no tasks but those it adds.
		INIT_LIST_HEAD(&init_task.tasks);
		INIT_LIST_HEAD(&init_task.thread_group);
		std::memset(static_cast<void *>(&init_task.se), 0, sizeof(init_task.se));
		init_task.state = TASK_RUNNING;
		init_task.policy = SCHED_NORMAL;
		init_task.prio = init_task.static_prio = init_task.normal_prio = DEFAULT_PRIO;
		init_task.utime = init_task.stime = 0;
		init_task.exit_state = 0;
		task_thread_info(&init_task)->flags = 0;
		task_thread_info(&init_task)->preempt_count = 0;
		task_thread_info(&init_task)->cpu = 0;
		update_sysctl();
		sched_init();
		init_idle_bootup_task(&init_task);
		// Every other CPU runs its own idle task.
		for (int i = 1; i < NCPU; i++) {
			// CPU 0 idles on init_task itself, so the loop starts at 1 and the idle tasks get pids
			// 901 to 903, apart from the 100 and up of task_on.
			task_struct *idle = make_task(&idles[i], 900 + i);
			init_idle(idle, i);
		}

		// Emptying the head drops whatever was registered before. The registrations that follow
		// are deliberately not in priority order: a comes ahead of c in the chain only because
		// registering sorts by priority.
		cpu_chain.head = nullptr;
		register_cpu_notifier(&c.nb);
		register_cpu_notifier(&a.nb);
		register_cpu_notifier(&b.nb);
		register_cpu_notifier(&sched_nb);
	}

	// Takes the fixture's recorders off the global chain and its tasks off init_task's list before
	// their memory goes away. It also has to run before any second SetUp, which would otherwise
	// save the fixture's own list over the original links.
	void TearDown() override
	{
		cpu_chain.head = nullptr;
		init_task.tasks = saved_tasks;
		host_set_cpu(0);
	}

	// Copies init_task, then replaces what two tasks can't share: the stack with its thread_info,
	// the pid and the list links. Left as copied, the links would still point at init_task's
	// lists.
	task_struct *make_task(test_task *t, int pid)
	{
		std::memcpy(static_cast<void *>(&t->task), &init_task, sizeof(task_struct));
		t->task.stack = t->stack;
		auto *ti = reinterpret_cast<thread_info *>(t->stack);
		*ti = *task_thread_info(&init_task);
		// The copied thread_info still names init_task as its owner.
		ti->task = &t->task;
		ti->flags = 0;
		ti->preempt_count = 0;
		t->task.pid = pid;
		t->task.mm = nullptr;
		INIT_LIST_HEAD(&t->task.tasks);
		INIT_LIST_HEAD(&t->task.thread_group);
		// As fork_idle's copy leaves an idle task.
		plist_node_init(&t->task.pushable_tasks, MAX_PRIO);
		return &t->task;
	}

	// A forked task on the task list, runnable on cpu (moved there after its first enqueue).
	task_struct *task_on(int i, int cpu, const char *comm, cpumask allowed = {{0xffffffff}})
	{
		// Slot i gets pid 100 + i, so the task in slot 1 is the "process 101" a log check looks
		// for.
		task_struct *p = make_task(&tasks[i], 100 + i);
		std::strcpy(p->comm, comm);
		p->policy = SCHED_NORMAL;
		p->static_prio = p->normal_prio = DEFAULT_PRIO;
		set_load_weight(p);
		// Every CPU is allowed while the task is woken and moved, so neither step is limited by
		// its mask; the mask the test wants is set last.
		p->cpus_allowed = cpumask{{0xffffffff}};
		sched_fork(p, 0);
		list_add_tail(&p->tasks, &init_task.tasks);
		wake_up_new_task(p, 0);
		unsigned long flags;
		local_irq_save(flags);
		// A direct call, with interrupts off around it. The test goes on from a task known to be
		// on the wanted queue, so a result other than 1 is reported here.
		EXPECT_EQ(__migrate_task(p, task_cpu(p), cpu), 1);
		local_irq_restore(flags);
		p->cpus_allowed = allowed;
		return p;
	}

	// Keeps the order but drops the CPU number, so when several CPUs go down their events follow
	// one another in one list.
	std::vector<unsigned long> events_of(int who)
	{
		std::vector<unsigned long> out;
		for (const seen &s : events)
			if (s.who == who)
				out.push_back(s.event);
		return out;
	}
};

TEST_F(CpuDown, SendsPrepareDyingDeadPostDeadAndTheArchitectureTakesPart)
{
	ASSERT_EQ(cpu_down(2), 0);
	const std::vector<unsigned long> want = {CPU_DOWN_PREPARE, CPU_DYING, CPU_DEAD, CPU_POST_DEAD};
	EXPECT_EQ(events_of(1), want);
	// a is the first in the chain and c the last, so equal lists show that no event stopped
	// halfway.
	EXPECT_EQ(events_of(3), want);
	EXPECT_EQ(events.front(), (seen{1, CPU_DOWN_PREPARE, 2}));
	EXPECT_EQ(host_smp_arch().cpus_disabled, std::vector<int>{2}) << "disabled on the dying CPU";
	EXPECT_EQ(host_smp_arch().cpus_died, std::vector<int>{2});
	EXPECT_FALSE(cpu_online(2));
	EXPECT_FALSE(cpu_active(2));
	EXPECT_FALSE(cpu_rq(2)->online);
	EXPECT_EQ(num_online_cpus(), 3u);
	EXPECT_EQ(idle_task(2)->sched_class, &idle_sched_class) << "the idle task's boost is undone";
	EXPECT_EQ(idle_task(2)->policy, (unsigned)SCHED_NORMAL);
}

TEST_F(CpuDown, DeadRunQueueIsEmptiedIntoLiveOnesWithItsCounts)
{
	task_struct *free_task = task_on(0, 1, "free");
	// Bit n stands for CPU n: 0x2 is CPU 1 alone, which leaves no live CPU once it is down, and
	// 0xa is CPUs 1 and 3, which leaves CPU 3.
	cpumask only1 = {{0x2}}, one_or_three = {{0xa}};
	task_struct *bound = task_on(1, 1, "bound", only1);
	bound->mm = &init_mm;  // a user task: its widening is reported
	task_struct *picky = task_on(2, 1, "picky", one_or_three);
	rq *dead = cpu_rq(1);
	ASSERT_EQ(dead->nr_running, 3u);
	dead->nr_uninterruptible = 5;
	// The counter is unsigned but may stand for a negative share on one queue; only the sum
	// counts. Here -2 + 5 taken over from CPU 1 gives the 3 checked below.
	cpu_rq(0)->nr_uninterruptible = (unsigned long)-2;
	dead->calc_load_active = 4;
	// The dead CPU's 4 are part of this total, so it must fall to 7 - 4 = 3.
	calc_load_tasks.counter = 7;
	// No switch on this CPU while the counts are compared.
	clear_tsk_need_resched(&init_task);
	unsigned long live_before = cpu_rq(0)->nr_running + cpu_rq(3)->nr_running;

	ASSERT_EQ(cpu_down(1), 0);
	EXPECT_EQ(current, &init_task);
	EXPECT_EQ(task_cpu(free_task), 0);
	EXPECT_EQ(task_cpu(bound), 0);
	EXPECT_EQ(cpumask_bits(&bound->cpus_allowed)[0] & 0xf, 0xfu) << "widened to every possible CPU";
	EXPECT_NE(host_log().find("<6>process 101 (bound) no longer affine to cpu1\n"), std::string::npos);
	EXPECT_EQ(task_cpu(picky), 3) << "an allowed live CPU is preferred";
	EXPECT_EQ(cpumask_bits(&picky->cpus_allowed)[0], 0xaul);
	EXPECT_EQ(dead->nr_running, 0u);
	// The sum over CPUs 0 and 3 grows by exactly the three moved tasks, so none was lost, counted
	// twice or sent to CPU 2.
	EXPECT_EQ(cpu_rq(0)->nr_running + cpu_rq(3)->nr_running, live_before + 3);
	EXPECT_EQ(dead->nr_uninterruptible, 0u);
	EXPECT_EQ((long)cpu_rq(0)->nr_uninterruptible, 3) << "moved to the first active CPU";
	EXPECT_EQ(dead->calc_load_active, 0);
	EXPECT_EQ(calc_load_tasks.counter, 3);
	EXPECT_EQ(host_log().find("is on cpu"), std::string::npos) << "no stragglers";
}

TEST_F(CpuDown, ExitingTaskOffTheTaskListIsMovedFromTheDeadQueue)
{
	task_struct *zombie = task_on(0, 1, "exiting");
	// A walk over the task list can no longer find it, so it can leave CPU 1 only if the dead run
	// queue itself is drained.
	list_del_init(&zombie->tasks);  // already unhashed
	zombie->exit_state = 16;
	ASSERT_EQ(cpu_down(1), 0);
	EXPECT_NE(task_cpu(zombie), 1);
	EXPECT_TRUE(zombie->se.on_rq);
	EXPECT_EQ(cpu_rq(1)->nr_running, 0u);
}

TEST_F(CpuDown, PendingMigrationRequestsAreCompletedUnserved)
{
	migration_req req;
	init_completion(&req.done);
	req.task = nullptr;
	req.dest_cpu = 0;
	// The request is on this test's stack, so the queue must have let go of it before the test
	// returns.
	list_add(&req.list, &cpu_rq(1)->migration_queue);
	ASSERT_EQ(cpu_down(1), 0);
	EXPECT_TRUE(completion_done(&req.done));
	EXPECT_TRUE(list_empty(&cpu_rq(1)->migration_queue));
}

TEST_F(CpuDown, StragglerStillAssignedToTheDeadCpuIsReported)
{
	// Runnable by its state but on no queue: nothing moves it.
	task_struct *p = make_task(&tasks[0], 77);
	std::strcpy(p->comm, "straggler");
	p->state = TASK_RUNNING;
	// The copied CPU times are 0 from SetUp; this gives the task some time used.
	p->utime = 3;
	p->flags = 0x40;
	p->se.on_rq = 0;
	task_thread_info(p)->cpu = 1;
	list_add_tail(&p->tasks, &init_task.tasks);
	ASSERT_EQ(cpu_down(1), 0);
	EXPECT_NE(host_log().find("<4>Task straggler (pid = 77) is on cpu 1\t\t\t\t(state = 0, flags = 40) \n"),
		  std::string::npos)
		<< host_log();
}

TEST_F(CpuDown, RefusesTheLastCpuOfflineCpusAndWhileDisabled)
{
	struct down_case {
		const char *what;
		unsigned int cpu;
		// Runs after SetUp, which would otherwise undo the arranged state.
		void (*arrange)();
		int result;
	};
	const down_case cases[] = {
		{"last online CPU", 0, [] { init_cpu_online(cpumask_of(0)); }, -EBUSY},
		{"offline", 2, [] { set_cpu_online(2, false); }, -EINVAL},
		{"beyond every mask", 40, [] {}, -EINVAL},
		{"hot-plug disabled", 1, [] { cpu_hotplug_disabled = 1; }, -EBUSY},
	};
	for (const down_case &dc : cases) {
		// Each case starts from four online CPUs and an empty log, whatever the case before it
		// changed.
		TearDown();
		SetUp();
		dc.arrange();
		EXPECT_EQ(cpu_down(dc.cpu), dc.result) << dc.what;
		EXPECT_TRUE(events.empty()) << dc.what;
		EXPECT_TRUE(host_smp_arch().cpus_disabled.empty()) << dc.what;
	}
}

TEST_F(CpuDown, RefusedPrepareFailsOnlyThoseCalledBefore)
{
	// a has already accepted and must be told of the failure. b, which refused, gets no such
	// event, and c and the scheduler are never reached.
	b.refuse = {CPU_DOWN_PREPARE};
	EXPECT_EQ(cpu_down(1), -EINVAL);
	const std::vector<seen> want = {
		{1, CPU_DOWN_PREPARE, 1}, {2, CPU_DOWN_PREPARE, 1}, {1, CPU_DOWN_FAILED, 1},
	};
	EXPECT_EQ(events, want);
	EXPECT_NE(host_log().find("_cpu_down: attempt to take down CPU 1 failed\n"), std::string::npos);
	EXPECT_TRUE(cpu_online(1));
	EXPECT_TRUE(cpu_active(1));
	EXPECT_TRUE(host_smp_arch().cpus_disabled.empty());
}

TEST_F(CpuDown, ArchitectureRefusalRestoresTheCpu)
{
	host_smp_arch().cpu_disable_result = -EBUSY;
	EXPECT_EQ(cpu_down(1), -EBUSY);
	// The refusal falls between prepare and dying: all callbacks had accepted, so they hear the
	// failure, and the architecture's own error is returned unchanged.
	EXPECT_EQ(events_of(1), (std::vector<unsigned long>{CPU_DOWN_PREPARE, CPU_DOWN_FAILED}));
	EXPECT_TRUE(cpu_online(1));
	EXPECT_TRUE(cpu_active(1));
	EXPECT_TRUE(host_smp_arch().cpus_died.empty());
}

TEST_F(CpuDown, SuspendParksEveryCpuButTheFirstAndBringsOnlyThoseBack)
{
	set_cpu_online(3, false);  // was never up: stays down
	set_cpu_active(3, false);
	ASSERT_EQ(disable_nonboot_cpus(), 0);
	EXPECT_EQ(num_online_cpus(), 1u);
	// CPUs 1 and 2, the ones this call took down; CPU 3 was offline already and is not remembered.
	EXPECT_EQ(cpumask_bits(&frozen_cpus)[0], 0x6ul);
	EXPECT_EQ(cpu_hotplug_disabled, 1);
	EXPECT_NE(host_log().find("Disabling non-boot CPUs ...\n"), std::string::npos);
	// Four events for CPU 1, then the same four for CPU 2. The last of each set is written as the
	// plain event with the frozen bit added.
	EXPECT_EQ(events_of(1), (std::vector<unsigned long>{CPU_DOWN_PREPARE_FROZEN, CPU_DYING_FROZEN, CPU_DEAD_FROZEN,
							  CPU_POST_DEAD | CPU_TASKS_FROZEN, CPU_DOWN_PREPARE_FROZEN,
							  CPU_DYING_FROZEN, CPU_DEAD_FROZEN, CPU_POST_DEAD | CPU_TASKS_FROZEN}));
	EXPECT_EQ(cpu_up(1), -EBUSY);
	EXPECT_EQ(cpu_down(0), -EBUSY);

	events.clear();
	host_smp_arch().cpu_up_result = 0;
	host_smp_arch().online_on_up = true;
	// No migration thread can be made here: the scheduler's callback would refuse.
	unregister_cpu_notifier(&sched_nb);
	enable_nonboot_cpus();
	// Back in the chain so that the closing cpu_down goes through the scheduler's callback again.
	register_cpu_notifier(&sched_nb);
	EXPECT_EQ(host_smp_arch().cpus_started, (std::vector<int>{1, 2}));
	EXPECT_TRUE(cpu_online(1) && cpu_online(2));
	EXPECT_FALSE(cpu_online(3));
	EXPECT_EQ(events_of(1), (std::vector<unsigned long>{CPU_UP_PREPARE_FROZEN, CPU_ONLINE_FROZEN,
							  CPU_UP_PREPARE_FROZEN, CPU_ONLINE_FROZEN}));
	EXPECT_NE(host_log().find("Enabling non-boot CPUs ...\n"), std::string::npos);
	EXPECT_NE(host_log().find("CPU2 is up\n"), std::string::npos);
	// Once around the whole batch, not once for each of the two CPUs.
	EXPECT_EQ(host_smp_arch().enable_begin, 1);
	EXPECT_EQ(host_smp_arch().enable_end, 1);
	EXPECT_TRUE(cpumask_empty(&frozen_cpus));
	EXPECT_EQ(cpu_hotplug_disabled, 0);
	EXPECT_EQ(cpu_down(2), 0) << "hot-plug works again";
}

TEST_F(CpuDown, SuspendStopsAtTheFirstCpuThatStays)
{
	b.refuse = {CPU_DOWN_PREPARE_FROZEN};
	// Bits 0 and 1: CPU 1 is the only one to take down, and its refusal gives the -22 (-EINVAL) in
	// the log.
	cpumask two = {{0x3}};
	init_cpu_online(&two);
	EXPECT_EQ(disable_nonboot_cpus(), -EINVAL);
	EXPECT_NE(host_log().find("<3>Error taking CPU1 down: -22\n"), std::string::npos);
	EXPECT_NE(host_log().find("<3>Non-boot CPUs are not disabled\n"), std::string::npos);
	EXPECT_EQ(cpu_hotplug_disabled, 0);
	EXPECT_TRUE(cpumask_empty(&frozen_cpus));

	// Nothing was frozen, so resuming brings nothing up.
	enable_nonboot_cpus();
	EXPECT_TRUE(host_smp_arch().cpus_started.empty());
	EXPECT_EQ(host_log().find("Enabling non-boot CPUs"), std::string::npos);
}

TEST_F(CpuDown, HighResolutionTickOfAGoingCpuIsCancelled)
{
	struct hr_case {
		unsigned long event;
		int answer;
		bool cancelled;
	};
	const hr_case cases[] = {
		{CPU_DOWN_PREPARE, NOTIFY_OK, true}, {CPU_DEAD_FROZEN, NOTIFY_OK, true},
		{CPU_UP_CANCELED, NOTIFY_OK, true}, {CPU_ONLINE, NOTIFY_DONE, false},
		{CPU_DYING, NOTIFY_DONE, false},
	};
	for (const hr_case &hc : cases) {
		hrtimer *t = &cpu_rq(2)->hrtick_timer;
		hrtimer_init(t, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		hrtimer_start(t, 1000000, HRTIMER_MODE_REL);
		ASSERT_TRUE(hrtimer_active(t));
		// The callback is called directly, so no CPU really goes down; the 2 must match the run
		// queue whose timer was started.
		EXPECT_EQ(hotplug_hrtick(nullptr, hc.event, (void *)2), hc.answer) << hc.event;
		EXPECT_EQ(!hrtimer_active(t), hc.cancelled) << hc.event;
		// In the cases that leave the timer alone it is still queued, and the next round
		// initialises it again.
		hrtimer_cancel(t);
	}
	EXPECT_FALSE(hrtick_enabled(cpu_rq(0))) << "off unless its feature is on";
}

}  // namespace
