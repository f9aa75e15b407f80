// The timer wheel driven tick by tick: where timers land, how they cascade down and fire on
// their jiffy (also across the wrap of the 32-bit counter), and the arming and removal calls.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "boot_once.h"
#include "host_kernel.h"
#include "fake_sched.h"
#include "tick_host.h"
#include "../../../kernel/time/timer_stats_internal.h"

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/timer.h>
#include <quorv/timer_stats.h>
#include <quorv/ve.h>

namespace {

// Drives the timer wheel by moving jiffies by hand and running the timer softirq for the CPU the
// test stands on. Timers armed with record_fn append their number and the current jiffies to one
// shared list, which the tests compare with the expected order and expiry. The fixture prepares
// the wheel from the counter before each test, so the counter has to be set before a timer is
// armed. Other tests use handlers of their own to watch re-arming, waiting for a running handler,
// and the container a handler runs in.
struct fired_record {
	unsigned long data;
	unsigned long at;  // jiffies when the function ran
};
std::vector<fired_record> fired;

void record_fn(unsigned long data) { fired.push_back({data, jiffies}); }

class Wheel : public ::testing::Test {
protected:
	// Saves the counter first, since each test moves it, and prepares CPU 0's wheel after setting
	// it to INITIAL_JIFFIES. CPU 1 becomes possible here but gets a prepared wheel only in tests
	// that name it in start_at.
	void SetUp() override
	{
		saved_jiffies = jiffies_64;
		timers_boot_once();
		fired.clear();
		start_at(INITIAL_JIFFIES);
		set_cpu_online(0, true);
		set_cpu_possible(1, true);
	}
	// Returns to CPU 0 first, because several tests end while standing on CPU 1.
	void TearDown() override
	{
		host_set_cpu(0);
		set_cpu_possible(1, false);
		jiffies_64 = saved_jiffies;
	}
	// Sets the counter and prepares the given CPUs' wheels from it.
	static void start_at(u64 j, std::initializer_list<int> cpus = {0})
	{
		// The counter is set before the notifier runs so that each wheel starts from the new time
		// and does not have to catch up from the old one.
		jiffies_64 = j;
		for (int cpu : cpus)
			ASSERT_EQ(timer_cpu_notify(&timers_nb, CPU_UP_PREPARE, (void *)(long)cpu), NOTIFY_OK);
	}
	// Moves the counter to j and runs this CPU's timer softirq once, as the tick would.
	static void tick_to(unsigned long j)
	{
		// Keeps the upper 32 bits and adds a carry when j is numerically below the present value.
		// From 0xfffffff0, j = 5 means 21 ticks ahead and not a step back. The target must
		// therefore lie less than one full lap ahead; j equal to jiffies leaves the counter where
		// it is.
		jiffies_64 = (jiffies_64 & ~0xffffffffULL) + (j < jiffies ? 1ULL << 32 : 0) + j;
		update_process_times(0);
		// update_process_times has to raise the softirq itself; running it without this check
		// would hide a tick that raised nothing.
		ASSERT_TRUE(host_softirq_pending(TIMER_SOFTIRQ));
		host_run_softirq(TIMER_SOFTIRQ);
	}
	static void arm(timer_list *t, unsigned long expires, unsigned long data)
	{
		setup_timer(t, record_fn, data);
		t->expires = expires;
		add_timer(t);
	}
	u64 saved_jiffies = 0;
};

// Every distance class of the wheel, all armed at once: each timer stays silent one tick
// before its expiry and runs on it. Started 75000 ticks before the 32-bit counter wraps, so
// everything beyond tv1 and tv2 fires after the wrap.
TEST_F(Wheel, EveryLevelCascadesDownAndFiresOnItsJiffyAcrossTheWrap)
{
	const unsigned long j0 = jiffies;
	// The distances lie on both sides of the level limits 2^8, 2^14, 2^20 and 2^26, and of the
	// wrap at 75000. They must stay in ascending order, because the loop below expects exactly one
	// more timer to fire per step.
	const unsigned long distances[] = {
		1, 2, 255, 256, 257, 16383, 16384, 75000, 75001, (1UL << 20) - 1, 1UL << 20,
		(1UL << 20) + 77, (1UL << 26) - 1, 1UL << 26, (1UL << 26) + 12345,
	};
	constexpr size_t n = sizeof(distances) / sizeof(distances[0]);
	timer_list timers[n];
	for (size_t i = 0; i < n; i++)
		arm(&timers[i], j0 + distances[i], i);

	for (size_t i = 0; i < n; i++) {
		unsigned long e = j0 + distances[i];
		// The stop at e - 1 matters: one pass catches up over many ticks, and record_fn stores
		// jiffies, not the wheel's own position, so a single jump to e could not show an early
		// run.
		tick_to(e - 1);
		ASSERT_EQ(fired.size(), i) << "distance " << distances[i] << " fired early";
		tick_to(e);
		ASSERT_EQ(fired.size(), i + 1) << "distance " << distances[i];
		EXPECT_EQ(fired.back().data, i);
		EXPECT_EQ(fired.back().at, e);
		EXPECT_FALSE(timer_pending(&timers[i]));
	}
	EXPECT_LT(jiffies, j0) << "the counter wrapped";
}

TEST_F(Wheel, TimerJustBeforeTheWrapFiresJustAfterIt)
{
	// The counter starts at 2^32 - 101, so 300 ticks later it reads 199.
	start_at(0xffffffffULL - 100);
	timer_list t;
	arm(&t, jiffies + 300, 7);  // a tv2 slot whose index is below the current one
	tick_to(jiffies + 299);
	EXPECT_TRUE(fired.empty());
	tick_to(jiffies + 1);
	ASSERT_EQ(fired.size(), 1u);
	EXPECT_EQ(fired[0].at, 199u);
}

TEST_F(Wheel, AlreadyDueTimerRunsAtTheNextPass)
{
	timer_list t;
	arm(&t, jiffies - 5, 1);
	EXPECT_TRUE(fired.empty());
	// No time passes here: a pass also handles the current jiffy, and the overdue timer has been
	// queued where that pass finds it.
	tick_to(jiffies);
	ASSERT_EQ(fired.size(), 1u);
}

TEST_F(Wheel, TimersOfOneTickRunInArmingOrder)
{
	timer_list t[4];
	// 300 ticks are beyond the 256 slots of the first level, so the four timers are moved down
	// once before they run, and that move must keep their order too.
	unsigned long e = jiffies + 300;
	for (int i = 0; i < 4; i++)
		arm(&t[i], e, i);
	tick_to(e);
	ASSERT_EQ(fired.size(), 4u);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(fired[i].data, (unsigned long)i);
}

TEST_F(Wheel, ModTimerReturnsWhetherPendingAndMovesTheTimer)
{
	timer_list t;
	setup_timer(&t, record_fn, 1);
	unsigned long j0 = jiffies;
	EXPECT_EQ(mod_timer(&t, j0 + 10), 0);
	EXPECT_TRUE(timer_pending(&t));
	EXPECT_EQ(mod_timer(&t, j0 + 10), 1);  // same expiry: nothing changes
	EXPECT_EQ(t.expires, j0 + 10);
	EXPECT_EQ(mod_timer(&t, j0 + 1000), 1);
	tick_to(j0 + 10);
	EXPECT_TRUE(fired.empty()) << "still fired at the old expiry";
	tick_to(j0 + 1000);
	EXPECT_EQ(fired.size(), 1u);
}

TEST_F(Wheel, ModTimerPendingLeavesAnIdleTimerAlone)
{
	// mod_timer_pending returns 0 and arms nothing when the timer is idle; once mod_timer has
	// armed it, the same call moves the expiry and returns 1.
	timer_list t;
	setup_timer(&t, record_fn, 1);
	EXPECT_EQ(mod_timer_pending(&t, jiffies + 3), 0);
	EXPECT_FALSE(timer_pending(&t));
	ASSERT_EQ(mod_timer(&t, jiffies + 3), 0);
	EXPECT_EQ(mod_timer_pending(&t, jiffies + 5), 1);
	EXPECT_EQ(t.expires, jiffies + 5);
}

TEST_F(Wheel, DelTimerUnlinksAndPoisons)
{
	timer_list t;
	arm(&t, jiffies + 20, 1);
	EXPECT_EQ(del_timer(&t), 1);
	EXPECT_FALSE(timer_pending(&t));
	// A deleted entry keeps a poison value in prev, while timer_pending already says no. The
	// second delete and the synchronous one both find nothing to do and return 0.
	EXPECT_EQ(t.entry.prev, LIST_POISON2);
	EXPECT_EQ(del_timer(&t), 0);
	EXPECT_EQ(del_timer_sync(&t), 0);
	tick_to(jiffies + 20);
	EXPECT_TRUE(fired.empty());
}

TEST_F(Wheel, AddTimerOnAPendingTimerIsABug)
{
	timer_list t;
	arm(&t, jiffies + 20, 1);
	// The death check runs the call in a child process, so the crash does not end the suite.
	EXPECT_DEATH(add_timer(&t), "");
}

TEST_F(Wheel, ArmingWithoutAFunctionIsABug)
{
	timer_list t;
	init_timer(&t);
	t.function = nullptr;
	EXPECT_DEATH(mod_timer(&t, jiffies + 1), "");
}

// A handler re-arming itself for its own tick runs again at the next pass, not in a loop.
timer_list rearming;
int rearm_runs;
void rearm_fn(unsigned long)
{
	// Re-arms twice and then stops, which gives three runs in all and leaves the timer idle at the
	// end.
	if (++rearm_runs < 3)
		mod_timer(&rearming, jiffies);
}

TEST_F(Wheel, HandlerMayRearmItsOwnTimerForTheSameTick)
{
	rearm_runs = 0;
	setup_timer(&rearming, rearm_fn, 0);
	mod_timer(&rearming, jiffies + 1);
	tick_to(jiffies + 1);
	EXPECT_EQ(rearm_runs, 1);
	tick_to(jiffies + 1);
	EXPECT_EQ(rearm_runs, 2);
	tick_to(jiffies + 1);
	EXPECT_EQ(rearm_runs, 3);
	EXPECT_FALSE(timer_pending(&rearming));
}

// del_timer_sync on another CPU waits for a running handler.
std::atomic<bool> handler_entered, handler_release, handler_done;
void blocking_fn(unsigned long)
{
	// Reports that it has started, then holds the softirq until released. handler_done is set
	// last, so a waiter that returns too early sees it false.
	handler_entered = true;
	while (!handler_release)
		std::this_thread::yield();
	handler_done = true;
}

TEST_F(Wheel, DelTimerSyncWaitsForTheRunningHandler)
{
	handler_entered = handler_release = handler_done = false;
	timer_list t;
	setup_timer(&t, blocking_fn, 0);
	unsigned long e = jiffies + 2;
	mod_timer(&t, e);
	// The counter is moved directly because tick_to would run the blocking handler on this thread
	// and never come back to release it.
	jiffies_64 = jiffies_64 + 2;
	std::thread cpu0([] {
		host_set_cpu(0);
		host_run_softirq(TIMER_SOFTIRQ);
	});
	raise_softirq(TIMER_SOFTIRQ);
	while (!handler_entered)
		std::this_thread::yield();
	host_set_cpu(1);
	// The non-waiting variant must give up with -1, since the handler is known to be running and
	// not yet released.
	EXPECT_EQ(try_to_del_timer_sync(&t), -1);
	bool done_at_return = false;
	std::thread cpu1([&] {
		host_set_cpu(1);
		EXPECT_EQ(del_timer_sync(&t), 0);
		// Copied at the moment del_timer_sync returns. The main thread reads the copy only after
		// the join, so the plain bool is not shared.
		done_at_return = handler_done;
	});
	handler_release = true;
	cpu1.join();
	cpu0.join();
	EXPECT_TRUE(done_at_return);
}

TEST_F(Wheel, HandlersRunAsTheHostAndTheTaskKeepsItsContainer)
{
	ve_struct other{};
	ve_struct *saved = set_exec_env(&other);
	// The handler lambda has to convert to a plain function pointer and can capture nothing, hence
	// the static variable.
	static ve_struct *seen;
	seen = nullptr;
	timer_list t;
	setup_timer(&t, [](unsigned long) { seen = get_exec_env(); }, 0);
	mod_timer(&t, jiffies + 1);
	tick_to(jiffies + 1);
	EXPECT_EQ(seen, &ve0);
	EXPECT_EQ(get_exec_env(), &other);
	set_exec_env(saved);
}

TEST_F(Wheel, AddTimerOnQueuesOnThatCpuAndKicksIt)
{
	start_at(jiffies_64, {0, 1});
	timer_list t;
	setup_timer(&t, record_fn, 5);
	t.expires = jiffies + 3;
	add_timer_on(&t, 1);
	EXPECT_EQ(host_idle_kicks(1), 1);
	tick_to(jiffies + 3);
	EXPECT_TRUE(fired.empty()) << "ran on CPU 0";
	// Jiffies already stand at the expiry, so CPU 1 needs only its own softirq pass to run the
	// timer that CPU 0 left alone.
	host_set_cpu(1);
	host_run_softirq(TIMER_SOFTIRQ);
	EXPECT_EQ(fired.size(), 1u);
}

TEST_F(Wheel, AddTimerOnRecordsItsSiteForTheStatistics)
{
	start_at(jiffies_64, {0, 1});
	tstats::reset_entries();
	// Switched on before arming, because the site is recorded when the timer is queued and the
	// expiry is counted against it later.
	timer_stats_active = 1;
	timer_list t;
	setup_timer(&t, record_fn, 6);
	t.expires = jiffies + 1;
	add_timer_on(&t, 1);
	tick_to(jiffies + 1);
	host_set_cpu(1);
	host_run_softirq(TIMER_SOFTIRQ);
	timer_stats_active = 0;
	ASSERT_EQ(fired.size(), 1u);
	ASSERT_EQ(tstats::nr_entries, 1u) << "the expiry was not counted";
	EXPECT_EQ(tstats::entries[0].timer, &t);
	EXPECT_EQ(tstats::entries[0].count, 1u);
	EXPECT_EQ(tstats::entries[0].pid, current->pid);
}

TEST_F(Wheel, DeadCpusTimersMoveToThisCpu)
{
	start_at(jiffies_64, {0, 1});
	set_cpu_online(1, false);
	timer_list near, far;
	setup_timer(&near, record_fn, 1);
	setup_timer(&far, record_fn, 2);
	// mod_timer queues on the calling CPU, so the test steps onto CPU 1 to fill its wheel. The two
	// distances place one timer in the first level and one in the third, so that the move has to
	// empty more than the near slots.
	host_set_cpu(1);
	mod_timer(&near, jiffies + 2);
	mod_timer(&far, jiffies + 70000);
	host_set_cpu(0);
	timer_cpu_notify(&timers_nb, CPU_DEAD, (void *)1L);
	unsigned long j0 = jiffies;
	tick_to(j0 + 2);
	tick_to(j0 + 70000);
	ASSERT_EQ(fired.size(), 2u);
	EXPECT_EQ(fired[0].at, j0 + 2);
	EXPECT_EQ(fired[1].at, j0 + 70000);
}

TEST_F(Wheel, NextTimerInterruptIgnoresDeferrableTimers)
{
	unsigned long now = jiffies;
	timer_list lazy, busy;
	init_timer_deferrable(&lazy);
	lazy.function = record_fn;
	mod_timer(&lazy, now + 10);
	// With only a deferrable timer queued the answer is the maximum distance, as if the wheel were
	// empty.
	EXPECT_EQ(get_next_timer_interrupt(now), now + NEXT_TIMER_MAX_DELTA);

	setup_timer(&busy, record_fn, 0);
	mod_timer(&busy, now + 20000);  // in tv2: found by the cascade scan
	EXPECT_EQ(get_next_timer_interrupt(now), now + 20000);
	mod_timer(&busy, now + 40);
	EXPECT_EQ(get_next_timer_interrupt(now), now + 40);
	del_timer(&busy);
	EXPECT_EQ(get_next_timer_interrupt(now), now + NEXT_TIMER_MAX_DELTA);
	// The deferrable one still runs at a tick taken for another reason.
	tick_to(now + 10);
	EXPECT_EQ(fired.size(), 1u);
}

TEST_F(Wheel, RoundJiffies)
{
	jiffies_64 = 1000;
	// Jiffies are 1000 and a second has 250 ticks. A remainder below 62, a quarter second, rounds
	// down: 2561 gives 2500 and 2562 gives 2750. For CPU 1 the skew of 3 is added before rounding
	// and taken off again after: 2558 + 3 = 2561 rounds to 2500, which gives 2497.
	struct {
		unsigned long j;
		int cpu;
		unsigned long down, up;
	} cases[] = {
		{250 * 10 + 61, 0, 250 * 10, 250 * 11},
		{250 * 10 + 62, 0, 250 * 11, 250 * 11},
		{250 * 10 + 58, 1, 250 * 10 - 3, 250 * 11 - 3},  // skewed by 3 ticks per CPU
		{250 * 10 + 59, 1, 250 * 11 - 3, 250 * 11 - 3},
		{1010, 0, 1010, 1250},  // rounding down would land in the past
		{250 * 10, 0, 250 * 10, 250 * 11},  // up always moves
	};
	for (const auto &c : cases) {
		EXPECT_EQ(__round_jiffies(c.j, c.cpu), c.down) << c.j << " cpu " << c.cpu;
		EXPECT_EQ(__round_jiffies_up(c.j, c.cpu), c.up) << c.j << " cpu " << c.cpu;
		// The relative form takes and returns distances from now, so both sides are shifted by the
		// 1000 set above.
		EXPECT_EQ(__round_jiffies_relative(c.j - 1000, c.cpu), c.down - 1000);
	}
}

TEST_F(Wheel, TickRunsLowResolutionHrtimersAndRaisesTheSoftirq)
{
	// Passes 1 where tick_to passes 0, so the softirq is seen raised for both values of the
	// argument.
	update_process_times(1);
	EXPECT_TRUE(host_softirq_pending(TIMER_SOFTIRQ));
}
}
