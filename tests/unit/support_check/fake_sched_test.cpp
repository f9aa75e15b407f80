// The test scaffolding itself: the scheduler stand-in wakes exactly what it is asked to.
#include <atomic>
#include <gtest/gtest.h>

#include "fake_sched.h"
#include "host_kernel.h"

TEST(fake_sched, SleeperRunsOnlyAfterWakeUp)
{
	std::atomic<int> stage{0};
	fake_task *t = fake_task_start("sleeper", [&] {
		set_current_state(TASK_UNINTERRUPTIBLE);
		stage = 1;
		schedule();
		stage = 2;
	});
	// Wait for the sleep itself: checked earlier, stage could still be 0 and the wake-up could
	// find a task not yet asleep.
	fake_task_wait_sleeping(t);
	EXPECT_EQ(stage, 1);
	EXPECT_EQ(wake_up_process(fake_task_struct(t)), 1);
	fake_task_join(t);
	EXPECT_EQ(stage, 2);
}

TEST(fake_sched, SignalEndsInterruptibleSleepOnly)
{
	fake_task *t = fake_task_start("sig", [] {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
		EXPECT_TRUE(signal_pending(current));
	});
	fake_task_wait_sleeping(t);
	// The test makes no wake_up_process call, so the join returns only if the pending signal ends
	// the sleep.
	fake_task_set_signal(fake_task_struct(t), true);
	fake_task_join(t);
}
