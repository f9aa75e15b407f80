// Workqueues over real kernel threads: queueing order, the pending bit, flush and cancel
// waiting for exactly what they must, and single-thread queues.
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"
#include "task_fork_host.h"

#include <quorv/completion.h>
#include <quorv/cpu.h>
#include <quorv/kthread.h>
#include <quorv/notifier.h>
#include <quorv/workqueue.h>

namespace {

std::mutex ran_lock;
std::vector<int> ran;

struct item {
	work_struct work;
	int id;
	int requeue;           // times it queues itself again
	completion *gate;      // waited on inside the function, when set
	workqueue_struct *wq;
	task_struct *thread;   // the thread that ran it last
};

void item_fn(work_struct *w)
{
	item *it = container_of(w, item, work);
	it->thread = current;
	if (it->gate)
		wait_for_completion(it->gate);
	{
		std::lock_guard<std::mutex> g(ran_lock);
		ran.push_back(it->id);
	}
	if (it->requeue > 0) {
		it->requeue--;
		queue_work(it->wq, &it->work);
	}
}

std::vector<int> ran_so_far()
{
	std::lock_guard<std::mutex> g(ran_lock);
	return ran;
}

class workqueue : public testing::Test {
protected:
	workqueue_struct *wq = nullptr;

	void SetUp() override
	{
		ran.clear();
		host_start_kthreadd();
		cpu_chain.head = nullptr;
		init_workqueues();
	}
	void TearDown() override
	{
		if (wq)
			destroy_workqueue(wq);
		destroy_workqueue(keventd_wq);
		keventd_wq = nullptr;
		cpu_chain.head = nullptr;
		host_stop_kthreadd();
		host_forked_join_all();
	}

	item make(int id, workqueue_struct *q = nullptr)
	{
		item it{};
		INIT_WORK(&it.work, item_fn);
		it.id = id;
		it.wq = q ? q : wq;
		return it;
	}
};

TEST_F(workqueue, ItemQueuedTwiceBeforeItRunsRunsOnce)
{
	wq = create_workqueue("test");
	ASSERT_NE(wq, nullptr);
	DECLARE_COMPLETION(gate);
	item blocker = make(0), a = make(1);
	blocker.gate = &gate;
	EXPECT_EQ(queue_work(wq, &blocker.work), 1);
	EXPECT_EQ(queue_work(wq, &a.work), 1);
	EXPECT_EQ(queue_work(wq, &a.work), 0);
	complete(&gate);
	flush_workqueue(wq);
	EXPECT_EQ(ran_so_far(), (std::vector<int>{0, 1}));
	EXPECT_FALSE(work_pending(&a.work));
	EXPECT_STREQ(blocker.thread->comm, "test/0");
}

TEST_F(workqueue, ItemThatQueuesItselfRunsAgainAfterThoseQueuedBefore)
{
	wq = create_workqueue("test");
	DECLARE_COMPLETION(gate);
	item a = make(1), b = make(2);
	a.requeue = 1;
	a.gate = &gate;
	queue_work(wq, &a.work);
	queue_work(wq, &b.work);
	complete_all(&gate);
	flush_workqueue(wq);
	flush_workqueue(wq);
	EXPECT_EQ(ran_so_far(), (std::vector<int>{1, 2, 1}));
}

TEST_F(workqueue, FlushWorkWaitsForARunningItemAndIgnoresIdleOnes)
{
	wq = create_workqueue("test");
	item never = make(9);
	EXPECT_EQ(flush_work(&never.work), 0);

	DECLARE_COMPLETION(gate);
	item a = make(1);
	a.gate = &gate;
	queue_work(wq, &a.work);
	bool flushed = false;
	fake_task *t = fake_task_start("flusher", [&] {
		EXPECT_EQ(flush_work(&a.work), 1);
		__atomic_store_n(&flushed, true, __ATOMIC_SEQ_CST);
	});
	fake_task_wait_sleeping(t);
	EXPECT_FALSE(__atomic_load_n(&flushed, __ATOMIC_SEQ_CST));
	complete(&gate);
	fake_task_join(t);
	EXPECT_TRUE(flushed);
	EXPECT_EQ(ran_so_far(), std::vector<int>{1});
	// Once run, it is idle again.
	EXPECT_EQ(flush_work(&a.work), 0);
}

TEST_F(workqueue, CancelTakesAQueuedItemOffAndWaitsForARunningOne)
{
	wq = create_workqueue("test");
	DECLARE_COMPLETION(gate);
	item blocker = make(0), a = make(1);
	blocker.gate = &gate;
	queue_work(wq, &blocker.work);
	queue_work(wq, &a.work);
	EXPECT_EQ(cancel_work_sync(&a.work), 1);
	EXPECT_FALSE(work_pending(&a.work));

	// The blocker must be running, not still queued, when the cancel comes: a queued one is
	// only taken off, and then never runs.
	while (!blocker.thread)
		yield();
	bool cancelled = false;
	fake_task *t = fake_task_start("canceller", [&] {
		EXPECT_EQ(cancel_work_sync(&blocker.work), 0);
		__atomic_store_n(&cancelled, true, __ATOMIC_SEQ_CST);
	});
	fake_task_wait_sleeping(t);
	EXPECT_FALSE(__atomic_load_n(&cancelled, __ATOMIC_SEQ_CST));
	complete(&gate);
	fake_task_join(t);
	flush_workqueue(wq);
	EXPECT_EQ(ran_so_far(), std::vector<int>{0});
}

TEST_F(workqueue, SingleThreadQueueRunsEverythingOnItsOneThread)
{
	wq = create_singlethread_workqueue("single");
	ASSERT_NE(wq, nullptr);
	item a = make(1), b = make(2);
	host_set_cpu(0);
	queue_work_on(0, wq, &a.work);
	queue_work_on(3, wq, &b.work);
	flush_workqueue(wq);
	EXPECT_EQ(ran_so_far(), (std::vector<int>{1, 2}));
	EXPECT_EQ(a.thread, b.thread);
	EXPECT_STREQ(a.thread->comm, "single");
}

TEST_F(workqueue, DelayedItemWithNoDelayIsQueuedAtOnce)
{
	wq = create_workqueue("test");
	delayed_work dw;
	INIT_DELAYED_WORK(&dw, [](work_struct *) {
		std::lock_guard<std::mutex> g(ran_lock);
		ran.push_back(5);
	});
	EXPECT_EQ(queue_delayed_work(wq, &dw, 0), 1);
	EXPECT_FALSE(timer_pending(&dw.timer));
	flush_workqueue(wq);
	EXPECT_EQ(ran_so_far(), std::vector<int>{5});
}

TEST_F(workqueue, CreationFailureOfAThreadDestroysTheQueue)
{
	host_fork_fail_next(1);
	EXPECT_EQ(create_workqueue("broken"), nullptr);
	host_fork_fail_next(1);
	EXPECT_EQ(create_singlethread_workqueue("broken"), nullptr);
}

TEST_F(workqueue, EventsQueueServesScheduleWorkAndKnowsItsThread)
{
	EXPECT_TRUE(keventd_up());
	EXPECT_FALSE(current_is_keventd());
	struct ev {
		work_struct work;
		int is_keventd;
	} e{};
	INIT_WORK(&e.work, [](work_struct *w) { container_of(w, ev, work)->is_keventd = current_is_keventd(); });
	EXPECT_EQ(schedule_work(&e.work), 1);
	flush_scheduled_work();
	EXPECT_EQ(e.is_keventd, 1);
	// Each online CPU's share runs; from an "events" thread its own share runs in place.
	static int calls;
	calls = 0;
	EXPECT_EQ(schedule_on_each_cpu([](work_struct *) { calls++; }), 0);
	EXPECT_EQ(calls, (int)num_online_cpus());
}

// A CPU coming up gets a thread in every queue, bound to it; going down, its slot is flushed
// and its thread stopped. A thread that cannot be made refuses the CPU.
TEST_F(workqueue, CpuHotplugMakesAndStopsEachQueuesThreadOfTheCpu)
{
	// The CPUs that may come up are known before the queues exist, as at boot.
	destroy_workqueue(keventd_wq);
	cpu_chain.head = nullptr;
	set_cpu_possible(1, true);
	set_cpu_possible(2, true);
	init_workqueues();
	wq = create_workqueue("test");
	ASSERT_NE(wq, nullptr);

	void *cpu1 = (void *)1L;
	EXPECT_EQ(cpu_notify(CPU_UP_PREPARE, cpu1), NOTIFY_OK);
	set_cpu_online(1, true);
	EXPECT_EQ(cpu_notify(CPU_ONLINE, cpu1), NOTIFY_OK);
	DECLARE_COMPLETION(gate);
	item blocker = make(1), left = make(2);
	blocker.gate = &gate;
	queue_work_on(1, wq, &blocker.work);
	queue_work_on(1, wq, &left.work);
	set_cpu_online(1, false);
	fake_task *t = fake_task_start("hotplug", [&] {
		EXPECT_EQ(cpu_notify(CPU_POST_DEAD, cpu1), NOTIFY_OK);
	});
	fake_task_wait_sleeping(t);
	complete(&gate);
	fake_task_join(t);
	EXPECT_EQ(ran_so_far(), (std::vector<int>{1, 2}));
	EXPECT_STREQ(blocker.thread->comm, "test/1");

	host_fork_fail_next(1);
	EXPECT_EQ(cpu_notify(CPU_UP_PREPARE, (void *)2L), NOTIFY_BAD);
	EXPECT_NE(host_log().find("workqueue [test] for 2 failed\n"), std::string::npos);

	set_cpu_possible(1, false);
	set_cpu_possible(2, false);
}

// Queueing its own CPU's share would make the "events" thread wait for itself.
TEST_F(workqueue, ScheduleOnEachCpuFromAnEventsThreadRunsItsOwnShareInPlace)
{
	struct ev {
		work_struct work;
		task_struct *caller;
		int ret;
	};
	static ev e;
	static int calls, in_caller;
	e = {};
	calls = in_caller = 0;
	INIT_WORK(&e.work, [](work_struct *) {
		e.caller = current;
		e.ret = schedule_on_each_cpu([](work_struct *) {
			__atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
			if (current == e.caller)
				__atomic_add_fetch(&in_caller, 1, __ATOMIC_SEQ_CST);
		});
	});
	EXPECT_EQ(schedule_work(&e.work), 1);
	flush_scheduled_work();
	EXPECT_EQ(e.ret, 0);
	EXPECT_EQ(calls, (int)num_online_cpus());
	EXPECT_EQ(in_caller, 1);
}

}  // namespace
