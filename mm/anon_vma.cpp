// Anonymous anchors: the record that lists every region which may hold a region's anonymous
// pages. A region gets one when it first needs it (shared with a mergeable neighbour where one
// exists) and leaves its list when it goes; the last region out frees it.
#include <quorv/compiler.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/rmap.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/spinlock.h>

extern "C" {
kmem_cache *anon_vma_cachep;
}

namespace {
void anon_vma_ctor(void *data)
{
	auto *anon_vma = (struct anon_vma *)data;
	spin_lock_init(&anon_vma->lock);
	INIT_LIST_HEAD(&anon_vma->head);
}

anon_vma *anon_vma_alloc() { return (anon_vma *)kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL); }
void anon_vma_free(anon_vma *av) { kmem_cache_free(anon_vma_cachep, av); }
}  // namespace

extern "C" {
void anon_vma_init(void)
{
	// Lock-free lookups may meet a freed anchor: objects stay anchors until RCU lets go.
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0,
					    SLAB_DESTROY_BY_RCU | SLAB_PANIC | SLAB_UBC, anon_vma_ctor);
}

int anon_vma_prepare(vm_area_struct *vma)
{
	if (likely(vma->anon_vma))
		return 0;
	mm_struct *mm = vma->vm_mm;
	anon_vma *allocated = nullptr;
	anon_vma *av = find_mergeable_anon_vma(vma);
	if (!av) {
		av = anon_vma_alloc();
		if (unlikely(!av))
			return -ENOMEM;
		allocated = av;
	}
	spin_lock(&av->lock);
	spin_lock(&mm->page_table_lock);
	if (likely(!vma->anon_vma)) {
		vma->anon_vma = av;
		list_add_tail(&vma->anon_vma_node, &av->head);
		allocated = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	spin_unlock(&av->lock);
	if (unlikely(allocated))
		anon_vma_free(allocated);
	return 0;
}

void __anon_vma_merge(vm_area_struct *, vm_area_struct *next) { list_del(&next->anon_vma_node); }

void __anon_vma_link(vm_area_struct *vma)
{
	if (vma->anon_vma)
		list_add_tail(&vma->anon_vma_node, &vma->anon_vma->head);
}

void anon_vma_link(vm_area_struct *vma)
{
	anon_vma *av = vma->anon_vma;
	if (!av)
		return;
	spin_lock(&av->lock);
	list_add_tail(&vma->anon_vma_node, &av->head);
	spin_unlock(&av->lock);
}

void anon_vma_unlink(vm_area_struct *vma)
{
	anon_vma *av = vma->anon_vma;
	if (!av)
		return;
	spin_lock(&av->lock);
	list_del(&vma->anon_vma_node);
	bool empty = list_empty(&av->head);
	spin_unlock(&av->lock);
	if (empty)
		anon_vma_free(av);
}
}
