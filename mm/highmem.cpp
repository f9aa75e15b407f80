// Persistent kernel mappings of high-memory pages (512 slots reused lazily, one global TLB
// flush per sweep), the page-to-address hash, and the hand-over of high memory at start-up.
#include <asm/highmem.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <quorv/bug.h>
#include <quorv/highmem.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/vmstat.h>
#include <quorv/wait.h>

#define PA_HASH_ORDER 7

extern "C" {
unsigned long totalhigh_pages;
int pkmap_count[LAST_PKMAP];
}

namespace {

unsigned int last_pkmap_nr;
DEFINE_SPINLOCK(kmap_lock);
wait_queue_head_t pkmap_map_wait = __WAIT_QUEUE_HEAD_INITIALIZER(pkmap_map_wait);

struct page_address_map {
	page *pg;
	void *virt;
	list_head list;
};

struct page_address_slot {
	list_head lh;
	spinlock_t lock;
} __attribute__((aligned(32)));

list_head page_address_pool;
DEFINE_SPINLOCK(pool_lock);
page_address_map page_address_maps[LAST_PKMAP];
page_address_slot page_address_htable[1 << PA_HASH_ORDER];

page_address_slot *page_slot(const page *pg)
{
	unsigned long hash = (unsigned long)pg * 0x9e370001UL;
	return &page_address_htable[hash >> (32 - PA_HASH_ORDER)];
}

void do_flush_tlb_all(void *) { __flush_tlb_global(); }

// Unmaps every slot that is mapped but unused; one TLB flush on every CPU for all of them.
void flush_all_zero_pkmaps(void)
{
	bool need_flush = false;
	for (int i = 0; i < LAST_PKMAP; i++) {
		if (pkmap_count[i] != 1)
			continue;
		pkmap_count[i] = 0;
		BUG_ON(pte_none(pkmap_page_table[i]));
		page *pg = pte_page(pkmap_page_table[i]);
		pte_clear(nullptr, PKMAP_ADDR(i), &pkmap_page_table[i]);
		set_page_address(pg, nullptr);
		need_flush = true;
	}
	if (need_flush)
		on_each_cpu(do_flush_tlb_all, nullptr, 1);
}

unsigned long map_new_virtual(page *pg)
{
	unsigned int count;
start:
	count = LAST_PKMAP;
	for (;;) {
		last_pkmap_nr = (last_pkmap_nr + 1) & LAST_PKMAP_MASK;
		if (!last_pkmap_nr) {
			flush_all_zero_pkmaps();
			count = LAST_PKMAP;
		}
		if (!pkmap_count[last_pkmap_nr])
			break;
		if (--count)
			continue;
		// Every slot is in use: sleep until one is released.
		{
			DECLARE_WAITQUEUE(wait, current);
			current->state = TASK_UNINTERRUPTIBLE;
			add_wait_queue(&pkmap_map_wait, &wait);
			spin_unlock(&kmap_lock);
			schedule();
			remove_wait_queue(&pkmap_map_wait, &wait);
			spin_lock(&kmap_lock);
			if (void *addr = page_address(pg))
				return (unsigned long)addr;
			goto start;
		}
	}
	unsigned long vaddr = PKMAP_ADDR(last_pkmap_nr);
	// Bits the processor does not support (no-execute) are left out of the entry.
	set_pte(&pkmap_page_table[last_pkmap_nr], mk_pte(pg, kmap_prot));
	pkmap_count[last_pkmap_nr] = 1;
	set_page_address(pg, (void *)vaddr);
	return vaddr;
}

}  // namespace

extern "C" {

void *kmap_high(page *pg)
{
	spin_lock(&kmap_lock);
	unsigned long vaddr = (unsigned long)page_address(pg);
	if (!vaddr)
		vaddr = map_new_virtual(pg);
	pkmap_count[PKMAP_NR(vaddr)]++;
	BUG_ON(pkmap_count[PKMAP_NR(vaddr)] < 2);
	spin_unlock(&kmap_lock);
	return (void *)vaddr;
}

// Process context only, with interrupts on: a CPU holding kmap_lock may be waiting in the
// sweep for every CPU to flush its TLB, and one spinning here must still take that call.
void kunmap_high(page *pg)
{
	bool need_wakeup = false;
	spin_lock(&kmap_lock);
	unsigned long vaddr = (unsigned long)page_address(pg);
	BUG_ON(!vaddr);
	unsigned long nr = PKMAP_NR(vaddr);
	switch (--pkmap_count[nr]) {
	case 0:
		BUG();
	case 1:
		// A slot at 1 is reusable at the next sweep; a sleeper may take it then.
		need_wakeup = waitqueue_active(&pkmap_map_wait);
		break;
	}
	spin_unlock(&kmap_lock);
	if (need_wakeup)
		wake_up(&pkmap_map_wait);
}

void kmap_flush_unused(void)
{
	spin_lock(&kmap_lock);
	flush_all_zero_pkmaps();
	spin_unlock(&kmap_lock);
}

void *page_address(const page *pg)
{
	if (!PageHighMem(pg))
		return lowmem_page_address(pg);
	page_address_slot *pas = page_slot(pg);
	void *ret = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&pas->lock, flags);
	for (page_address_map *pam : list_entries(&pas->lh, &page_address_map::list)) {
		if (pam->pg == pg) {
			ret = pam->virt;
			break;
		}
	}
	spin_unlock_irqrestore(&pas->lock, flags);
	return ret;
}

void set_page_address(page *pg, void *virt)
{
	BUG_ON(!PageHighMem(pg));
	page_address_slot *pas = page_slot(pg);
	unsigned long flags;
	if (virt) {
		spin_lock_irqsave(&pool_lock, flags);
		BUG_ON(list_empty(&page_address_pool));
		page_address_map *pam = list_entry(page_address_pool.next, page_address_map, list);
		list_del(&pam->list);
		spin_unlock_irqrestore(&pool_lock, flags);
		pam->pg = pg;
		pam->virt = virt;
		spin_lock_irqsave(&pas->lock, flags);
		list_add_tail(&pam->list, &pas->lh);
		spin_unlock_irqrestore(&pas->lock, flags);
		return;
	}
	spin_lock_irqsave(&pas->lock, flags);
	for (page_address_map *pam : list_entries(&pas->lh, &page_address_map::list)) {
		if (pam->pg == pg) {
			list_del(&pam->list);
			spin_unlock_irqrestore(&pas->lock, flags);
			spin_lock_irqsave(&pool_lock, flags);
			list_add_tail(&pam->list, &page_address_pool);
			spin_unlock_irqrestore(&pool_lock, flags);
			return;
		}
	}
	spin_unlock_irqrestore(&pas->lock, flags);
}

void page_address_init(void)
{
	INIT_LIST_HEAD(&page_address_pool);
	for (page_address_map &m : page_address_maps)
		list_add(&m.list, &page_address_pool);
	for (page_address_slot &s : page_address_htable) {
		INIT_LIST_HEAD(&s.lh);
		spin_lock_init(&s.lock);
	}
	spin_lock_init(&pool_lock);
}

unsigned long nr_free_highpages(void)
{
	unsigned long pages = zone_page_state(&NODE_DATA(0)->node_zones[ZONE_HIGHMEM], NR_FREE_PAGES);
	if (movable_zone == ZONE_HIGHMEM)
		pages += zone_page_state(&NODE_DATA(0)->node_zones[ZONE_MOVABLE], NR_FREE_PAGES);
	return pages;
}

void set_highmem_pages_init(void)
{
	zone *z;
	for_each_zone(z) {
		if (!is_highmem(z))
			continue;
		unsigned long zone_start_pfn = z->zone_start_pfn;
		unsigned long zone_end_pfn = zone_start_pfn + z->spanned_pages;
		printk(KERN_INFO "Initializing %s for node %d (%08lx:%08lx)\n", z->name, 0,
		       zone_start_pfn, zone_end_pfn);
		add_highpages_with_active_regions(0, zone_start_pfn, zone_end_pfn);
	}
	totalram_pages += totalhigh_pages;
}

}  // extern "C"
