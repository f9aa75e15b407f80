// The regions mapping a file, in the file's priority-search tree keyed by page interval.
// Regions with exactly the same interval share one tree node: the one in the tree has a
// non-null parent, the others hang on a list whose head cross-links with the tree region.
#include <quorv/bug.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/prio_tree.h>

namespace {

prio_tree_node *tree_node(vm_area_struct *vma) { return (prio_tree_node *)&vma->shared.prio_tree_node; }

vm_area_struct *node_vma(prio_tree_node *node)
{
	return container_of((raw_prio_tree_node *)node, vm_area_struct, shared.prio_tree_node);
}

// The shared union's list and head fields.
list_head *set_list(vm_area_struct *vma) { return &vma->shared.vm_set.list; }
vm_area_struct *&set_head(vm_area_struct *vma) { return vma->shared.vm_set.head; }
void *&set_parent(vm_area_struct *vma) { return vma->shared.vm_set.parent; }

}  // namespace

extern "C" {
void vma_prio_tree_add(vm_area_struct *vma, vm_area_struct *old)
{
	BUG_ON(vma->vm_pgoff != old->vm_pgoff || vma_pages(vma) != vma_pages(old));
	set_head(vma) = nullptr;
	set_parent(vma) = nullptr;
	if (!set_parent(old)) {
		// old is a list member: join its list.
		list_add(set_list(vma), set_list(old));
	} else if (set_head(old)) {
		list_add_tail(set_list(vma), set_list(set_head(old)));
	} else {
		INIT_LIST_HEAD(set_list(vma));
		set_head(vma) = old;
		set_head(old) = vma;
	}
}

void vma_prio_tree_insert(vm_area_struct *vma, prio_tree_root *root)
{
	set_head(vma) = nullptr;
	INIT_PRIO_TREE_NODE(tree_node(vma));
	prio_tree_node *ptr = prio_tree_insert(root, tree_node(vma));
	if (ptr != tree_node(vma))
		vma_prio_tree_add(vma, node_vma(ptr));
}

void vma_prio_tree_remove(vm_area_struct *vma, prio_tree_root *root)
{
	if (!set_head(vma)) {
		if (!set_parent(vma))
			list_del_init(set_list(vma));
		else
			prio_tree_remove(root, tree_node(vma));
		return;
	}
	// vma is a tree region with a list, or the head of a tree region's list.
	BUG_ON(set_head(set_head(vma)) != vma);
	if (set_parent(vma)) {
		// The list head takes vma's place in the tree; its list links are overwritten by
		// the tree links, so the next member is taken first.
		vm_area_struct *head = set_head(vma);
		vm_area_struct *new_head = nullptr;
		if (!list_empty(set_list(head))) {
			new_head = list_entry(set_list(head)->next, vm_area_struct, shared.vm_set.list);
			list_del_init(set_list(head));
		}
		prio_tree_replace(root, tree_node(vma), tree_node(head));
		set_head(head) = new_head;
		if (new_head)
			set_head(new_head) = head;
	} else {
		vm_area_struct *tree = set_head(vma);
		if (list_empty(set_list(vma))) {
			set_head(tree) = nullptr;
		} else {
			vm_area_struct *node = list_entry(set_list(vma)->next, vm_area_struct, shared.vm_set.list);
			list_del_init(set_list(vma));
			set_head(node) = tree;
			set_head(tree) = node;
		}
	}
}

vm_area_struct *vma_prio_tree_next(vm_area_struct *vma, prio_tree_iter *iter)
{
	if (!vma) {
		prio_tree_node *ptr = prio_tree_next(iter);
		return ptr ? node_vma(ptr) : nullptr;
	}
	// A tree region: its list head next.
	if (set_parent(vma)) {
		if (set_head(vma))
			return set_head(vma);
	} else {
		vm_area_struct *next = list_entry(set_list(vma)->next, vm_area_struct, shared.vm_set.list);
		if (!set_head(next))
			return next;
	}
	prio_tree_node *ptr = prio_tree_next(iter);
	return ptr ? node_vma(ptr) : nullptr;
}
}
