// Host stand-in for physical memory: frame i of a static block is described by the i-th
// descriptor of a map of its own, reached through mem_map as the kernel reaches any frame
// (the block's frame numbers are its host addresses seen through the direct mapping). Page
// blocks come from kmalloc, and the bit-wait tables are one shared table. The block and its
// descriptors start zeroed for every test.
#include <cstring>

#include "host_kernel.h"
#include "mem_map_host.h"

#include <quorv/bug.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/show_mem.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

namespace {
alignas(4096) unsigned char ram[host_ram_pages * 4096];
page host_mem_map[host_ram_pages];
wait_queue_head_t bit_wait_table[256];
DEFINE_SPINLOCK(bit_wait_lock);
bool bit_wait_ready;

unsigned long ram_start_pfn() { return __pa(ram) >> PAGE_SHIFT; }

void mem_map_host_reset()
{
	memset(ram, 0, sizeof(ram));
	memset(host_mem_map, 0, sizeof(host_mem_map));
	mem_map = (page *)((unsigned long)host_mem_map - ram_start_pfn() * sizeof(page));
}
HOST_RESET_HOOK(mem_map_host_reset);
}

unsigned char *host_ram(void) { return ram; }

extern "C" {
page *mem_map;

void *page_address(const page *pg)
{
	unsigned long idx = (unsigned long)(pg - host_mem_map);
	BUG_ON(idx >= host_ram_pages);
	return ram + (idx << PAGE_SHIFT);
}

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	return (unsigned long)kmalloc(4096UL << order, gfp);
}

void free_pages(unsigned long addr, unsigned int)
{
	if (addr)
		kfree((void *)addr);
}

pglist_data *first_online_pgdat(void) { return nullptr; }
pglist_data *next_online_pgdat(pglist_data *) { return nullptr; }
zone *next_zone(zone *) { return nullptr; }
zoneref *next_zones_zonelist(zoneref *z, enum zone_type, void *, struct zone **zone)
{
	*zone = nullptr;
	return z;
}
}

wait_queue_head_t *zone_bit_wait_table(const void *, unsigned int *bits)
{
	spin_lock(&bit_wait_lock);
	if (!bit_wait_ready) {
		for (wait_queue_head_t &q : bit_wait_table)
			init_waitqueue_head(&q);
		bit_wait_ready = true;
	}
	spin_unlock(&bit_wait_lock);
	*bits = 8;
	return bit_wait_table;
}

// The memory summary has only its heading, so that callers' output can be checked.
extern "C" void show_mem(void)
{
	printk(KERN_INFO "Mem-Info:\n");
}
