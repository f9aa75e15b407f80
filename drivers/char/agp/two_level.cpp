// Two-level translation tables: directory and table pages made uncached, aperture pages found
// through the directory, entries written and cleared.
#include <asm/cacheflush.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/pci.h>
#include <quorv/slab.h>

#include "two_level.h"

extern "C" {

// Builds, fills, searches and frees the two-level tables for the chipset drivers, with
// agp_two_level_kind choosing the variations. Creation allocates a directory and one table per 4
// MB through agp_page_map_alloc, and every failure after the directory exists ends in
// agp_two_level_free, which copes with a half-built set. Insert and remove find each slot through
// agp_two_level_entry and use the aperture base that creation stored in the bridge. Neither
// flushes the chipset's translation cache, so the caller must do that afterwards.
int agp_page_map_alloc(agp_page_map *map, const agp_two_level_kind *kind)
{
	auto addr = __get_free_page(GFP_KERNEL);
	if (!addr)
		return -ENOMEM;
	map->real = reinterpret_cast<u32 *>(addr);
	SetPageReserved(virt_to_page(map->real));
	// Pushes out cached lines of the page before its mapping turns uncached, so that none is
	// written back later over new entries.
	global_cache_flush();
	if (kind->page_attr)
		set_pages_uc(virt_to_page(map->real), 1);
	set_memory_uc(addr, 1);
	map->remapped = map->real;
	for (int i = 0; i < (int)(PAGE_SIZE / sizeof(u32)); i++) {
		map->remapped[i] = (u32)agp_bridge->scratch_page;
		// Reading the entry back makes sure the write has arrived before the next one.
		if (kind->read_back)
			(void)*(volatile u32 *)&map->remapped[i];
	}
	return 0;
}

void agp_page_map_free(agp_page_map *map, const agp_two_level_kind *kind)
{
	// A map whose page was never allocated, or is already freed, is skipped, provided the
	// structure began zeroed.
	if (!map->real)
		return;
	if (kind->page_attr)
		set_pages_wb(virt_to_page(map->real), 1);
	// Write-back caching must return before the page does, or its next owner would get slow
	// uncached memory.
	set_memory_wb((unsigned long)map->real, 1);
	ClearPageReserved(virt_to_page(map->real));
	free_page((unsigned long)map->real);
	map->real = map->remapped = nullptr;
}

void agp_two_level_free(agp_bridge_data *, agp_two_level *tl, agp_page_map *dir,
			const agp_two_level_kind *kind)
{
	if (tl->gatt_pages) {
		for (int i = 0; i < tl->num_tables; i++) {
			// After a failed creation the last slot may be null, or hold a map without a page;
			// both are handled.
			if (tl->gatt_pages[i]) {
				agp_page_map_free(tl->gatt_pages[i], kind);
				kfree(tl->gatt_pages[i]);
			}
		}
		kfree(tl->gatt_pages);
	}
	tl->gatt_pages = nullptr;
	tl->num_tables = 0;
	agp_page_map_free(dir, kind);
}

int agp_two_level_create(agp_bridge_data *bridge, agp_two_level *tl, agp_page_map *dir,
			 const agp_two_level_kind *kind, int aperture_reg)
{
	if (agp_page_map_alloc(dir, kind))
		return -ENOMEM;
	int size_mb, num_entries;
	agp_size_info(bridge, &size_mb, &num_entries);
	// One table page holds 1024 entries of 4 KB pages: 64 MB is 16384 entries and so 16 tables.
	int tables = num_entries / 1024;
	tl->gatt_pages = static_cast<agp_page_map **>(kzalloc((tables + 1) * sizeof(agp_page_map *), GFP_KERNEL));
	tl->num_tables = 0;
	if (!tl->gatt_pages)
		goto fail;
	for (int i = 0; i < tables; i++) {
		tl->gatt_pages[i] = static_cast<agp_page_map *>(kzalloc(sizeof(agp_page_map), GFP_KERNEL));
		if (!tl->gatt_pages[i])
			goto fail;
		// Counted before its page is allocated, so that if the allocation fails the cleanup still
		// frees this map structure.
		tl->num_tables = i + 1;
		if (agp_page_map_alloc(tl->gatt_pages[i], kind))
			goto fail;
	}
	bridge->gatt_table_real = dir->real;
	bridge->gatt_table = dir->remapped;
	bridge->gatt_bus_addr = __pa(dir->real);
	{
		u32 temp;
		pci_read_config_dword(bridge->dev, aperture_reg, &temp);
		unsigned long base = temp & ~0xfUL;
		bridge->gart_bus_addr = base;
		// When indexed by aperture, a base of 0xe0000000 gives first = 896, and 16 tables fill
		// directory entries 896 to 911 out of 1024.
		unsigned long first = kind->dir_by_aperture ? base >> 22 : 0;
		// An aperture whose tables would run past the directory page is refused.
		if (first + tables > PAGE_SIZE / sizeof(u32))
			goto fail;
		for (int i = 0; i < tables; i++)
			dir->remapped[first + i] = (u32)__pa(tl->gatt_pages[i]->real) | 1;
	}
	return 0;
fail:
	agp_two_level_free(bridge, tl, dir, kind);
	return -ENOMEM;
}

volatile u32 *agp_two_level_entry(agp_two_level *tl, unsigned long aperture_base, unsigned long pg)
{
	unsigned long addr = aperture_base + pg * PAGE_SIZE;
	// The table number is relative to the aperture's start, whatever directory index it has. With
	// base 0xe0000000, page 1030 lies at 0xe0406000: table 1, entry 6. Past the last table the
	// result is null.
	unsigned long table = (addr >> 22) - (aperture_base >> 22);
	if (table >= (unsigned long)tl->num_tables)
		return nullptr;
	return &tl->gatt_pages[table]->remapped[(addr >> 12) & 0x3ff];
}

namespace {

bool type_accepted(const agp_memory *mem, int type, const agp_two_level_kind *kind)
{
	if ((u32)type != mem->type)
		return false;
	// With user_types, a type passes if the generic mapping turns it into mask type 0.
	return kind->user_types ? agp_generic_type_to_mask_type(agp_bridge, type) == 0 : type == 0;
}

}  // namespace

int agp_two_level_insert(agp_two_level *tl, agp_memory *mem, long pg_start, int type,
			 const agp_two_level_kind *kind)
{
	if (!type_accepted(mem, type, kind))
		return -EINVAL;
	if (mem->page_count == 0)
		return 0;
	int size_mb, num_entries;
	agp_size_info(agp_bridge, &size_mb, &num_entries);
	// The sign is tested first, because the cast would turn a negative start into a huge number.
	if (pg_start < 0 || (size_t)pg_start + mem->page_count > (size_t)num_entries)
		return -EINVAL;
	unsigned long base = agp_bridge->gart_bus_addr;
	// All slots are checked before one is written, so a busy or missing slot refuses the block
	// with the table unchanged. A slot is free if it holds zero or the scratch page.
	for (size_t j = 0; j < mem->page_count; j++) {
		volatile u32 *e = agp_two_level_entry(tl, base, (unsigned long)pg_start + j);
		if (!e)
			return -EINVAL;
		if (*e != 0 && *e != agp_bridge->scratch_page)
			return -EBUSY;
	}
	// Data still in the CPU caches must reach memory before the chipset can read the pages; the
	// flag saves repeating this for the same block.
	if (!mem->is_flushed) {
		global_cache_flush();
		mem->is_flushed = true;
	}
	for (size_t i = 0; i < mem->page_count; i++) {
		volatile u32 *e = agp_two_level_entry(tl, base, (unsigned long)pg_start + i);
		*e = (u32)agp_bridge->driver->mask_memory(agp_bridge, agp_page_to_phys(mem->pages[i]), 0);
		if (kind->read_back)
			(void)*e;
	}
	return 0;
}

int agp_two_level_remove(agp_two_level *tl, agp_memory *mem, long pg_start, int type,
			 const agp_two_level_kind *kind)
{
	if (!type_accepted(mem, type, kind))
		return -EINVAL;
	unsigned long base = agp_bridge->gart_bus_addr;
	for (size_t i = 0; i < mem->page_count; i++) {
		volatile u32 *e = agp_two_level_entry(tl, base, (unsigned long)pg_start + i);
		// Slots beyond the tables are skipped. The others go back to the scratch page, so late
		// accesses still hit valid memory and insert sees them as free.
		if (e)
			*e = (u32)agp_bridge->scratch_page;
	}
	return 0;
}

}  // extern "C"
