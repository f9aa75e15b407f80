// The firmware memory map: taken from the zero page (or the older size fields), repaired,
// extended by setup_data nodes, edited by "mem=" and "memmap=", asked for free areas and the
// PCI gap, and published as resources. Everything the firmware or the user gave is bounded:
// entry counts by the map's size, ends that wrap make the repair refuse the map.
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/early_printk.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/firmware-map.h>
#include <quorv/suspend.h>
#include <quorv/printk.h>
#include <quorv/string.h>


extern "C" {
// Builds and edits the physical memory map that early boot relies on. setup_memory_map fills e820
// and copies it to e820_saved; the "mem=" and "memmap=" options then edit e820 alone. Edits may
// leave entries overlapping or out of order, so sanitize_e820_map is run after them to restore a
// sorted map without overlaps, which the gap search, coverage test and nosave marking need. Later
// steps take free areas from the map and publish it as resources, in an early and a late pass that
// share one array.
e820map e820;
e820map e820_saved;
// Set once the user has changed the map; finish_e820_parsing repairs and prints the map just in
// that case.
int userdef;
}

namespace {

constexpr u64 u64_max = ~0ULL;

// The mask works for powers of two: 0x1234 aligned to 0x1000 gives 0x2000. An alignment of 0 or 1
// leaves x as it is.
u64 align_up(u64 x, u64 align)
{
	if (align <= 1)
		return x;
	return (x + align - 1) & ~(align - 1);
}

// start + size clipped so that the end stays below 2^64.
u64 clip_size(u64 start, u64 size)
{
	return size > u64_max - start ? u64_max - start : size;
}

const char *type_name(unsigned type)
{
	switch (type) {
	case E820_RAM:
	case E820_RESERVED_KERN:
		return "(usable)";
	case E820_RESERVED:
		return "(reserved)";
	case E820_ACPI:
		return "(ACPI data)";
	case E820_NVS:
		return "(ACPI NVS)";
	case E820_UNUSABLE:
		return "(unusable)";
	default:
		// Null tells print_type to print the number instead.
		return nullptr;
	}
}

void print_type(unsigned type)
{
	const char *name = type_name(type);
	if (name)
		printk(KERN_CONT "%s", name);
	else
		printk(KERN_CONT "type %u", type);
}

void add_region(e820map *m, u64 start, u64 size, int type)
{
	// A full map drops the new entry with a message; callers get no error back.
	if (m->nr_map >= E820_X_MAX) {
		printk(KERN_ERR "Ooops! Too many entries in the memory map!\n");
		return;
	}
	m->map[m->nr_map++] = {start, size, (u32)type};
}

// The repair's work areas: two change points per entry, the open entries, the output.
struct change_member {
	e820entry *pbios;
	u64 addr;
};
// These arrays are static and shared by every repair, so two repairs must not run at the same
// time.
change_member change_point_list[2 * E820_X_MAX];
change_member *change_point[2 * E820_X_MAX];
e820entry *overlap_list[E820_X_MAX];
e820entry new_bios[E820_X_MAX];

// A point is recognised as a start by its address alone, so an entry of size 0 would have two
// starts and no end; the repair leaves such entries out.
bool is_start(const change_member *c) { return c->addr == c->pbios->addr; }

// At one address every start point sorts before every end point; otherwise stable.
bool sorts_before(const change_member *a, const change_member *b)
{
	if (a->addr != b->addr)
		return a->addr < b->addr;
	// Thanks to this order, touching entries of one type merge. With RAM at 0-100 and 100-200, the
	// second opens at 100 before the first closes, the type never changes there, and the result is
	// 0-200.
	return is_start(a) && !is_start(b);
}

const char *memory_setup_from_sizes()
{
	const char *who;
	u32 mem_size;
	u16 ext_mem_k;
	// This size is 16 bits of kilobytes, so it cannot express more than 65535 KB above 1 MB; the
	// larger of the two sizes wins.
	memcpy(&ext_mem_k, &boot_params.screen_info[2], sizeof(ext_mem_k));
	if (ext_mem_k > boot_params.alt_mem_k) {
		mem_size = ext_mem_k;
		who = "BIOS-88";
	} else {
		mem_size = boot_params.alt_mem_k;
		who = "BIOS-e801";
	}
	// Drops whatever append_e820_map had added before it gave up on the firmware's map.
	e820.nr_map = 0;
	e820_add_region(0, 0x9f000, E820_RAM);
	// The size counts from 1 MB up and is in kilobytes, hence the shift by 10.
	e820_add_region(0x100000, (u64)mem_size << 10, E820_RAM);
	return who;
}

// Copies the firmware's entries; false (nothing usable) on fewer than two or a wrapping end.
bool append_e820_map(const e820entry *biosmap, int nr_map)
{
	if (nr_map < 2)
		return false;
	for (int i = 0; i < nr_map; i++) {
		u64 start = biosmap[i].addr, size = biosmap[i].size;
		if (start + size < start)
			return false;
		e820_add_region(start, size, biosmap[i].type);
	}
	return true;
}

unsigned long e820_end_pfn(unsigned long limit_pfn, unsigned type)
{
	unsigned long last_pfn = 0;
	for (u32 i = 0; i < e820.nr_map; i++) {
		const e820entry *ei = &e820.map[i];
		if (ei->type != type)
			continue;
		u64 start_pfn = ei->addr >> PAGE_SHIFT;
		// The end is rounded down, so a partial last page is not counted: an end of 0x5800 gives
		// page 5 with 4 KB pages.
		u64 end_pfn = (ei->addr + ei->size) >> PAGE_SHIFT;
		if (start_pfn >= limit_pfn)
			continue;
		// An entry that crosses the limit settles the answer, since no result can be higher than
		// the limit.
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = (unsigned long)end_pfn;
	}
	if (last_pfn > MAX_ARCH_PFN)
		last_pfn = MAX_ARCH_PFN;
	printk(KERN_INFO "last_pfn = %#lx max_arch_pfn = %#lx\n", last_pfn, MAX_ARCH_PFN);
	return last_pfn;
}

u64 update_range(e820map *m, u64 start, u64 size, unsigned old_type, unsigned new_type)
{
	// Entries appended below carry new_type. Were it equal to old_type, the scan would match them
	// again and count them twice.
	BUG_ON(old_type == new_type);
	size = clip_size(start, size);
	u64 end = start + size;
	u64 real_updated_size = 0;
	printk(KERN_DEBUG "e820 update range: %016llx - %016llx ", start, end);
	print_type(old_type);
	printk(KERN_CONT " ==> ");
	print_type(new_type);
	printk(KERN_CONT "\n");

	// The count is read again each time: entries appended here are visited too.
	for (u32 i = 0; i < m->nr_map; i++) {
		e820entry *ei = &m->map[i];
		if (ei->type != old_type)
			continue;
		u64 ei_end = ei->addr + ei->size;
		if (ei->addr >= start && ei_end <= end) {
			ei->type = new_type;
			real_updated_size += ei->size;
			continue;
		}
		// The range lies strictly inside the entry, which becomes three. For RAM at 0-100 and a
		// range of 40-60, 40-60 is appended with the new type and 60-100 with the old one, and the
		// entry shrinks by 100 - 40 to 0-40.
		if (ei->addr < start && ei_end > end) {
			add_region(m, start, size, new_type);
			add_region(m, end, ei_end - end, ei->type);
			ei->size -= ei_end - start;
			real_updated_size += size;
			continue;
		}
		u64 final_start = max(start, ei->addr);
		u64 final_end = min(end, ei_end);
		if (final_start >= final_end)
			continue;
		add_region(m, final_start, final_end - final_start, new_type);
		u64 cut = final_end - final_start;
		real_updated_size += cut;
		ei->size -= cut;
		// An entry that began before the range has lost its tail and keeps its address. One that
		// began inside it has lost its head and must move up to the range's end.
		if (ei->addr < final_start)
			continue;
		ei->addr = final_end;
	}
	return real_updated_size;
}

int parse_memopt(char *p)
{
	if (!p)
		return -EINVAL;
	// This value turns off a CPU feature and leaves the map alone.
	if (!strcmp(p, "nopentium")) {
		setup_clear_cpu_cap(X86_FEATURE_PSE);
		return 0;
	}
	userdef = 1;
	u64 mem_size = memparse(p, &p);
	// "mem=512M" removes RAM from 0x20000000 up: an entry of 0x100000-0x40000000 loses 0x20000000
	// bytes and ends at 0x20000000. Entries of other types stay.
	e820_remove_range(mem_size, u64_max - mem_size, E820_RAM, 1);
	return 0;
}
early_param("mem", parse_memopt);

int parse_memmap_opt(char *p)
{
	if (!p)
		return -EINVAL;
	if (!strncmp(p, "exactmap", 8)) {
		// Empties the map, so that the "memmap=" regions given after this one define it.
		e820.nr_map = 0;
		userdef = 1;
		return 0;
	}
	char *oldp = p;
	u64 mem_size = memparse(p, &p);
	// No number was read if the pointer did not move.
	if (p == oldp)
		return -EINVAL;
	userdef = 1;
	if (*p == '@' || *p == '#' || *p == '$') {
		// "memmap=64M@16M" adds 64 MB of RAM at 16 MB; '#' marks the region as ACPI data and '$'
		// as reserved. A size without any of these acts like "mem=".
		int type = *p == '@' ? E820_RAM : *p == '#' ? E820_ACPI : E820_RESERVED;
		u64 start_at = memparse(p + 1, &p);
		e820_add_region(start_at, mem_size, type);
	} else {
		e820_remove_range(mem_size, u64_max - mem_size, E820_RAM, 1);
	}
	return *p == '\0' ? 0 : -EINVAL;
}
early_param("memmap", parse_memmap_opt);

const char *resource_name(unsigned type)
{
	switch (type) {
	case E820_RESERVED_KERN:
	case E820_RAM:
		return "System RAM";
	case E820_ACPI:
		return "ACPI Tables";
	case E820_NVS:
		return "ACPI Non-volatile Storage";
	case E820_UNUSABLE:
		return "Unusable memory";
	default:
		return "reserved";
	}
}

// Links the two resource passes: entry i here belongs to e820.map[i], so the map's order and count
// must not change between them.
resource *e820_res;

u64 ram_alignment(resource_size_t pos)
{
	unsigned long mb = (unsigned long)(pos >> 20);
	if (!mb)
		return 64 * 1024;
	if (mb < 16)
		return 1024 * 1024;
	return 64 * 1024 * 1024;
}

}  // namespace

extern "C" {

// Rebuilds the map by sweeping over the sorted points where entries start and end, tracking which
// entries are open. On -1 both the map and the count are untouched, so callers store the new count
// just on success.
int sanitize_e820_map(e820entry *biosmap, int max_nr_map, u32 *pnr_map)
{
	u32 old_nr = *pnr_map;
	// A lone entry has nothing to overlap with, so a map this short is left as it is.
	if (old_nr < 2)
		return -1;
	// The work arrays hold E820_X_MAX entries, and a larger map would write past them.
	BUG_ON(max_nr_map < 0 || max_nr_map > E820_X_MAX || old_nr > (u32)max_nr_map);

	for (u32 i = 0; i < old_nr; i++) {
		if (biosmap[i].addr + biosmap[i].size < biosmap[i].addr)
			return -1;
	}

	u32 chgidx = 0;
	for (u32 i = 0; i < old_nr; i++) {
		if (biosmap[i].size == 0)
			continue;
		change_point_list[chgidx] = {&biosmap[i], biosmap[i].addr};
		change_point[chgidx] = &change_point_list[chgidx];
		chgidx++;
		change_point_list[chgidx] = {&biosmap[i], biosmap[i].addr + biosmap[i].size};
		change_point[chgidx] = &change_point_list[chgidx];
		chgidx++;
	}
	u32 chg_nr = chgidx;

	// Insertion sort: the same order the adjacent-swap passes give, in fewer steps.
	for (u32 i = 1; i < chg_nr; i++) {
		change_member *c = change_point[i];
		u32 j = i;
		while (j > 0 && sorts_before(c, change_point[j - 1])) {
			change_point[j] = change_point[j - 1];
			j--;
		}
		change_point[j] = c;
	}

	u32 overlap_entries = 0, new_bios_entry = 0;
	unsigned last_type = 0;
	u64 last_addr = 0;
	for (chgidx = 0; chgidx < chg_nr; chgidx++) {
		change_member *c = change_point[chgidx];
		if (is_start(c)) {
			overlap_list[overlap_entries++] = c->pbios;
		} else {
			for (u32 i = 0; i < overlap_entries; i++) {
				if (overlap_list[i] == c->pbios) {
					// The last open entry fills the freed place. Order does not matter, as the
					// list is only searched for the highest type.
					overlap_list[i] = overlap_list[--overlap_entries];
					break;
				}
			}
		}
		unsigned current_type = 0;
		for (u32 i = 0; i < overlap_entries; i++) {
			// Where entries overlap, the highest type number wins. RAM (1) at 0-100 with a
			// reserved entry (2) at 50-60 comes out as RAM 0-50, reserved 50-60 and RAM 60-100. A
			// type of 0 means that no entry is open: a hole.
			if (overlap_list[i]->type > current_type)
				current_type = overlap_list[i]->type;
		}
		if (current_type != last_type) {
			if (last_type != 0) {
				new_bios[new_bios_entry].size = c->addr - last_addr;
				// Two type changes at one address give a region of size 0; its slot is not counted
				// and the next region overwrites it.
				if (new_bios[new_bios_entry].size != 0)
					if (++new_bios_entry >= (u32)max_nr_map)
						break;
			}
			if (current_type != 0) {
				new_bios[new_bios_entry].addr = c->addr;
				new_bios[new_bios_entry].type = current_type;
				last_addr = c->addr;
			}
			last_type = current_type;
		}
	}

	// The input is overwritten at the very end because the change points still refer to its
	// entries during the sweep.
	memcpy(biosmap, new_bios, new_bios_entry * sizeof(e820entry));
	*pnr_map = new_bios_entry;
	return 0;
}

void e820_add_region(u64 start, u64 size, int type)
{
	add_region(&e820, start, size, type);
}

void e820_print_map(const char *who)
{
	for (u32 i = 0; i < e820.nr_map; i++) {
		printk(KERN_INFO " %s: %016llx - %016llx ", who, e820.map[i].addr,
		       e820.map[i].addr + e820.map[i].size);
		print_type(e820.map[i].type);
		printk(KERN_CONT "\n");
	}
}

const char *default_machine_specific_memory_setup(void)
{
	u32 new_nr = boot_params.e820_entries;
	// The count comes from the boot loader and must be cut to the array's size before the repair,
	// which halts on a larger one.
	if (new_nr > E820MAX)
		new_nr = E820MAX;
	// The result can be ignored: a refused map keeps its count, and append_e820_map tests for the
	// same two conditions again.
	sanitize_e820_map(boot_params.e820_map, E820MAX, &new_nr);
	boot_params.e820_entries = (u8)new_nr;
	if (append_e820_map(boot_params.e820_map, boot_params.e820_entries))
		return "BIOS-e820";
	return memory_setup_from_sizes();
}

void setup_memory_map(void)
{
	const char *who = x86_init.resources.memory_setup();
	memcpy(&e820_saved, &e820, sizeof(e820map));
	printk(KERN_INFO "BIOS-provided physical RAM map:\n");
	e820_print_map(who);
}

u64 e820_update_range(u64 start, u64 size, unsigned old_type, unsigned new_type)
{
	return update_range(&e820, start, size, old_type, new_type);
}

u64 e820_update_range_saved(u64 start, u64 size, unsigned old_type, unsigned new_type)
{
	return update_range(&e820_saved, start, size, old_type, new_type);
}

u64 e820_remove_range(u64 start, u64 size, unsigned old_type, int checktype)
{
	size = clip_size(start, size);
	u64 end = start + size;
	u64 real_removed_size = 0;
	for (u32 i = 0; i < e820.nr_map; i++) {
		e820entry *ei = &e820.map[i];
		// With checktype 0, old_type is ignored and entries of any type are cut.
		if (checktype && ei->type != old_type)
			continue;
		u64 ei_end = ei->addr + ei->size;
		if (ei->addr >= start && ei_end <= end) {
			real_removed_size += ei->size;
			// A removed entry stays in the array with size 0 until the next repair drops it.
			memset(ei, 0, sizeof(*ei));
			continue;
		}
		u64 final_start = max(start, ei->addr);
		u64 final_end = min(end, ei_end);
		if (final_start >= final_end)
			continue;
		real_removed_size += final_end - final_start;
		ei->size -= final_end - final_start;
		if (ei->addr < final_start)
			continue;
		ei->addr = final_end;
	}
	return real_removed_size;
}

void update_e820(void)
{
	u32 nr_map = e820.nr_map;
	if (sanitize_e820_map(e820.map, E820_X_MAX, &nr_map))
		return;
	e820.nr_map = nr_map;
	printk(KERN_INFO "modified physical RAM map:\n");
	e820_print_map("modified");
}

void parse_e820_ext(setup_data *sdata, unsigned long pa_data)
{
	// The caller mapped the node's first page; a longer node is mapped again whole.
	u64 map_len = (u64)sdata->len + sizeof(setup_data);
	if (map_len > PAGE_SIZE) {
		sdata = (setup_data *)early_ioremap(pa_data, (unsigned long)min<u64>(map_len, ~0UL));
		if (!sdata)
			return;
	}
	// A trailing part of an entry is ignored by the division.
	u32 entries = sdata->len / sizeof(e820entry);
	const e820entry *extmap = (const e820entry *)sdata->data;
	for (u32 i = 0; i < entries; i++) {
		e820entry e;
		// Copied out, so the node's data need not be aligned for e820entry.
		memcpy(&e, &extmap[i], sizeof(e));
		if (e.addr + e.size < e.addr)
			break;
		// A full map takes nothing more: one message, not one per entry.
		bool full = e820.nr_map >= E820_X_MAX;
		e820_add_region(e.addr, e.size, e.type);
		if (full)
			break;
	}
	u32 nr_map = e820.nr_map;
	if (!sanitize_e820_map(e820.map, E820_X_MAX, &nr_map))
		e820.nr_map = nr_map;
	// The same test as at the mapping above: a node within one page still belongs to the caller's
	// mapping, which must not be undone here.
	if (map_len > PAGE_SIZE)
		early_iounmap(sdata, (unsigned long)min<u64>(map_len, ~0UL));
	printk(KERN_INFO "extended physical RAM map:\n");
	e820_print_map("extended");
}

void finish_e820_parsing(void)
{
	if (!userdef)
		return;
	u32 nr = e820.nr_map;
	if (sanitize_e820_map(e820.map, E820_X_MAX, &nr) < 0) {
		early_printk("Invalid user supplied memory map\n");
		panic("Invalid user supplied memory map");
	}
	e820.nr_map = nr;
	printk(KERN_INFO "user-defined physical RAM map:\n");
	e820_print_map("user");
}

int e820_any_mapped(u64 start, u64 end, unsigned type)
{
	for (u32 i = 0; i < e820.nr_map; i++) {
		const e820entry *ei = &e820.map[i];
		// Type 0 matches every entry. Ranges include their start but not their end, so an entry
		// that merely touches the range does not count.
		if (type && ei->type != type)
			continue;
		if (ei->addr >= end || ei->addr + ei->size <= start)
			continue;
		return 1;
	}
	return 0;
}

int e820_all_mapped(u64 start, u64 end, unsigned type)
{
	for (u32 i = 0; i < e820.nr_map; i++) {
		const e820entry *ei = &e820.map[i];
		if (type && ei->type != type)
			continue;
		if (ei->addr >= end || ei->addr + ei->size <= start)
			continue;
		// Each matching entry moves start to its own end, which needs a map in ascending order.
		// For 0x1000-0x5000 over entries 0x0-0x3000 and 0x3000-0x8000, start becomes 0x3000 and
		// then 0x8000, and the range is covered.
		if (ei->addr <= start)
			start = ei->addr + ei->size;
		if (start >= end)
			return 1;
	}
	return 0;
}

unsigned long e820_end_of_ram_pfn(void)
{
	return e820_end_pfn(MAX_ARCH_PFN, E820_RAM);
}

unsigned long e820_end_of_low_ram_pfn(void)
{
	return e820_end_pfn(1UL << (32 - PAGE_SHIFT), E820_RAM);
}

// Walks the map from the top down, with last holding the lowest start seen so far. The caller must
// set *gapsize beforehand: it is the smallest gap accepted, and it grows with each find. With last
// at 0xfec00000 and an entry ending at 0x7ff00000, the gap is 0x7ed00000 bytes. Between equal gaps
// the lower one wins.
int e820_search_gap(unsigned long *gapstart, unsigned long *gapsize, unsigned long start_addr,
		    unsigned long long end_addr)
{
	unsigned long long last = end_addr && end_addr < MAX_GAP_END ? end_addr : MAX_GAP_END;
	int found = 0;
	for (int i = (int)e820.nr_map - 1; i >= 0; i--) {
		unsigned long long start = e820.map[i].addr;
		unsigned long long end = start + e820.map[i].size;
		if (end < start_addr)
			continue;
		// Gaps lie below 4 GB, so they fit the unsigned longs.
		if (last > end && last - end >= *gapsize) {
			*gapsize = (unsigned long)(last - end);
			*gapstart = (unsigned long)end;
			found = 1;
		}
		if (start < last)
			last = start;
	}
	return found;
}

void e820_setup_gap(void)
{
	// These values stand if no gap of at least 4 MB is found: the PCI space then starts at 256 MB.
	unsigned long gapstart = 0x10000000, gapsize = 0x400000;
	e820_search_gap(&gapstart, &gapsize, 0, MAX_GAP_END);
	pci_mem_start = gapstart;
	printk(KERN_INFO "Allocating PCI resources starting at %lx (gap: %lx:%lx)\n", pci_mem_start,
	       gapstart, gapsize);
}

u64 find_e820_area(u64 start, u64 end, u64 size, u64 align)
{
	for (u32 i = 0; i < e820.nr_map; i++) {
		const e820entry *ei = &e820.map[i];
		if (ei->type != E820_RAM)
			continue;
		u64 ei_last = ei->addr + ei->size;
		u64 addr = align_up(ei->addr, align);
		if (addr < start)
			addr = align_up(start, align);
		if (addr >= ei_last)
			continue;
		// The reservation check receives the address by pointer and may move it, so the upper
		// limit is tested afterwards.
		if (!early_res_skip(&addr, size, align, ei_last) || addr + size > end)
			continue;
		return addr;
	}
	// Failure is all ones rather than 0, because 0 is a possible address.
	return u64_max;
}

u64 find_e820_area_size(u64 start, u64 *sizep, u64 align)
{
	for (u32 i = 0; i < e820.nr_map; i++) {
		const e820entry *ei = &e820.map[i];
		if (ei->type != E820_RAM)
			continue;
		u64 ei_last = ei->addr + ei->size;
		u64 addr = align_up(ei->addr, align);
		if (addr < start)
			addr = align_up(start, align);
		if (addr >= ei_last)
			continue;
		*sizep = ei_last - addr;
		if (!early_res_trim(&addr, sizep, align))
			continue;
		return addr;
	}
	return u64_max;
}

u64 early_reserve_e820(u64 startt, u64 sizet, u64 align)
{
	u64 size = 0, start = startt, addr;
	for (;;) {
		addr = find_e820_area_size(start, &size, align);
		if (addr == u64_max)
			return 0;
		if (size >= sizet)
			break;
		// Gives up if the next search would not start any higher, which would loop for ever.
		if (addr + size <= start)
			return 0;
		start = addr + size;
	}
	// Areas beyond the memory mapped so far are cut off or refused.
	u64 top = (u64)max_pfn_mapped << PAGE_SHIFT;
	if (addr >= top)
		return 0;
	if (addr + size > top)
		size = top - addr;
	if (size < sizet)
		return 0;
	// Takes the block from the top of the area and rounds down. An area of 0x100000-0x110000, a
	// size of 0x2800 and an alignment of 0x1000 give 0x10d800, rounded to 0x10d000. Rounding may
	// fall below the area, hence the next test.
	u64 newaddr = (addr + size - sizet) & ~(align ? align - 1 : 0);
	if (newaddr < addr)
		return 0;
	e820_update_range(newaddr, sizet, E820_RAM, E820_RESERVED);
	// Both maps are changed, so the block also shows as reserved in the firmware map built from
	// e820_saved.
	e820_update_range_saved(newaddr, sizet, E820_RAM, E820_RESERVED);
	printk(KERN_INFO "update e820 for early_reserve_e820\n");
	update_e820();
	u32 nr = e820_saved.nr_map;
	if (!sanitize_e820_map(e820_saved.map, E820_X_MAX, &nr))
		e820_saved.nr_map = nr;
	return newaddr;
}

int e820_find_active_region(const e820entry *ei, unsigned long start_pfn, unsigned long last_pfn,
			    unsigned long *ei_startpfn, unsigned long *ei_endpfn)
{
	u64 align = PAGE_SIZE;
	// Start rounds up and end rounds down, so just whole pages count: with 4 KB pages,
	// 0x1800-0x5800 gives pages 2 to 5, the last not included.
	u64 s = align_up(ei->addr, align) >> PAGE_SHIFT;
	u64 e = (ei->addr + ei->size) >> PAGE_SHIFT;
	if (s >= e || ei->type != E820_RAM || e <= start_pfn || s >= last_pfn)
		return 0;
	if (s < start_pfn)
		s = start_pfn;
	if (e > last_pfn)
		e = last_pfn;
	*ei_startpfn = (unsigned long)s;
	*ei_endpfn = (unsigned long)e;
	return 1;
}

void e820_register_active_regions(int nid, unsigned long start_pfn, unsigned long last_pfn)
{
	unsigned long s, e;
	for (u32 i = 0; i < e820.nr_map; i++) {
		if (e820_find_active_region(&e820.map[i], start_pfn, last_pfn, &s, &e))
			add_active_range(nid, s, e);
	}
}

u64 e820_hole_size(u64 start, u64 end)
{
	unsigned long start_pfn = (unsigned long)(start >> PAGE_SHIFT);
	unsigned long last_pfn = (unsigned long)(end >> PAGE_SHIFT);
	unsigned long s, e, ram = 0;
	for (u32 i = 0; i < e820.nr_map; i++) {
		if (e820_find_active_region(&e820.map[i], start_pfn, last_pfn, &s, &e))
			ram += e - s;
	}
	// RAM is counted in whole pages, so the partial pages at an entry's edges count as hole.
	return end - start - ((u64)ram << PAGE_SHIFT);
}

void e820_reserve_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;
	if (!pa_data)
		return;
	bool found = false;
	// The node limit ends the walk even if the list links back to itself.
	for (int n = 0; pa_data && n < SETUP_DATA_MAX_NODES; n++) {
		setup_data *data = (setup_data *)early_memremap((resource_size_t)pa_data, sizeof(*data));
		if (!data)
			break;
		u64 len = (u64)data->len + sizeof(setup_data);
		// Read before the unmapping, after which the node is out of reach.
		u64 next = data->next;
		early_iounmap(data, sizeof(*data));
		found = true;
		// The new type still prints as usable, but the area searches skip it as it is not
		// E820_RAM, so the nodes are not handed out.
		e820_update_range(pa_data, len, E820_RAM, E820_RESERVED_KERN);
		pa_data = next;
	}
	if (!found)
		return;
	u32 nr = e820.nr_map;
	if (!sanitize_e820_map(e820.map, E820_X_MAX, &nr))
		e820.nr_map = nr;
	memcpy(&e820_saved, &e820, sizeof(e820map));
	printk(KERN_INFO "extended physical RAM map:\n");
	e820_print_map("reserve setup_data");
}

void e820_reserve_resources(void)
{
	if (!e820.nr_map)
		return;
	resource *res = (resource *)__alloc_bootmem(sizeof(resource) * e820.nr_map, 32, 0x1000000);
	e820_res = res;
	for (u32 i = 0; i < e820.nr_map; i++, res++) {
		// Resource ends are inclusive, hence the minus one.
		u64 end = e820.map[i].addr + e820.map[i].size - 1;
		res->name = resource_name(e820.map[i].type);
		res->start = e820.map[i].addr;
		res->end = end;
		res->flags = RES_TYPE_MEM;
		// Reserved ranges above 1 MB may be claimed by PCI later: they wait.
		if (e820.map[i].type != E820_RESERVED || res->start < (1ULL << 20)) {
			res->flags |= RES_BUSY;
			(void)insert_resource(&iomem_resource, res);
		}
	}
	for (u32 i = 0; i < e820_saved.nr_map; i++) {
		const e820entry *entry = &e820_saved.map[i];
		firmware_map_add_early(entry->addr, entry->addr + entry->size - 1,
				       resource_name(entry->type));
	}
}

void e820_reserve_resources_late(void)
{
	resource *res = e820_res;
	for (u32 i = 0; res && i < e820.nr_map; i++, res++) {
		// A missing parent marks an entry that the early pass held back.
		if (!res->parent && res->end)
			insert_resource_expand_to_fit(&iomem_resource, res);
	}
	for (u32 i = 0; i < e820.nr_map; i++) {
		const e820entry *entry = &e820.map[i];
		if (entry->type != E820_RAM)
			continue;
		u64 start = entry->addr + entry->size;
		// Covers the space from the end of RAM to the next boundary, so that it is not given to
		// devices. RAM ending at 0x7ff00000 is rounded to 64 MB and reserves
		// 0x7ff00000-0x7fffffff. An end already on a boundary gives start > end and is skipped.
		u64 end = align_up(start, ram_alignment(start)) - 1;
		if (start >= end)
			continue;
		reserve_region_with_split(&iomem_resource, start, end, "RAM buffer");
	}
}

void e820_mark_nosave_regions(unsigned long limit_pfn)
{
	if (!e820.nr_map)
		return;
	u64 pfn = (e820.map[0].addr + e820.map[0].size) >> PAGE_SHIFT;
	for (u32 i = 1; i < e820.nr_map; i++) {
		const e820entry *ei = &e820.map[i];
		u64 start_pfn = align_up(ei->addr, PAGE_SIZE) >> PAGE_SHIFT;
		// pfn holds the end of the previous entry, so this marks the hole between the two. An end
		// at 0x9f800 and a next start at 0x100000 mark pages 0x9f to 0x100, the partial page
		// included.
		if (pfn < start_pfn)
			register_nosave_region((unsigned long)pfn, (unsigned long)start_pfn);
		pfn = (ei->addr + ei->size) >> PAGE_SHIFT;
		// Entries that are not kernel-usable RAM are left out of the saved image as well.
		if (ei->type != E820_RAM && ei->type != E820_RESERVED_KERN)
			register_nosave_region((unsigned long)start_pfn, (unsigned long)pfn);
		if (pfn >= limit_pfn)
			break;
	}
}

int e820_mark_nvs_memory(void)
{
	for (u32 i = 0; i < e820.nr_map; i++) {
		const e820entry *ei = &e820.map[i];
		// NVS memory belongs to the firmware, so its ranges are registered for hibernation to save
		// and restore.
		if (ei->type == E820_NVS)
			hibernate_nvs_register((unsigned long)ei->addr, (unsigned long)ei->size);
	}
	return 0;
}
}

core_initcall(e820_mark_nvs_memory);
