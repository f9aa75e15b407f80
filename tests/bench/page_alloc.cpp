// Single pages from the buddy allocator (through its per-CPU lists) beside the C library's
// malloc and jemalloc for 4096-byte blocks: one block at a time, and batches of 64.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "host_kernel.h"
#include "slab_host.h"

#include <quorv/bootmem.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/kernel_stat.h>
#include <quorv/mm.h>
#include <quorv/spinlock.h>
#include <quorv/vmstat.h>

namespace {

// A 256 MB machine: one Normal zone above 16 MB of DMA, built through the real start-up
// path, so that the per-CPU lists get the batch such a zone has (15 pages, high 90).
constexpr unsigned long ram_pages = 65536, dma_pages = 4096;

void build_machine()
{
	static unsigned char *ram;
	if (!ram)
		ram = (unsigned char *)aligned_alloc(4UL << 20, ram_pages * 4096);
	host_reset();
	unsigned long b = __pa(ram) >> PAGE_SHIFT;
	memset(&contig_page_data, 0, sizeof(contig_page_data));
	memset(vm_stat, 0, sizeof(vm_stat));
	remove_all_active_ranges();
	gfp_allowed_mask = GFP_BITS_MASK;
	add_active_range(0, b, b + ram_pages);
	max_mapnr = b + ram_pages;
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {b + dma_pages, b + ram_pages, b + ram_pages, 0};
	host_set_slab_available(false);
	free_area_init_nodes(max_zone_pfns);
	host_set_slab_available(true);
	page_address_init();
	build_all_zonelists();
	for (unsigned long pfn = b; pfn < b + ram_pages; pfn += 32)
		__free_pages_bootmem(pfn_to_page(pfn), 5);
	init_per_zone_wmark_min();
	refresh_zone_stat_thresholds();
}

struct allocator {
	void *(*alloc)();
	void (*release)(void *);
};

void *kernel_alloc() { return alloc_pages(GFP_KERNEL, 0); }
void kernel_free(void *p) { __free_pages((page *)p, 0); }
// This program's malloc is jemalloc (linked in); the C library's own allocator keeps its
// internal names.
extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *ptr);
void *libc_alloc() { return __libc_malloc(4096); }
void libc_free(void *p) { __libc_free(p); }
void *jemalloc_alloc() { return malloc(4096); }
void jemalloc_free(void *p) { free(p); }

void single(benchmark::State &state, allocator a)
{
	for (auto _ : state) {
		void *p = a.alloc();
		benchmark::DoNotOptimize(p);
		a.release(p);
	}
	state.SetItemsProcessed(state.iterations());
}

void batch64(benchmark::State &state, allocator a)
{
	void *held[64];
	for (auto _ : state) {
		for (void *&p : held)
			p = a.alloc();
		benchmark::DoNotOptimize(held);
		for (void *p : held)
			a.release(p);
	}
	state.SetItemsProcessed(state.iterations() * 64);
}

void BM_alloc_pages_single(benchmark::State &s)
{
	build_machine();
	single(s, {kernel_alloc, kernel_free});
}
void BM_malloc_single(benchmark::State &s) { single(s, {libc_alloc, libc_free}); }
void BM_jemalloc_single(benchmark::State &s) { single(s, {jemalloc_alloc, jemalloc_free}); }
void BM_alloc_pages_batch64(benchmark::State &s)
{
	build_machine();
	batch64(s, {kernel_alloc, kernel_free});
}
void BM_malloc_batch64(benchmark::State &s) { batch64(s, {libc_alloc, libc_free}); }
void BM_jemalloc_batch64(benchmark::State &s) { batch64(s, {jemalloc_alloc, jemalloc_free}); }

// The global statistics lock every allocation takes for its latency record, alone: the most
// that counters kept per CPU could save.
void BM_alloc_stats_lock(benchmark::State &s)
{
	for (auto _ : s) {
		unsigned long flags;
		spin_lock_irqsave(&kstat_glb_lock, flags);
		kstat_glob.alloc_lat[KSTAT_ALLOCSTAT_LOW].cur.count++;
		spin_unlock_irqrestore(&kstat_glb_lock, flags);
	}
}

}  // namespace

BENCHMARK(BM_alloc_pages_single);
BENCHMARK(BM_malloc_single);
BENCHMARK(BM_jemalloc_single);
BENCHMARK(BM_alloc_pages_batch64);
BENCHMARK(BM_malloc_batch64);
BENCHMARK(BM_jemalloc_batch64);
BENCHMARK(BM_alloc_stats_lock);

BENCHMARK_MAIN();
