// What a process holds is given back when it exits or is reaped, and held while it lives: its
// place in a fair-scheduler node, an interrupt line it claimed through vm86, its I/O-permission
// bitmap. Nodes also come and go while tasks wake up on every CPU.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The host's fair-scheduler calls and the vm86 interrupt functions.
constexpr long kFairschedMknod = 500, kFairschedRmnod = 501, kFairschedMvpr = 503;
constexpr unsigned kRootNode = 0x7fffffff;
constexpr long kVm86 = 166;
constexpr int kRequestIrq = 3, kFreeIrq = 4;
constexpr long kIoperm = 101;

long sys(long nr, long a = 0, long b = 0, long c = 0)
{
	long r = syscall(nr, a, b, c);
	return r == -1 ? -errno : r;
}

int reap(pid_t pid)
{
	int status = -1;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	return status;
}

// A forked child of a task in a node runs in that node: the node stays until the child is
// reaped, and a task that exits inside it does not keep it either.
TEST(Release, FairSchedulerNodeStaysWhileATaskRunsInIt)
{
	const unsigned node = 7000 + (unsigned)getpid() % 1000;
	ASSERT_EQ(sys(kFairschedMknod, 0, 10, node), (long)node);

	// The parent moves t into the node; t forks c there and waits; c waits for t.
	int go[2], child_pid[2], hold[2];
	ASSERT_EQ(pipe(go), 0);
	ASSERT_EQ(pipe(child_pid), 0);
	ASSERT_EQ(pipe(hold), 0);
	pid_t t = fork();
	if (t == 0) {
		char ch;
		if (read(go[0], &ch, 1) != 1)
			_exit(1);
		pid_t c = fork();
		if (c == 0) {
			close(hold[1]);
			while (read(hold[0], &ch, 1) > 0) {
			}
			_exit(0);
		}
		close(hold[0]);
		if (write(child_pid[1], &c, sizeof(c)) != sizeof(c))
			_exit(2);
		// Released by the parent once it has looked at the node.
		if (read(go[0], &ch, 1) != 1)
			_exit(3);
		close(hold[1]);
		_exit(waitpid(c, nullptr, 0) == c ? 0 : 4);
	}
	close(hold[0]);
	close(hold[1]);
	ASSERT_EQ(sys(kFairschedMvpr, t, node), 0);
	ASSERT_EQ(write(go[1], "f", 1), 1);
	pid_t c = 0;
	ASSERT_EQ(read(child_pid[0], &c, sizeof(c)), (ssize_t)sizeof(c));

	// Only the child is left in the node now.
	ASSERT_EQ(sys(kFairschedMvpr, t, kRootNode), 0);
	EXPECT_EQ(sys(kFairschedRmnod, node), -EBUSY);

	// t goes back in and ends there, after its child.
	ASSERT_EQ(sys(kFairschedMvpr, t, node), 0);
	ASSERT_EQ(write(go[1], "e", 1), 1);
	int status = reap(t);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(sys(kFairschedRmnod, node), 0);
	for (int fd : {go[0], go[1], child_pid[0], child_pid[1]})
		close(fd);
}

// Every wake-up and fork walks the task groups on its CPU: nodes made and removed meanwhile,
// with a waking task moved in and out of them, leave no CPU stuck in such a walk.
TEST(Release, FairSchedulerNodesComeAndGoWhileTasksWakeUp)
{
	constexpr int kPairs = 2, kRounds = 100;
	const unsigned node = 8000 + (unsigned)getpid() % 1000;
	// Each pair passes a byte back and forth until it is killed.
	pid_t pingers[2 * kPairs];
	for (int i = 0; i < kPairs; i++) {
		int there[2], back[2];
		ASSERT_EQ(pipe(there), 0);
		ASSERT_EQ(pipe(back), 0);
		for (int side = 0; side < 2; side++) {
			pid_t pid = fork();
			ASSERT_GE(pid, 0);
			if (pid == 0) {
				int in = side ? there[0] : back[0], out = side ? back[1] : there[1];
				char ch = 'p';
				if (side == 0 && write(out, &ch, 1) != 1)
					_exit(1);
				while (read(in, &ch, 1) == 1 && write(out, &ch, 1) == 1) {
				}
				_exit(0);
			}
			pingers[2 * i + side] = pid;
		}
		for (int fd : {there[0], there[1], back[0], back[1]})
			close(fd);
	}
	// A failed round ends the loop, not the test: the pingers must still be stopped.
	for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); round++) {
		EXPECT_EQ(sys(kFairschedMknod, 0, 10 + round % 50, node), (long)node) << "round " << round;
		pid_t moved = pingers[round % (2 * kPairs)];
		EXPECT_EQ(sys(kFairschedMvpr, moved, node), 0) << "round " << round;
		EXPECT_EQ(sys(kFairschedMvpr, moved, kRootNode), 0) << "round " << round;
		EXPECT_EQ(sys(kFairschedRmnod, node), 0) << "round " << round;
	}
	for (pid_t pid : pingers) {
		kill(pid, SIGKILL);
		int status = reap(pid);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
	}
}

// A line claimed by a process that exits is free again once it is reaped.
TEST(Release, Vm86InterruptLineIsFreedWithItsOwner)
{
	const int line = 5;
	pid_t pid = fork();
	if (pid == 0)
		_exit(sys(kVm86, kRequestIrq, line) == line ? 0 : 1);
	int status = reap(pid);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(sys(kVm86, kRequestIrq, line), line);
	EXPECT_EQ(sys(kVm86, kFreeIrq, line), 0);
}

// Objects in use in one object cache, from /proc/slabinfo.
long slab_active(const char *cache)
{
	// Another suite may have mounted /proc already; this one may run alone.
	struct statfs sfs;
	if (statfs("/proc/self", &sfs) != 0 || sfs.f_type != 0x9fa0) {
		mkdir("/proc", 0555);
		mount("proc", "/proc", "proc", 0, nullptr);
	}
	FILE *f = fopen("/proc/slabinfo", "r");
	if (!f)
		return -1;
	char line[256], name[64];
	long active = -1;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, "%63s %ld", name, &active) == 2 && strcmp(name, cache) == 0)
			break;
		else
			active = -1;
	fclose(f);
	return active;
}

// A process that opened ports gives its 8 KB bitmap back when it exits.
TEST(Release, IoPermissionBitmapGoesWithItsThread)
{
	constexpr int kChildren = 64;
	const long before = slab_active("kmalloc-8192");
	ASSERT_GE(before, 0);
	for (int i = 0; i < kChildren; i++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(sys(kIoperm, 0x80, 1, 1) == 0 ? 0 : 1);
		int status = reap(pid);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
	EXPECT_LT(slab_active("kmalloc-8192") - before, kChildren / 4);
}

}  // namespace
