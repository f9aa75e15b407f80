// Resizing and moving regions on the host: growing in place, moving past a neighbour, the
// fixed-address form, and the commitment a moved accountable region keeps. Page tables are not
// built here; the contents of moved memory are checked by the guest tests.
#include <gtest/gtest.h>

#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/percpu_counter.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>

#include <vector>

#include "space_fixture.h"

namespace {
// Fixed-address mappings counted in pages.
class Mremap : public MmSpace {
protected:
	static unsigned long map(unsigned long addr, unsigned long pages, unsigned long prot = kRW)
	{
		return do_mmap_pgoff(nullptr, addr, pages * kPage, prot, kAnonRW | MAP_FIXED, 0);
	}

	static s64 committed() { return percpu_counter_sum(&vm_committed_as); }
};

TEST_F(Mremap, ArgumentErrors)
{
	ASSERT_EQ(map(0x20000000, 2), 0x20000000UL);
	struct {
		unsigned long addr, old_len, new_len, flags, new_addr;
		long err;
	} cases[] = {
		{0x20000000, kPage, 2 * kPage, 4, 0, -EINVAL},  // unknown flag
		{0x20000001, kPage, 2 * kPage, 0, 0, -EINVAL},  // unaligned
		{0x20000000, kPage, 0, 0, 0, -EINVAL},  // empty result
		{0x20000000, kPage, ~0UL - 5, MREMAP_MAYMOVE, 0, -EINVAL},  // length wraps when rounded
		{0x20000000, kPage, kPage, MREMAP_FIXED, 0x30000000, -EINVAL},  // fixed without maymove
		{0x20000000, 2 * kPage, 2 * kPage, MREMAP_FIXED | MREMAP_MAYMOVE, 0x20001000, -EINVAL},  // overlap
		{0x20000000, kPage, 2 * kPage, MREMAP_FIXED | MREMAP_MAYMOVE, 0xbffff000, -EINVAL},  // past the top
		{0x20000000, 3 * kPage, 4 * kPage, MREMAP_MAYMOVE, 0, -EFAULT},  // past the region
		{0x28000000, kPage, 2 * kPage, MREMAP_MAYMOVE, 0, -EFAULT},  // nothing mapped
	};
	for (const auto &c : cases)
		EXPECT_EQ((long)do_mremap(c.addr, c.old_len, c.new_len, c.flags, c.new_addr), c.err)
			<< std::hex << c.addr << " " << c.old_len << " " << c.new_len << " " << c.flags;
	EXPECT_EQ(regions(), (std::vector<range>{{0x20000000, 0x20002000}}));
}

TEST_F(Mremap, GrowsInPlaceOrMovesPastANeighbour)
{
	ASSERT_EQ(map(0x20000000, 2), 0x20000000UL);
	ASSERT_EQ(map(0x20004000, 1, PROT_READ), 0x20004000UL);
	EXPECT_EQ(do_mremap(0x20000000, 2 * kPage, 4 * kPage, 0, 0), 0x20000000UL);
	EXPECT_EQ(regions(), (std::vector<range>{{0x20000000, 0x20004000}, {0x20004000, 0x20005000}}));
	EXPECT_EQ(mm->total_vm, 5UL);
	EXPECT_EQ(committed(), 4);

	// The neighbour is in the way now.
	EXPECT_EQ((long)do_mremap(0x20000000, 4 * kPage, 6 * kPage, 0, 0), -ENOMEM);
	unsigned long moved = do_mremap(0x20000000, 4 * kPage, 6 * kPage, MREMAP_MAYMOVE, 0);
	ASSERT_FALSE(IS_ERR_VALUE(moved));
	EXPECT_NE(moved, 0x20000000UL);
	EXPECT_EQ(find_vma(mm, 0x20000000)->vm_start, 0x20004000UL);
	vm_area_struct *v = find_vma(mm, moved);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->vm_start, moved);
	EXPECT_EQ(v->vm_end, moved + 6 * kPage);
	EXPECT_TRUE(v->vm_flags & VM_ACCOUNT);
	EXPECT_EQ(mm->total_vm, 7UL);
	EXPECT_EQ(mm->map_count, 2);
	EXPECT_EQ(committed(), 6);
}

TEST_F(Mremap, ShrinkingUnmapsTheTailAndGivesBackItsCommitment)
{
	ASSERT_EQ(map(0x20000000, 4), 0x20000000UL);
	EXPECT_EQ(do_mremap(0x20000000, 4 * kPage, kPage + 1, 0, 0), 0x20000000UL);
	EXPECT_EQ(regions(), (std::vector<range>{{0x20000000, 0x20002000}}));
	EXPECT_EQ(committed(), 2);
	// The same size changes nothing.
	EXPECT_EQ(do_mremap(0x20000000, 2 * kPage, 2 * kPage, 0, 0), 0x20000000UL);
	EXPECT_EQ(committed(), 2);
}

// Moving the middle of an accountable region: the moved part and both parts left behind stay
// committed, and unmapping everything gives back exactly what was committed.
TEST_F(Mremap, MovingPartOfAnAccountableRegionKeepsTheRestAccounted)
{
	ASSERT_EQ(map(0x20000000, 4), 0x20000000UL);
	ASSERT_EQ(committed(), 4);
	EXPECT_EQ(do_mremap(0x20001000, kPage, kPage, MREMAP_MAYMOVE | MREMAP_FIXED, 0x30000000), 0x30000000UL);
	EXPECT_EQ(regions(), (std::vector<range>{{0x20000000, 0x20001000}, {0x20002000, 0x20004000},
						  {0x30000000, 0x30001000}}));
	for (vm_area_struct *v = mm->mmap; v; v = v->vm_next)
		EXPECT_TRUE(v->vm_flags & VM_ACCOUNT) << std::hex << v->vm_start;
	EXPECT_EQ(committed(), 4);
	EXPECT_EQ(mm->total_vm, 4UL);

	// Moving a whole region to a fixed place that is mapped replaces that mapping.
	ASSERT_EQ(map(0x40000000, 2), 0x40000000UL);
	EXPECT_EQ(do_mremap(0x20002000, 2 * kPage, 2 * kPage, MREMAP_MAYMOVE | MREMAP_FIXED, 0x40000000),
		  0x40000000UL);
	EXPECT_EQ(regions(), (std::vector<range>{{0x20000000, 0x20001000}, {0x30000000, 0x30001000},
						  {0x40000000, 0x40002000}}));
	EXPECT_EQ(committed(), 4);
	EXPECT_EQ(do_munmap(mm, 0x20000000, 0x20002000 + 0x1000), 0);
	EXPECT_EQ(committed(), 0);
}

// Strict overcommit without the administrator's reserve.
class StrictCommit {
public:
	StrictCommit()
	{
		saved_ram_ = totalram_pages;
		totalram_pages = 32768;
		sysctl_overcommit_memory = OVERCOMMIT_NEVER;
		sysctl_overcommit_ratio = 50;
		auto *c = const_cast<cred *>(current->cred);
		saved_caps_ = c->cap_effective;
		cap_lower(c->cap_effective, CAP_SYS_ADMIN);
	}
	~StrictCommit()
	{
		const_cast<cred *>(current->cred)->cap_effective = saved_caps_;
		totalram_pages = saved_ram_;
		sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
	}

private:
	unsigned long saved_ram_;
	kernel_cap_t saved_caps_;
};

TEST_F(Mremap, GrowthRefusedByTheCommitLimitIsEfault)
{
	ASSERT_EQ(map(0x20000000, 2), 0x20000000UL);
	StrictCommit strict;
	EXPECT_EQ((long)do_mremap(0x20000000, 2 * kPage, 20000 * kPage, MREMAP_MAYMOVE, 0), -EFAULT);
	EXPECT_EQ(committed(), 2);
	EXPECT_EQ(regions(), (std::vector<range>{{0x20000000, 0x20002000}}));
	EXPECT_EQ(do_mremap(0x20000000, 2 * kPage, 8 * kPage, 0, 0), 0x20000000UL);
	EXPECT_EQ(committed(), 8);
}

TEST_F(Mremap, MoveFailsAtTheRegionLimitAndGivesBackTheGrowth)
{
	ASSERT_EQ(map(0x20000000, 2), 0x20000000UL);
	ASSERT_EQ(map(0x20002000, 1, PROT_READ), 0x20002000UL);
	sysctl_max_map_count = 4;
	EXPECT_EQ((long)do_mremap(0x20000000, 2 * kPage, 4 * kPage, MREMAP_MAYMOVE, 0), -ENOMEM);
	EXPECT_EQ(committed(), 2);
	EXPECT_EQ(mm->map_count, 2);
	sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
}
}  // namespace
