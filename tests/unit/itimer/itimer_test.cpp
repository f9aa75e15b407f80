// Interval timers and the classic time calls: alarm's rounding, arming and disarming
// ITIMER_REAL, its signal and re-arm on dequeue, argument checks, and the time zone's first
// setting.
#include "task_world.h"

#include "capable_host.h"
#include "hrtimer_host.h"

#include <quorv/errno.h>
#include <quorv/syscalls.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>

namespace {

// ktime_t values here are in nanoseconds, so this is one millisecond and 10000 * MS is 10 s.
constexpr ktime_t MS = 1000000;

class Itimer : public TaskWorld {
protected:
	void SetUp() override
	{
		TaskWorld::SetUp();
		handle_every_signal();
	}
};

// A case arms a 10 s alarm, advances the clock and cancels; the cancelling call returns the
// seconds that were left. With 2500 ms left the clock moves 7500 ms and the call returns 3. With
// 300 ms left it returns 1, because 0 would tell the caller that no alarm was pending.
TEST_F(Itimer, AlarmReportsTheOldTimeRoundedSoAPendingAlarmNeverReportsZero)
{
	struct {
		ktime_t left;
		unsigned expected;
	} cases[] = {
		{300 * MS, 1},   // no whole seconds but some left
		{2500 * MS, 3},  // half a second rounds up
		{2400 * MS, 2},
		{0, 0},          // nothing pending
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.left);
		// The 0 also shows that the case before left no alarm behind.
		EXPECT_EQ(alarm_setitimer(10), 0u);
		// Let the 10 s alarm run down to the time left.
		host_hrtimer_advance(10000 * MS - c.left);
		// The full 10 s have passed, so the alarm has expired and its signal is queued. alarm sets
		// no interval, so taking the signal must not start the timer again.
		if (c.left == 0) {
			EXPECT_TRUE(group_pending(SIGALRM));
			siginfo_t info;
			EXPECT_EQ(dequeue(&info), SIGALRM);
		}
		EXPECT_EQ(alarm_setitimer(0), c.expected);
		EXPECT_FALSE(hrtimer_active(&sig->real_timer));
	}
}

TEST_F(Itimer, DisarmingReportsTheRemainingTimeAndAnExpiredOneShotReadsZero)
{
	itimerval v{}, old{};
	// it_interval stays zero from the initializer, which makes this a one-shot timer.
	v.it_value.tv_sec = 2;
	ASSERT_EQ(do_setitimer(ITIMER_REAL, &v, nullptr), 0);
	host_hrtimer_advance(500 * MS);

	itimerval zero{};
	ASSERT_EQ(do_setitimer(ITIMER_REAL, &zero, &old), 0);
	EXPECT_EQ(old.it_value.tv_sec, 1);
	EXPECT_EQ(old.it_value.tv_usec, 500000);
	EXPECT_FALSE(hrtimer_active(&sig->real_timer));
	// Far beyond the original 2 s expiry: a disarmed timer must not fire late.
	host_hrtimer_advance(5000 * MS);
	EXPECT_FALSE(group_pending(SIGALRM));

	// 1000 us is exactly the one MS advanced below. The signal stays queued, so the read that
	// follows sees the timer between expiry and dequeue.
	v.it_value = {0, 1000};
	ASSERT_EQ(do_setitimer(ITIMER_REAL, &v, nullptr), 0);
	host_hrtimer_advance(MS);
	EXPECT_TRUE(group_pending(SIGALRM));
	itimerval now;
	ASSERT_EQ(do_getitimer(ITIMER_REAL, &now), 0);
	EXPECT_EQ(now.it_value.tv_sec, 0);
	EXPECT_EQ(now.it_value.tv_usec, 0);
}

// The first expiry comes after 100 ms and the next is due 250 ms after the dequeue. Because the
// restart waits for the dequeue, a process that leaves SIGALRM pending causes no further expiries.
TEST_F(Itimer, PeriodicRealTimerIsReArmedWhenItsSignalIsDequeued)
{
	itimerval v{};
	v.it_value = {0, 100000};
	v.it_interval = {0, 250000};
	ASSERT_EQ(do_setitimer(ITIMER_REAL, &v, nullptr), 0);
	host_hrtimer_advance(100 * MS);
	EXPECT_TRUE(group_pending(SIGALRM));
	// Not re-armed by the expiry itself.
	EXPECT_FALSE(hrtimer_active(&sig->real_timer));

	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGALRM);
	ASSERT_TRUE(hrtimer_active(&sig->real_timer));
	itimerval now;
	ASSERT_EQ(do_getitimer(ITIMER_REAL, &now), 0);
	EXPECT_EQ(now.it_interval.tv_usec, 250000);
	// The whole interval is left because the clock has not moved since the dequeue.
	EXPECT_EQ(now.it_value.tv_usec, 250000);
}

TEST_F(Itimer, ArgumentsAreChecked)
{
	struct {
		int which;
		timeval value, interval;
		int expected;
	} cases[] = {
		{ITIMER_REAL, {0, 1000000}, {0, 0}, -EINVAL},
		{ITIMER_REAL, {-1, 0}, {0, 0}, -EINVAL},
		{ITIMER_REAL, {0, 0}, {0, -1}, -EINVAL},
		{3, {1, 0}, {0, 0}, -EINVAL},
		{ITIMER_REAL, {0, 999999}, {0, 0}, 0},
	};
	// The order of the cases matters: the last one is the only one accepted, and the sys_setitimer
	// check below reads its 999999 us back.
	for (auto &c : cases) {
		// itimerval holds the interval first and the value second.
		itimerval v{c.interval, c.value};
		EXPECT_EQ(do_setitimer(c.which, &v, nullptr), c.expected) << c.which << " " << c.value.tv_usec;
	}
	EXPECT_EQ(sys_getitimer(ITIMER_REAL, nullptr), -EFAULT);
	itimerval out;
	EXPECT_EQ(sys_getitimer(7, &out), -EINVAL);
	// A null new value disarms; the old one still comes back.
	EXPECT_EQ(sys_setitimer(ITIMER_REAL, nullptr, &out), 0);
	EXPECT_EQ(out.it_value.tv_usec, 999999);
	// A bad address that is not null fails the copy, whereas null is taken as a request to disarm.
	EXPECT_EQ(sys_setitimer(ITIMER_REAL, reinterpret_cast<itimerval *>(16), nullptr), -EFAULT);
}

// The wall clock's records are set directly: the calls only move them.
class TimeCalls : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_xtime = xtime;
		saved_wtm = wall_to_monotonic;
		saved_tz = sys_tz;
		saved_first = firsttime;
		// The shift by the first time zone happens once, so the flag is set again for whichever
		// test runs next.
		firsttime = 1;
		sys_tz = {};
	}
	void TearDown() override
	{
		xtime = saved_xtime;
		wall_to_monotonic = saved_wtm;
		sys_tz = saved_tz;
		firsttime = saved_first;
	}
	timespec saved_xtime, saved_wtm;
	struct timezone saved_tz;
	int saved_first;
};

TEST_F(TimeCalls, FirstTimeZoneWithoutATimeShiftsTheWallClockOnly)
{
	xtime = {100000, 5};
	wall_to_monotonic = {-99000, 0};
	struct timezone tz = {-60, 0};  // an hour east of Greenwich
	ASSERT_EQ(sys_settimeofday(nullptr, &tz), 0);
	EXPECT_EQ(sys_tz.tz_minuteswest, -60);
	// A zone of -60 minutes moves the clock by -60 * 60 s, to 96400. wall_to_monotonic moves the
	// other way, from -99000 to -95400, which keeps the sum at 1000.
	EXPECT_EQ(xtime.tv_sec, 100000 - 3600);
	EXPECT_EQ(xtime.tv_nsec, 5);
	// Monotonic = wall + wall_to_monotonic stays put.
	EXPECT_EQ(xtime.tv_sec + wall_to_monotonic.tv_sec, 1000);

	// The first-setting flag is used up by now: the zone is stored, but the clock stays at 96400.
	tz = {120, 1};
	ASSERT_EQ(sys_settimeofday(nullptr, &tz), 0);
	EXPECT_EQ(sys_tz.tz_minuteswest, 120);
	EXPECT_EQ(xtime.tv_sec, 100000 - 3600);

	struct timezone got;
	ASSERT_EQ(sys_gettimeofday(nullptr, &got), 0);
	EXPECT_EQ(got.tz_minuteswest, 120);
	EXPECT_EQ(got.tz_dsttime, 1);
}

TEST_F(TimeCalls, SettingTheTimeChecksTheValueTheCapabilityAndTheCopies)
{
	// 4294968 us times 1000 is 4294968000, which is 704 more than 2^32. In 32 bits a check made
	// after scaling would see a valid 704 ns, so the microseconds have to be checked before.
	struct {
		timeval tv;
		bool allowed;
		long expected;
	} cases[] = {
		{{1, 1000000}, true, -EINVAL},
		{{1, -1}, true, -EINVAL},
		{{-1, 0}, true, -EINVAL},
		{{1, 4294968}, true, -EINVAL},  // would wrap into range once scaled
		{{1000, 0}, false, -EPERM},
	};
	for (auto &c : cases) {
		host_set_capable(c.allowed);
		EXPECT_EQ(sys_settimeofday(&c.tv, nullptr), c.expected) << c.tv.tv_sec << " " << c.tv.tv_usec;
	}
	// With the capability granted, -EFAULT can only come from the copy and not from the permission
	// check.
	host_set_capable(true);
	EXPECT_EQ(sys_settimeofday(reinterpret_cast<timeval *>(8), nullptr), -EFAULT);
	EXPECT_EQ(sys_gettimeofday(reinterpret_cast<timeval *>(8), nullptr), -EFAULT);
	time_t t;
	EXPECT_EQ(sys_time(&t), t);
	EXPECT_EQ(sys_time(reinterpret_cast<time_t *>(4)), -EFAULT);
	host_set_capable(false);
	time_t when = 5;
	EXPECT_EQ(sys_stime(&when), -EPERM);
}

}  // namespace
