// Host stand-in for physical memory: frame i is page i of a static block, described by
// mem_map[i]. Addresses outside the block have no descriptor. The block and its descriptors
// start zeroed for every test.
#include <cstring>

#include "host_kernel.h"
#include "mem_map_host.h"

#include <quorv/bug.h>
#include <quorv/printk.h>
#include <quorv/show_mem.h>

namespace {
alignas(4096) unsigned char ram[host_ram_pages * 4096];
page host_mem_map[host_ram_pages];

void mem_map_host_reset()
{
	memset(ram, 0, sizeof(ram));
	memset(host_mem_map, 0, sizeof(host_mem_map));
}
HOST_RESET_HOOK(mem_map_host_reset);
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

// The memory summary has only its heading, so that callers' output can be checked.
extern "C" void show_mem(void)
{
	printk(KERN_INFO "Mem-Info:\n");
}
