// Host page allocator: frames are pages of a pool, frame i is mem_map[i], and "physical"
// addresses are offsets in the pool, so page-table entries name pool frames. Fresh pages are
// filled with a junk pattern unless zeroing was asked for, so code that relies on zeroed
// memory shows up.
//
// The vmalloc window is a reserved range of the host process, and writing a kernel
// page-table entry for an address in it maps the entry's pool frame there (the pool is
// shared memory), so memory mapped into the window can be used as on the machine.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_kernel.h"
#include "page_pool_host.h"

#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <quorv/bitops.h>
#include <quorv/boot_services.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/show_mem.h>
#include <quorv/vmstat.h>

namespace {
// Hands out blocks of 1 to 1024 frames from a small buddy allocator and checks each release
// against a bitmap of used frames. The reset hook builds the pool and window once, then rebuilds
// free lists, counters and kernel page tables. Requests enter through alloc_pages, which applies
// the tests' failure settings before take_block; frees drop a reference and end in release_block.
// Page-table writes pass through hooks in pv_mmu_ops, which mirror entries for window addresses as
// host mappings. The state is plain globals without locks.
constexpr unsigned int max_order = 10;
constexpr unsigned char junk = 0xa7;

constexpr unsigned long pool_bytes = host_pool_pages * 4096UL;
constexpr unsigned long window_bytes = 128UL << 20;
constexpr unsigned long pkmap_gap = 0x602000;  // from the window's end to the fixmap top

int pool_fd = -1;
unsigned char *pool;
unsigned long window_reserved, window_reserved_end;
unsigned long window_end;  // VMALLOC_END with the default layout
page pool_map[host_pool_pages];
unsigned long pool_used[BITS_TO_LONGS(host_pool_pages)];
unsigned in_use;
// Negative means no limit and 0 fails each request; a positive count drops by one per request that
// passes the checks.
int successes_left;
int fail_above_order;
gfp_t last_gfp;
unsigned last_order;
long zone_stat[NR_VM_ZONE_STAT_ITEMS];
int tlb_flushes;
bool fill_junk;

// The order is kept in the second descriptor's lru.prev, so the block must have at least two
// pages; each tail points back to the head.
void prep_compound_page(page *pg, unsigned int order)
{
	pg[1].lru.prev = (list_head *)(unsigned long)order;
	__SetPageHead(pg);
	for (unsigned long i = 1; i < (1UL << order); i++) {
		__SetPageTail(pg + i);
		pg[i].first_page = pg;
	}
}

// Free blocks: a buddy allocator, so that page requests cost what they would on the machine.
list_head free_area[max_order + 1];

// Only a free block's first descriptor carries PG_buddy and the order; free_block relies on this
// pair to recognise a mergeable neighbour.
void add_free(unsigned long idx, unsigned int order)
{
	page *pg = pool_map + idx;
	__set_bit(PG_buddy, &pg->flags);
	pg->private_ = order;
	list_add(&pg->lru, &free_area[order]);
}

page *take_block(unsigned int order)
{
	unsigned int o = order;
	while (o <= max_order && list_empty(&free_area[o]))
		o++;
	if (o > max_order)
		return nullptr;
	page *pg = list_first_entry(&free_area[o], page, lru);
	list_del(&pg->lru);
	__clear_bit(PG_buddy, &pg->flags);
	unsigned long idx = pg - pool_map;
	// The upper half goes back at each split and the lower half is kept. Order 8 taken from an
	// order 10 block at frame 1024 frees 1536 (order 9) and 1280 (order 8), and returns 1024.
	while (o > order) {
		o--;
		add_free(idx + (1UL << o), o);
	}
	return pg;
}

void free_block(unsigned long idx, unsigned int order)
{
	while (order < max_order) {
		// Flipping the order's bit gives the neighbour: frame 5 at order 0 pairs with 4, and the
		// merged block at 4 then pairs with 6 at order 1. A neighbour that is split or of another
		// order stops the merging.
		page *buddy = pool_map + (idx ^ (1UL << order));
		if (!test_bit(PG_buddy, &buddy->flags) || buddy->private_ != order)
			break;
		list_del(&buddy->lru);
		__clear_bit(PG_buddy, &buddy->flags);
		idx &= ~(1UL << order);
		order++;
	}
	add_free(idx, order);
}

void release_block(page *pg, unsigned int order)
{
	unsigned long n = 1UL << order;
	unsigned long idx = pg - pool_map;
	BUG_ON(idx >= host_pool_pages || idx + n > host_pool_pages);
	if (PageHead(pg)) {
		BUG_ON(compound_order(pg) != order);
		__ClearPageHead(pg);
		for (unsigned long i = 1; i < n; i++) {
			__ClearPageTail(pg + i);
			pg[i].first_page = nullptr;
		}
		pg[1].lru.prev = nullptr;
	}
	for (unsigned long i = 0; i < n; i++) {
		// A page freed twice, or never handed out, is a bug of the caller.
		BUG_ON(!test_bit(idx + i, pool_used));
		BUG_ON(PageSlab(pg + i) || PageLocked(pg + i));
		__clear_bit(idx + i, pool_used);
		pool_map[idx + i].flags = 0;
	}
	in_use -= n;
	// This comes after the loop that zeroes the flags, which would otherwise wipe the PG_buddy
	// mark that add_free sets.
	free_block(idx, order);
}

__attribute__((noreturn)) void pool_fail(const char *what)
{
	perror(what);
	abort();
}

// Puts an inaccessible mapping over the range, replacing what was mapped there, so a stray access
// faults and the addresses stay taken.
void window_reserve(unsigned long start, unsigned long end)
{
	if (mmap((void *)start, end - start, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
		 -1, 0) == MAP_FAILED)
		pool_fail("window reserve");
}

// The pool as shared memory, and a window range the host leaves alone.
void pool_setup()
{
	// A file descriptor behind the pool lets one frame be mapped at a second address in the
	// window, with writes through either address visible at both.
	pool_fd = memfd_create("page pool", 0);
	if (pool_fd < 0 || ftruncate(pool_fd, pool_bytes))
		pool_fail("page pool");
	pool = (unsigned char *)mmap(nullptr, pool_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, pool_fd, 0);
	if (pool == MAP_FAILED)
		pool_fail("page pool");
	void *w = mmap(nullptr, window_bytes + (4UL << 20), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
		       -1, 0);
	if (w == MAP_FAILED)
		pool_fail("window");
	window_reserved = (unsigned long)w;
	window_reserved_end = window_reserved + window_bytes + (4UL << 20);
	// The 4 MB reserved beyond the window leave room for rounding the end down to 2 MB and taking
	// off two pages; the window's start still lies inside the reserved range.
	window_end = (window_reserved_end & ~0x1fffffUL) - 8192;
}

bool in_window(unsigned long addr) { return addr >= window_reserved && addr < window_reserved_end; }

void (*native_set_pte_at)(mm_struct *, unsigned long, pte_t *, pteval_t);
void (*native_pte_clear)(mm_struct *, unsigned long, pte_t *);

// Kernel page-table writes reach the host mappings of the window.
void host_set_pte_at(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t v)
{
	native_set_pte_at(mm, addr, ptep, v);
	if (!in_window(addr))
		return;
	if (!(v & _PAGE_PRESENT)) {
		window_reserve(addr, addr + PAGE_SIZE);
		return;
	}
	// The frame number times the page size is also the frame's offset in the pool file, so it must
	// lie within the pool.
	unsigned long pfn = (unsigned long)((v & PTE_PFN_MASK) >> PAGE_SHIFT);
	BUG_ON(pfn >= host_pool_pages);
	int prot = (v & _PAGE_RW) ? PROT_READ | PROT_WRITE : PROT_READ;
	if (mmap((void *)addr, PAGE_SIZE, prot, MAP_SHARED | MAP_FIXED, pool_fd, pfn << PAGE_SHIFT) == MAP_FAILED)
		pool_fail("window mapping");
}

void host_pte_clear(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	native_pte_clear(mm, addr, ptep);
	if (in_window(addr))
		window_reserve(addr, addr + PAGE_SIZE);
}

void page_pool_host_reset()
{
	if (!pool) {
		pool_setup();
		// Saved on the first reset only: later the slots hold the host versions, and saving those
		// would make host_set_pte_at call itself.
		native_set_pte_at = pv_mmu_ops.set_pte_at;
		native_pte_clear = pv_mmu_ops.pte_clear;
	}
	pv_mmu_ops.set_pte_at = host_set_pte_at;
	pv_mmu_ops.pte_clear = host_pte_clear;
	// One call drops all window mappings left by the previous test.
	window_reserve(window_reserved, window_reserved_end);

	memset(pool_map, 0, sizeof(pool_map));
	memset(pool_used, 0, sizeof(pool_used));
	for (page &pg : pool_map)
		pg._mapcount.counter = -1;
	for (list_head &l : free_area)
		INIT_LIST_HEAD(&l);
	for (unsigned long idx = 0; idx < host_pool_pages; idx += 1UL << max_order)
		add_free(idx, max_order);
	fill_junk = true;
	in_use = 0;
	successes_left = -1;
	fail_above_order = -1;
	last_gfp = 0;
	last_order = 0;
	memset(zone_stat, 0, sizeof(zone_stat));
	tlb_flushes = 0;
	totalram_pages = host_pool_pages;

	// A 128 MB window in the reserved range; the kernel's top-level entry and its middle
	// directory (the window itself may lie under other top-level entries).
	__FIXADDR_TOP = window_end + 8192 + pkmap_gap;
	high_memory = (void *)(window_end - window_bytes - (8UL << 20));
	memset(swapper_pg_dir, 0, 4 * sizeof(pgd_t));
	// The free lists and failure settings must be ready before this request. It leaves one page in
	// use at the start of a test, and zeroing keeps junk from looking like directory entries.
	page *pmd = alloc_pages(GFP_ZERO, 0);
	swapper_pg_dir[3].pgd = ((pgdval_t)page_to_pfn(pmd) << PAGE_SHIFT) | _PAGE_PRESENT;
}
HOST_RESET_HOOK(page_pool_host_reset);
}

unsigned host_pages_in_use() { return in_use; }
void host_pages_fail_after(int n) { successes_left = n; }
void host_pages_fail_above_order(int order) { fail_above_order = order; }
gfp_t host_last_page_gfp() { return last_gfp; }
unsigned host_last_page_order() { return last_order; }
long host_zone_stat(zone_stat_item item) { return zone_stat[item]; }
int host_tlb_flushes() { return tlb_flushes; }
void host_pages_fill_junk(bool on) { fill_junk = on; }

extern "C" {
page *mem_map = pool_map;
mm_struct init_mm = {.mm_users = ATOMIC_INIT(2)};
alignas(32) pgd_t swapper_pg_dir[4];
void *high_memory;
unsigned long __FIXADDR_TOP;
pteval_t __supported_pte_mask = ~(_PAGE_NX | _PAGE_GLOBAL);

page *virt_to_page(const void *addr)
{
	// An address below the pool wraps to a huge offset, so the one comparison catches both sides.
	// Window addresses are refused too.
	unsigned long off = (unsigned long)addr - (unsigned long)pool;
	BUG_ON(off >= pool_bytes);
	return mem_map + (off >> PAGE_SHIFT);
}

void *page_address(const page *pg)
{
	unsigned long idx = (unsigned long)(pg - mem_map);
	BUG_ON(idx >= host_pool_pages);
	return pool + (idx << PAGE_SHIFT);
}

bool __virt_addr_valid(unsigned long x)
{
	return x >= (unsigned long)pool && x < (unsigned long)pool + pool_bytes;
}

void show_mem(void)
{
	printk(KERN_INFO "Mem-Info:\n");
}

page *alloc_pages(gfp_t gfp, unsigned int order)
{
	gfp &= gfp_allowed_mask;
	// Recorded before the failure checks, so refused requests show up too, as do those made for
	// page tables.
	last_gfp = gfp;
	last_order = order;
	if (order > max_order || (fail_above_order >= 0 && (int)order > fail_above_order) || successes_left == 0)
		return nullptr;
	// Requests refused for their order do not use up a success, but one that finds no free block
	// does.
	if (successes_left > 0)
		successes_left--;

	page *pg = take_block(order);
	if (!pg)
		return nullptr;
	unsigned long n = 1UL << order;
	unsigned long idx = pg - pool_map;
	for (unsigned long i = 0; i < n; i++) {
		BUG_ON(test_bit(idx + i, pool_used));
		__set_bit(idx + i, pool_used);
		// Clears the list links and order left from the free lists, so it must follow take_block.
		memset(&pool_map[idx + i], 0, sizeof(page));
		pool_map[idx + i]._mapcount.counter = -1;
	}
	in_use += n;

	// Only the first page gets a reference; the other pages of the block keep a count of zero.
	pg->_count.counter = 1;
	if (gfp & GFP_ZERO)
		memset(page_address(pg), 0, PAGE_SIZE << order);
	else if (fill_junk)
		memset(page_address(pg), junk, PAGE_SIZE << order);
	// A single page is left out because prep_compound_page would write to the next frame's
	// descriptor.
	if ((gfp & GFP_COMP) && order)
		prep_compound_page(pg, order);
	return pg;
}

void __free_pages(page *pg, unsigned int order)
{
	// The caller's order decides how much is released; for a compound block release_block checks
	// it against the stored order.
	BUG_ON(pg->_count.counter <= 0);
	if (__atomic_sub_fetch(&pg->_count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		release_block(pg, order);
}

void put_page(page *pg)
{
	// A reference dropped through a tail page counts against the head, which also knows the
	// block's order.
	pg = compound_head(pg);
	BUG_ON(pg->_count.counter <= 0);
	if (__atomic_sub_fetch(&pg->_count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		release_block(pg, compound_order(pg));
}

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	page *pg = alloc_pages(gfp, order);
	return pg ? (unsigned long)page_address(pg) : 0;
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

// The same pointer serves for each page and is only a token: mod_zone_page_state ignores it and
// updates the one table.
zone *page_zone(const page *) { return (zone *)zone_stat; }

void mod_zone_page_state(zone *, zone_stat_item item, int delta) { zone_stat[item] += delta; }

int __pte_alloc_kernel(pmd_t *pmd, unsigned long)
{
	// The page is requested before the entry is looked at, so with requests set to fail this
	// returns -ENOMEM even if a table is already there. Otherwise the spare page is given back.
	page *pg = alloc_pages(GFP_KERNEL | GFP_REPEAT | GFP_ZERO, 0);
	if (!pg)
		return -ENOMEM;
	if (!pmd_none(*pmd)) {
		__free_pages(pg, 0);
		return 0;
	}
	set_pmd(pmd, __pmd(((pmdval_t)page_to_pfn(pg) << PAGE_SHIFT) | _PAGE_TABLE));
	return 0;
}

int __pmd_alloc(mm_struct *, pud_t *pud, unsigned long)
{
	page *pg = alloc_pages(GFP_KERNEL | GFP_REPEAT | GFP_ZERO, 0);
	if (!pg)
		return -ENOMEM;
	if (!pud_none(*pud)) {
		__free_pages(pg, 0);
		return 0;
	}
	set_pud(pud, pud_t{__pgd(((pgdval_t)page_to_pfn(pg) << PAGE_SHIFT) | _PAGE_PRESENT)});
	return 0;
}

void pud_clear_bad(pud_t *pud)
{
	printk("%s:%d: bad pgd %p(%016llx).\n", __FILE__, __LINE__, (void *)pud, pud->pgd.pgd);
	set_pud(pud, pud_t{__pgd(0)});
}

void pmd_clear_bad(pmd_t *pmd)
{
	printk("%s:%d: bad pmd %p(%016llx).\n", __FILE__, __LINE__, (void *)pmd, pmd_val(*pmd));
	pmd_clear(pmd);
}

// Counting is enough, since the host's mmap calls already replace the old translations.
void flush_tlb_all(void) { tlb_flushes++; }
}
