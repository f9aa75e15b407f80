// Bucket arrays of the IPsec tables: small ones from the general allocator, large ones from
// virtual memory or whole pages, freed by the same rule from their size.
#include <quorv/gfp.h>
#include <quorv/mmzone.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>
#include <quorv/xfrm.h>

namespace {

unsigned int hash_order(unsigned int sz)
{
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < sz)
		order++;
	return order;
}

}  // namespace

hlist_head *xfrm_hash_alloc(unsigned int sz)
{
	void *n;
	if (sz <= PAGE_SIZE) {
		n = kzalloc(sz, GFP_KERNEL);
	} else if (hashdist) {
		n = vmalloc(sz);
		if (n)
			memset(n, 0, sz);
	} else {
		n = reinterpret_cast<void *>(
			__get_free_pages(GFP_KERNEL | GFP_NOWARN | GFP_ZERO, hash_order(sz)));
	}
	return static_cast<hlist_head *>(n);
}

void xfrm_hash_free(hlist_head *n, unsigned int sz)
{
	if (sz <= PAGE_SIZE)
		kfree(n);
	else if (hashdist)
		vfree(n);
	else
		free_pages(reinterpret_cast<unsigned long>(n), hash_order(sz));
}
