// Futexes on the test's own memory: argument checks, wake order by priority, wake-with-
// operation, requeue, the references of shared keys, and the robust list of a dying thread.
#include <gtest/gtest.h>

#include <vector>

#include "fake_sched.h"
#include "hrtimer_host.h"
#include "user_file_pages_host.h"

#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/futex.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/sched.h>

namespace {

long futex(u32 *uaddr, int op, u32 val, timespec *utime = nullptr, u32 *uaddr2 = nullptr, u32 val3 = 0)
{
	return sys_futex(uaddr, op, val, utime, uaddr2, val3);
}

long futex_n(u32 *uaddr, int op, u32 val, unsigned long val2, u32 *uaddr2, u32 val3)
{
	return sys_futex(uaddr, op, val, reinterpret_cast<timespec *>(val2), uaddr2, val3);
}

class Futex : public ::testing::Test {
protected:
	void SetUp() override { futex_init(); }
	void TearDown() override
	{
		for (fake_task *t : waiters)
			fake_task_join(t);
		waiters.clear();
	}

	// A task sleeping in FUTEX_WAIT on *word; its result lands in *result.
	fake_task *start_waiter(u32 *word, long *result, int prio = DEFAULT_PRIO)
	{
		fake_task *t = fake_task_start("waiter", [word, result] { *result = futex(word, FUTEX_WAIT_PRIVATE_, *word); }, prio);
		fake_task_wait_sleeping(t);
		waiters.push_back(t);
		return t;
	}

	static constexpr int FUTEX_WAIT_PRIVATE_ = FUTEX_WAIT | FUTEX_PRIVATE_FLAG;
	std::vector<fake_task *> waiters;
	// Results of the waiters, which may still be written after the test body returns.
	long r1 = 1, r2 = 1, r3 = 1, r = 1;
};

TEST_F(Futex, ArgumentsAreChecked)
{
	alignas(8) u32 words[2] = {1, 0};
	timespec bad = {0, 1000000000};
	struct {
		u32 *uaddr;
		int op;
		u32 val;
		timespec *utime;
		u32 val3;
		long expected;
	} cases[] = {
		{&words[0], FUTEX_WAIT, 0, nullptr, 0, -EWOULDBLOCK},  // the word differs
		{reinterpret_cast<u32 *>(reinterpret_cast<char *>(&words[0]) + 1), FUTEX_WAIT, 1, nullptr, 0, -EINVAL},
		{reinterpret_cast<u32 *>(64), FUTEX_WAIT, 1, nullptr, 0, -EFAULT},
		{&words[0], FUTEX_WAIT | FUTEX_CLOCK_REALTIME, 1, nullptr, 0, -ENOSYS},
		{&words[0], FUTEX_FD, 1, nullptr, 0, -ENOSYS},
		{&words[0], 13, 1, nullptr, 0, -ENOSYS},
		{&words[0], FUTEX_WAKE | 512, 1, nullptr, 0, -ENOSYS},  // an unknown flag bit
		{&words[0], FUTEX_WAIT, 1, &bad, 0, -EINVAL},
		{&words[0], FUTEX_WAIT, 1, reinterpret_cast<timespec *>(16), 0, -EFAULT},
		{&words[0], FUTEX_WAIT_BITSET, 1, nullptr, 0, -EINVAL},  // bitset 0
		{&words[0], FUTEX_WAKE_BITSET, 1, nullptr, 0, -EINVAL},
		{&words[0], FUTEX_WAKE, 1, nullptr, 0, 0},  // nobody waits
	};
	for (auto &c : cases)
		EXPECT_EQ(futex(c.uaddr, c.op, c.val, c.utime, nullptr, c.val3), c.expected) << "op " << c.op;
}

TEST_F(Futex, WakeTakesTheRealTimeWaiterFirstThenArrivalOrder)
{
	u32 word = 7;
	fake_task *normal1 = start_waiter(&word, &r1);
	fake_task *normal2 = start_waiter(&word, &r2);
	fake_task *rt = start_waiter(&word, &r3, 10);

	EXPECT_EQ(futex(&word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1), 1);
	fake_task_join(rt);
	waiters.erase(waiters.begin() + 2);
	EXPECT_EQ(r3, 0);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(normal1)));
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(normal2)));

	// A count of 0 still wakes one.
	EXPECT_EQ(futex(&word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 0), 1);
	fake_task_join(normal1);
	waiters.erase(waiters.begin());
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(normal2)));
	EXPECT_EQ(futex(&word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 5), 1);
}

TEST_F(Futex, WakeOpAppliesTheOperationAndWakesTheSecondWordOnlyIfTheComparisonHolds)
{
	u32 word1 = 0, word2 = 0;
	fake_task *w = start_waiter(&word2, &r);
	const int op = FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG;

	// add 1, compare old > 0: 0 > 0 fails.
	EXPECT_EQ(futex_n(&word1, op, 1, 1, &word2, FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_GT, 0)), 0);
	EXPECT_EQ(word2, 1u);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(w)));

	// An unknown operation leaves the word alone; an unknown comparison comes after it.
	EXPECT_EQ(futex_n(&word1, op, 1, 1, &word2, FUTEX_OP(5, 1, FUTEX_OP_CMP_EQ, 0)), -ENOSYS);
	EXPECT_EQ(word2, 1u);
	EXPECT_EQ(futex_n(&word1, op, 1, 1, &word2, FUTEX_OP(FUTEX_OP_OR, 2, 7, 0)), -ENOSYS);
	EXPECT_EQ(word2, 3u);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(w)));

	// Shifted operand: or 1 << 4; old value 3 == 3 holds.
	EXPECT_EQ(futex_n(&word1, op, 1, 1, &word2,
			  FUTEX_OP(FUTEX_OP_OR | FUTEX_OP_OPARG_SHIFT, 4, FUTEX_OP_CMP_EQ, 3)),
		  1);
	EXPECT_EQ(word2, 0x13u);
	fake_task_join(w);
	waiters.clear();
	EXPECT_EQ(r, 0);
}

TEST_F(Futex, RequeueWakesThenMovesAndCompareRequeueChecksTheWord)
{
	u32 a = 1, b = 2;
	start_waiter(&a, &r1);
	fake_task *second = start_waiter(&a, &r2);
	const int cmp = FUTEX_CMP_REQUEUE | FUTEX_PRIVATE_FLAG;

	EXPECT_EQ(futex_n(&a, cmp, 1, 1, &b, 5), -EAGAIN);
	EXPECT_EQ(futex_n(&a, cmp, 1, 1, &b, 1), 2);  // one woken, one moved
	fake_task_join(waiters[0]);
	waiters.erase(waiters.begin());
	EXPECT_EQ(r1, 0);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(second)));
	EXPECT_EQ(futex(&a, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1), 0);
	EXPECT_EQ(futex(&b, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1), 1);
}

// The test's memory is one file: a shared key names it and holds it while a waiter sleeps.
int file_refs() { return host_user_file()->i_count.counter; }

TEST_F(Futex, SharedWordsMeetThroughTheirPageAndPrivateOnesThroughTheirAddress)
{
	alignas(4096) static u32 views[2][1024];
	host_user_page_alias(views[1], views[0]);  // one page at two addresses
	u32 *a = &views[0][3], *b = &views[1][3];
	struct {
		int wait_op;  // at a
		u32 *wake_at;
		int wake_op;
		long woken;
	} cases[] = {
		{FUTEX_WAIT, b, FUTEX_WAKE, 1},
		{FUTEX_WAIT_PRIVATE_, b, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 0},
		{FUTEX_WAIT_PRIVATE_, a, FUTEX_WAKE, 0},
		{FUTEX_WAIT, a, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 0},
	};
	for (auto &c : cases) {
		fake_task *t = fake_task_start("waiter", [&] { r = futex(a, c.wait_op, *a); });
		fake_task_wait_sleeping(t);
		long woken = futex(c.wake_at, c.wake_op, 1);
		EXPECT_EQ(woken, c.woken) << "wait " << c.wait_op << " wake " << c.wake_op;
		// Whatever happened, the waiter is let go through its own kind of key.
		if (!woken) {
			EXPECT_EQ(futex(a, FUTEX_WAKE | (c.wait_op & FUTEX_PRIVATE_FLAG), 1), 1);
		}
		fake_task_join(t);
		EXPECT_EQ(r, 0);
	}
	EXPECT_EQ(file_refs(), 1);
}

TEST_F(Futex, SharedWaiterHoldsTheFileUntilItLeaves)
{
	alignas(4096) static u32 words[2][1024];
	u32 *a = &words[0][0], *b = &words[1][0];
	*a = 5;
	*b = 0;
	auto in_a_second = [] {
		ktime_t t = host_hrtimer_now() + 1000000000LL;
		return timespec{(time_t)(t / 1000000000LL), (long)(t % 1000000000LL)};
	};
	struct {
		const char *name;
		int wait_op;  // shared, on a; a requeue-to-PI waiter expects b
		int refs_waiting;  // the file's references while it sleeps: its key (and the PI target's)
		long (*end)(u32 *a, u32 *b);  // what makes it leave; 1 when one waiter was reached
		long result;
	} cases[] = {
		{"woken", FUTEX_WAIT, 2, [](u32 *a, u32 *) { return futex(a, FUTEX_WAKE, 1); }, 0},
		{"woken through wake-with-operation", FUTEX_WAIT, 2,
		 [](u32 *a, u32 *b) { return futex_n(a, FUTEX_WAKE_OP, 1, 0, b, FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_EQ, 1)); },
		 0},
		{"moved to another word, then woken there", FUTEX_WAIT, 2,
		 [](u32 *a, u32 *b) {
			 long moved = futex_n(a, FUTEX_CMP_REQUEUE, 0, 1, b, *a);
			 int refs_moved = file_refs();
			 long woken = futex(b, FUTEX_WAKE, 1);
			 return moved == 1 && refs_moved == 2 ? woken : -1L;
		 },
		 0},
		{"timed out", FUTEX_WAIT_BITSET, 2, [](u32 *, u32 *) { host_hrtimer_advance(2000000000LL); return 1L; },
		 -ETIMEDOUT},
		{"requeue-to-PI waiter timed out", FUTEX_WAIT_REQUEUE_PI, 3,
		 [](u32 *, u32 *) { host_hrtimer_advance(2000000000LL); return 1L; }, -ETIMEDOUT},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		timespec until = in_a_second();
		fake_task *t = fake_task_start("waiter", [&] {
			r = sys_futex(a, c.wait_op, 5, c.wait_op == FUTEX_WAIT ? nullptr : &until, b, FUTEX_BITSET_MATCH_ANY);
		});
		fake_task_wait_sleeping(t);
		EXPECT_EQ(file_refs(), c.refs_waiting);
		EXPECT_EQ(c.end(a, b), 1);
		fake_task_join(t);
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(file_refs(), 1);
	}
	// Calls that do not sleep hold the key only while they run.
	EXPECT_EQ(futex(a, FUTEX_WAIT, 4), -EWOULDBLOCK);
	EXPECT_EQ(futex(a, FUTEX_WAKE, 1), 0);
	EXPECT_EQ(file_refs(), 1);
}

TEST_F(Futex, TimedWaitEndsWithTimedOut)
{
	u32 word = 3;
	timespec ts = {0, 5000};
	fake_task *t = fake_task_start("timed", [&] { r = futex(&word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 3, &ts); });
	fake_task_wait_sleeping(t);
	host_hrtimer_advance(1000000000LL * 100000);
	fake_task_join(t);
	EXPECT_EQ(r, -ETIMEDOUT);
}

// Gives the test's task a thread id of its own for one test: the boot task's is 0, which a
// PI lock word cannot tell from "free".
struct own_tid {
	struct pid pid {};
	struct pid *saved;
	explicit own_tid(int nr)
	{
		pid.numbers[0].nr = nr;
		pid.numbers[0].ns = task_active_pid_ns(current);
		saved = current->pids[PIDTYPE_PID].pid;
		current->pids[PIDTYPE_PID].pid = &pid;
	}
	~own_tid() { current->pids[PIDTYPE_PID].pid = saved; }
};

TEST_F(Futex, PiCommandsOfASingleThreadFollowTheLockWord)
{
	own_tid tid(77);
	const u32 me = (u32)task_pid_vnr(current);
	ASSERT_EQ(me, 77u);
	const u32 nobody = (me + 1000) & FUTEX_TID_MASK;  // a thread id nobody has
	const int lock = FUTEX_LOCK_PI | FUTEX_PRIVATE_FLAG, trylock = FUTEX_TRYLOCK_PI | FUTEX_PRIVATE_FLAG,
		  unlock = FUTEX_UNLOCK_PI | FUTEX_PRIVATE_FLAG;
	struct {
		u32 before;
		int op;
		long expected;
		u32 after;
	} cases[] = {
		{0, lock, 0, me},
		{0, trylock, 0, me},
		{me, lock, -EDEADLK, me},
		{me | FUTEX_WAITERS, trylock, -EDEADLK, me | FUTEX_WAITERS},
		{me, unlock, 0, 0},
		// The waiters bit with nobody queued: the kernel frees the word.
		{me | FUTEX_WAITERS, unlock, 0, 0},
		{me | FUTEX_OWNER_DIED, unlock, 0, 0},
		{nobody, unlock, -EPERM, nobody},
		{0, unlock, -EPERM, 0},
		// An owner that is gone: -ESRCH, unless it died holding the lock, which is then
		// taken over with the owner-died bit kept.
		{nobody, trylock, -ESRCH, nobody | FUTEX_WAITERS},
		{nobody | FUTEX_OWNER_DIED, lock, 0, me | FUTEX_OWNER_DIED | FUTEX_WAITERS},
		{FUTEX_OWNER_DIED, trylock, 0, me | FUTEX_OWNER_DIED},
	};
	for (auto &c : cases) {
		u32 word = c.before;
		EXPECT_EQ(futex(&word, c.op, 0), c.expected) << std::hex << "word " << c.before << " op " << c.op;
		EXPECT_EQ(word, c.after) << std::hex << "word " << c.before << " op " << c.op;
	}
	EXPECT_EQ(current->pi_state_list.next, &current->pi_state_list);
}

TEST_F(Futex, RequeueToPiChecksItsArguments)
{
	u32 cond = 4, pi = 0;
	const int cmp = FUTEX_CMP_REQUEUE_PI | FUTEX_PRIVATE_FLAG, wait = FUTEX_WAIT_REQUEUE_PI | FUTEX_PRIVATE_FLAG;
	EXPECT_EQ(futex_n(&cond, cmp, 2, 1, &pi, 4), -EINVAL);  // one waiter at a time
	EXPECT_EQ(futex_n(&cond, cmp, 1, 1, &pi, 5), -EAGAIN);
	EXPECT_EQ(futex_n(&cond, cmp, 1, 1, &pi, 4), 0);  // nobody waits
	EXPECT_EQ(futex(&cond, wait, 3, nullptr, &pi), -EWOULDBLOCK);
	EXPECT_EQ(futex(&cond, wait | FUTEX_CLOCK_REALTIME, 3, nullptr, &pi), -EWOULDBLOCK);
	// One word cannot be both.
	EXPECT_EQ(futex(&cond, wait, 4, nullptr, &cond), -EINVAL);
	EXPECT_EQ(futex_n(&cond, cmp, 1, 1, &cond, 4), -EINVAL);
	EXPECT_EQ(pi, 0u);

	// A plain waiter on the first word is the wrong kind for the PI form.
	start_waiter(&cond, &r);
	EXPECT_EQ(futex_n(&cond, cmp, 1, 1, &pi, 4), -EINVAL);
	EXPECT_EQ(futex(&cond, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1), 1);
}

// A robust list in the test's memory: entries whose lock word follows the link.
struct robust_lock {
	robust_list link;
	u32 word;
};

TEST_F(Futex, DyingThreadMarksItsRobustLocksAndStopsOnALoop)
{
	const u32 me = (u32)task_pid_vnr(current);
	robust_lock held_contended{{}, me | FUTEX_WAITERS};
	robust_lock held{{}, me};
	robust_lock foreign{{}, (me + 5) & FUTEX_TID_MASK};
	robust_lock pending{{}, me};
	robust_list_head head{};
	head.list.next = &held_contended.link;
	held_contended.link.next = &held.link;
	held.link.next = &foreign.link;
	foreign.link.next = &head.list;
	head.futex_offset = offsetof(robust_lock, word);
	head.list_op_pending = &pending.link;

	ASSERT_EQ(sys_set_robust_list(&head, 16), -EINVAL);
	ASSERT_EQ(sys_set_robust_list(&head, sizeof(head)), 0);
	robust_list_head *got = nullptr;
	size_t len = 0;
	EXPECT_EQ(sys_get_robust_list(0, &got, &len), 0);
	EXPECT_EQ(got, &head);
	EXPECT_EQ(len, 12u);
	EXPECT_EQ(sys_get_robust_list(0, &got, reinterpret_cast<size_t *>(8)), -EFAULT);

	exit_robust_list(current);
	EXPECT_EQ(held_contended.word, FUTEX_OWNER_DIED | FUTEX_WAITERS);
	EXPECT_EQ(held.word, FUTEX_OWNER_DIED);
	EXPECT_EQ(foreign.word, (me + 5) & FUTEX_TID_MASK);
	EXPECT_EQ(pending.word, FUTEX_OWNER_DIED);

	// An entry that points at itself is walked a bounded number of times.
	robust_lock loop{{}, me};
	loop.link.next = &loop.link;
	head.list.next = &loop.link;
	head.list_op_pending = nullptr;
	exit_robust_list(current);
	EXPECT_EQ(loop.word, FUTEX_OWNER_DIED);
	current->robust_list = nullptr;
}

}  // namespace
