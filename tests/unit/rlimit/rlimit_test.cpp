// The caller's resource limits: reading, the signed view of old programs, and the checks on setting.
#include <gtest/gtest.h>

#include <cstring>

#include <quorv/errno.h>
#include <quorv/resource.h>
#include <quorv/posix-timers.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

#include "capable_host.h"

namespace {

// Calls the limit syscalls directly on init_task, whose signal pointer is redirected to a
// signal_struct inside the fixture. Expectations can therefore be checked both through the calls
// and in sig.rlim itself. The whole task is saved before each test and put back afterwards, so no
// pointer to the fixture's memory outlives it.
class RlimitTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved = init_task;
		memset(&sig, 0, sizeof(sig));
		posix_cpu_timers_init_group(&sig);
		init_task.signal = &sig;
		init_task.group_leader = &init_task;
		spin_lock_init(&init_task.alloc_lock);
		host_set_capable(true);
	}
	void TearDown() override { init_task = saved; }
	task_struct saved;
	signal_struct sig;
};

TEST_F(RlimitTest, GetAndSet)
{
	for (auto &r : sig.rlim)
		r = {RLIM_INFINITY, RLIM_INFINITY};
	sig.rlim[RLIMIT_NOFILE] = {1024, 4096};

	rlimit got{};
	EXPECT_EQ(sys_getrlimit(RLIMIT_NOFILE, &got), 0);
	EXPECT_EQ(got.rlim_cur, 1024u);
	EXPECT_EQ(got.rlim_max, 4096u);
	// The old call clips infinity to the largest signed 32-bit value, while the newer one below
	// returns it unchanged.
	EXPECT_EQ(sys_old_getrlimit(RLIMIT_AS, &got), 0);
	EXPECT_EQ(got.rlim_cur, 0x7fffffffu);
	EXPECT_EQ(got.rlim_max, 0x7fffffffu);
	EXPECT_EQ(sys_getrlimit(RLIMIT_AS, &got), 0);
	EXPECT_EQ(got.rlim_cur, RLIM_INFINITY);
	EXPECT_EQ(sys_getrlimit(16, &got), -EINVAL);
	EXPECT_EQ(sys_old_getrlimit(16, &got), -EINVAL);
	// The index is valid here, so the error comes from the unusable pointer.
	EXPECT_EQ(sys_getrlimit(0, reinterpret_cast<rlimit *>(16)), -EFAULT);

	rlimit cpu = {0, 10};
	EXPECT_EQ(sys_setrlimit(RLIMIT_CPU, &cpu), 0);
	EXPECT_EQ(sig.rlim[RLIMIT_CPU].rlim_cur, 1u);  // 0 would never fire
	EXPECT_EQ(sig.rlim[RLIMIT_CPU].rlim_max, 10u);

	struct {
		const char *what;
		unsigned resource;
		rlimit value;
		bool capable;
		long err;
	} cases[] = {
		{"bad resource before the copy", 16, {0, 0}, true, -EINVAL},
		{"soft above hard", RLIMIT_NOFILE, {10, 5}, true, -EINVAL},
		{"raising the hard limit", RLIMIT_NOFILE, {10, 8192}, false, -EPERM},
		{"above the open-file ceiling", RLIMIT_NOFILE, {10, 1048577}, true, -EPERM},
		{"lowering the hard limit", RLIMIT_NOFILE, {10, 2048}, false, 0},
		{"raising it back with the capability", RLIMIT_NOFILE, {10, 1048576}, true, 0},
	};
	// The cases share one limit and depend on their order: the hard limit starts at 4096, the
	// fifth case lowers it to 2048, and only then is 1048576 a raise that needs the capability.
	// One more than that is refused even with it.
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		host_set_capable(c.capable);
		rlimit before = sig.rlim[RLIMIT_NOFILE];
		EXPECT_EQ(sys_setrlimit(c.resource, &c.value), c.err);
		// A refused call must leave both values as they were.
		rlimit expect = c.err ? before : c.value;
		EXPECT_EQ(sig.rlim[RLIMIT_NOFILE].rlim_cur, expect.rlim_cur);
		EXPECT_EQ(sig.rlim[RLIMIT_NOFILE].rlim_max, expect.rlim_max);
	}
	EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, reinterpret_cast<rlimit *>(16)), -EFAULT);
}

}  // namespace
