// Until the zones and the buddy allocator exist: a page allocator over a static pool of the
// image's own memory, with a descriptor per pool frame, the zone counters it raises, and the
// allocation of kernel page tables from it.
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <quorv/bitmap.h>
#include <quorv/bootmem.h>
#include <quorv/boot_services.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/vmstat.h>

namespace {
// 4 MB of the image's memory, inside the boot mapping (it ends 2 MB past the image).
constexpr unsigned long POOL_PAGES = 1024;
constexpr unsigned int POOL_MAX_ORDER = 10;

alignas(4096) unsigned char pool[POOL_PAGES * PAGE_SIZE];
page pool_map[POOL_PAGES];
unsigned long pool_used[BITS_TO_LONGS(POOL_PAGES)];
unsigned long pool_start_pfn;
bool pool_ready;
DEFINE_SPINLOCK(pool_lock);
DEFINE_SPINLOCK(kernel_pgtable_lock);

long zone_stat[NR_VM_ZONE_STAT_ITEMS];

// The first free run of 2^order frames aligned to its size, or -1.
long find_free_run(unsigned int order)
{
	unsigned long n = 1UL << order;
	for (unsigned long i = 0; i + n <= POOL_PAGES; i += n) {
		unsigned long j = 0;
		while (j < n && !test_bit(i + j, pool_used))
			j++;
		if (j == n)
			return i;
	}
	return -1;
}

void prep_compound_page(page *pg, unsigned int order)
{
	unsigned long n = 1UL << order;
	pg[1].lru.prev = (list_head *)(unsigned long)order;
	__SetPageHead(pg);
	for (unsigned long i = 1; i < n; i++) {
		__SetPageTail(pg + i);
		pg[i].first_page = pg;
	}
}

void release_block(page *pg, unsigned int order)
{
	unsigned long n = 1UL << order;
	unsigned long idx = pg - pool_map;
	BUG_ON(idx >= POOL_PAGES || idx + n > POOL_PAGES);
	if (PageHead(pg)) {
		BUG_ON(compound_order(pg) != order);
		__ClearPageHead(pg);
		for (unsigned long i = 1; i < n; i++) {
			__ClearPageTail(pg + i);
			pg[i].first_page = nullptr;
		}
		pg[1].lru.prev = nullptr;
	}
	unsigned long flags;
	spin_lock_irqsave(&pool_lock, flags);
	for (unsigned long i = 0; i < n; i++) {
		BUG_ON(!test_bit(idx + i, pool_used));
		__clear_bit(idx + i, pool_used);
	}
	spin_unlock_irqrestore(&pool_lock, flags);
}
}  // namespace

extern "C" {
mm_struct init_mm = {.mm_users = ATOMIC_INIT(2)};

unsigned long free_all_bootmem(void)
{
	if (pool_ready)
		return 0;
	pool_start_pfn = __pa(pool) >> PAGE_SHIFT;
	mem_map = pool_map - pool_start_pfn;
	for (page &pg : pool_map)
		pg._mapcount.counter = -1;
	pool_ready = true;
	return POOL_PAGES;
}

bool __virt_addr_valid(unsigned long x)
{
	return pool_ready && x >= (unsigned long)pool && x < (unsigned long)pool + sizeof(pool);
}

page *alloc_pages(gfp_t gfp, unsigned int order)
{
	gfp &= gfp_allowed_mask;
	// The pool lies above 16 MB, out of reach of ISA DMA.
	if (!pool_ready || order > POOL_MAX_ORDER || (gfp & GFP_DMA))
		return nullptr;

	unsigned long flags;
	spin_lock_irqsave(&pool_lock, flags);
	long idx = find_free_run(order);
	if (idx >= 0)
		for (unsigned long i = 0; i < (1UL << order); i++)
			__set_bit(idx + i, pool_used);
	spin_unlock_irqrestore(&pool_lock, flags);
	if (idx < 0)
		return nullptr;

	page *pg = pool_map + idx;
	for (unsigned long i = 0; i < (1UL << order); i++) {
		pg[i].flags = 0;
		pg[i]._count.counter = 0;
		pg[i]._mapcount.counter = -1;
		pg[i].private_ = 0;
		pg[i].mapping = nullptr;
		pg[i].index = 0;
		pg[i].bc.page_ub = nullptr;
	}
	pg->_count.counter = 1;
	if (gfp & GFP_ZERO)
		memset(page_address(pg), 0, PAGE_SIZE << order);
	if ((gfp & GFP_COMP) && order)
		prep_compound_page(pg, order);
	return pg;
}

void __free_pages(page *pg, unsigned int order)
{
	if (__atomic_sub_fetch(&pg->_count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		release_block(pg, order);
}

void put_page(page *pg)
{
	pg = compound_head(pg);
	if (__atomic_sub_fetch(&pg->_count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		release_block(pg, compound_order(pg));
}

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	page *pg = alloc_pages(gfp & ~GFP_HIGHMEM, order);
	return pg ? (unsigned long)page_address(pg) : 0;
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}

// One zone holds the whole pool.
zone *page_zone(const page *) { return (zone *)zone_stat; }

void mod_zone_page_state(zone *, zone_stat_item item, int delta)
{
	unsigned long flags;
	local_irq_save(flags);
	zone_stat[item] += delta;
	local_irq_restore(flags);
}

int __pte_alloc_kernel(pmd_t *pmd, unsigned long address)
{
	page *pg = alloc_page(GFP_KERNEL | GFP_REPEAT | GFP_ZERO);
	if (!pg)
		return -ENOMEM;
	spin_lock(&kernel_pgtable_lock);
	if (pmd_none(*pmd)) {
		paravirt_alloc_pte(&init_mm, page_to_pfn(pg));
		set_pmd(pmd, __pmd(((pmdval_t)page_to_pfn(pg) << PAGE_SHIFT) | _PAGE_TABLE));
		pg = nullptr;
	}
	spin_unlock(&kernel_pgtable_lock);
	if (pg)
		__free_pages(pg, 0);
	return 0;
}

int __pmd_alloc(mm_struct *mm, pud_t *pud, unsigned long address)
{
	page *pg = alloc_page(GFP_KERNEL | GFP_REPEAT | GFP_ZERO);
	if (!pg)
		return -ENOMEM;
	spin_lock(&kernel_pgtable_lock);
	if (pud_none(*pud)) {
		paravirt_alloc_pmd(mm, page_to_pfn(pg));
		set_pud(pud, pud_t{__pgd(((pgdval_t)page_to_pfn(pg) << PAGE_SHIFT) | _PAGE_PRESENT)});
		// The processor caches the four top-level entries.
		write_cr3(read_cr3());
		pg = nullptr;
	}
	spin_unlock(&kernel_pgtable_lock);
	if (pg)
		__free_pages(pg, 0);
	return 0;
}

void pud_clear_bad(pud_t *pud)
{
	printk("%s:%d: bad pgd %p(%016Lx).\n", __FILE__, __LINE__, (void *)pud, pud->pgd.pgd);
	set_pud(pud, pud_t{__pgd(0)});
}

void pmd_clear_bad(pmd_t *pmd)
{
	printk("%s:%d: bad pmd %p(%016Lx).\n", __FILE__, __LINE__, (void *)pmd, pmd_val(*pmd));
	pmd_clear(pmd);
}
}
