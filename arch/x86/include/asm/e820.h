// The firmware memory map: the kernel's copy of the typed physical ranges, its repair and
// editing, the questions asked of it, and the list of ranges reserved before the boot-time
// allocator exists.
#pragma once

#include <asm/bootparam.h>
#include <quorv/types.h>

#define E820_X_MAX (E820MAX + 3)  // room for the extended map and later splits

// The legacy BIOS area below 1 MB: video memory and ROMs.
#define BIOS_BEGIN 0x000a0000UL
#define BIOS_END 0x00100000UL

#define E820_RAM 1
#define E820_RESERVED 2
#define E820_ACPI 3
#define E820_NVS 4
#define E820_UNUSABLE 5
#define E820_RESERVED_KERN 128  // RAM the kernel keeps for itself: printed as RAM, never allocated

#define MAX_EARLY_RES 20

// The setup_data node type that carries more e820 entries.
#define SETUP_E820_EXT 1
// A loader's setup_data list is followed this far and no further (it may be a cycle).
#define SETUP_DATA_MAX_NODES 64

// Physical addresses the gap search and the end-of-RAM limits work with.
#define MAX_ARCH_PFN 0x1000000UL  // 64 GB with PAE
#define MAX_GAP_END 0x100000000ULL

extern "C" {
struct e820map {
	u32 nr_map;
	e820entry map[E820_X_MAX];
} __attribute__((packed));
static_assert(sizeof(e820map) == 4 + 20 * E820_X_MAX);

struct early_res {
	u64 start, end;  // end exclusive; 0 marks a free slot and the end of the used part
	char name[16];
	char overlap_ok;
};
static_assert(sizeof(early_res) == 36);

extern e820map e820;
extern e820map e820_saved;
extern early_res early_res[MAX_EARLY_RES];
// Start of the PCI memory window, chosen from the largest gap below 4 GB.
extern unsigned long pci_mem_start;
// Set when "mem=" or "memmap=" changed the map.
extern int userdef;

// Map set-up and repair.
void setup_memory_map(void);
const char *default_machine_specific_memory_setup(void);
int sanitize_e820_map(e820entry *biosmap, int max_nr_map, u32 *pnr_map);
void e820_add_region(u64 start, u64 size, int type);
u64 e820_update_range(u64 start, u64 size, unsigned old_type, unsigned new_type);
u64 e820_update_range_saved(u64 start, u64 size, unsigned old_type, unsigned new_type);
u64 e820_remove_range(u64 start, u64 size, unsigned old_type, int checktype);
void update_e820(void);
void parse_e820_ext(setup_data *sdata, unsigned long pa_data);
void e820_reserve_setup_data(void);
void finish_e820_parsing(void);
void e820_print_map(const char *who);

// Questions.
int e820_any_mapped(u64 start, u64 end, unsigned type);
int e820_all_mapped(u64 start, u64 end, unsigned type);
unsigned long e820_end_of_ram_pfn(void);
unsigned long e820_end_of_low_ram_pfn(void);
int e820_search_gap(unsigned long *gapstart, unsigned long *gapsize, unsigned long start_addr,
		    unsigned long long end_addr);
void e820_setup_gap(void);
u64 find_e820_area(u64 start, u64 end, u64 size, u64 align);
u64 find_e820_area_size(u64 start, u64 *sizep, u64 align);
u64 early_reserve_e820(u64 startt, u64 sizet, u64 align);
int e820_find_active_region(const e820entry *ei, unsigned long start_pfn, unsigned long last_pfn,
			    unsigned long *ei_startpfn, unsigned long *ei_endpfn);
void e820_register_active_regions(int nid, unsigned long start_pfn, unsigned long last_pfn);
u64 e820_hole_size(u64 start, u64 end);

// Publication.
void e820_reserve_resources(void);
void e820_reserve_resources_late(void);
void e820_mark_nosave_regions(unsigned long limit_pfn);
int e820_mark_nvs_memory(void);

// Early reservations (end exclusive).
void reserve_early(u64 start, u64 end, const char *name);
void reserve_early_overlap_ok(u64 start, u64 end, const char *name);
void free_early(u64 start, u64 end);
void early_res_to_bootmem(u64 start, u64 end);
// Moves *addrp past every reservation that overlaps [*addrp, *addrp + size), keeping it
// aligned; true when the block then ends at or below limit.
bool early_res_skip(u64 *addrp, u64 size, u64 align, u64 limit);
// Trims the free candidate [*addrp, *addrp + *sizep) against the reservations; true when a
// free part remains (it then ends where the candidate ended or where a reservation starts).
bool early_res_trim(u64 *addrp, u64 *sizep, u64 align);
}
