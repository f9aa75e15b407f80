// Beancounters: charging at each strictness level against barrier and limit, the walk to the
// parents with its rollback, failure counts, lookups and the deferred release, and the task's
// own charges (the kernel-memory reserve, pages); a task's charges at fork and reaping are
// the release tests'.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "held_work_host.h"

#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/shmem_fs.h>

namespace {

// Rebuilds the global beancounter state for each test and binds the running task to it; the task's
// earlier bindings are put back at the end. Beancounters made through make and make_sub are
// released by the fixture, so tests leave those references alone.
class BeancounterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		task_struct *t = current;
		saved_exec = t->exec_ub;
		saved_bc = t->task_bc;
		// The default limits derive from the memory size, so it is fixed before they are computed:
		// 0x8000 pages of 4096 bytes are 128 MB.
		num_physpages = 0x8000;
		// Each test boots the beancounters afresh.
		INIT_LIST_HEAD(&ub_list_head);
		// The list and the count are emptied before the early initialisation, which enters ub0
		// again. The defaults come afterwards.
		ub_count = 0;
		ub_init_early();
		__ub_init_defaults(200);  // what a task limit of 400 gives
	}
	void TearDown() override
	{
		for (user_beancounter *ub : held)
			put_beancounter(ub);
		// A put just queues the release, so the queued work is run here, and then the RCU
		// callbacks are waited for. Otherwise a release could run into the next test's fresh
		// state.
		flush_scheduled_work();
		rcu_barrier();
		task_struct *t = current;
		t->exec_ub = saved_exec;
		t->task_bc = saved_bc;
	}
	// A new top-level beancounter with its limits set for one resource.
	user_beancounter *make(uid_t id, int res, unsigned long barrier, unsigned long limit)
	{
		// The 1 asks for creation if the id is unknown. The reference obtained here belongs to
		// held. Resources other than res keep their default limits.
		user_beancounter *ub = get_beancounter_byuid(id, 1);
		EXPECT_NE(ub, nullptr);
		ub->ub_parms[res].barrier = barrier;
		ub->ub_parms[res].limit = limit;
		held.push_back(ub);
		return ub;
	}
	// Sets no limits, so in these tests a charge made on a child is refused, if at all, by the
	// limits set on its top-level ancestor.
	user_beancounter *make_sub(user_beancounter *parent, int id)
	{
		user_beancounter *ub = get_subbeancounter_byid(parent, id, 1);
		EXPECT_NE(ub, nullptr);
		held.insert(held.begin(), ub);  // children go before their parents
		return ub;
	}
	// Returns a reference into the live record, so each use shows the current numbers.
	static const ubparm &parm(user_beancounter *ub, int res) { return ub->ub_parms[res]; }

	// References to drop in TearDown, front to back.
	std::vector<user_beancounter *> held;
	user_beancounter *saved_exec;
	task_beancounter saved_bc;
};

// One charge attempt: the amount held beforehand, the amount asked for and the expected result.
struct StrictCase {
	enum ub_severity strict;
	unsigned long held_before, val;
	int result;
};

// barrier 10, limit 20
const StrictCase strict_cases[] = {
	{UB_HARD, 0, 10, 0},          // exactly up to the barrier
	{UB_HARD, 10, 1, -ENOMEM},    // one past the barrier
	{UB_SOFT, 10, 10, 0},         // past the barrier, up to the limit
	{UB_SOFT, 20, 1, -ENOMEM},    // past the limit
	{UB_FORCE, 20, 100, 0},       // past the limit, forced
};

TEST_F(BeancounterTest, StrictnessAgainstBarrierAndLimit)
{
	for (const StrictCase &c : strict_cases) {
		SCOPED_TRACE(testing::Message() << "strict " << c.strict << " held " << c.held_before << " val " << c.val);
		// held grows with each pass, so the id is new each time (1000, 1001, ...) and the record
		// starts with no failures counted.
		user_beancounter *ub = make(1000 + held.size(), UB_NUMFILE, 10, 20);
		// The starting level is written in directly, because charging it could itself be refused
		// or counted. maxheld is set with it, so that a refused charge can be seen to leave the
		// peak alone.
		ub->ub_parms[UB_NUMFILE].held = c.held_before;
		ub->ub_parms[UB_NUMFILE].maxheld = c.held_before;
		EXPECT_EQ(charge_beancounter(ub, UB_NUMFILE, c.val, c.strict), c.result);
		if (c.result == 0) {
			EXPECT_EQ(parm(ub, UB_NUMFILE).held, c.held_before + c.val);
			EXPECT_EQ(parm(ub, UB_NUMFILE).maxheld, c.held_before + c.val);
			EXPECT_EQ(parm(ub, UB_NUMFILE).failcnt, 0u);
		} else {
			EXPECT_EQ(parm(ub, UB_NUMFILE).held, c.held_before);
			EXPECT_EQ(parm(ub, UB_NUMFILE).maxheld, c.held_before);
			EXPECT_EQ(parm(ub, UB_NUMFILE).failcnt, 1u);
		}
		// Returns whatever is held, since a beancounter released with charges left writes a report
		// to the log.
		uncharge_beancounter(ub, UB_NUMFILE, parm(ub, UB_NUMFILE).held);
	}
}

TEST_F(BeancounterTest, NegativeValueIsRefused)
{
	user_beancounter *ub = make(7, UB_NUMFILE, 10, 20);
	// 0x80000000 is the first value that turns negative as a 32-bit signed number. Even a forced
	// charge refuses it, as an invalid argument and not as a shortage, so failcnt stays 0.
	EXPECT_EQ(charge_beancounter(ub, UB_NUMFILE, 0x80000000UL, UB_FORCE), -EINVAL);
	EXPECT_EQ(parm(ub, UB_NUMFILE).held, 0u);
	EXPECT_EQ(parm(ub, UB_NUMFILE).failcnt, 0u);
}

TEST_F(BeancounterTest, SoftShortageReportIsRateLimited)
{
	user_beancounter *ub = make(42, UB_NUMPTY, 1, 1);
	// An empty bucket stamped with the current time gives the full burst, with no refill from
	// earlier intervals.
	ub->ub_limit_rl.last = jiffies;
	ub->ub_limit_rl.bucket = 0;
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(charge_beancounter(ub, UB_NUMPTY, 2, UB_SOFT), -ENOMEM);
	std::string log = host_log();
	size_t n = 0;
	// Moving pos by one past each match finds the next one. Six refusals leave four messages,
	// while failcnt still counts all six.
	for (size_t pos = 0; (pos = log.find("Fatal resource shortage: numpty, UB 42.", pos)) != std::string::npos; pos++)
		n++;
	EXPECT_EQ(n, 4u);
	EXPECT_EQ(parm(ub, UB_NUMPTY).failcnt, 6u);
	// A hard refusal says nothing.
	host_log_clear();
	EXPECT_EQ(charge_beancounter(ub, UB_NUMPTY, 2, UB_HARD), -ENOMEM);
	EXPECT_EQ(host_log().find("Fatal"), std::string::npos);
}

TEST_F(BeancounterTest, RateLimitRefillsAfterIntervals)
{
	// The bucket counts what has been used: it goes from 0 to 1 to 2, and at the burst of 2 the
	// next request is refused.
	ub_rate_info rl = {.burst = 2, .interval = 100, .bucket = 0, .last = jiffies};
	EXPECT_EQ(ub_ratelimit(&rl), 1);
	EXPECT_EQ(ub_ratelimit(&rl), 1);
	EXPECT_EQ(ub_ratelimit(&rl), 0);
	// Whole intervals count, so 250 / 100 refills 2.
	rl.last -= 250;  // two and a half intervals ago
	EXPECT_EQ(ub_ratelimit(&rl), 1);
	EXPECT_EQ(rl.bucket, 1);  // max(2 - 2, 0) + 1
}

TEST_F(BeancounterTest, ChargeReachesEveryAncestor)
{
	user_beancounter *top = make(5, UB_NUMFILE, 100, 100);
	user_beancounter *mid = make_sub(top, 1);
	user_beancounter *leaf = make_sub(mid, 2);
	// The charge of 30 is added on the leaf, then on mid, then on top, and uncharging from the
	// leaf takes it off along the same path.
	EXPECT_EQ(charge_beancounter(leaf, UB_NUMFILE, 30, UB_HARD), 0);
	EXPECT_EQ(parm(leaf, UB_NUMFILE).held, 30u);
	EXPECT_EQ(parm(mid, UB_NUMFILE).held, 30u);
	EXPECT_EQ(parm(top, UB_NUMFILE).held, 30u);
	uncharge_beancounter(leaf, UB_NUMFILE, 30);
	EXPECT_EQ(parm(top, UB_NUMFILE).held, 0u);
	EXPECT_EQ(parm(leaf, UB_NUMFILE).held, 0u);
}

TEST_F(BeancounterTest, FailureAtParentRollsBackTheLevelsBelow)
{
	user_beancounter *top = make(6, UB_NUMFILE, 50, 50);
	user_beancounter *mid = make_sub(top, 1);
	user_beancounter *leaf = make_sub(mid, 2);
	// The charge on top goes no further down. It leaves room for 10 under the barrier of 50.
	EXPECT_EQ(charge_beancounter(top, UB_NUMFILE, 40, UB_HARD), 0);
	// Leaf and mid accept the 20 before top refuses 40 + 20 = 60, so both have to give it back.
	// The failure is counted where it happened and not on the level where the charge began.
	EXPECT_EQ(charge_beancounter(leaf, UB_NUMFILE, 20, UB_HARD), -ENOMEM);
	EXPECT_EQ(parm(leaf, UB_NUMFILE).held, 0u);
	EXPECT_EQ(parm(mid, UB_NUMFILE).held, 0u);
	EXPECT_EQ(parm(top, UB_NUMFILE).held, 40u);
	EXPECT_EQ(parm(leaf, UB_NUMFILE).failcnt, 0u);
	EXPECT_EQ(parm(mid, UB_NUMFILE).failcnt, 0u);
	EXPECT_EQ(parm(top, UB_NUMFILE).failcnt, 1u);
	// A forced walk below the top leaves the top alone.
	__charge_beancounter_notop(leaf, UB_NUMFILE, 5);
	// The matching uncharge must also stop below the top; a normal one would take 5 from the 40
	// that top holds for itself.
	EXPECT_EQ(parm(leaf, UB_NUMFILE).held, 5u);
	EXPECT_EQ(parm(mid, UB_NUMFILE).held, 5u);
	EXPECT_EQ(parm(top, UB_NUMFILE).held, 40u);
	__uncharge_beancounter_notop(leaf, UB_NUMFILE, 5);
	uncharge_beancounter(top, UB_NUMFILE, 40);
}

TEST_F(BeancounterTest, UnchargingTooMuchIsClampedAndReported)
{
	user_beancounter *ub = make(77, UB_NUMFILE, 10, 10);
	ASSERT_EQ(charge_beancounter(ub, UB_NUMFILE, 3, UB_HARD), 0);
	// Returning 5 with 3 held would wrap an unsigned count, so the amount is cut to 3. The report
	// gives both numbers, and the peak of 3 remains.
	uncharge_beancounter(ub, UB_NUMFILE, 5);
	EXPECT_EQ(parm(ub, UB_NUMFILE).held, 0u);
	EXPECT_NE(host_log().find("Uncharging too much 5 h 3, res numfile ub 77"), std::string::npos);
	EXPECT_EQ(parm(ub, UB_NUMFILE).maxheld, 3u);
}

TEST_F(BeancounterTest, LookupFindsOrCreates)
{
	// Without the create flag an unknown id gives null and makes nothing.
	EXPECT_EQ(get_beancounter_byuid(300, 0), nullptr);
	user_beancounter *a = make(300, UB_NUMFILE, 1, 1);
	user_beancounter *b = get_beancounter_byuid(300, 0);
	EXPECT_EQ(a, b);
	// A successful lookup takes a reference of its own, so it is returned separately from the one
	// in held. The same goes for ub0 below.
	put_beancounter(b);
	EXPECT_EQ(get_beancounter_byuid(0, 0), &ub0);
	put_beancounter(&ub0);
	// A sub-beancounter with the same id is another object.
	user_beancounter *sub = make_sub(a, 300);
	EXPECT_NE(sub, a);
	EXPECT_EQ(sub->parent, a);
	EXPECT_EQ(a->ub_childs, 1);
	char buf[16];
	// The printed name joins the ids of the levels with a dot, parent first.
	print_ub_uid(sub, buf, sizeof(buf));
	EXPECT_STREQ(buf, "300.300");
	// New top-level beancounters take the defaults.
	EXPECT_EQ(parm(a, UB_NUMPROC).limit, 200u);
	EXPECT_EQ(parm(a, UB_NUMPROC).barrier, 200u);
	// A sixth of the 128 MB set up in SetUp: 134217728 / 6 rounds down to 22369621 bytes.
	EXPECT_EQ(parm(a, UB_KMEMSIZE).limit, 0x8000UL * 4096 / 6);
	EXPECT_EQ(parm(a, UB_PHYSPAGES).limit, 0u);
	// Children start out unlimited instead of taking the defaults of the top level.
	EXPECT_EQ(sub->ub_parms[UB_NUMPROC].limit, UB_MAXVALUE);
}

TEST_F(BeancounterTest, ReleaseIsDeferredAndALookupRevives)
{
	int count = ub_count;
	// Taken directly and not through make, because the test drops its references itself and
	// TearDown must not put them again.
	user_beancounter *ub = get_beancounter_byuid(500, 1);
	ASSERT_NE(ub, nullptr);
	EXPECT_EQ(ub_count, count + 1);
	// The count falls from 1 to 0, which queues the release without performing it.
	put_beancounter(ub);
	EXPECT_EQ(host_scheduled_work_pending(), 1);
	// Queued for release but still hashed: a lookup gets the same record.
	user_beancounter *again = get_beancounter_byuid(500, 0);
	EXPECT_EQ(again, ub);
	// The queued work finds the count at 1 again and leaves the record alone. The lookup that
	// follows takes a second reference, so two puts are needed before the next flush removes it.
	flush_scheduled_work();
	EXPECT_EQ(get_beancounter_byuid(500, 0), ub);  // still there
	put_beancounter(ub);
	put_beancounter(again);
	flush_scheduled_work();
	EXPECT_EQ(get_beancounter_byuid(500, 0), nullptr);
	EXPECT_EQ(ub_count, count);
}

TEST_F(BeancounterTest, ReleaseReportsHeldResourcesAndDropsTheParent)
{
	user_beancounter *top = get_beancounter_byuid(600, 1);
	user_beancounter *sub = get_subbeancounter_byid(top, 3, 1);
	// The forced charge of 2 reaches the parent too, which is why both levels report it on
	// release.
	ASSERT_EQ(charge_beancounter(sub, UB_NUMFILE, 2, UB_FORCE), 0);
	// The child holds a reference to its parent. Top is thus released only when the child's
	// release drops that one, all within the single flush below.
	put_beancounter(top);  // the child keeps it alive
	put_beancounter(sub);
	flush_scheduled_work();
	EXPECT_NE(host_log().find("Ub 600.3 helds 2 in numfile on put"), std::string::npos);
	EXPECT_NE(host_log().find("Ub 600 helds 2 in numfile on put"), std::string::npos);
	EXPECT_EQ(get_beancounter_byuid(600, 0), nullptr);
}

TEST_F(BeancounterTest, FinalPutOfUb0IsRefused)
{
	// The count is set to 1 by hand so that the next put would be the last. It is restored
	// afterwards, because ub0 stays in use.
	int refs = ub0.ub_refcount.counter;
	ub0.ub_refcount.counter = 1;
	put_beancounter(&ub0);
	EXPECT_NE(host_log().find("Trying to put ub0"), std::string::npos);
	EXPECT_EQ(host_scheduled_work_pending(), 0);
	ub0.ub_refcount.counter = refs;
}

TEST_F(BeancounterTest, BootTaskIsBoundToUb0)
{
	EXPECT_EQ(current->exec_ub, &ub0);
	EXPECT_EQ(current->task_bc.task_ub, &ub0);
	EXPECT_EQ(current->task_bc.fork_sub, &ub0);
	// The single process held is the boot task itself.
	EXPECT_EQ(parm(&ub0, UB_NUMPROC).held, 1u);
	EXPECT_EQ(parm(&ub0, UB_KMEMSIZE).limit, UB_MAXVALUE);
	EXPECT_EQ(current->task_bc.file_quant, (unsigned long)UB_FILE_INIQUANT);
	EXPECT_EQ(ub0.ub_magic, UB_MAGIC);
}

TEST_F(BeancounterTest, KernelMemoryReserve)
{
	user_beancounter *ub = make(700, UB_KMEMSIZE, 1 << 20, 1 << 20);
	task_beancounter &t = current->task_bc;
	// The reserve belongs to the task and is backed by its task_ub, so the task is bound to this
	// beancounter and the reserve emptied before the arithmetic starts.
	t.task_ub = ub;
	t.kmem_precharged = 0;

	// A small charge takes a whole quantum of 16384 from the beancounter and keeps the rest in the
	// task's reserve: 16384 - 100 = 16284.
	ASSERT_EQ(ub_kmemsize_charge(ub, 100, UB_HARD), 0);
	EXPECT_EQ(parm(ub, UB_KMEMSIZE).held, 16384u);
	EXPECT_EQ(t.kmem_precharged, 16284u);
	// From the reserve: no new charge.
	ASSERT_EQ(ub_kmemsize_charge(ub, 284, UB_HARD), 0);
	EXPECT_EQ(parm(ub, UB_KMEMSIZE).held, 16384u);
	EXPECT_EQ(t.kmem_precharged, 16000u);
	// Larger than a quantum: charged directly.
	ASSERT_EQ(ub_kmemsize_charge(ub, 20000, UB_HARD), 0);
	EXPECT_EQ(parm(ub, UB_KMEMSIZE).held, 36384u);
	EXPECT_EQ(t.kmem_precharged, 16000u);
	// Returning memory past 32767 in the reserve keeps 16384 and uncharges the rest.
	ub_kmemsize_uncharge(ub, 20000);
	// The reserve would reach 16000 + 20000 = 36000. It keeps 16384 and returns 19616, so held
	// drops from 36384 to 16768.
	EXPECT_EQ(t.kmem_precharged, 16384u);
	EXPECT_EQ(parm(ub, UB_KMEMSIZE).held, 16768u);
	ub_kmemsize_uncharge(ub, 384);
	EXPECT_EQ(t.kmem_precharged, 16768u);
	// All 400 bytes handed out are back: what is still held, 16768, is exactly the reserve.
	EXPECT_EQ(parm(ub, UB_KMEMSIZE).held, 16768u);
	uncharge_beancounter(ub, UB_KMEMSIZE, 16768);
	// The reserve was just uncharged by hand, so it is zeroed to keep it from being used or
	// returned a second time. The task then leaves ub before the fixture releases it.
	t.kmem_precharged = 0;
	t.task_ub = &ub0;
}

TEST_F(BeancounterTest, PageChargesOnlyWithTheChargingFlag)
{
	// Room for three pages, while the charges below are of order 1, two pages each.
	user_beancounter *ub = make(1100, UB_KMEMSIZE, 3 * 4096, 3 * 4096);
	current->exec_ub = ub;
	page pg{};
	// Without GFP_UBC the call succeeds but records no owner, so there would be nothing to
	// uncharge for this page.
	ASSERT_EQ(ub_page_charge(&pg, 1, GFP_KERNEL), 0);
	EXPECT_EQ(pg.bc.page_ub, nullptr);
	ASSERT_EQ(ub_page_charge(&pg, 1, GFP_KERNEL | GFP_UBC), 0);
	EXPECT_EQ(pg.bc.page_ub, ub);
	EXPECT_EQ(parm(ub, UB_KMEMSIZE).held, 8192u);
	page big{};
	// 8192 + 8192 = 16384 exceeds the barrier of 12288. A refused page keeps a null owner.
	EXPECT_EQ(ub_page_charge(&big, 1, GFP_KERNEL | GFP_UBC), -ENOMEM);
	EXPECT_EQ(big.bc.page_ub, nullptr);
	// The soft level may go past the barrier up to the limit only.
	ub->ub_parms[UB_KMEMSIZE].limit = 4 * 4096;
	// The same 16384 now equals the raised limit, which is still allowed. Both pages are uncharged
	// afterwards, through the owner recorded in each.
	ASSERT_EQ(ub_page_charge(&big, 1, GFP_KERNEL | GFP_UBC | GFP_SOFT_UBC), 0);
	ub_page_uncharge(&big, 1);
	ub_page_uncharge(&pg, 1);
	EXPECT_EQ(pg.bc.page_ub, nullptr);
	EXPECT_EQ(parm(ub, UB_KMEMSIZE).held, 0u);
	current->exec_ub = &ub0;
}

TEST_F(BeancounterTest, DentryChargesBothResourcesOnEveryLevel)
{
	user_beancounter *top = make(1200, UB_DCACHESIZE, 1000, 1000);
	// Set high enough that kmemsize never refuses here, leaving dcachesize to decide.
	top->ub_parms[UB_KMEMSIZE].barrier = top->ub_parms[UB_KMEMSIZE].limit = 100000;
	user_beancounter *sub = make_sub(top, 1);
	ASSERT_EQ(charge_dcache(sub, 600, UB_HARD), 0);
	EXPECT_EQ(parm(sub, UB_DCACHESIZE).held, 600u);
	EXPECT_EQ(parm(sub, UB_KMEMSIZE).held, 600u);
	EXPECT_EQ(parm(top, UB_DCACHESIZE).held, 600u);
	EXPECT_EQ(parm(top, UB_KMEMSIZE).held, 600u);
	// dcachesize refuses at the top: nothing stays charged anywhere.
	EXPECT_EQ(charge_dcache(sub, 600, UB_HARD), -ENOMEM);
	EXPECT_EQ(parm(sub, UB_DCACHESIZE).held, 600u);
	EXPECT_EQ(parm(sub, UB_KMEMSIZE).held, 600u);
	EXPECT_EQ(parm(top, UB_KMEMSIZE).held, 600u);
	EXPECT_EQ(parm(top, UB_DCACHESIZE).failcnt, 1u);
	uncharge_dcache(sub, 600);
	EXPECT_EQ(parm(top, UB_KMEMSIZE).held, 0u);
	EXPECT_EQ(parm(sub, UB_DCACHESIZE).held, 0u);
}

// Shared-memory pages are kept on the top beancounter and counted in its privvmpages held, both
// ways: a destroyed segment leaves nothing there.
TEST_F(BeancounterTest, SharedMemoryPagesMoveTheTopsPrivatePages)
{
	user_beancounter *top = make(1300, UB_SHMPAGES, 4, 4);
	user_beancounter *sub = make_sub(top, 1);
	// Static storage starts zeroed and keeps a large structure off the stack; the owner is the one
	// field set here.
	static shmem_inode_info info;
	info.shmi_ub = sub;
	// The owner is the child, yet the pages are counted on top, and the child's own count stays 0.
	ASSERT_EQ(ub_shmpages_charge(&info, 3), 0);
	EXPECT_EQ(parm(top, UB_SHMPAGES).held, 3u);
	EXPECT_EQ(parm(top, UB_PRIVVMPAGES).held, 3u);
	EXPECT_EQ(parm(sub, UB_SHMPAGES).held, 0u);
	// 3 + 2 = 5 is over the limit of 4. The private-page count must not move either, or the two
	// would drift apart.
	EXPECT_EQ(ub_shmpages_charge(&info, 2), -ENOMEM);
	EXPECT_EQ(parm(top, UB_SHMPAGES).held, 3u);
	EXPECT_EQ(parm(top, UB_PRIVVMPAGES).held, 3u);
	ub_shmpages_uncharge(&info, 3);
	EXPECT_EQ(parm(top, UB_SHMPAGES).held, 0u);
	EXPECT_EQ(parm(top, UB_PRIVVMPAGES).held, 0u);
}

// Resident tmpfs pages count in physpages and oomguarpages on every level, and an excess
// release is clamped and reported.
TEST_F(BeancounterTest, ResidentTmpfsPagesCountOnEveryLevel)
{
	user_beancounter *top = make(1400, UB_PHYSPAGES, 100, 100);
	user_beancounter *sub = make_sub(top, 1);
	static shmem_inode_info info;
	info.shmi_ub = sub;
	// These increments return no result; they just count the page in both resources at each level.
	for (int i = 0; i < 3; i++)
		ub_tmpfs_respages_inc(&info);
	for (user_beancounter *ub : {sub, top}) {
		EXPECT_EQ(parm(ub, UB_PHYSPAGES).held, 3u);
		EXPECT_EQ(parm(ub, UB_OOMGUARPAGES).held, 3u);
	}
	// Three are held and five returned, so each level stops at 0 while physpages keeps its peak of
	// 3.
	ub_tmpfs_respages_sub(&info, 5);
	for (user_beancounter *ub : {sub, top}) {
		EXPECT_EQ(parm(ub, UB_PHYSPAGES).held, 0u);
		EXPECT_EQ(parm(ub, UB_PHYSPAGES).maxheld, 3u);
		EXPECT_EQ(parm(ub, UB_OOMGUARPAGES).held, 0u);
	}
	EXPECT_NE(host_log().find("Uncharging too much 5 h 3, res tmpfs_respages ub 1400"), std::string::npos);
}

}  // namespace
