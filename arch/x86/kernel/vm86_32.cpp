// Virtual-8086 mode: a 32-bit program runs 16-bit real-mode code on its own thread. The
// kernel stack is switched so that the next return to user mode enters vm86 mode, the
// sensitive instructions the 16-bit code traps on are emulated against a virtual interrupt
// flag, and whatever cannot be handled here returns to the 32-bit caller with a reason code.
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <asm/tlbflush.h>
#include <asm/vm86.h>
#include <quorv/audit.h>
#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/interrupt.h>
#include <quorv/panic.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/pte_map.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

// The EFLAGS bits the 16-bit code owns in the real frame; the rest stay the caller's.
#define SAFE_MASK 0xdd5UL
#define BIOSSEG 0xf000
// Longest instruction the processor accepts; a longer run of prefixes is refused.
#define MAX_INSN_BYTES 15
// The VGA window whose writes are tracked.
#define SCREEN_BASE 0xa0000UL
#define SCREEN_PAGES 32
// Signals a claimed interrupt line may raise: none, SIGUSR1, SIGUSR2, SIGURG, SIGIO and 31.
#define ALLOWED_SIGS 0xa0801401UL

namespace {

inline kernel_vm86_struct *kvm86(kernel_vm86_regs *regs)
{
	return container_of(regs, kernel_vm86_struct, regs);
}

inline unsigned long &vflags() { return current->thread.v86flags; }

// Jump to the common return path with the stack at frame: the C frames above are dropped.
__attribute__((noreturn)) void resume_on(void *frame)
{
#ifdef QUORV_IMAGE
	__asm__ __volatile__("movl %0, %%esp\n\t"
			     "movl %1, %%ebp\n\t"
			     "jmp resume_userspace"
			     :
			     : "r"(frame), "r"(current_thread_info())
			     : "memory");
	__builtin_unreachable();
#else
	(void)frame;
	panic("vm86: no return path on the host");
#endif
}

// Byte-wise accesses inside one 64 KB real-mode segment: offsets wrap at 16 bits.
struct seg16 {
	unsigned long base;
	unsigned short off;

	bool fetch(u8 &v)
	{
		bool ok = !get_user(v, (const u8 __user *)(base + off));
		off++;
		return ok;
	}
	bool push(unsigned long v, int bytes)
	{
		for (int i = bytes - 1; i >= 0; i--) {
			off--;
			if (put_user((u8)(v >> (8 * i)), (u8 __user *)(base + off)))
				return false;
		}
		return true;
	}
	bool pop(unsigned long &v, int bytes)
	{
		v = 0;
		for (int i = 0; i < bytes; i++) {
			u8 b;
			if (get_user(b, (const u8 __user *)(base + off)))
				return false;
			off++;
			v |= (unsigned long)b << (8 * i);
		}
		return true;
	}
};

inline void set_ip(kernel_vm86_regs *regs, unsigned short ip) { regs->pt.ip = ip; }
// The stack is 16 bits wide in vm86 mode: the high half of ESP stays as it is.
inline void set_sp(kernel_vm86_regs *regs, unsigned short sp)
{
	regs->pt.sp = (regs->pt.sp & 0xffff0000UL) | sp;
}

// Write-protects the screen window so that writes fault and get counted.
void mark_screen_rdonly(mm_struct *mm)
{
	down_read(&mm->mmap_sem);
	pmd_t *pmd = pmd_lookup(pgd_offset(mm, SCREEN_BASE), SCREEN_BASE);
	// A huge page over the window has no entries of its own to protect; leave it whole.
	if (pmd && !pmd_large(*pmd) && !pmd_none_or_clear_bad(pmd)) {
		spinlock_t *ptl;
		pte_t *start = pte_offset_map_lock(mm, pmd, SCREEN_BASE, &ptl);
		pte_t *pte = start;
		for (int i = 0; i < SCREEN_PAGES; i++, pte++) {
			if (pte_present(*pte))
				set_pte(pte, pte_wrprotect(*pte));
		}
		pte_unmap_unlock(start, ptl);
	}
	up_read(&mm->mmap_sem);
	flush_tlb();
}

unsigned long v86mask_for(unsigned long cpu_type)
{
	switch (cpu_type) {
	case CPU_286:
		return 0;
	case CPU_386:
		return X86_EFLAGS_NT | X86_EFLAGS_IOPL;
	case CPU_486:
		return X86_EFLAGS_AC | X86_EFLAGS_NT | X86_EFLAGS_IOPL;
	default:
		return X86_EFLAGS_ID | X86_EFLAGS_AC | X86_EFLAGS_NT | X86_EFLAGS_IOPL;
	}
}

// The interrupt lines user space may claim, with the task and signal told when one fires.
struct vm86_irq {
	task_struct *tsk;
	int sig;
};
vm86_irq vm86_irqs[16];
unsigned long irqbits;
DEFINE_SPINLOCK(irqbits_lock);

inline bool invalid_vm86_irq(int irq) { return irq < 3 || irq > 15; }

void free_vm86_irq(int irq)
{
	unsigned long flags;
	spin_lock_irqsave(&irqbits_lock, flags);
	vm86_irqs[irq].tsk = nullptr;
	vm86_irqs[irq].sig = 0;
	spin_unlock_irqrestore(&irqbits_lock, flags);
	free_irq(irq, nullptr);
	spin_irqsave_guard guard(&irqbits_lock);
	irqbits &= ~(1UL << irq);
}

int get_and_reset_irq(int irq)
{
	if (invalid_vm86_irq(irq) || vm86_irqs[irq].tsk != current)
		return -EPERM;
	int ret = 0;
	spin_irqsave_guard guard(&irqbits_lock);
	if (irqbits & (1UL << irq)) {
		irqbits &= ~(1UL << irq);
		enable_irq(irq);
		ret = 1;
	}
	return ret;
}

int do_vm86_irq_handling(int subfunction, int irqnumber)
{
	switch (subfunction) {
	case V86_FN_GET_AND_RESET_IRQ:
		return get_and_reset_irq(irqnumber);
	case V86_FN_GET_IRQ_BITS:
		return (int)irqbits;
	case V86_FN_REQUEST_IRQ: {
		int sig = irqnumber >> 8;
		int irq = irqnumber & 255;
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (sig < 0 || sig >= 32 || !((ALLOWED_SIGS >> sig) & 1))
			return -EPERM;
		if (invalid_vm86_irq(irq) || vm86_irqs[irq].tsk)
			return -EPERM;
		int ret = request_irq(irq, irq_handler, 0, "vm86irq", nullptr);
		if (ret)
			return ret;
		spin_irqsave_guard guard(&irqbits_lock);
		vm86_irqs[irq].sig = sig;
		vm86_irqs[irq].tsk = current;
		return irq;
	}
	case V86_FN_FREE_IRQ: {
		int irq = irqnumber & 255;
		if (invalid_vm86_irq(irq))
			return -EPERM;
		if (!vm86_irqs[irq].tsk)
			return 0;
		if (vm86_irqs[irq].tsk != current)
			return -EPERM;
		free_vm86_irq(irq);
		return 0;
	}
	}
	return -EINVAL;
}

// Copies the caller's structure onto the kernel stack and enters; returns only on error.
long enter_vm86(pt_regs *regs, const void __user *uinfo, size_t size, bool plus)
{
	task_struct *tsk = current;
	kernel_vm86_struct info;

	if (tsk->thread.saved_sp0)
		return -EPERM;
	if (copy_from_user(&info, uinfo, size))
		return -EFAULT;
	if (plus)
		info.vm86plus.is_vm86pus = 1;
	else
		memset(&info.vm86plus, 0, sizeof(info.vm86plus));
	info.regs32 = regs;
	tsk->thread.vm86_info = (vm86_struct *)uinfo;
	do_sys_vm86(&info, tsk);
}

}  // namespace

extern "C" {

long sys_vm86old(pt_regs *regs)
{
	return enter_vm86(regs, (const void __user *)regs->bx, sizeof(vm86_struct), false);
}

long sys_vm86(pt_regs *regs)
{
	switch (regs->bx) {
	case V86_FN_INSTALL_CHECK:
		return 0;
	case V86_FN_ENTER:
	case V86_FN_ENTER_NO_BYPASS:
		return enter_vm86(regs, (const void __user *)regs->cx, sizeof(vm86plus_struct), true);
	case V86_FN_REQUEST_IRQ:
	case V86_FN_FREE_IRQ:
	case V86_FN_GET_IRQ_BITS:
	case V86_FN_GET_AND_RESET_IRQ:
		return do_vm86_irq_handling((int)regs->bx, (int)regs->cx);
	}
	return -EINVAL;
}

void do_sys_vm86(kernel_vm86_struct *info, task_struct *tsk)
{
	pt_regs *regs32 = info->regs32;

	// The call leaves by the return to user mode, not the system-call exit: its audit event
	// ends here.
	if (tsk->audit_context)
		audit_syscall_exit(1, 0);

	// The protected-mode data segments are null in vm86 mode; the processor loads the
	// real-mode ones from the words above the frame.
	info->regs.pt.ds = 0;
	info->regs.pt.es = 0;
	info->regs.pt.fs = 0;
	info->regs.pt.gs = 0;

	tsk->thread.v86flags = info->regs.pt.flags;
	info->regs.pt.flags = (info->regs.pt.flags & SAFE_MASK) | (regs32->flags & ~SAFE_MASK) | X86_EFLAGS_VM;
	tsk->thread.v86mask = v86mask_for(info->cpu_type);

	regs32->ax = V86_RET_SIGNAL;
	tsk->thread.saved_sp0 = tsk->thread.sp0;
	tsk->thread.saved_fs = regs32->fs;
	tsk->thread.saved_gs = regs32->gs;

	unsigned long irqf;
	local_irq_save(irqf);
	tsk->thread.sp0 = (unsigned long)&info->flags;
	if (cpu_has_sep)
		tsk->thread.sysenter_cs = 0;  // a sysenter from vm86 mode must fault
	load_sp0(&per_cpu(init_tss, smp_processor_id()), &tsk->thread);
	local_irq_restore(irqf);

	tsk->thread.screen_bitmap = info->screen_bitmap;
	if ((info->flags & VM86_SCREEN_BITMAP) && tsk->mm)
		mark_screen_rdonly(tsk->mm);

	resume_on(&info->regs);
}

pt_regs *save_v86_state(kernel_vm86_regs *regs)
{
	task_struct *tsk = current;

	local_irq_enable();
	if (!tsk->thread.vm86_info || !tsk->thread.saved_sp0) {
		printk("no vm86_info: BAD\n");
		do_exit(SIGSEGV);
	}
	unsigned long keep = X86_EFLAGS_VIF | tsk->thread.v86mask;
	regs->pt.flags = (regs->pt.flags & ~keep) | (tsk->thread.v86flags & keep);
	unsigned long left = copy_to_user(&tsk->thread.vm86_info->regs, regs, sizeof(vm86_regs));
	left += put_user(tsk->thread.screen_bitmap, &tsk->thread.vm86_info->screen_bitmap) ? 1 : 0;
	if (left) {
		printk("vm86: could not access userspace vm86_info\n");
		do_exit(SIGSEGV);
	}

	unsigned long irqf;
	local_irq_save(irqf);
	tsk->thread.sp0 = tsk->thread.saved_sp0;
	tsk->thread.sysenter_cs = __KERNEL_CS;
	load_sp0(&per_cpu(init_tss, smp_processor_id()), &tsk->thread);
	tsk->thread.saved_sp0 = 0;
	local_irq_restore(irqf);

	pt_regs *ret = kvm86(regs)->regs32;
	ret->fs = tsk->thread.saved_fs;
	ret->gs = tsk->thread.saved_gs;
	return ret;
}

void return_to_32bit(kernel_vm86_regs *regs, int value)
{
	pt_regs *regs32 = save_v86_state(regs);
	regs32->ax = (unsigned long)value;
	resume_on(regs32);
}

unsigned long get_vflags(kernel_vm86_regs *regs)
{
	// What the 16-bit code sees: its own arithmetic flags, the virtual IF, and the bits
	// its processor type lets it own.
	unsigned long flags = (regs->pt.flags & SAFE_MASK) | 0x2;
	if (vflags() & X86_EFLAGS_VIF)
		flags |= X86_EFLAGS_IF;
	return flags | (vflags() & current->thread.v86mask);
}

void set_IF(kernel_vm86_regs *regs)
{
	vflags() |= X86_EFLAGS_VIF;
	if (vflags() & X86_EFLAGS_VIP)
		return_to_32bit(regs, V86_RET_STI);
}

void clear_IF(kernel_vm86_regs *) { vflags() &= ~X86_EFLAGS_VIF; }

void set_vflags_long(unsigned long flags, kernel_vm86_regs *regs)
{
	unsigned long mask = current->thread.v86mask;
	vflags() = (vflags() & ~mask) | (flags & mask);
	regs->pt.flags = (regs->pt.flags & ~SAFE_MASK) | (flags & SAFE_MASK);
	if (flags & X86_EFLAGS_IF)
		set_IF(regs);
	else
		clear_IF(regs);
}

void set_vflags_short(unsigned short flags, kernel_vm86_regs *regs)
{
	unsigned long mask = current->thread.v86mask & 0xffff;
	vflags() = (vflags() & ~mask) | (flags & mask);
	regs->pt.flags = (regs->pt.flags & ~SAFE_MASK) | (flags & SAFE_MASK);
	if (flags & X86_EFLAGS_IF)
		set_IF(regs);
	else
		clear_IF(regs);
}

void do_int(kernel_vm86_regs *regs, int n, unsigned long ssp, unsigned short sp)
{
	kernel_vm86_struct *k = kvm86(regs);
	u32 vector;

	if ((regs->pt.cs & 0xffff) == BIOSSEG)
		goto cannot_handle;
	if (test_bit(n, k->int_revectored.__map))
		goto cannot_handle;
	if (n == 0x21 && test_bit((regs->pt.ax >> 8) & 0xff, k->int21_revectored.__map))
		goto cannot_handle;
	if (get_user(vector, (const u32 __user *)((unsigned long)n << 2)))
		goto cannot_handle;
	if ((vector >> 16) == BIOSSEG)
		goto cannot_handle;
	{
		seg16 stack = {ssp, sp};
		if (!stack.push(get_vflags(regs), 2) || !stack.push(regs->pt.cs & 0xffff, 2) ||
		    !stack.push(regs->pt.ip & 0xffff, 2))
			return_to_32bit(regs, V86_RET_UNKNOWN);
		set_sp(regs, stack.off);
	}
	regs->pt.cs = vector >> 16;
	set_ip(regs, vector & 0xffff);
	regs->pt.flags &= ~(X86_EFLAGS_TF | X86_EFLAGS_AC);
	vflags() &= ~X86_EFLAGS_AC;
	clear_IF(regs);
	return;

cannot_handle:
	return_to_32bit(regs, V86_RET_INT + (n << 8));
}

int handle_vm86_trap(kernel_vm86_regs *regs, long error_code, int trapno)
{
	kernel_vm86_struct *k = kvm86(regs);
	if (k->vm86plus.is_vm86pus) {
		if (trapno == 1 || trapno == 3) {
			k->regs32->ax = V86_RET_TRAP + (trapno << 8);
			set_bit(THR_IRET, &current_thread_info()->flags);
		} else {
			do_int(regs, trapno, (regs->pt.ss & 0xffff) << 4, regs->pt.sp & 0xffff);
		}
		return 0;
	}
	if (trapno != 1)
		return 1;
	current->thread.trap_no = trapno;
	current->thread.error_code = error_code;
	send_sig(SIGTRAP, current, 1);
	return 0;
}

void handle_vm86_fault(kernel_vm86_regs *regs, long)
{
	kernel_vm86_struct *k = kvm86(regs);
	const unsigned long orig_flags = regs->pt.flags;
	const bool dbg_tf = k->vm86plus.vm86dbg_active && k->vm86plus.vm86dbg_TFpendig;
	seg16 code = {(regs->pt.cs & 0xffff) << 4, (unsigned short)regs->pt.ip};
	seg16 stack = {(regs->pt.ss & 0xffff) << 4, (unsigned short)regs->pt.sp};
	bool data32 = false;
	u8 opcode;
	int len = 0;

	for (;;) {
		if (++len > MAX_INSN_BYTES || !code.fetch(opcode))
			return_to_32bit(regs, V86_RET_UNKNOWN);
		if (opcode == 0x66) {
			data32 = true;
			continue;
		}
		if (opcode == 0x26 || opcode == 0x2e || opcode == 0x36 || opcode == 0x3e || opcode == 0x64 ||
		    opcode == 0x65 || opcode == 0x67 || opcode == 0xf2 || opcode == 0xf3)
			continue;
		break;
	}
	const int width = data32 ? 4 : 2;

	switch (opcode) {
	case 0x9c:  // pushf
		if (!stack.push(get_vflags(regs), width))
			return_to_32bit(regs, V86_RET_UNKNOWN);
		set_sp(regs, stack.off);
		set_ip(regs, code.off);
		break;

	case 0x9d: {  // popf
		unsigned long flags;
		if (!stack.pop(flags, width))
			return_to_32bit(regs, V86_RET_UNKNOWN);
		set_sp(regs, stack.off);
		set_ip(regs, code.off);
		if (dbg_tf)
			flags |= X86_EFLAGS_TF;
		if (data32)
			set_vflags_long(flags, regs);
		else
			set_vflags_short((unsigned short)flags, regs);
		break;
	}

	case 0xcd: {  // int n
		u8 n;
		if (!code.fetch(n))
			return_to_32bit(regs, V86_RET_UNKNOWN);
		set_ip(regs, code.off);
		if (k->vm86plus.vm86dbg_active && test_bit(n, (const unsigned long *)k->vm86plus.vm86dbg_intxxtab))
			return_to_32bit(regs, V86_RET_INT + (n << 8));
		do_int(regs, n, stack.base, stack.off);
		return;
	}

	case 0xcf: {  // iret
		unsigned long ip, cs, flags;
		if (!stack.pop(ip, width) || !stack.pop(cs, width) || !stack.pop(flags, width))
			return_to_32bit(regs, V86_RET_UNKNOWN);
		set_sp(regs, stack.off);
		regs->pt.ip = data32 ? ip : (ip & 0xffff);
		regs->pt.cs = cs & 0xffff;
		if (dbg_tf)
			flags |= X86_EFLAGS_TF;
		if (data32)
			set_vflags_long(flags, regs);
		else
			set_vflags_short((unsigned short)flags, regs);
		break;
	}

	case 0xfa:  // cli
		set_ip(regs, code.off);
		clear_IF(regs);
		break;

	case 0xfb:  // sti
		set_ip(regs, code.off);
		set_IF(regs);
		break;

	default:
		return_to_32bit(regs, V86_RET_UNKNOWN);
	}

	if (k->vm86plus.force_return_for_pic && (vflags() & (X86_EFLAGS_IF | X86_EFLAGS_VIF)))
		return_to_32bit(regs, V86_RET_PICRETURN);
	if (orig_flags & X86_EFLAGS_TF)
		handle_vm86_trap(regs, 0, 1);
}

irqreturn_t irq_handler(int intno, void *)
{
	irqreturn_t ret = IRQ_NONE;
	spin_irqsave_guard guard(&irqbits_lock);
	unsigned long bit = 1UL << intno;
	if (!(irqbits & bit) && vm86_irqs[intno].tsk) {
		irqbits |= bit;
		if (vm86_irqs[intno].sig)
			send_sig(vm86_irqs[intno].sig, vm86_irqs[intno].tsk, 1);
		disable_irq_nosync(intno);
		ret = IRQ_HANDLED;
	}
	return ret;
}

void release_vm86_irqs(task_struct *task)
{
	for (int i = 3; i < 16; i++) {
		if (vm86_irqs[i].tsk == task)
			free_vm86_irq(i);
	}
}

}  // extern "C"
