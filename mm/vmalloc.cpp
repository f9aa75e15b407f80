// The vmalloc window: address ranges kept in a tree, named areas with a guard page, lazy
// freeing (freed ranges stay mapped until one purge unmaps them all behind one TLB flush),
// page-backed allocations, mappings of the caller's pages, and small mappings from per-CPU
// blocks of 64 pages.
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/bitmap.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/radix-tree.h>
#include <quorv/rculist.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/vmalloc.h>

extern "C" {
// Hands out address ranges of the vmalloc window and fills them with pages. alloc_vmap_area
// reserves a range in this tree, the named allocators attach a vm_struct to it, and
// vmap_page_range_noflush writes the page tables. Freeing mostly just marks the range;
// __purge_vmap_area_lazy later unmaps marked ranges, flushes the TLB and only then gives the
// addresses back. Up to VMAP_MAX_ALLOC pages, vm_map_ram takes a slice of a per-CPU block instead
// of a range of its own. The tree and vmap_area_list hold the same ranges and change together
// under vmap_area_lock.
rb_root vmap_area_root = RB_ROOT;
LIST_HEAD(vmap_area_list);
DEFINE_SPINLOCK(vmap_area_lock);
// Singly linked list of the named areas, guarded by vmlist_lock and separate from the tree. vread
// walks it, so an area must be taken off before its vm_struct is freed.
vm_struct *vmlist;
DEFINE_RWLOCK(vmlist_lock);
// Pages in ranges marked VM_LAZY_FREE and not yet purged. free_unmap_vmap_area_noflush adds to it,
// and a purge subtracts what it collected.
atomic_t vmap_lazy_nr;
// Address from which pcpu_get_vm_areas starts searching downwards. It drops to the start of the
// highest area just placed and rises again when a range ending above it is freed.
unsigned long vmap_area_pcpu_hole;
int vmap_initialized;
// Held for the whole of a purge, so two purges cannot collect the same marked range.
DEFINE_SPINLOCK(purge_lock);
DEFINE_PER_CPU(vmap_block_queue, vmap_block_queue);
// Finds a vmap_block by the index of its address, so that vb_free needs only the address being
// freed.
RADIX_TREE(vmap_block_tree, GFP_ATOMIC);
DEFINE_SPINLOCK(vmap_block_tree_lock);
}

namespace {
constexpr unsigned int IOREMAP_MAX_ORDER = 7 + PAGE_SHIFT;  // 512 KB

// Where the next area registered during start-up goes, from the window's start.
unsigned long vm_init_off;

// Rounds up to a whole page: 5000 becomes 8192 with 4 KB pages. A value within the last page of
// the address space wraps to 0, which is why callers test for zero afterwards.
inline unsigned long page_align(unsigned long x) { return (x + PAGE_SIZE - 1) & PAGE_MASK; }

// Page tables.

void vunmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end)
{
	// The range must be non-empty and page aligned: the loop ends only when addr equals end
	// exactly, so a stray offset would step past it.
	pte_t *pte = pte_offset_kernel(pmd, addr);
	do {
		pte_t ptent = *pte;
		pte_clear(&init_mm, addr, pte);
		// A kernel entry is either empty or present; anything else means the page table was
		// damaged.
		WARN_ON(!pte_none(ptent) && !pte_present(ptent));
	} while (pte++, addr += PAGE_SIZE, addr != end);
}

void vunmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;
	do {
		next = pmd_addr_end(addr, end);
		// In a do-while loop, continue jumps to the condition, so pmd and addr still advance past
		// an empty entry. The other levels of the walk rely on the same thing.
		if (pmd_none_or_clear_bad(pmd))
			continue;
		vunmap_pte_range(pmd, addr, next);
	} while (pmd++, addr = next, addr != end);
}

void vunmap_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;
	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud))
			continue;
		vunmap_pmd_range(pud, addr, next);
	} while (pud++, addr = next, addr != end);
}

// nr is the index into pages, shared by all levels of the walk, so each page table carries on
// where the previous one stopped. On an error the entries already set stay in place, and the
// caller has to release the range.
int vmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, pgprot_t prot, page **pages, int *nr)
{
	pte_t *pte = pte_alloc_kernel(pmd, addr);
	if (!pte)
		return -ENOMEM;
	do {
		page *pg = pages[*nr];
		// Overwriting a live entry would leave stale translations in the TLB. The level above
		// turns this -EBUSY into -ENOMEM, so callers see one error code.
		if (WARN_ON(!pte_none(*pte)))
			return -EBUSY;
		if (WARN_ON(!pg))
			return -ENOMEM;
		set_pte_at(&init_mm, addr, pte, mk_pte(pg, prot));
		(*nr)++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	return 0;
}

int vmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, pgprot_t prot, page **pages, int *nr)
{
	pmd_t *pmd = pmd_alloc(&init_mm, pud, addr);
	if (!pmd)
		return -ENOMEM;
	unsigned long next;
	do {
		next = pmd_addr_end(addr, end);
		if (vmap_pte_range(pmd, addr, next, prot, pages, nr))
			return -ENOMEM;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

int vmap_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end, pgprot_t prot, page **pages, int *nr)
{
	pud_t *pud = pud_alloc(&init_mm, pgd, addr);
	if (!pud)
		return -ENOMEM;
	unsigned long next;
	do {
		next = pud_addr_end(addr, end);
		if (vmap_pmd_range(pud, addr, next, prot, pages, nr))
			return -ENOMEM;
	} while (pud++, addr = next, addr != end);
	return 0;
}

// Makes sure every page table of [addr, end) exists.
int populate_page_tables(unsigned long addr, unsigned long end)
{
	// Tables made before a failure are kept; the caller gives back only the address range.
	pgd_t *pgd = pgd_offset_k(addr);
	unsigned long next;
	do {
		next = pgd_addr_end(addr, end);
		pud_t *pud = pud_alloc(&init_mm, pgd, addr);
		pmd_t *pmd = pud ? pmd_alloc(&init_mm, pud, addr) : nullptr;
		if (!pmd)
			return -ENOMEM;
		for (unsigned long a = addr, n; a != next; pmd++, a = n) {
			n = pmd_addr_end(a, next);
			if (!pte_alloc_kernel(pmd, a))
				return -ENOMEM;
		}
	} while (pgd++, addr = next, addr != end);
	return 0;
}

// The address tree.

vmap_area *__find_vmap_area(unsigned long addr)
{
	// Matches the start address only: an address in the middle of a range finds nothing. The
	// caller holds vmap_area_lock.
	rb_node *n = vmap_area_root.rb_node;
	while (n) {
		vmap_area *va = rb_entry(n, vmap_area, rb_node);
		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr > va->va_start)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

vmap_area *node_to_va(rb_node *n) { return n ? rb_entry(n, vmap_area, rb_node) : nullptr; }

// Links the range into the tree and the list; the caller holds vmap_area_lock, or runs during
// start-up. Ranges must not overlap, since a collision would go unnoticed in most cases and break
// the order of the tree.
void __insert_vmap_area(vmap_area *va)
{
	rb_node **p = &vmap_area_root.rb_node;
	rb_node *parent = nullptr;

	while (*p) {
		parent = *p;
		vmap_area *tmp = rb_entry(parent, vmap_area, rb_node);
		if (va->va_start < tmp->va_end)
			p = &(*p)->rb_left;
		else if (va->va_end > tmp->va_start)
			p = &(*p)->rb_right;
		else
			BUG();
	}
	rb_link_node(&va->rb_node, parent, p);
	rb_insert_color(&va->rb_node, &vmap_area_root);

	// The address-ordered list follows the tree.
	rb_node *prev = rb_prev(&va->rb_node);
	// The tree predecessor gives the list position without a walk; with no predecessor the range
	// becomes the head. The RCU variant lets __purge_vmap_area_lazy walk the list without
	// vmap_area_lock.
	if (prev)
		list_add_rcu(&va->list, &rb_entry(prev, vmap_area, rb_node)->list);
	else
		list_add_rcu(&va->list, &vmap_area_list);
}

void rcu_free_va(rcu_head *head)
{
	kfree(container_of(head, vmap_area, rcu_head));
}

// Gives the addresses back for reuse, so the mappings must already be gone and the TLB flushed.
// The caller holds vmap_area_lock.
void __free_vmap_area(vmap_area *va)
{
	// RB_CLEAR_NODE below marks the node as unlinked, so freeing the same range twice stops here.
	BUG_ON(RB_EMPTY_NODE(&va->rb_node));
	rb_erase(&va->rb_node, &vmap_area_root);
	RB_CLEAR_NODE(&va->rb_node);
	list_del_rcu(&va->list);

	// Freed space at the top lets the per-CPU areas move up again.
	if (va->va_end > VMALLOC_START && va->va_end <= VMALLOC_END)
		vmap_area_pcpu_hole = max(vmap_area_pcpu_hole, va->va_end);
	// A purge may still be standing on this entry in its RCU list walk, so the memory goes only
	// after a grace period.
	call_rcu(&va->rcu_head, rcu_free_va);
}

// Skips the lazy path, which is right only for a range that never had anything mapped in it, as in
// the error path of new_vmap_block.
void free_vmap_area(vmap_area *va)
{
	spin_guard guard(&vmap_area_lock);
	__free_vmap_area(va);
}

// Lazy freeing.

// Pages of freed ranges allowed to stay mapped: 32 MB of window per step of CPUs.
unsigned long lazy_max_pages()
{
	// With 4 KB pages a step is 8192 pages. Four CPUs give fls(4) = 3, so 24576 pages or 96 MB may
	// wait; growing with the logarithm keeps the limit modest on large machines.
	return fls(num_online_cpus()) * (32UL * 1024 * 1024 / PAGE_SIZE);
}

void purge_fragmented_blocks_allcpus();

// Unmaps every lazily freed range, flushes the TLB once and forgets the ranges. Without
// sync a purge already running elsewhere is enough.
void __purge_vmap_area_lazy(unsigned long *start, unsigned long *end, bool sync, bool force_flush)
{
	LIST_HEAD(valist);
	unsigned long nr = 0;

	if (!sync && !force_flush) {
		// Trying instead of waiting also prevents a self-deadlock: a sync purge holds purge_lock
		// while it frees blocks, and that freeing can come back here through
		// free_unmap_vmap_area_noflush.
		if (!spin_trylock(&purge_lock))
			return;
	} else {
		spin_lock(&purge_lock);
	}

	// Must come before the list walk: the blocks released here only get marked VM_LAZY_FREE, and
	// the walk below then collects them in the same purge.
	if (sync)
		purge_fragmented_blocks_allcpus();

	rcu_read_lock();
	for (vmap_area *va : list_entries(&vmap_area_list, &vmap_area::list)) {
		if (!(va->flags & VM_LAZY_FREE))
			continue;
		*start = min(*start, va->va_start);
		*end = max(*end, va->va_end);
		vunmap_page_range(va->va_start, va->va_end);
		// Collected on a private list, because the ranges may be removed from the tree only after
		// the TLB flush.
		list_add_tail(&va->purge_list, &valist);
		va->flags |= VM_LAZY_FREEING;
		va->flags &= ~VM_LAZY_FREE;
		nr += (va->va_end - va->va_start) >> PAGE_SHIFT;
	}
	rcu_read_unlock();

	if (nr)
		__atomic_sub_fetch(&vmap_lazy_nr.counter, nr, __ATOMIC_SEQ_CST);
	// force_flush covers pages the caller unmapped itself, which nr does not count.
	if (nr || force_flush)
		flush_tlb_all();
	// Last step on purpose: once a range leaves the tree it can be handed out again, and a CPU
	// with an old translation would then reach the wrong page.
	if (nr) {
		spin_guard guard(&vmap_area_lock);
		list_head *pos, *n;
		list_for_each_safe(pos, n, &valist)
			__free_vmap_area(list_entry(pos, vmap_area, purge_list));
	}
	spin_unlock(&purge_lock);
}

void try_purge_vmap_area_lazy()
{
	// The largest start and an end of 0 describe an empty range, so the first min and max replace
	// both.
	unsigned long start = ~0UL, end = 0;
	__purge_vmap_area_lazy(&start, &end, false, false);
}

void purge_vmap_area_lazy()
{
	// Waits for a purge already running and also releases fragmented blocks, so that afterwards as
	// much address space as possible is available. The caller must not hold vmap_area_lock.
	unsigned long start = ~0UL, end = 0;
	__purge_vmap_area_lazy(&start, &end, true, false);
}

// Named areas.

void insert_vmalloc_vm(vm_struct *vm, vmap_area *va, unsigned long flags, void *caller)
{
	vm->flags = flags;
	vm->addr = (void *)va->va_start;
	// The size includes the guard page when the range was made by __get_vm_area_node;
	// remove_vm_area subtracts it again.
	vm->size = va->va_end - va->va_start;
	vm->caller = caller;
	// private_ points to a vm_struct only while VM_VM_AREA is set; for a block it points to the
	// vmap_block. Test the flag before casting.
	va->private_ = vm;
	va->flags |= VM_VM_AREA;

	write_lock(&vmlist_lock);
	vm_struct **p;
	// Stops at the first entry that does not lie lower and links the new one in front of it.
	for (p = &vmlist; *p; p = &(*p)->next)
		if ((*p)->addr >= vm->addr)
			break;
	vm->next = *p;
	*p = vm;
	write_unlock(&vmlist_lock);
}

vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags, unsigned long start,
			      unsigned long end, int node, gfp_t gfp_mask, void *caller)
{
	// The locks taken from here on do not disable interrupts, so an interrupt that hit a holder on
	// its own CPU would spin forever.
	BUG_ON(in_interrupt());
	if (flags & VM_IOREMAP) {
		unsigned int bit = fls(size);
		// Aligns to a power of two above the size, within limits: 20000 bytes give fls = 15 and 32
		// KB, 64 bytes are raised to one page, and large sizes stop at 512 KB. An exact 8192 gives
		// 14, so 16 KB.
		bit = clamp_t(unsigned int, bit, PAGE_SHIFT, IOREMAP_MAX_ORDER);
		align = 1UL << bit;
	}
	size = page_align(size);
	// No room for the guard page either: no area.
	if (unlikely(!size || size + PAGE_SIZE < size))
		return nullptr;

	// Zeroed, so an area without pages of its own has nr_pages 0 and a null pages pointer.
	auto *area = (vm_struct *)kzalloc(sizeof(vm_struct), (gfp_mask & GFP_RECLAIM_MASK));
	if (unlikely(!area))
		return nullptr;

	// The guard page is part of the reserved range but is never mapped by map_vm_area, so running
	// off the end of the area faults. A request of 5000 bytes becomes 8192 and then reserves
	// 12288.
	size += PAGE_SIZE;
	vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp_mask);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	insert_vmalloc_vm(area, va, flags, caller);
	return area;
}

void *__vmalloc_area_node(vm_struct *area, gfp_t gfp_mask, pgprot_t prot, int node, void *caller);

// Accepts only the start address of a named area. With deallocate_pages the area's pages and its
// page array go too; without it they remain the caller's, as for vmap.
void __vunmap(const void *addr, bool deallocate_pages)
{
	if (!addr)
		return;
	if ((PAGE_SIZE - 1) & (unsigned long)addr) {
		WARN(1, KERN_ERR "Trying to vfree() bad address (%p)\n", addr);
		return;
	}
	// From here the vm_struct belongs to this function. A second free of the same address finds no
	// named area and ends in the warning below.
	vm_struct *area = remove_vm_area(addr);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}
	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			page *pg = area->pages[i];
			BUG_ON(!pg);
			__free_pages(pg, 0);
		}
		// The flag records how __vmalloc_area_node obtained the array, and the release must match.
		if (area->flags & VM_VPAGES)
			vfree(area->pages);
		else
			kfree(area->pages);
	}
	kfree(area);
}

// Allocates the pages and maps them into an area that already has its addresses. It takes
// ownership of area: on failure the area, its range and the pages obtained so far are all
// released, so the caller must not touch it again.
void *__vmalloc_area_node(vm_struct *area, gfp_t gfp_mask, pgprot_t prot, int node, void *caller)
{
	// area->size still includes the guard page here; 12288 bytes give 2 pages.
	unsigned int nr_pages = (area->size - PAGE_SIZE) >> PAGE_SHIFT;
	unsigned long array_size = nr_pages * sizeof(page *);
	page **pages;

	area->nr_pages = nr_pages;
	// A large page array would need physically contiguous memory: it is vmalloc memory too.
	if (array_size > PAGE_SIZE) {
		// This recursion ends quickly because the array is far smaller than the area. With 4 KB
		// pages and 8-byte pointers, 512 pages need 4096 bytes and use kmalloc, while 513 need
		// 4104 and take two vmalloc pages.
		pages = (page **)__vmalloc_node(array_size, 1, gfp_mask | GFP_ZERO, PAGE_KERNEL, node, caller);
		area->flags |= VM_VPAGES;
	} else {
		pages = (page **)__kmalloc(array_size, (gfp_mask & GFP_RECLAIM_MASK) | GFP_ZERO);
	}
	area->pages = pages;
	area->caller = caller;
	if (!area->pages) {
		// vfree cannot be used yet: with nr_pages already set it would walk a null array.
		remove_vm_area(area->addr);
		kfree(area);
		return nullptr;
	}

	for (unsigned int i = 0; i < area->nr_pages; i++) {
		page *pg = alloc_pages(gfp_mask, 0);
		if (unlikely(!pg)) {
			// Limits the release in vfree to the pages really obtained; the slot at i is still
			// null and would trigger its BUG_ON.
			area->nr_pages = i;
			goto fail;
		}
		area->pages[i] = pg;
	}
	// Passes the local copy, since map_vm_area moves the pointer past the mapped pages;
	// area->pages must keep pointing to the start for the later kfree or vfree.
	if (map_vm_area(area, prot, &pages))
		goto fail;
	return area->addr;

fail:
	vfree(area->addr);
	return nullptr;
}

// Flags the area behind a fresh allocation with VM_USERMAP; a failed allocation passes through as
// null.
void *vmalloc_user_area(void *ret)
{
	if (ret) {
		vm_struct *area = find_vm_area(ret);
		area->flags |= VM_USERMAP;
	}
	return ret;
}

// Small mappings from per-CPU blocks.

unsigned long addr_to_vb_idx(unsigned long addr)
{
	// Counts blocks from the window start rounded down to a block boundary. With 256 KB blocks and
	// a window from 0xE0810000, the base is 0xE0800000, so 0xE0840000 and 0xE0843000 both give
	// index 1.
	addr -= VMALLOC_START & ~(VMAP_BLOCK_SIZE - 1);
	return addr / VMAP_BLOCK_SIZE;
}

vmap_block *new_vmap_block(gfp_t gfp_mask)
{
	auto *vb = (vmap_block *)__kmalloc(sizeof(vmap_block), gfp_mask & GFP_RECLAIM_MASK);
	if (unlikely(!vb))
		return ERR_PTR(-ENOMEM);

	// Size and alignment are both one block, so masking an address with VMAP_BLOCK_SIZE - 1 yields
	// its offset in the block; vb_free depends on this.
	vmap_area *va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START, VMALLOC_END, -1, gfp_mask);
	if (IS_ERR(va)) {
		kfree(vb);
		return ERR_CAST(va);
	}
	// Sets aside tree nodes beforehand, because the insertion runs under a spinlock. Preemption
	// stays off until radix_tree_preload_end, so this CPU's reserve cannot be used up by another
	// task.
	int err = radix_tree_preload(gfp_mask);
	if (unlikely(err)) {
		kfree(vb);
		free_vmap_area(va);
		return ERR_PTR(err);
	}

	spin_lock_init(&vb->lock);
	vb->va = va;
	// free counts pages never handed out and dirty counts pages returned. Pages in use are the
	// remainder, VMAP_BBMAP_BITS - free - dirty.
	vb->free = VMAP_BBMAP_BITS;
	vb->dirty = 0;
	bitmap_zero(vb->alloc_map, VMAP_BBMAP_BITS);
	bitmap_zero(vb->dirty_map, VMAP_BBMAP_BITS);
	INIT_LIST_HEAD(&vb->free_list);
	va->private_ = vb;

	unsigned long vb_idx = addr_to_vb_idx(va->va_start);
	spin_lock(&vmap_block_tree_lock);
	err = radix_tree_insert(&vmap_block_tree, vb_idx, vb);
	spin_unlock(&vmap_block_tree_lock);
	BUG_ON(err);
	radix_tree_preload_end();

	vmap_block_queue *vbq = &get_cpu_var(vmap_block_queue);
	vb->vbq = vbq;
	spin_lock(&vbq->lock);
	// Published last, when the block is fully set up and can be found by index, since vb_alloc may
	// use it at once.
	list_add_rcu(&vb->free_list, &vbq->free);
	spin_unlock(&vbq->lock);
	put_cpu_var(vmap_block_queue);
	return vb;
}

void rcu_free_vb(rcu_head *head)
{
	kfree(container_of(head, vmap_block, rcu_head));
}

// The block must already be off its queue's free list, because this function does not unlink it.
// Removing the index first stops lookups; the range is freed lazily and the structure waits for
// RCU readers.
void free_vmap_block(vmap_block *vb)
{
	unsigned long vb_idx = addr_to_vb_idx(vb->va->va_start);
	spin_lock(&vmap_block_tree_lock);
	void *tmp = radix_tree_delete(&vmap_block_tree, vb_idx);
	spin_unlock(&vmap_block_tree_lock);
	BUG_ON(tmp != vb);
	free_unmap_vmap_area_noflush(vb->va);
	call_rcu(&vb->rcu_head, rcu_free_vb);
}

// Releases the blocks of a CPU that hold no live mapping while some pages were never used.
void purge_fragmented_blocks(int cpu)
{
	LIST_HEAD(purge);
	vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);

	rcu_read_lock();
	list_head *pos, *n;
	list_for_each_safe(pos, n, &vbq->free) {
		vmap_block *vb = list_entry(pos, vmap_block, free_list);
		// A cheap look without the lock, repeated below under it. With 64 pages, 10 dirty and 54
		// free qualify; so does an untouched block. One with 64 dirty is left to vb_free, which
		// releases it itself.
		if (!(vb->free + vb->dirty == VMAP_BBMAP_BITS && vb->dirty != VMAP_BBMAP_BITS))
			continue;
		spin_lock(&vb->lock);
		if (vb->free + vb->dirty == VMAP_BBMAP_BITS && vb->dirty != VMAP_BBMAP_BITS) {
			// Makes the block look used up: vb_alloc, which may still reach it through the list,
			// finds no free pages, and another purge fails the test above.
			vb->free = 0;
			vb->dirty = VMAP_BBMAP_BITS;
			bitmap_fill(vb->alloc_map, VMAP_BBMAP_BITS);
			bitmap_fill(vb->dirty_map, VMAP_BBMAP_BITS);
			spin_lock(&vbq->lock);
			list_del_rcu(&vb->free_list);
			spin_unlock(&vbq->lock);
			spin_unlock(&vb->lock);
			// Uses a link of its own, since readers still walking the queue need free_list's next
			// pointer intact.
			list_add_tail(&vb->purge, &purge);
		} else {
			spin_unlock(&vb->lock);
		}
	}
	rcu_read_unlock();

	list_for_each_safe(pos, n, &purge) {
		vmap_block *vb = list_entry(pos, vmap_block, purge);
		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

void purge_fragmented_blocks_allcpus()
{
	int cpu;
	for_each_possible_cpu(cpu)
		purge_fragmented_blocks(cpu);
}

void *vb_alloc(unsigned long size, gfp_t gfp_mask)
{
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(size > PAGE_SIZE * VMAP_MAX_ALLOC);
	// Space is taken in powers of two: 3 pages give order 2 and use up 4. vb_free computes the
	// same order, so it must be given the same size.
	unsigned int order = get_order(size);
	unsigned long addr;

again:
	addr = 0;
	rcu_read_lock();
	vmap_block_queue *vbq = &get_cpu_var(vmap_block_queue);
	for (vmap_block *vb : list_entries(&vbq->free, &vmap_block::free_list)) {
		spin_lock(&vb->lock);
		if (vb->free < (1UL << order)) {
			spin_unlock(&vb->lock);
			continue;
		}
		int i = bitmap_find_free_region(vb->alloc_map, VMAP_BBMAP_BITS, order);
		// Enough pages can be free without forming one aligned run of the needed length; then the
		// next block is tried.
		if (i < 0) {
			spin_unlock(&vb->lock);
			continue;
		}
		addr = vb->va->va_start + ((unsigned long)i << PAGE_SHIFT);
		BUG_ON(addr_to_vb_idx(addr) != addr_to_vb_idx(vb->va->va_start));
		vb->free -= 1UL << order;
		// An exhausted block leaves the queue here, which is what later allows vb_free to release
		// it without unlinking. Lock order is the block's lock first, then the queue's.
		if (vb->free == 0) {
			spin_guard guard(&vbq->lock);
			list_del_rcu(&vb->free_list);
		}
		spin_unlock(&vb->lock);
		break;
	}
	put_cpu_var(vmap_block_queue);
	rcu_read_unlock();

	if (!addr) {
		vmap_block *vb = new_vmap_block(gfp_mask);
		if (IS_ERR(vb))
			return vb;
		// The new block is on a queue, not reserved for this caller, so the search starts over and
		// takes its pages the normal way.
		goto again;
	}
	return (void *)addr;
}

void vb_free(const void *addr, unsigned long size)
{
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(size > PAGE_SIZE * VMAP_MAX_ALLOC);
	unsigned int order = get_order(size);
	unsigned long offset = (unsigned long)addr & (VMAP_BLOCK_SIZE - 1);
	unsigned long vb_idx = addr_to_vb_idx((unsigned long)addr);

	rcu_read_lock();
	auto *vb = (vmap_block *)radix_tree_lookup(&vmap_block_tree, vb_idx);
	rcu_read_unlock();
	BUG_ON(!vb);

	spin_lock(&vb->lock);
	// Returned pages stay mapped and are not handed out again until the block goes.
	BUG_ON(bitmap_allocate_region(vb->dirty_map, offset >> PAGE_SHIFT, order));
	vb->dirty += 1UL << order;
	// Every page was handed out and returned, so nothing in the block is in use. free must be 0 by
	// then, which also means vb_alloc has already unlinked it.
	if (vb->dirty == VMAP_BBMAP_BITS) {
		BUG_ON(vb->free);
		spin_unlock(&vb->lock);
		free_vmap_block(vb);
	} else {
		spin_unlock(&vb->lock);
	}
}

void aligned_vread(char *buf, char *addr, unsigned long count)
{
	// Copies page by page, because neighbouring addresses may map unrelated pages. An unmapped
	// page reads as zeros instead of faulting.
	while (count) {
		unsigned long offset = (unsigned long)addr & ~PAGE_MASK;
		unsigned long length = min(PAGE_SIZE - offset, count);
		page *p = vmalloc_to_page(addr);
		if (p) {
			char *map = (char *)kmap_atomic(p, KM_USER0);
			memcpy(buf, map + offset, length);
			kunmap_atomic(map, KM_USER0);
		} else {
			memset(buf, 0, length);
		}
		addr += length;
		buf += length;
		count -= length;
	}
}

// Per-CPU areas: the neighbours of the address end in the tree.
bool pvm_find_next_prev(unsigned long end, vmap_area **pnext, vmap_area **pprev)
{
	rb_node *n = vmap_area_root.rb_node;
	vmap_area *va = nullptr;
	while (n) {
		va = rb_entry(n, vmap_area, rb_node);
		if (end < va->va_end)
			n = n->rb_left;
		else if (end > va->va_end)
			n = n->rb_right;
		else
			break;
	}
	if (!va)
		return false;
	if (va->va_end > end) {
		*pnext = va;
		*pprev = node_to_va(rb_prev(&va->rb_node));
	} else {
		*pprev = va;
		*pnext = node_to_va(rb_next(&va->rb_node));
	}
	return true;
}

// The highest aligned end below next whose previous range does not reach past it.
unsigned long pvm_determine_end(vmap_area **pnext, vmap_area **pprev, unsigned long align)
{
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);
	unsigned long addr = *pnext ? min((*pnext)->va_start & ~(align - 1), vmalloc_end) : vmalloc_end;
	// Rounding down for alignment can push the end below the top of prev; each step then moves the
	// pair down one range.
	while (*pprev && (*pprev)->va_end > addr) {
		*pnext = *pprev;
		*pprev = node_to_va(rb_prev(&(*pnext)->rb_node));
	}
	return addr;
}
}  // namespace

extern "C" {
// Needs the exact start address, and gives null for ranges without a vm_struct, such as those of
// vm_map_ram.
vm_struct *find_vm_area(const void *addr)
{
	vmap_area *va = find_vmap_area((unsigned long)addr);
	return va && (va->flags & VM_VM_AREA) ? (vm_struct *)va->private_ : nullptr;
}


int is_vmalloc_or_module_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;
	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

// Clears the entries but does not flush the TLB; the caller must do that before the addresses are
// used again.
void vunmap_page_range(unsigned long addr, unsigned long end)
{
	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	unsigned long next;
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		vunmap_pud_range(pgd, addr, next);
	} while (pgd++, addr = next, addr != end);
}

int vmap_page_range_noflush(unsigned long start, unsigned long end, pgprot_t prot, page **pages)
{
	unsigned long addr = start;
	int nr = 0;
	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	unsigned long next;
	do {
		next = pgd_addr_end(addr, end);
		if (vmap_pud_range(pgd, addr, next, prot, pages, &nr))
			return -ENOMEM;
	} while (pgd++, addr = next, addr != end);
	// Returns the number of pages mapped, at least 1 as the range is not empty; a negative value
	// is an error, possibly with part of the range mapped.
	return nr;
}

int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot, page **pages)
{
	return vmap_page_range_noflush(addr, addr + size, prot, pages);
}

void unmap_kernel_range_noflush(unsigned long addr, unsigned long size)
{
	vunmap_page_range(addr, addr + size);
}

void unmap_kernel_range(unsigned long addr, unsigned long size)
{
	vunmap_page_range(addr, addr + size);
	flush_tlb_all();
}

page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	page *pg = nullptr;
	pmd_t *pmd = pmd_lookup(pgd_offset_k(addr), addr);
	// Only page tables lead to pages here; a large mapping is nothing of this window's.
	if (!pmd || pmd_none(*pmd) || pmd_bad(*pmd))
		return nullptr;
	// The page table is mapped for a short while (it may lie in high memory).
	km_type slot = in_interrupt() ? KM_IRQ_PTE : KM_PTE0;
	// An interrupt uses a slot of its own, so it cannot replace a mapping the interrupted code has
	// in KM_PTE0. Nothing between mapping and unmapping may sleep.
	pte_t *ptep = (pte_t *)kmap_atomic(pmd_page(*pmd), slot) + pte_index(addr);
	pte_t pte = *ptep;
	if (pte_present(pte))
		pg = pte_page(pte);
	kunmap_atomic(ptep, slot);
	return pg;
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}

// Reserves a free range in [vstart, vend) by moving a candidate upwards past whatever blocks it.
// Returns an ERR_PTR on failure, never null. Size must be a non-zero multiple of the page size and
// align a power of two.
vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
			   int node, gfp_t gfp_mask)
{
	bool purged = false;
	unsigned long addr;

	BUG_ON(!size);
	BUG_ON(size & ~PAGE_MASK);

	auto *va = (vmap_area *)__kmalloc(sizeof(vmap_area), gfp_mask & GFP_RECLAIM_MASK);
	if (unlikely(!va))
		return ERR_PTR(-ENOMEM);

retry:
	addr = ALIGN(vstart, align);
	spin_lock(&vmap_area_lock);
	// Catches a range that wraps past the top of the address space, which the comparisons below
	// would take for a low one.
	if (addr + size - 1 < addr)
		goto overflow;

	if (vmap_area_root.rb_node) {
		// The lowest range that ends at or after the candidate and may collide with it.
		vmap_area *first = nullptr;
		rb_node *n = vmap_area_root.rb_node;
		do {
			vmap_area *tmp = rb_entry(n, vmap_area, rb_node);
			if (tmp->va_end < addr) {
				// Ends below the candidate, so it cannot collide; the last one met this way is the
				// direct predecessor, and its successor is the first range that might.
				first = tmp;
				n = n->rb_right;
			} else {
				if (!first && tmp->va_start < addr + size)
					first = tmp;
				n = n->rb_left;
			}
		} while (n);

		// Nothing ends below the candidate and nothing starts before its end, so the place is
		// free.
		if (!first)
			goto found;
		if (first->va_end < addr) {
			n = rb_next(&first->rb_node);
			if (!n)
				goto found;
			first = rb_entry(n, vmap_area, rb_node);
		}

		// Past each range in the way, one free page after it.
		while (addr + size > first->va_start && addr + size <= vend) {
			// With a range of 3 pages at the candidate, the new candidate lies 4 pages further on.
			// If 2 pages are wanted and the next range starts at page 5, then 4 + 2 > 5 and the
			// loop moves on again.
			addr = ALIGN(first->va_end + PAGE_SIZE, align);
			if (addr + size - 1 < addr)
				goto overflow;
			n = rb_next(&first->rb_node);
			if (!n)
				goto found;
			first = rb_entry(n, vmap_area, rb_node);
		}
	}
found:
	if (addr + size > vend) {
overflow:
		// Unlocked before the purge, which takes vmap_area_lock itself. Only one purge is tried;
		// after it the search restarts from vstart, as the freed ranges may lie anywhere.
		spin_unlock(&vmap_area_lock);
		if (!purged) {
			purge_vmap_area_lazy();
			purged = true;
			goto retry;
		}
		if (printk_ratelimit())
			printk(KERN_WARNING "vmap allocation for size %lu failed: use vmalloc=<size> to increase size.\n",
			       size);
		kfree(va);
		return ERR_PTR(-EBUSY);
	}

	BUG_ON(addr & (align - 1));
	va->va_start = addr;
	va->va_end = addr + size;
	va->flags = 0;
	va->private_ = nullptr;
	// Inserted under the same hold of the lock as the search, so nobody can take the place in
	// between.
	__insert_vmap_area(va);
	spin_unlock(&vmap_area_lock);
	return va;
}

vmap_area *find_vmap_area(unsigned long addr)
{
	spin_guard guard(&vmap_area_lock);
	// The lock covers only the lookup. The range stays valid afterwards because the caller owns it
	// and nobody else should free it.
	return __find_vmap_area(addr);
}

// Frees a range by marking and counting it; the mappings and the addresses stay occupied until a
// purge. The caller gives up va here. Above the lazy limit it tries to purge, but does not wait
// for one already running.
void free_unmap_vmap_area_noflush(vmap_area *va)
{
	va->flags |= VM_LAZY_FREE;
	unsigned long nr = (va->va_end - va->va_start) >> PAGE_SHIFT;
	if (unlikely((unsigned long)__atomic_add_fetch(&vmap_lazy_nr.counter, nr, __ATOMIC_SEQ_CST) >
		     lazy_max_pages()))
		try_purge_vmap_area_lazy();
}

vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start, unsigned long end)
{
	return __get_vm_area_node(size, 1, flags, start, end, -1, GFP_KERNEL, __builtin_return_address(0));
}

vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				unsigned long end, void *caller)
{
	return __get_vm_area_node(size, 1, flags, start, end, -1, GFP_KERNEL, caller);
}

vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, -1, GFP_KERNEL,
				  __builtin_return_address(0));
}

vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, void *caller)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, -1, GFP_KERNEL, caller);
}

// Detaches the named area from its range and hands the vm_struct to the caller, who must kfree it.
// The range itself is freed lazily. Returns null if no named area starts at addr.
vm_struct *remove_vm_area(const void *addr)
{
	vmap_area *va = find_vmap_area((unsigned long)addr);
	if (!va || !(va->flags & VM_VM_AREA))
		return nullptr;

	auto *vm = (vm_struct *)va->private_;
	write_lock(&vmlist_lock);
	for (vm_struct **p = &vmlist; *p; p = &(*p)->next) {
		if (*p == vm) {
			*p = vm->next;
			break;
		}
	}
	write_unlock(&vmlist_lock);

	// The record becomes the caller's: the range no longer names it.
	va->flags &= ~VM_VM_AREA;
	va->private_ = nullptr;
	free_unmap_vmap_area_noflush(va);
	vm->size -= PAGE_SIZE;
	return vm;
}

void free_vm_area(vm_struct *area)
{
	vm_struct *ret = remove_vm_area(area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

// Reserves an area and builds its page tables but maps no pages, so entries can be filled in later
// without allocating tables.
vm_struct *alloc_vm_area(unsigned long size)
{
	vm_struct *area = get_vm_area_caller(size, VM_IOREMAP, __builtin_return_address(0));
	if (!area)
		return nullptr;
	unsigned long start = (unsigned long)area->addr;
	if (populate_page_tables(start, start + area->size)) {
		free_vm_area(area);
		return nullptr;
	}
	vmalloc_sync_all();
	return area;
}

// Places several areas at fixed distances from one common base, as high in the window as possible.
// Returns an array to be released with pcpu_free_vm_areas, or null.
vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align,
			      gfp_t gfp_mask)
{
	const unsigned long vmalloc_start = ALIGN(VMALLOC_START, align);
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);
	vmap_area **vas, *prev, *next;
	vm_struct **vms;
	int area, area2, last_area, term_area;
	unsigned long base, start, end, last_end;
	bool purged = false;

	gfp_mask &= GFP_RECLAIM_MASK;

	BUG_ON(!align || (align & ~PAGE_MASK) || (align & (align - 1)));
	last_area = 0;
	for (area = 0; area < nr_vms; area++) {
		start = offsets[area];
		end = start + sizes[area];
		BUG_ON(!IS_ALIGNED((unsigned long)offsets[area], align));
		BUG_ON(!IS_ALIGNED((unsigned long)sizes[area], align));
		// Finds the area with the highest offset; its end is the span the whole group needs above
		// base.
		if (start > offsets[last_area])
			last_area = area;
		for (area2 = 0; area2 < nr_vms; area2++) {
			unsigned long start2 = offsets[area2];
			unsigned long end2 = start2 + sizes[area2];
			if (area2 == area)
				continue;
			BUG_ON(start2 >= start && start2 < end);
			BUG_ON(end2 <= end && end2 > start);
		}
	}
	last_end = offsets[last_area] + sizes[last_area];
	if (vmalloc_end - vmalloc_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	vms = (vm_struct **)kzalloc(sizeof(vms[0]) * nr_vms, gfp_mask);
	vas = (vmap_area **)kzalloc(sizeof(vas[0]) * nr_vms, gfp_mask);
	if (!vas || !vms)
		goto err_free;
	for (area = 0; area < nr_vms; area++) {
		vas[area] = (vmap_area *)kzalloc(sizeof(vmap_area), gfp_mask);
		vms[area] = (vm_struct *)kzalloc(sizeof(vm_struct), gfp_mask);
		if (!vas[area] || !vms[area])
			goto err_free;
	}

retry:
	spin_lock(&vmap_area_lock);
	// Fit the areas from the last one downwards, as high as possible below the hole.
	area = term_area = last_area;
	start = offsets[area];
	end = start + sizes[area];

	if (!pvm_find_next_prev(vmap_area_pcpu_hole, &next, &prev)) {
		// With no ranges at all, the group goes to the very top of the window.
		base = vmalloc_end - last_end;
		goto found;
	}
	// base is chosen so that the current area ends exactly at the free end found. Every later move
	// only lowers it.
	base = pvm_determine_end(&next, &prev, align) - end;

	while (true) {
		BUG_ON(next && next->va_end <= base + end);
		BUG_ON(prev && prev->va_end > base + end);

		// Also catches base wrapping below zero.
		if (base + last_end < vmalloc_start + last_end) {
			// The lock is dropped because the purge takes it. The search then starts anew, since
			// the tree may have changed.
			spin_unlock(&vmap_area_lock);
			if (!purged) {
				purge_vmap_area_lazy();
				purged = true;
				goto retry;
			}
			goto err_free;
		}
		// The range above reaches down into this area, so the group moves below it. Areas checked
		// before must be checked again, which is why term_area is set to the current one.
		if (next && next->va_start < base + end) {
			base = pvm_determine_end(&next, &prev, align) - end;
			term_area = area;
			continue;
		}
		// The range below reaches up into this area, so the group has to go underneath that range
		// as well.
		if (prev && prev->va_end > base + start) {
			next = prev;
			prev = node_to_va(rb_prev(&next->rb_node));
			base = pvm_determine_end(&next, &prev, align) - end;
			term_area = area;
			continue;
		}
		// This area fits; check the one before it, until all fit since the last move.
		area = (area + nr_vms - 1) % nr_vms;
		// With three areas and no move the order is 2, 1, 0 and back to 2, where it stops. If area
		// 0 forces a move, term_area becomes 0 and areas 2 and 1 are checked again first.
		if (area == term_area)
			break;
		start = offsets[area];
		end = start + sizes[area];
		pvm_find_next_prev(base + end, &next, &prev);
	}
found:
	for (area = 0; area < nr_vms; area++) {
		vmap_area *va = vas[area];
		va->va_start = base + offsets[area];
		va->va_end = va->va_start + sizes[area];
		__insert_vmap_area(va);
	}
	// The next search begins below this group's highest area, which saves walking down from the
	// window's top each time.
	vmap_area_pcpu_hole = base + offsets[last_area];
	spin_unlock(&vmap_area_lock);

	for (area = 0; area < nr_vms; area++)
		insert_vmalloc_vm(vms[area], vas[area], VM_ALLOC, (void *)pcpu_get_vm_areas);
	kfree(vas);
	return vms;

err_free:
	for (area = 0; area < nr_vms; area++) {
		// The arrays were zeroed, so entries not yet allocated are null and kfree ignores them.
		if (vas)
			kfree(vas[area]);
		if (vms)
			kfree(vms[area]);
	}
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void pcpu_free_vm_areas(vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}

// Assigns an address by moving an offset forward, with no locks, tree or allocation, so it belongs
// to start-up before vmalloc_init. The first area of 5000 bytes moves the offset to 8192. The
// vm_struct must stay allocated, since the list links it directly.
void vm_area_register_early(vm_struct *vm, size_t align)
{
	unsigned long addr = ALIGN(VMALLOC_START + vm_init_off, align);
	vm_init_off = page_align(addr + vm->size) - VMALLOC_START;
	vm->addr = (void *)addr;
	vm->next = vmlist;
	vmlist = vm;
}

void vmalloc_init(void)
{
	int i;
	for_each_possible_cpu(i) {
		vmap_block_queue *vbq = &per_cpu(vmap_block_queue, i);
		spin_lock_init(&vbq->lock);
		INIT_LIST_HEAD(&vbq->free);
	}

	// The areas registered during start-up get their ranges.
	for (vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		auto *va = (vmap_area *)kzalloc(sizeof(vmap_area), 0);
		BUG_ON(!va);
		va->flags = VM_VM_AREA;
		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->private_ = tmp;
		__insert_vmap_area(va);
	}
	// Set only after the queues are initialised, because vm_unmap_aliases walks them as soon as it
	// sees this flag.
	vmap_initialized = 1;
	vmap_area_pcpu_hole = VMALLOC_END;
}

int map_vm_area(vm_struct *area, pgprot_t prot, page ***pages)
{
	unsigned long addr = (unsigned long)area->addr;
	// Leaves out the guard page at the end.
	unsigned long end = addr + area->size - PAGE_SIZE;
	int err = vmap_page_range_noflush(addr, end, prot, *pages);
	// Turns the page count into 0 for success; pages has then moved past the entries used.
	if (err > 0) {
		*pages += err;
		err = 0;
	}
	return err;
}

void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, pgprot_t prot, int node,
		     void *caller)
{
	size = page_align(size);
	// Zero covers both an empty request and one that wrapped in rounding. More pages than the
	// machine has could never be filled, so it fails before anything is reserved.
	if (!size || (size >> PAGE_SHIFT) > totalram_pages)
		return nullptr;
	vm_struct *area = __get_vm_area_node(size, align, VM_ALLOC, VMALLOC_START, VMALLOC_END, node, gfp_mask,
					     caller);
	if (!area)
		return nullptr;
	return __vmalloc_area_node(area, gfp_mask, prot, node, caller);
}

void *__vmalloc_area(vm_struct *area, gfp_t gfp_mask, pgprot_t prot)
{
	return __vmalloc_area_node(area, gfp_mask, prot, -1, __builtin_return_address(0));
}

// Out of line: what it records as caller is the function that called it.
noinline void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot)
{
	return __vmalloc_node(size, 1, gfp_mask, prot, -1, __builtin_return_address(0));
}

void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_HIGHMEM, PAGE_KERNEL, -1, __builtin_return_address(0));
}
EXPORT_SYMBOL(vmalloc);

void *vmalloc_user(unsigned long size)
{
	// Zeroed, so that no old memory contents show through if the area is mapped to user space.
	void *ret = __vmalloc_node(size, PAGE_SIZE, GFP_KERNEL | GFP_HIGHMEM | GFP_ZERO, PAGE_KERNEL, -1,
				   __builtin_return_address(0));
	return vmalloc_user_area(ret);
}

void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_HIGHMEM, PAGE_KERNEL, node, __builtin_return_address(0));
}

void *vmalloc_exec(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_HIGHMEM, PAGE_KERNEL_EXEC, -1, __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	// Without GFP_HIGHMEM the pages come from memory the kernel maps directly.
	return __vmalloc_node(size, 1, GFP_KERNEL, PAGE_KERNEL, -1, __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	void *ret = __vmalloc_node(size, 1, GFP_KERNEL | GFP_ZERO, PAGE_KERNEL, -1, __builtin_return_address(0));
	return vmalloc_user_area(ret);
}

void *ub_vmalloc(unsigned long size)
{
	void *ret = __vmalloc(size, GFP_KERNEL | GFP_HIGHMEM | GFP_UBC, PAGE_KERNEL);
	barrier();  // not a tail call: the area records this function as its caller
	return ret;
}

void *ub_vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_HIGHMEM | GFP_UBC, PAGE_KERNEL, node,
			      __builtin_return_address(0));
}

void *vmalloc_best(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_HIGHMEM, PAGE_KERNEL, -1, __builtin_return_address(0));
}

void *ub_vmalloc_best(unsigned long size) { return ub_vmalloc(size); }

void vfree(const void *addr)
{
	// __vunmap takes locks that do not disable interrupts, so a call from an interrupt could
	// deadlock with the code it interrupted.
	BUG_ON(in_interrupt());
	__vunmap(addr, true);
}
EXPORT_SYMBOL(vfree);

// Maps pages the caller keeps owning; vunmap removes only the mapping. A count of 0 gives null,
// because an area of size zero is refused.
void *vmap(page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	cond_resched();
	if (count > totalram_pages)
		return nullptr;
	vm_struct *area = get_vm_area_caller(count << PAGE_SHIFT, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;
	if (map_vm_area(area, prot, &pages)) {
		vunmap(area->addr);
		return nullptr;
	}
	return area->addr;
}

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	cond_resched();
	__vunmap(addr, false);
}

// Maps pages without creating a vm_struct. The count decides between a block slice and a range of
// its own, and vm_unmap_ram repeats that decision, so it must be given the same count.
void *vm_map_ram(page **pages, unsigned int count, int node, pgprot_t prot)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr;
	void *mem;

	if (unlikely(!count))
		return nullptr;
	if (likely(count <= VMAP_MAX_ALLOC)) {
		mem = vb_alloc(size, GFP_KERNEL);
		if (IS_ERR(mem))
			return nullptr;
		addr = (unsigned long)mem;
	} else {
		vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, node, GFP_KERNEL);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
		mem = (void *)addr;
	}
	if (vmap_page_range_noflush(addr, addr + size, prot, pages) < 0) {
		// Also right after a partial mapping: the range is freed as a whole, and entries never set
		// are skipped when it is unmapped.
		vm_unmap_ram(mem, count);
		return nullptr;
	}
	return mem;
}

void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr = (unsigned long)mem;

	BUG_ON(!addr);
	BUG_ON(addr < VMALLOC_START);
	BUG_ON(addr > VMALLOC_END);
	BUG_ON(addr & (PAGE_SIZE - 1));

	if (likely(count <= VMAP_MAX_ALLOC)) {
		vb_free(mem, size);
	} else {
		vmap_area *va = find_vmap_area(addr);
		BUG_ON(!va);
		free_unmap_vmap_area_noflush(va);
	}
}

void vm_unmap_aliases(void)
{
	unsigned long start = ~0UL, end = 0;
	bool flush = false;
	int cpu;

	if (unlikely(!vmap_initialized))
		return;

	for_each_possible_cpu(cpu) {
		vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);
		rcu_read_lock();
		for (vmap_block *vb : list_entries(&vbq->free, &vmap_block::free_list)) {
			spin_guard guard(&vb->lock);
			// Unmaps the returned pages run by run. With bits 3 to 5 and 9 set, i = 3 and j = 6
			// unmap pages 3 to 5, then i = 9 and j = 10 unmap page 9, and the next search ends the
			// loop.
			unsigned long i = find_first_bit(vb->dirty_map, VMAP_BBMAP_BITS);
			while (i < VMAP_BBMAP_BITS) {
				unsigned long j = find_next_zero_bit(vb->dirty_map, VMAP_BBMAP_BITS, i);
				unsigned long s = vb->va->va_start + (i << PAGE_SHIFT);
				unsigned long e = vb->va->va_start + (j << PAGE_SHIFT);
				vunmap_page_range(s, e);
				// These pages are not part of the lazy count, so the purge has to be told to flush
				// even if it finds no marked ranges.
				flush = true;
				start = min(start, s);
				end = max(end, e);
				i = find_next_bit(vb->dirty_map, VMAP_BBMAP_BITS, j);
			}
		}
		rcu_read_unlock();
	}
	__purge_vmap_area_lazy(&start, &end, true, flush);
}

long vread(char *buf, char *addr, unsigned long count)
{
	char *buf_start = buf;
	// Keeps the requested length, as count may be cut: at 16 bytes below the top of the address
	// space, a count of 32 becomes 16, and the other 16 bytes are filled with zeros at the end.
	unsigned long buflen = count;

	// No wrap-around past the top of the address space.
	if ((unsigned long)addr + count < count)
		count = -(unsigned long)addr;

	// remove_vm_area needs this lock for writing, so no area on the list can be unlinked and freed
	// while it is being read.
	read_lock(&vmlist_lock);
	for (vm_struct *tmp = vmlist; count && tmp; tmp = tmp->next) {
		char *vaddr = (char *)tmp->addr;
		// The guard page is not counted as part of the area, so addresses in it are treated as a
		// gap.
		if (addr >= vaddr + tmp->size - PAGE_SIZE)
			continue;
		while (addr < vaddr) {
			if (count == 0)
				goto finished;
			*buf++ = '\0';
			addr++;
			count--;
		}
		// With count already 0 after the gap, n is 0 and nothing is copied. VM_IOREMAP areas read
		// as zeros, since reading device memory can have side effects.
		unsigned long n = min((unsigned long)(vaddr + tmp->size - PAGE_SIZE - addr), count);
		if (!(tmp->flags & VM_IOREMAP))
			aligned_vread(buf, addr, n);
		else
			memset(buf, 0, n);
		buf += n;
		addr += n;
		count -= n;
	}
finished:
	read_unlock(&vmlist_lock);

	// Nothing was reached, because addr lies past every area or count was 0. Otherwise the whole
	// buffer is filled and the full length returned, even if part of it was gaps.
	if (buf == buf_start)
		return 0;
	if (buf != buf_start + buflen)
		memset(buf, 0, buflen - (buf - buf_start));
	return buflen;
}
}
