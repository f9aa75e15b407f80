// Host version of the vmalloc interface: page-aligned memory from the C library, zeroed
// where the variant zeroes.
#include <cstdlib>
#include <cstring>

#include <quorv/vmalloc.h>

namespace {
void *host_vmalloc(unsigned long size, bool zero)
{
	if (!size || size > (1UL << 30))
		return nullptr;
	unsigned long rounded = (size + 4095) & ~4095UL;
	void *p = aligned_alloc(4096, rounded);
	if (p && zero)
		memset(p, 0, rounded);
	return p;
}
}

extern "C" {
void *vmalloc(unsigned long size) { return host_vmalloc(size, false); }
void *vmalloc_user(unsigned long size) { return host_vmalloc(size, true); }
void *vmalloc_node(unsigned long size, int) { return host_vmalloc(size, false); }
void *vmalloc_exec(unsigned long size) { return host_vmalloc(size, false); }
void *vmalloc_32(unsigned long size) { return host_vmalloc(size, false); }
void *vmalloc_32_user(unsigned long size) { return host_vmalloc(size, true); }
void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t) { return host_vmalloc(size, gfp_mask & GFP_ZERO); }
void *ub_vmalloc(unsigned long size) { return host_vmalloc(size, false); }
void *ub_vmalloc_node(unsigned long size, int) { return host_vmalloc(size, false); }
void *vmalloc_best(unsigned long size) { return host_vmalloc(size, false); }
void *ub_vmalloc_best(unsigned long size) { return host_vmalloc(size, false); }
void vfree(const void *addr) { free(const_cast<void *>(addr)); }
}
