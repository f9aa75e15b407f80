// Attribute-change benchmark of the test image, run by the init thread once every initcall has
// run ("selftest=cpabench"): set_memory_ro then set_memory_rw on 1, 16 and 512 pages of a
// vmalloc area, of the direct mapping where it is already split into small pages, and on a
// whole 2 MiB page of the direct mapping, each against an anchor measured in the same run:
// the same entries written directly, with one TLB flush after each pass. TSC cycles a pair.
#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/gfp.h>
#include <quorv/math64.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/vmalloc.h>

namespace {

u64 read_cycles(void) { return __builtin_ia32_rdtsc(); }

// One pass of the anchor: every entry covering the range gets RW set or cleared, then one
// flush of every CPU's TLB.
void write_entries(unsigned long addr, int pages, bool rw)
{
	unsigned long end = addr + pages * PAGE_SIZE;
	while (addr < end) {
		unsigned int level;
		pte_t *pte = lookup_address(addr, &level);
		pte_t v = *pte;
		v.pte = rw ? v.pte | _PAGE_RW : v.pte & ~(u64)_PAGE_RW;
		set_pte_atomic(pte, v);
		addr += level == PG_LEVEL_2M ? PMD_SIZE : PAGE_SIZE;
	}
	flush_tlb_all();
}

int rounds_for(int pages) { return pages == 1 ? 200 : pages == 16 ? 100 : 20; }

void measure(const char *layout, unsigned long addr, int pages)
{
	int rounds = rounds_for(pages);
	// Once each first: a large page splits on its first partial change, for good.
	set_memory_ro(addr, pages);
	set_memory_rw(addr, pages);
	u64 start = read_cycles();
	for (int i = 0; i < rounds; i++) {
		set_memory_ro(addr, pages);
		set_memory_rw(addr, pages);
	}
	u64 cpa = div_u64(read_cycles() - start, rounds);
	start = read_cycles();
	for (int i = 0; i < rounds; i++) {
		write_entries(addr, pages, false);
		write_entries(addr, pages, true);
	}
	u64 anchor = div_u64(read_cycles() - start, rounds);
	u64 ratio100 = anchor ? div_u64(cpa * 100, anchor) : 0;
	printk(KERN_INFO "cpabench: %s, %d pages: %llu cycles, anchor %llu, ratio %llu.%02llu\n", layout,
	       pages, cpa, anchor, ratio100 / 100, ratio100 % 100);
}

void cpa_bench(void)
{
	const int counts[] = {1, 16, 512};
	void *area = vmalloc(512 * PAGE_SIZE);
	page *split = alloc_pages(GFP_KERNEL, 9);
	page *whole = alloc_pages(GFP_KERNEL, 9);
	if (!area || !split || !whole) {
		printk(KERN_ERR "cpabench: FAILED (no memory to work on)\n");
	} else {
		for (int n : counts)
			measure("vmalloc", (unsigned long)area, n);
		unsigned long direct = (unsigned long)page_address(split);
		// Split for good before the first figure, so each count sees small entries.
		set_memory_ro(direct + PAGE_SIZE, 1);
		set_memory_rw(direct + PAGE_SIZE, 1);
		for (int n : counts)
			measure("direct 4k", direct, n);
		unsigned int level;
		lookup_address((unsigned long)page_address(whole), &level);
		if (level == PG_LEVEL_2M)
			measure("direct 2M", (unsigned long)page_address(whole), 512);
		else
			printk(KERN_ERR "cpabench: FAILED (no whole large page)\n");
	}
	if (area)
		vfree(area);
	if (split)
		__free_pages(split, 9);
	if (whole)
		__free_pages(whole, 9);
	printk(KERN_INFO "cpabench: done\n");
}

}  // namespace

LATE_BOOT_SELFTEST("cpabench", cpa_bench);
