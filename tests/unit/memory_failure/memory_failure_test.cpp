// Frames reported as failed: pages the kernel holds are only marked, a free page is never
// handed out again, a second report is recognised, recovery switched off panics, and an
// anonymous page is unmapped behind a poison entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <asm/pgtable.h>
#include <asm/traps.h>
#include <quorv/beancounter.h>
#include <quorv/mm.h>
#include <quorv/percpu_counter.h>
#include <quorv/rmap.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/swap.h>
#include <quorv/swapops.h>

namespace {

constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long LEN = 4 * PAGE_SIZE;
constexpr u64 PRIVATE_PROT = 0x8000000000000025ULL;

std::string report(unsigned long pfn, const char *state, const char *outcome)
{
	char text[160];
	snprintf(text, sizeof(text), "MCE %#lx: %s page recovery: %s", pfn, state, outcome);
	return text;
}

class memory_failure_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 0});
		lru_add_drain();
		sysctl_memory_failure_early_kill = 0;
		sysctl_memory_failure_recovery = 1;
		host_log_clear();
	}
	void TearDown() override { sysctl_memory_failure_recovery = 1; }
	bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }
};

// Pages the kernel holds off the LRU lists, a free one, and a frame past the memory map.
enum class kind { free_page, reserved, in_use, outside };

TEST_F(memory_failure_test, KernelPagesAreMarkedAndReported)
{
	struct {
		kind what;
		int result;
		const char *state, *outcome;
	} const cases[] = {
		{kind::free_page, 0, "free or high order kernel", "Ignored"},
		{kind::reserved, -EBUSY, "non LRU", "Ignored"},
		{kind::in_use, -EBUSY, "non LRU", "Ignored"},
		{kind::outside, -EIO, "memory outside kernel control", "Ignored"},
	};
	for (const auto &c : cases) {
		unsigned long pfn = 0;
		switch (c.what) {
		case kind::free_page: {
			page *pg = alloc_page(GFP_KERNEL);
			pfn = page_to_pfn(pg);
			__free_page(pg);
			fake_machine::drain();
			break;
		}
		case kind::reserved: {
			page *pg = alloc_page(GFP_KERNEL);
			SetPageReserved(pg);
			pfn = page_to_pfn(pg);
			break;
		}
		case kind::in_use:
			pfn = page_to_pfn(alloc_page(GFP_KERNEL));
			break;
		case kind::outside:
			pfn = max_mapnr;
			break;
		}
		unsigned long before = mce_bad_pages;
		host_log_clear();
		EXPECT_EQ(__memory_failure(pfn, 18, 0), c.result) << c.state;
		EXPECT_TRUE(logged(report(pfn, c.state, c.outcome))) << host_log();
		EXPECT_EQ(mce_bad_pages, before + (c.what == kind::outside ? 0 : 1)) << c.state;
		if (c.what == kind::outside)
			continue;
		EXPECT_TRUE(PageHWPoison(pfn_to_page(pfn)));
		// A second report of the same frame changes nothing.
		host_log_clear();
		EXPECT_EQ(__memory_failure(pfn, 18, 0), 0);
		EXPECT_TRUE(logged(report(pfn, "already hardware poisoned", "Ignored"))) << host_log();
		EXPECT_EQ(mce_bad_pages, before + 1);
	}
}

TEST_F(memory_failure_test, PoisonedFreePageIsNeverHandedOut)
{
	page *pg = alloc_page(GFP_KERNEL);
	unsigned long pfn = page_to_pfn(pg);
	__free_page(pg);
	fake_machine::drain();
	ASSERT_TRUE(is_free_buddy_page(pg));
	ASSERT_EQ(__memory_failure(pfn, 18, 0), 0);
	// Take every page there is: the poisoned one is not among them.
	std::vector<page *> taken;
	while (page *p = alloc_page(GFP_ATOMIC | GFP_NOWARN)) {
		EXPECT_NE(page_to_pfn(p), pfn);
		taken.push_back(p);
	}
	EXPECT_GT(taken.size(), 1000u);
	for (page *p : taken)
		__free_page(p);
}

TEST_F(memory_failure_test, RecoveryOffPanics)
{
	page *pg = alloc_page(GFP_KERNEL);
	sysctl_memory_failure_recovery = 0;
	EXPECT_DEATH(__memory_failure(page_to_pfn(pg), 18, 0),
		     "Kernel panic - not syncing: Memory failure from trap 18 on page [0-9a-f]+");
	sysctl_memory_failure_recovery = 1;
	EXPECT_FALSE(PageHWPoison(pg));
	__free_page(pg);
}

// The boot task's private anonymous region with one dirty page in it.
class anon_failure_test : public memory_failure_test {
protected:
	void SetUp() override
	{
		memory_failure_test::SetUp();
		init_zero_pfn();
		if (!anon_vma_cachep)
			anon_vma_init();
		mmap_init();
		if (!pb_cachep)
			ub_init_pbc();
		memset(&mm, 0, sizeof(mm));
		mm.pgd = (pgd_t *)get_zeroed_page(GFP_KERNEL);
		spin_lock_init(&mm.page_table_lock);
		init_rwsem(&mm.mmap_sem);
		INIT_LIST_HEAD(&mm.mmlist);
		memset(&vma, 0, sizeof(vma));
		vma.vm_mm = &mm;
		vma.vm_start = BASE;
		vma.vm_end = BASE + LEN;
		vma.vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
		vma.vm_page_prot = pgprot_t{PRIVATE_PROT};
		vma.vm_pgoff = BASE >> PAGE_SHIFT;
		mm.mmap = &vma;
		saved_allot = current->task_bc.pgfault_allot;
		current->task_bc.pgfault_allot = 1000000;
		saved_mm = current->mm;
		current->mm = &mm;
		signals_init();
		drain_signals();
		ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE + PAGE_SIZE, FAULT_FLAG_WRITE), 0);
		pg = pte_page(entry(BASE + PAGE_SIZE));
		memset(page_address(pg), 0x77, PAGE_SIZE);
		lru_add_drain();
		ASSERT_TRUE(PageLRU(pg));
	}
	void TearDown() override
	{
		drain_signals();
		current->mm = saved_mm;
		current->task_bc.pgfault_allot = saved_allot;
		percpu_counter_destroy(&vm_committed_as);
		memory_failure_test::TearDown();
	}
	pte_t entry(unsigned long addr)
	{
		pgd_t *pgd = mm.pgd + pgd_index(addr);
		pmd_t *pmd = pmd_offset(pgd, addr);
		return *pte_offset_kernel(pmd, addr);
	}
	int take_signal(siginfo_t *info)
	{
		sigset_t none;
		memset(&none, 0, sizeof(none));
		return dequeue_signal(current, &none, info);
	}
	void drain_signals()
	{
		siginfo_t info;
		while (take_signal(&info))
			;
	}

	mm_struct mm;
	vm_area_struct vma;
	page *pg = nullptr;
	unsigned long saved_allot = 0;
	mm_struct *saved_mm = nullptr;
};

// Nobody maps the page but the boot task, which takes no early signal: the page goes, its
// entry names the poison, and only a later touch reports it.
TEST_F(anon_failure_test, DirtyPageIsUnmappedBehindAPoisonEntry)
{
	unsigned long addr = BASE + PAGE_SIZE;
	unsigned long pfn = page_to_pfn(pg);
	sysctl_memory_failure_early_kill = 1;
	EXPECT_EQ(__memory_failure(pfn, 0, 0), 0);
	sysctl_memory_failure_early_kill = 0;
	EXPECT_TRUE(logged(report(pfn, "dirty LRU", "Recovered"))) << host_log();
	EXPECT_FALSE(logged("still referenced")) << host_log();
	EXPECT_FALSE(page_mapped(pg));
	EXPECT_FALSE(PageLRU(pg));
	EXPECT_FALSE(PageLocked(pg));
	EXPECT_EQ(page_count(pg), 1);  // the isolation's, kept for good
	EXPECT_EQ(mm._anon_rss.counter, 0);

	pte_t e = entry(addr);
	ASSERT_FALSE(pte_present(e));
	swp_entry_t s = pte_to_swp_entry(e);
	EXPECT_TRUE(is_hwpoison_entry(s));
	EXPECT_EQ(swp_offset(s), pfn);
	EXPECT_EQ(handle_mm_fault(&mm, &vma, addr + 8, 0), VM_FAULT_HWPOISON);
	siginfo_t info;
	EXPECT_EQ(take_signal(&info), 0);

	// Its neighbour is untouched.
	ASSERT_EQ(handle_mm_fault(&mm, &vma, BASE, FAULT_FLAG_WRITE), 0);
	EXPECT_TRUE(pte_present(entry(BASE)));
}

}  // namespace
