// Read-write semaphores on the fake scheduler: the biased count through the fast paths and
// the register-preserving stubs, FIFO hand-over to a writer alone or to a run of readers,
// and downgrading.
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sched.h"

#include <quorv/rwsem.h>

namespace {

class rwsem_test : public testing::Test {
protected:
	rw_semaphore sem;
	std::mutex log_lock;
	std::vector<std::string> log;

	struct locker {
		fake_task *task;
		std::promise<void> gate;  // opened by the test to let the task release
	};
	std::vector<locker *> lockers;

	void SetUp() override { init_rwsem(&sem); }
	void TearDown() override
	{
		for (locker *l : lockers)
			delete l;
		EXPECT_EQ(sem.count, RWSEM_UNLOCKED_VALUE);
		EXPECT_TRUE(list_empty(&sem.wait_list));
	}

	void note(const char *what)
	{
		std::lock_guard<std::mutex> g(log_lock);
		log.push_back(what);
	}
	std::vector<std::string> seen()
	{
		std::lock_guard<std::mutex> g(log_lock);
		return log;
	}

	// Starts a task that blocks on sem; once it has the lock it notes its name and holds
	// the lock until its gate opens.
	locker *start(const char *name, bool write)
	{
		auto *l = new locker;
		std::shared_future<void> gate = l->gate.get_future().share();
		l->task = fake_task_start(name, [this, name, write, gate] {
			write ? down_write(&sem) : down_read(&sem);
			note(name);
			gate.wait();
			write ? up_write(&sem) : up_read(&sem);
		});
		fake_task_wait_sleeping(l->task);
		lockers.push_back(l);
		return l;
	}
	void finish(locker *l)
	{
		l->gate.set_value();
		fake_task_join(l->task);
	}
	// Waits until n tasks have noted that they hold the lock.
	void wait_holders(size_t n)
	{
		while (seen().size() < n)
			std::this_thread::yield();
	}
};

TEST_F(rwsem_test, FastPathsAndTrylocks)
{
	down_read(&sem);
	EXPECT_TRUE(down_read_trylock(&sem));
	EXPECT_EQ(sem.count, 2);
	EXPECT_FALSE(down_write_trylock(&sem));
	up_read(&sem);
	up_read(&sem);
	EXPECT_EQ(sem.count, 0);

	down_write(&sem);
	EXPECT_EQ(sem.count, RWSEM_ACTIVE_WRITE_BIAS);
	EXPECT_FALSE(down_read_trylock(&sem));
	EXPECT_FALSE(down_write_trylock(&sem));
	up_write(&sem);
	EXPECT_TRUE(down_write_trylock(&sem));
	downgrade_write(&sem);
	EXPECT_EQ(sem.count, RWSEM_ACTIVE_READ_BIAS);
	EXPECT_TRUE(down_read_trylock(&sem));
	up_read(&sem);
	up_read(&sem);
}

TEST_F(rwsem_test, WriterIsWokenAloneThenTheReaderQueuedBehindIt)
{
	for (int i = 0; i < 3; i++)
		down_read(&sem);
	locker *w = start("writer", true);
	EXPECT_EQ(sem.count, 3 + RWSEM_WAITING_BIAS);
	EXPECT_FALSE(down_write_trylock(&sem));
	locker *r = start("reader", false);
	EXPECT_EQ(sem.count, 3 + 2 * RWSEM_WAITING_BIAS);
	EXPECT_FALSE(down_read_trylock(&sem));

	up_read(&sem);
	up_read(&sem);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(w->task)));
	up_read(&sem);
	wait_holders(1);
	EXPECT_EQ(sem.count, RWSEM_ACTIVE_WRITE_BIAS + RWSEM_WAITING_BIAS);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(r->task)));

	finish(w);
	wait_holders(2);
	EXPECT_EQ(sem.count, RWSEM_ACTIVE_READ_BIAS);
	finish(r);
	EXPECT_EQ(seen(), (std::vector<std::string>{"writer", "reader"}));
}

TEST_F(rwsem_test, ReleasedWriterHandsOverToTheRunOfReadersAtTheHead)
{
	down_write(&sem);
	locker *r1 = start("r1", false);
	locker *r2 = start("r2", false);
	locker *w = start("w", true);
	locker *r3 = start("r3", false);
	up_write(&sem);
	wait_holders(2);
	EXPECT_EQ(sem.count, 2 + 2 * RWSEM_WAITING_BIAS);  // w and r3 still wait
	finish(r1);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(w->task)));
	finish(r2);
	wait_holders(3);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(r3->task)));
	finish(w);
	finish(r3);
	EXPECT_EQ(seen()[2], "w");
	EXPECT_EQ(seen()[3], "r3");
}

TEST_F(rwsem_test, DowngradeWakesLeadingReadersButNotAWriter)
{
	down_write(&sem);
	locker *r1 = start("r1", false);
	locker *w = start("w", true);
	downgrade_write(&sem);
	wait_holders(1);
	EXPECT_EQ(sem.count, 2 + RWSEM_WAITING_BIAS);  // two readers in, the writer waits
	finish(r1);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(w->task)));
	up_read(&sem);
	finish(w);

	// With a writer at the head nobody is woken: the downgraded holder keeps it shared.
	down_write(&sem);
	w = start("w2", true);
	locker *r = start("r", false);
	downgrade_write(&sem);
	EXPECT_EQ(sem.count, 1 + 2 * RWSEM_WAITING_BIAS);
	EXPECT_EQ(seen().size(), 2u);
	up_read(&sem);
	finish(w);
	finish(r);
	EXPECT_EQ(seen(), (std::vector<std::string>{"r1", "w", "w2", "r"}));
}

} // namespace
