// POSIX clocks and timers over the host hrtimers: the clock table, timer ids, the signal of a
// timer, overruns of a blocked or ignored periodic timer, reading a timer, and lookups that
// must fail.
#include "task_world.h"

#include "capable_host.h"
#include "hrtimer_host.h"

#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/posix-timers.h>
#include <quorv/syscalls.h>

namespace {

constexpr long MS = 1000000;

class PosixTimers : public TaskWorld {
protected:
	void SetUp() override
	{
		TaskWorld::SetUp();
		handle_every_signal();
		// The clock table and the id space are set up once, as at boot; every test deletes
		// its timers, so ids start again from 0.
		static bool booted;
		if (!booted) {
			idr_init_cache();
			init_posix_timers();
			booted = true;
		}
	}
	void TearDown() override
	{
		exit_itimers(sig);
		TaskWorld::TearDown();
	}

	int create(clockid_t clock, sigevent *ev = nullptr)
	{
		int id = -1;
		EXPECT_EQ(sys_timer_create(clock, ev, &id), 0);
		return id;
	}

	long arm(int id, long value_ns, long interval_ns, int flags = 0)
	{
		itimerspec spec{};
		spec.it_value = {value_ns / 1000000000, value_ns % 1000000000};
		spec.it_interval = {interval_ns / 1000000000, interval_ns % 1000000000};
		return sys_timer_settime(id, flags, &spec, nullptr);
	}

	itimerspec get(int id)
	{
		itimerspec cur;
		EXPECT_EQ(sys_timer_gettime(id, &cur), 0);
		return cur;
	}
};

TEST_F(PosixTimers, ClockTable)
{
	timespec ts;
	struct {
		clockid_t clock;
		long getres, res_nsec, settime, create;
	} cases[] = {
		{CLOCK_REALTIME, 0, 1, -EPERM, 0},  // the host hrtimers run in high resolution
		{CLOCK_MONOTONIC, 0, 1, -EINVAL, 0},
		{CLOCK_MONOTONIC_RAW, 0, 1, -EINVAL, -EOPNOTSUPP},
		{CLOCK_REALTIME_COARSE, 0, 4000250, -EINVAL, -EOPNOTSUPP},
		{CLOCK_MONOTONIC_COARSE, 0, 4000250, -EINVAL, -EOPNOTSUPP},
		{7, -EINVAL, 0, -EINVAL, -EINVAL},
		{16, -EINVAL, 0, -EINVAL, -EINVAL},
		{CLOCK_PROCESS_CPUTIME_ID, -EINVAL, 0, -EINVAL, -EINVAL},  // no CPU clocks yet
	};
	host_set_capable(false);
	for (auto &c : cases) {
		SCOPED_TRACE(c.clock);
		ts = {-1, -1};
		EXPECT_EQ(sys_clock_getres(c.clock, &ts), c.getres);
		if (!c.getres) {
			EXPECT_EQ(ts.tv_sec, 0);
			EXPECT_EQ(ts.tv_nsec, c.res_nsec);
			EXPECT_EQ(sys_clock_getres(c.clock, nullptr), 0);
		}
		timespec set = {1000, 0};
		EXPECT_EQ(sys_clock_settime(c.clock, &set), c.settime);
		int id = -1;
		EXPECT_EQ(sys_timer_create(c.clock, nullptr, &id), c.create);
	}
	host_set_capable(true);
	EXPECT_EQ(sys_clock_gettime(CLOCK_MONOTONIC, reinterpret_cast<timespec *>(8)), -EFAULT);
	EXPECT_EQ(sys_clock_gettime(CLOCK_MONOTONIC, &ts), 0);
	timespec bad = {0, 1000000000};
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &bad, nullptr), -EINVAL);
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC_RAW, 0, &ts, nullptr), -EOPNOTSUPP);
}

TEST_F(PosixTimers, DefaultSignalIsSigalrmCarryingTheIdAndIdsStartAtZero)
{
	int first = create(CLOCK_MONOTONIC);
	int second = create(CLOCK_REALTIME);
	EXPECT_EQ(first, 0);
	EXPECT_EQ(second, 1);

	ASSERT_EQ(arm(second, MS, 0), 0);
	host_hrtimer_advance(MS);
	siginfo_t info;
	ASSERT_EQ(dequeue(&info), SIGALRM);
	EXPECT_EQ(info.si_code, SI_TIMER);
	EXPECT_EQ(info.si_value.sival_int, second);
	EXPECT_EQ(info.si_tid, second);

	// An expired one-shot timer reads as disarmed.
	itimerspec cur = get(second);
	EXPECT_EQ(cur.it_value.tv_sec, 0);
	EXPECT_EQ(cur.it_value.tv_nsec, 0);
	EXPECT_EQ(cur.it_interval.tv_nsec, 0);

	EXPECT_EQ(sys_timer_delete(first), 0);
	EXPECT_EQ(sys_timer_delete(first), -EINVAL);
	EXPECT_EQ(create(CLOCK_MONOTONIC), first);  // the lowest free id again
}

TEST_F(PosixTimers, OverrunsOfABlockedPeriodicTimerAreReportedOnDequeue)
{
	int id = create(CLOCK_MONOTONIC);
	sigaddset(&init_task.blocked, SIGALRM);
	ASSERT_EQ(arm(id, MS, MS), 0);
	host_hrtimer_advance(MS);
	// Queued and blocked: the timer waits for the signal to be taken.
	k_itimer *timr = list_entry(sig->posix_timers.next, k_itimer, list);
	EXPECT_FALSE(hrtimer_active(&timr->it.real.timer));
	host_hrtimer_advance(10 * MS);

	sigdelset(&init_task.blocked, SIGALRM);
	siginfo_t info;
	ASSERT_EQ(dequeue(&info), SIGALRM);
	EXPECT_EQ(sys_timer_getoverrun(id), 10);
	EXPECT_EQ(info.si_overrun, 10);
	// Re-armed after the current time.
	itimerspec cur = get(id);
	EXPECT_GT(cur.it_value.tv_nsec, 0);
	EXPECT_LE(cur.it_value.tv_nsec, MS);
}

TEST_F(PosixTimers, IgnoredFastTimerExpiresAtMostOncePer4ms)
{
	sighand->action[SIGALRM - 1].sa.sa_handler = SIG_IGN;
	int id = create(CLOCK_MONOTONIC);
	ASSERT_EQ(arm(id, 100000, 100000), 0);
	host_hrtimer_advance(100000);
	EXPECT_FALSE(group_pending(SIGALRM));
	// Re-armed at least 4 ms ahead instead of every 100 us.
	itimerspec cur = get(id);
	EXPECT_GE(cur.it_value.tv_nsec, 4 * MS - 100000);
	EXPECT_EQ(cur.it_interval.tv_nsec, 100000);
}

TEST_F(PosixTimers, ReadingATimer)
{
	host_hrtimer_advance(10 * MS);
	int id = create(CLOCK_MONOTONIC);
	// Armed at an absolute time already past, not yet run: 1 ns left.
	ASSERT_EQ(arm(id, 5 * MS, 0, TIMER_ABSTIME), 0);
	EXPECT_EQ(get(id).it_value.tv_nsec, 1);
	ASSERT_EQ(arm(id, 0, 0), 0);  // disarmed: it sends nothing

	// Without a signal the timer only keeps time; once over it reads 0.
	sigevent ev{};
	ev.sigev_notify = SIGEV_NONE;
	int quiet = create(CLOCK_MONOTONIC, &ev);
	ASSERT_EQ(arm(quiet, 2 * MS, 0), 0);
	EXPECT_EQ(get(quiet).it_value.tv_nsec, 2 * MS);
	host_hrtimer_advance(3 * MS);
	EXPECT_FALSE(group_pending(SIGALRM));
	EXPECT_EQ(get(quiet).it_value.tv_nsec, 0);

	itimerspec bad{};
	bad.it_value = {0, 1000000000};
	EXPECT_EQ(sys_timer_settime(id, 0, &bad, nullptr), -EINVAL);
	EXPECT_EQ(sys_timer_settime(id, 0, nullptr, nullptr), -EINVAL);
	EXPECT_EQ(sys_timer_settime(id + 100, 0, &bad, nullptr), -EINVAL);
}

TEST_F(PosixTimers, BadSigeventsAndOtherProcessesTimersAreRefused)
{
	struct {
		int notify, signo, tid;
	} cases[] = {
		{SIGEV_SIGNAL, 0, 0},
		{SIGEV_SIGNAL, 65, 0},
		{SIGEV_SIGNAL | SIGEV_THREAD_ID, SIGUSR1, 99999},  // no such thread
		{SIGEV_NONE | SIGEV_THREAD_ID, SIGUSR1, 0},
	};
	for (auto &c : cases) {
		sigevent ev{};
		ev.sigev_notify = c.notify;
		ev.sigev_signo = c.signo;
		ev.sigev_notify_thread_id = c.tid;
		int id;
		EXPECT_EQ(sys_timer_create(CLOCK_MONOTONIC, &ev, &id), -EINVAL) << c.notify << " " << c.signo;
	}
	int id;
	EXPECT_EQ(sys_timer_create(CLOCK_MONOTONIC, nullptr, reinterpret_cast<int *>(4)), -EFAULT);
	EXPECT_EQ(sys_timer_create(CLOCK_MONOTONIC, reinterpret_cast<sigevent *>(4), &id), -EFAULT);

	id = create(CLOCK_MONOTONIC);
	signal_struct *mine = init_task.signal;
	signal_struct other{};
	init_task.signal = &other;
	itimerspec cur;
	EXPECT_EQ(sys_timer_gettime(id, &cur), -EINVAL);
	EXPECT_EQ(sys_timer_getoverrun(id), -EINVAL);
	EXPECT_EQ(sys_timer_delete(id), -EINVAL);
	init_task.signal = mine;
	EXPECT_EQ(sys_timer_getoverrun(id), 0);
}

}  // namespace
