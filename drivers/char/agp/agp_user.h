// /dev/agpgart's records as programs pass them (i386 layout) and its commands.
#pragma once

#include <quorv/types.h>

#define AGPIOC_BASE 'A'
#define AGPIOC_INFO 0x80044100u
#define AGPIOC_ACQUIRE 0x4101u
#define AGPIOC_RELEASE 0x4102u
#define AGPIOC_SETUP 0x40044103u
#define AGPIOC_RESERVE 0x40044104u
#define AGPIOC_PROTECT 0x40044105u
#define AGPIOC_ALLOCATE 0xc0044106u
#define AGPIOC_DEALLOCATE 0x40044107u
#define AGPIOC_BIND 0x40044108u
#define AGPIOC_UNBIND 0x40044109u
#define AGPIOC_CHIPSET_FLUSH 0x410au

#define AGP_PROT_READ 1
#define AGP_PROT_WRITE 2
#define AGP_PROT_EXEC 4

// Segments a client may hold; a count whose array size would pass 32 bits is refused apart.
#define AGP_MAX_SEGMENTS 16384u
#define AGP_MAX_SEG_COUNT_BYTES 357913941u

struct agp_info {
	u16 version_major;
	u16 version_minor;
	u32 bridge_id;
	u32 agp_mode;
	u32 aper_base;
	u32 aper_size;
	u32 pg_total;
	u32 pg_system;
	u32 pg_used;
};
struct agp_setup {
	u32 agp_mode;
};
struct agp_segment {
	s32 pg_start;
	u32 pg_count;
	s32 prot;
};
struct agp_region {
	s32 pid;
	u32 seg_count;
	u32 seg_list;  // user address of seg_count agp_segment records
};
struct agp_allocate {
	s32 key;
	u32 pg_count;
	u32 type;
	u32 physical;
};
struct agp_bind {
	s32 key;
	s32 pg_start;
};
struct agp_unbind {
	s32 key;
	u32 priority;
};

static_assert(sizeof(agp_info) == 32 && sizeof(agp_segment) == 12 && sizeof(agp_region) == 12 &&
	      sizeof(agp_allocate) == 16 && sizeof(agp_bind) == 8 && sizeof(agp_unbind) == 8);
