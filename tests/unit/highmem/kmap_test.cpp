// kmap and kmap_atomic of high pages: slots, counts, the lazy sweep, the address hash and the
// per-CPU atomic slots, with the windows' page-table entries in host memory.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "paging_sim_host.h"

#include <asm/fixmap.h>
#include <asm/highmem.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/thread_info.h>
#include <quorv/highmem.h>
#include <quorv/vmstat.h>
#include <vector>

namespace {

class kmap_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 1024});
		memset(pkmap_count, 0, sizeof(pkmap_count));
	}
	page *high_page() { return alloc_page(GFP_HIGHUSER); }
	static u64 entry_pfn(pte_t pte) { return (pte.pte & PTE_PFN_MASK) >> PAGE_SHIFT; }
};

TEST_F(kmap_test, LowPagesUseTheDirectMapping)
{
	page *pg = alloc_page(GFP_KERNEL);
	EXPECT_EQ(kmap(pg), __va(page_to_pfn(pg) << PAGE_SHIFT));
	kunmap(pg);
	for (int count : pkmap_count)
		ASSERT_EQ(count, 0);
	EXPECT_EQ(kmap_atomic(pg, KM_USER0), page_address(pg));
	kunmap_atomic(page_address(pg), KM_USER0);
	EXPECT_EQ(host_kmap_slot_pte(KM_USER0)->pte, 0u);
}

TEST_F(kmap_test, SamePageTwiceSharesOneSlot)
{
	page *pg = high_page();
	ASSERT_TRUE(PageHighMem(pg));
	EXPECT_EQ(page_address(pg), nullptr);
	unsigned long a = (unsigned long)kmap(pg);
	unsigned long b = (unsigned long)kmap(pg);
	EXPECT_EQ(a, b);
	ASSERT_GE(a, PKMAP_BASE);
	ASSERT_LT(a, PKMAP_ADDR(LAST_PKMAP));
	unsigned long nr = PKMAP_NR(a);
	EXPECT_EQ(pkmap_count[nr], 3);
	EXPECT_EQ(entry_pfn(pkmap_page_table[nr]), page_to_pfn(pg));
	EXPECT_EQ(pkmap_page_table[nr].pte & 0xfff, kmap_prot.pgprot & 0xfff);
	EXPECT_EQ((unsigned long)page_address(pg), a);
	kunmap(pg);
	kunmap(pg);
	EXPECT_EQ(pkmap_count[nr], 1) << "unused but still mapped until the next sweep";
	EXPECT_EQ((unsigned long)page_address(pg), a);
	EXPECT_EQ((unsigned long)kmap(pg), a) << "a page mapped again before the sweep keeps its slot";
	kunmap(pg);

	kmap_flush_unused();
	EXPECT_EQ(pkmap_count[nr], 0);
	EXPECT_EQ(pkmap_page_table[nr].pte, 0u);
	EXPECT_EQ(page_address(pg), nullptr);
}

TEST_F(kmap_test, FullWindowSleepsUntilASlotIsReleased)
{
	std::vector<page *> pages;
	for (int i = 0; i < LAST_PKMAP + 1; i++)
		pages.push_back(high_page());
	// Slot 0 is never handed out before the first wrap; fill every other slot.
	std::vector<page *> mapped;
	for (int i = 0; i < LAST_PKMAP - 1; i++) {
		kmap(pages[i]);
		mapped.push_back(pages[i]);
	}
	kmap_flush_unused();
	int used = 0;
	for (int count : pkmap_count)
		used += count != 0;
	ASSERT_EQ(used, LAST_PKMAP - 1);
	kmap(pages[LAST_PKMAP - 1]);  // the last free slot, after a wrap
	void *late = nullptr;
	fake_task *t = fake_task_start("kmapper", [&] { late = kmap(pages[LAST_PKMAP]); });
	fake_task_wait_sleeping(t);
	EXPECT_EQ(late, nullptr);
	kunmap(mapped[7]);
	fake_task_join(t);
	EXPECT_NE(late, nullptr);
	EXPECT_EQ(page_address(mapped[7]), nullptr) << "its slot was swept and reused";
	EXPECT_EQ(page_address(pages[LAST_PKMAP]), late);
}

TEST_F(kmap_test, AtomicSlotsByKindAndCpu)
{
	page *pg = high_page();
	int before = current_thread_info()->preempt_count;
	void *addr = kmap_atomic(pg, KM_USER1);
	EXPECT_EQ((unsigned long)addr, fix_to_virt((int)FIX_KMAP_BEGIN + (int)KM_USER1));
	EXPECT_EQ(current_thread_info()->preempt_count, before + 1) << "faults are off";
	EXPECT_EQ(entry_pfn(*host_kmap_slot_pte(KM_USER1)), page_to_pfn(pg));
	EXPECT_EQ(kmap_atomic_to_page(addr), pg);

	// Unmapping with another kind's address leaves the slot alone.
	kunmap_atomic(addr, KM_USER0);
	EXPECT_NE(host_kmap_slot_pte(KM_USER1)->pte, 0u);
	EXPECT_EQ(current_thread_info()->preempt_count, before);
	current_thread_info()->preempt_count++;
	kunmap_atomic(addr, KM_USER1);
	EXPECT_EQ(host_kmap_slot_pte(KM_USER1)->pte, 0u);
	EXPECT_EQ(current_thread_info()->preempt_count, before);

	host_set_cpu(2);
	void *other = kmap_atomic(pg, KM_USER0);
	EXPECT_EQ((unsigned long)other, fix_to_virt((int)FIX_KMAP_BEGIN + (int)KM_USER0 + (int)KM_TYPE_NR * 2));
	kunmap_atomic(other, KM_USER0);
	host_set_cpu(0);

	void *frame = kmap_atomic_pfn(page_to_pfn(pg) + 1, KM_IRQ0);
	EXPECT_EQ(entry_pfn(*host_kmap_slot_pte(KM_IRQ0)), page_to_pfn(pg) + 1);
	kunmap_atomic(frame, KM_IRQ0);
}

TEST_F(kmap_test, IoFramesMapWriteCombiningOnlyWithTheAttributeTable)
{
	const pgprot_t wc = __pgprot(__PAGE_KERNEL | _PAGE_CACHE_WC);
	const struct {
		int pat;
		pteval_t cache;
	} cases[] = {{1, _PAGE_CACHE_WC}, {0, _PAGE_CACHE_UC_MINUS}};
	int saved = pat_enabled;
	for (const auto &c : cases) {
		pat_enabled = c.pat;
		void *addr = iomap_atomic_prot_pfn(0xe0000, KM_USER0, wc);
		EXPECT_EQ((unsigned long)addr, fix_to_virt((int)FIX_KMAP_BEGIN + (int)KM_USER0));
		EXPECT_EQ(entry_pfn(*host_kmap_slot_pte(KM_USER0)), 0xe0000u);
		EXPECT_EQ(host_kmap_slot_pte(KM_USER0)->pte & _PAGE_CACHE_MASK, c.cache) << "pat " << c.pat;
		iounmap_atomic(addr, KM_USER0);
		EXPECT_EQ(host_kmap_slot_pte(KM_USER0)->pte, 0u);
	}
	pat_enabled = saved;
}

TEST_F(kmap_test, HighMemoryHandOverCountsItsPages)
{
	EXPECT_EQ(totalhigh_pages, 1024u);
	EXPECT_EQ(nr_free_highpages() + 0, 1024u);
	page *pg = high_page();
	refresh_cpu_vm_stats(0);
	EXPECT_EQ(nr_free_highpages(), 1023u);
	__free_page(pg);
}

}  // namespace
