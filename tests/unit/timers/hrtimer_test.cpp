// High-resolution timers on the host clock: forwarding, expiry order in low-resolution mode,
// and the one-shot device in high-resolution mode with its hang protection.
#include <vector>

#include <gtest/gtest.h>

#include "boot_once.h"
#include "clock_host.h"
#include "host_kernel.h"
#include "tick_host.h"

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/smp.h>
#include <quorv/timekeeping.h>

namespace {

// Collects the tags of expired timers in the order their callbacks ran, which is what most tests
// compare. The host clock moves only when told to, so a test sets it and then runs expiry itself:
// hrtimer_run_queues in low-resolution mode, or hrtimer_interrupt and the softirq once go_highres
// has switched CPU 0. SetUp empties the list and prepares CPU 0 again with the clock at
// 1000000000, the base of the absolute expiries used below.
std::vector<int> order;

// The timer is embedded so that a callback, which is given only the hrtimer, can find its tag
// through container_of.
struct tagged {
	hrtimer timer;
	int tag;
};

hrtimer_restart record_tag(hrtimer *t)
{
	order.push_back(container_of(t, tagged, timer)->tag);
	return HRTIMER_NORESTART;
}

class Hrtimer : public ::testing::Test {
protected:
	void SetUp() override
	{
		order.clear();
		host_set_cpu(0);
		timers_boot_once();
		// Prepares CPU 0 afresh, so that a test which left it in high-resolution mode does not
		// affect the next one. The notifier takes the CPU number as a pointer.
		hrtimer_cpu_notify(&hrtimers_nb, CPU_UP_PREPARE, (void *)0L);
		host_clock_set(1000000000);
	}
	static void init(tagged *t, int tag, int clock = CLOCK_MONOTONIC, hrtimer_mode mode = HRTIMER_MODE_ABS)
	{
		hrtimer_init(&t->timer, clock, mode);
		t->timer.function = record_tag;
		t->tag = tag;
	}
	// Switches CPU 0 to high-resolution mode the way its timer softirq does.
	static void go_highres()
	{
		// The switch is refused until the tick layer allows one-shot mode, so this must come
		// before hrtimer_run_pending. A resolution of 1 ns then shows that the switch took place.
		host_tick_allow_oneshot(true);
		hrtimer_run_pending();
		timespec res;
		hrtimer_get_res(CLOCK_MONOTONIC, &res);
		ASSERT_EQ(res.tv_nsec, 1);
	}
};

TEST_F(Hrtimer, ForwardCountsOverrunsAndLeavesTheExpiryAfterNow)
{
	constexpr ktime_t iv = 10000000;  // 10 ms, above the low resolution
	// A timer due exactly now already counts one overrun, since the new expiry must lie after now.
	// At 10.5 intervals late, ten steps still leave the expiry in the past, so an eleventh is
	// added and it ends half an interval ahead.
	struct {
		ktime_t now_after;  // now - expiry
		ktime_t interval;
		u64 overruns;
		ktime_t expiry_after_now;  // expiry - now afterwards
	} cases[] = {
		{-1, iv, 0, 1},                  // not yet due: nothing moves
		{0, iv, 1, iv},
		{iv, iv, 2, iv},
		{10 * iv + iv / 2, iv, 11, iv / 2},
		{1000, 1000, 1, 4000250 - 1000},  // an interval below the resolution is raised to it
		{3 * (1LL << 33), 1LL << 33, 4, 1LL << 33},  // a divisor wider than 32 bits
	};
	for (const auto &c : cases) {
		tagged t;
		init(&t, 0);
		hrtimer_set_expires(&t.timer, 5000000000LL);
		ktime_t now = 5000000000LL + c.now_after;
		EXPECT_EQ(hrtimer_forward(&t.timer, now, c.interval), c.overruns) << c.now_after;
		EXPECT_EQ(hrtimer_get_expires(&t.timer) - now, c.expiry_after_now) << c.now_after;
		EXPECT_EQ(hrtimer_get_softexpires(&t.timer), hrtimer_get_expires(&t.timer));
	}
	// With slack, the overruns count against the hard expiry and both expiries move together.
	tagged t;
	init(&t, 0);
	hrtimer_set_expires_range_ns(&t.timer, 5000000000LL, 700);
	// The hard expiry is 700 ns later than the soft one, so now is just under two intervals past
	// it and two steps suffice. Counting from the soft expiry would give three.
	EXPECT_EQ(hrtimer_forward(&t.timer, 5000000000LL + 2 * iv, iv), 2u);
	EXPECT_EQ(hrtimer_get_softexpires(&t.timer), 5000000000LL + 2 * iv);
	EXPECT_EQ(hrtimer_get_expires(&t.timer), 5000000000LL + 2 * iv + 700) << "only the hard expiry must be after now";
}

TEST_F(Hrtimer, LowResolutionTimersRunByExpiryThenStartOrder)
{
	tagged t[6];
	const ktime_t base = 1000000000;
	// Timers 1, 3 and 4 share an expiry and must run in the order they were started. Timer 5 lies
	// well beyond the first run and tests the exact boundary.
	const ktime_t expiry[6] = {base + 300, base + 100, base + 200, base + 100, base + 100, base + 5000000};
	for (int i = 0; i < 6; i++) {
		init(&t[i], i);
		EXPECT_EQ(hrtimer_start(&t[i].timer, expiry[i], HRTIMER_MODE_ABS), 0);
	}
	host_clock_set(base + 1000);
	hrtimer_run_queues();
	EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 2, 0}));
	EXPECT_TRUE(hrtimer_active(&t[5].timer));
	host_clock_set(base + 5000000);
	hrtimer_run_queues();
	EXPECT_EQ(order.size(), 5u) << "runs only once the tick time is strictly after the expiry";
	host_clock_set(base + 5000001);
	hrtimer_run_queues();
	EXPECT_EQ(order.size(), 6u);
	EXPECT_FALSE(hrtimer_active(&t[5].timer));
}

TEST_F(Hrtimer, StartAndCancelReportWhetherTheTimerWasQueued)
{
	tagged t;
	init(&t, 0);
	EXPECT_EQ(hrtimer_try_to_cancel(&t.timer), 0);
	EXPECT_EQ(hrtimer_start(&t.timer, 500, HRTIMER_MODE_REL), 0);
	EXPECT_EQ(hrtimer_get_remaining(&t.timer), 500);
	// Starting a queued timer moves it instead of queueing it twice; the result 1 says that it was
	// pending, and the next event is now 900 ns away.
	EXPECT_EQ(hrtimer_start(&t.timer, 900, HRTIMER_MODE_REL), 1);
	EXPECT_EQ(hrtimer_get_next_event(), 900);
	EXPECT_EQ(hrtimer_cancel(&t.timer), 1);
	EXPECT_FALSE(hrtimer_active(&t.timer));
	// KTIME_MAX stands for an empty queue.
	EXPECT_EQ(hrtimer_get_next_event(), KTIME_MAX);
	host_clock_advance(1000);
	hrtimer_run_queues();
	EXPECT_TRUE(order.empty());
}

TEST_F(Hrtimer, RelativeWallClockTimerRunsOnTheMonotonicClock)
{
	tagged rel, abs;
	init(&rel, 1, CLOCK_REALTIME, HRTIMER_MODE_REL);
	init(&abs, 2, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	EXPECT_EQ(rel.timer.base->index, CLOCK_MONOTONIC);
	EXPECT_EQ(abs.timer.base->index, CLOCK_REALTIME);
	hrtimer_start(&rel.timer, 1000, HRTIMER_MODE_REL);
	// The wall clock jumps an hour ahead: the relative timer does not notice.
	host_clock_set_wall_offset(3600LL * 1000000000);
	// Only 500 of the 1000 ns have passed. On the wall clock base the jump of an hour would have
	// made the timer due already.
	host_clock_advance(500);
	hrtimer_run_queues();
	EXPECT_TRUE(order.empty());
	host_clock_advance(600);
	hrtimer_run_queues();
	EXPECT_EQ(order, std::vector<int>{1});
}

TEST_F(Hrtimer, HighResolutionProgramsTheDeviceForTheEarliestTimer)
{
	go_highres();
	tagged a, b;
	init(&a, 1);
	init(&b, 2);
	hrtimer_start(&a.timer, 1000000000 + 5000, HRTIMER_MODE_ABS);
	EXPECT_EQ(host_tick_programmed(), 1000000000 + 5000);
	hrtimer_start(&b.timer, 1000000000 + 2000, HRTIMER_MODE_ABS);
	EXPECT_EQ(host_tick_programmed(), 1000000000 + 2000);
	// Cancelling the first timer moves the device on to the next one.
	hrtimer_cancel(&b.timer);
	EXPECT_EQ(host_tick_programmed(), 1000000000 + 5000);

	host_clock_set(1000000000 + 5000);
	// The clock stands exactly at the expiry and the timer runs, unlike in low-resolution mode,
	// where the time must be past it.
	hrtimer_interrupt(host_tick_device());
	EXPECT_EQ(order, std::vector<int>{1});
}

TEST_F(Hrtimer, TimerStartedInThePastRunsFromTheSoftirq)
{
	go_highres();
	tagged t;
	init(&t, 7);
	hrtimer_start(&t.timer, 5, HRTIMER_MODE_ABS);
	// The device cannot be programmed for a time already gone, so the start raises the softirq
	// instead. The callback must not run inside hrtimer_start, whose caller may hold locks that it
	// needs.
	EXPECT_TRUE(order.empty());
	ASSERT_TRUE(host_softirq_pending(HRTIMER_SOFTIRQ));
	host_run_softirq(HRTIMER_SOFTIRQ);
	EXPECT_EQ(order, std::vector<int>{7});
}

// A periodic callback slower than its period keeps the interrupt busy.
hrtimer_restart slow_periodic(hrtimer *t)
{
	// Forwarding comes before the 3 ms of work, so the new expiry, at most 1 ms ahead, has passed
	// again by the time the callback returns.
	hrtimer_forward(t, ktime_get(), 1000000);
	host_clock_advance(3000000);
	return HRTIMER_RESTART;
}

TEST_F(Hrtimer, InterruptGivesUpAfterThreePassesAndDelaysTheNextEvent)
{
	go_highres();
	hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = slow_periodic;
	hrtimer_start(&t, 1000000000 + 1000000, HRTIMER_MODE_ABS);
	host_clock_set(1000000000 + 1000000);
	// Only the callback moves the clock, so the time spent in the interrupt is exactly three
	// passes of 3 ms. The next event is then put off by the same 9 ms.
	ktime_t entry = ktime_get();
	hrtimer_interrupt(host_tick_device());
	ktime_t delta = ktime_get() - entry;
	EXPECT_EQ(delta, 3 * 3000000);
	EXPECT_EQ(host_tick_programmed(), ktime_get() + delta);
	EXPECT_EQ(t.base->cpu_base->nr_hangs, 1u);
	EXPECT_EQ(t.base->cpu_base->nr_retries, 3u);
	EXPECT_EQ(t.base->cpu_base->max_hang_time, delta);
	EXPECT_TRUE(t.base->cpu_base->hang_detected);

	// While the hang delay stands, a new earlier timer does not pull the device forward.
	hrtimer early;
	hrtimer_init(&early, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	early.function = [](hrtimer *) { return HRTIMER_NORESTART; };
	int programmed = host_tick_program_count();
	hrtimer_start(&early, ktime_get() + 10, HRTIMER_MODE_ABS);
	EXPECT_EQ(host_tick_program_count(), programmed);
	// The timer must be off the queue before the next interrupt, which is there to run only the
	// slow one.
	hrtimer_cancel(&early);

	// The message is printed once per boot, however often it hangs.
	hrtimer_interrupt(host_tick_device());
	// The second search starts just after the first match, so it finds nothing when the message
	// appears once or not at all.
	size_t first = host_log().find("hrtimer: interrupt took ");
	EXPECT_EQ(host_log().find("hrtimer: interrupt took ", first == std::string::npos ? 0 : first + 1),
		  std::string::npos);
	// The callback always restarts, so the timer is still queued and would outlive this stack
	// variable.
	hrtimer_cancel(&t);
}

TEST_F(Hrtimer, RestartingCallbackIsQueuedAgain)
{
	hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	// A lambda can become a plain function pointer only without captures, so the counter is static
	// and is reset by hand.
	static int runs;
	runs = 0;
	t.function = [](hrtimer *self) {
		runs++;
		hrtimer_forward(self, ktime_get(), 10000000);
		return HRTIMER_RESTART;
	};
	hrtimer_start(&t, 1000000000 + 10, HRTIMER_MODE_ABS);
	for (int i = 1; i <= 3; i++) {
		// The first expiry is 10 ns after the start and the later ones 10 ms apart, so a step of
		// 10 ms makes exactly one run due.
		host_clock_advance(10000000);
		hrtimer_run_queues();
		EXPECT_EQ(runs, i);
		EXPECT_TRUE(hrtimer_is_queued(&t));
	}
	hrtimer_cancel(&t);
	EXPECT_FALSE(hrtimer_active(&t));
}

TEST_F(Hrtimer, ZeroTimeoutReturnsAtOnceInEveryMode)
{
	ktime_t zero = 0;
	// A zero timeout has already expired, so the call returns 0 without sleeping.
	EXPECT_EQ(schedule_hrtimeout(&zero, HRTIMER_MODE_ABS), 0);
	EXPECT_EQ(schedule_hrtimeout(&zero, HRTIMER_MODE_REL), 0);
}

TEST_F(Hrtimer, DeadCpusTimersMoveHere)
{
	set_cpu_possible(1, true);
	hrtimer_cpu_notify(&hrtimers_nb, CPU_UP_PREPARE, (void *)1L);
	// A timer is queued on the CPU that starts it, so the test acts as CPU 1 here.
	host_set_cpu(1);
	tagged t;
	init(&t, 3);
	hrtimer_start(&t.timer, 100, HRTIMER_MODE_REL);
	host_set_cpu(0);
	// Sent while running as CPU 0, which takes over the timers still pending on CPU 1.
	hrtimer_cpu_notify(&hrtimers_nb, CPU_DEAD, (void *)1L);
	host_clock_advance(200);
	hrtimer_run_queues();
	EXPECT_EQ(order, std::vector<int>{3});
	set_cpu_possible(1, false);
}
}
