// Process life cycle from user mode: exit status encoding, waiting, pipes between processes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {
TEST(Wait, StatusEncodesExitCodeAndSignal)
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(3);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0x300);

	pid = fork();
	if (pid == 0) {
		pause();
		_exit(0);
	}
	ASSERT_EQ(kill(pid, SIGTERM), 0);
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << std::hex << status;
}

TEST(Wait, NoChildrenIsEchild)
{
	errno = 0;
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD);
}

TEST(Wait, MostNegativeGroupMatchesNoChild)
{
	pid_t pid = fork();
	if (pid == 0) {
		pause();
		_exit(0);
	}
	errno = 0;
	EXPECT_EQ(wait4(INT_MIN, nullptr, WNOHANG, nullptr), -1);
	EXPECT_EQ(errno, ECHILD);
	ASSERT_EQ(kill(pid, SIGKILL), 0);
	EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
}

TEST(Pipe, Pipe2CarriesBytesBetweenProcessesAndEndsWithEof)
{
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	EXPECT_EQ(fcntl(fds[0], F_GETFD), FD_CLOEXEC);
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		_exit(write(fds[1], "ping", 4) == 4 ? 0 : 1);
	}
	close(fds[1]);
	char buf[8] = {};
	EXPECT_EQ(read(fds[0], buf, sizeof(buf)), 4);
	EXPECT_STREQ(buf, "ping");
	EXPECT_EQ(read(fds[0], buf, sizeof(buf)), 0);
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_EQ(status, 0);
}

TEST(Signals, DeathTestsWork)
{
	EXPECT_DEATH({ raise(SIGABRT); }, "");
	EXPECT_EXIT(_exit(5), testing::ExitedWithCode(5), "");
}
TEST(Rusage, ResidentMaximumCountsPagesStillMapped)
{
	const size_t size = 8 << 20;
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(p, MAP_FAILED);
	memset(p, 1, size);
	rusage ru{};
	ASSERT_EQ(getrusage(RUSAGE_SELF, &ru), 0);
	EXPECT_GE(ru.ru_maxrss, (long)(size / 1024)) << "nothing has been unmapped yet";
	munmap(p, size);
}

// A child that exits with its pages still mapped hands them on as its maximum: a process of
// its own between, so that no other child of the suite's counts.
TEST(Rusage, ChildsResidentPagesAtExitReachItsParent)
{
	const size_t size = 8 << 20;
	pid_t middle = fork();
	ASSERT_GE(middle, 0);
	if (middle == 0) {
		pid_t child = fork();
		if (child == 0) {
			void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (p == MAP_FAILED)
				_exit(2);
			memset(p, 1, size);
			_exit(0);
		}
		int status = -1;
		if (waitpid(child, &status, 0) != child || status != 0)
			_exit(3);
		rusage ru{};
		if (getrusage(RUSAGE_CHILDREN, &ru) != 0)
			_exit(4);
		_exit(ru.ru_maxrss >= (long)(size / 1024) ? 0 : 1);
	}
	int status = -1;
	ASSERT_EQ(waitpid(middle, &status, 0), middle);
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child's maximum was lost";
}
long long usec(const timeval &tv) { return tv.tv_sec * 1000000LL + tv.tv_usec; }

// Runs for about a millisecond of its own CPU time.
void burn_a_millisecond()
{
	timespec start, now;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
	volatile unsigned long x = 0;
	do {
		for (int i = 0; i < 1000; i++)
			x = x + i;
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	} while ((now.tv_sec - start.tv_sec) * 1000000000LL + now.tv_nsec - start.tv_nsec < 1000000);
}

// A child's CPU time reaches its parent as the child itself measured it. The child is woken
// by a tick's timers and sleeps again before the next tick, so the ticks hardly ever sample
// it: only its precise run time counts it.
TEST(Rusage, ChildsCpuTimeReachesItsParentAsTheChildMeasuredIt)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	pid_t middle = fork();
	ASSERT_GE(middle, 0);
	if (middle == 0) {
		pid_t child = fork();
		if (child == 0) {
			sigset_t none;
			sigemptyset(&none);
			for (int i = 0; i < 25; i++) {
				timespec tick = {0, 1};
				sigtimedwait(&none, nullptr, &tick);
				burn_a_millisecond();
			}
			rusage self{};
			getrusage(RUSAGE_SELF, &self);
			_exit(write(fds[1], &self, sizeof(self)) == sizeof(self) ? 0 : 2);
		}
		int status = -1;
		rusage self{}, children{};
		if (waitpid(child, &status, 0) != child || status != 0 || read(fds[0], &self, sizeof(self)) != sizeof(self))
			_exit(3);
		if (getrusage(RUSAGE_CHILDREN, &children) != 0)
			_exit(4);
		bool kept = usec(children.ru_utime) >= usec(self.ru_utime) && usec(children.ru_stime) >= usec(self.ru_stime);
		_exit(kept ? 0 : 1);
	}
	close(fds[1]);
	int status = -1;
	ASSERT_EQ(waitpid(middle, &status, 0), middle);
	close(fds[0]);
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the parent got less CPU time than the child reported";
}
}  // namespace
