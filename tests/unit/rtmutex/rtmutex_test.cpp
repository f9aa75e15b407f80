// RT-mutexes on the fake scheduler: hand-off by priority, inheritance along a chain,
// stealing from a pending owner, deadlock detection, timeouts and signals.
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sched.h"
#include "host_kernel.h"
#include "hrtimer_host.h"

#include <quorv/errno.h>
#include <quorv/rtmutex.h>
#include <quorv/sched.h>

namespace {

// Holds locks on a fake task until the test opens the gate; notes its priority once it
// has let them go.
struct holder {
	// A promise can be set once, so release() may be called only once for each holder.
	std::promise<void> gate;
	fake_task *task;
	// Written by the task, so it is meaningful only after release() has joined it; -1 means not
	// yet noted.
	int prio_after_unlock = -1;

	holder(const char *name, int prio, std::vector<rt_mutex *> locks)
	{
		// The task's lambda keeps its own copy of this future, which a plain std::future would not
		// allow.
		std::shared_future<void> opened = gate.get_future().share();
		std::promise<void> locked;
		std::future<void> has_locks = locked.get_future();
		// The lambda keeps this, so the holder must stay in place until release() has joined the
		// task.
		task = fake_task_start(name, [this, opened, locks, &locked] {
			for (rt_mutex *l : locks)
				rt_mutex_lock(l);
			locked.set_value();
			opened.wait();
			for (auto it = locks.rbegin(); it != locks.rend(); ++it)
				rt_mutex_unlock(*it);
			// Read after the last unlock, when nothing is left to inherit through these locks.
			prio_after_unlock = current->prio;
		}, prio);
		// The constructor returns only once every lock is held, so a waiter started next is sure
		// to find them taken.
		has_locks.wait();
	}
	task_struct *ts() { return fake_task_struct(task); }
	void release()
	{
		gate.set_value();
		fake_task_join(task);
	}
};

// A task that takes the given locks in order (blocking on the last) and lets them go.
fake_task *start_blocker(const char *name, int prio, std::vector<rt_mutex *> locks)
{
	// The lambda copies the vector because the task goes on using it after this function has
	// returned.
	fake_task *t = fake_task_start(name, [locks] {
		for (rt_mutex *l : locks)
			rt_mutex_lock(l);
		for (auto it = locks.rbegin(); it != locks.rend(); ++it)
			rt_mutex_unlock(*it);
	}, prio);
	// Once the task sleeps it is queued on its last lock, so callers can check boosted priorities
	// at once. Another task must hold that lock for this to work.
	fake_task_wait_sleeping(t);
	return t;
}

// The test's own thread acts as init_task, which therefore shows up as the owner of locks taken in
// a test body. The fixture starts each test with free locks and a default priority, and afterwards
// checks that no lock, waiter or task reference is left over.
class rtmutex : public testing::Test {
protected:
	rt_mutex l1, l2, l3;
	int init_task_usage;

	void SetUp() override
	{
		rt_mutex_init(&l1);
		rt_mutex_init(&l2);
		rt_mutex_init(&l3);
		// init_task is a global shared by the tests, so its priorities are put back before each
		// one.
		init_task.prio = init_task.normal_prio = init_task.static_prio = DEFAULT_PRIO;
		init_task_usage = init_task.usage.counter;
	}
	void TearDown() override
	{
		EXPECT_FALSE(rt_mutex_is_locked(&l1));
		EXPECT_FALSE(rt_mutex_is_locked(&l2));
		EXPECT_FALSE(rt_mutex_is_locked(&l3));
		EXPECT_TRUE(plist_head_empty(&init_task.pi_waiters));
		EXPECT_EQ(init_task.usage.counter, init_task_usage);  // chain walks drop what they take
	}
};

TEST_F(rtmutex, TrylockTakesOnlyAFreeLock)
{
	ASSERT_EQ(rt_mutex_trylock(&l1), 1);
	EXPECT_EQ(rt_mutex_owner(&l1), &init_task);
	EXPECT_EQ(rt_mutex_trylock(&l1), 0);  // not recursive

	int other = -1;
	fake_task_join(fake_task_start("other", [&] { other = rt_mutex_trylock(&l1); }));
	EXPECT_EQ(other, 0);

	rt_mutex_unlock(&l1);
	// The raw field is compared, not rt_mutex_owner(), so a flag bit left in it would fail the
	// test.
	EXPECT_EQ(l1.owner, nullptr);
	fake_task_join(fake_task_start("other", [&] {
		other = rt_mutex_trylock(&l1);
		rt_mutex_unlock(&l1);
	}));
	EXPECT_EQ(other, 1);
}

TEST_F(rtmutex, UnlockHandsTheLockToWaitersByPriorityFifoAmongEquals)
{
	holder owner("owner", 120, {&l1});
	std::mutex order_lock;
	std::string order;
	struct { const char *name; int prio; } waiters[] = {
		{"a", 130}, {"b", 110}, {"c", 110}, {"d", 90}, {"e", 130},
	};
	std::vector<fake_task *> tasks;
	for (auto &w : waiters) {
		// Captured by value below, since the task may still need its name after the loop has moved
		// on.
		const char *name = w.name;
		fake_task *t = fake_task_start(name, [&, name] {
			rt_mutex_lock(&l1);
			{
				std::lock_guard<std::mutex> g(order_lock);
				order += name;
			}
			rt_mutex_unlock(&l1);
		}, w.prio);
		// Waiting for each task to sleep before starting the next fixes the queueing order, on
		// which the FIFO check among equals depends.
		fake_task_wait_sleeping(t);
		tasks.push_back(t);
	}
	// Lower numbers are more important: the owner's 120 is raised to the 90 of d, its top waiter.
	EXPECT_EQ(owner.ts()->prio, 90);
	EXPECT_EQ(rt_mutex_next_owner(&l1), fake_task_struct(tasks[3]));

	owner.release();
	for (fake_task *t : tasks)
		fake_task_join(t);
	// d (90) goes first, then b and c (both 110) as they queued, then a and e (both 130).
	EXPECT_EQ(order, "dbcae");
}

TEST_F(rtmutex, BoostFollowsTheChainAndIsUndoneWhenTheWaiterTimesOut)
{
	holder c("c", 120, {&l2});
	// b gets l1 and then sleeps on l2, which c holds. A waiter on l1 thus reaches c through b.
	fake_task *b = start_blocker("b", 100, {&l1, &l2});
	EXPECT_EQ(c.ts()->prio, 100);

	int timed = 1;
	hrtimer_sleeper to;
	fake_task *a = fake_task_start("a", [&] {
		hrtimer_init(&to.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_init_sleeper(&to, current);
		// The deadline is absolute, 1000 past the simulated clock, so the advance by 1000 below
		// just reaches it.
		hrtimer_set_expires(&to.timer, host_hrtimer_now() + 1000);
		timed = rt_mutex_timed_lock(&l1, &to, 0);
	}, 10);
	fake_task_wait_sleeping(a);
	// a waits only for b, yet its priority of 10 travels on to c, whose lock b needs.
	EXPECT_EQ(fake_task_struct(b)->prio, 10);
	EXPECT_EQ(c.ts()->prio, 10);

	host_hrtimer_advance(1000);
	fake_task_join(a);
	EXPECT_EQ(timed, -ETIMEDOUT);
	// With a gone, b falls back to its own 100, and c keeps the 100 it inherits from b, not its
	// own 120.
	EXPECT_EQ(fake_task_struct(b)->prio, 100);
	EXPECT_EQ(c.ts()->prio, 100);
	EXPECT_EQ(l1.owner, fake_task_struct(b));  // nobody waits: the flag bits are gone

	c.release();
	EXPECT_EQ(c.prio_after_unlock, 120);
	fake_task_join(b);
}

TEST_F(rtmutex, SchedulerChangeOfAWaitersPriorityReachesTheOwner)
{
	holder owner("owner", 120, {&l1});
	fake_task *w = start_blocker("w", 115, {&l1});
	EXPECT_EQ(owner.ts()->prio, 115);

	task_struct *wts = fake_task_struct(w);
	// Both the waiter's normal and effective priority become 20 before the chain is adjusted,
	// which then carries the new value to the owner.
	wts->normal_prio = 20;
	rt_mutex_setprio(wts, 20);
	rt_mutex_adjust_pi(wts);
	EXPECT_EQ(owner.ts()->prio, 20);

	owner.release();
	fake_task_join(w);
}

TEST_F(rtmutex, InterruptibleLockReturnsEintrOnSignalAndDropsTheBoost)
{
	holder owner("owner", 120, {&l1});
	int ret = 1;
	fake_task *w = fake_task_start("w", [&] { ret = rt_mutex_lock_interruptible(&l1, 0); }, 50);
	fake_task_wait_sleeping(w);
	EXPECT_EQ(owner.ts()->prio, 50);

	fake_task_set_signal(fake_task_struct(w), true);
	fake_task_join(w);
	EXPECT_EQ(ret, -EINTR);
	// Leaving the queue must also take back the inherited 50, since the owner still holds the
	// lock.
	EXPECT_EQ(owner.ts()->prio, 120);
	EXPECT_TRUE(plist_head_empty(&l1.wait_list));
	EXPECT_EQ(l1.owner, owner.ts());
	owner.release();
}

TEST_F(rtmutex, DeadlockDetectionRefusesSelfAndChainDeadlocks)
{
	rt_mutex_lock(&l1);
	// The last argument, 1, asks for deadlock detection; the interruptible test above passes 0.
	EXPECT_EQ(rt_mutex_lock_interruptible(&l1, 1), -EDEADLK);
	EXPECT_EQ(l1.owner, &init_task);

	// b holds l2 and waits for l1 (ours): taking l2 would close the circle.
	fake_task *b = start_blocker("b", 120, {&l2, &l1});
	EXPECT_EQ(rt_mutex_lock_interruptible(&l2, 1), -EDEADLK);
	EXPECT_EQ(fake_task_struct(b)->prio, 120);
	// The refused attempt must not leave init_task recorded as waiting on l2.
	EXPECT_EQ(init_task.pi_blocked_on, nullptr);

	rt_mutex_unlock(&l1);
	fake_task_join(b);
}

TEST_F(rtmutex, ChainWalkStopsAtMaxLockDepthAndReportsOncePerLimit)
{
	// top -> l1 (b) -> l2 (c) -> l3 (d)
	holder d("d", 120, {&l3});
	fake_task *c = start_blocker("c", 115, {&l2, &l3});
	fake_task *b = start_blocker("b", 110, {&l1, &l2});
	EXPECT_EQ(d.ts()->prio, 110);

	// A walk under another limit first, so this one counts as new whatever ran before.
	max_lock_depth = 0;
	// With a limit of 0 the walk stops before it gets past b, so c keeps the 110 it had from b.
	fake_task *tops[3] = {start_blocker("top", 80, {&l1})};
	EXPECT_EQ(fake_task_struct(c)->prio, 110);
	max_lock_depth = 1;
	// Under a limit of 1 both new waiters carry their priority one step beyond b, to c. Both walks
	// hit the limit, but the message is expected once.
	tops[1] = start_blocker("top", 60, {&l1});
	tops[2] = start_blocker("top", 30, {&l1});
	// The limit is global, so it goes back up before other chains are walked.
	max_lock_depth = 1024;

	std::string log = host_log();
	const std::string msg = "<4>Maximum lock depth 1 reached task: top (0)\n";
	EXPECT_NE(log.find(msg), std::string::npos) << log;
	// The first and last match coincide only if the message occurs exactly once.
	EXPECT_EQ(log.find(msg), log.rfind(msg));
	EXPECT_EQ(fake_task_struct(b)->prio, 30);
	EXPECT_EQ(fake_task_struct(c)->prio, 30);
	EXPECT_EQ(d.ts()->prio, 110);  // one step of the walk, then the limit

	// Releasing l3 unwinds the chain from its end: c can finish and free l2, then b frees l1 for
	// the three tops. Joining any of them earlier would hang.
	d.release();
	for (fake_task *t : {c, b, tops[0], tops[1], tops[2]})
		fake_task_join(t);
}

TEST_F(rtmutex, OnlyAMoreImportantTaskStealsFromAPendingOwner)
{
	// Queued on l1 on behalf of the pending task, so it has to live until that task has finished
	// with the lock.
	rt_mutex_waiter waiter;
	std::promise<void> go;
	std::shared_future<void> started = go.get_future().share();
	int finished = 1;
	fake_task *pending = fake_task_start("pending", [&, started] {
		// Holds the task back from claiming the lock, which keeps its ownership pending while the
		// thieves try.
		started.wait();
		finished = rt_mutex_finish_proxy_lock(&l1, nullptr, &waiter, 0);
		rt_mutex_unlock(&l1);
	}, 120);
	task_struct *pts = fake_task_struct(pending);

	// Queue the pending task without it running, then hand it the lock.
	rt_mutex_lock(&l1);
	// init_task holds l1 here, so the proxy call queues the pending task instead of giving it the
	// lock.
	ASSERT_EQ(rt_mutex_start_proxy_lock(&l1, &waiter, pts, 0), 0);
	EXPECT_EQ(rt_mutex_next_owner(&l1), pts);
	rt_mutex_unlock(&l1);
	EXPECT_EQ((unsigned long)l1.owner, (unsigned long)pts | RT_MUTEX_OWNER_PENDING);

	// Against a pending owner of priority 120, an equal 120 is refused and 50 succeeds.
	struct { int prio; int expected; } thieves[] = {{120, 0}, {50, 1}};
	for (auto &t : thieves) {
		int got = -1;
		fake_task *thief = fake_task_start("thief", [&] { got = rt_mutex_trylock(&l1); }, t.prio);
		// Fetched before the join, as the record is gone afterwards; from then on the pointer
		// serves only for comparing addresses.
		task_struct *tts = fake_task_struct(thief);
		fake_task_join(thief);
		EXPECT_EQ(got, t.expected) << "prio " << t.prio;
		if (got) {
			EXPECT_EQ(l1.owner, tts);
		}
	}
	// The thief's task record is gone; release the lock on its behalf.
	rt_mutex_proxy_unlock(&l1, nullptr);

	go.set_value();
	fake_task_join(pending);
	// Losing the lock to the thief does not make the pending task fail: it still ends up with the
	// lock once that has been released.
	EXPECT_EQ(finished, 0);
}
}
