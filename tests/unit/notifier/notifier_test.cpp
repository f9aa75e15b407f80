// Notifier chains of all four flavours: order, the stop bit, call limits, removal, and the
// locking each flavour does (or skips while booting).
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sched.h"

#include <quorv/errno.h>
#include <quorv/kdebug.h>
#include <quorv/kernel.h>
#include <quorv/notifier.h>
#include <quorv/rcupdate.h>

namespace {

// Each flavour has its own head here, and a flavour's functions touch only that member. One
// fixture can therefore serve whichever flavour the parameter selects.
struct chains {
	atomic_notifier_head atomic;
	blocking_notifier_head blocking;
	raw_notifier_head raw;
	srcu_notifier_head srcu;
};

// One flavour's operations, so that every behaviour is checked on all four.
struct flavour {
	const char *name;
	int (*reg)(chains &, notifier_block *);
	int (*unreg)(chains &, notifier_block *);
	int (*call)(chains &, unsigned long, void *);
	// The last two arguments are the limit on blocks to call and a pointer to a running count of
	// calls made, which may be null.
	int (*call_limited)(chains &, unsigned long, void *, int, int *);
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// the struct; the chain set has to arrive as an argument.
const flavour flavours[] = {
	{"atomic",
	 [](chains &c, notifier_block *nb) { return atomic_notifier_chain_register(&c.atomic, nb); },
	 [](chains &c, notifier_block *nb) { return atomic_notifier_chain_unregister(&c.atomic, nb); },
	 [](chains &c, unsigned long e, void *d) { return atomic_notifier_call_chain(&c.atomic, e, d); },
	 [](chains &c, unsigned long e, void *d, int n, int *nr) {
		 return __atomic_notifier_call_chain(&c.atomic, e, d, n, nr);
	 }},
	{"blocking",
	 [](chains &c, notifier_block *nb) { return blocking_notifier_chain_register(&c.blocking, nb); },
	 [](chains &c, notifier_block *nb) { return blocking_notifier_chain_unregister(&c.blocking, nb); },
	 [](chains &c, unsigned long e, void *d) { return blocking_notifier_call_chain(&c.blocking, e, d); },
	 [](chains &c, unsigned long e, void *d, int n, int *nr) {
		 return __blocking_notifier_call_chain(&c.blocking, e, d, n, nr);
	 }},
	{"raw",
	 [](chains &c, notifier_block *nb) { return raw_notifier_chain_register(&c.raw, nb); },
	 [](chains &c, notifier_block *nb) { return raw_notifier_chain_unregister(&c.raw, nb); },
	 [](chains &c, unsigned long e, void *d) { return raw_notifier_call_chain(&c.raw, e, d); },
	 [](chains &c, unsigned long e, void *d, int n, int *nr) {
		 return __raw_notifier_call_chain(&c.raw, e, d, n, nr);
	 }},
	{"srcu",
	 [](chains &c, notifier_block *nb) { return srcu_notifier_chain_register(&c.srcu, nb); },
	 [](chains &c, notifier_block *nb) { return srcu_notifier_chain_unregister(&c.srcu, nb); },
	 [](chains &c, unsigned long e, void *d) { return srcu_notifier_call_chain(&c.srcu, e, d); },
	 [](chains &c, unsigned long e, void *d, int n, int *nr) {
		 return __srcu_notifier_call_chain(&c.srcu, e, d, n, nr);
	 }},
};

// GoogleTest finds this by overload and prints the flavour's name in failure messages instead of
// the struct's raw bytes.
void PrintTo(const flavour &f, std::ostream *os) { *os << f.name; }

// A block that notes its name in the calls log and answers a fixed result.
struct recorder {
	// Embedded in the recorder rather than pointed to, so that the handler can get from the block
	// it is given back to its recorder.
	notifier_block nb;
	char name;
	int result;
	// Recorders of one test share this string, so its letters show the order of the calls across
	// blocks. It must outlive them.
	std::string *calls;
	unsigned long last_event = 0;
	void *last_data = nullptr;

	recorder(char n, int prio, std::string *log, int res = NOTIFY_OK) : name(n), result(res), calls(log)
	{
		nb = {handler, nullptr, prio};
	}
	static int handler(notifier_block *nb, unsigned long event, void *data)
	{
		auto *r = container_of(nb, recorder, nb);
		*r->calls += r->name;
		r->last_event = event;
		r->last_data = data;
		return r->result;
	}
};

class notifier : public testing::TestWithParam<flavour> {
protected:
	chains c;
	std::string calls;

	// The running state makes the flavours that lock do so, unlike in the booting state that
	// TearDown puts back. Initialising the heads also empties the chains, which the stop-bit test
	// relies on when it calls this again.
	void SetUp() override
	{
		system_state = SYSTEM_RUNNING;
		ATOMIC_INIT_NOTIFIER_HEAD(&c.atomic);
		BLOCKING_INIT_NOTIFIER_HEAD(&c.blocking);
		RAW_INIT_NOTIFIER_HEAD(&c.raw);
		srcu_init_notifier_head(&c.srcu);
	}
	void TearDown() override { system_state = SYSTEM_BOOTING; }
	const flavour &f() { return GetParam(); }
};

TEST_P(notifier, HigherPriorityFirstEqualPrioritiesInRegistrationOrder)
{
	// Priorities 0, 10, 10 and -5 are registered as a, b, d, e. The two tens go first in the order
	// they came, then 0, then -5, which gives "bdae".
	recorder a('a', 0, &calls), b('b', 10, &calls), d('d', 10, &calls), e('e', -5, &calls);
	for (recorder *r : {&a, &b, &d, &e})
		ASSERT_EQ(f().reg(c, &r->nb), 0);
	int data;
	EXPECT_EQ(f().call(c, 42, &data), NOTIFY_OK);
	EXPECT_EQ(calls, "bdae");
	// The last block in the chain is the one checked, so event and data must have come through the
	// whole walk unchanged.
	EXPECT_EQ(e.last_event, 42u);
	EXPECT_EQ(e.last_data, &data);
}

TEST_P(notifier, StopBitEndsTheCallAndIsTheResult)
{
	for (int stop : {NOTIFY_STOP, NOTIFY_BAD, notifier_from_errno(-EBUSY)}) {
		// The recorders of the previous pass are gone by now, so the heads must be emptied before
		// reuse or they would point at dead blocks. The log is not part of SetUp and is cleared
		// separately.
		SetUp();
		calls.clear();
		recorder a('a', 3, &calls), b('b', 2, &calls, stop), d('d', 1, &calls);
		for (recorder *r : {&a, &b, &d})
			f().reg(c, &r->nb);
		// The middle block's value comes back whole, stop bit included, and the lower-priority d
		// is never reached.
		EXPECT_EQ(f().call(c, 1, nullptr), stop);
		EXPECT_EQ(calls, "ab");
	}
	EXPECT_EQ(notifier_to_errno(notifier_from_errno(-EBUSY)), -EBUSY);
	EXPECT_EQ(notifier_to_errno(NOTIFY_OK), 0);
}

TEST_P(notifier, CallLimitAndCallCount)
{
	EXPECT_EQ(f().call(c, 1, nullptr), NOTIFY_DONE);  // empty chain
	recorder a('a', 3, &calls, NOTIFY_OK), b('b', 2, &calls, NOTIFY_DONE), d('d', 1, &calls);
	for (recorder *r : {&a, &b, &d})
		f().reg(c, &r->nb);

	// The result is that of the last block called: a limit of 2 ends at b and gives NOTIFY_DONE,
	// while 1 ends at a and gives NOTIFY_OK. With 0 nothing runs and NOTIFY_DONE remains; -1 means
	// no limit.
	struct { int nr_to_call; const char *called; int result; } cases[] = {
		{2, "ab", NOTIFY_DONE}, {1, "a", NOTIFY_OK}, {0, "", NOTIFY_DONE}, {-1, "abd", NOTIFY_OK},
	};
	for (auto &tc : cases) {
		calls.clear();
		// Starting from 5 rather than 0 shows that the count is added to, not overwritten: a limit
		// of 2 leaves 7, a limit of 0 leaves 5.
		int nr_calls = 5;
		EXPECT_EQ(f().call_limited(c, 1, nullptr, tc.nr_to_call, &nr_calls), tc.result);
		EXPECT_EQ(calls, tc.called);
		EXPECT_EQ(nr_calls, 5 + (int)calls.size());
	}
	calls.clear();
	// Without a counter the limit must still hold.
	f().call_limited(c, 1, nullptr, 2, nullptr);
	EXPECT_EQ(calls, "ab");
}

TEST_P(notifier, UnregisterRemovesOnlyRegisteredBlocks)
{
	recorder a('a', 0, &calls), b('b', 0, &calls), d('d', 0, &calls), stranger('s', 0, &calls);
	for (recorder *r : {&a, &b, &d})
		f().reg(c, &r->nb);
	EXPECT_EQ(f().unreg(c, &b.nb), 0);
	// A second removal and the removal of a block that was never registered look alike to the
	// caller, and neither may disturb a and d.
	EXPECT_EQ(f().unreg(c, &b.nb), -ENOENT);
	EXPECT_EQ(f().unreg(c, &stranger.nb), -ENOENT);
	f().call(c, 1, nullptr);
	EXPECT_EQ(calls, "ad");
	EXPECT_EQ(f().unreg(c, &a.nb), 0);
	EXPECT_EQ(f().unreg(c, &d.nb), 0);
	calls.clear();
	EXPECT_EQ(f().call(c, 1, nullptr), NOTIFY_DONE);
	EXPECT_EQ(calls, "");
}

// Runs each TEST_P above once per table entry. The flavour's name becomes the test's suffix, so
// names must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(flavours, notifier, testing::ValuesIn(flavours),
			 [](const testing::TestParamInfo<flavour> &i) { return std::string(i.param.name); });

// A block that takes itself off the chain it is called from.
struct self_remover {
	notifier_block nb;
	// The handler receives only its block, so the chain to leave has to be carried along.
	raw_notifier_head *chain;
	int calls = 0;
	static int handler(notifier_block *nb, unsigned long, void *)
	{
		auto *s = container_of(nb, self_remover, nb);
		s->calls++;
		raw_notifier_chain_unregister(s->chain, nb);
		// Were the next pointer read after the callback, the walk would end here and the first
		// call would miss the block behind this one.
		s->nb.next = nullptr;  // the walk must already have read it
		return NOTIFY_OK;
	}
};

TEST(notifier_raw, CallbackMayUnregisterItselfDuringTheCall)
{
	RAW_NOTIFIER_HEAD(chain);
	std::string calls;
	// Priority 5 puts the remover ahead of the recorder at 0, so there is still a block to reach
	// after the removal.
	self_remover s{{self_remover::handler, nullptr, 5}, &chain};
	recorder after('z', 0, &calls);
	raw_notifier_chain_register(&chain, &s.nb);
	raw_notifier_chain_register(&chain, &after.nb);
	raw_notifier_call_chain(&chain, 1, nullptr);
	raw_notifier_call_chain(&chain, 1, nullptr);
	EXPECT_EQ(s.calls, 1);
	EXPECT_EQ(calls, "zz");
}

TEST(notifier_blocking, CondRegisterKeepsOneCopy)
{
	system_state = SYSTEM_RUNNING;
	BLOCKING_NOTIFIER_HEAD(chain);
	std::string calls;
	recorder a('a', 1, &calls), b('b', 1, &calls);
	EXPECT_EQ(blocking_notifier_chain_cond_register(&chain, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_cond_register(&chain, &b.nb), 0);
	// Registering a again reports success yet adds nothing, so the log shows it once and in its
	// first place.
	EXPECT_EQ(blocking_notifier_chain_cond_register(&chain, &a.nb), 0);
	blocking_notifier_call_chain(&chain, 1, nullptr);
	EXPECT_EQ(calls, "ab");
	system_state = SYSTEM_BOOTING;
}

// Runs fn on a fake task; tells whether it got to the end without sleeping on the way.
struct probe {
	// Written on the fake task and polled from the test's thread, hence atomic.
	std::atomic<bool> done = false;
	fake_task *task;

	explicit probe(std::function<void()> fn)
	{
		// The task uses this object through the captured pointer, so join must be called before
		// the probe goes out of scope. The function itself is copied into the task.
		task = fake_task_start("probe", [this, fn] {
			fn();
			done = true;
		});
	}
	bool finished_without_sleeping()
	{
		// Waits for either outcome, so a task that blocks cannot hang the test. A false result
		// means it is asleep, and what it waits for must be released before join.
		while (!done && !fake_task_sleeping(fake_task_struct(task)))
			std::this_thread::yield();
		return done;
	}
	void join() { fake_task_join(task); }
};

TEST(notifier_blocking, CallsHoldTheSemaphoreForReadingExceptOnAnEmptyChain)
{
	system_state = SYSTEM_RUNNING;
	BLOCKING_NOTIFIER_HEAD(chain);
	std::string calls;
	recorder a('a', 0, &calls);

	// With the semaphore held for writing, a reader would have to sleep. The call on the empty
	// chain finishes, so it never tried to take it.
	down_write(&chain.rwsem);
	probe empty([&] { blocking_notifier_call_chain(&chain, 1, nullptr); });
	EXPECT_TRUE(empty.finished_without_sleeping());
	up_write(&chain.rwsem);
	empty.join();

	// Registration comes before the semaphore is taken again, because in the running state it
	// needs the semaphore itself.
	blocking_notifier_chain_register(&chain, &a.nb);
	down_write(&chain.rwsem);
	probe busy([&] { blocking_notifier_call_chain(&chain, 1, nullptr); });
	EXPECT_FALSE(busy.finished_without_sleeping());
	// The caller is asleep at this point, so an empty log shows that the semaphore is taken before
	// the first handler runs.
	EXPECT_EQ(calls, "");
	up_write(&chain.rwsem);
	busy.join();
	EXPECT_EQ(calls, "a");
	system_state = SYSTEM_BOOTING;
}

TEST(notifier_blocking, WhileBootingRegistrationTakesNoLockAndNoGracePeriod)
{
	system_state = SYSTEM_BOOTING;
	BLOCKING_NOTIFIER_HEAD(bchain);
	srcu_notifier_head schain;
	srcu_init_notifier_head(&schain);
	std::string calls;
	recorder a('a', 0, &calls), b('b', 0, &calls);

	// Both locks are held here for the whole probe, so any attempt to take one would put it to
	// sleep and fail the check below.
	down_write(&bchain.rwsem);
	mutex_lock(&schain.mutex);
	int completed = schain.srcu.completed;
	probe p([&] {
		blocking_notifier_chain_register(&bchain, &a.nb);
		srcu_notifier_chain_register(&schain, &b.nb);
		blocking_notifier_chain_unregister(&bchain, &a.nb);
		srcu_notifier_chain_unregister(&schain, &b.nb);
	});
	EXPECT_TRUE(p.finished_without_sleeping());
	// An unchanged count of completed grace periods shows that the SRCU removal did not wait for
	// one.
	EXPECT_EQ(schain.srcu.completed, completed);
	mutex_unlock(&schain.mutex);
	up_write(&bchain.rwsem);
	p.join();
}

TEST(notifier_srcu, UnregisterWaitsForAGracePeriodFoundOrNot)
{
	system_state = SYSTEM_RUNNING;
	srcu_notifier_head chain;
	srcu_init_notifier_head(&chain);
	std::string calls;
	recorder a('a', 0, &calls);
	srcu_notifier_chain_register(&chain, &a.nb);
	// The first pass removes the block and the second no longer finds it; both must advance the
	// count by exactly one.
	for (int expected : {0, -ENOENT}) {
		int completed = chain.srcu.completed;
		EXPECT_EQ(srcu_notifier_chain_unregister(&chain, &a.nb), expected);
		EXPECT_EQ(chain.srcu.completed, completed + 1);
	}
	system_state = SYSTEM_BOOTING;
}

TEST(notifier_atomic, UnregisterWaitsForAGracePeriodFoundOrNot)
{
	ATOMIC_NOTIFIER_HEAD(chain);
	std::string calls;
	recorder a('a', 0, &calls);
	atomic_notifier_chain_register(&chain, &a.nb);
	for (int expected : {0, -ENOENT}) {
		// Static so that the captureless callback below can set it; it keeps its value between
		// passes and is therefore reset each time.
		static bool freed;
		freed = false;
		rcu_head head;
		// Queued before the removal, this callback serves as the sign of a grace period: it must
		// have run by the time unregister returns. Its head lives on the stack for one pass only.
		call_rcu(&head, [](rcu_head *) { freed = true; });
		EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &a.nb), expected);
		EXPECT_TRUE(freed);
	}
}

struct die_recorder {
	notifier_block nb;
	unsigned long event;
	die_args args;
	static int handler(notifier_block *nb, unsigned long event, void *data)
	{
		auto *r = container_of(nb, die_recorder, nb);
		r->event = event;
		// Copied by value, so that the fields can be compared after notify_die has returned.
		r->args = *(die_args *)data;
		return NOTIFY_STOP;
	}
};

TEST(die_chain, NotifyDiePacksItsArgumentsForTheHandlers)
{
	die_recorder r{{die_recorder::handler, nullptr, 0}, 0, {}};
	// A made-up address that the test only compares and never follows.
	auto *regs = (pt_regs *)0x1000;
	ASSERT_EQ(register_die_notifier(&r.nb), 0);
	EXPECT_EQ(notify_die(DIE_GPF, "general protection fault", regs, 5, 13, 11), NOTIFY_STOP);
	EXPECT_EQ(r.event, (unsigned long)DIE_GPF);
	EXPECT_EQ(r.args.regs, regs);
	EXPECT_STREQ(r.args.str, "general protection fault");
	EXPECT_EQ(r.args.err, 5);
	EXPECT_EQ(r.args.trapnr, 13);
	EXPECT_EQ(r.args.signr, 11);
	// The die chain is global while the block is local, so it has to come off before the test
	// ends. The next call then finds no handler and gives NOTIFY_DONE.
	EXPECT_EQ(unregister_die_notifier(&r.nb), 0);
	EXPECT_EQ(notify_die(DIE_OOPS, "oops", regs, 0, 0, 0), NOTIFY_DONE);
}

TEST(reboot_notifier, RegisteredBlocksSeeTheRebootEvents)
{
	std::string calls;
	recorder a('a', 0, &calls);
	char cmd[] = "now";
	ASSERT_EQ(register_reboot_notifier(&a.nb), 0);
	// Calling the list directly stands in for a reboot and shows that the registration function
	// put the block on this very chain.
	blocking_notifier_call_chain(&reboot_notifier_list, 1, cmd);
	EXPECT_EQ(a.last_event, 1u);
	EXPECT_EQ(a.last_data, cmd);
	EXPECT_EQ(unregister_reboot_notifier(&a.nb), 0);
	EXPECT_EQ(unregister_reboot_notifier(&a.nb), -ENOENT);
}
}
