// Pid numbers: the allocator's order and its wrap to 300, chosen numbers, the hash lookups at
// every namespace level, hidden namespaces, and attaching tasks.
#include <gtest/gtest.h>

#include <cstring>

#include <quorv/beancounter.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

namespace {

constexpr unsigned test_hash_shift = 4;

// A fresh top-level namespace bitmap and an empty hash for every test.
class PidTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_hash = pid_hash;
		saved_shift = pidhash_shift;
		memset(hash, 0, sizeof(hash));
		pid_hash = hash;
		pidhash_shift = test_hash_shift;
		saved_ns = init_pid_ns;
		init_pid_ns.pidmap[0].page = nullptr;
		init_pid_ns.pidmap[0].nr_free.counter = BITS_PER_PAGE;
		init_pid_ns.last_pid = 0;
		pidmap_init();
		pid_namespaces_init();
	}
	void TearDown() override
	{
		synchronize_rcu();
		kfree(init_pid_ns.pidmap[0].page);
		pid_hash = saved_hash;
		pidhash_shift = saved_shift;
		init_pid_ns = saved_ns;
	}

	// Marks numbers [from, to) used, as if allocated earlier.
	static void take_range(pid_namespace *ns, int from, int to)
	{
		for (int nr = from; nr < to; nr++)
			ASSERT_EQ(set_pidmap(ns, nr), nr);
	}

	hlist_head hash[1u << test_hash_shift];
	hlist_head *saved_hash;
	unsigned saved_shift;
	pid_namespace saved_ns;
};

TEST_F(PidTest, NumbersAreHandedOutInOrderFromOne)
{
	EXPECT_EQ(alloc_pidmap(&init_pid_ns), 1);
	EXPECT_EQ(alloc_pidmap(&init_pid_ns), 2);
	EXPECT_EQ(alloc_pidmap(&init_pid_ns), 3);
	EXPECT_EQ(init_pid_ns.last_pid, 3);
	// Number 0 is reserved at start-up.
	EXPECT_EQ(init_pid_ns.pidmap[0].nr_free.counter, BITS_PER_PAGE - 4);
}

TEST_F(PidTest, AllocatorWrapsToThreeHundred)
{
	struct {
		int last_pid;
		int taken_from, taken_to;  // numbers in use besides 0
		int expected;
	} cases[] = {
		{32767, 0, 0, 300},       // the end of the range wraps past the reserved numbers
		{32766, 0, 0, 32767},
		{32767, 300, 305, 305},   // the scan moves to the next clear bit
		{1000, 1001, 32768, 300}, // everything above is taken: wrap and find 300 free
		{100, 101, 32768, -1},    // 1 to 99 stay out of reach once wrapped
		{5000, 5001, 5003, 5003},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.last_pid);
		TearDown();
		SetUp();
		if (c.taken_to)
			take_range(&init_pid_ns, c.taken_from, c.taken_to);
		init_pid_ns.last_pid = c.last_pid;
		EXPECT_EQ(alloc_pidmap(&init_pid_ns), c.expected);
	}
}

TEST_F(PidTest, FullRangeAboveReservedFailsAlthoughLowNumbersAreFree)
{
	take_range(&init_pid_ns, RESERVED_PIDS, pid_max);
	init_pid_ns.last_pid = 1000;
	int free_before = init_pid_ns.pidmap[0].nr_free.counter;
	EXPECT_EQ(alloc_pidmap(&init_pid_ns), -1);
	EXPECT_EQ(init_pid_ns.pidmap[0].nr_free.counter, free_before);
	EXPECT_EQ(alloc_pid(&init_pid_ns, 0), nullptr);

	// A freed number above 300 is found again on the next pass.
	upid u = {.nr = 4000, .ns = &init_pid_ns, .pid_chain = {}};
	free_pidmap(&u);
	EXPECT_EQ(alloc_pidmap(&init_pid_ns), 4000);
}

TEST_F(PidTest, ChosenNumbers)
{
	EXPECT_EQ(set_pidmap(&init_pid_ns, 42), 42);
	int free_before = init_pid_ns.pidmap[0].nr_free.counter;
	EXPECT_EQ(set_pidmap(&init_pid_ns, 42), -EBUSY);
	EXPECT_EQ(init_pid_ns.pidmap[0].nr_free.counter, free_before);
	for (int bad : {0, -1, pid_max, pid_max + 1, 1 << 30})
		EXPECT_EQ(set_pidmap(&init_pid_ns, bad), -EINVAL) << bad;
	// The allocator's position is not moved by a chosen number.
	EXPECT_EQ(init_pid_ns.last_pid, 0);
}

TEST_F(PidTest, NextPidmapWalksUsedNumbers)
{
	take_range(&init_pid_ns, 10, 12);
	set_pidmap(&init_pid_ns, 32767);
	EXPECT_EQ(next_pidmap(&init_pid_ns, 0), 10);
	EXPECT_EQ(next_pidmap(&init_pid_ns, 10), 11);
	EXPECT_EQ(next_pidmap(&init_pid_ns, 11), 32767);
	EXPECT_EQ(next_pidmap(&init_pid_ns, 32767), -1);
	EXPECT_EQ(next_pidmap(&init_pid_ns, 1 << 30), -1);
	EXPECT_EQ(next_pidmap(&init_pid_ns, -5), 0);
}

TEST_F(PidTest, AllocatedPidIsHashedAndFreedNumberIsReused)
{
	struct pid *pid = alloc_pid(&init_pid_ns, 0);
	ASSERT_NE(pid, nullptr);
	EXPECT_EQ(pid->level, 0u);
	EXPECT_EQ(pid->count.counter, 1);
	int nr = pid_nr(pid);
	EXPECT_EQ(nr, 1);
	EXPECT_EQ(find_pid_ns(nr, &init_pid_ns), pid);
	EXPECT_EQ(pid_nr_ns(pid, &init_pid_ns), nr);
	EXPECT_EQ(find_ge_pid(nr, &init_pid_ns), pid);

	free_pid(pid);
	EXPECT_EQ(find_pid_ns(nr, &init_pid_ns), nullptr);
	// The number is free at once, the record only after a grace period.
	EXPECT_EQ(set_pidmap(&init_pid_ns, nr), nr);
}

TEST_F(PidTest, ChosenNumberForAPid)
{
	struct pid *pid = alloc_pid(&init_pid_ns, 77);
	ASSERT_NE(pid, nullptr);
	EXPECT_EQ(pid_nr(pid), 77);
	EXPECT_EQ(alloc_pid(&init_pid_ns, 77), nullptr);
	free_pid(pid);
}

TEST_F(PidTest, NestedNamespacesGiveANumberAtEveryLevel)
{
	pid_namespace *ns1 = copy_pid_ns(FORK_NEW_PIDS, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(ns1));
	pid_namespace *ns2 = copy_pid_ns(FORK_NEW_PIDS, ns1);
	pid_namespace *sibling = copy_pid_ns(FORK_NEW_PIDS, ns1);
	ASSERT_FALSE(IS_ERR(ns2));
	ASSERT_FALSE(IS_ERR(sibling));
	EXPECT_EQ(ns2->level, 2u);
	EXPECT_EQ(ns2->pidmap[0].nr_free.counter, BITS_PER_PAGE - 1);

	struct pid *pid = alloc_pid(ns2, 0);
	ASSERT_NE(pid, nullptr);
	EXPECT_EQ(pid->level, 2u);
	EXPECT_EQ(pid->numbers[2].nr, 1);  // the namespace's init
	EXPECT_EQ(pid->numbers[1].nr, 1);
	EXPECT_EQ(pid->numbers[0].nr, 1);
	for (pid_namespace *ns : {&init_pid_ns, ns1, ns2})
		EXPECT_EQ(find_pid_ns(pid_nr_ns(pid, ns), ns), pid);
	EXPECT_EQ(pid_nr_ns(pid, sibling), 0);
	EXPECT_EQ(ns_of_pid(pid), ns2);
	EXPECT_EQ(pid_to_vpid(pid_nr(pid)), 1);

	free_pid(pid);
	synchronize_rcu();  // the record's release drops its namespace reference
	put_pid_ns(sibling);
	put_pid_ns(ns2);
	put_pid_ns(ns1);
}

TEST_F(PidTest, HiddenNamespaceCannotBeSearchedFromAbove)
{
	pid_namespace *ns1 = copy_pid_ns(FORK_NEW_PIDS, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(ns1));
	ns1->flags |= PID_NS_HIDDEN;
	struct pid *pid = alloc_pid(ns1, 0);
	ASSERT_NE(pid, nullptr);
	int top = pid_nr_ns(pid, &init_pid_ns);
	EXPECT_GT(top, 0);
	EXPECT_EQ(find_pid_ns(top, &init_pid_ns), nullptr);
	EXPECT_EQ(find_pid_ns(1, ns1), pid);
	free_pid(pid);
	// The unhashed level is skipped on release, and its number comes back.
	EXPECT_EQ(set_pidmap(&init_pid_ns, top), top);
	synchronize_rcu();
	put_pid_ns(ns1);
}

TEST_F(PidTest, CopyPidNsFlags)
{
	EXPECT_EQ(copy_pid_ns(0, &init_pid_ns), &init_pid_ns);
	EXPECT_EQ(PTR_ERR(copy_pid_ns(FORK_NEW_PIDS | FORK_SAME_GROUP, &init_pid_ns)), -EINVAL);
	EXPECT_EQ(PTR_ERR(copy_pid_ns(FORK_NEW_PIDS | FORK_AS_SIBLING, &init_pid_ns)), -EINVAL);

	pid_namespace *ns1 = copy_pid_ns(FORK_NEW_PIDS, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(ns1));
	EXPECT_EQ(ns1->kref.refcount.counter, 1);
	pid_namespace *ns2 = copy_pid_ns(FORK_NEW_PIDS, ns1);
	EXPECT_EQ(ns1->kref.refcount.counter, 2);  // the child holds its parent
	EXPECT_EQ(copy_pid_ns(0, ns1), ns1);
	EXPECT_EQ(ns1->kref.refcount.counter, 3);
	put_pid_ns(ns1);
	put_pid_ns(ns2);
	EXPECT_EQ(ns1->kref.refcount.counter, 1);
	put_pid_ns(ns1);
}

struct fake_task_record {
	task_struct task{};
	fake_task_record()
	{
		task.group_leader = &task;
		INIT_LIST_HEAD(&task.thread_group);
	}
};

TEST_F(PidTest, AttachDetachAndLookupOfTasks)
{
	fake_task_record a, b;
	struct pid *pid = alloc_pid(&init_pid_ns, 0);
	ASSERT_NE(pid, nullptr);
	int nr = pid_nr(pid);
	attach_pid(&a.task, PIDTYPE_PID, pid);
	attach_pid(&a.task, PIDTYPE_PGID, pid);
	attach_pid(&b.task, PIDTYPE_PGID, pid);

	EXPECT_EQ(pid_task(pid, PIDTYPE_PID), &a.task);
	EXPECT_EQ(pid_task(pid, PIDTYPE_PGID), &b.task);  // the newest member first
	EXPECT_EQ(find_task_by_pid_ns(nr, &init_pid_ns), &a.task);
	EXPECT_EQ(__task_pid_nr_ns(&a.task, PIDTYPE_PID, &init_pid_ns), nr);
	EXPECT_EQ(task_active_pid_ns(&a.task), &init_pid_ns);

	// The pid stays while any task of any type is attached.
	detach_pid(&a.task, PIDTYPE_PID);
	detach_pid(&a.task, PIDTYPE_PGID);
	EXPECT_EQ(find_pid_ns(nr, &init_pid_ns), pid);
	EXPECT_EQ(__task_pid_nr_ns(&a.task, PIDTYPE_PID, &init_pid_ns), 0);  // released
	detach_pid(&b.task, PIDTYPE_PGID);
	EXPECT_EQ(find_pid_ns(nr, &init_pid_ns), nullptr);
}

TEST_F(PidTest, TransferAndChangeKeepTheLists)
{
	fake_task_record a, b;
	struct pid *p1 = alloc_pid(&init_pid_ns, 0);
	struct pid *p2 = alloc_pid(&init_pid_ns, 0);
	ASSERT_TRUE(p1 && p2);
	attach_pid(&a.task, PIDTYPE_PID, p1);
	transfer_pid(&a.task, &b.task, PIDTYPE_PID);
	EXPECT_EQ(pid_task(p1, PIDTYPE_PID), &b.task);
	EXPECT_EQ(b.task.pids[PIDTYPE_PID].pid, p1);

	attach_pid(&a.task, PIDTYPE_PGID, p2);
	int nr2 = pid_nr(p2);
	change_pid(&a.task, PIDTYPE_PGID, p1);  // p2 loses its last task and goes
	EXPECT_EQ(find_pid_ns(nr2, &init_pid_ns), nullptr);
	EXPECT_EQ(pid_task(p1, PIDTYPE_PGID), &a.task);
	detach_pid(&a.task, PIDTYPE_PGID);
	detach_pid(&b.task, PIDTYPE_PID);
}

TEST_F(PidTest, GetPidTaskTakesAReference)
{
	fake_task_record a;
	a.task.usage.counter = 1;
	struct pid *pid = alloc_pid(&init_pid_ns, 0);
	attach_pid(&a.task, PIDTYPE_PID, pid);
	EXPECT_EQ(get_pid_task(pid, PIDTYPE_PID), &a.task);
	EXPECT_EQ(a.task.usage.counter, 2);
	struct pid *ref = get_task_pid(&a.task, PIDTYPE_PID);
	EXPECT_EQ(ref, pid);
	EXPECT_EQ(pid->count.counter, 2);
	put_pid(ref);
	EXPECT_EQ(pid->count.counter, 1);
	EXPECT_EQ(get_pid_task(nullptr, PIDTYPE_PID), nullptr);
	detach_pid(&a.task, PIDTYPE_PID);
}

}  // namespace

namespace {
TEST_F(PidTest, AttachInitMovesATaskIntoANewNamespace)
{
	fake_task_record a;
	struct pid *old = alloc_pid(&init_pid_ns, 0);
	ASSERT_NE(old, nullptr);
	int top = pid_nr(old);
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++)
		attach_pid(&a.task, (pid_type)type, old);
	pid_namespace *ns1 = copy_pid_ns(FORK_NEW_PIDS, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(ns1));

	ASSERT_EQ(pid_ns_attach_init(ns1, &a.task), 0);
	struct pid *moved = task_pid(&a.task);
	EXPECT_NE(moved, old);
	EXPECT_EQ(moved->level, 1u);
	EXPECT_EQ(pid_nr_ns(moved, ns1), 1);
	EXPECT_EQ(pid_nr_ns(moved, &init_pid_ns), top);  // keeps its number above
	EXPECT_EQ(find_pid_ns(top, &init_pid_ns), moved);
	EXPECT_EQ(find_pid_ns(1, ns1), moved);
	EXPECT_EQ(task_pgrp(&a.task), moved);  // its own group and session leader there
	EXPECT_EQ(task_session(&a.task), moved);
	EXPECT_EQ(ns1->child_reaper, &a.task);
	EXPECT_EQ(is_container_init(&a.task), 1);

	// A second attach into the same namespace is refused (number 1 is taken), nothing changes.
	fake_task_record b;
	struct pid *other = alloc_pid(&init_pid_ns, 0);
	attach_pid(&b.task, PIDTYPE_PID, other);
	EXPECT_EQ(pid_ns_attach_init(ns1, &b.task), -ENOMEM);
	EXPECT_EQ(task_pid(&b.task), other);
	EXPECT_EQ(pid_ns_attach_task(ns1, &b.task), 0);
	EXPECT_EQ(pid_nr_ns(task_pid(&b.task), ns1), 2);

	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++)
		detach_pid(&a.task, (pid_type)type);
	detach_pid(&b.task, PIDTYPE_PID);
	EXPECT_EQ(find_pid_ns(top, &init_pid_ns), nullptr);
	synchronize_rcu();
	put_pid_ns(ns1);
}
// The task led a group and a session it did not create, whose creator is gone: once the task
// moves to its own record, nothing holds the old one, and its number is free again.
TEST_F(PidTest, MoveLeavesTheGroupOfAGoneTaskToBeFreed)
{
	fake_task_record a;
	struct pid *own = alloc_pid(&init_pid_ns, 0);
	struct pid *group = alloc_pid(&init_pid_ns, 0);
	ASSERT_TRUE(own && group);
	int group_nr = pid_nr(group);
	attach_pid(&a.task, PIDTYPE_PID, own);
	attach_pid(&a.task, PIDTYPE_PGID, group);
	attach_pid(&a.task, PIDTYPE_SID, group);
	pid_namespace *ns1 = copy_pid_ns(FORK_NEW_PIDS, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(ns1));
	const int free_before = init_pid_ns.pidmap[0].nr_free.counter;

	ASSERT_EQ(pid_ns_attach_task(ns1, &a.task), 0);
	EXPECT_EQ(task_pgrp(&a.task), task_pid(&a.task));
	EXPECT_EQ(task_session(&a.task), task_pid(&a.task));
	EXPECT_EQ(find_pid_ns(group_nr, &init_pid_ns), nullptr);
	EXPECT_EQ(init_pid_ns.pidmap[0].nr_free.counter, free_before + 1) << "the group's number";

	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++)
		detach_pid(&a.task, (pid_type)type);
	synchronize_rcu();
	put_pid_ns(ns1);
}
}  // namespace

namespace {
// A beancounter of the test's own whose kernel-memory limit the case chooses; the current
// task charges to it while its own is another, so every charge lands unrounded.
class PidChargeTest : public PidTest {
protected:
	void SetUp() override
	{
		PidTest::SetUp();
		ub.ub_refcount.counter = 1;
		spin_lock_init(&ub.ub_lock);
		for (ubparm &p : ub.ub_parms)
			p.barrier = p.limit = ~0UL;
		saved_exec_ub = current->exec_ub;
		current->exec_ub = &ub;
	}
	void TearDown() override
	{
		current->exec_ub = saved_exec_ub;
		PidTest::TearDown();
	}
	void limit_kmem(unsigned long bytes) { ub.ub_parms[UB_KMEMSIZE].barrier = ub.ub_parms[UB_KMEMSIZE].limit = bytes; }
	unsigned long kmem_held() const { return ub.ub_parms[UB_KMEMSIZE].held; }
	static unsigned long objuse(pid_namespace *ns) { return (unsigned long)kmem_cache_objuse(ns->pid_cachep); }

	user_beancounter ub{};
	user_beancounter *saved_exec_ub;
};

TEST_F(PidChargeTest, RecordIsChargedToTheCreatorsBeancounterUntilFreed)
{
	fake_task_record a;
	struct pid *pid = alloc_pid(&init_pid_ns, 0);
	ASSERT_NE(pid, nullptr);
	EXPECT_EQ(pid->ub, &ub);
	EXPECT_EQ(kmem_held(), objuse(&init_pid_ns));
	EXPECT_EQ(ub.ub_refcount.counter, 2);

	attach_pid(&a.task, PIDTYPE_PID, pid);
	detach_pid(&a.task, PIDTYPE_PID);
	EXPECT_EQ(kmem_held(), 0u);
	EXPECT_EQ(ub.ub_refcount.counter, 1);
}

TEST_F(PidChargeTest, RefusedChargeFailsTheAllocationAndReleasesTheNumbers)
{
	pid_namespace *ns1 = copy_pid_ns(FORK_NEW_PIDS, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(ns1));
	int top_free = init_pid_ns.pidmap[0].nr_free.counter, inner_free = ns1->pidmap[0].nr_free.counter;
	limit_kmem(objuse(ns1) - 1);

	EXPECT_EQ(alloc_pid(ns1, 0), nullptr);
	EXPECT_EQ(init_pid_ns.pidmap[0].nr_free.counter, top_free);
	EXPECT_EQ(ns1->pidmap[0].nr_free.counter, inner_free);
	EXPECT_EQ(ub.ub_parms[UB_KMEMSIZE].failcnt, 1u);
	EXPECT_EQ(kmem_held(), 0u);
	EXPECT_EQ(ub.ub_refcount.counter, 1);
	put_pid_ns(ns1);
}

TEST_F(PidChargeTest, MoveIntoANamespaceChargesTheDeeperRecordsGrowth)
{
	fake_task_record a;
	struct pid *old = alloc_pid(&init_pid_ns, 0);
	ASSERT_NE(old, nullptr);
	attach_pid(&a.task, PIDTYPE_PID, old);
	pid_namespace *ns1 = copy_pid_ns(FORK_NEW_PIDS, &init_pid_ns);
	ASSERT_FALSE(IS_ERR(ns1));
	ASSERT_GT(objuse(ns1), objuse(&init_pid_ns));

	// No room for the growth: refused, the number taken in the namespace is given back.
	limit_kmem(objuse(ns1) - 1);
	int inner_free = ns1->pidmap[0].nr_free.counter;
	EXPECT_EQ(pid_ns_attach_task(ns1, &a.task), -ENOMEM);
	EXPECT_EQ(task_pid(&a.task), old);
	EXPECT_EQ(ns1->pidmap[0].nr_free.counter, inner_free);
	EXPECT_EQ(kmem_held(), objuse(&init_pid_ns));

	limit_kmem(~0UL);
	ASSERT_EQ(pid_ns_attach_task(ns1, &a.task), 0);
	EXPECT_EQ(task_pid(&a.task)->ub, &ub);
	EXPECT_EQ(kmem_held(), objuse(ns1));
	EXPECT_EQ(ub.ub_refcount.counter, 2);  // the old record's reference went to the new one

	detach_pid(&a.task, PIDTYPE_PID);
	EXPECT_EQ(kmem_held(), 0u);
	EXPECT_EQ(ub.ub_refcount.counter, 1);
	synchronize_rcu();
	put_pid_ns(ns1);
}
}  // namespace
