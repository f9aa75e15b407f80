// Asynchronous calls: cookies in order, the synchronous fallbacks, waiting for exactly the
// earlier calls of a domain, calls that queue calls, and the workers' idle exit.
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"
#include "kthread_host.h"

#include <quorv/async.h>
#include <quorv/completion.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/slab.h>

namespace {

struct call {
	completion *gate;       // waited on before finishing, when set
	int done;
	async_cookie_t cookie;  // what the function was given
	task_struct *thread;
	call *child;            // scheduled from inside the call, when set
};

void call_fn(void *data, async_cookie_t cookie)
{
	auto *c = static_cast<call *>(data);
	c->cookie = cookie;
	c->thread = current;
	if (c->gate)
		wait_for_completion(c->gate);
	if (c->child)
		async_schedule(call_fn, c->child);
	__atomic_store_n(&c->done, 1, __ATOMIC_SEQ_CST);
}

bool done(const call &c) { return __atomic_load_n(&c.done, __ATOMIC_SEQ_CST) != 0; }

void reset_async()
{
	next_cookie = 1;
	INIT_LIST_HEAD(&async_pending);
	INIT_LIST_HEAD(&async_running);
	entry_count = 0;
	thread_count = 0;
	async_enabled = 0;
}

class async : public testing::Test {
protected:
	void SetUp() override { reset_async(); }
	void TearDown() override
	{
		host_kthreads_reap();
		// Entries a test queued with no pool to run them.
		while (!list_empty(&async_pending)) {
			list_head *l = async_pending.next;
			list_del(l);
			kfree(list_entry(l, async_entry, list));
		}
		reset_async();
		initcall_debug = 0;
	}

	// Completes the gate from another task after the caller has had time to block.
	static fake_task *release_later(completion *gate, int *released)
	{
		return fake_task_start("releaser", [gate, released] {
			schedule_timeout_uninterruptible(10);
			__atomic_store_n(released, 1, __ATOMIC_SEQ_CST);
			complete(gate);
		});
	}
};

TEST_F(async, WithoutThePoolCallsRunInTheCallerWithFreshCookies)
{
	call a{}, b{};
	EXPECT_EQ(async_schedule(call_fn, &a), 1u);
	EXPECT_TRUE(done(a));
	EXPECT_EQ(a.cookie, 1u);
	EXPECT_EQ(a.thread, current);
	EXPECT_EQ(async_schedule(call_fn, &b), 2u);
	EXPECT_EQ(b.cookie, 2u);
	async_synchronize_full();
}

TEST_F(async, ManagerThatCannotStartLeavesCallsSynchronousAndWarns)
{
	host_kthread_fail_next(1);
	async_init();
	EXPECT_EQ(async_enabled, 0);
	EXPECT_EQ(host_warnings(), 1);
	call a{};
	async_schedule(call_fn, &a);
	EXPECT_TRUE(done(a));
}

TEST_F(async, TooManyOutstandingRunsInTheCaller)
{
	// Enabled, with no worker to take the queue: what is queued stays queued.
	async_enabled = 1;
	entry_count = ASYNC_MAX_WORK - 1;
	call queued{}, direct{};
	async_cookie_t c1 = async_schedule(call_fn, &queued);
	EXPECT_FALSE(done(queued));
	EXPECT_EQ(entry_count, ASYNC_MAX_WORK);
	async_cookie_t c2 = async_schedule(call_fn, &direct);
	EXPECT_TRUE(done(direct));
	EXPECT_EQ(direct.thread, current);
	EXPECT_EQ(c2, c1 + 1);
	entry_count = 1;
}

TEST_F(async, CallsRunOnWorkersAndSynchronizeCookieWaitsOnlyForEarlierOnes)
{
	async_init();
	ASSERT_EQ(async_enabled, 1);
	completion gate;
	init_completion(&gate);
	call slow{&gate}, later{};
	async_cookie_t c_slow = async_schedule(call_fn, &slow);
	async_cookie_t c_later = async_schedule(call_fn, &later);
	EXPECT_EQ(c_later, c_slow + 1);

	// Nothing before the first call: no wait even though it is blocked.
	async_synchronize_cookie(c_slow);
	EXPECT_FALSE(done(slow));

	int released = 0;
	fake_task *r = release_later(&gate, &released);
	async_synchronize_cookie(c_later);
	EXPECT_EQ(__atomic_load_n(&released, __ATOMIC_SEQ_CST), 1);
	EXPECT_TRUE(done(slow));
	EXPECT_NE(slow.thread, current);
	fake_task_join(r);
	async_synchronize_full();
	EXPECT_TRUE(done(later));
	EXPECT_EQ(entry_count, 0);
}

TEST_F(async, CookieNotHandedOutYetWaitsForEveryCallSoFarOnly)
{
	async_init();
	async_synchronize_cookie(1000);  // nothing outstanding: no wait for calls to come
	completion gate;
	init_completion(&gate);
	call slow{&gate};
	async_schedule(call_fn, &slow);
	int released = 0;
	fake_task *r = release_later(&gate, &released);
	async_synchronize_cookie(1000);
	EXPECT_TRUE(done(slow));
	EXPECT_EQ(__atomic_load_n(&released, __ATOMIC_SEQ_CST), 1);
	fake_task_join(r);
}

TEST_F(async, SynchronizeFullWaitsForCallsQueuedByCalls)
{
	async_init();
	completion gate;
	init_completion(&gate);
	call child{}, parent{&gate};
	parent.child = &child;
	async_schedule(call_fn, &parent);
	int released = 0;
	fake_task *r = release_later(&gate, &released);
	async_synchronize_full();
	EXPECT_TRUE(done(parent));
	EXPECT_TRUE(done(child));
	EXPECT_TRUE(list_empty(&async_pending));
	EXPECT_TRUE(list_empty(&async_running));
	fake_task_join(r);
}

TEST_F(async, DomainsAreWaitedForSeparately)
{
	async_init();
	LIST_HEAD(domain);
	completion gate;
	init_completion(&gate);
	call other{&gate}, mine{};
	async_schedule_domain(call_fn, &other, &domain);
	async_cookie_t c = async_schedule(call_fn, &mine);
	// The default domain does not wait for another domain's earlier call.
	async_synchronize_cookie(c + 1);
	EXPECT_TRUE(done(mine));
	EXPECT_FALSE(done(other));

	int released = 0;
	fake_task *r = release_later(&gate, &released);
	async_synchronize_full_domain(&domain);
	EXPECT_TRUE(done(other));
	fake_task_join(r);
}

TEST_F(async, IdleWorkerExitsAfterASecond)
{
	async_init();
	call a{};
	async_schedule(call_fn, &a);
	async_synchronize_full();
	EXPECT_TRUE(done(a));
	// One second of idling, with room for a loaded machine.
	for (int i = 0; i < 600 && __atomic_load_n(&thread_count, __ATOMIC_SEQ_CST); i++)
		schedule_timeout_uninterruptible(HZ / 10);
	EXPECT_EQ(__atomic_load_n(&thread_count, __ATOMIC_SEQ_CST), 0);

	// A new call gets a new worker.
	call b{};
	async_schedule(call_fn, &b);
	async_synchronize_full();
	EXPECT_TRUE(done(b));
}

TEST_F(async, StartUpDebugTellsEachCallAndEachWait)
{
	async_init();
	initcall_debug = 1;
	// The worker prints while this thread waits: as two threads on one CPU number printk
	// would take the second line for recursion and drop it.
	host_set_cpu(1);
	call a{};
	async_cookie_t c = async_schedule(call_fn, &a);
	async_synchronize_full();
	std::string log = host_log();
	EXPECT_NE(log.find("calling  " + std::to_string(c) + "_"), std::string::npos) << log;
	EXPECT_NE(log.find("initcall " + std::to_string(c) + "_"), std::string::npos) << log;
	EXPECT_NE(log.find(" returned 0 after "), std::string::npos) << log;
	EXPECT_NE(log.find("async_waiting @ "), std::string::npos) << log;
	EXPECT_NE(log.find("async_continuing @ "), std::string::npos) << log;
}

}  // namespace
