// Frame descriptors and kernel addresses (placeholder: no memory map exists until the zones
// are set up, and nothing is in high memory yet, so only the direct mapping is covered).
#include <quorv/mm.h>

namespace {
constexpr unsigned long direct_map_base = 0xc0000000UL;
}

extern "C" {
page *mem_map;

page *virt_to_page(const void *addr)
{
	return mem_map + (((unsigned long)addr - direct_map_base) >> PAGE_SHIFT);
}

void *page_address(const page *pg)
{
	return (void *)(direct_map_base + ((unsigned long)(pg - mem_map) << PAGE_SHIFT));
}
}
