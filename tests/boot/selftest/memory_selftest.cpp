// Self-check of the memory allocators, run in the test image once the slab allocator and
// vmalloc are up ("selftest=memory"): pages of every order, every kmalloc class, large vmalloc
// areas and kmaps of high pages are allocated, written, checked and freed twice. The first
// round leaves behind what the allocators keep for good (page tables of the vmalloc window,
// per-CPU slabs); after the second, with the per-CPU page lists drained, the caches shrunk
// and the per-CPU counter deltas folded, every free count must be back where it was.
#include <quorv/cpumask.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>
#include <quorv/vmstat.h>

namespace {

int failures;

void report(const char *what, bool ok)
{
	if (!ok)
		failures++;
	if (!ok)
		printk(KERN_ERR "selftest: memory: %s: FAILED\n", what);
}

// Fills a block with a pattern that depends on where each word lies, then checks it.
bool fill_and_check(void *p, unsigned long bytes, unsigned long seed)
{
	auto *w = (unsigned long *)p;
	unsigned long n = bytes / sizeof(long);
	for (unsigned long i = 0; i < n; i++)
		w[i] = seed ^ (i * 0x9e3779b1UL);
	for (unsigned long i = 0; i < n; i++)
		if (w[i] != (seed ^ (i * 0x9e3779b1UL)))
			return false;
	return true;
}

void pages_of_every_order()
{
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		page *pg = alloc_pages(GFP_KERNEL, order);
		if (!pg) {
			// The largest blocks may be split up already; any smaller one must come.
			report("a block of a small order", order >= MAX_ORDER - 2);
			continue;
		}
		report("page block contents", fill_and_check(page_address(pg), PAGE_SIZE << order, order));
		__free_pages(pg, order);
	}
}

void every_kmalloc_class()
{
	for (unsigned long size = 8; size <= SLUB_MAX_SIZE; size <<= 1) {
		void *objs[16];
		for (void *&o : objs) {
			o = kmalloc(size, GFP_KERNEL);
			report("kmalloc", o != nullptr);
			if (o)
				report("kmalloc object size", ksize(o) >= size && fill_and_check(o, size, size));
		}
		for (void *o : objs)
			kfree(o);
	}
	// Beyond the largest class: whole pages.
	void *big = kmalloc(3 * SLUB_MAX_SIZE, GFP_KERNEL);
	report("large kmalloc", big && fill_and_check(big, 3 * SLUB_MAX_SIZE, 3));
	kfree(big);
}

void large_vmalloc_areas()
{
	static const unsigned long sizes[] = {1UL << 20, 4UL << 20, 16UL << 20};
	for (unsigned long size : sizes) {
		void *p = vmalloc(size);
		report("vmalloc", p != nullptr);
		if (!p)
			continue;
		report("vmalloc contents", fill_and_check(p, size, size));
		vfree(p);
	}
	// Lazily freed areas give their addresses back only when purged.
	vm_unmap_aliases();
}

void kmap_of_high_pages()
{
	page *pages[8];
	for (page *&pg : pages) {
		pg = alloc_page(GFP_HIGHUSER);
		report("high page", pg != nullptr);
		if (!pg)
			continue;
		void *v = kmap(pg);
		report("kmap contents", fill_and_check(v, PAGE_SIZE, (unsigned long)pg));
		kunmap(pg);
		void *a = kmap_atomic(pg, KM_USER0);
		report("kmap_atomic sees the kmap's writes", *(unsigned long *)a == (unsigned long)pg);
		kunmap_atomic(a, KM_USER0);
	}
	for (page *pg : pages)
		if (pg)
			__free_page(pg);
}

void settle()
{
	for (unsigned long size = 8; size <= SLUB_MAX_SIZE; size <<= 1)
		kmem_cache_shrink(&kmalloc_caches[kmalloc_index(size)]);
	drain_all_pages();
	int cpu;
	for_each_online_cpu(cpu)
		refresh_cpu_vm_stats(cpu);
}

struct free_counts {
	unsigned long total;
	unsigned long zone[MAX_NR_ZONES];
};

free_counts count_free()
{
	free_counts c = {};
	settle();
	c.total = global_page_state(NR_FREE_PAGES);
	for (int i = 0; i < MAX_NR_ZONES; i++)
		c.zone[i] = zone_page_state(&contig_page_data.node_zones[i], NR_FREE_PAGES);
	return c;
}

void one_round()
{
	pages_of_every_order();
	every_kmalloc_class();
	large_vmalloc_areas();
	kmap_of_high_pages();
}

void check_memory()
{
	one_round();
	free_counts before = count_free();
	one_round();
	free_counts after = count_free();
	printk(KERN_INFO "selftest: memory: free pages %lu before, %lu after\n", before.total, after.total);
	report("free pages back where they were", after.total == before.total);
	for (int i = 0; i < MAX_NR_ZONES; i++)
		report("a zone's free pages back where they were", after.zone[i] == before.zone[i]);
	if (!failures)
		printk(KERN_INFO "selftest: memory: every allocation came back\n");
}

BOOT_SELFTEST("memory", check_memory);

}  // namespace
