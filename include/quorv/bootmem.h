// The boot-time allocator: one bit per page frame of low memory, byte-granular zeroed
// allocations with a goal and a limit, until the page allocator takes the free pages over.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

#define BOOTMEM_DEFAULT 0
#define BOOTMEM_EXCLUSIVE 1

// The low-address limit of the _low forms.
#define ARCH_LOW_ADDRESS_LIMIT 0xffffffffUL

extern "C" {
struct page;
struct pglist_data;

struct bootmem_data {
	unsigned long node_min_pfn;
	unsigned long node_low_pfn;
	void *node_bootmem_map;
	unsigned long last_end_off;
	unsigned long hint_idx;
	list_head list;
};

// One node in this build.
extern bootmem_data bootmem_node_data[1];
extern int bootmem_debug;

// Frame boundaries: end of RAM, end of low memory, first frame the allocator may hand out.
extern unsigned long max_low_pfn;
extern unsigned long min_low_pfn;
extern unsigned long max_pfn;

unsigned long bootmem_bootmap_pages(unsigned long pages);
unsigned long init_bootmem_node(pglist_data *pgdat, unsigned long freepfn, unsigned long startpfn,
				unsigned long endpfn);
unsigned long init_bootmem(unsigned long start, unsigned long pages);

void free_bootmem(unsigned long addr, unsigned long size);
int reserve_bootmem(unsigned long addr, unsigned long size, int flags);
void free_bootmem_node(pglist_data *pgdat, unsigned long physaddr, unsigned long size);
int reserve_bootmem_node(pglist_data *pgdat, unsigned long physaddr, unsigned long size, int flags);

void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal);
// The first frame the boot-time allocator may hand out.
extern unsigned long min_low_pfn;
void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_low(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_node(pglist_data *pgdat, unsigned long size, unsigned long align,
			   unsigned long goal);
void *__alloc_bootmem_node_nopanic(pglist_data *pgdat, unsigned long size, unsigned long align,
				   unsigned long goal);
void *__alloc_bootmem_low_node(pglist_data *pgdat, unsigned long size, unsigned long align,
			       unsigned long goal);

unsigned long free_all_bootmem(void);
unsigned long free_all_bootmem_node(pglist_data *pgdat);
void __free_pages_bootmem(page *pg, unsigned int order);

// The architecture's reservation entry: reserve_bootmem with the same arguments.
int reserve_bootmem_generic(unsigned long phys, unsigned long len, int flags);
}
