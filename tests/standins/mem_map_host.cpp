// Host stand-in for physical memory: frame i is page i of a static block, described by
// mem_map[i]. Every other host page (heap and stack) has a descriptor of its own in a table
// indexed by its address, as the direct mapping gives every low-memory page one, so that
// scatter lists can describe buffers that kmalloc returned. The block and its descriptors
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
// One descriptor per page of the 32-bit address space; untouched parts cost nothing.
page other_pages[1UL << (32 - PAGE_SHIFT)];

bool in_ram(unsigned long addr) { return addr - (unsigned long)ram < sizeof(ram); }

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
	unsigned long a = (unsigned long)addr;
	if (in_ram(a))
		return mem_map + ((a - (unsigned long)ram) >> PAGE_SHIFT);
	return other_pages + (a >> PAGE_SHIFT);
}

void *page_address(const page *pg)
{
	unsigned long idx = (unsigned long)(pg - mem_map);
	if (idx < host_ram_pages)
		return ram + (idx << PAGE_SHIFT);
	idx = (unsigned long)(pg - other_pages);
	BUG_ON(idx >= sizeof(other_pages) / sizeof(other_pages[0]));
	return (void *)(idx << PAGE_SHIFT);
}
}

// The memory summary has only its heading, so that callers' output can be checked.
extern "C" void show_mem(void)
{
	printk(KERN_INFO "Mem-Info:\n");
}
