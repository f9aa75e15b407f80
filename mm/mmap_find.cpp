// Region lookup by address, apart from the rest of the region set: the fault path needs only
// this, not the mapping and unmapping code.
#include <quorv/mm.h>
#include <quorv/rbtree.h>

extern "C" {
// Both lookups descend the region tree for the lowest region ending above addr. It may start after
// addr, so callers must test vm_start themselves. find_vma tries mmap_cache first and updates it
// when it finds a region; code that frees a region must see that the cache no longer points to it.
vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	if (!mm)
		return nullptr;
	vm_area_struct *vma = mm->mmap_cache;
	if (vma && vma->vm_end > addr && vma->vm_start <= addr)
		return vma;
	vma = nullptr;
	for (rb_node *node = mm->mm_rb.rb_node; node;) {
		auto *tmp = rb_entry<vm_area_struct, &vm_area_struct::vm_rb>(node);
		if (tmp->vm_end > addr) {
			vma = tmp;
			if (tmp->vm_start <= addr)
				break;
			node = node->rb_left;
		} else {
			node = node->rb_right;
		}
	}
	if (vma)
		mm->mmap_cache = vma;
	return vma;
}

vm_area_struct *find_vma_prev(mm_struct *mm, unsigned long addr, vm_area_struct **pprev)
{
	*pprev = nullptr;
	if (!mm)
		return nullptr;
	vm_area_struct *vma = nullptr;
	rb_node *last_below = nullptr;
	for (rb_node *node = mm->mm_rb.rb_node; node;) {
		auto *tmp = rb_entry<vm_area_struct, &vm_area_struct::vm_rb>(node);
		if (tmp->vm_end > addr) {
			vma = tmp;
			if (tmp->vm_start <= addr)
				break;
			node = node->rb_left;
		} else {
			last_below = node;
			node = node->rb_right;
		}
	}
	// When no region ends above addr, the last node left to the right is the highest region, hence
	// the predecessor.
	if (vma)
		*pprev = vma->vm_prev;
	else if (last_below)
		*pprev = rb_entry<vm_area_struct, &vm_area_struct::vm_rb>(last_below);
	return vma;
}
}
