// The real-mode wake-up program's copy in low memory: its size, the header the kernel fills at
// a fixed place in it, and the flags "acpi_sleep=" sets for it. The assembly includes the
// offsets too.
#pragma once

#define WAKEUP_SIZE 0x4000
#define WAKEUP_HEADER_OFFSET 0x3f00
#define WAKEUP_HEADER_SIGNATURE 0x51ee1111
#define WAKEUP_PROGRAM_MARKER 0x65a22c82
#define WAKEUP_MAGIC 0x12345678
// Where the real-mode program continues after its protected-mode detour.
#define WAKEUP_REALMODE_CONTINUE 0x2d
#define WAKEUP_STACK_TOP 0x1f00
// The host bridge's shadow-RAM control the system ran with, just below the header.
#define WAKEUP_SHADOW_OFFSET 0x3ef0
#define WS_ADDRESS 0x00
#define WS_COUNT 0x04
#define WS_VALUES 0x05
#define WAKEUP_SHADOW_MAX 11

// Field offsets in the header.
#define WH_VIDEO_MODE 0x00
#define WH_JMP1 0x02
#define WH_PMODE_ENTRY 0x04
#define WH_JMP2 0x08
#define WH_PMODE_CR0 0x0a
#define WH_PMODE_CR3 0x0e
#define WH_PMODE_CR4 0x12
#define WH_PMODE_EFER_LOW 0x16
#define WH_PMODE_EFER_HIGH 0x1a
#define WH_PMODE_GDT 0x1e
#define WH_REALMODE_FLAGS 0x26
#define WH_REAL_MAGIC 0x2a
#define WH_TRAMPOLINE_SEGMENT 0x2e
#define WH_WAKEUP_JMP 0x31
#define WH_WAKEUP_JMP_OFF 0x32
#define WH_WAKEUP_JMP_SEG 0x34
#define WH_WAKEUP_GDT 0x36
#define WH_SIGNATURE 0x4e

// acpi_realmode_flags.
#define ACPI_REALMODE_S3_BIOS 0x1
#define ACPI_REALMODE_S3_MODE 0x2
#define ACPI_REALMODE_S3_BEEP 0x4

#ifndef __ASSEMBLER__
#include <quorv/types.h>

struct wakeup_header {
	u16 video_mode;
	u16 _jmp1;
	u32 pmode_entry;
	u16 _jmp2;
	u32 pmode_cr0;
	u32 pmode_cr3;
	u32 pmode_cr4;
	u32 pmode_efer_low;
	u32 pmode_efer_high;
	u64 pmode_gdt;
	u32 realmode_flags;
	u32 real_magic;
	u16 trampoline_segment;
	u8 _pad1;
	u8 wakeup_jmp;
	u16 wakeup_jmp_off;
	u16 wakeup_jmp_seg;
	u64 wakeup_gdt[3];
	u32 signature;
} __attribute__((packed));
static_assert(__builtin_offsetof(wakeup_header, pmode_cr0) == WH_PMODE_CR0 &&
	      __builtin_offsetof(wakeup_header, pmode_gdt) == WH_PMODE_GDT &&
	      __builtin_offsetof(wakeup_header, wakeup_jmp) == WH_WAKEUP_JMP &&
	      __builtin_offsetof(wakeup_header, wakeup_gdt) == WH_WAKEUP_GDT &&
	      __builtin_offsetof(wakeup_header, signature) == WH_SIGNATURE);

// What the wake-up program writes back before it calls the firmware's video code: `count`
// bytes of bus 0 device 0's configuration space from `address` (a type-1 address), 0: none.
struct wakeup_shadow {
	u32 address;
	u8 count;
	u8 values[WAKEUP_SHADOW_MAX];
} __attribute__((packed));
static_assert(sizeof(wakeup_shadow) == 16 && __builtin_offsetof(wakeup_shadow, count) == WS_COUNT &&
	      __builtin_offsetof(wakeup_shadow, values) == WS_VALUES);

extern "C" {
// Fills `ws` for the host bridge `bridge_id` (vendor | device << 16), whose configuration
// bytes `read` gives; count 0 for a bridge whose shadow control is not known.
void wakeup_shadow_save(wakeup_shadow *ws, u32 bridge_id, u8 (*read)(u8 offset));
// The low-memory copy (0: S3 is unavailable) and the flags "acpi_sleep=" set.
extern unsigned long acpi_realmode;
extern unsigned long acpi_realmode_flags;
// Reserves the copy's low memory during start-up.
void acpi_reserve_bootmem(void);
// The "acpi_sleep=" option: always 1.
int acpi_sleep_setup(char *str);
// A descriptor of the wake-up table: base, 4 KiB-unit limit 0xfffff, the access byte, 16-bit.
u64 wakeup_gdt_descriptor(u32 base, u8 access);
}
#endif
