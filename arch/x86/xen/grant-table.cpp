// The grant frames in kernel virtual space: entries set straight to the machine frames Xen
// handed back, in a range reserved once for the largest table.
#include <asm/pgtable.h>
#include <asm/xen/page.h>
#include <quorv/bug.h>
#include <quorv/mm.h>
#include <quorv/vmalloc.h>
#include <quorv/xen/grant_table.h>

namespace {

int map_pte_fn(pte_t *pte, pgtable_t, unsigned long addr, void *data)
{
	auto **frames = (unsigned long **)data;
	u64 val = ((u64)**frames << PAGE_SHIFT) | (__PAGE_KERNEL & __supported_pte_mask);
	set_pte_at(&init_mm, addr, pte, pte_t{{.pte = val}});
	(*frames)++;
	return 0;
}

int unmap_pte_fn(pte_t *pte, pgtable_t, unsigned long addr, void *)
{
	set_pte_at(&init_mm, addr, pte, pte_t{{.pte = 0}});
	return 0;
}

}  // namespace

extern "C" int arch_gnttab_map_shared(unsigned long *frames, unsigned long nr_gframes,
				      unsigned long max_nr_gframes, grant_entry **shared)
{
	if (!*shared) {
		vm_struct *area = alloc_vm_area(PAGE_SIZE * max_nr_gframes);
		BUG_ON(!area);
		*shared = (grant_entry *)area->addr;
	}
	return apply_to_page_range(&init_mm, (unsigned long)*shared, PAGE_SIZE * nr_gframes, map_pte_fn, &frames);
}

extern "C" void arch_gnttab_unmap_shared(grant_entry *shared, unsigned long nr_gframes)
{
	apply_to_page_range(&init_mm, (unsigned long)shared, PAGE_SIZE * nr_gframes, unmap_pte_fn, nullptr);
}
