// The zero page: the boot-protocol record the loader hands to startup_32. Offsets are fixed.
#pragma once

// The table runs from 0x2d0 for 128 * 20 = 2560 bytes to 0xcd0, and 48 bytes of padding carry it
// to 0xd00. A different value moves eddbuf and stops the build at the asserts below.
#define E820MAX 128
#define COMMAND_LINE_SIZE 2048
#define EDDMAXNR 6
#define EDD_MBR_SIG_MAX 16

#define X86_SUBARCH_PC 0
#define X86_SUBARCH_OGUEST 1
#define X86_SUBARCH_XEN 2
#define X86_SUBARCH_MRST 3
#define X86_NR_SUBARCHS 4

// A bit of loadflags by which the loader asks the entry code not to reload the segment registers.
// The constants up to here stay outside the assembler guard so that assembly sources can use them
// too.
#define KEEP_SEGMENTS 0x40

#ifndef __ASSEMBLER__
#include <quorv/types.h>
#include <stddef.h>

extern "C" {
// Packing fixes the entry at 8 + 8 + 4 bytes whatever alignment u64 has, so entry n lies at 0x2d0
// + 20 * n in the zero page.
struct e820entry {
	u64 addr;
	u64 size;
	u32 type;
} __attribute__((packed));
static_assert(sizeof(e820entry) == 20);

// A node of a singly linked list the loader builds in memory. next is a physical address, with 0
// ending the list, and len counts the bytes of data only, without the 16 bytes before them.
struct setup_data {
	u64 next;
	u32 type;
	u32 len;
	u8 data[];
};

// Starts at the odd offset 0x1f1, so packing is essential: without it the compiler would put a
// byte of padding after setup_sects and shift every later field. New fields may only go at the
// end.
struct setup_header {
	u8 setup_sects;          // 0x1f1
	u16 root_flags;          // 0x1f2
	u32 syssize;
	u16 ram_size;
	u16 vid_mode;            // 0x1fa
	u16 root_dev;            // 0x1fc
	u16 boot_flag;
	u16 jump;                // 0x200
	u32 header;
	u16 version;             // 0x206
	u32 realmode_swtch;
	u16 start_sys;
	u16 kernel_version;
	u8 type_of_loader;       // 0x210
	u8 loadflags;            // 0x211
	u16 setup_move_size;
	u32 code32_start;
	u32 ramdisk_image;       // 0x218
	u32 ramdisk_size;        // 0x21c
	u32 bootsect_kludge;
	u16 heap_end_ptr;
	u8 ext_loader_ver;       // 0x226
	u8 ext_loader_type;      // 0x227
	u32 cmd_line_ptr;        // 0x228
	u32 initrd_addr_max;
	u32 kernel_alignment;
	u8 relocatable_kernel;
	u8 _pad2[3];
	u32 cmdline_size;
	u32 hardware_subarch;    // 0x23c
	u64 hardware_subarch_data;
	u32 payload_offset;
	u32 payload_length;
	// Physical address of the first setup_data node, 0 when there is none.
	u64 setup_data;          // 0x250
} __attribute__((packed));

// What an EFI loader leaves: its signature ("EL32"), the system table, and its copy of the
// firmware's memory map.
struct boot_efi_info {
	u32 efi_loader_signature;
	u32 efi_systab;
	u32 efi_memdesc_size;
	u32 efi_memdesc_version;
	u32 efi_memmap;
	u32 efi_memmap_size;
	// The upper halves come last, apart from their lower ones. The full address is hi * 2^32 +
	// low: a high half of 1 with 0x7f000000 below it means 0x17f000000.
	u32 efi_systab_hi;
	u32 efi_memmap_hi;
};
static_assert(sizeof(boot_efi_info) == 32);

// Many areas are plain byte arrays because only their place and size matter to this layout. When a
// field is added, the padding next to it must shrink by the same number of bytes.
struct boot_params {
	u8 screen_info[64];              // 0x000, ext_mem_k at 0x002
	u8 apm_bios_info[20];            // 0x040
	u8 _pad2[4];
	u8 tboot_addr[8];
	u8 ist_info[16];                 // 0x060
	u8 _pad3[16];
	u8 hd0_info[16];
	u8 hd1_info[16];
	u8 sys_desc_table[16];           // 0x0a0
	u8 _pad4[144];
	u8 edid_info[128];               // 0x140
	boot_efi_info efi_info;          // 0x1c0
	u32 alt_mem_k;                   // 0x1e0
	u32 scratch;
	// A byte can count to 255 while e820_map has 128 slots, so the count must be bounded before it
	// limits a walk through the map.
	u8 e820_entries;                 // 0x1e8
	u8 eddbuf_entries;               // 0x1e9
	u8 edd_mbr_sig_buf_entries;      // 0x1ea
	u8 _pad6[6];
	setup_header hdr;                // 0x1f1
	// Takes up whatever the header leaves free before 0x290. The header now ends at 0x258, which
	// makes this 56 bytes; a header that grows eats into it and the fields behind stay put.
	u8 _pad7[0x290 - 0x1f1 - sizeof(setup_header)];
	u32 edd_mbr_sig_buffer[EDD_MBR_SIG_MAX];  // 0x290
	e820entry e820_map[E820MAX];     // 0x2d0
	u8 _pad8[48];
	u8 eddbuf[EDDMAXNR * 82];        // 0xd00
	u8 _pad9[276];
} __attribute__((packed));
}

// Exactly one page; the final padding brings the end of eddbuf, 0xd00 + 6 * 82 = 0xeec, up to
// 0x1000.
static_assert(sizeof(boot_params) == 4096);

extern "C" {
// Bounds what the loader handed over before anything reads it.
void boot_params_takeover(boot_params *bp, char *cmdline);
}
// The offsets are an agreement with boot loaders built separately from the kernel, so a failing
// assert means the structure has to change back, not the number.
static_assert(offsetof(boot_params, sys_desc_table) == 0x0a0);
static_assert(offsetof(boot_params, edid_info) == 0x140);
static_assert(offsetof(boot_params, efi_info) == 0x1c0);
static_assert(offsetof(boot_params, alt_mem_k) == 0x1e0);
static_assert(offsetof(boot_params, e820_entries) == 0x1e8);
static_assert(offsetof(boot_params, hdr) == 0x1f1);
static_assert(offsetof(boot_params, hdr.root_flags) == 0x1f2);
static_assert(offsetof(boot_params, hdr.vid_mode) == 0x1fa);
static_assert(offsetof(boot_params, hdr.root_dev) == 0x1fc);
static_assert(offsetof(boot_params, hdr.version) == 0x206);
static_assert(offsetof(boot_params, hdr.type_of_loader) == 0x210);
static_assert(offsetof(boot_params, hdr.loadflags) == 0x211);
static_assert(offsetof(boot_params, hdr.ramdisk_image) == 0x218);
static_assert(offsetof(boot_params, hdr.ramdisk_size) == 0x21c);
static_assert(offsetof(boot_params, hdr.ext_loader_ver) == 0x226);
static_assert(offsetof(boot_params, hdr.cmd_line_ptr) == 0x228);
static_assert(offsetof(boot_params, hdr.hardware_subarch) == 0x23c);
static_assert(offsetof(boot_params, hdr.setup_data) == 0x250);
static_assert(offsetof(boot_params, edd_mbr_sig_buffer) == 0x290);
static_assert(offsetof(boot_params, e820_map) == 0x2d0);
static_assert(offsetof(boot_params, eddbuf) == 0xd00);

#include <asm/entry_offsets.h>
// Assembly cannot use offsetof and takes these offsets from constants instead. Comparing the two
// here turns a mismatch into a build error rather than a wrong read during early boot.
static_assert(offsetof(boot_params, hdr.loadflags) == BP_loadflags);
static_assert(offsetof(boot_params, hdr.version) == BP_version);
static_assert(offsetof(boot_params, hdr.cmd_line_ptr) == BP_cmd_line_ptr);
static_assert(offsetof(boot_params, hdr.hardware_subarch) == BP_hardware_subarch);
#endif
