// Host stand-in for physical memory: every page of the host's 32-bit address space has a
// descriptor, reached through mem_map as the kernel reaches any frame (a host address seen
// through the direct mapping gives its frame number), so that scatter lists can describe
// buffers that kmalloc returned. A small page-aligned block serves as RAM that tests can
// fill; it and its descriptors start zeroed for every test. Page blocks come from kmalloc,
// and the bit-wait tables are one shared table; alloc_pages blocks are page-aligned host
// memory, so that a block's descriptor leads back to it.
#include <cstdlib>
#include <cstring>
#include <set>

#include "host_kernel.h"
#include "mem_map_host.h"

#include <quorv/bug.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/printk.h>
#include <quorv/show_mem.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

namespace {
alignas(4096) unsigned char ram[host_ram_pages * 4096];

// Frame numbers are host addresses minus the direct mapping's offset, modulo 2^32: addresses
// above the offset give frames 0 up, those below it frames from (4 GB - offset) up. One
// descriptor table of twice the address space's pages covers both without wrapping; the
// parts never touched cost nothing.
constexpr unsigned long host_pages = 1UL << (32 - PAGE_SHIFT);
constexpr unsigned long offset_pages = PAGE_OFFSET >> PAGE_SHIFT;
page descriptors[2 * host_pages];

// The alloc_pages blocks: free_pages gives them back to the C library, not to kmalloc.
std::set<unsigned long> &page_blocks()
{
	static std::set<unsigned long> blocks;
	return blocks;
}

wait_queue_head_t bit_wait_table[256];
DEFINE_SPINLOCK(bit_wait_lock);
bool bit_wait_ready;

void mem_map_host_reset()
{
	memset(ram, 0, sizeof(ram));
	memset(virt_to_page(ram), 0, host_ram_pages * sizeof(page));
}
HOST_RESET_HOOK(mem_map_host_reset);
}

unsigned char *host_ram(void) { return ram; }

extern "C" {
page *mem_map = descriptors + offset_pages;
// The one node every page descriptor's zone index points into.
pglist_data contig_page_data;
// Set by the freezer while every task is frozen; nothing here kills for memory.
char oom_killer_disabled;

// The one active range of frames: the block that serves as RAM.
void work_with_active_regions(int, work_fn_t *work_fn, void *data)
{
	unsigned long start = virt_to_pfn(ram);
	work_fn(start, start + host_ram_pages, data);
}

void *page_address(const page *pg) { return lowmem_page_address(pg); }

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	return (unsigned long)kmalloc(4096UL << order, gfp);
}

void free_pages(unsigned long addr, unsigned int)
{
	if (!addr)
		return;
	if (page_blocks().erase(addr))
		free((void *)addr);
	else
		kfree((void *)addr);
}

page *__alloc_pages_nodemask(gfp_t gfp, unsigned int order, zonelist *, void *)
{
	size_t bytes = 4096UL << order;
	void *p = aligned_alloc(4096, bytes);
	if (!p)
		return nullptr;
	if (gfp & GFP_ZERO)
		memset(p, 0, bytes);
	page_blocks().insert((unsigned long)p);
	return virt_to_page(p);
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
