// Kernel threads: the request hand-shake with kthreadd, the sleep until the creator wakes the
// thread, and kthread_stop's answers for a thread that ran, never ran, or already exited.
#include <gtest/gtest.h>

#include "fake_sched.h"
#include "host_kernel.h"
#include "task_fork_host.h"

#include <quorv/errno.h>
#include <quorv/kthread.h>
#include <quorv/ve.h>

namespace {

// Creates threads through kthreadd on the fake scheduler and checks their state and the answer
// kthread_stop gives. A probe sets the code its thread returns and whether it runs until told to
// stop, and its ran flag tells whether the function was entered. Probes live on the test's stack,
// so their threads must end before the test returns; TearDown also stops kthreadd and joins the
// forked tasks.
struct probe {
	int ran;
	int code;
	bool wait_for_stop;
};

int probe_fn(void *data)
{
	auto *p = static_cast<probe *>(data);
	__atomic_store_n(&p->ran, 1, __ATOMIC_SEQ_CST);
	while (p->wait_for_stop && !kthread_should_stop())
		schedule_timeout_interruptible(1);
	return p->code;
}

class kthread : public testing::Test {
protected:
	void SetUp() override { host_start_kthreadd(); }
	void TearDown() override
	{
		do_ve_enter_hook = nullptr;
		host_stop_kthreadd();
		host_forked_join_all();
	}

	static void wait_exited(task_struct *k)
	{
		while (__atomic_load_n(&k->vfork_done, __ATOMIC_SEQ_CST))
			yield();
	}
};

TEST_F(kthread, CreatedThreadSleepsUntilWokenAndStopReturnsItsCode)
{
	probe p{0, 7, true};
	task_struct *k = kthread_create(probe_fn, &p, "probe/%d", 3);
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_STREQ(k->comm, "probe/3");
	EXPECT_EQ(k->policy, (unsigned)SCHED_NORMAL);
	// It reports before it sleeps: wait until it sleeps, then it must not have run.
	while (!fake_task_sleeping(k))
		yield();
	EXPECT_EQ(__atomic_load_n(&p.ran, __ATOMIC_SEQ_CST), 0);

	kthread_bind(k, 0);
	wake_up_process(k);
	// The stop must wait for the function to begin; sent earlier it would be answered with -EINTR,
	// not 7.
	while (!__atomic_load_n(&p.ran, __ATOMIC_SEQ_CST))
		yield();
	EXPECT_EQ(kthread_stop(k), 7);
}

TEST_F(kthread, StopBeforeTheFirstWakeUpNeverRunsTheFunction)
{
	probe p{0, 7, false};
	task_struct *k = kthread_create(probe_fn, &p, "never");
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_EQ(kthread_stop(k), -EINTR);
	EXPECT_EQ(p.ran, 0);
}

TEST_F(kthread, ThreadThatEndedOnItsOwnReportsItsCodeAtOnce)
{
	probe p{0, 5, false};
	task_struct *k = kthread_run(probe_fn, &p, "quick");
	ASSERT_FALSE(IS_ERR(k));
	// Stopping at once could catch the thread before its function began and give -EINTR, so wait
	// until exit has cleared vfork_done.
	wait_exited(k);
	EXPECT_EQ(kthread_stop(k), 5);
}

TEST_F(kthread, NameIsCutToFifteenCharacters)
{
	probe p{0, 0, false};
	task_struct *k = kthread_create(probe_fn, &p, "%s", "a-name-much-longer-than-fifteen");
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_STREQ(k->comm, "a-name-much-lon");
	kthread_stop(k);
}

TEST_F(kthread, ForkFailureComesBackAsAnErrorPointer)
{
	probe p{0, 0, false};
	host_fork_fail_next(1);
	task_struct *k = kthread_create(probe_fn, &p, "nofork");
	ASSERT_TRUE(IS_ERR(k));
	EXPECT_EQ(PTR_ERR(k), -ENOMEM);
	// kthreadd goes on serving requests.
	k = kthread_create(probe_fn, &p, "next");
	ASSERT_FALSE(IS_ERR(k));
	kthread_stop(k);
}

ve_struct *entered;

int refuse_entry(ve_struct *ve, unsigned int flags)
{
	entered = ve;
	// The result depends on the flags, so the -EPERM the test expects also shows that the hook was
	// called with flags of 0.
	return flags ? -EINVAL : -EPERM;
}

int accept_entry(ve_struct *ve, unsigned int) { entered = ve; return 0; }

TEST_F(kthread, ThreadForAnotherContainerEntersItThroughTheHookFirst)
{
	static ve_struct other;
	probe p{0, 0, false};
	struct {
		int (*hook)(ve_struct *, unsigned int);
		long err;
	} cases[] = {{refuse_entry, -EPERM}, {accept_entry, 0}};
	for (auto &c : cases) {
		entered = nullptr;
		do_ve_enter_hook = c.hook;
		task_struct *k = kthread_create_ve(&other, probe_fn, &p, "in-ve");
		EXPECT_EQ(entered, &other);
		if (c.err) {
			ASSERT_TRUE(IS_ERR(k));
			EXPECT_EQ(PTR_ERR(k), c.err);
		} else {
			ASSERT_FALSE(IS_ERR(k));
			// Never woken, the accepted thread ends without calling its function, which is why ran
			// stays 0 for both cases.
			EXPECT_EQ(kthread_stop(k), -EINTR);
		}
	}
	EXPECT_EQ(p.ran, 0);
}

TEST_F(kthread, ManyRequestersAreServedInTurn)
{
	constexpr int n = 6;
	probe p[n] = {};
	task_struct *k[n];
	fake_task *req[n];
	for (int i = 0; i < n; i++) {
		p[i].code = i;
		// The index is captured by value because the loop changes it while the tasks run; k and p
		// may go by reference, as the joins below come before this function returns.
		req[i] = fake_task_start("requester", [&, i] { k[i] = kthread_run(probe_fn, &p[i], "t%d", i); });
	}
	for (int i = 0; i < n; i++)
		fake_task_join(req[i]);
	for (int i = 0; i < n; i++) {
		ASSERT_FALSE(IS_ERR(k[i]));
		wait_exited(k[i]);
		EXPECT_EQ(kthread_stop(k[i]), i);
	}
}

}  // namespace
