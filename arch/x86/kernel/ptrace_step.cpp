// Single-stepping and block-stepping of a traced task, with the bookkeeping that keeps the
// tracer's TF apart from one the program set itself.
#include <asm/desc.h>
#include <asm/ldt.h>
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/ptrace_arch.h>
#include <asm/segment.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/mutex.h>
#include <quorv/ptrace.h>

namespace {

unsigned long *thread_flags(task_struct *task) { return &task_thread_info(task)->flags; }

// Writes the task's DEBUGCTL value; the hardware takes it now only for the running task,
// otherwise at its next switch-in.
void update_debugctlmsr(task_struct *child, unsigned long value)
{
	child->thread.debugctlmsr = value;
	if (child == current)
		wrmsrl(MSR_IA32_DEBUGCTLMSR, value);
	if (value)
		set_bit(THR_DEBUGCTLMSR, thread_flags(child));
	else
		clear_bit(THR_DEBUGCTLMSR, thread_flags(child));
}

// True when the tracer's TF is the only one, so that block-stepping may replace it.
bool enable_single_step(task_struct *child)
{
	pt_regs *regs = task_pt_regs(child);

	// A step into a system-call instruction had its TF cleared by the debug trap.
	if (test_bit(THR_SINGLESTEP, thread_flags(child)))
		regs->flags |= X86_EFLAGS_TF;
	set_bit(THR_SINGLESTEP, thread_flags(child));
	unsigned long oflags = regs->flags;
	regs->flags |= X86_EFLAGS_TF;

	// The instruction sets TF itself: after it the program owns TF.
	if (is_setting_trap_flag(child, regs)) {
		clear_bit(THR_FORCED_TF, thread_flags(child));
		return false;
	}
	if (oflags & X86_EFLAGS_TF)
		return test_bit(THR_FORCED_TF, thread_flags(child));
	set_bit(THR_FORCED_TF, thread_flags(child));
	return true;
}

void enable_step(task_struct *child, bool block)
{
	if (enable_single_step(child) && block)
		update_debugctlmsr(child, child->thread.debugctlmsr | DEBUGCTLMSR_BTF);
	else if (child->thread.debugctlmsr & DEBUGCTLMSR_BTF)
		update_debugctlmsr(child, child->thread.debugctlmsr & ~DEBUGCTLMSR_BTF);
}

}  // namespace

extern "C" {

unsigned long convert_ip_to_linear(task_struct *child, pt_regs *regs)
{
	unsigned long addr = regs->ip;
	unsigned long seg = regs->cs & 0xffff;

	if (regs->flags & X86_EFLAGS_VM)
		return (addr & 0xffff) + (seg << 4);
	// Code segments of the GDT are zero-based.
	if (!(seg & SEGMENT_LDT))
		return addr;

	mm_struct *mm = child->mm;
	if (!mm)
		return 0xffffffffUL;
	mutex_lock(&mm->context.lock);
	unsigned long idx = seg >> 3;
	if (idx >= (unsigned long)mm->context.size) {
		addr = 0xffffffffUL;
	} else {
		const desc_struct *desc = (const desc_struct *)mm->context.ldt + idx;
		if (!(desc->b & 0x400000))  // a 16-bit segment
			addr &= 0xffff;
		addr += get_desc_base(desc);
	}
	mutex_unlock(&mm->context.lock);
	return addr;
}

int is_setting_trap_flag(task_struct *child, pt_regs *regs)
{
	unsigned char opcode[15];
	unsigned long addr = convert_ip_to_linear(child, regs);
	int copied = access_process_vm(child, addr, opcode, sizeof(opcode), 0);

	for (int i = 0; i < copied; i++) {
		switch (opcode[i]) {
		case 0x9d:  // popf
		case 0xcf:  // iret
			return 1;
		case 0x26: case 0x2e: case 0x36: case 0x3e:  // segment overrides
		case 0x64: case 0x65: case 0x66: case 0x67:
		case 0xf0: case 0xf2: case 0xf3:  // lock, rep
			continue;
		default:
			return 0;
		}
	}
	return 0;
}

void user_enable_single_step(task_struct *child) { enable_step(child, false); }

void user_enable_block_step(task_struct *child) { enable_step(child, true); }

void user_disable_single_step(task_struct *child)
{
	if (child->thread.debugctlmsr & DEBUGCTLMSR_BTF)
		update_debugctlmsr(child, child->thread.debugctlmsr & ~DEBUGCTLMSR_BTF);
	clear_bit(THR_SINGLESTEP, thread_flags(child));
	// Only the tracer's TF goes; one the program set stays.
	if (test_and_clear_bit(THR_FORCED_TF, thread_flags(child)))
		task_pt_regs(child)->flags &= ~X86_EFLAGS_TF;
}

void ptrace_disable(task_struct *child)
{
	user_disable_single_step(child);
	clear_bit(THR_SYSCALL_EMU, thread_flags(child));
}

}
