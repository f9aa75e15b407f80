// The processor state of a thread (the `thread` member of the task record) and the
// per-CPU task-state segment that the processor reads the kernel stack from.
#pragma once

#include <asm/desc_defs.h>
#include <asm/segment.h>
#include <quorv/types.h>
#include <stddef.h>

#define IO_BITMAP_BITS 65536
#define IO_BITMAP_BYTES (IO_BITMAP_BITS / 8)
#define IO_BITMAP_LONGS (IO_BITMAP_BYTES / sizeof(long))

extern "C" {
union thread_xstate;
struct vm86_struct;

// The hardware task-state segment.
struct x86_hw_tss {
	unsigned short back_link, __blh;
	unsigned long sp0;
	unsigned short ss0, __ss0h;
	unsigned long sp1;
	unsigned short ss1, __ss1h;  // the code segment last written to the SYSENTER_CS MSR
	unsigned long sp2;
	unsigned short ss2, __ss2h;
	unsigned long __cr3;
	unsigned long ip;
	unsigned long flags;
	unsigned long ax, cx, dx, bx;
	unsigned long sp, bp, si, di;
	unsigned short es, __esh;
	unsigned short cs, __csh;
	unsigned short ss, __ssh;
	unsigned short ds, __dsh;
	unsigned short fs, __fsh;
	unsigned short gs, __gsh;
	unsigned short ldt, __ldth;
	unsigned short trace, io_bitmap_base;
} __attribute__((packed));
static_assert(sizeof(x86_hw_tss) == 104);
static_assert(offsetof(x86_hw_tss, sp0) == 4 && offsetof(x86_hw_tss, ss1) == 16);
static_assert(offsetof(x86_hw_tss, io_bitmap_base) == 102);

// The hardware TSS, the I/O permission bitmap (one extra all-ones word) and the stack the
// sysenter entry starts on.
struct tss_struct {
	x86_hw_tss x86_tss;
	unsigned long io_bitmap[IO_BITMAP_LONGS + 1];
	unsigned long stack[64];
} __attribute__((aligned(64)));
static_assert(sizeof(tss_struct) == 8576);

struct thread_struct {
	desc_struct tls_array[GDT_ENTRY_TLS_ENTRIES];
	unsigned long sp0;
	unsigned long sp;
	unsigned long sysenter_cs;
	unsigned long ip;
	unsigned long gs;
	unsigned long debugreg0;
	unsigned long debugreg1;
	unsigned long debugreg2;
	unsigned long debugreg3;
	unsigned long debugreg6;
	unsigned long debugreg7;
	unsigned long cr2;
	unsigned long trap_no;
	unsigned long error_code;
	thread_xstate *xstate;
	vm86_struct *vm86_info;
	unsigned long screen_bitmap;
	unsigned long v86flags;
	unsigned long v86mask;
	unsigned long saved_sp0;
	unsigned int saved_fs;
	unsigned int saved_gs;
	unsigned long *io_bitmap_ptr;
	unsigned long iopl;
	unsigned long io_bitmap_max;
	unsigned long debugctlmsr;
	void *ds_ctx;
};
static_assert(offsetof(thread_struct, sp0) == 24 && offsetof(thread_struct, sysenter_cs) == 32);
static_assert(sizeof(thread_struct) == 24 + 27 * 4);
}
