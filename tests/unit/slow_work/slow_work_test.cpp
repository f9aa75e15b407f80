// The slow-work pool: start-up and shut-down, one more run for an item enqueued while it runs,
// the very slow share, references kept balanced, cancelling armed and running items, and the
// thread bounds as tunables.
#include <gtest/gtest.h>
#include <string>

#include "fake_sched.h"
#include "host_kernel.h"
#include "kthread_host.h"

#include <quorv/completion.h>
#include <quorv/cpu.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/notifier.h>
#include <quorv/errno.h>
#include <quorv/slow-work.h>

// The generic handler does not exist on the host: this one takes the value as an int the
// buffer points at, and applies the table's bounds.
extern "C" int proc_dointvec_minmax(ctl_table *t, int write, void __user *buffer, size_t *, loff_t *)
{
	if (!write)
		return 0;
	int v = *(int *)buffer;
	if ((t->extra1 && v < *(int *)t->extra1) || (t->extra2 && v > *(int *)t->extra2))
		return -EINVAL;
	*(int *)t->data = v;
	return 0;
}

namespace {

// Plain items use dwork.work and never arm its timer.
struct item {
	delayed_slow_work dwork;
	completion *gate;     // waited on inside execute, when set; not changed while it may run
	int runs;
	int refs;             // references held
	int get_ref_error;    // what get_ref answers, when non-zero
	int enqueue_in_run;   // enqueues of itself from inside its first run
	int running;          // runs in progress
};

int peak_vslow;

int item_get_ref(slow_work *w);
void item_put_ref(slow_work *w);
void item_execute(slow_work *w);

const slow_work_ops item_ops = {
	.owner = nullptr,
	.get_ref = item_get_ref,
	.put_ref = item_put_ref,
	.execute = item_execute,
};

item *record(slow_work *w) { return container_of(container_of(w, delayed_slow_work, work), item, dwork); }

int item_get_ref(slow_work *w)
{
	item *it = record(w);
	if (it->get_ref_error)
		return it->get_ref_error;
	__atomic_add_fetch(&it->refs, 1, __ATOMIC_SEQ_CST);
	return 0;
}

void item_put_ref(slow_work *w) { __atomic_sub_fetch(&record(w)->refs, 1, __ATOMIC_SEQ_CST); }

void item_execute(slow_work *w)
{
	item *it = record(w);
	__atomic_add_fetch(&it->running, 1, __ATOMIC_SEQ_CST);
	int v = __atomic_load_n(&vslow_work_executing_count, __ATOMIC_SEQ_CST);
	int p = __atomic_load_n(&peak_vslow, __ATOMIC_SEQ_CST);
	while (v > p && !__atomic_compare_exchange_n(&peak_vslow, &p, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		;
	if (it->gate)
		wait_for_completion(it->gate);
	int runs = __atomic_add_fetch(&it->runs, 1, __ATOMIC_SEQ_CST);
	if (runs == 1) {
		for (int i = 0; i < it->enqueue_in_run; i++) {
			EXPECT_EQ(slow_work_enqueue(w), 0);
		}
	}
	__atomic_sub_fetch(&it->running, 1, __ATOMIC_SEQ_CST);
}

int load(const int &v) { return __atomic_load_n(&v, __ATOMIC_SEQ_CST); }

// Polls until cond holds (a running pool needs a moment; longer on a loaded machine).
template <typename F>
bool eventually(F cond)
{
	for (int i = 0; i < 5000; i++) {
		if (cond())
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return cond();
}

class slow_work_pool : public testing::Test {
protected:
	bool registered = false;

	void SetUp() override
	{
		peak_vslow = 0;
		slow_work_min_threads = 2;
		slow_work_max_threads = 4;
		vslow_work_proportion = 50;
		slow_work_max_max_threads = SLOW_WORK_THREAD_LIMIT;
		// The pool's timers go on this CPU's wheel.
		ASSERT_EQ(timer_cpu_notify(&timers_nb, CPU_UP_PREPARE, (void *)0L), NOTIFY_OK);
		init_slow_work();
	}
	void TearDown() override
	{
		if (registered)
			slow_work_unregister_user(nullptr);
		host_kthreads_reap();
		EXPECT_EQ(slow_work_thread_count, 0);
		slow_work_user_count = 0;
	}
	void start()
	{
		ASSERT_EQ(slow_work_register_user(nullptr), 0);
		registered = true;
	}
	static void init_item(item &it, bool very_slow = false)
	{
		if (very_slow)
			delayed_vslow_work_init(&it.dwork, &item_ops);
		else
			delayed_slow_work_init(&it.dwork, &item_ops);
	}
};

TEST_F(slow_work_pool, FirstUserStartsTheMinimumAndLastUserStopsAll)
{
	start();
	EXPECT_EQ(load(slow_work_thread_count), 2);
	ASSERT_EQ(slow_work_register_user(nullptr), 0);  // a second user starts nothing
	EXPECT_EQ(load(slow_work_thread_count), 2);
	slow_work_unregister_user(nullptr);
	EXPECT_EQ(load(slow_work_thread_count), 2);
	slow_work_unregister_user(nullptr);
	registered = false;
	EXPECT_EQ(load(slow_work_thread_count), 0);
	EXPECT_EQ(host_log(),
		  "<5>Slow work thread pool: Starting up\n"
		  "<5>Slow work thread pool: Ready\n"
		  "<5>Slow work thread pool: Shutting down\n"
		  "<5>Slow work thread pool: Shut down complete\n");
}

TEST_F(slow_work_pool, PoolThreadsLetTheFreezerStopThem)
{
	start();
	task_struct *k = host_kthread_newest();
	ASSERT_NE(k, nullptr);
	EXPECT_TRUE(eventually([k] { return !(__atomic_load_n(&k->flags, __ATOMIC_SEQ_CST) & TASKF_NO_FREEZE); }));
}

TEST_F(slow_work_pool, StartUpWithNoThreadFailsQuietlyAndCountsNoUser)
{
	host_kthread_fail_next(1);
	EXPECT_EQ(slow_work_register_user(nullptr), -ENOMEM);
	EXPECT_EQ(slow_work_user_count, 0);
	EXPECT_EQ(load(slow_work_thread_count), 0);
	EXPECT_EQ(host_log(), "<5>Slow work thread pool: Starting up\n");
	// The next user starts afresh.
	start();
	EXPECT_EQ(load(slow_work_thread_count), 2);
}

TEST_F(slow_work_pool, EnqueueRunsOnceAndBalancesReferences)
{
	start();
	item it{};
	init_item(it);
	EXPECT_EQ(slow_work_enqueue(&it.dwork.work), 0);
	ASSERT_TRUE(eventually([&] { return load(it.runs) == 1 && load(it.refs) == 0; }));
	EXPECT_EQ(it.dwork.work.flags, 0u);

	// A refused reference leaves nothing pending: the next enqueue runs it again.
	it.get_ref_error = -EBUSY;
	EXPECT_EQ(slow_work_enqueue(&it.dwork.work), -EBUSY);
	EXPECT_EQ(delayed_slow_work_enqueue(&it.dwork, 100), -EBUSY);
	EXPECT_EQ(it.dwork.work.flags, 0u);
	it.get_ref_error = 0;
	EXPECT_EQ(slow_work_enqueue(&it.dwork.work), 0);
	ASSERT_TRUE(eventually([&] { return load(it.runs) == 2 && load(it.refs) == 0; }));
}

TEST_F(slow_work_pool, EnqueuesDuringARunGiveExactlyOneMoreRun)
{
	start();
	completion gate;
	init_completion(&gate);
	item it{};
	init_item(it);
	it.gate = &gate;
	it.enqueue_in_run = 3;
	ASSERT_EQ(slow_work_enqueue(&it.dwork.work), 0);
	ASSERT_TRUE(eventually([&] { return load(it.running) == 1; }));
	// Opened for good, never cleared: the item's thread reads the gate when it likes, and the
	// second run passes it too.
	complete_all(&gate);
	ASSERT_TRUE(eventually([&] { return load(it.runs) == 2 && load(it.refs) == 0; }));
	schedule_timeout_uninterruptible(10);
	EXPECT_EQ(load(it.runs), 2);
	EXPECT_EQ(load(it.refs), 0);
}

TEST_F(slow_work_pool, VerySlowItemsHoldAtMostTheirShareAndSlowOnesStillRun)
{
	slow_work_min_threads = 4;
	start();
	completion gate;
	init_completion(&gate);
	item vs[4]{};
	for (item &it : vs) {
		init_item(it, true);
		it.gate = &gate;
		ASSERT_EQ(slow_work_enqueue(&it.dwork.work), 0);
	}
	ASSERT_TRUE(eventually([&] { return load(vslow_work_executing_count) == 2; }));
	item fast{};
	init_item(fast);
	ASSERT_EQ(slow_work_enqueue(&fast.dwork.work), 0);
	ASSERT_TRUE(eventually([&] { return load(fast.runs) == 1; }));
	EXPECT_EQ(load(peak_vslow), 2);
	complete_all(&gate);
	// Every reference back, not just every run: a thread still touches an item after its
	// run, and these items die with the test.
	ASSERT_TRUE(eventually([&] {
		int runs = 0, refs = load(fast.refs);
		for (item &it : vs) {
			runs += load(it.runs);
			refs += load(it.refs);
		}
		return runs == 4 && refs == 0;
	}));
	EXPECT_EQ(load(peak_vslow), 2);
}

// The last user leaves while both threads are busy and more work waits: the threads drain the
// queues on their way out, finding no idle thread, and must not ask for another one then.
TEST_F(slow_work_pool, LastUserLeavingWhileThreadsAreBusyDrainsTheQueues)
{
	start();
	completion gate;
	init_completion(&gate);
	item busy[2]{}, waiting[4]{};
	for (item &it : busy) {
		init_item(it);
		it.gate = &gate;
		ASSERT_EQ(slow_work_enqueue(&it.dwork.work), 0);
	}
	ASSERT_TRUE(eventually([&] { return load(busy[0].running) + load(busy[1].running) == 2; }));
	for (item &it : waiting) {
		init_item(it);
		ASSERT_EQ(slow_work_enqueue(&it.dwork.work), 0);
	}
	fake_task *leaver = fake_task_start("leaver", [] { slow_work_unregister_user(nullptr); });
	ASSERT_TRUE(eventually([] { return host_log().find("Shutting down") != std::string::npos; }));
	registered = false;
	complete_all(&gate);
	fake_task_join(leaver);
	EXPECT_EQ(load(slow_work_thread_count), 0);
	for (item *it : {&busy[0], &busy[1], &waiting[0], &waiting[1], &waiting[2], &waiting[3]}) {
		EXPECT_EQ(load(it->runs), 1);
		EXPECT_EQ(load(it->refs), 0);
	}
}

TEST_F(slow_work_pool, CancelledBeforeItsTimerFiresNeverRunsAndDropsItsReference)
{
	start();
	item it{};
	init_item(it);
	ASSERT_EQ(delayed_slow_work_enqueue(&it.dwork, 10000), 0);
	EXPECT_EQ(load(it.refs), 1);
	slow_work_cancel(&it.dwork.work);
	EXPECT_EQ(load(it.refs), 0);
	EXPECT_EQ(it.dwork.work.flags, 0u);
	EXPECT_FALSE(timer_pending(&it.dwork.timer));
	EXPECT_EQ(load(it.runs), 0);
}

TEST_F(slow_work_pool, CancelWaitsForTheRunningItem)
{
	start();
	completion gate;
	init_completion(&gate);
	item it{};
	init_item(it);
	it.gate = &gate;
	ASSERT_EQ(slow_work_enqueue(&it.dwork.work), 0);
	ASSERT_TRUE(eventually([&] { return load(it.running) == 1; }));
	fake_task *releaser = fake_task_start("releaser", [&] {
		schedule_timeout_uninterruptible(10);
		complete(&gate);
	});
	slow_work_cancel(&it.dwork.work);
	EXPECT_EQ(load(it.runs), 1);
	EXPECT_EQ(load(it.running), 0);
	fake_task_join(releaser);
	ASSERT_TRUE(eventually([&] { return load(it.refs) == 0; }));
}

TEST_F(slow_work_pool, EnqueueWhileCancellingIsRefused)
{
	start();
	item it{};
	init_item(it);
	it.dwork.work.flags |= 1UL << SLOW_WORK_CANCELLING;
	EXPECT_EQ(slow_work_enqueue(&it.dwork.work), -ECANCELED);
	EXPECT_EQ(delayed_slow_work_enqueue(&it.dwork, 0), -ECANCELED);
	EXPECT_EQ(delayed_slow_work_enqueue(&it.dwork, 100), -ECANCELED);
	EXPECT_EQ(load(it.refs), 0);
}

TEST_F(slow_work_pool, TunablesAreBoundedAsTheTableSays)
{
	struct bounds {
		const char *name;
		unsigned *data;
		unsigned *min;
		unsigned *max;
	} cases[] = {
		{"min-threads", &slow_work_min_threads, nullptr, &slow_work_max_threads},
		{"max-threads", &slow_work_max_threads, &slow_work_min_threads, &slow_work_max_max_threads},
		{"vslow-percentage", &vslow_work_proportion, nullptr, nullptr},
	};
	for (size_t i = 0; i < 3; i++) {
		const ctl_table &t = slow_work_sysctls[i];
		SCOPED_TRACE(cases[i].name);
		EXPECT_STREQ(t.procname, cases[i].name);
		EXPECT_EQ(t.data, cases[i].data);
		EXPECT_EQ(t.mode, 0644);
		EXPECT_EQ(t.maxlen, (int)sizeof(unsigned));
		if (cases[i].min) {
			EXPECT_EQ(t.extra1, cases[i].min);
		}
		if (cases[i].max) {
			EXPECT_EQ(t.extra2, cases[i].max);
		}
	}
	EXPECT_EQ(*(unsigned *)slow_work_sysctls[0].extra1, 2u);
	EXPECT_EQ(*(unsigned *)slow_work_sysctls[2].extra1, 1u);
	EXPECT_EQ(*(unsigned *)slow_work_sysctls[2].extra2, 99u);
	EXPECT_EQ(slow_work_sysctls[3].procname, nullptr);
}

TEST_F(slow_work_pool, RaisingMinThreadsStartsAThreadAndOutOfRangeIsRefused)
{
	start();
	struct {
		int value;
		int result;
		unsigned stored;
	} cases[] = {{1, -EINVAL, 2}, {5, -EINVAL, 2}, {3, 0, 3}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.value);
		size_t len = sizeof(int);
		loff_t pos = 0;
		EXPECT_EQ(slow_work_sysctls[0].proc_handler(&slow_work_sysctls[0], 1, &c.value, &len, &pos), c.result);
		EXPECT_EQ(slow_work_min_threads, c.stored);
	}
	EXPECT_TRUE(eventually([] { return load(slow_work_thread_count) == 3; }));
}

// The wheel's softirq handler, from the timers' start-up (run once per program: it also
// registers the CPU notifier).
void (*timer_softirq())(softirq_action *)
{
	static void (*action)(softirq_action *);
	if (!action) {
		init_timers();
		action = softirq_vec[TIMER_SOFTIRQ].action;
	}
	return action;
}

int write_min_threads(int value)
{
	size_t len = sizeof(int);
	loff_t pos = 0;
	return slow_work_sysctls[0].proc_handler(&slow_work_sysctls[0], 1, &value, &len, &pos);
}

TEST_F(slow_work_pool, IdleThreadsAboveTheMinimumLeaveOnePerCullPeriod)
{
	u64 saved = jiffies_64;
	// The timer softirq, run by hand after moving the clock.
	void (*run_timers)(softirq_action *) = timer_softirq();
	start();
	// Both threads idle first: one still on its way to sleep would find the request queued
	// and no thread idle, and rightly ask for a thread too. Asked once, as a second request
	// while the first is served starts a fourth thread as rightly.
	host_kthreads_wait_asleep(TASK_INTERRUPTIBLE);
	ASSERT_EQ(write_min_threads(4), 0);
	ASSERT_TRUE(eventually([] { return load(slow_work_thread_count) == 3; }));
	// One thread per change, and starts are limited to one a jiffy: let the limit's timer
	// run out and ask again.
	for (int i = 0; i < 50 && load(slow_work_thread_count) < 4; i++) {
		jiffies_64 = jiffies_64 + 2;
		run_timers(nullptr);
		ASSERT_EQ(write_min_threads(4), 0);
		schedule_timeout_uninterruptible(2);
	}
	ASSERT_TRUE(eventually([] { return load(slow_work_thread_count) == 4; }));

	ASSERT_EQ(write_min_threads(2), 0);  // schedules a cull five seconds on
	for (int want : {3, 2, 2}) {
		jiffies_64 = jiffies_64 + 5 * HZ + HZ;
		run_timers(nullptr);
		EXPECT_TRUE(eventually([want] { return load(slow_work_thread_count) == want; })) << want;
	}
	slow_work_unregister_user(nullptr);
	registered = false;
	jiffies_64 = saved;
}

}  // namespace
