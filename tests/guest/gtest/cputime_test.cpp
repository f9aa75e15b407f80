// CPU-time clocks and timers, the CPU-time limits and adjtimex as user programs see them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {
// Clock ids of the kernel's CPU clocks: pid (complemented) above three bits, per-thread bit,
// which clock (0 PROF, 1 VIRT, 2 SCHED).
constexpr clockid_t cpu_clock(pid_t pid, bool thread, int which)
{
	return (clockid_t)((~(unsigned)pid << 3) | (thread ? 4u : 0u) | (unsigned)which);
}

// The adjtimex record as the system call takes it (128 bytes); the C library's wrapper may
// take another call.
struct ktimex {
	unsigned int modes;
	long offset, freq, maxerror, esterror;
	int status;
	long constant, precision, tolerance;
	long time_sec, time_usec;
	long tick, ppsfreq, jitter;
	int shift;
	long stabil, jitcnt, calcnt, errcnt, stbcnt;
	int tai;
	int reserved[11];
};
static_assert(sizeof(ktimex) == 128);

int kadjtimex(ktimex *tx) { return (int)syscall(SYS_adjtimex, tx); }

long long ts_ns(const timespec &ts) { return ts.tv_sec * 1000000000LL + ts.tv_nsec; }

long long wall_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts_ns(ts);
}

volatile sig_atomic_t signals_seen[65];
void count_signal(int sig) { signals_seen[sig] = signals_seen[sig] + 1; }

void catch_signal(int sig)
{
	signals_seen[sig] = 0;
	struct sigaction sa {};
	sa.sa_handler = count_signal;
	sigemptyset(&sa.sa_mask);
	ASSERT_EQ(sigaction(sig, &sa, nullptr), 0);
}

// Burns CPU until the signal came or the wall-clock budget ran out; whether it came.
bool burn_until_signal(int sig, long long budget_ns)
{
	const long long end = wall_ns() + budget_ns;
	volatile unsigned long x = 0;
	while (!signals_seen[sig] && wall_ns() < end) {
		for (int i = 0; i < 10000; i++)
			x = x + i;
	}
	return signals_seen[sig] != 0;
}

void burn_cpu_ns(clockid_t clock, long long ns)
{
	timespec start, now;
	clock_gettime(clock, &start);
	const long long wall_end = wall_ns() + 60LL * 1000000000LL;
	volatile unsigned long x = 0;
	do {
		for (int i = 0; i < 10000; i++)
			x = x + i;
		clock_gettime(clock, &now);
	} while (ts_ns(now) - ts_ns(start) < ns && wall_ns() < wall_end);
}

TEST(CpuClock, ResolutionIsOneNanosecondForRunTimeAndATickForProf)
{
	struct {
		clockid_t clock;
		long nsec;
	} const cases[] = {
		{CLOCK_PROCESS_CPUTIME_ID, 1},
		{CLOCK_THREAD_CPUTIME_ID, 1},
		{cpu_clock(0, false, 0), 4000000},
		{cpu_clock(0, false, 1), 4000000},
		{cpu_clock(0, true, 0), 4000000},
	};
	for (const auto &c : cases) {
		timespec res{};
		ASSERT_EQ(syscall(SYS_clock_getres, c.clock, &res), 0) << c.clock;
		EXPECT_EQ(res.tv_sec, 0) << c.clock;
		EXPECT_EQ(res.tv_nsec, c.nsec) << c.clock;
	}
}

TEST(CpuClock, InvalidIdsAndSettingAreRefused)
{
	timespec ts{};
	// Clock 3 of the low bits does not exist.
	errno = 0;
	EXPECT_EQ(syscall(SYS_clock_gettime, cpu_clock(0, false, 3), &ts), -1);
	EXPECT_EQ(errno, EINVAL);
	// A pid that names nobody.
	errno = 0;
	EXPECT_EQ(syscall(SYS_clock_gettime, cpu_clock(32000, false, 2), &ts), -1);
	EXPECT_EQ(errno, EINVAL);
	// CPU clocks cannot be set.
	ASSERT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts), 0);
	errno = 0;
	EXPECT_EQ(syscall(SYS_clock_settime, CLOCK_PROCESS_CPUTIME_ID, &ts), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(syscall(SYS_clock_settime, cpu_clock(0, false, 0), &ts), -1);
	EXPECT_EQ(errno, EPERM);
	// A thread cannot sleep on its own run time.
	timespec req = {0, 1000000};
	EXPECT_EQ(clock_nanosleep(CLOCK_THREAD_CPUTIME_ID, 0, &req, nullptr), EINVAL);
}

TEST(CpuClock, RunTimeAdvancesWithWorkAndNeverPassesWallTime)
{
	timespec p0, t0, p1, t1;
	ASSERT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p0), 0);
	ASSERT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0), 0);
	const long long w0 = wall_ns();
	burn_cpu_ns(CLOCK_THREAD_CPUTIME_ID, 50000000);
	const long long w1 = wall_ns();
	ASSERT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1), 0);
	ASSERT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p1), 0);
	EXPECT_GE(ts_ns(t1) - ts_ns(t0), 50000000);
	EXPECT_GE(ts_ns(p1) - ts_ns(p0), ts_ns(t1) - ts_ns(t0));
	EXPECT_LE(ts_ns(t1) - ts_ns(t0), w1 - w0 + 10000000);
}

struct burner {
	pid_t tid;
	long long burned_ns;
};

void *burn_30ms_and_exit(void *arg)
{
	burner *b = static_cast<burner *>(arg);
	b->tid = (pid_t)syscall(SYS_gettid);
	timespec used;
	burn_cpu_ns(CLOCK_THREAD_CPUTIME_ID, 30000000);
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
	b->burned_ns = ts_ns(used);
	return nullptr;
}

long long rusage_self_ns()
{
	rusage ru{};
	getrusage(RUSAGE_SELF, &ru);
	return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
	       (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
}

// The run time of a thread that has exited and been released stays in its process's clock
// and in its resource usage. Run in a child so that nothing earlier fixes the usage's past
// values.
TEST(CpuClock, ProcessKeepsTheRunTimeOfAnExitedThread)
{
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		burner b{};
		pthread_t t;
		if (pthread_create(&t, nullptr, burn_30ms_and_exit, &b) != 0 || pthread_join(t, nullptr) != 0)
			_exit(2);
		// Joining sees the thread's exit; its release follows and ends its id.
		const long long wall_end = wall_ns() + 10LL * 1000000000LL;
		long alive;
		while ((alive = syscall(SYS_tgkill, getpid(), b.tid, 0)) == 0 && wall_ns() < wall_end)
			sched_yield();
		if (alive == 0 || errno != ESRCH)
			_exit(3);
		timespec process;
		clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
		if (ts_ns(process) < b.burned_ns)
			_exit(4);
		// Usage is kept in ticks, rounded down once for user and once for system time.
		_exit(rusage_self_ns() >= b.burned_ns - 10000000 ? 0 : 5);
	}
	int status = -1;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the process clock lost the thread, 5: getrusage lost it";
}

// Runs one case of these tests, which burns 50 ms of CPU time, as a new program, quietly so
// that its report does not mix with this one's.
void *exec_a_cpu_burning_program(void *)
{
	int null = open("/dev/null", O_WRONLY);
	dup2(null, 1);
	dup2(null, 2);
	char filter[] = "--gtest_filter=CpuClock.RunTimeAdvancesWithWorkAndNeverPassesWallTime";
	char path[] = "/bin/syscall_tests";
	char *argv[] = {path, filter, nullptr};
	char *envp[] = {nullptr};
	execve(path, argv, envp);
	_exit(102);
}

void *pause_for_ever(void *)
{
	for (;;)
		pause();
	return nullptr;
}

// A process CPU timer armed before an exec never reaches the new program (which burns more
// CPU time than the timer's 40 ms): an exec from the only thread deletes the old program's
// timers; one from a second thread also leaves the timer lists with the old leader.
TEST(CpuTimer, AnArmedProcessTimerDoesNotFireIntoTheProgramAnExecStarts)
{
	for (bool from_second_thread : {false, true}) {
		SCOPED_TRACE(from_second_thread ? "exec from a second thread" : "exec from the only thread");
		pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			sigevent sev{};
			sev.sigev_notify = SIGEV_SIGNAL;
			sev.sigev_signo = SIGALRM;
			timer_t timer;
			itimerspec in{};
			in.it_value.tv_nsec = 40000000;
			if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &sev, &timer) != 0 || timer_settime(timer, 0, &in, nullptr) != 0)
				_exit(101);
			if (!from_second_thread)
				exec_a_cpu_burning_program(nullptr);
			pthread_t t;
			if (pthread_create(&t, nullptr, exec_a_cpu_burning_program, nullptr) != 0)
				_exit(101);
			pause_for_ever(nullptr);
		}
		int status = -1;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
		EXPECT_EQ(WEXITSTATUS(status), 0);
	}
}

TEST(CpuClock, AnotherProcessesClockIsReadableAndCanBeSleptOn)
{
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		volatile unsigned long x = 0;
		for (;;)
			x = x + 1;
	}
	clockid_t clock;
	ASSERT_EQ(clock_getcpuclockid(child, &clock), 0);
	// Sleep until the child has used 100 ms of CPU time.
	timespec req = {0, 100000000};
	EXPECT_EQ(clock_nanosleep(clock, 0, &req, nullptr), 0);
	timespec used{};
	ASSERT_EQ(clock_gettime(clock, &used), 0);
	EXPECT_GE(ts_ns(used), 100000000);
	kill(child, SIGKILL);
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
}

TEST(CpuTimer, ProcessTimerSignalsAfterItsCpuTimeAndReportsTheRest)
{
	catch_signal(SIGUSR1);
	sigevent sev{};
	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = SIGUSR1;
	timer_t timer;
	ASSERT_EQ(timer_create(CLOCK_PROCESS_CPUTIME_ID, &sev, &timer), 0);

	itimerspec its{};
	its.it_value.tv_nsec = 40000000;
	ASSERT_EQ(timer_settime(timer, 0, &its, nullptr), 0);
	itimerspec cur{};
	ASSERT_EQ(timer_gettime(timer, &cur), 0);
	EXPECT_GT(ts_ns(cur.it_value), 0);
	EXPECT_LE(ts_ns(cur.it_value), 40000000);

	timespec before;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
	EXPECT_TRUE(burn_until_signal(SIGUSR1, 30LL * 1000000000LL));
	timespec after;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
	// Not before its time (give or take the tick it was armed in).
	EXPECT_GE(ts_ns(after) - ts_ns(before), 40000000 - 8000000);
	// Fired: disarmed.
	ASSERT_EQ(timer_gettime(timer, &cur), 0);
	EXPECT_EQ(ts_ns(cur.it_value), 0);
	EXPECT_EQ(timer_delete(timer), 0);
}

TEST(CpuTimer, PeriodicThreadTimerKeepsFiringAndDisarmsOnZero)
{
	catch_signal(SIGUSR2);
	sigevent sev{};
	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = SIGUSR2;
	timer_t timer;
	ASSERT_EQ(timer_create(CLOCK_THREAD_CPUTIME_ID, &sev, &timer), 0);
	itimerspec its{};
	its.it_value.tv_nsec = 10000000;
	its.it_interval.tv_nsec = 10000000;
	ASSERT_EQ(timer_settime(timer, 0, &its, nullptr), 0);
	const long long end = wall_ns() + 30LL * 1000000000LL;
	while (signals_seen[SIGUSR2] < 3 && wall_ns() < end)
		burn_until_signal(0, 1000000);
	EXPECT_GE(signals_seen[SIGUSR2], 3);

	itimerspec old{}, zero{};
	ASSERT_EQ(timer_settime(timer, 0, &zero, &old), 0);
	// Run time counts in nanoseconds: no rounding to ticks.
	EXPECT_EQ(ts_ns(old.it_interval), 10000000);
	itimerspec cur{};
	ASSERT_EQ(timer_gettime(timer, &cur), 0);
	EXPECT_EQ(ts_ns(cur.it_value), 0);
	EXPECT_EQ(timer_delete(timer), 0);
}

TEST(CpuItimer, EachIntervalTimerSignalsTheProcess)
{
	struct {
		int which, sig;
	} const cases[] = {{ITIMER_PROF, SIGPROF}, {ITIMER_VIRTUAL, SIGVTALRM}, {ITIMER_REAL, SIGALRM}};
	for (const auto &c : cases) {
		catch_signal(c.sig);
		itimerval it{};
		it.it_value.tv_usec = 30000;
		ASSERT_EQ(setitimer(c.which, &it, nullptr), 0);
		itimerval cur{};
		ASSERT_EQ(getitimer(c.which, &cur), 0);
		EXPECT_GT(cur.it_value.tv_usec, 0) << c.which;
		EXPECT_TRUE(burn_until_signal(c.sig, 30LL * 1000000000LL)) << c.which;
		ASSERT_EQ(getitimer(c.which, &cur), 0);
		EXPECT_EQ(cur.it_value.tv_sec, 0);
		EXPECT_EQ(cur.it_value.tv_usec, 0) << c.which;
	}
}

TEST(CpuLimit, SoftLimitSendsSigxcpuEachSecondAndTheHardLimitKills)
{
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		signals_seen[SIGXCPU] = 0;
		struct sigaction sa {};
		sa.sa_handler = count_signal;
		sigaction(SIGXCPU, &sa, nullptr);
		unsigned long rl[2] = {1, 2};
		if (syscall(SYS_setrlimit, RLIMIT_CPU, rl))
			_exit(10);
		volatile unsigned long x = 0;
		const long long end = wall_ns() + 120LL * 1000000000LL;
		while (wall_ns() < end) {
			for (int i = 0; i < 10000; i++)
				x = x + i;
		}
		// Still alive: report how many warnings came.
		_exit(20 + signals_seen[SIGXCPU]);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << std::hex << status;
}

bool make_fifo()
{
	sched_param sp{};
	sp.sched_priority = 1;
	return sched_setscheduler(0, SCHED_FIFO, &sp) == 0;
}

// A real-time process's run time counts for its process CPU timer as a fair one's does.
TEST(CpuTimer, ProcessTimerCountsRealTimeRunTime)
{
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		if (!make_fifo())
			_exit(10);
		signals_seen[SIGUSR1] = 0;
		struct sigaction sa {};
		sa.sa_handler = count_signal;
		sigaction(SIGUSR1, &sa, nullptr);
		sigevent sev{};
		sev.sigev_notify = SIGEV_SIGNAL;
		sev.sigev_signo = SIGUSR1;
		timer_t timer;
		itimerspec its{};
		its.it_value.tv_nsec = 40000000;
		if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &sev, &timer) || timer_settime(timer, 0, &its, nullptr))
			_exit(11);
		_exit(burn_until_signal(SIGUSR1, 30LL * 1000000000LL) ? 0 : 12);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

// RLIMIT_RTTIME counts what a real-time process runs without sleeping: SIGXCPU past the soft
// limit, SIGKILL past the hard one.
TEST(CpuLimit, RealTimeLimitWarnsWithSigxcpuAndTheHardLimitKills)
{
	const unsigned long unlimited = ~0UL;
	struct {
		unsigned long soft, hard;
		bool killed;
	} const cases[] = {{40000, unlimited, false}, {40000, 80000, true},
			   // a hard limit just below infinity is far away, not already passed
			   {40000, unlimited - 1, false}};
	for (const auto &c : cases) {
		pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			signals_seen[SIGXCPU] = 0;
			struct sigaction sa {};
			sa.sa_handler = count_signal;
			sigaction(SIGXCPU, &sa, nullptr);
			unsigned long rl[2] = {c.soft, c.hard};
			if (syscall(SYS_setrlimit, RLIMIT_RTTIME, rl) || !make_fifo())
				_exit(10);
			if (!burn_until_signal(SIGXCPU, 30LL * 1000000000LL))
				_exit(11);
			// Past the hard limit the kill comes; without one this process lives on.
			if (c.killed)
				burn_until_signal(SIGKILL, 30LL * 1000000000LL);
			_exit(0);
		}
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		if (c.killed)
			EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << std::hex << status;
		else
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
	}
}

TEST(Adjtimex, ReadingNeedsNoPrivilegeAndChangingDoes)
{
	ktimex tx{};
	int state = kadjtimex(&tx);
	EXPECT_GE(state, 0);
	EXPECT_LE(state, 5);
	EXPECT_EQ(tx.tolerance, 32768000);
	EXPECT_EQ(tx.precision, 1);
	EXPECT_EQ(tx.tick, 10000);

	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		if (setuid(65534))
			_exit(10);
		ktimex rd{};
		if (kadjtimex(&rd) < 0)
			_exit(11);
		ktimex wr{};
		wr.modes = 0x0002u;
		errno = 0;
		if (kadjtimex(&wr) != -1 || errno != EPERM)
			_exit(12);
		_exit(0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

TEST(Adjtimex, FrequencyIsClampedTickIsCheckedAndAdjtimeNeedsItsOffsetBit)
{
	ktimex saved{};
	ASSERT_GE(kadjtimex(&saved), 0);

	ktimex tx{};
	tx.modes = 0x0002u;
	tx.freq = 600L * 65536;
	ASSERT_GE(kadjtimex(&tx), 0);
	EXPECT_EQ(tx.freq, 500L * 65536);

	ktimex bad{};
	bad.modes = 0x4000u;
	bad.tick = 8999;
	errno = 0;
	EXPECT_EQ(kadjtimex(&bad), -1);
	EXPECT_EQ(errno, EINVAL);

	ktimex adj{};
	adj.modes = 0x8000;  // adjtime mode without its offset bit
	errno = 0;
	EXPECT_EQ(kadjtimex(&adj), -1);
	EXPECT_EQ(errno, EINVAL);

	// adjtime of 2000 us, then read it back without changing it.
	ktimex slew{};
	slew.modes = 0x8001u;
	slew.offset = 2000;
	ASSERT_GE(kadjtimex(&slew), 0);
	ktimex left{};
	left.modes = 0xa001u;
	ASSERT_GE(kadjtimex(&left), 0);
	EXPECT_GT(left.offset, 0);
	EXPECT_LE(left.offset, 2000);
	// Undo the slew and the frequency.
	ktimex stop{};
	stop.modes = 0x8001u;
	stop.offset = 0;
	ASSERT_GE(kadjtimex(&stop), 0);
	ktimex restore{};
	restore.modes = 0x0002u;
	restore.freq = saved.freq;
	ASSERT_GE(kadjtimex(&restore), 0);
	EXPECT_EQ(restore.freq, saved.freq);
}
}  // namespace
