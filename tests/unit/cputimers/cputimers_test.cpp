// CPU-time clocks and timers on the boot task as a one-thread process: resolutions and refusals,
// overrun counting, the per-list firing bound of the tick, ITIMER_PROF's rounding payback,
// the CPU-time limit's signals and the remaining time kept at exit.
#include <gtest/gtest.h>

#include "task_world.h"

#include <cstring>
#include <memory>
#include <vector>

#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/posix-timers.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

namespace {

// Drives the CPU timer code directly on init_task, whose CPU time moves only when a test changes
// it. SetUp zeroes the task's times and sets up its timer lists again. A test then creates timers
// with new_timer(), arms them with set(), and either writes init_task.utime itself or calls
// tick(), which adds time and runs the expiry check. Results are read from a timer's expires and
// it_overrun, or from the signals pending for the group. Because init_task outlives the fixture,
// TearDown has to unlink the timers that the fixture owns.
class CpuTimers : public TaskWorld {
protected:
	void SetUp() override
	{
		TaskWorld::SetUp();
		handle_every_signal();
		init_task.utime = init_task.stime = 0;
		init_task.exit_state = 0;
		init_task.flags &= ~TASKF_EXITING;
		INIT_LIST_HEAD(&init_task.thread_group);
		posix_cpu_timers_init(&init_task);
		init_posix_cpu_timers();
	}
	void TearDown() override
	{
		// The timers are linked into lists whose heads belong to the task and its group, while
		// their memory goes with the fixture. Without unlinking, those heads would point to freed
		// memory.
		for (auto &t : timers) {
			if (t->it.cpu.task) {
				list_del_init(&t->it.cpu.entry);
				t->it.cpu.task = nullptr;
			}
		}
		TaskWorld::TearDown();
	}

	// A timer on a clock of the boot task; notify none, or (as a sleeper) waking the task.
	k_itimer *new_timer(clockid_t clock, int notify)
	{
		timers.push_back(std::make_unique<k_itimer>());
		k_itimer *t = timers.back().get();
		spin_lock_init(&t->it_lock);
		t->it_clock = clock;
		t->it_sigev_notify = notify;
		t->it_pid = reinterpret_cast<struct pid *>(&init_task);
		// Overruns count up from -1, so six periods found in one read leave 5.
		t->it_overrun = -1;
		EXPECT_EQ(posix_cpu_timer_create(t), 0);
		return t;
	}

	int set(k_itimer *t, long value_ns, long interval_ns, itimerspec *old = nullptr)
	{
		itimerspec its = {};
		its.it_value.tv_nsec = value_ns;
		its.it_interval.tv_nsec = interval_ns;
		unsigned long flags;
		// The timer is set with its lock held and interrupts off. Flags of 0 make the value
		// relative to the clock's present reading.
		spin_lock_irqsave(&t->it_lock, flags);
		int ret = posix_cpu_timer_set(t, 0, &its, old);
		spin_unlock_irqrestore(&t->it_lock, flags);
		return ret;
	}

	// One tick of CPU time for the task and its running group timer, then the tick's check.
	void tick(int user = 1)
	{
		init_task.utime += user;
		// The group total is kept apart from the task's own time, so both must advance, but the
		// total counts only while it is running.
		if (sig->cputimer.running)
			sig->cputimer.cputime.utime += user;
		unsigned long flags;
		local_irq_save(flags);
		run_posix_cpu_timers(&init_task);
		local_irq_restore(flags);
	}

	void clear_group(int s)
	{
		// The flush empties the whole shared queue, not only the entries of s. If the signal
		// stayed pending, a loop that polls after each tick would count it again.
		sigdelset(&sig->shared_pending.signal, s);
		flush_sigqueue(&sig->shared_pending);
	}

	// Kernel lists point into the timers, so each has its own allocation: growing the vector moves
	// only the pointers.
	std::vector<std::unique_ptr<k_itimer>> timers;
};

// Pid 0 means the caller, here the boot task.
constexpr clockid_t thread_prof = MAKE_THREAD_CPUCLOCK(0, CPUCLOCK_PROF);
constexpr clockid_t process_prof = MAKE_PROCESS_CPUCLOCK(0, CPUCLOCK_PROF);

TEST_F(CpuTimers, ClockResolutionsAndRefusals)
{
	struct {
		clockid_t clock;
		int ret;
		long nsec;
	} const cases[] = {
		{MAKE_PROCESS_CPUCLOCK(0, CPUCLOCK_PROF), 0, 4000000},
		{MAKE_PROCESS_CPUCLOCK(0, CPUCLOCK_VIRT), 0, 4000000},
		{MAKE_THREAD_CPUCLOCK(0, CPUCLOCK_SCHED), 0, 1},
		{MAKE_PROCESS_CPUCLOCK(0, 3), -EINVAL, 0},
	};
	for (const auto &c : cases) {
		timespec ts = {};
		EXPECT_EQ(posix_cpu_clock_getres(c.clock, &ts), c.ret) << c.clock;
		if (!c.ret) {
			EXPECT_EQ(ts.tv_nsec, c.nsec) << c.clock;
		}
		// A valid CPU clock can be read but not set, hence -EPERM; an unknown one gives the same
		// -EINVAL as above.
		EXPECT_EQ(posix_cpu_clock_set(c.clock, &ts), c.ret ? c.ret : -EPERM) << c.clock;
	}
	k_itimer bad = {};
	bad.it_clock = MAKE_THREAD_CPUCLOCK(0, 3);
	EXPECT_EQ(posix_cpu_timer_create(&bad), -EINVAL);
	timespec req = {0, 1000};
	// A sleeping thread uses no CPU time, so a sleep on its own thread clock could never end.
	EXPECT_EQ(posix_cpu_nsleep(MAKE_THREAD_CPUCLOCK(0, CPUCLOCK_SCHED), 0, &req, nullptr), -EINVAL);
}

TEST_F(CpuTimers, ReadingAPeriodicTimerPastItsExpiryCountsTheMissedPeriods)
{
	k_itimer *t = new_timer(thread_prof, SIGEV_NONE);
	// 10 ticks from now, then every 3 ticks.
	ASSERT_EQ(set(t, 10 * TICK_NSEC, 3 * TICK_NSEC - 1000), 0);
	// The interval was set 1000 ns short of 3 ticks and is rounded up to 3.
	EXPECT_EQ(t->it.cpu.expires, 10u);
	EXPECT_EQ(t->it.cpu.incr, 3u);
	init_task.utime = 25;
	itimerspec cur;
	posix_cpu_timer_get(t, &cur);
	// Expiries 10, 13, ..., 25 passed: six overruns, the next at 28.
	EXPECT_EQ(t->it.cpu.expires, 28u);
	EXPECT_EQ(t->it_overrun, -1 + 6);
	EXPECT_EQ(cur.it_value.tv_sec, 0);
	EXPECT_EQ(cur.it_value.tv_nsec, 3 * (long)TICK_NSEC);
}

TEST_F(CpuTimers, TheTickFiresAtMostNineteenTimersOfAListAtOnce)
{
	std::vector<k_itimer *> list;
	for (int i = 0; i < 25; i++) {
		k_itimer *t = new_timer(thread_prof, SIGEV_SIGNAL);
		ASSERT_EQ(set(t, TICK_NSEC, 0), 0);
		list.push_back(t);
	}
	// A one-shot timer that has fired has an expires of 0; while armed, these hold 1.
	auto fired = [&] {
		int n = 0;
		for (k_itimer *t : list)
			n += t->it.cpu.expires == 0;
		return n;
	};
	EXPECT_EQ(fired(), 0);
	tick();
	EXPECT_EQ(fired(), 19);
	// No time is added: the six timers left over are already due, and the next check takes them.
	tick(0);
	EXPECT_EQ(fired(), 25);
	EXPECT_TRUE(list_empty(&init_task.cpu_timers[CPUCLOCK_PROF]));
	EXPECT_EQ(init_task.cputime_expires.stime, 0u);
}

TEST_F(CpuTimers, ProfIntervalTimerPaysItsRoundingBackOneTickAtATime)
{
	itimerval value = {};
	value.it_value.tv_usec = 10000;
	value.it_interval.tv_usec = 10000;
	ASSERT_EQ(do_setitimer(ITIMER_PROF, &value, nullptr), 0);
	// 10 ms is 3 ticks of 4 000 250 ns: 2 000 750 ns too long each period, and the first
	// value carries the same error.
	EXPECT_EQ(sig->it[CPUCLOCK_PROF].incr, 3u);
	// The carried error starts at 2 000 750 ns. The first expiry makes it 4 001 500, more than one
	// tick, so that period is cut to 2 ticks and 1 250 is kept. The next reaches only 2 002 000
	// and stays at 3. Four periods take 10 ticks, close to the 40 ms asked for.
	std::vector<unsigned long> periods;
	unsigned long last = sig->it[CPUCLOCK_PROF].expires;
	for (int i = 0; i < 40 && periods.size() < 4; i++) {
		tick();
		if (group_pending(SIGPROF)) {
			clear_group(SIGPROF);
			periods.push_back(sig->it[CPUCLOCK_PROF].expires - last);
			last = sig->it[CPUCLOCK_PROF].expires;
		}
	}
	EXPECT_EQ(periods, (std::vector<unsigned long>{2, 3, 2, 3}));
}

TEST_F(CpuTimers, CpuLimitWarnsEachSecondPastTheSoftLimitAndKillsAtTheHardOne)
{
	sig->rlim[RLIMIT_CPU] = {2, 4};
	// The limit was written straight into the signal struct, so the group's timer state is set up
	// again to take it in.
	posix_cpu_timers_init_group(sig);
	int warnings = 0;
	// Warnings fall at 2 s and 3 s of CPU time; at 4 s SIGKILL ends the loop, which is bounded in
	// case it never comes.
	for (int i = 0; i < 4 * HZ && !group_pending(SIGKILL); i++) {
		tick();
		if (group_pending(SIGXCPU)) {
			warnings++;
			clear_group(SIGXCPU);
		}
	}
	EXPECT_EQ(warnings, 2);
	EXPECT_TRUE(group_pending(SIGKILL));
	EXPECT_EQ(sig->cputimer.cputime.utime, 4u * HZ);
}

TEST_F(CpuTimers, ExitLeavesEachTimerWithTheTimeThatWasLeft)
{
	k_itimer *due_later = new_timer(thread_prof, SIGEV_SIGNAL);
	ASSERT_EQ(set(due_later, 10 * TICK_NSEC, 0), 0);
	k_itimer *group = new_timer(process_prof, SIGEV_SIGNAL);
	ASSERT_EQ(set(group, 7 * TICK_NSEC, 0), 0);
	// Written directly, without a tick: 10 - 4 leaves 6 and 7 - 4 leaves 3.
	init_task.utime = 4;
	posix_cpu_timers_exit(&init_task);
	posix_cpu_timers_exit_group(&init_task);
	EXPECT_TRUE(list_empty(&init_task.cpu_timers[CPUCLOCK_PROF]));
	EXPECT_TRUE(list_empty(&sig->cpu_timers[CPUCLOCK_PROF]));
	EXPECT_EQ(due_later->it.cpu.expires, 6u);
	EXPECT_EQ(group->it.cpu.expires, 3u);
}
}  // namespace
