// The virtinfo chains: priority order, the stop bit, results handed along, misuse, and a
// removal that waits for a handler still running on another task.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sched.h"
#include "host_kernel.h"

#include <quorv/virtinfo.h>

namespace {

// Drives the virtinfo notifier chains with blocks whose callbacks log or signal what happened,
// then checks order, results, warnings and counters. A recorder extends the registered block type,
// so its callback can get from the block pointer back to the recorder's name and answer. The
// callback writes to two shared logs, which the fixture clears before each test. The blocks are
// locals of the test bodies, so the fixture empties every chain afterwards. The last test runs a
// call and a removal on two separate tasks, ordered by atomics.
struct recorder : vnotifier_block {
	char name;
	int answer;
};

std::string trace;
std::vector<int> seen_old;

// The downcast holds only for blocks that really are recorders; a plain block given this callback
// would be read past its end.
int record(vnotifier_block *self, unsigned long, void *, int old_ret)
{
	recorder *r = static_cast<recorder *>(self);
	trace += r->name;
	seen_old.push_back(old_ret);
	return r->answer;
}

class VirtinfoTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		trace.clear();
		seen_old.clear();
	}
	void TearDown() override
	{
		// The test's blocks are already out of scope here, so only the heads are reset and no
		// block is touched.
		for (auto &head : virtinfo_chain)
			head = nullptr;
	}
	// Returns a copy, so the chain must be given the address of the caller's variable, which has
	// to outlive its registration.
	recorder blk(char name, int prio, int answer = NOTIFY_OK)
	{
		recorder r{};
		r.notifier_call = record;
		r.priority = prio;
		r.name = name;
		r.answer = answer;
		return r;
	}
};

TEST_F(VirtinfoTest, EmptyChainAnswersZero)
{
	for (int t = 0; t < VIRT_TYPES; t++)
		EXPECT_EQ(virtinfo_notifier_call(t, 1, nullptr), 0);
}

TEST_F(VirtinfoTest, HigherPriorityFirstAndLatestAmongEquals)
{
	recorder a = blk('a', 5), b = blk('b', 10), c = blk('c', 10), d = blk('d', -3);
	virtinfo_notifier_register(VITYPE_GENERAL, &a);
	virtinfo_notifier_register(VITYPE_GENERAL, &d);
	virtinfo_notifier_register(VITYPE_GENERAL, &b);
	virtinfo_notifier_register(VITYPE_GENERAL, &c);
	virtinfo_notifier_call(VITYPE_GENERAL, 0, nullptr);
	// a (5) goes in first, d (-3) lands behind it, b (10) goes to the head, and c, also 10, goes
	// ahead of b.
	EXPECT_EQ(trace, "cbad");
}

TEST_F(VirtinfoTest, ChainsOfEachTypeAreApart)
{
	recorder g = blk('g', 0), f = blk('f', 0);
	virtinfo_notifier_register(VITYPE_GENERAL, &g);
	__virtinfo_notifier_register(VITYPE_FAUDIT, &f);
	virtinfo_notifier_call(VITYPE_FAUDIT, 0, nullptr);
	EXPECT_EQ(trace, "f");
	EXPECT_EQ(virtinfo_notifier_call(VITYPE_QUOTA, 0, nullptr), 0);
	EXPECT_EQ(trace, "f");
}

// Each block sees the result so far; the caller sees the last one, the stop bit cleared.
TEST_F(VirtinfoTest, ResultsAndStopBit)
{
	// In the second row 0x8002 carries the stop bit 0x8000, so b never runs and the caller gets 2.
	// In the last row b's NOTIFY_DONE replaces a's 3; the results are not merged.
	struct row {
		int first, second;
		int want;
		const char *ran;
	} rows[] = {
		{NOTIFY_OK, 2, 2, "ab"},
		{0x8002, NOTIFY_OK, 2, "a"},
		{NOTIFY_STOP, 2, NOTIFY_OK, "a"},
		{NOTIFY_DONE, 0x8001, NOTIFY_OK, "ab"},
		{3, NOTIFY_DONE, NOTIFY_DONE, "ab"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.ran);
		trace.clear();
		seen_old.clear();
		// The previous row's blocks have gone out of scope, so new ones must not be linked to
		// them.
		virtinfo_chain[VITYPE_GENERAL] = nullptr;
		recorder a = blk('a', 1, r.first), b = blk('b', 0, r.second);
		virtinfo_notifier_register(VITYPE_GENERAL, &a);
		virtinfo_notifier_register(VITYPE_GENERAL, &b);
		EXPECT_EQ(virtinfo_notifier_call(VITYPE_GENERAL, 2, nullptr), r.want);
		EXPECT_EQ(trace, r.ran);
		ASSERT_FALSE(seen_old.empty());
		EXPECT_EQ(seen_old[0], 0);
		// There is a second entry only when a did not stop the chain.
		if (seen_old.size() > 1) {
			EXPECT_EQ(seen_old[1], r.first);
		}
	}
}

TEST_F(VirtinfoTest, EventAndDataReachTheBlock)
{
	struct probe : vnotifier_block {
		unsigned long event;
		void *data;
	} p{};
	p.notifier_call = [](vnotifier_block *self, unsigned long ev, void *data, int) {
		auto *me = static_cast<probe *>(self);
		me->event = ev;
		me->data = data;
		*static_cast<int *>(data) += 1;  // blocks may rewrite what they are handed
		return 0;
	};
	int value = 41;
	virtinfo_notifier_register(VITYPE_GENERAL, &p);
	virtinfo_notifier_call(VITYPE_GENERAL, 12, &value);
	EXPECT_EQ(p.event, 12u);
	EXPECT_EQ(p.data, &value);
	EXPECT_EQ(value, 42);
}

TEST_F(VirtinfoTest, UnregisterUnlinksOnlyThatBlock)
{
	recorder a = blk('a', 3), b = blk('b', 2), c = blk('c', 1);
	for (recorder *r : {&a, &b, &c})
		virtinfo_notifier_register(VITYPE_GENERAL, r);
	// Takes out the middle block first, then the head, then the one left alone, so each unlinking
	// position is covered.
	virtinfo_notifier_unregister(VITYPE_GENERAL, &b);
	virtinfo_notifier_call(VITYPE_GENERAL, 0, nullptr);
	EXPECT_EQ(trace, "ac");
	virtinfo_notifier_unregister(VITYPE_GENERAL, &a);
	virtinfo_notifier_unregister(VITYPE_GENERAL, &c);
	EXPECT_EQ(virtinfo_chain[VITYPE_GENERAL], nullptr);
	EXPECT_EQ(host_warnings(), 0);
}

// Misuse warns and changes nothing, and the semaphore is free afterwards.
TEST_F(VirtinfoTest, MisuseWarnsAndLeavesTheChains)
{
	recorder a = blk('a', 0), stray = blk('s', 0);
	virtinfo_notifier_register(VITYPE_GENERAL, &a);
	virtinfo_notifier_unregister(VITYPE_GENERAL, &stray);
	virtinfo_notifier_unregister(VITYPE_FAUDIT, &a);
	EXPECT_EQ(host_warnings(), 2);
	// One past the last type, then one below the first; with the call that follows, these add
	// three warnings to the earlier two.
	virtinfo_notifier_register(VIRT_TYPES, &stray);
	virtinfo_notifier_register(-1, &stray);
	EXPECT_EQ(virtinfo_notifier_call(VIRT_TYPES, 0, nullptr), 0);
	EXPECT_EQ(host_warnings(), 5);
	virtinfo_notifier_call(VITYPE_GENERAL, 0, nullptr);
	EXPECT_EQ(trace, "a");
	// A misuse path that returned with the semaphore held would leave 0 here.
	EXPECT_EQ(virtinfo_sem.count, 1u);
}

// A call that starts on one CPU and ends on another still balances the start CPU's counters.
TEST_F(VirtinfoTest, CallMigratingBetweenCountersBalances)
{
	struct mover : vnotifier_block {
	} m{};
	m.notifier_call = [](vnotifier_block *, unsigned long, void *, int) {
		host_set_cpu(1);
		return 0;
	};
	host_set_cpu(0);
	// A copy, because the counters carry over from earlier calls and only the differences matter.
	virtinfo_cnt_struct before = per_cpu(virtcnt, 0);
	virtinfo_notifier_register(VITYPE_GENERAL, &m);
	virtinfo_notifier_call(VITYPE_GENERAL, 0, nullptr);
	host_set_cpu(0);
	virtinfo_cnt_struct &after = per_cpu(virtcnt, 0);
	EXPECT_EQ(after.entry, before.entry + 1);
	EXPECT_EQ(after.exit[0], before.exit[0]);
	// The exit is counted in CPU 0's own structure, in the slot of the CPU the call ended on, so
	// entries there still equal the sum of exits.
	EXPECT_EQ(after.exit[1], before.exit[1] + 1);
	// The removal finds every CPU balanced and returns.
	virtinfo_notifier_unregister(VITYPE_GENERAL, &m);
	EXPECT_EQ(virtinfo_chain[VITYPE_GENERAL], nullptr);
}

// 0 before the handler is entered, 1 while it spins, 2 once it is about to return.
std::atomic<int> in_handler;
std::atomic<bool> release_handler;

int slow_handler(vnotifier_block *, unsigned long, void *, int)
{
	in_handler = 1;
	while (!release_handler)
		std::this_thread::yield();
	in_handler = 2;
	return 0;
}

TEST_F(VirtinfoTest, RemovalWaitsForARunningHandler)
{
	in_handler = 0;
	release_handler = false;
	vnotifier_block slow{};
	slow.notifier_call = slow_handler;
	virtinfo_notifier_register(VITYPE_GENERAL, &slow);

	fake_task *caller = fake_task_start("caller", [] {
		virtinfo_notifier_call(VITYPE_GENERAL, 3, nullptr);
	});
	// The removal may start only once the handler is running; if it unlinked the block first, the
	// handler would never be called.
	while (in_handler != 1)
		std::this_thread::yield();

	std::atomic<bool> removed{false};
	fake_task *remover = fake_task_start("remover", [&] {
		virtinfo_notifier_unregister(VITYPE_GENERAL, &slow);
		removed = true;
	});
	// The block is unlinked at once, but the removal sleeps until the call is out.
	fake_task_wait_sleeping(remover);
	EXPECT_EQ(virtinfo_chain[VITYPE_GENERAL], nullptr);
	EXPECT_FALSE(removed);
	release_handler = true;
	fake_task_join(remover);
	// The remover has returned by now, so a 2 shows that it outwaited the handler.
	EXPECT_EQ(in_handler, 2);
	EXPECT_TRUE(removed);
	fake_task_join(caller);
}

}  // namespace
