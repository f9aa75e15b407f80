// Host page blocks for tests that keep the object allocator on the C library: a block is a
// kmalloc block of its size, so kfree and ksize work on it as on any large kmalloc block.
#include <quorv/gfp.h>
#include <quorv/slab.h>

extern "C" {
unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	return (unsigned long)__kmalloc(4096UL << order, gfp & ~GFP_COMP);
}

void free_pages(unsigned long addr, unsigned int)
{
	if (addr)
		kfree((void *)addr);
}
}
