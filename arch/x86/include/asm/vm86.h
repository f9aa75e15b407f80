// Virtual-8086 mode: the records a 32-bit program hands to vm86/vm86old, the copy kept on the
// kernel stack while the 16-bit code runs, and the hooks the entry and trap code call.
#pragma once

#include <asm/ptrace.h>
#include <quorv/irqreturn.h>
#include <quorv/types.h>
#include <stddef.h>

// Return codes of vm86 to the 32-bit caller (EAX); the interrupt or trap number sits in bits 8-15.
#define V86_RET_SIGNAL 0
#define V86_RET_UNKNOWN 1
#define V86_RET_INT 2
#define V86_RET_STI 3
#define V86_RET_PICRETURN 4
#define V86_RET_TRAP 6

// Function codes of vm86 (EBX).
#define V86_FN_INSTALL_CHECK 0
#define V86_FN_ENTER 1
#define V86_FN_ENTER_NO_BYPASS 2
#define V86_FN_REQUEST_IRQ 3
#define V86_FN_FREE_IRQ 4
#define V86_FN_GET_IRQ_BITS 5
#define V86_FN_GET_AND_RESET_IRQ 6

// Option bit of `flags`: write-protect the screen window and track the pages written.
#define VM86_SCREEN_BITMAP 0x0001

// cpu_type values; anything else counts as a 586 or later.
#define CPU_286 2
#define CPU_386 3
#define CPU_486 4

extern "C" {

struct revectored_struct {
	unsigned long __map[8];  // 256 bits
};

// The register image user space passes and gets back.
struct vm86_regs {
	long ebx, ecx, edx, esi, edi, ebp, eax;
	long __null_ds, __null_es, __null_fs, __null_gs;  // ignored on entry
	long orig_eax;
	long eip;
	unsigned short cs, __csh;
	long eflags;
	long esp;
	unsigned short ss, __ssh;
	unsigned short es, __esh;
	unsigned short ds, __dsh;
	unsigned short fs, __fsh;
	unsigned short gs, __gsh;
};
static_assert(sizeof(vm86_regs) == 84);

struct vm86_struct {
	vm86_regs regs;
	unsigned long flags;
	unsigned long screen_bitmap;
	unsigned long cpu_type;
	revectored_struct int_revectored;
	revectored_struct int21_revectored;
};
static_assert(sizeof(vm86_struct) == 160);
static_assert(offsetof(vm86_struct, screen_bitmap) == 88 && offsetof(vm86_struct, int_revectored) == 96);

struct vm86plus_info_struct {
	unsigned long force_return_for_pic : 1;
	unsigned long vm86dbg_active : 1;  // a debugger watches the 16-bit code
	unsigned long vm86dbg_TFpendig : 1;
	unsigned long unused : 28;
	unsigned long is_vm86pus : 1;  // set by the kernel for the vm86 call
	unsigned char vm86dbg_intxxtab[32];  // interrupts the debugger wants to see
};
static_assert(sizeof(vm86plus_info_struct) == 36);

struct vm86plus_struct {
	vm86_regs regs;
	unsigned long flags;
	unsigned long screen_bitmap;
	unsigned long cpu_type;
	revectored_struct int_revectored;
	revectored_struct int21_revectored;
	vm86plus_info_struct vm86plus;
};
static_assert(sizeof(vm86plus_struct) == 196);

// The frame of a trap from vm86 mode: the processor pushes the four data segments above
// the usual frame.
struct kernel_vm86_regs {
	pt_regs pt;
	unsigned short es, __esh;
	unsigned short ds, __dsh;
	unsigned short fs, __fsh;
	unsigned short gs, __gsh;
};
static_assert(sizeof(kernel_vm86_regs) == sizeof(vm86_regs));

// Lives on the kernel stack while the 16-bit code runs; the address of `flags` is the
// stack top the processor enters on, so a trap frame lands exactly on `regs`.
struct kernel_vm86_struct {
	kernel_vm86_regs regs;
	unsigned long flags;
	unsigned long screen_bitmap;
	unsigned long cpu_type;
	revectored_struct int_revectored;
	revectored_struct int21_revectored;
	vm86plus_info_struct vm86plus;
	pt_regs *regs32;  // the frame of the vm86 call, returned on
};
static_assert(offsetof(kernel_vm86_struct, flags) == 84);
static_assert(offsetof(kernel_vm86_struct, vm86plus) == offsetof(vm86plus_struct, vm86plus));
static_assert(offsetof(kernel_vm86_struct, regs32) == sizeof(vm86plus_struct));

struct task_struct;

long sys_vm86old(pt_regs *regs);
long sys_vm86(pt_regs *regs);
// Leaves vm86 mode on the way to the return work; returns the 32-bit frame to go on with.
pt_regs *save_v86_state(kernel_vm86_regs *regs);
// A general-protection or cache-flush fault in vm86 mode: emulates the instruction.
void handle_vm86_fault(kernel_vm86_regs *regs, long error_code);
// 0 when the trap was handled (reflected or turned into a return), 1 to signal the task.
int handle_vm86_trap(kernel_vm86_regs *regs, long error_code, int trapno);
void release_vm86_irqs(task_struct *task);
// A claimed line fired: parks it (disabled, its bit set) and signals its owner.
irqreturn_t irq_handler(int intno, void *dev_id);

// The pieces of the above, each an entry point of its own.
void do_sys_vm86(kernel_vm86_struct *info, task_struct *tsk) __attribute__((noreturn));
void return_to_32bit(kernel_vm86_regs *regs, int value) __attribute__((noreturn));
unsigned long get_vflags(kernel_vm86_regs *regs);
void set_vflags_long(unsigned long flags, kernel_vm86_regs *regs);
void set_vflags_short(unsigned short flags, kernel_vm86_regs *regs);
void set_IF(kernel_vm86_regs *regs);
void clear_IF(kernel_vm86_regs *regs);
void do_int(kernel_vm86_regs *regs, int n, unsigned long ssp, unsigned short sp);
}
