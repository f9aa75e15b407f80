// The i386 signal frames on the user stack, and the arch side of delivery and sigreturn.
#pragma once

#include <asm/sigcontext.h>
#include <quorv/signal_types.h>
#include <quorv/types.h>
#include <stddef.h>

#ifndef QUORV_IMAGE
#undef UC_FP_XSTATE
#define ucontext quorv_ucontext
#define old_sigaction quorv_old_sigaction
#endif

#define UC_FP_XSTATE 0x1  // the FPU area carries an XSAVE extension

// The vDSO's return trampolines, as offsets from its base.
#define VDSO_SIGRETURN_OFFSET 0x400
#define VDSO_RT_SIGRETURN_OFFSET 0x40c

// Frame sizes and the return-code bytes kept at the end of each frame.
#define SIGFRAME_SIZE 732
#define RT_SIGFRAME_SIZE 268
// The flags sigreturn takes from user space: CF PF AF ZF SF TF DF OF RF AC.
#define FIX_EFLAGS 0x50dd5UL

extern "C" {
struct pt_regs;

struct ucontext {
	u32 uc_flags;  // UC_FP_XSTATE when the processor has XSAVE
	u32 uc_link;
	stack_t uc_stack;
	sigcontext uc_mcontext;
	sigset_t uc_sigmask;
};
static_assert(sizeof(ucontext) == 116);
static_assert(offsetof(ucontext, uc_stack) == 8 && offsetof(ucontext, uc_mcontext) == 20 &&
	      offsetof(ucontext, uc_sigmask) == 108);

// The classic frame; the FPU area (when any) lies above it, not in fpstate_unused.
struct sigframe {
	u32 pretcode;  // where the handler returns to
	int sig;
	sigcontext sc;
	_fpstate fpstate_unused;
	u32 extramask;  // word 1 of the mask to restore (word 0 is sc.oldmask)
	u8 retcode[8];
};
static_assert(sizeof(sigframe) == SIGFRAME_SIZE);
static_assert(offsetof(sigframe, sc) == 8 && offsetof(sigframe, fpstate_unused) == 96 &&
	      offsetof(sigframe, extramask) == 720 && offsetof(sigframe, retcode) == 724);

// The real-time frame.
struct rt_sigframe {
	u32 pretcode;
	int sig;
	u32 pinfo;  // user address of info
	u32 puc;    // user address of uc
	siginfo_t info;
	ucontext uc;
	u8 retcode[8];
};
static_assert(sizeof(rt_sigframe) == RT_SIGFRAME_SIZE);
static_assert(offsetof(rt_sigframe, info) == 16 && offsetof(rt_sigframe, uc) == 144 &&
	      offsetof(rt_sigframe, retcode) == 260);

// The 16-byte action record of the old sigaction call.
struct old_sigaction {
	u32 sa_handler;
	old_sigset_t sa_mask;
	u32 sa_flags;
	u32 sa_restorer;
};
static_assert(sizeof(old_sigaction) == 16);

// Delivery on the way back to user mode (called by do_notify_resume).
void do_signal(pt_regs *regs);
// The user address for a frame of the given size (0xffffffff when it cannot be placed);
// *fpstate gets the FPU area's address, or 0 when the task has no FPU state.
unsigned long get_sigframe(k_sigaction *ka, pt_regs *regs, size_t frame_size, unsigned long *fpstate);
int setup_frame(int sig, k_sigaction *ka, sigset_t *set, pt_regs *regs);
int setup_rt_frame(int sig, k_sigaction *ka, siginfo_t *info, sigset_t *set, pt_regs *regs);
// Loads the registers from a user sigcontext; non-zero when a read faulted.
int restore_sigcontext(pt_regs *regs, sigcontext __user *sc, unsigned long *pax);
// Reports a frame that cannot be built or read and kills the task with SIGSEGV.
void signal_fault(pt_regs *regs, void __user *frame, const char *where);

// The calls reached with the caller's saved frame (their table slots pass it).
long sys_sigreturn(pt_regs *regs);
long sys_rt_sigreturn(pt_regs *regs);
long sys_sigaltstack(pt_regs *regs);
// The i386 old-style calls.
long sys_sigaction(int sig, const old_sigaction __user *act, old_sigaction __user *oact);
long sys_sigsuspend(int history0, int history1, old_sigset_t mask);
}
