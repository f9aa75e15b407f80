// Kernel probes on x86: the probed instruction copied into a slot, the breakpoint byte written
// over it, the copy single-stepped (or run straight with a jump back once that is known to be
// safe) and the registers put right afterwards, from the breakpoint and debug traps.
#include <asm/kprobes.h>
#include <asm/alternative.h>
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/kdebug.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/string.h>

DEFINE_PER_CPU(kprobe *, current_kprobe);
DEFINE_PER_CPU(kprobe_ctlblk, kprobe_ctlblk);

namespace {
// Two-byte instructions (0x0f then the index) that may run out of a slot.
const u32 twobyte_is_boostable[256 / 32] = {0x0000034c, 0x0002000f, 0x0000ffff, 0xc0f0cfff,
					     0xffff0000, 0xf8ffbb3b, 0xbb2eff03, 0x772ebb26};

constexpr unsigned long RELATIVEJUMP_OPCODE = 0xe9;
constexpr unsigned long RELATIVEJUMP_SIZE = 5;

bool user_mode_vm(const pt_regs *regs) { return (regs->cs & 3) || (regs->flags & X86_EFLAGS_VM); }

bool is_prefix(kprobe_opcode_t b)
{
	switch (b) {
	case 0x26: case 0x36: case 0x3e: case 0x64: case 0x65: case 0x66: case 0xf0: case 0xf2: case 0xf3:
		return true;
	}
	return false;
}

// cli, sti, iret and popf change IF: the step must not take the interrupted IF back.
bool is_IF_modifier(const kprobe_opcode_t *insn)
{
	switch (*insn) {
	case 0xfa: case 0xfb: case 0xcf: case 0x9d:
		return true;
	}
	return false;
}

void __kprobes set_current_kprobe(kprobe *p, pt_regs *regs, kprobe_ctlblk *kcb)
{
	__get_cpu_var(current_kprobe) = p;
	kcb->kprobe_saved_flags = kcb->kprobe_old_flags = regs->flags & (X86_EFLAGS_TF | X86_EFLAGS_IF);
	if (is_IF_modifier(p->ainsn.insn))
		kcb->kprobe_saved_flags &= ~X86_EFLAGS_IF;
}

void __kprobes reset_current_kprobe(void) { __get_cpu_var(current_kprobe) = nullptr; }

void __kprobes save_previous_kprobe(kprobe_ctlblk *kcb)
{
	kcb->prev.kp = kprobe_running();
	kcb->prev.status = kcb->kprobe_status;
	kcb->prev.old_flags = kcb->kprobe_old_flags;
	kcb->prev.saved_flags = kcb->kprobe_saved_flags;
}

void __kprobes restore_previous_kprobe(kprobe_ctlblk *kcb)
{
	__get_cpu_var(current_kprobe) = kcb->prev.kp;
	kcb->kprobe_status = kcb->prev.status;
	kcb->kprobe_old_flags = kcb->prev.old_flags;
	kcb->kprobe_saved_flags = kcb->prev.saved_flags;
}

// Block stepping would stop at the next branch, not after the one instruction.
void __kprobes clear_btf(void)
{
	if (test_bit(THR_DEBUGCTLMSR, &current_thread_info()->flags))
		wrmsrl(MSR_IA32_DEBUGCTLMSR, 0);
}

void __kprobes restore_btf(void)
{
	if (test_bit(THR_DEBUGCTLMSR, &current_thread_info()->flags))
		wrmsrl(MSR_IA32_DEBUGCTLMSR, current->thread.debugctlmsr);
}

void __kprobes prepare_singlestep(kprobe *p, pt_regs *regs)
{
	clear_btf();
	regs->flags |= X86_EFLAGS_TF;
	regs->flags &= ~X86_EFLAGS_IF;
	// A probe on a breakpoint that was there before steps the breakpoint itself.
	if (p->opcode == BREAKPOINT_INSTRUCTION)
		regs->ip = (unsigned long)p->addr;
	else
		regs->ip = (unsigned long)p->ainsn.insn;
}

void __kprobes setup_singlestep(kprobe *p, pt_regs *regs, kprobe_ctlblk *kcb)
{
	if (p->ainsn.boostable == 1 && !p->post_handler) {
		// The copy ends with a jump back: no step, no debug trap.
		reset_current_kprobe();
		regs->ip = (unsigned long)p->ainsn.insn;
		return;
	}
	prepare_singlestep(p, regs);
	kcb->kprobe_status = KP_HIT_SS;
}

// A probe hit while another is being handled on this CPU: stepped without its handlers.
int __kprobes reenter_kprobe(kprobe *p, pt_regs *regs, kprobe_ctlblk *kcb)
{
	switch (kcb->kprobe_status) {
	case KP_HIT_SSDONE:
	case KP_HIT_ACTIVE:
		save_previous_kprobe(kcb);
		set_current_kprobe(p, regs, kcb);
		kprobes_inc_nmissed_count(p);
		prepare_singlestep(p, regs);
		kcb->kprobe_status = KP_REENTER;
		return 1;
	case KP_HIT_SS:
		if (p == kprobe_running()) {
			regs->flags &= ~X86_EFLAGS_TF;
			regs->flags |= kcb->kprobe_saved_flags;
			return 0;
		}
		printk(KERN_WARNING "Unrecoverable kprobe detected at %p.\n", p->addr);
		return 0;
	default:
		WARN_ON(1);
		return 0;
	}
}

int __kprobes kprobe_handler(pt_regs *regs)
{
	kprobe_opcode_t *addr = (kprobe_opcode_t *)(regs->ip - 1);
	// Another CPU took the probe away after this one hit it: the original instruction runs.
	if (*addr != BREAKPOINT_INSTRUCTION) {
		regs->ip = (unsigned long)addr;
		return 1;
	}
	kprobe_ctlblk *kcb = get_kprobe_ctlblk();
	kprobe *p = get_kprobe(addr);
	if (p) {
		if (kprobe_running())
			return reenter_kprobe(p, regs, kcb);
		set_current_kprobe(p, regs, kcb);
		kcb->kprobe_status = KP_HIT_ACTIVE;
		// A pre-handler that moved execution (a jump probe's) has set things up itself.
		if (!p->pre_handler || !p->pre_handler(p, regs))
			setup_singlestep(p, regs, kcb);
		return 1;
	}
	p = kprobe_running();
	if (p && p->break_handler && p->break_handler(p, regs)) {
		setup_singlestep(p, regs, kcb);
		return 1;
	}
	return 0;
}

// The step of the copy is done: the registers as if the original instruction had run.
int __kprobes post_kprobe_handler(pt_regs *regs)
{
	kprobe *cur = kprobe_running();
	if (!cur)
		return 0;
	kprobe_ctlblk *kcb = get_kprobe_ctlblk();
	resume_execution(cur, regs, kcb);
	regs->flags |= kcb->kprobe_saved_flags;
	if (kcb->kprobe_status != KP_REENTER && cur->post_handler) {
		kcb->kprobe_status = KP_HIT_SSDONE;
		cur->post_handler(cur, regs, 0);
	}
	if (kcb->kprobe_status == KP_REENTER)
		restore_previous_kprobe(kcb);
	else
		reset_current_kprobe();
	// Someone else steps this code too: the trap is theirs as well.
	return !(regs->flags & X86_EFLAGS_TF);
}
}  // namespace

extern "C" {

int __kprobes can_boost(const kprobe_opcode_t *insn)
{
	const kprobe_opcode_t *p = insn;
	while (p - insn < MAX_INSN_SIZE - 1 && is_prefix(*p))
		p++;
	if (p - insn >= MAX_INSN_SIZE - 1)
		return 0;
	kprobe_opcode_t op = *p;
	if (op == 0x0f) {
		kprobe_opcode_t second = p[1];
		return (twobyte_is_boostable[second / 32] >> (second % 32)) & 1;
	}
	switch (op & 0xf0) {
	case 0x60:
		return op != 0x62 && op != 0x67;
	case 0x70:
		return 0;  // conditional jumps
	case 0xc0:
		return (op >= 0xc2 && op <= 0xcb) || op == 0xcf;
	case 0xd0:
		return op == 0xd4 || op == 0xd5 || op == 0xd7;
	case 0xe0:
		return (op & 0x04) || op == 0xea;
	case 0xf0:
		return op == 0xf5 || (op >= 0xf8 && op <= 0xfd);
	default:
		return op != 0x2e && op != 0x9a;
	}
}

void __kprobes resume_execution(kprobe *p, pt_regs *regs, kprobe_ctlblk *kcb)
{
	// The interrupted stack top: kernel frames carry no sp of their own.
	unsigned long *tos = &regs->sp;
	unsigned long copy_ip = (unsigned long)p->ainsn.insn;
	unsigned long orig_ip = (unsigned long)p->addr;
	kprobe_opcode_t *insn = p->ainsn.insn;

	regs->flags &= ~X86_EFLAGS_TF;
	switch (insn[0]) {
	case 0x9c:  // pushf: the pushed word shows the interrupted TF and IF
		*tos &= ~(X86_EFLAGS_TF | X86_EFLAGS_IF);
		*tos |= kcb->kprobe_old_flags;
		break;
	case 0xc2: case 0xc3: case 0xca: case 0xcb: case 0xcf: case 0xea:
		// Returns, iret and the far jump: ip is already where they went.
		p->ainsn.boostable = 1;
		goto no_change;
	case 0xe8:  // relative call: it pushed the copy's return address
		*tos = orig_ip + (*tos - copy_ip);
		break;
	case 0x9a:  // far absolute call
		*tos = orig_ip + (*tos - copy_ip);
		goto no_change;
	case 0xff:
		if ((insn[1] & 0x30) == 0x10) {
			// Indirect call: the return address, then ip is the target's.
			*tos = orig_ip + (*tos - copy_ip);
			goto no_change;
		} else if ((insn[1] & 0x31) == 0x20 || (insn[1] & 0x31) == 0x21) {
			// Indirect jump: ip is the target.
			p->ainsn.boostable = 1;
			goto no_change;
		}
		break;
	default:
		break;
	}

	if (p->ainsn.boostable == 0) {
		if (regs->ip > copy_ip && (regs->ip - copy_ip) + RELATIVEJUMP_SIZE < MAX_INSN_SIZE) {
			// From now on the copy jumps back by itself.
			kprobe_opcode_t *jmp = (kprobe_opcode_t *)regs->ip;
			long rel = (long)(orig_ip + (regs->ip - copy_ip)) - (long)(regs->ip + RELATIVEJUMP_SIZE);
			jmp[0] = RELATIVEJUMP_OPCODE;
			memcpy(jmp + 1, &rel, 4);
			p->ainsn.boostable = 1;
		} else {
			p->ainsn.boostable = -1;
		}
	}
	regs->ip += orig_ip - copy_ip;

no_change:
	restore_btf();
}

int __kprobes arch_prepare_kprobe(kprobe *p)
{
	p->ainsn.insn = get_insn_slot();
	if (!p->ainsn.insn)
		return -ENOMEM;
	memcpy(p->ainsn.insn, p->addr, MAX_INSN_SIZE);
	p->opcode = *p->addr;
	// An instruction with a fix-up must fault at its own address, never in a slot.
	if (!search_exception_tables((unsigned long)p->addr) && can_boost(p->ainsn.insn))
		p->ainsn.boostable = 0;
	else
		p->ainsn.boostable = -1;
	return 0;
}

void __kprobes arch_arm_kprobe(kprobe *p)
{
	kprobe_opcode_t brk = BREAKPOINT_INSTRUCTION;
	text_poke(p->addr, &brk, 1);
}

void __kprobes arch_disarm_kprobe(kprobe *p) { text_poke(p->addr, &p->opcode, 1); }

void __kprobes arch_remove_kprobe(kprobe *p)
{
	if (!p->ainsn.insn)
		return;
	// A boosted copy may be running on another CPU right now.
	free_insn_slot(p->ainsn.insn, p->ainsn.boostable == 1);
	p->ainsn.insn = nullptr;
}

int __kprobes kprobe_fault_handler(pt_regs *regs, int trapnr)
{
	kprobe *cur = kprobe_running();
	kprobe_ctlblk *kcb = get_kprobe_ctlblk();
	switch (kcb->kprobe_status) {
	case KP_HIT_SS:
	case KP_REENTER:
		// The copy faulted: the fault is the original instruction's, at its own address,
		// and no step is pending any more.
		regs->ip = (unsigned long)cur->addr;
		regs->flags &= ~X86_EFLAGS_TF;
		regs->flags |= kcb->kprobe_old_flags;
		if (kcb->kprobe_status == KP_REENTER)
			restore_previous_kprobe(kcb);
		else
			reset_current_kprobe();
		return 0;
	case KP_HIT_ACTIVE:
	case KP_HIT_SSDONE:
		// A handler faulted.
		kprobes_inc_nmissed_count(cur);
		if (cur->fault_handler && cur->fault_handler(cur, regs, trapnr))
			return 1;
		return fixup_exception(regs) ? 1 : 0;
	}
	return 0;
}

int __kprobes kprobe_exceptions_notify(notifier_block *, unsigned long val, void *data)
{
	die_args *args = (die_args *)data;
	if (args->regs && user_mode_vm(args->regs))
		return NOTIFY_DONE;
	int handled = 0;
	switch (val) {
	case DIE_INT3:
		handled = kprobe_handler(args->regs);
		break;
	case DIE_DEBUG:
		handled = post_kprobe_handler(args->regs);
		break;
	case DIE_GPF:
		handled = kprobe_running() && kprobe_fault_handler(args->regs, args->trapnr);
		break;
	}
	return handled ? NOTIFY_STOP : NOTIFY_DONE;
}

int __kprobes arch_trampoline_kprobe(kprobe *) { return 0; }
}
