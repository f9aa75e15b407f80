// The task freezer: a user task is asked by a fake signal and parks where it handles signals,
// a freezable kernel thread is woken and parks at its freezer check, both stay parked until
// the thaw; stopped, traced, exempt and exiting tasks are neither asked nor thawed; a request
// outside any freeze is dropped; a task that never parks makes the freeze fail after 20 s with
// its name, its request withdrawn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"
#include "timer_clock_host.h"

#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/string.h>

namespace {

// A task of the list that never runs: its state and flags are all the freezer sees.
struct record {
	task_struct task;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};

void list_task(task_struct *p)
{
	INIT_LIST_HEAD(&p->thread_group);
	list_add_tail(&p->tasks, &init_task.tasks);
}

void unlist_task(task_struct *p) { list_del(&p->tasks); }

// A task that sleeps interruptibly and, woken, goes through its freezer check as a user task's
// signal handling or a freezable kernel thread's loop does; it counts its parkings.
struct sleeper {
	fake_task *t = nullptr;
	std::atomic<bool> stop{false};
	std::atomic<bool> listed{false};
	std::atomic<int> parked{0};

	void start(const char *name, bool kernel_thread)
	{
		t = fake_task_start(name, [this, kernel_thread] {
			task_struct *me = current;
			if (kernel_thread)
				me->flags |= TASKF_FREEZER_NOSIG;
			me->flags &= ~TASKF_NO_FREEZE;
			list_task(me);
			listed = true;
			for (;;) {
				set_current_state(TASK_INTERRUPTIBLE);
				if (stop)
					break;
				if (freezing(me)) {
					__set_current_state(TASK_RUNNING);
					if (try_to_freeze())
						parked++;
					clear_tsk_sigpending(me);
					continue;
				}
				schedule();
			}
			__set_current_state(TASK_RUNNING);
		});
		while (!listed)
			std::this_thread::yield();
		fake_task_wait_sleeping(t);
	}
	task_struct *task() { return fake_task_struct(t); }
	// Off the task list, then ended.
	void finish()
	{
		unlist_task(task());
		stop = true;
		wake_up_process(task());
		fake_task_join(t);
	}
};

class Freezer : public ::testing::Test {
protected:
	list_head saved_tasks;
	std::vector<record *> records;

	void SetUp() override
	{
		saved_tasks = init_task.tasks;
		INIT_LIST_HEAD(&init_task.tasks);
	}
	void TearDown() override
	{
		for (record *r : records)
			delete r;
		init_task.tasks = saved_tasks;
	}
	task_struct *add_record(const char *name, long state, unsigned long flags = 0, int exit_state = 0)
	{
		record *r = new record{};
		r->task = init_task;
		r->task.stack = r->stack;
		r->task.state = state;
		r->task.flags = flags;
		r->task.exit_state = exit_state;
		strncpy(r->task.comm, name, TASK_COMM_LEN - 1);
		records.push_back(r);
		list_task(&r->task);
		return &r->task;
	}
	void drop_records()
	{
		for (record *r : records)
			unlist_task(&r->task);
	}
	// Parked in the freezer: frozen and asleep in schedule().
	static void wait_parked(sleeper &s)
	{
		fake_task_wait_asleep(s.task(), TASK_UNINTERRUPTIBLE);
		EXPECT_TRUE(frozen(s.task()));
	}
};

TEST_F(Freezer, UserTasksAndFreezableThreadsParkUntilTheThaw)
{
	sleeper user, kthread;
	user.start("user", false);
	kthread.start("kthread", true);
	struct Left {
		const char *name;
		long state;
		unsigned long flags;
		int exit_state;
		task_struct *p;
	};
	std::vector<Left> left = {
		{"stopped", TASK_WAKEKILL | __TASK_STOPPED, 0, 0, nullptr},
		{"traced", TASK_TRACED, 0, 0, nullptr},
		{"exempt", TASK_INTERRUPTIBLE, TASKF_NO_FREEZE, 0, nullptr},
		{"exiting", TASK_RUNNING, 0, EXIT_ZOMBIE, nullptr},
	};
	for (Left &l : left)
		l.p = add_record(l.name, l.state, l.flags, l.exit_state);

	ASSERT_EQ(freeze_processes(), 0);
	wait_parked(user);
	wait_parked(kthread);
	EXPECT_EQ(__atomic_load_n(&global_suspend.counter, __ATOMIC_SEQ_CST), 0);
	for (const Left &l : left) {
		EXPECT_FALSE(freezing(l.p)) << l.name;
		EXPECT_FALSE(frozen(l.p)) << l.name;
	}
	std::string log = host_log();
	EXPECT_NE(log.find("Freezing user space processes ... (elapsed "), std::string::npos) << log;
	EXPECT_NE(log.find("Freezing remaining freezable tasks ... (elapsed "), std::string::npos) << log;

	host_log_clear();
	thaw_processes();
	user.finish();
	kthread.finish();
	EXPECT_EQ(user.parked, 1);
	EXPECT_EQ(kthread.parked, 1);
	EXPECT_FALSE(frozen(user.task()));
	log = host_log();
	EXPECT_NE(log.find("Restarting tasks ... done."), std::string::npos) << log;
	EXPECT_EQ(log.find("Strange"), std::string::npos) << log;
	// Neither asked nor thawed: each as it was.
	for (const Left &l : left) {
		EXPECT_EQ(l.p->state, l.state) << l.name;
		EXPECT_FALSE(freezing(l.p) || frozen(l.p)) << l.name;
	}
	drop_records();
}

TEST_F(Freezer, TheSignalPassLeavesKernelThreadsAlone)
{
	sleeper kthread;
	kthread.start("kthread", true);
	EXPECT_FALSE(freeze_task(kthread.task(), true));
	EXPECT_FALSE(freezing(kthread.task()));
	kthread.finish();
	EXPECT_EQ(kthread.parked, 0);
}

TEST_F(Freezer, ARequestOutsideAFreezeIsDropped)
{
	sleeper user;
	user.start("user", false);
	ASSERT_TRUE(freeze_task(user.task(), true));
	// Woken by the fake signal, it goes through the freezer and back to sleep, not frozen.
	fake_task_wait_asleep(user.task(), TASK_INTERRUPTIBLE);
	EXPECT_FALSE(frozen(user.task()));
	EXPECT_FALSE(freezing(user.task()));
	EXPECT_EQ(thaw_process(user.task()), 0);
	user.finish();
	EXPECT_EQ(user.parked, 1);  // it called the freezer, which let it go at once
}

TEST_F(Freezer, ATaskThatNeverParksFailsTheFreezeAfter20Seconds)
{
	sleeper user;
	user.start("user", false);
	task_struct *stuck = add_record("stuck", TASK_UNINTERRUPTIBLE);
	std::atomic<bool> done{false};
	// Time runs on while the freezer waits, once the task that can park has.
	task_struct *parks = user.task();
	std::thread clock([&done, parks] {
		while (!done && !frozen(parks))
			std::this_thread::yield();
		// In steps far longer than a pass of the freezer, so that its last pass sees the
		// parked task parked.
		while (!done) {
			host_timers_advance_to(jiffies + 50);
			std::this_thread::sleep_for(std::chrono::microseconds(500));
		}
	});
	unsigned long start = jiffies;
	EXPECT_EQ(freeze_processes(), -EBUSY);
	done = true;
	clock.join();
	EXPECT_GE(jiffies - start, 5000ul);
	std::string log = host_log();
	EXPECT_NE(log.find("Freezing of tasks failed after "), std::string::npos) << log;
	EXPECT_NE(log.find("seconds (1 tasks refusing to freeze):"), std::string::npos) << log;
	EXPECT_NE(log.find(" stuck\n"), std::string::npos) << log;
	EXPECT_EQ(log.find(" user\n"), std::string::npos) << log;
	EXPECT_FALSE(freezing(stuck));
	// What parked stays parked until the caller thaws.
	wait_parked(user);
	thaw_processes();
	user.finish();
	EXPECT_FALSE(frozen(user.task()));
	drop_records();
}

}  // namespace
