// Host stand-in for physical memory: frame i is page i of a static block, described by
// mem_map[i]. Addresses outside the block have no descriptor.
#include "mem_map_host.h"

#include <quorv/bug.h>

namespace {
alignas(4096) unsigned char ram[host_ram_pages * 4096];
page host_mem_map[host_ram_pages];
}

unsigned char *host_ram(void) { return ram; }

extern "C" {
page *mem_map = host_mem_map;

page *virt_to_page(const void *addr)
{
	unsigned long off = (unsigned long)addr - (unsigned long)ram;
	BUG_ON(off >= sizeof(ram));
	return mem_map + (off >> PAGE_SHIFT);
}

void *page_address(const page *pg)
{
	unsigned long idx = (unsigned long)(pg - mem_map);
	BUG_ON(idx >= host_ram_pages);
	return ram + (idx << PAGE_SHIFT);
}
}
