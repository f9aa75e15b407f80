// The machine's view of a crash frame.
#pragma once

#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>

// A kernel-mode frame holds no stack pointer or stack segment of its own: they are the
// interrupted context's, just past the hardware frame.
inline void crash_fixup_frame(pt_regs *newregs, pt_regs *oldregs)
{
	*newregs = *oldregs;
	if ((oldregs->cs & SEGMENT_RPL_MASK) != USER_RPL && !(oldregs->flags & X86_EFLAGS_VM)) {
		newregs->sp = (unsigned long)&oldregs->sp;
		newregs->ss = __KERNEL_DS;
	}
}
