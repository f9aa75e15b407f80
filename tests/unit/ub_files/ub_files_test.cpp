// Open-file charges: the per-task reserve of precharged files, its quantum rising with
// successes and falling on refusals, single charges when the reserve cannot be filled, the
// return of files to the reserve with its trimming, and the reserve a task gets at fork.
#include <gtest/gtest.h>

#include <vector>

#include "held_work_host.h"
#include "host_kernel.h"

#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/mm.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/workqueue.h>

namespace {

constexpr unsigned long OBJUSE = 100;  // kernel memory of one file object here
constexpr unsigned long PLENTY = 1UL << 24;

class UbFilesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		task_struct *t = current;
		saved_exec = t->exec_ub;
		saved_bc = t->task_bc;
		saved_cache = filp_cachep;
		num_physpages = 0x8000;
		INIT_LIST_HEAD(&ub_list_head);
		ub_count = 0;
		ub_init_early();
		__ub_init_defaults(200);
		cache = kmem_cache_create("filp", sizeof(file), 0, 0, nullptr);
		cache->objuse = (int)OBJUSE;
		filp_cachep = cache;
	}
	void TearDown() override
	{
		for (user_beancounter *ub : held)
			put_beancounter(ub);
		flush_scheduled_work();
		rcu_barrier();
		task_struct *t = current;
		t->exec_ub = saved_exec;
		t->task_bc = saved_bc;
		filp_cachep = saved_cache;
		kmem_cache_destroy(cache);
	}
	// A top-level beancounter with room for files and memory and `procs` processes held.
	user_beancounter *make(uid_t id, unsigned long files, unsigned long procs = 1)
	{
		user_beancounter *ub = get_beancounter_byuid(id, 1);
		EXPECT_NE(ub, nullptr);
		set(ub, UB_NUMFILE, files);
		set(ub, UB_KMEMSIZE, PLENTY);
		ub->ub_parms[UB_NUMPROC].held = procs;
		held.push_back(ub);
		return ub;
	}
	user_beancounter *make_sub(user_beancounter *parent, int id)
	{
		user_beancounter *ub = get_subbeancounter_byid(parent, id, 1);
		EXPECT_NE(ub, nullptr);
		set(ub, UB_NUMFILE, PLENTY);
		set(ub, UB_KMEMSIZE, PLENTY);
		held.insert(held.begin(), ub);
		return ub;
	}
	static void set(user_beancounter *ub, int res, unsigned long barrier)
	{
		ub->ub_parms[res].barrier = barrier;
		ub->ub_parms[res].limit = barrier;
	}
	// The current task owns and charges to ub, with an empty file reserve.
	void bind(user_beancounter *ub)
	{
		task_beancounter *t = &current->task_bc;
		ub_init_task_bc(t);
		t->task_ub = ub;
		current->exec_ub = ub;
	}
	unsigned long precharge(task_beancounter *t, user_beancounter *ub, unsigned long *kmem)
	{
		spin_lock(&ub->ub_lock);
		unsigned long n = ub_file_precharge(t, ub, kmem);
		spin_unlock(&ub->ub_lock);
		return n;
	}
	static int refs(user_beancounter *ub) { return ub->ub_refcount.counter; }
	static unsigned long held_of(user_beancounter *ub, int res) { return ub->ub_parms[res].held; }

	std::vector<user_beancounter *> held;
	user_beancounter *saved_exec;
	task_beancounter saved_bc;
	kmem_cache *saved_cache, *cache;
};

TEST_F(UbFilesTest, PrechargeQuantumRisesAfterQuantSuccessesUpToTen)
{
	user_beancounter *ub = make(100, PLENTY);
	task_beancounter t{};
	ub_init_task_bc(&t);
	t.task_ub = ub;
	int refs0 = refs(ub);

	// q successive precharges at quantum q raise it by one, from 4 up to 10.
	std::vector<unsigned long> expected;
	for (unsigned q = 4; q <= 9; q++)
		expected.insert(expected.end(), q, 1UL << q);
	expected.insert(expected.end(), 11, 1024);  // the eleventh at 10 stays at 10
	unsigned long total = 0;
	for (size_t i = 0; i < expected.size(); i++) {
		unsigned long kmem = 0;
		ASSERT_EQ(precharge(&t, ub, &kmem), expected[i]) << "precharge " << i;
		EXPECT_EQ(kmem, expected[i] * OBJUSE);
		total += expected[i];
	}
	EXPECT_EQ(t.file_quant, 10u);
	EXPECT_EQ(t.file_precharged, total);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), total);
	EXPECT_EQ(held_of(ub, UB_KMEMSIZE), total * OBJUSE);
	EXPECT_EQ(refs(ub), refs0 + (int)total);  // one per precharged file
	ub->ub_refcount.counter = refs0;
	uncharge_beancounter(ub, UB_NUMFILE, total);
	uncharge_beancounter(ub, UB_KMEMSIZE, total * OBJUSE);
}

TEST_F(UbFilesTest, RefusedPrechargeLowersQuantumDownToThree)
{
	// 64 files among 16 processes: at most 4 each, less than 16 >> ... any quantum asks.
	user_beancounter *ub = make(101, 64, 16);
	task_beancounter t{};
	ub_init_task_bc(&t);
	t.task_ub = ub;
	t.file_count = 2;
	unsigned long kmem = 0;
	EXPECT_EQ(precharge(&t, ub, &kmem), 0u);
	EXPECT_EQ(t.file_quant, 3u);
	EXPECT_EQ(t.file_count, 0u);
	EXPECT_EQ(precharge(&t, ub, &kmem), 0u);
	EXPECT_EQ(t.file_quant, 3u);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 0u);

	// Memory refused: the files charged first are returned.
	user_beancounter *small = make(102, PLENTY);
	set(small, UB_KMEMSIZE, 15 * OBJUSE);
	ub_init_task_bc(&t);
	t.task_ub = small;
	EXPECT_EQ(precharge(&t, small, &kmem), 0u);
	EXPECT_EQ(held_of(small, UB_NUMFILE), 0u);
	EXPECT_EQ(held_of(small, UB_KMEMSIZE), 0u);
	EXPECT_EQ(t.file_precharged, 0u);
}

TEST_F(UbFilesTest, OpensAreServedFromTheReserve)
{
	user_beancounter *ub = make(103, PLENTY);
	bind(ub);
	task_beancounter *t = &current->task_bc;
	int refs0 = refs(ub);
	file a{}, b{};

	ASSERT_EQ(ub_file_charge(&a), 0);
	EXPECT_EQ(a.f_ub, ub);
	EXPECT_EQ(t->file_precharged, 15u);  // sixteen charged, one used
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 16u);
	EXPECT_EQ(held_of(ub, UB_KMEMSIZE), 16 * OBJUSE);
	EXPECT_EQ(refs(ub), refs0 + 16);

	ASSERT_EQ(ub_file_charge(&b), 0);
	EXPECT_EQ(t->file_precharged, 14u);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 16u);

	// Back to the reserve; below 1 << quantum it is kept whole.
	ub_file_uncharge(&b);
	EXPECT_EQ(b.f_ub, nullptr);
	EXPECT_EQ(t->file_precharged, 15u);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 16u);
	// At 1 << quantum it is trimmed to half of that.
	ub_file_uncharge(&a);
	EXPECT_EQ(t->file_precharged, 8u);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 8u);
	EXPECT_EQ(held_of(ub, UB_KMEMSIZE), 8 * OBJUSE);
	EXPECT_EQ(refs(ub), refs0 + 8);

	ub_task_uncharge(current);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 0u);
	EXPECT_EQ(held_of(ub, UB_KMEMSIZE), 0u);
	EXPECT_EQ(refs(ub), refs0);
	ub->ub_parms[UB_NUMPROC].held = 1;
}

TEST_F(UbFilesTest, ShortOfMemoryTheReserveIsTrimmedAtOnce)
{
	struct Case {
		unsigned long kmem_barrier, kmem_held_extra;
	} cases[] = {
		{0xfffff, 0},          // a small memory barrier
		{PLENTY, PLENTY / 8},  // more than an eighth of the barrier held
	};
	for (const Case &c : cases) {
		user_beancounter *ub = make(104, PLENTY);
		set(ub, UB_KMEMSIZE, c.kmem_barrier);
		bind(ub);
		file a{}, b{};
		ASSERT_EQ(ub_file_charge(&a), 0);
		ASSERT_EQ(ub_file_charge(&b), 0);
		ub->ub_parms[UB_KMEMSIZE].held += c.kmem_held_extra;
		// 15 back in the reserve would be kept with memory to spare.
		ub_file_uncharge(&b);
		EXPECT_EQ(current->task_bc.file_precharged, 8u) << c.kmem_barrier;
		EXPECT_EQ(held_of(ub, UB_NUMFILE), 9u);  // the reserve and the open file
		ub_file_uncharge(&a);
		EXPECT_EQ(current->task_bc.file_precharged, 8u) << c.kmem_barrier;
		EXPECT_EQ(held_of(ub, UB_NUMFILE), 8u);
		ub->ub_parms[UB_KMEMSIZE].held -= c.kmem_held_extra;
		ub_task_uncharge(current);
		ub->ub_parms[UB_NUMPROC].held = 1;
		EXPECT_EQ(held_of(ub, UB_KMEMSIZE), 0u);
	}
}

TEST_F(UbFilesTest, FailedPrechargeChargesTheFileSingly)
{
	user_beancounter *ub = make(105, 64, 16);
	bind(ub);
	int refs0 = refs(ub);
	file f{};
	ASSERT_EQ(ub_file_charge(&f), 0);
	EXPECT_EQ(f.f_ub, ub);
	EXPECT_EQ(current->task_bc.file_quant, 3u);
	EXPECT_EQ(current->task_bc.file_precharged, 0u);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 1u);
	EXPECT_EQ(held_of(ub, UB_KMEMSIZE), OBJUSE);
	EXPECT_EQ(refs(ub), refs0 + 1);

	// Nothing at all left: refused, nothing kept.
	set(ub, UB_NUMFILE, 1);
	file g{};
	EXPECT_EQ(ub_file_charge(&g), -ENOMEM);
	EXPECT_EQ(g.f_ub, nullptr);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 1u);
	EXPECT_EQ(held_of(ub, UB_KMEMSIZE), OBJUSE);
	EXPECT_EQ(refs(ub), refs0 + 1);
	EXPECT_GT(ub->ub_parms[UB_NUMFILE].failcnt, 0u);

	ub_file_uncharge(&f);
	ub_task_uncharge(current);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 0u);
	EXPECT_EQ(refs(ub), refs0);
	ub->ub_parms[UB_NUMPROC].held = 16;
}

TEST_F(UbFilesTest, FileOfAnotherBeancounterIsReturnedToIt)
{
	user_beancounter *own = make(106, PLENTY);
	user_beancounter *other = make(107, PLENTY);
	bind(own);
	current->exec_ub = other;
	int refs0 = refs(other);
	file f{};
	ASSERT_EQ(ub_file_charge(&f), 0);
	EXPECT_EQ(f.f_ub, other);
	EXPECT_EQ(held_of(other, UB_NUMFILE), 1u);
	EXPECT_EQ(held_of(own, UB_NUMFILE), 0u);
	EXPECT_EQ(refs(other), refs0 + 1);

	// Closed after the task changed back: the file leaves the other beancounter.
	current->exec_ub = own;
	ub_file_uncharge(&f);
	EXPECT_EQ(held_of(other, UB_NUMFILE), 0u);
	EXPECT_EQ(held_of(other, UB_KMEMSIZE), 0u);
	EXPECT_EQ(refs(other), refs0);
	EXPECT_EQ(current->task_bc.file_precharged, 0u);
}

TEST_F(UbFilesTest, SubBeancounterIsChargedBelowTheTop)
{
	user_beancounter *top = make(108, PLENTY);
	user_beancounter *sub = make_sub(top, 1);
	bind(sub);
	file f{};
	ASSERT_EQ(ub_file_charge(&f), 0);
	EXPECT_EQ(held_of(top, UB_NUMFILE), 16u);
	EXPECT_EQ(held_of(sub, UB_NUMFILE), 16u);
	EXPECT_EQ(held_of(sub, UB_KMEMSIZE), 16 * OBJUSE);
	ub_file_uncharge(&f);
	ub_task_uncharge(current);
	EXPECT_EQ(held_of(top, UB_NUMFILE), 0u);
	EXPECT_EQ(held_of(sub, UB_NUMFILE), 0u);
	EXPECT_EQ(held_of(sub, UB_KMEMSIZE), 0u);
	EXPECT_EQ(held_of(top, UB_KMEMSIZE), 0u);
}

TEST_F(UbFilesTest, ForkPrechargesFilesAndReleaseReturnsThem)
{
	user_beancounter *ub = make(109, PLENTY, 0);
	set(ub, UB_NUMPROC, 10);
	task_struct parent{}, child{};
	parent.task_bc.fork_sub = ub;
	int refs0 = refs(ub);
	ASSERT_EQ(ub_task_charge(&parent, &child), 0);
	EXPECT_EQ(child.task_bc.file_precharged, 16u);
	EXPECT_EQ(child.task_bc.file_quant, 4u);
	EXPECT_EQ(child.task_bc.file_count, 1u);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 16u);
	EXPECT_EQ(held_of(ub, UB_KMEMSIZE), 16 * OBJUSE);
	EXPECT_EQ(refs(ub), refs0 + 3 + 16);

	ub_task_uncharge(&child);
	EXPECT_EQ(child.task_bc.file_precharged, 0u);
	EXPECT_EQ(held_of(ub, UB_NUMFILE), 0u);
	EXPECT_EQ(held_of(ub, UB_KMEMSIZE), 0u);
	EXPECT_EQ(held_of(ub, UB_NUMPROC), 0u);
	ub_task_put(&child);
	EXPECT_EQ(refs(ub), refs0);
}

}  // namespace
