// The shim's way to the video BIOS: a real-mode call of interrupt 0x10 with the registers
// given, and the low memory the calls use. Plain macros, which the assembly includes too.
#pragma once

#define SHIM_RM_BASE 0x7000   // the real-mode step is copied here and runs as 0700:xxxx
#define SHIM_RM_REGS 0x7800   // the registers in and out (shim_biosregs)
#define SHIM_RM_BUF 0x8000    // 4 KiB of buffers the BIOS fills (segment 0x0800)
#define SHIM_RM_STACK 0x6ff0  // the real-mode stack, growing down

#ifndef __ASSEMBLER__
#include <quorv/types.h>

extern "C" {
struct shim_biosregs {
	u32 eax, ebx, ecx, edx, esi, edi;
	u16 es;
	u16 flags;
};
static_assert(sizeof(shim_biosregs) == 28);

// What the VBE step needs of the machine: interrupt 0x10 and the low memory it reads and
// fills; the image calls the BIOS, a host test a fake one.
struct shim_bios {
	void (*int10)(void *ctx, shim_biosregs *regs);
	// A pointer to real-mode memory [addr, addr + len), or null when it is not there.
	void *(*low)(void *ctx, u32 addr, u32 len);
	void *ctx;
};
}
#endif
