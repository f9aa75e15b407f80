// Mutexes and counting semaphores on the fake scheduler: sleepers are served in arrival
// order, signals and time-outs take a sleeper out without a trace in the counts.
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sched.h"

#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/mutex.h>
#include <quorv/semaphore.h>

namespace {

// Records the order in which tasks got a lock.
struct order_log {
	std::mutex m;
	std::vector<int> seen;
	void add(int i)
	{
		std::lock_guard<std::mutex> g(m);
		seen.push_back(i);
	}
};

struct thread_record_for_main {
	unsigned long words[4];
};
thread_record_for_main main_record;

class mutex_test : public testing::Test {
protected:
	mutex m;
	void SetUp() override
	{
		mutex_init(&m);
		init_task.stack = &main_record;  // the owner field names a thread record
	}
	void TearDown() override
	{
		init_task.stack = nullptr;
		EXPECT_FALSE(mutex_is_locked(&m));
	}
};

TEST_F(mutex_test, FastPathCountsAndTrylock)
{
	mutex_lock(&m);
	EXPECT_EQ(m.count.counter, 0);
	EXPECT_EQ(m.owner, (thread_info *)&main_record);
	EXPECT_FALSE(mutex_trylock(&m));
	mutex_unlock(&m);
	EXPECT_EQ(m.count.counter, 1);
	EXPECT_EQ(m.owner, nullptr);
	EXPECT_TRUE(mutex_trylock(&m));
	EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);
}

TEST_F(mutex_test, SleepersGetTheLockInArrivalOrder)
{
	order_log log;
	std::vector<fake_task *> tasks;
	mutex_lock(&m);
	for (int i = 0; i < 3; i++) {
		tasks.push_back(fake_task_start("waiter", [&, i] {
			mutex_lock(&m);
			log.add(i);
			mutex_unlock(&m);
		}));
		fake_task_wait_sleeping(tasks.back());
	}
	EXPECT_EQ(m.count.counter, -1);
	mutex_unlock(&m);
	for (fake_task *t : tasks)
		fake_task_join(t);
	EXPECT_EQ(log.seen, (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(m.count.counter, 1);
	EXPECT_TRUE(list_empty(&m.wait_list));
}

// The last sleeper to take the lock finds the list empty and leaves the count at 0.
TEST_F(mutex_test, LastWaiterLeavesCountZero)
{
	int count_inside = 99;
	mutex_lock(&m);
	fake_task *t = fake_task_start("waiter", [&] {
		mutex_lock(&m);
		count_inside = m.count.counter;
		mutex_unlock(&m);
	});
	fake_task_wait_sleeping(t);
	mutex_unlock(&m);
	fake_task_join(t);
	EXPECT_EQ(count_inside, 0);
	EXPECT_EQ(m.count.counter, 1);
}

TEST_F(mutex_test, SignalledSleeperReturnsEintrAndTheHolderStillUnlocks)
{
	int ret = 0;
	mutex_lock(&m);
	fake_task *t = fake_task_start("interruptible", [&] { ret = mutex_lock_interruptible(&m); });
	fake_task_wait_sleeping(t);
	fake_task_set_signal(fake_task_struct(t), true);
	fake_task_join(t);
	EXPECT_EQ(ret, -EINTR);
	EXPECT_EQ(m.count.counter, -1);  // left negative: one extra slow unlock
	EXPECT_TRUE(list_empty(&m.wait_list));

	// A killable lock with a fatal signal already pending never sleeps.
	t = fake_task_start("killable", [&] {
		fake_task_set_signal(current, true);
		ret = mutex_lock_killable(&m);
	});
	fake_task_join(t);
	EXPECT_EQ(ret, -EINTR);

	mutex_unlock(&m);
	EXPECT_EQ(m.count.counter, 1);
	EXPECT_EQ(mutex_lock_interruptible(&m), 0);
	mutex_unlock(&m);
}

TEST_F(mutex_test, AtomicDecAndMutexLock)
{
	atomic_t count = ATOMIC_INIT(2);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&count, &m), 0);
	EXPECT_FALSE(mutex_is_locked(&m));
	EXPECT_EQ(atomic_dec_and_mutex_lock(&count, &m), 1);
	EXPECT_EQ(count.counter, 0);
	EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);
}

class semaphore_test : public testing::Test {
protected:
	semaphore sem;
	void SetUp() override { sema_init(&sem, 2); }
};

TEST_F(semaphore_test, CountsUnitsAndTrylockHasTheOppositeSense)
{
	down(&sem);
	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_EQ(down_trylock(&sem), 1);
	EXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	up(&sem);
	up(&sem);
	EXPECT_EQ(sem.count, 2u);
	EXPECT_FALSE(irqs_disabled());
}

// A released unit goes to the longest waiter; the count never sees it.
TEST_F(semaphore_test, UpHandsUnitsToWaitersInOrder)
{
	order_log log;
	std::vector<fake_task *> tasks;
	sema_init(&sem, 0);
	for (int i = 0; i < 3; i++) {
		tasks.push_back(fake_task_start("down", [&, i] {
			if (i == 1)
				EXPECT_EQ(down_timeout(&sem, 1000 * HZ), 0);
			else
				down(&sem);
			log.add(i);
		}));
		fake_task_wait_sleeping(tasks.back());
	}
	for (int i = 0; i < 3; i++) {
		up(&sem);
		EXPECT_EQ(sem.count, 0u);
		fake_task_join(tasks[i]);
	}
	EXPECT_EQ(log.seen, (std::vector<int>{0, 1, 2}));
}

TEST_F(semaphore_test, SleepersLeaveOnSignalOrTimeout)
{
	sema_init(&sem, 0);
	int ret = 0;
	fake_task *t = fake_task_start("interruptible", [&] { ret = down_interruptible(&sem); });
	fake_task_wait_sleeping(t);
	fake_task_set_signal(fake_task_struct(t), true);
	fake_task_join(t);
	EXPECT_EQ(ret, -EINTR);

	t = fake_task_start("killable", [&] {
		fake_task_set_signal(current, true);
		ret = down_killable(&sem);
	});
	fake_task_join(t);
	EXPECT_EQ(ret, -EINTR);

	EXPECT_EQ(down_timeout(&sem, 1), -ETIME);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	up(&sem);
	EXPECT_EQ(sem.count, 1u);
}

} // namespace
