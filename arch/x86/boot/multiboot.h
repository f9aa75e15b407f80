// The multiboot hand-over as QEMU's loader gives it; only the boot shim knows these records.
// The numbers are plain macros, which the shim's assembly includes too.
#pragma once

#define MULTIBOOT_HEADER_MAGIC 0x1BADB002
#define MULTIBOOT_HEADER_FLAGS 0x00000003  // page-aligned modules, memory information
#define MULTIBOOT_LOADER_MAGIC 0x2BADB002

#define MB_INFO_MEMORY 0x001
#define MB_INFO_CMDLINE 0x004
#define MB_INFO_MODS 0x008
#define MB_INFO_MEM_MAP 0x040

#ifndef __ASSEMBLER__
#include <quorv/types.h>

extern "C" {
struct multiboot_info {
	u32 flags;
	u32 mem_lower;  // KB below 1 MB
	u32 mem_upper;  // KB above 1 MB
	u32 boot_device;
	u32 cmdline;
	u32 mods_count;
	u32 mods_addr;
	u32 syms[4];
	u32 mmap_length;
	u32 mmap_addr;
} __attribute__((packed));  // the loader may place it anywhere
static_assert(sizeof(multiboot_info) == 52);

struct multiboot_module {
	u32 mod_start;
	u32 mod_end;
	u32 string;
	u32 reserved;
} __attribute__((packed));
static_assert(sizeof(multiboot_module) == 16);

// A memory-map entry; `size` counts the bytes after itself.
struct multiboot_mmap_entry {
	u32 size;
	u64 addr;
	u64 len;
	u32 type;
} __attribute__((packed));
static_assert(sizeof(multiboot_mmap_entry) == 24);
}
#endif
