// Two-level translation tables: a directory page whose entries point at 4 KB table pages of
// 1024 entries, one per 4 MB of aperture, shared by the ATI, AMD Irongate and ServerWorks
// bridges.
#pragma once

#include <quorv/agp.h>

extern "C" {
struct agp_page_map {
	u32 *real;      // the page as allocated
	u32 *remapped;  // the address writes use (the same page, uncached)
};

struct agp_two_level {
	agp_page_map **gatt_pages;
	int num_tables;
};

// How a chipset keeps its table: ATI and Irongate read every new entry back and index the
// directory by the aperture's 4 MB number; ATI also switches the page descriptors' caching
// and takes every block type that maps to plain memory (user types too), the others type 0.
struct agp_two_level_kind {
	bool read_back;
	bool dir_by_aperture;
	bool page_attr;
	bool user_types;
};

// One page, uncached, every entry the scratch value; -ENOMEM when none is left.
int agp_page_map_alloc(agp_page_map *map, const agp_two_level_kind *kind);
void agp_page_map_free(agp_page_map *map, const agp_two_level_kind *kind);
// The directory (in `dir`) and one table per 4 MB of the current size; the aperture base
// comes from configuration offset aperture_reg. 0, or -ENOMEM with everything freed.
int agp_two_level_create(agp_bridge_data *bridge, agp_two_level *tl, agp_page_map *dir,
			 const agp_two_level_kind *kind, int aperture_reg);
void agp_two_level_free(agp_bridge_data *bridge, agp_two_level *tl, agp_page_map *dir,
			const agp_two_level_kind *kind);
// The entry of aperture page pg.
volatile u32 *agp_two_level_entry(agp_two_level *tl, unsigned long aperture_base, unsigned long pg);
// Insert and remove with the rules the three chipsets share; flush is the chipset's cache flush.
int agp_two_level_insert(agp_two_level *tl, agp_memory *mem, long pg_start, int type,
			 const agp_two_level_kind *kind);
int agp_two_level_remove(agp_two_level *tl, agp_memory *mem, long pg_start, int type,
			 const agp_two_level_kind *kind);
}
