// The x86 side of kernel probes: what each CPU remembers from a breakpoint to the end of the
// single step of the copied instruction.
#pragma once

#include <asm/ptrace.h>
#include <quorv/kprobes.h>

extern "C" {
#define KP_HIT_ACTIVE 0x00000001  // a probe's handlers run
#define KP_HIT_SS 0x00000002      // its copied instruction is being stepped
#define KP_REENTER 0x00000004     // a probe hit inside another probe's handling
#define KP_HIT_SSDONE 0x00000008  // the step finished

#define MAX_STACK_SIZE 64
#define MIN_STACK_SIZE(addr) \
	((THREAD_SIZE - (((unsigned long)(addr)) & (THREAD_SIZE - 1))) < MAX_STACK_SIZE ? \
		 (THREAD_SIZE - (((unsigned long)(addr)) & (THREAD_SIZE - 1))) : MAX_STACK_SIZE)

struct prev_kprobe {
	kprobe *kp;
	unsigned long status;
	unsigned long old_flags;
	unsigned long saved_flags;
};

struct kprobe_ctlblk {
	unsigned long kprobe_status;
	unsigned long kprobe_old_flags;    // the interrupted TF and IF
	unsigned long kprobe_saved_flags;  // the same, without IF when the copy changes IF
	unsigned long *jprobe_saved_sp;
	pt_regs jprobe_saved_regs;
	kprobe_opcode_t jprobes_stack[MAX_STACK_SIZE];
	prev_kprobe prev;
};
DECLARE_PER_CPU(kprobe_ctlblk, kprobe_ctlblk);

inline kprobe_ctlblk *get_kprobe_ctlblk(void) { return &__get_cpu_var(kprobe_ctlblk); }

// Whether the bytes at insn may run out of a slot followed by a jump back.
int can_boost(const kprobe_opcode_t *insn);
// Puts right what running the copy at copy instead of the instruction at orig changed.
void resume_execution(kprobe *p, pt_regs *regs, kprobe_ctlblk *kcb);
}
