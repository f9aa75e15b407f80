// The wake-up program's video mode engine: probes the adapter, the VESA BIOS and plain BIOS
// modes, and sets a mode number the way the boot loader chose it. It runs in real mode inside
// the wake-up copy; everything it needs of the machine comes through `video_io`, so a host
// test can give it a fake BIOS.
#pragma once

#include <quorv/types.h>

extern "C" {
// The record every BIOS call loads and stores; the layout the call's pops and pushes use.
struct biosregs {
	u32 edi, esi, ebp, _esp;
	u32 ebx, edx, ecx, eax;
	u16 gs, fs, es, ds;
	u32 eflags;
};
static_assert(sizeof(biosregs) == 44);

struct video_io {
	void (*intcall)(u8 intno, const biosregs *in, biosregs *out);
	u8 (*inb)(u16 port);
	void (*outb)(u8 value, u16 port);
	void (*outw)(u16 value, u16 port);
	u8 (*peek8)(u16 seg, u16 off);
	u16 (*peek16)(u16 seg, u16 off);
	u16 segment;  // the program's own, given to the BIOS with every record
};

struct mode_info {
	u16 mode;
	u16 x, y;     // columns and rows; both 0: not offered
	u16 depth;    // bits per pixel, 0 for text
};

struct video_state;

struct card_info {
	const char *name;
	int (*set_mode)(video_state *st, const mode_info *mi);
	int (*probe)(video_state *st);
	const mode_info *modes;
	int nmodes;
	bool unsafe;
	u16 xmode_first, xmode_n;  // extended numbers taken even when not listed
};

#define VIDEO_CARDS 3
#define VIDEO_HEAP_SIZE 2048

struct video_state {
	const video_io *io;
	card_info cards[VIDEO_CARDS];
	bool probed[2];
	u8 adapter;       // what the adapter probe found
	u16 set_rows;     // rows the card that set the mode recorded, 0: none
	u16 heap_used;
	alignas(2) u8 heap[VIDEO_HEAP_SIZE];
	alignas(4) u8 vesa_info[256];
	alignas(4) u8 vesa_mode[256];
};

#define ADAPTER_NONE 0
#define ADAPTER_CGA 1
#define ADAPTER_EGA 2
#define ADAPTER_VGA 3

#define VIDEO_CURRENT_MODE 0x0f04
#define VIDEO_NORMAL_TEXT 0xffff
#define VIDEO_EXTENDED_TEXT 0xfffe
#define VIDEO_RECALC 0x8000

void video_init(video_state *st, const video_io *io);
// Probes every card whose "unsafe" flag is `unsafe`; once per flag value.
void video_probe_cards(video_state *st, bool unsafe);
// 0 when the mode is set, -1 when no card takes it or the card fails.
int video_set_mode(video_state *st, u16 mode);
// The wake-up program's step: probe the safe cards and set the saved mode.
void wakeup_video_mode(u32 mode);
}
