// Readiness waiting from user mode: select, poll and their signal-mask forms, epoll sets, and
// the event, signal and timer descriptors.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// The 32-bit time forms of the calls, straight through the gate.
struct old_timeval {
	// Every test that passes one of these structs hands it to the kernel directly, so field order
	// and width must match what the system call expects; no library conversion sits in between.
	long tv_sec, tv_usec;
};
struct old_timespec {
	long tv_sec, tv_nsec;
};
struct old_itimerspec {
	old_timespec it_interval, it_value;
};

// The kernel overwrites the sets and the time it is given, so a caller must rebuild them before a
// second call and can read the remaining time from tv afterwards.
long sel(int n, fd_set *in, fd_set *out, fd_set *ex, old_timeval *tv)
{
	return syscall(SYS__newselect, n, in, out, ex, tv);
}
long raw_poll(pollfd *fds, unsigned n, int timeout) { return syscall(SYS_poll, fds, n, timeout); }
// size is the byte length of the signal mask as the kernel counts it, which is 8 and not the
// sizeof of the library's larger sigset_t. Tests pass 4 to provoke the size check.
long raw_ppoll(pollfd *fds, unsigned n, old_timespec *ts, const void *mask, size_t size)
{
	return syscall(SYS_ppoll, fds, n, ts, mask, size);
}
long raw_timerfd_settime(int fd, int flags, const old_itimerspec *n, old_itimerspec *o)
{
	return syscall(SYS_timerfd_settime, fd, flags, n, o);
}
long raw_timerfd_gettime(int fd, old_itimerspec *o) { return syscall(SYS_timerfd_gettime, fd, o); }

// Folds both results of a call into one number: a failure with errno EINTR becomes -EINTR, while a
// success such as 2 stays 2. The call must be written as the argument, so that nothing can change
// errno in between.
long errno_of(long ret) { return ret < 0 ? -errno : ret; }

// Does nothing, yet has to exist: the default action of SIGALRM ends the process, and an ignored
// signal would not interrupt a wait.
void on_alarm(int) {}

// A pipe whose ends are closed when the test ends.
struct Pipe {
	// A value of -1 marks an end that is not open. A test that closes an end itself must store -1
	// here, or the destructor closes the same number again, which may by then belong to another
	// file.
	int fds[2] = {-1, -1};
	Pipe() { EXPECT_EQ(pipe(fds), 0); }
	~Pipe()
	{
		if (fds[0] >= 0)
			close(fds[0]);
		if (fds[1] >= 0)
			close(fds[1]);
	}
	int r() const { return fds[0]; }
	int w() const { return fds[1]; }
};

// A handled SIGALRM sent by a child after ms; the old action is restored at the end.
struct AlarmIn {
	struct sigaction old {};
	pid_t child;
	// The handler goes in before the fork, so the signal can't meet the default action however
	// early it comes. The parent's pid is also taken before the fork, because getpid in the child
	// would name the child.
	explicit AlarmIn(int ms)
	{
		struct sigaction sa {};
		sa.sa_handler = on_alarm;
		sigaction(SIGALRM, &sa, &old);
		pid_t parent = getpid();
		child = fork();
		if (child == 0) {
			usleep(ms * 1000);
			kill(parent, SIGALRM);
			// Leaves without running destructors or flushing buffers copied from the parent, so
			// the child neither repeats test output nor goes on with the test.
			_exit(0);
		}
	}
	~AlarmIn()
	{
		// The child exits only after its kill, so once it is reaped the signal has been sent.
		// Restoring the old action before that could let a late SIGALRM end the test process.
		waitpid(child, nullptr, 0);
		sigaction(SIGALRM, &old, nullptr);
	}
};

TEST(Poll, ZeroTimeoutReportsEachEntryOnce)
{
	Pipe p;
	// Duplicating and closing gives a number in the valid range that is known not to be open.
	int closed = dup(p.r());
	close(closed);
	pollfd fds[] = {
		{p.r(), POLLIN, 0}, {p.w(), POLLOUT, 0}, {-1, POLLIN, 0}, {closed, POLLIN, 0},
	};
	// The result counts entries with a non-zero revents: the writable end and the closed
	// descriptor make 2, while the empty pipe and the negative entry add nothing.
	EXPECT_EQ(raw_poll(fds, 4, 0), 2);
	EXPECT_EQ(fds[0].revents, 0);
	EXPECT_EQ(fds[1].revents, POLLOUT);
	EXPECT_EQ(fds[2].revents, 0);  // negative descriptors are skipped
	EXPECT_EQ(fds[3].revents, POLLNVAL);

	ASSERT_EQ(write(p.w(), "x", 1), 1);
	EXPECT_EQ(raw_poll(fds, 1, 0), 1);
	EXPECT_EQ(fds[0].revents, POLLIN);
}

TEST(Poll, SleepsUntilAnotherProcessWritesAndTimesOutOtherwise)
{
	Pipe p;
	pollfd fd = {p.r(), POLLIN, 0};
	EXPECT_EQ(raw_poll(&fd, 1, 30), 0);

	pid_t pid = fork();
	if (pid == 0) {
		usleep(50000);
		// The exit status carries the result of the write to the parent, where a status of 0 means
		// both a normal exit and one byte written.
		_exit(write(p.w(), "x", 1) == 1 ? 0 : 1);
	}
	EXPECT_EQ(raw_poll(&fd, 1, -1), 1);
	EXPECT_EQ(fd.revents, POLLIN);
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_EQ(status, 0);
}

TEST(Poll, HangupOfTheWriterIsReportedWithoutAsking)
{
	Pipe p;
	close(p.fds[1]);
	p.fds[1] = -1;
	// Asks only for POLLOUT, so a POLLHUP in the answer can't come from the requested events.
	pollfd fd = {p.r(), POLLOUT, 0};
	EXPECT_EQ(raw_poll(&fd, 1, 0), 1);
	EXPECT_TRUE(fd.revents & POLLHUP);
}

TEST(Poll, ManyEntriesSpanSeveralChunks)
{
	Pipe p;
	ASSERT_EQ(write(p.w(), "x", 1), 1);
	// At 8 bytes an entry the array takes 4800 bytes, more than a 4096-byte page. Even entries
	// watch the read end and odd ones the write end; both are ready, so all 600 count although
	// only two descriptors are involved.
	static pollfd fds[600];
	for (unsigned i = 0; i < 600; i++)
		fds[i] = {i % 2 ? p.w() : p.r(), (short)(i % 2 ? POLLOUT : POLLIN), 0};
	EXPECT_EQ(raw_poll(fds, 600, 0), 600);
	EXPECT_EQ(fds[599].revents, POLLOUT);
	EXPECT_EQ(fds[598].revents, POLLIN);
}

TEST(Poll, ErrorsOfTheArguments)
{
	EXPECT_EQ(errno_of(raw_poll((pollfd *)16, 1, 0)), -EFAULT);
	rlimit rl;
	getrlimit(RLIMIT_NOFILE, &rl);
	// The pointer is null as well, so -EINVAL shows that the count is checked against the
	// descriptor limit before the array is read.
	EXPECT_EQ(errno_of(raw_poll(nullptr, rl.rlim_cur + 1, 0)), -EINVAL);
	pollfd fd = {0, POLLIN, 0};
	// &fd merely serves as a readable address for the mask; the size of 4 is what gets refused.
	EXPECT_EQ(errno_of(raw_ppoll(&fd, 1, nullptr, &fd, 4)), -EINVAL);
	// Nanoseconds must stay below 1000000000, so this is the smallest value that is out of range.
	old_timespec bad = {0, 1000000000};
	EXPECT_EQ(errno_of(raw_ppoll(&fd, 1, &bad, nullptr, 8)), -EINVAL);
}

TEST(Poll, HandledSignalInterruptsWithEintr)
{
	Pipe p;
	AlarmIn alarm(30);
	pollfd fd = {p.r(), POLLIN, 0};
	EXPECT_EQ(errno_of(raw_poll(&fd, 1, 5000)), -EINTR);
}

// A poll stopped and continued again and again restarts through its restart block each time,
// always towards its first deadline: with a fresh time-out each time it would never end.
TEST(Poll, StopsAndContinuesRestartTowardsTheFirstDeadline)
{
	Pipe p;
	pid_t poller = fork();
	if (poller == 0) {
		pollfd fd = {p.r(), POLLIN, 0};
		// Only a time-out gives 0. Had a stop surfaced as EINTR, the call would return -1 and the
		// child would exit with 1.
		_exit(raw_poll(&fd, 1, 400) == 0 ? 0 : 1);
	}
	int rounds = 0, status = 0;
	bool ended = false;
	// 100 rounds of at least 40 ms make 4 seconds, ten times the 400 ms deadline, so a poll that
	// keeps its deadline ends after roughly ten stops.
	while (!ended && rounds < 100) {
		usleep(40000);
		kill(poller, SIGSTOP);
		// WUNTRACED makes this return for a stop as well as for an exit. A child that has already
		// exited stays unreaped until here, so the SIGSTOP above can't reach a stranger with a
		// reused pid.
		ASSERT_EQ(waitpid(poller, &status, WUNTRACED), poller);
		ended = !WIFSTOPPED(status);
		if (!ended) {
			kill(poller, SIGCONT);
			rounds++;
		}
	}
	if (!ended) {
		kill(poller, SIGKILL);
		waitpid(poller, &status, 0);
	}
	EXPECT_TRUE(ended) << "still polling after " << rounds << " stops";
	// Without at least one stop the restart would not have been exercised at all.
	EXPECT_GE(rounds, 1);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Poll, PpollMaskLetsTheBlockedSignalInForTheCall)
{
	Pipe p;
	sigset_t block, old;
	sigemptyset(&block);
	sigaddset(&block, SIGALRM);
	// SIGALRM is blocked before the child that sends it exists, so an early signal stays pending
	// until ppoll lets it in instead of being used up before the wait.
	sigprocmask(SIG_BLOCK, &block, &old);
	{
		// The inner scope makes the destructor reap the child and restore the action while SIGALRM
		// is still blocked.
		AlarmIn alarm(30);
		sigset_t during;
		// With a null set this only reads the current mask; the first argument is then ignored.
		sigprocmask(SIG_SETMASK, nullptr, &during);
		sigdelset(&during, SIGALRM);
		pollfd fd = {p.r(), POLLIN, 0};
		old_timespec ts = {5, 0};
		EXPECT_EQ(errno_of(raw_ppoll(&fd, 1, &ts, &during, 8)), -EINTR);
		EXPECT_LT(ts.tv_sec, 5);  // the remaining time was written back
		sigset_t after;
		sigprocmask(SIG_SETMASK, nullptr, &after);
		// The caller's mask must be back in force after the call, with SIGALRM blocked again.
		EXPECT_TRUE(sigismember(&after, SIGALRM));
	}
	sigprocmask(SIG_SETMASK, &old, nullptr);
}

TEST(Select, ReadyForReadingAndWritingCountsTwice)
{
	Pipe p;
	ASSERT_EQ(write(p.w(), "x", 1), 1);
	int rw = dup(p.r());
	fd_set in, out;
	FD_ZERO(&in);
	FD_ZERO(&out);
	FD_SET(p.r(), &in);
	FD_SET(p.w(), &out);
	FD_SET(p.w(), &in);  // never readable
	old_timeval tv = {0, 0};
	// Counts set bits over all the sets, not descriptors: one for the readable end and one for the
	// writable end give 2.
	EXPECT_EQ(sel(FD_SETSIZE, &in, &out, nullptr, &tv), 2);
	EXPECT_TRUE(FD_ISSET(p.r(), &in));
	EXPECT_FALSE(FD_ISSET(p.w(), &in));
	EXPECT_TRUE(FD_ISSET(p.w(), &out));
	close(rw);
}

TEST(Select, DescriptorNotOpenFailsEvenWhenAnotherIsReady)
{
	Pipe p;
	int closed = dup(p.r());
	close(closed);
	fd_set out;
	FD_ZERO(&out);
	FD_SET(p.w(), &out);
	FD_SET(closed, &out);
	old_timeval tv = {0, 0};
	// The pipe took the two lowest free numbers and the dup the next one, so closed + 1 covers
	// both descriptors in the set.
	EXPECT_EQ(errno_of(sel(closed + 1, nullptr, &out, nullptr, &tv)), -EBADF);
	EXPECT_EQ(errno_of(sel(-1, nullptr, nullptr, nullptr, &tv)), -EINVAL);
	old_timeval bad = {0, -1};
	EXPECT_EQ(errno_of(sel(1, nullptr, nullptr, nullptr, &bad)), -EINVAL);
	EXPECT_EQ(errno_of(sel(1, nullptr, nullptr, nullptr, (old_timeval *)16)), -EFAULT);
}

TEST(Select, TimesOutAndWritesTheRemainingTimeBack)
{
	Pipe p;
	fd_set in;
	FD_ZERO(&in);
	FD_SET(p.r(), &in);
	old_timeval tv = {0, 40000};
	EXPECT_EQ(sel(p.r() + 1, &in, nullptr, nullptr, &tv), 0);
	EXPECT_EQ(tv.tv_sec, 0);
	EXPECT_EQ(tv.tv_usec, 0);
	EXPECT_FALSE(FD_ISSET(p.r(), &in));
}

TEST(Select, InterruptedBySignalLeavesTheRestOfTheTime)
{
	Pipe p;
	AlarmIn alarm(30);
	fd_set in;
	FD_ZERO(&in);
	FD_SET(p.r(), &in);
	old_timeval tv = {5, 0};
	// The first argument is the highest watched descriptor plus one.
	EXPECT_EQ(errno_of(sel(p.r() + 1, &in, nullptr, nullptr, &tv)), -EINTR);
	// Some of the five seconds went by, the rest is left (how much depends on the host's load).
	long long left = (long long)tv.tv_sec * 1000000 + tv.tv_usec;
	// If 30 ms went by, 4 s and 970000 us remain, which makes 4970000.
	EXPECT_GT(left, 0);
	EXPECT_LT(left, 5000000);
}

TEST(Select, HugeCountIsClampedToTheTable)
{
	old_timeval tv = {0, 0};
	// With null sets there is no bitmap to read, so the huge count alone must not cause an error.
	EXPECT_EQ(sel(1 << 30, nullptr, nullptr, nullptr, &tv), 0);
}

TEST(Select, LibraryPselectWithNullTimeoutWakesOnData)
{
	Pipe p;
	pid_t pid = fork();
	if (pid == 0) {
		usleep(30000);
		_exit(write(p.w(), "x", 1) == 1 ? 0 : 1);
	}
	fd_set in;
	FD_ZERO(&in);
	FD_SET(p.r(), &in);
	sigset_t mask;
	sigemptyset(&mask);
	// Goes through the library call, unlike the other tests here. The null time-out waits without
	// limit, and the empty mask blocks no signal during the wait.
	EXPECT_EQ(pselect(p.r() + 1, &in, nullptr, nullptr, nullptr, &mask), 1);
	waitpid(pid, nullptr, 0);
}

TEST(Epoll, CreateAndControlErrors)
{
	EXPECT_EQ(errno_of(epoll_create(0)), -EINVAL);
	EXPECT_EQ(errno_of(epoll_create1(1)), -EINVAL);
	int ep = epoll_create1(EPOLL_CLOEXEC);
	ASSERT_GE(ep, 0);
	EXPECT_EQ(fcntl(ep, F_GETFD), FD_CLOEXEC);
	Pipe p;
	epoll_event ev{};
	ev.events = EPOLLIN;
	// A set can't watch itself.
	EXPECT_EQ(errno_of(epoll_ctl(ep, EPOLL_CTL_ADD, ep, &ev)), -EINVAL);
	EXPECT_EQ(errno_of(epoll_ctl(p.r(), EPOLL_CTL_ADD, p.w(), &ev)), -EINVAL);
	EXPECT_EQ(errno_of(epoll_ctl(ep, EPOLL_CTL_MOD, p.r(), &ev)), -ENOENT);
	// Removal does not use the event, so null is accepted and the error is about the missing item.
	EXPECT_EQ(errno_of(epoll_ctl(ep, EPOLL_CTL_DEL, p.r(), nullptr)), -ENOENT);
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, p.r(), &ev), 0);
	EXPECT_EQ(errno_of(epoll_ctl(ep, EPOLL_CTL_ADD, p.r(), &ev)), -EEXIST);
	EXPECT_EQ(errno_of(epoll_ctl(ep, 7, p.r(), &ev)), -EINVAL);
	EXPECT_EQ(errno_of(epoll_ctl(ep, EPOLL_CTL_ADD, 999, &ev)), -EBADF);
	int file = open("/poll_test_plain", O_CREAT | O_RDWR, 0600);
	if (file >= 0) {
		// A regular file can't be waited on and is refused with -EPERM. The check is skipped where
		// the file can't be created.
		EXPECT_EQ(errno_of(epoll_ctl(ep, EPOLL_CTL_ADD, file, &ev)), -EPERM);
		close(file);
		unlink("/poll_test_plain");
	}
	epoll_event out[1];
	EXPECT_EQ(errno_of(epoll_wait(ep, out, 0, 0)), -EINVAL);
	EXPECT_EQ(errno_of(epoll_wait(p.r(), out, 1, 0)), -EINVAL);
	// The pipe is empty, so there is no event to copy out; the error has to come from a check of
	// the address itself.
	EXPECT_EQ(errno_of(epoll_wait(ep, (epoll_event *)0xc0000000, 1, 0)), -EFAULT);
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_DEL, p.r(), nullptr), 0);
	close(ep);
}

TEST(Epoll, LevelTriggeredRepeatsEdgeTriggeredDoesNot)
{
	Pipe lt, et;
	int ep = epoll_create1(0);
	epoll_event ev{};
	ev.events = EPOLLIN;
	// Uses both halves of the 64 bits, so a truncated or swapped user value would show up below.
	ev.data.u64 = 0x1111222233334444ULL;
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, lt.r(), &ev), 0);
	ev.events = EPOLLIN | EPOLLET;
	ev.data.u64 = 2;
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, et.r(), &ev), 0);

	epoll_event out[4];
	EXPECT_EQ(epoll_wait(ep, out, 4, 0), 0);
	ASSERT_EQ(write(lt.w(), "x", 1), 1);
	ASSERT_EQ(write(et.w(), "x", 1), 1);
	// Both pipes are reported once. Nothing is read from them, so the level-triggered one stays
	// ready in the loop below while the edge-triggered one falls silent.
	ASSERT_EQ(epoll_wait(ep, out, 4, 0), 2);
	for (int round = 0; round < 2; round++) {
		ASSERT_EQ(epoll_wait(ep, out, 4, 0), 1);
		EXPECT_EQ(out[0].data.u64, 0x1111222233334444ULL);
		EXPECT_EQ(out[0].events, (uint32_t)EPOLLIN);
	}
	// A new event on the edge-triggered pipe reports it once more.
	ASSERT_EQ(write(et.w(), "y", 1), 1);
	EXPECT_EQ(epoll_wait(ep, out, 4, 0), 2);
	close(ep);
}

TEST(Epoll, OneShotReportsOnceUntilModified)
{
	Pipe p;
	int ep = epoll_create1(0);
	epoll_event ev{};
	ev.events = EPOLLIN | EPOLLONESHOT;
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, p.r(), &ev), 0);
	ASSERT_EQ(write(p.w(), "x", 1), 1);
	epoll_event out[2];
	EXPECT_EQ(epoll_wait(ep, out, 2, 0), 1);
	ASSERT_EQ(write(p.w(), "y", 1), 1);
	// The first report disarmed the item, so the second write goes unreported although data is
	// waiting.
	EXPECT_EQ(epoll_wait(ep, out, 2, 0), 0);
	// Modifying the item with the same events arms it again and checks readiness afresh, so the
	// bytes already in the pipe are reported without another write.
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_MOD, p.r(), &ev), 0);
	EXPECT_EQ(epoll_wait(ep, out, 2, 0), 1);
	close(ep);
}

TEST(Epoll, WaitSleepsUntilAnotherProcessWrites)
{
	Pipe p;
	int ep = epoll_create(1);
	epoll_event ev{};
	ev.events = EPOLLIN;
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, p.r(), &ev), 0);
	epoll_event out[1];
	EXPECT_EQ(epoll_wait(ep, out, 1, 30), 0);
	pid_t pid = fork();
	if (pid == 0) {
		usleep(50000);
		_exit(write(p.w(), "x", 1) == 1 ? 0 : 1);
	}
	EXPECT_EQ(epoll_wait(ep, out, 1, -1), 1);
	waitpid(pid, nullptr, 0);
	close(ep);
}

TEST(Epoll, TwoDescriptorsOfOneFileAreTwoItemsAndTheLastCloseRemovesThem)
{
	Pipe p;
	int dupfd = dup(p.r());
	int ep = epoll_create1(0);
	epoll_event ev{};
	ev.events = EPOLLIN;
	ev.data.fd = p.r();
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, p.r(), &ev), 0);
	ev.data.fd = dupfd;
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, dupfd, &ev), 0);
	ASSERT_EQ(write(p.w(), "x", 1), 1);
	epoll_event out[4];
	EXPECT_EQ(epoll_wait(ep, out, 4, 0), 2);
	// An item is tied to the open file and not to the number it was added under, so the item added
	// as dupfd is still reported after this close.
	close(dupfd);  // the file lives on through p.r()
	EXPECT_EQ(epoll_wait(ep, out, 4, 0), 2);
	// Drops the last reference to the read end, which removes both items. A process forked earlier
	// in this test would hold a copy and keep them alive.
	close(p.fds[0]);
	p.fds[0] = -1;
	EXPECT_EQ(epoll_wait(ep, out, 4, 0), 0);
	close(ep);
}

TEST(Epoll, SetsWatchingSetsAndCyclesTerminate)
{
	Pipe p;
	int inner = epoll_create1(0), outer = epoll_create1(0);
	epoll_event ev{};
	ev.events = EPOLLIN;
	ASSERT_EQ(epoll_ctl(inner, EPOLL_CTL_ADD, p.r(), &ev), 0);
	ASSERT_EQ(epoll_ctl(outer, EPOLL_CTL_ADD, inner, &ev), 0);
	epoll_event out[2];
	EXPECT_EQ(epoll_wait(outer, out, 2, 0), 0);
	ASSERT_EQ(write(p.w(), "x", 1), 1);
	// Data in the pipe makes inner readable, and that in turn makes inner an event for outer.
	EXPECT_EQ(epoll_wait(outer, out, 2, 0), 1);

	ASSERT_EQ(epoll_ctl(inner, EPOLL_CTL_ADD, outer, &ev), 0);  // a cycle is allowed
	pollfd fd = {outer, POLLIN, 0};
	// Asks only that the call comes back without an error; the number of ready entries is left
	// open.
	EXPECT_GE(raw_poll(&fd, 1, 0), 0);
	close(outer);
	close(inner);
}

TEST(Epoll, FaultOnTheSecondEventKeepsTheRestReady)
{
	Pipe a, b, c;
	int ep = epoll_create1(0);
	epoll_event ev{};
	// Edge-triggered items are not queued again once delivered, so the second wait counts exactly
	// those the first one failed to hand over.
	ev.events = EPOLLIN | EPOLLET;
	for (Pipe *p : {&a, &b, &c}) {
		ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, p->r(), &ev), 0);
		ASSERT_EQ(write(p->w(), "x", 1), 1);
	}
	// One writable slot on the last page before an unmapped one.
	long page = sysconf(_SC_PAGESIZE);
	// Mapping two pages and unmapping the second makes sure that the address right after the first
	// page is a hole.
	char *area = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(area, MAP_FAILED);
	ASSERT_EQ(munmap(area + page, page), 0);
	epoll_event *slot = (epoll_event *)(area + page - sizeof(epoll_event));
	// The first event fits and the second would land in the hole. The call reports the 1 it
	// delivered rather than -EFAULT, which leaves 3 - 1 = 2 for the next wait.
	EXPECT_EQ(epoll_wait(ep, slot, 3, 0), 1);
	epoll_event out[4];
	EXPECT_EQ(epoll_wait(ep, out, 4, 0), 2);
	munmap(area, page);
	close(ep);
}

TEST(Epoll, PwaitWithAMaskOfTheWrongSizeFails)
{
	int ep = epoll_create1(0);
	epoll_event out[1];
	sigset_t mask;
	sigemptyset(&mask);
	EXPECT_EQ(errno_of(syscall(SYS_epoll_pwait, ep, out, 1, 0, &mask, 4)), -EINVAL);
	EXPECT_EQ(syscall(SYS_epoll_pwait, ep, out, 1, 0, &mask, 8), 0);
	close(ep);
}

TEST(Eventfd, CounterReadsAndSemaphoreMode)
{
	int fd = eventfd(5, EFD_NONBLOCK);
	ASSERT_GE(fd, 0);
	uint64_t v = 0;
	EXPECT_EQ(read(fd, &v, 8), 8);
	EXPECT_EQ(v, 5u);
	EXPECT_EQ(errno_of(read(fd, &v, 8)), -EAGAIN);
	// The counter is empty here too, so -EINVAL rather than -EAGAIN shows that the buffer size is
	// checked first.
	EXPECT_EQ(errno_of(read(fd, &v, 7)), -EINVAL);
	close(fd);

	fd = eventfd(3, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
	// In semaphore mode each read takes 1 from the counter and returns 1, so it goes 3, 2, 1, 0
	// and the fourth read finds nothing.
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(read(fd, &v, 8), 8);
		EXPECT_EQ(v, 1u);
	}
	EXPECT_EQ(errno_of(read(fd, &v, 8)), -EAGAIN);
	close(fd);
	EXPECT_EQ(errno_of(eventfd(0, 4)), -EINVAL);
}

TEST(Eventfd, WritesStopBeforeTheLargestValue)
{
	int fd = eventfd(0, EFD_NONBLOCK);
	uint64_t v = ~0ULL;
	EXPECT_EQ(errno_of(write(fd, &v, 8)), -EINVAL);
	// The largest value the counter may hold is 2^64 - 2. Adding 1 to it would pass that limit, so
	// the next write would have to wait and gets -EAGAIN instead.
	v = ~0ULL - 1;
	EXPECT_EQ(write(fd, &v, 8), 8);
	v = 1;
	EXPECT_EQ(errno_of(write(fd, &v, 8)), -EAGAIN);
	pollfd p = {fd, POLLIN | POLLOUT, 0};
	EXPECT_EQ(raw_poll(&p, 1, 0), 1);
	// A full counter can be read but can't take even 1 more, so POLLOUT is missing; after the read
	// it is zero and the two swap.
	EXPECT_EQ(p.revents, POLLIN);
	EXPECT_EQ(read(fd, &v, 8), 8);
	EXPECT_EQ(raw_poll(&p, 1, 0), 1);
	EXPECT_EQ(p.revents, POLLOUT);
	close(fd);
}

TEST(Eventfd, BlockedReaderWakesOnAWriteFromAnotherProcess)
{
	// The descriptor is blocking, and the fork shares the open file, so the child's write reaches
	// the counter the parent sleeps on.
	int fd = eventfd(0, 0);
	pid_t pid = fork();
	if (pid == 0) {
		usleep(30000);
		uint64_t one = 7;
		_exit(write(fd, &one, 8) == 8 ? 0 : 1);
	}
	uint64_t v = 0;
	EXPECT_EQ(read(fd, &v, 8), 8);
	EXPECT_EQ(v, 7u);
	waitpid(pid, nullptr, 0);
	close(fd);
}

TEST(Signalfd, ReadsBlockedSignalsAsRecords)
{
	sigset_t mask, old;
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	sigaddset(&mask, SIGUSR2);
	// The signals must be blocked before they are sent, since their default action would end the
	// process and only pending signals can be read from the descriptor.
	sigprocmask(SIG_BLOCK, &mask, &old);
	int fd = signalfd(-1, &mask, SFD_NONBLOCK);
	ASSERT_GE(fd, 0);
	signalfd_siginfo si[3];
	EXPECT_EQ(errno_of(read(fd, si, sizeof(si))), -EAGAIN);
	// A record is 128 bytes, so 127 can't hold even one.
	EXPECT_EQ(errno_of(read(fd, si, 127)), -EINVAL);

	pollfd p = {fd, POLLIN, 0};
	EXPECT_EQ(raw_poll(&p, 1, 0), 0);
	kill(getpid(), SIGUSR1);
	kill(getpid(), SIGUSR2);
	EXPECT_EQ(raw_poll(&p, 1, 0), 1);
	// 300 bytes hold two records.
	memset(si, 0xff, sizeof(si));
	// Only whole records are returned: 300 / 128 gives 2, hence 256 bytes.
	EXPECT_EQ(read(fd, si, 300), 256);
	EXPECT_EQ(si[0].ssi_signo, (uint32_t)SIGUSR1);
	EXPECT_EQ(si[0].ssi_code, SI_USER);
	EXPECT_EQ(si[0].ssi_pid, (uint32_t)getpid());
	EXPECT_EQ(si[1].ssi_signo, (uint32_t)SIGUSR2);
	// The buffer was filled with 0xff, so a zero here proves that the kernel cleared the fields
	// this kind of signal does not use.
	EXPECT_EQ(si[0].ssi_addr, 0u);

	// Changing the mask through the descriptor.
	sigset_t only2;
	sigemptyset(&only2);
	sigaddset(&only2, SIGUSR2);
	// Passing an existing signal descriptor replaces its mask and returns the same number.
	EXPECT_EQ(signalfd(fd, &only2, 0), fd);
	kill(getpid(), SIGUSR1);
	// SIGUSR1 is no longer in the descriptor's mask, so the read skips it and it stays pending for
	// the process.
	EXPECT_EQ(errno_of(read(fd, si, sizeof(si[0]))), -EAGAIN);
	sigset_t pending;
	sigpending(&pending);
	EXPECT_TRUE(sigismember(&pending, SIGUSR1));
	// Ignoring a signal discards a pending one. Without this, restoring the old mask at the end
	// would deliver SIGUSR1 with its default action and end the test process.
	signal(SIGUSR1, SIG_IGN);
	signal(SIGUSR1, SIG_DFL);

	EXPECT_EQ(errno_of(syscall(SYS_signalfd4, -1, &mask, 4, 0)), -EINVAL);
	EXPECT_EQ(errno_of(syscall(SYS_signalfd4, -1, &mask, 8, 1)), -EINVAL);
	int pipefd[2];
	ASSERT_EQ(pipe(pipefd), 0);
	EXPECT_EQ(errno_of(signalfd(pipefd[0], &mask, 0)), -EINVAL);
	close(pipefd[0]);
	close(pipefd[1]);
	close(fd);
	sigprocmask(SIG_SETMASK, &old, nullptr);
}

TEST(Timerfd, OneShotFiresOnceAndPeriodicCountsExpiries)
{
	int fd = timerfd_create(CLOCK_MONOTONIC, 0);
	ASSERT_GE(fd, 0);
	// A zero interval makes the timer fire once, here after 20 ms.
	old_itimerspec its = {{0, 0}, {0, 20000000}};
	ASSERT_EQ(raw_timerfd_settime(fd, 0, &its, nullptr), 0);
	uint64_t n = 0;
	EXPECT_EQ(read(fd, &n, 8), 8);
	EXPECT_EQ(n, 1u);
	// The timer won't fire again, so a blocking read would now hang for good.
	ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
	EXPECT_EQ(errno_of(read(fd, &n, 8)), -EAGAIN);

	// The expiries a read reports follow the clock, whatever the sleep took (a period above
	// the tick, which bounds the resolution of a timer without high-resolution mode).
	its = {{0, 10000000}, {0, 10000000}};
	timespec t0, t1;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	ASSERT_EQ(raw_timerfd_settime(fd, 0, &its, nullptr), 0);
	usleep(100000);
	ASSERT_EQ(read(fd, &n, 8), 8);
	clock_gettime(CLOCK_MONOTONIC, &t1);
	// Whole 10 ms periods between the two clock readings, which enclose both the arming and the
	// read. A span of 103 ms gives 10, so n may lie between 8 and 11.
	uint64_t periods = (uint64_t)((t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000) / 10;
	EXPECT_LE(n, periods + 1);
	// The 2 is added to n rather than taken from periods, because the unsigned difference would
	// wrap for small values.
	EXPECT_GE(n + 2, periods);
	EXPECT_GE(n, 5u);
	// It keeps running after the read.
	pollfd p = {fd, POLLIN, 0};
	EXPECT_EQ(raw_poll(&p, 1, 1000), 1);

	// A zero value disarms and returns the old setting.
	old_itimerspec zero = {}, old = {};
	ASSERT_EQ(raw_timerfd_settime(fd, 0, &zero, &old), 0);
	EXPECT_EQ(old.it_interval.tv_nsec, 10000000);
	EXPECT_EQ(old.it_interval.tv_sec, 0);
	ASSERT_EQ(raw_timerfd_gettime(fd, &old), 0);
	EXPECT_EQ(old.it_value.tv_sec, 0);
	EXPECT_EQ(old.it_value.tv_nsec, 0);
	// The poll above saw an expiry that was never read; setting the timer again cleared that
	// count, so nothing is left to read.
	EXPECT_EQ(errno_of(read(fd, &n, 8)), -EAGAIN);
	close(fd);
}

TEST(Timerfd, AbsoluteTimesGettimeAndErrors)
{
	int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	// The deadline is a whole second, so a little less than ten seconds usually remains: starting
	// at a fraction of .3 leaves 9.7.
	old_itimerspec its = {{0, 0}, {now.tv_sec + 10, 0}};
	ASSERT_EQ(raw_timerfd_settime(fd, TFD_TIMER_ABSTIME, &its, nullptr), 0);
	old_itimerspec cur;
	ASSERT_EQ(raw_timerfd_gettime(fd, &cur), 0);
	// At most ten seconds are left, and not all of them went by (however loaded the host).
	EXPECT_GE(cur.it_value.tv_sec, 0);
	EXPECT_LE(cur.it_value.tv_sec, 10);
	EXPECT_TRUE(cur.it_value.tv_sec > 0 || cur.it_value.tv_nsec > 0);

	EXPECT_EQ(errno_of(timerfd_create(5, 0)), -EINVAL);
	EXPECT_EQ(errno_of(timerfd_create(CLOCK_MONOTONIC, 2)), -EINVAL);
	old_itimerspec bad = {{0, 0}, {0, 1000000000}};
	EXPECT_EQ(errno_of(raw_timerfd_settime(fd, 0, &bad, nullptr)), -EINVAL);
	EXPECT_EQ(errno_of(raw_timerfd_settime(fd, 2, &its, nullptr)), -EINVAL);
	int efd = eventfd(0, 0);
	// An open descriptor of another kind gives -EINVAL, while a number that is not open gives
	// -EBADF below.
	EXPECT_EQ(errno_of(raw_timerfd_settime(efd, 0, &its, nullptr)), -EINVAL);
	close(efd);
	EXPECT_EQ(errno_of(raw_timerfd_gettime(999, &cur)), -EBADF);
	uint64_t n;
	EXPECT_EQ(errno_of(read(fd, &n, 4)), -EINVAL);
	close(fd);
}

}  // namespace
