// Wait queues and bit waits: queue order and the exclusive rule, the removing wake
// functions, the wait_event forms, and bit waits on shared hashed queues.
#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sched.h"

#include <quorv/jiffies.h>
#include <quorv/wait.h>

namespace {

// Entries that record their wake-up instead of waking a task.
struct recording_entry {
	// Embedded in the entry, so that record_wake can get from the queue's pointer back to the
	// whole record.
	wait_queue_t wait;
	int id;
	int result;  // what the wake function answers
	bool unlink; // remove itself like an autoremove entry
};
std::vector<int> woken;

// Logs the id before answering, so woken lists who was asked, including waiters that refuse with
// 0. An entry unlinks itself only when it accepts the wake-up.
int record_wake(wait_queue_t *wait, unsigned, int, void *)
{
	auto *e = container_of(wait, recording_entry, wait);
	woken.push_back(e->id);
	if (e->result && e->unlink)
		list_del_init(&wait->task_list);
	return e->result;
}

class waitqueue : public testing::Test {
protected:
	wait_queue_head_t q;
	recording_entry entries[4];

	void SetUp() override
	{
		init_waitqueue_head(&q);
		woken.clear();
		for (int i = 0; i < 4; i++) {
			entries[i] = {{}, i, 1, false};
			init_waitqueue_func_entry(&entries[i].wait, record_wake);
		}
	}
};

TEST_F(waitqueue, NonExclusiveAlwaysWakeAndExclusiveCountOnlySuccesses)
{
	add_wait_queue_exclusive(&q, &entries[0].wait);
	add_wait_queue(&q, &entries[1].wait);
	add_wait_queue_exclusive(&q, &entries[2].wait);
	add_wait_queue(&q, &entries[3].wait);

	// Non-exclusive waiters join at the head and exclusive ones at the tail, so the queue reads 3,
	// 1, 0, 2. Entries 3 and 1 do not use up the count of 1; entry 0 does, and the walk ends
	// before 2.
	__wake_up(&q, TASK_NORMAL, 1, nullptr);
	EXPECT_EQ(woken, (std::vector<int>{3, 1, 0}));

	woken.clear();
	entries[0].result = 0;  // a refusing exclusive waiter does not use up the count
	__wake_up(&q, TASK_NORMAL, 1, nullptr);
	EXPECT_EQ(woken, (std::vector<int>{3, 1, 0, 2}));

	woken.clear();
	// A count of 0 sets no limit, so both exclusive waiters are asked as well.
	__wake_up(&q, TASK_NORMAL, 0, nullptr);
	EXPECT_EQ(woken.size(), 4u);

	for (auto &e : entries)
		remove_wait_queue(&q, &e.wait);
	EXPECT_FALSE(waitqueue_active(&q));
}

// The aborting waiter was already taken off by a wake-up: it passes that wake-up on.
TEST_F(waitqueue, AbortAfterAnExclusiveWakeUpPassesItOn)
{
	entries[0].unlink = true;
	add_wait_queue_exclusive(&q, &entries[0].wait);
	add_wait_queue_exclusive(&q, &entries[1].wait);
	// Entry 0 accepts and unlinks itself, which uses up the count. Being off the queue is how the
	// abort below can tell that a wake-up was spent on it.
	__wake_up(&q, TASK_NORMAL, 1, nullptr);
	EXPECT_EQ(woken, (std::vector<int>{0}));

	abort_exclusive_wait(&q, &entries[0].wait, TASK_NORMAL, nullptr);
	EXPECT_EQ(woken, (std::vector<int>{0, 1}));

	// Still queued: it only leaves, nobody else is woken.
	abort_exclusive_wait(&q, &entries[1].wait, TASK_NORMAL, nullptr);
	EXPECT_EQ(woken.size(), 2u);
	EXPECT_FALSE(waitqueue_active(&q));
	EXPECT_EQ(current->state, TASK_RUNNING);
}

TEST_F(waitqueue, PrepareToWaitQueuesOnceAndSetsTheState)
{
	DEFINE_WAIT(w);
	prepare_to_wait(&q, &w, TASK_INTERRUPTIBLE);
	// The second call finds the entry already queued and changes only the task state; adding it
	// again would corrupt the list.
	prepare_to_wait(&q, &w, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(current->state, TASK_UNINTERRUPTIBLE);
	EXPECT_TRUE(list_is_singular(&q.task_list));

	// A running task is not woken, so an autoremove entry stays.
	__set_current_state(TASK_RUNNING);
	wake_up(&q);
	EXPECT_TRUE(waitqueue_active(&q));
	finish_wait(&q, &w);
	EXPECT_FALSE(waitqueue_active(&q));
	EXPECT_TRUE(list_empty(&w.task_list));
}

TEST_F(waitqueue, AutoremoveEntryLeavesTheQueueWhenItWakesItsTask)
{
	std::promise<void> gate;
	std::shared_future<void> opened = gate.get_future().share();
	fake_task *t = fake_task_start("sleeper", [&, opened] {
		DEFINE_WAIT(w);
		prepare_to_wait(&q, &w, TASK_UNINTERRUPTIBLE);
		schedule();
		opened.wait();  // finish_wait only after the test looked at the queue
		finish_wait(&q, &w);
	});
	// The wake-up must find the task asleep. Sent earlier, it would wake nobody and the entry
	// would stay queued.
	fake_task_wait_sleeping(t);
	wake_up(&q);
	// The sleeper is still held at the gate and has not reached finish_wait, so only the wake
	// function can have removed the entry.
	EXPECT_FALSE(waitqueue_active(&q));
	gate.set_value();
	fake_task_join(t);
}

TEST_F(waitqueue, WaitEventForms)
{
	std::atomic<bool> flag{false};
	long ret = -1;

	fake_task *t = fake_task_start("wait_event", [&] { wait_event(q, flag.load()); ret = 0; });
	fake_task_wait_sleeping(t);
	// The condition has to change before the wake-up, because the woken task tests it again and
	// would go back to sleep on false.
	flag = true;
	wake_up(&q);
	fake_task_join(t);
	EXPECT_EQ(ret, 0);

	flag = false;
	t = fake_task_start("timeout", [&] { ret = wait_event_timeout(q, flag.load(), 1000 * HZ); });
	fake_task_wait_sleeping(t);
	flag = true;
	wake_up(&q);
	fake_task_join(t);
	EXPECT_GT(ret, 0);

	flag = false;
	// The timeout forms return 0 when time runs out with the condition false, and otherwise the
	// time left. With a condition that is true at once, the full 7 comes back without any sleep.
	EXPECT_EQ(wait_event_timeout(q, flag.load(), 1), 0);
	EXPECT_EQ(wait_event_timeout(q, true, 7), 7);
	EXPECT_FALSE(waitqueue_active(&q));

	// The flag stays false and nobody calls wake_up, so the signal alone must end this wait.
	t = fake_task_start("interruptible", [&] { ret = wait_event_interruptible(q, flag.load()); });
	fake_task_wait_sleeping(t);
	fake_task_set_signal(fake_task_struct(t), true);
	fake_task_join(t);
	EXPECT_EQ(ret, -ERESTARTSYS);

	t = fake_task_start("interruptible_timeout", [&] {
		ret = wait_event_interruptible_timeout(q, flag.load(), 1000 * HZ);
	});
	fake_task_wait_sleeping(t);
	fake_task_set_signal(fake_task_struct(t), true);
	fake_task_join(t);
	EXPECT_EQ(ret, -ERESTARTSYS);

	t = fake_task_start("killable", [&] {
		fake_task_set_signal(current, true);
		ret = wait_event_killable(q, flag.load());
	});
	fake_task_join(t);
	EXPECT_EQ(ret, -ERESTARTSYS);
	EXPECT_FALSE(waitqueue_active(&q));
}

// Bit waits: the caller's action sleeps; a flag lets the test make one report interruption.
std::atomic<bool> interrupt_next_wake{false};

// A nonzero answer ends the bit wait with that error. The exchange clears the flag as it reads it,
// so only one woken waiter reports the interruption.
int sleep_action(void *)
{
	schedule();
	return interrupt_next_wake.exchange(false) ? -EINTR : 0;
}

class bitwait : public testing::Test {
protected:
	wait_queue_head_t q;
	unsigned long word = 0;
	void SetUp() override
	{
		init_waitqueue_head(&q);
		interrupt_next_wake = false;
	}

	// Waits on an explicit queue so that different bits share it.
	fake_task *start_waiter(int bit, int *ret)
	{
		// The pointer and the bit are captured by value because this method returns while the task
		// still runs. The int behind ret must live until the caller has joined the task.
		fake_task *t = fake_task_start("bit", [this, bit, ret] {
			DEFINE_WAIT_BIT(w, &word, bit);
			*ret = __wait_on_bit(&q, &w, sleep_action, TASK_UNINTERRUPTIBLE);
		});
		fake_task_wait_sleeping(t);
		return t;
	}
	// Like start_waiter, but the task sets the bit for itself before its wait ends. Returning only
	// once it sleeps makes lockers queue in the order of the calls.
	fake_task *start_locker(int bit, int *ret)
	{
		fake_task *t = fake_task_start("bit_lock", [this, bit, ret] {
			DEFINE_WAIT_BIT(w, &word, bit);
			*ret = __wait_on_bit_lock(&q, &w, sleep_action, TASK_UNINTERRUPTIBLE);
		});
		fake_task_wait_sleeping(t);
		return t;
	}
};

TEST_F(bitwait, WakeUpOfOneBitLeavesWaitersOnOtherBitsAsleep)
{
	int ret3 = -1, ret4 = -1;
	word = (1ul << 3) | (1ul << 4);
	fake_task *on4 = start_waiter(4, &ret4);
	fake_task *on3 = start_waiter(3, &ret3);

	clear_bit(3, &word);
	__wake_up_bit(&q, &word, 3);
	fake_task_join(on3);
	EXPECT_EQ(ret3, 0);
	// Both tasks sleep on the same queue, so the wake-up reached this one too; its wake function
	// must have refused because the bit did not match.
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(on4)));

	clear_bit(4, &word);
	__wake_up_bit(&q, &word, 4);
	fake_task_join(on4);
	EXPECT_EQ(ret4, 0);
	EXPECT_FALSE(waitqueue_active(&q));
}

TEST_F(bitwait, EachWakeUpHandsTheBitToOneLockWaiter)
{
	int ret1 = -1, ret2 = -1;
	word = 1ul << 0;
	fake_task *first = start_locker(0, &ret1);
	fake_task *second = start_locker(0, &ret2);

	clear_bit(0, &word);
	__wake_up_bit(&q, &word, 0);
	fake_task_join(first);
	EXPECT_EQ(ret1, 0);
	// The test cleared the bit, so finding it set shows that the first locker claimed it. The
	// second stays asleep, since one wake-up serves one exclusive waiter.
	EXPECT_TRUE(test_bit(0, &word));
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(second)));

	clear_bit(0, &word);
	__wake_up_bit(&q, &word, 0);
	fake_task_join(second);
	EXPECT_EQ(ret2, 0);
	EXPECT_TRUE(test_bit(0, &word));
	EXPECT_FALSE(waitqueue_active(&q));
}

TEST_F(bitwait, LockWaiterInterruptedAfterItsWakeUpPassesItOn)
{
	int ret1 = 0, ret2 = -1;
	word = 1ul << 0;
	fake_task *first = start_locker(0, &ret1);
	fake_task *second = start_locker(0, &ret2);

	// The first locker uses up the only wake-up and then gives up with -EINTR. Unless it passes
	// the wake-up on, the second would sleep forever beside a clear bit and its join would hang.
	interrupt_next_wake = true;
	clear_bit(0, &word);
	__wake_up_bit(&q, &word, 0);
	fake_task_join(first);
	fake_task_join(second);
	EXPECT_EQ(ret1, -EINTR);
	EXPECT_EQ(ret2, 0);
	EXPECT_TRUE(test_bit(0, &word));
}

TEST(bit_waitqueue, OutOfLineWaitsUseTheHashedTable)
{
	static unsigned long word = 1ul << 5;
	// Waiter and waker each look the queue up by word and bit, so equal arguments must give the
	// same queue or wake-ups would be lost.
	EXPECT_EQ(bit_waitqueue(&word, 5), bit_waitqueue(&word, 5));
	EXPECT_EQ(wait_on_bit(&word, 6, sleep_action, TASK_UNINTERRUPTIBLE), 0);

	int ret = -1;
	fake_task *t = fake_task_start("waiter", [&] { ret = wait_on_bit(&word, 5, sleep_action, TASK_UNINTERRUPTIBLE); });
	fake_task_wait_sleeping(t);
	clear_bit(5, &word);
	wake_up_bit(&word, 5);
	fake_task_join(t);
	EXPECT_EQ(ret, 0);

	EXPECT_EQ(wait_on_bit_lock(&word, 5, sleep_action, TASK_UNINTERRUPTIBLE), 0);
	EXPECT_TRUE(test_bit(5, &word));
}

} // namespace
