// Memory type range registers: the boot CPU's set-up, the ranges kernel callers and /proc/mtrr
// add and remove, and the trimming of RAM the firmware left uncached.
#pragma once

#include <quorv/types.h>

// Memory types as the range registers encode them.
#define MTRR_TYPE_UNCACHABLE 0
#define MTRR_TYPE_WRCOMB 1
#define MTRR_TYPE_WRTHROUGH 4
#define MTRR_TYPE_WRPROT 5
#define MTRR_TYPE_WRBACK 6
#define MTRR_NUM_TYPES 7

// /proc/mtrr's ioctl records (32-bit layout).
struct mtrr_sentry {
	unsigned long base;
	unsigned int size;
	unsigned int type;
};

struct mtrr_gentry {
	unsigned int regnum;
	unsigned long base;
	unsigned int size;
	unsigned int type;
};

#define MTRRIOC_ADD_ENTRY 0x400c4d00
#define MTRRIOC_SET_ENTRY 0x400c4d01
#define MTRRIOC_DEL_ENTRY 0x400c4d02
#define MTRRIOC_GET_ENTRY 0xc0104d03
#define MTRRIOC_KILL_ENTRY 0x400c4d04
#define MTRRIOC_ADD_PAGE_ENTRY 0x400c4d05
#define MTRRIOC_SET_PAGE_ENTRY 0x400c4d06
#define MTRRIOC_DEL_PAGE_ENTRY 0x400c4d07
#define MTRRIOC_GET_PAGE_ENTRY 0xc0104d08
#define MTRRIOC_KILL_PAGE_ENTRY 0x400c4d09

extern "C" {
void mtrr_bp_init(void);
// Non-zero when RAM above the last write-back range was taken out of the e820 map.
int mtrr_trim_uncached_memory(unsigned long end_pfn);

// Other CPUs take the boot CPU's ranges all at once, after they are all up.
void set_mtrr_aps_delayed_init(void);
void mtrr_aps_init(void);
// A secondary CPU coming up alone takes the boot CPU's ranges.
void mtrr_ap_init(void);
// The boot CPU's ranges, saved for a CPU being brought up.
void mtrr_save_state(void);
void mtrr_bp_restore(void);
// This CPU's fixed ranges into the saved state (info unused), as a sleep does before it.
void mtrr_save_fixed_ranges(void *info);

// Register number or a negative error; base and size in bytes (page forms: in pages).
int mtrr_add(unsigned long base, unsigned long size, unsigned int type, bool increment);
int mtrr_add_page(unsigned long base, unsigned long size, unsigned int type, bool increment);
int mtrr_del(int reg, unsigned long base, unsigned long size);
int mtrr_del_page(int reg, unsigned long base, unsigned long size);

// Effective type of [start, end): 0xff when unknown or off, 0xfe when it straddles a range.
u8 mtrr_type_lookup(u64 start, u64 end);
}
