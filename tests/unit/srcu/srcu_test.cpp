// Sleepable RCU: a writer waits for readers that entered before it, even one that sleeps
// and leaves on another CPU; writers that waited long enough ride on others' flips; a domain
// with a reader inside is never freed.
#include <gtest/gtest.h>

#include "fake_sched.h"
#include "host_kernel.h"

#include <quorv/completion.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>
#include <quorv/srcu.h>

namespace {

class srcu : public testing::Test {
protected:
	srcu_struct sp{};

	void SetUp() override
	{
		cpumask two = {{0x3}};
		init_cpu_possible(&two);
		host_set_cpu(0);
		ASSERT_EQ(init_srcu_struct(&sp), 0);
	}
	void TearDown() override
	{
		cleanup_srcu_struct(&sp);
		init_cpu_possible(cpumask_of(0));
		host_set_cpu(0);
	}
};

TEST_F(srcu, WriterWithoutReadersFlipsOnce)
{
	EXPECT_EQ(srcu_batches_completed(&sp), 0);
	synchronize_srcu(&sp);
	EXPECT_EQ(srcu_batches_completed(&sp), 1);
	// New readers use the other slot.
	int idx = srcu_read_lock(&sp);
	EXPECT_EQ(idx, 1);
	srcu_read_unlock(&sp, idx);
	synchronize_srcu(&sp);
	EXPECT_EQ(srcu_batches_completed(&sp), 2);
}

TEST_F(srcu, WriterWaitsForSleepingReaderThatLeavesOnAnotherCpu)
{
	completion entered, leave;
	init_completion(&entered);
	init_completion(&leave);
	int left = 0;
	fake_task *reader = fake_task_start("reader", [&] {
		host_set_cpu(0);
		int idx = srcu_read_lock(&sp);
		complete(&entered);
		wait_for_completion(&leave);
		host_set_cpu(1);
		__atomic_store_n(&left, 1, __ATOMIC_SEQ_CST);
		srcu_read_unlock(&sp, idx);
	});
	wait_for_completion(&entered);
	fake_task *releaser = fake_task_start("releaser", [&] {
		schedule_timeout_uninterruptible(10);
		complete(&leave);
	});
	synchronize_srcu(&sp);
	EXPECT_EQ(__atomic_load_n(&left, __ATOMIC_SEQ_CST), 1);
	// One CPU counts +1, the other -1: only the sum is zero.
	EXPECT_EQ(per_cpu_ptr(sp.per_cpu_ref, 0)->c[0], 1);
	EXPECT_EQ(per_cpu_ptr(sp.per_cpu_ref, 1)->c[0], -1);
	fake_task_join(reader);
	fake_task_join(releaser);
}

TEST_F(srcu, WriterThatWaitedThroughTwoFlipsReturnsWithoutItsOwn)
{
	mutex_lock(&sp.mutex);
	int returned = 0;
	fake_task *writer = fake_task_start("writer", [&] {
		synchronize_srcu(&sp);
		__atomic_store_n(&returned, 1, __ATOMIC_SEQ_CST);
	});
	fake_task_wait_sleeping(writer);
	// Two whole flips by another writer while this one waited for the mutex.
	sp.completed += 2;
	mutex_unlock(&sp.mutex);
	fake_task_join(writer);
	EXPECT_EQ(returned, 1);
	EXPECT_EQ(srcu_batches_completed(&sp), 2);
}

TEST_F(srcu, CleanupWithReaderInsideWarnsAndKeepsCounters)
{
	int idx = srcu_read_lock(&sp);
	cleanup_srcu_struct(&sp);
	EXPECT_EQ(host_warnings(), 1);
	ASSERT_NE(sp.per_cpu_ref, nullptr);
	srcu_read_unlock(&sp, idx);
	cleanup_srcu_struct(&sp);
	EXPECT_EQ(sp.per_cpu_ref, nullptr);
	EXPECT_EQ(host_warnings(), 1);
}

}  // namespace
