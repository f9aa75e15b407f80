// Stand-ins for the page allocator's zone set-up and the vmalloc areas until they exist:
// the active ranges are recorded and freed to the boot-time allocator, the descriptors come
// from boot memory, freed pages are only counted, and areas of the vmalloc window are handed
// out from a small table without page tables of their own.
#include <asm/page_types.h>
#include <asm/pgtable_32_types.h>
#include <asm/setup.h>
#include <quorv/bootmem.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

namespace {

struct active_range {
	unsigned long start_pfn, end_pfn;
};
constexpr int max_active = 256;
active_range early_node_map[max_active];
int nr_nodemap_entries;
unsigned long freed_pages;

constexpr int max_areas = 64;
vm_struct areas[max_areas];
bool area_used[max_areas];

}  // namespace

extern "C" {

void add_active_range(unsigned int, unsigned long start_pfn, unsigned long end_pfn)
{
	for (int i = 0; i < nr_nodemap_entries; i++) {
		active_range *r = &early_node_map[i];
		if (start_pfn <= r->end_pfn && end_pfn >= r->start_pfn) {
			r->start_pfn = min(r->start_pfn, start_pfn);
			r->end_pfn = max(r->end_pfn, end_pfn);
			return;
		}
	}
	if (nr_nodemap_entries >= max_active) {
		printk(KERN_CRIT "More than %d memory regions, truncating\n", max_active);
		return;
	}
	early_node_map[nr_nodemap_entries++] = {start_pfn, end_pfn};
}

void free_bootmem_with_active_regions(int, unsigned long max_low)
{
	for (int i = 0; i < nr_nodemap_entries; i++) {
		const active_range *r = &early_node_map[i];
		if (r->start_pfn >= max_low)
			continue;
		unsigned long end = min(r->end_pfn, max_low);
		free_bootmem(r->start_pfn << PAGE_SHIFT, (end - r->start_pfn) << PAGE_SHIFT);
	}
}

void sparse_memory_present_with_active_regions(int) {}

// Every descriptor starts reserved; the zones themselves come with the page allocator.
void free_area_init_nodes(unsigned long *max_zone_pfn)
{
	unsigned long end = max_zone_pfn[2] ? max_zone_pfn[2] : max_zone_pfn[1];
	// Too many frames for low memory to describe is fatal: the descriptors are not optional.
	page *map = (page *)__alloc_bootmem((unsigned long)min<u64>((u64)end * sizeof(page), ~0UL), 32,
					    0x1000000);
	for (unsigned long pfn = 0; pfn < end; pfn++)
		map[pfn].flags = 1UL << 10;
	mem_map = map;
}

void set_highmem_pages_init(void)
{
	printk(KERN_INFO "Initializing %s for node %d (%08lx:%08lx)\n", "HighMem", 0, highstart_pfn,
	       highend_pfn);
	add_highpages_with_active_regions(0, highstart_pfn, highend_pfn);
	totalram_pages += totalhigh_pages;
}

void __free_pages(page *pg, unsigned int order)
{
	if (pg)
		freed_pages += 1UL << order;
}

unsigned long nr_free_pages(void) { return freed_pages; }


// Addresses are never reused: a freed area's page tables are not cleared here.
vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, void *caller)
{
	static unsigned long next;
	if (next < VMALLOC_START)
		next = VMALLOC_START;
	size = PAGE_ALIGN(size) + PAGE_SIZE;
	unsigned long addr = next;
	if (size < PAGE_SIZE || addr + size < addr || addr + size > VMALLOC_END)
		return nullptr;
	for (int i = 0; i < max_areas; i++) {
		if (area_used[i])
			continue;
		area_used[i] = true;
		areas[i] = {};
		areas[i].addr = (void *)addr;
		areas[i].size = size;
		areas[i].flags = flags;
		areas[i].caller = caller;
		next = addr + size;
		return &areas[i];
	}
	return nullptr;
}

vm_struct *find_vm_area(const void *addr)
{
	for (int i = 0; i < max_areas; i++)
		if (area_used[i] && areas[i].addr == addr)
			return &areas[i];
	return nullptr;
}

vm_struct *remove_vm_area(const void *addr)
{
	vm_struct *area = find_vm_area(addr);
	if (area)
		area_used[area - areas] = false;
	return area;
}
void free_vm_area(vm_struct *area)
{
	if (area)
		remove_vm_area(area->addr);
}
}
