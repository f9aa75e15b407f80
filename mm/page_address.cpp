// Frame descriptors and kernel addresses (placeholder: no memory map exists until the zones
// are set up, and nothing is in high memory yet, so only the direct mapping is covered).
#include <asm/page_types.h>
#include <quorv/mm.h>

extern "C" {
page *mem_map;

page *virt_to_page(const void *addr)
{
	return mem_map + (__pa(addr) >> PAGE_SHIFT);
}

void *page_address(const page *pg)
{
	return __va((unsigned long)(pg - mem_map) << PAGE_SHIFT);
}
}
