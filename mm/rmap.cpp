// Reverse mapping: the anchors that tie anonymous pages to the regions mapping them.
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
}  // namespace

extern "C" {
void anon_vma_init(void)
{
	// Lock-free lookups may meet a freed anchor: objects stay anchors until RCU lets go.
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0,
					    SLAB_DESTROY_BY_RCU | SLAB_PANIC | SLAB_UBC, anon_vma_ctor);
}
}
