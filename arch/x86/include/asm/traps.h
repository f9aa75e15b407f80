// Exceptions: the entry stubs the gates point at, the C handlers behind them, the trap
// table set-up and the page-fault error code.
#pragma once

#include <quorv/compiler.h>
#include <quorv/extable.h>
#include <quorv/signal_types.h>
#include <quorv/types.h>

extern "C" {
struct pt_regs;
struct task_struct;

// Entry stubs (entry_32.S); only their addresses are used.
void divide_error(void);
void debug(void);
void nmi(void);
void int3(void);
void overflow(void);
void bounds(void);
void invalid_op(void);
void device_not_available(void);
void coprocessor_segment_overrun(void);
void invalid_TSS(void);
void segment_not_present(void);
void stack_segment(void);
void general_protection(void);
void page_fault(void);
void spurious_interrupt_bug(void);
void coprocessor_error(void);
void alignment_check(void);
void machine_check(void);
void simd_coprocessor_error(void);
void iret_exc(void);
void system_call(void);
// The sysenter target (the SYSENTER_EIP MSR); the entry stack is the end of the CPU's TSS.
void ia32_sysenter_target(void);
void i386_ret_from_resume(void);
void ret_from_exception(void);
void ret_from_intr(void);
void __regparm3 native_iret(void);
void __regparm3 native_irq_enable_sysexit(void);

// The system-call table: NR_syscalls handler addresses.
extern void *const sys_call_table[];

// C handlers, called by the stubs with the frame and the error code.
void do_divide_error(pt_regs *regs, long error_code);
void do_overflow(pt_regs *regs, long error_code);
void do_bounds(pt_regs *regs, long error_code);
void do_invalid_op(pt_regs *regs, long error_code);
void do_device_not_available(pt_regs *regs, long error_code);
void do_coprocessor_segment_overrun(pt_regs *regs, long error_code);
void do_invalid_TSS(pt_regs *regs, long error_code);
void do_segment_not_present(pt_regs *regs, long error_code);
void do_stack_segment(pt_regs *regs, long error_code);
void do_general_protection(pt_regs *regs, long error_code);
void do_spurious_interrupt_bug(pt_regs *regs, long error_code);
void do_coprocessor_error(pt_regs *regs, long error_code);
void do_alignment_check(pt_regs *regs, long error_code);
void do_simd_coprocessor_error(pt_regs *regs, long error_code);
void do_iret_error(pt_regs *regs, long error_code);
void do_int3(pt_regs *regs, long error_code);
void do_debug(pt_regs *regs, long error_code);
void do_nmi(pt_regs *regs, long error_code);
void do_page_fault(pt_regs *regs, unsigned long error_code);
// The machine-check handler of the moment (the stub calls through it).
extern void (*machine_check_vector)(pt_regs *regs, long error_code);

// Fills the interrupt descriptor table and sets up the boot CPU (start-up, before interrupts).
void trap_init(void);

// The common body of the error traps; info is reserved for the signal it raises.
void do_trap(int trapnr, int signr, const char *str, pt_regs *regs, long error_code, siginfo_t *info);
void math_state_restore(void);
void math_emulate(pt_regs *regs);
void __math_state_restore(void);
void math_error(void *ip);
// The si_code an x87 exception (control and status word) or a SIMD one (MXCSR) reports;
// 0 when no single unmasked exception names it.
int x87_exception_code(unsigned short cwd, unsigned short swd);
int simd_exception_code(u32 mxcsr);
void stop_nmi(void);
void restart_nmi(void);

// 1 when an exception-table entry took the fault over (the frame now resumes there).
int fixup_exception(pt_regs *regs);

// Work on the way back to user mode, and the system-call tracing hooks.
void do_notify_resume(pt_regs *regs, void *unused, u32 thread_info_flags);
long syscall_trace_enter(pt_regs *regs);
void syscall_trace_leave(pt_regs *regs);

extern char ignore_fpu_irq;
extern int ignore_nmis;
extern int show_unhandled_signals;
extern int panic_on_unrecovered_nmi;
extern int panic_on_io_nmi;
}

// The page-fault error code; the handler adds PF_USER itself for user-mode frames.
enum x86_pf_error_code {
	PF_PROT = 1 << 0,   // the page was present: a protection violation
	PF_WRITE = 1 << 1,
	PF_USER = 1 << 2,
	PF_RSVD = 1 << 3,   // a reserved bit was set in a paging entry
	PF_INSTR = 1 << 4,  // an instruction fetch
};

// Signal codes the traps raise (a host test that includes the C library's signal header first
// gets that header's, with the same values).
#ifndef FPE_INTDIV
#define FPE_INTDIV 1
#define FPE_FLTDIV 3
#define FPE_FLTOVF 4
#define FPE_FLTUND 5
#define FPE_FLTRES 6
#define FPE_FLTINV 7
#define ILL_ILLOPN 2
#define ILL_BADSTK 8
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_MCEERR_AR 4
#define BUS_MCEERR_AO 5
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define TRAP_BRKPT 1
#define TRAP_TRACE 2
#define TRAP_HWBKPT 4
#endif

// Reads a byte or a word at an address that may not be mapped: false when the read faulted
// (the exception table resumes it), so dumps of bad memory degrade instead of faulting again.
inline bool probe_kernel_u8(unsigned long addr, u8 *out)
{
	u8 v;
	__asm__ goto("1:\tmovb (%1), %0\n" _ASM_EXTABLE(1b, %l[fault])
		     : "=q"(v) : "r"(addr) : "memory" : fault);
	*out = v;
	return true;
fault:
	return false;
}

inline bool probe_kernel_u16(unsigned long addr, u16 *out)
{
	u16 v;
	__asm__ goto("1:\tmovw (%1), %0\n" _ASM_EXTABLE(1b, %l[fault])
		     : "=r"(v) : "r"(addr) : "memory" : fault);
	*out = v;
	return true;
fault:
	return false;
}
