// Address spaces on the host: the region list and tree, merging and splitting, munmap, the
// mmap and brk checks, free-range search, overcommit, stack growth, fork's copy of the
// regions, and the container's vm page counters. Page tables are not built here.
#include <gtest/gtest.h>

#include "capable_host.h"

#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/percpu_counter.h>
#include <quorv/resource.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/syscalls.h>

#include <vector>

#include "space_fixture.h"

namespace {
using Mmap = MmSpace;

TEST_F(Mmap, AdjacentAnonymousMappingsMergeIntoOneRegion)
{
	ASSERT_EQ(map(0x10000000, 2 * kPage, kAnonRW | MAP_FIXED), 0x10000000UL);
	ASSERT_EQ(map(0x10002000, 3 * kPage, kAnonRW | MAP_FIXED), 0x10002000UL);
	ASSERT_EQ(map(0x0fffe000, 2 * kPage, kAnonRW | MAP_FIXED), 0x0fffe000UL);
	EXPECT_EQ(regions(), (std::vector<range>{ { 0x0fffe000, 0x10005000 } }));
	EXPECT_EQ(mm->total_vm, 7UL);
	// Different protections do not merge.
	ASSERT_EQ(map(0x10005000, kPage, kAnonRW | MAP_FIXED, PROT_READ), 0x10005000UL);
	EXPECT_EQ(mm->map_count, 2);
	expect_consistent();
}

int closes;
void count_close(vm_area_struct *) { closes++; }
const vm_operations_struct closing_ops = { .close = count_close };

TEST_F(Mmap, RegionWithCloseOperationNeverMerges)
{
	closes = 0;
	ASSERT_EQ(map(0x10000000, kPage, kAnonRW | MAP_FIXED), 0x10000000UL);
	mm->mmap->vm_ops = &closing_ops;
	ASSERT_EQ(map(0x10001000, kPage, kAnonRW | MAP_FIXED), 0x10001000UL);
	EXPECT_EQ(mm->map_count, 2);
	// Unmapping both calls close once, for the region that has it.
	EXPECT_EQ(do_munmap(mm, 0x10000000, 2 * kPage), 0);
	EXPECT_EQ(closes, 1);
	EXPECT_EQ(mm->map_count, 0);
}

TEST_F(Mmap, MunmapSplitsTrimsAndRemoves)
{
	ASSERT_EQ(map(0x20000000, 8 * kPage, kAnonRW | MAP_FIXED), 0x20000000UL);
	ASSERT_EQ(map(0x30000000, 2 * kPage, kAnonRW | MAP_FIXED), 0x30000000UL);
	s64 committed = percpu_counter_sum(&vm_committed_as);

	// The middle: one region becomes two.
	EXPECT_EQ(do_munmap(mm, 0x20002000, 2 * kPage), 0);
	EXPECT_EQ(regions(), (std::vector<range>{ { 0x20000000, 0x20002000 }, { 0x20004000, 0x20008000 },
						  { 0x30000000, 0x30002000 } }));
	expect_consistent();
	// Across a region's end and the next one's start; the length is rounded up to pages.
	EXPECT_EQ(do_munmap(mm, 0x20001000, 0x3001), 0);
	EXPECT_EQ(regions(), (std::vector<range>{ { 0x20000000, 0x20001000 }, { 0x20005000, 0x20008000 },
						  { 0x30000000, 0x30002000 } }));
	// Nothing there: success, nothing changes.
	EXPECT_EQ(do_munmap(mm, 0x28000000, 16 * kPage), 0);
	EXPECT_EQ(mm->map_count, 3);
	EXPECT_EQ(mm->total_vm, 6UL);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), committed - 4);
	expect_consistent();
}

TEST_F(Mmap, MunmapRefusesBadRanges)
{
	struct {
		unsigned long start;
		size_t len;
	} cases[] = {
		{ 0x20000001, kPage },  // unaligned start
		{ 0x20000000, 0 },  // empty
		{ TASK_SIZE, kPage },  // above the user space
		{ 0xbffff000, 2 * kPage },  // runs past its end
	};
	for (auto c : cases)
		EXPECT_EQ(do_munmap(mm, c.start, c.len), -EINVAL) << std::hex << c.start << " " << c.len;
}

TEST_F(Mmap, SplittingFailsAtTheRegionLimit)
{
	ASSERT_EQ(map(0x20000000, 4 * kPage, kAnonRW | MAP_FIXED), 0x20000000UL);
	ASSERT_EQ(map(0x30000000, kPage, kAnonRW | MAP_FIXED), 0x30000000UL);
	sysctl_max_map_count = 2;
	EXPECT_EQ(do_munmap(mm, 0x20001000, kPage), -ENOMEM);
	EXPECT_EQ(regions(), (std::vector<range>{ { 0x20000000, 0x20004000 }, { 0x30000000, 0x30001000 } }));
	// A new mapping is refused only once the count is above the limit.
	sysctl_max_map_count = 1;
	EXPECT_EQ(map(0x40000000, kPage, kAnonRW | MAP_FIXED), (unsigned long)-ENOMEM);
}

TEST_F(Mmap, MmapChecksItsArguments)
{
	struct {
		const char *what;
		unsigned long addr, len, flags, pgoff;
		long expect;
	} cases[] = {
		{ "length 0", 0, 0, kAnonRW, 0, -EINVAL },
		{ "length wraps when rounded", 0, 0xfffff001, kAnonRW, 0, -ENOMEM },
		{ "page offset wraps", 0, 2 * kPage, MAP_SHARED | MAP_ANONYMOUS, ~0UL, -EOVERFLOW },
		{ "neither shared nor private", 0, kPage, MAP_ANONYMOUS | 3, 0, -EINVAL },
		{ "longer than the user space", 0, TASK_SIZE + kPage, kAnonRW, 0, -ENOMEM },
	};
	for (auto &c : cases)
		EXPECT_EQ((long)map(c.addr, c.len, c.flags, kRW, c.pgoff), c.expect) << c.what;
	EXPECT_EQ(mm->map_count, 0);
}

TEST_F(Mmap, LowHintMovesUpToTheMinimumAddress)
{
	EXPECT_EQ(map(0x1000, kPage), PAGE_ALIGN(mmap_min_addr));
	// A hint that is free is taken; one that is taken is not.
	EXPECT_EQ(map(0x50000000, kPage), 0x50000000UL);
	EXPECT_NE(map(0x50000000, kPage), 0x50000000UL);
}

TEST_F(Mmap, FixedMappingReplacesWhatWasThere)
{
	ASSERT_EQ(map(0x20000000, 4 * kPage, kAnonRW | MAP_FIXED), 0x20000000UL);
	ASSERT_EQ(map(0x20001000, kPage, kAnonRW | MAP_FIXED, PROT_READ), 0x20001000UL);
	EXPECT_EQ(regions(), (std::vector<range>{ { 0x20000000, 0x20001000 }, { 0x20001000, 0x20002000 },
						  { 0x20002000, 0x20004000 } }));
	EXPECT_EQ(mm->total_vm, 4UL);
	expect_consistent();
}

TEST_F(Mmap, BottomUpSearchReusesFreedHoles)
{
	unsigned long a = map(0, 2 * kPage);
	unsigned long b = map(0, 2 * kPage, kAnonRW, PROT_READ);
	unsigned long c = map(0, kPage);
	EXPECT_EQ(a, TASK_UNMAPPED_BASE);
	EXPECT_EQ(b, a + 2 * kPage);
	EXPECT_EQ(c, b + 2 * kPage);
	ASSERT_EQ(do_munmap(mm, a, 2 * kPage), 0);
	// The unmap lowered the search start: the hole is found again.
	EXPECT_EQ(map(0, kPage, kAnonRW, PROT_EXEC), a);
	EXPECT_EQ(map(0, 2 * kPage, kAnonRW, PROT_READ), c + kPage);
}

TEST_F(Mmap, TopDownSearchFillsBelowTheBase)
{
	mm->mmap_base = 0xb0000000;
	mm->free_area_cache = mm->mmap_base;
	mm->get_unmapped_area = arch_get_unmapped_area_topdown;
	mm->unmap_area = arch_unmap_area_topdown;
	unsigned long a = map(0, 4 * kPage);
	unsigned long b = map(0, kPage, kAnonRW, PROT_READ);
	EXPECT_EQ(a, 0xb0000000 - 4 * kPage);
	EXPECT_EQ(b, a - kPage);
	ASSERT_EQ(do_munmap(mm, a, 4 * kPage), 0);
	EXPECT_EQ(map(0, 2 * kPage, kAnonRW, PROT_EXEC), 0xb0000000 - 2 * kPage);
	// Nothing fits below the base: the search goes up from the bottom-up base.
	mm->mmap_base = 0x20000;
	mm->free_area_cache = mm->mmap_base;
	EXPECT_EQ(map(0, 0x100000), TASK_UNMAPPED_BASE);
}

TEST_F(Mmap, TopDownLayoutBaseStaysWithinItsGap)
{
	current->signal->rlim[RLIMIT_STACK].rlim_cur = 8 << 20;
	current->flags |= TASKF_RANDOMIZE;
	current->personality = 0;
	for (int i = 0; i < 64; i++) {
		arch_pick_mmap_layout(mm);
		unsigned long gap = (128UL << 20) + 0x7ff000;
		EXPECT_EQ(mm->get_unmapped_area, arch_get_unmapped_area_topdown);
		EXPECT_LE(mm->mmap_base, TASK_SIZE - gap + 255 * kPage);
		EXPECT_GE(mm->mmap_base, TASK_SIZE - gap - 255 * kPage);
		EXPECT_EQ(mm->mmap_base & ~PAGE_MASK, 0UL);
	}
	current->flags &= ~TASKF_RANDOMIZE;
	current->signal->rlim[RLIMIT_STACK].rlim_cur = 0xf0000000;
	arch_pick_mmap_layout(mm);
	EXPECT_EQ(mm->mmap_base, TASK_SIZE - 0xA0000000UL);
	current->signal->rlim[RLIMIT_STACK].rlim_cur = RLIM_INFINITY;
	arch_pick_mmap_layout(mm);
	EXPECT_EQ(mm->mmap_base, TASK_UNMAPPED_BASE);
	EXPECT_EQ(mm->unmap_area, arch_unmap_area);
}

TEST_F(Mmap, NeverOvercommitRefusesBeyondRatioAndGivesBackTheCount)
{
	unsigned long saved_ram = totalram_pages;
	totalram_pages = 32768;
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	sysctl_overcommit_ratio = 50;
	host_set_capable(false);
	// The reserve follows the credentials' effective set, not the capable() answer.
	auto *creds = const_cast<cred *>(current->cred);
	kernel_cap_t saved_caps = creds->cap_effective;
	cap_lower(creds->cap_effective, CAP_SYS_ADMIN);
	// allowed = 16384 - 16384/32 = 15872 pages, less total_vm / 32.
	EXPECT_EQ(map(0, 15872UL * kPage), (unsigned long)-ENOMEM);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), 0);
	unsigned long a = map(0, 15000UL * kPage);
	EXPECT_FALSE(IS_ERR_VALUE(a));
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), 15000);
	// MAP_NORESERVE does not get around mode 2; read-only private memory is not committed.
	EXPECT_EQ(map(0, 2000UL * kPage, kAnonRW | MAP_NORESERVE), (unsigned long)-ENOMEM);
	EXPECT_FALSE(IS_ERR_VALUE(map(0, 2000UL * kPage, kAnonRW, PROT_READ)));
	EXPECT_EQ(do_munmap(mm, a, 15000UL * kPage), 0);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), 0);
	totalram_pages = saved_ram;
	creds->cap_effective = saved_caps;
	host_set_capable(true);
}

TEST_F(Mmap, BrkGrowsShrinksAndKeepsAGapBelowTheNextMapping)
{
	mm->start_brk = mm->brk = 0x08100000;
	EXPECT_EQ(sys_brk(0x08100000 + 3 * kPage + 5), (long)(0x08100000 + 3 * kPage + 5));
	EXPECT_EQ(regions(), (std::vector<range>{ { 0x08100000, 0x08104000 } }));
	EXPECT_EQ(sys_brk(0x08101000), 0x08101000L);
	EXPECT_EQ(regions(), (std::vector<range>{ { 0x08100000, 0x08101000 } }));
	EXPECT_EQ(sys_brk(0x080ff000), 0x08101000L);  // below the start: unchanged

	ASSERT_EQ(map(0x08106000, kPage, kAnonRW | MAP_FIXED, PROT_READ), 0x08106000UL);
	EXPECT_EQ(sys_brk(0x08105000), 0x08105000L);  // one page left below the mapping
	EXPECT_EQ(sys_brk(0x08105001), 0x08105000L);  // none left: refused
	current->signal->rlim[RLIMIT_DATA].rlim_cur = 2 * kPage;
	EXPECT_EQ(sys_brk(0x08103000), 0x08105000L);  // over the data limit
	EXPECT_EQ(sys_brk(0x08102000), 0x08102000L);
	EXPECT_EQ(regions(), (std::vector<range>{ { 0x08100000, 0x08102000 }, { 0x08106000, 0x08107000 } }));
	expect_consistent();
}

TEST_F(Mmap, StackGrowsDownWithinItsLimitAndNotIntoTheRegionBelow)
{
	ASSERT_EQ(map(0xbfff0000, 16 * kPage, kAnonRW | MAP_FIXED | MAP_GROWSDOWN), 0xbfff0000UL);
	vm_area_struct *stack = find_vma(mm, 0xbfff0000);
	ASSERT_TRUE(stack && (stack->vm_flags & VM_GROWSDOWN));
	EXPECT_EQ(find_extend_vma(mm, 0xbffe0123), stack);
	EXPECT_EQ(stack->vm_start, 0xbffe0000UL);
	EXPECT_EQ(stack->vm_pgoff, 0xbffe0000UL >> PAGE_SHIFT);
	EXPECT_EQ(mm->total_vm, 32UL);
	EXPECT_EQ(mm->stack_vm, 32UL);

	current->signal->rlim[RLIMIT_STACK].rlim_cur = 64 * kPage;
	EXPECT_EQ(expand_stack(stack, 0xbff00000), -ENOMEM);
	ASSERT_EQ(map(0xbffd0000, kPage, kAnonRW | MAP_FIXED, PROT_READ), 0xbffd0000UL);
	EXPECT_EQ(expand_stack(stack, 0xbffd0000), -ENOMEM);
	EXPECT_EQ(stack->vm_start, 0xbffe0000UL);
	// An ordinary region is not extended.
	EXPECT_EQ(find_extend_vma(mm, 0xbffc0000), nullptr);
}

TEST_F(Mmap, FindVmaPrevReturnsNeighboursAndCacheNeverStale)
{
	ASSERT_EQ(map(0x20000000, kPage, kAnonRW | MAP_FIXED), 0x20000000UL);
	ASSERT_EQ(map(0x30000000, kPage, kAnonRW | MAP_FIXED, PROT_READ), 0x30000000UL);
	vm_area_struct *prev;
	vm_area_struct *second = find_vma_prev(mm, 0x28000000, &prev);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->vm_start, 0x30000000UL);
	EXPECT_EQ(prev->vm_start, 0x20000000UL);
	EXPECT_EQ(find_vma_prev(mm, 0x40000000, &prev), nullptr);
	EXPECT_EQ(prev, second);
	EXPECT_EQ(find_vma(mm, 0x30000000), second);
	EXPECT_EQ(mm->mmap_cache, second);
	ASSERT_EQ(do_munmap(mm, 0x30000000, kPage), 0);
	EXPECT_EQ(mm->mmap_cache, nullptr);
	EXPECT_EQ(find_vma(mm, 0x30000000), nullptr);
	EXPECT_EQ(find_vma(nullptr, 0), nullptr);
}

TEST_F(Mmap, SpecialMappingFaultsInItsPagesAndSignalsPastThem)
{
	page pages[2] = {};
	page *array[] = { &pages[0], &pages[1], nullptr };
	ASSERT_EQ(install_special_mapping(mm, 0x60000000, 3 * kPage, VM_READ | VM_EXEC, array), 0);
	vm_area_struct *vma = find_vma(mm, 0x60000000);
	ASSERT_NE(vma, nullptr);
	EXPECT_TRUE(vma->vm_flags & VM_DONTEXPAND);
	vm_fault vmf = {};
	vmf.pgoff = vma->vm_pgoff + 1;
	EXPECT_EQ(vma->vm_ops->fault(vma, &vmf), 0);
	EXPECT_EQ(vmf.page, &pages[1]);
	EXPECT_EQ(page_count(&pages[1]), 1);
	vmf.pgoff = vma->vm_pgoff + 2;
	EXPECT_EQ(vma->vm_ops->fault(vma, &vmf), VM_FAULT_SIGBUS);
	// Special regions never merge and never overlap.
	EXPECT_EQ(install_special_mapping(mm, 0x60002000, kPage, VM_READ, array), -ENOMEM);
	EXPECT_EQ(mm->total_vm, 3UL);
}

TEST_F(Mmap, ForkCopiesRegionsButNotDoNotCopyOnesNorLocks)
{
	ASSERT_EQ(map(0x20000000, 4 * kPage, kAnonRW | MAP_FIXED), 0x20000000UL);
	ASSERT_EQ(map(0x30000000, 2 * kPage, kAnonRW | MAP_FIXED, PROT_READ), 0x30000000UL);
	ASSERT_EQ(map(0x40000000, 3 * kPage, kAnonRW | MAP_FIXED, PROT_EXEC), 0x40000000UL);
	find_vma(mm, 0x30000000)->vm_flags |= VM_DONTCOPY;
	find_vma(mm, 0x40000000)->vm_flags |= VM_LOCKED;
	mm->locked_vm = 3;

	task_struct child = {};
	mm_struct *copy = dup_mm(&child);
	ASSERT_NE(copy, nullptr);
	std::vector<range> got;
	for (vm_area_struct *v = copy->mmap; v; v = v->vm_next) {
		got.push_back({ v->vm_start, v->vm_end });
		EXPECT_EQ(v->vm_mm, copy);
		EXPECT_FALSE(v->vm_flags & VM_LOCKED);
	}
	EXPECT_EQ(got, (std::vector<range>{ { 0x20000000, 0x20004000 }, { 0x40000000, 0x40003000 } }));
	EXPECT_EQ(copy->map_count, 2);
	EXPECT_EQ(copy->total_vm, mm->total_vm - 2);
	EXPECT_EQ(copy->locked_vm, 0UL);
	EXPECT_EQ(find_vma(copy, 0x40000000)->vm_start, 0x40000000UL);
	EXPECT_EQ(copy->mm_users.counter, 1);
	// Only the writable region is committed, once for each space.
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), 8);
	mmput(copy);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), 4);
}

// The swap token stays with its space while the space has users and goes with the last one.
TEST_F(Mmap, LastUserOfASpaceGivesBackItsSwapToken)
{
	task_struct child = {};
	mm_struct *copy = dup_mm(&child);
	ASSERT_NE(copy, nullptr);
	swap_token_mm = mm;
	__atomic_add_fetch(&mm->mm_users.counter, 1, __ATOMIC_SEQ_CST);
	mmput(mm);
	EXPECT_EQ(swap_token_mm, mm) << "not the last user";
	mmput(copy);
	EXPECT_EQ(swap_token_mm, mm) << "another space's end";
	current->mm = nullptr;
	mmput(mm);
	mm = nullptr;
	EXPECT_EQ(swap_token_mm, nullptr);
}

// A top-level beancounter with the given privvmpages limit and room for everything else.
struct test_ub {
	explicit test_ub(unsigned long privvm)
	{
		memset(&ub, 0, sizeof(ub));
		spin_lock_init(&ub.ub_lock);
		ub.ub_refcount.counter = 100;  // never the last reference: the record is on the stack
		for (auto &p : ub.ub_parms)
			p.barrier = p.limit = UB_MAXVALUE;
		ub.ub_parms[UB_PRIVVMPAGES].barrier = ub.ub_parms[UB_PRIVVMPAGES].limit = privvm;
	}
	user_beancounter ub;
};

TEST_F(Mmap, PrivateWritableMappingsChargePrivvmpagesWhole)
{
	test_ub t(2048);
	mm->mm_ub = &t.ub;
	// 10 MiB is over the limit; the locked part is given back too.
	current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = RLIM_INFINITY;
	EXPECT_EQ(map(0, 10 << 20, kAnonRW | MAP_LOCKED), (unsigned long)-ENOMEM);
	EXPECT_EQ(t.ub.ub_parms[UB_LOCKEDPAGES].held, 0UL);
	EXPECT_EQ(t.ub.ub_parms[UB_PRIVVMPAGES].held, 0UL);
	current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = 0x10000;

	unsigned long a = map(0, 100 * kPage);
	ASSERT_FALSE(IS_ERR_VALUE(a));
	EXPECT_EQ(t.ub.ppriv.ubp_unused_privvmpages, 100UL);
	EXPECT_EQ(t.ub.ub_parms[UB_PRIVVMPAGES].held, 100UL);
	// Read-only private memory is not charged.
	EXPECT_FALSE(IS_ERR_VALUE(map(0, 50 * kPage, kAnonRW, PROT_READ)));
	EXPECT_EQ(t.ub.ub_parms[UB_PRIVVMPAGES].held, 100UL);
	// Faulted pages leave the unused count.
	ub_unused_privvm_sub(mm, find_vma(mm, a), 30);
	EXPECT_EQ(t.ub.ppriv.ubp_unused_privvmpages, 70UL);
	ub_unused_privvm_add(mm, find_vma(mm, a), 30);
	// Unmapping part of it uncharges that part.
	EXPECT_EQ(do_munmap(mm, a, 40 * kPage), 0);
	EXPECT_EQ(t.ub.ppriv.ubp_unused_privvmpages, 60UL);
	EXPECT_EQ(t.ub.ub_parms[UB_PRIVVMPAGES].held, 60UL);
	EXPECT_EQ(t.ub.ub_parms[UB_PRIVVMPAGES].maxheld, 100UL);
	current->mm = nullptr;
	mmput(mm);
	mm = nullptr;
	EXPECT_EQ(t.ub.ub_parms[UB_PRIVVMPAGES].held, 0UL);
}

// A driver whose mmap locks the region and sets up something its close undoes.
int driver_mmap_locking(file *, vm_area_struct *vma)
{
	vma->vm_flags |= VM_LOCKED;
	vma->vm_ops = &closing_ops;
	return 0;
}

TEST_F(Mmap, DriverFlagsTheContainerCannotChargeUndoTheDriversMapping)
{
	test_ub t(1000);
	t.ub.ub_parms[UB_LOCKEDPAGES].barrier = t.ub.ub_parms[UB_LOCKEDPAGES].limit = 4;
	mm->mm_ub = &t.ub;
	static const file_operations fops = {.mmap = driver_mmap_locking};
	super_block sb = {};
	inode ino = {};
	ino.i_sb = &sb;
	dentry dent = {};
	address_space mapping = {};
	spin_lock_init(&mapping.i_mmap_lock);
	INIT_PRIO_TREE_ROOT(&mapping.i_mmap);
	INIT_LIST_HEAD(&mapping.i_mmap_nonlinear);
	dent.d_inode = &ino;
	file f = {};
	f.f_path.dentry = &dent;
	f.f_mapping = &mapping;
	f.f_op = &fops;
	f.f_count.counter = 1;
	closes = 0;
	// Four pages fit the locked-page limit; eight do not once the driver has locked them.
	unsigned long a = mmap_region(&f, 0x20000000, 4 * kPage, MAP_SHARED, VM_READ | VM_SHARED | VM_MAYREAD, 0);
	ASSERT_EQ(a, 0x20000000UL);
	EXPECT_EQ(t.ub.ub_parms[UB_LOCKEDPAGES].held, 4UL);
	EXPECT_EQ(mmap_region(&f, 0x30000000, 8 * kPage, MAP_SHARED, VM_READ | VM_SHARED | VM_MAYREAD, 0),
		  (unsigned long)-ENOMEM);
	EXPECT_EQ(closes, 1) << "the driver's mapping was not closed";
	EXPECT_EQ(find_vma(mm, 0x30000000), nullptr);
	EXPECT_EQ(t.ub.ub_parms[UB_LOCKEDPAGES].held, 4UL);
	EXPECT_EQ(do_munmap(mm, a, 4 * kPage), 0);
	EXPECT_EQ(closes, 2);
	EXPECT_EQ(t.ub.ub_parms[UB_LOCKEDPAGES].held, 0UL);
	EXPECT_EQ(f.f_count.counter, 1);
	mm->mm_ub = nullptr;
}

TEST_F(Mmap, ProtectionChangeChargesOnlyPagesNotPresent)
{
	test_ub t(1000);
	mm->mm_ub = &t.ub;
	unsigned long a = map(0, 40 * kPage, kAnonRW, PROT_READ);
	vm_area_struct *vma = find_vma(mm, a);
	EXPECT_EQ(ub_protected_charge(mm, 30, vma->vm_flags | VM_WRITE, vma), 1);
	EXPECT_EQ(t.ub.ub_parms[UB_PRIVVMPAGES].held, 30UL);
	EXPECT_EQ(ub_protected_charge(mm, 30, vma->vm_flags, vma), 0);  // write bit unchanged
	vma->vm_flags |= VM_WRITE;
	EXPECT_EQ(ub_protected_charge(mm, 30, vma->vm_flags & ~VM_WRITE, vma), 2);
	vma->vm_flags &= ~VM_WRITE;
	EXPECT_EQ(ub_protected_charge(mm, 2000, vma->vm_flags | VM_WRITE, vma), -1);
	// What was charged here is the caller's to give back.
	ub_memory_uncharge(mm, 30 * kPage, VM_WRITE, nullptr);
	EXPECT_EQ(t.ub.ub_parms[UB_PRIVVMPAGES].held, 0UL);
	mm->mm_ub = nullptr;
}

TEST_F(Mmap, ExitTearsDownEveryRegionAndItsCommitment)
{
	for (unsigned long i = 0; i < 8; i++)
		ASSERT_FALSE(IS_ERR_VALUE(map(0, (i + 1) * kPage, kAnonRW, i & 1 ? PROT_READ : kRW)));
	EXPECT_GT(percpu_counter_sum(&vm_committed_as), 0);
	exit_mmap(mm);
	EXPECT_EQ(mm->mmap, nullptr);
	EXPECT_EQ(mm->map_count, 0);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), 0);
}
}  // namespace
