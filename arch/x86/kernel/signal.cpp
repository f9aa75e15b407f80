// Signal delivery on the way back to user mode: the restart of interrupted calls, the classic
// and real-time frames on the user stack, sigreturn, and the i386 old-style signal calls.
#include <asm/i387.h>
#include <asm/mce.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/key.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/personality.h>
#include <quorv/printk.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Cannot collide with a real frame address: get_sigframe's rounding makes those end in hex c.
constexpr unsigned long BAD_FRAME = 0xffffffffUL;

// pop %eax; mov $119, %eax; int $0x80
constexpr u8 classic_retcode[8] = {0x58, 0xb8, 0x77, 0x00, 0x00, 0x00, 0xcd, 0x80};
// mov $173, %eax; int $0x80; pad
constexpr u8 rt_retcode[8] = {0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80, 0x00};

bool user_mode(const pt_regs *regs) { return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL; }

// The stack grows down, so its top counts as inside and its base does not: with base 0x1000 and
// size 0x2000, 0x3000 is on it and 0x1000 is not. A size of 0 matches no address.
bool on_sig_stack(unsigned long sp)
{
	return sp > current->sas_ss_sp && sp - current->sas_ss_sp <= current->sas_ss_size;
}

int sas_ss_flags(unsigned long sp)
{
	if (!current->sas_ss_size)
		return SS_DISABLE;
	return on_sig_stack(sp) ? SS_ONSTACK : 0;
}

// The base of the process's vDSO; 0 when none is mapped.
unsigned long vdso_base(void)
{
	mm_struct *mm = current->mm;
	return mm ? (unsigned long)mm->context.vdso : 0;
}

// Must run while regs still describes the interrupted program, so both frame builders redirect the
// registers only afterwards. Each selector is split into its low 16 bits and a separate upper
// half. Only the first mask word fits here; the second travels in extramask or uc_sigmask.
void fill_sigcontext(sigcontext *sc, unsigned long fpstate, const pt_regs *regs, unsigned long mask)
{
	const thread_struct &t = current->thread;
	sc->gs = (u16)regs->gs;
	sc->__gsh = (u16)(regs->gs >> 16);
	sc->fs = (u16)regs->fs;
	sc->__fsh = (u16)(regs->fs >> 16);
	sc->es = (u16)regs->es;
	sc->__esh = (u16)(regs->es >> 16);
	sc->ds = (u16)regs->ds;
	sc->__dsh = (u16)(regs->ds >> 16);
	sc->di = regs->di;
	sc->si = regs->si;
	sc->bp = regs->bp;
	sc->sp = regs->sp;
	sc->bx = regs->bx;
	sc->dx = regs->dx;
	sc->cx = regs->cx;
	sc->ax = regs->ax;
	sc->trapno = t.trap_no;
	sc->err = t.error_code;
	sc->ip = regs->ip;
	sc->cs = (u16)regs->cs;
	sc->__csh = (u16)(regs->cs >> 16);
	sc->flags = regs->flags;
	sc->sp_at_signal = regs->sp;
	sc->ss = (u16)regs->ss;
	sc->__ssh = (u16)(regs->ss >> 16);
	sc->fpstate = fpstate;
	sc->oldmask = mask;
	sc->cr2 = t.cr2;
}

// The signal number the handler sees, through the task's execution domain.
int user_signal_number(int sig)
{
	exec_domain *ed = current_thread_info()->exec_domain;
	// The map covers only the classic numbers below 32; real-time signals pass through unchanged.
	if (ed && ed->signal_invmap && sig < 32)
		return (int)ed->signal_invmap[sig];
	return sig;
}

// The restart fix-up of a call interrupted by a signal that a handler takes.
void restart_for_handler(pt_regs *regs, const k_sigaction *ka)
{
	// A negative orig_ax means there is no system call to restart. load_sigcontext stores -1 there
	// for the same reason.
	if ((long)regs->orig_ax < 0)
		return;
	switch ((long)regs->ax) {
	case -ERESTART_RESTARTBLOCK:
	case -ERESTARTNOHAND:
		regs->ax = (unsigned long)-EINTR;
		break;
	case -ERESTARTSYS:
		// Without SA_RESTART the program sees EINTR; with it, the call is repeated as for
		// ERESTARTNOINTR.
		if (!(ka->sa.sa_flags & SA_RESTART)) {
			regs->ax = (unsigned long)-EINTR;
			break;
		}
		[[fallthrough]];
	case -ERESTARTNOINTR:
		// ax holds the error code by now, so the call number is taken back from orig_ax. Stepping
		// ip back 2 bytes, the length of int $0x80 (cd 80), runs the instruction again: 0x8048102
		// becomes 0x8048100.
		regs->ax = regs->orig_ax;
		regs->ip -= 2;
		break;
	}
}

// The same when no handler runs: the call runs again (a restart block through restart_syscall).
void restart_without_handler(pt_regs *regs)
{
	if ((long)regs->orig_ax < 0)
		return;
	switch ((long)regs->ax) {
	case -ERESTARTNOHAND:
	case -ERESTARTSYS:
	case -ERESTARTNOINTR:
		regs->ax = regs->orig_ax;
		regs->ip -= 2;
		break;
	case -ERESTART_RESTARTBLOCK:
		// The call resumes through the task's restart block rather than with its original
		// arguments, so the number in orig_ax is not used.
		regs->ax = 0;  // restart_syscall
		regs->ip -= 2;
		break;
	}
}

// The order matters. The restart fix-up and the TF clean-up change regs before the frame records
// them, and the blocked mask changes only after the frame holds the old one, since oldset may
// point at current->blocked itself.
int handle_signal(int sig, siginfo_t *info, k_sigaction *ka, sigset_t *oldset, pt_regs *regs)
{
	restart_for_handler(regs, ka);

	// The saved context shows the program's own TF, not the debugger's.
	if ((regs->flags & X86_EFLAGS_TF) && test_and_clear_bit(THR_FORCED_TF, &current_thread_info()->flags))
		regs->flags &= ~X86_EFLAGS_TF;

	int err = (ka->sa.sa_flags & SA_SIGINFO) ? setup_rt_frame(sig, ka, info, oldset, regs)
						   : setup_frame(sig, ka, oldset, regs);
	// The frame builders touch regs only on success, so on failure neither the registers point at
	// the handler nor has the blocked mask changed.
	if (err) {
		force_sigsegv(sig, current);
		return err;
	}

	// The handler starts without single-stepping and with string operations moving upwards, as the
	// calling convention expects. The interrupted values remain in the frame for sigreturn.
	regs->flags &= ~(X86_EFLAGS_TF | X86_EFLAGS_DF);
	// The handler gets the flat user segments whatever the program had loaded. This must follow
	// frame set-up, because get_sigframe examines the old ss.
	regs->ds = __USER_DS;
	regs->es = __USER_DS;
	regs->ss = __USER_DS;
	regs->cs = __USER_CS;

	sighand_struct *sighand = current->sighand;
	spin_lock_irq(&sighand->siglock);
	sigorsets(&current->blocked, &current->blocked, &ka->sa.sa_mask);
	// Unless SA_NODEFER is given, the signal is held back while its own handler runs.
	if (!(ka->sa.sa_flags & SA_NODEFER))
		sigaddset(&current->blocked, sig);
	recalc_sigpending();
	spin_unlock_irq(&sighand->siglock);
	// A stepping tracer sees the handler's first instruction.
	if (test_bit(THR_SINGLESTEP, &current_thread_info()->flags))
		ptrace_notify(SIGTRAP);
	// The frame now carries the saved mask and sigreturn will put it back; a bit left set would
	// make a later do_signal restore it a second time.
	current_thread_info()->status &= ~THS_RESTORE_SIGMASK;
	return 0;
}

// The flags sigreturn may change from the user's copy, and the segment selectors with their
// privilege forced to user.
void load_sigcontext(pt_regs *regs, const sigcontext *sc)
{
	regs->gs = sc->gs;
	regs->fs = sc->fs;
	regs->es = sc->es;
	regs->ds = sc->ds;
	regs->di = sc->di;
	regs->si = sc->si;
	regs->bp = sc->bp;
	regs->sp = sc->sp;
	regs->bx = sc->bx;
	regs->dx = sc->dx;
	regs->cx = sc->cx;
	regs->ip = sc->ip;
	// The selectors come from user memory, so the privilege bits are forced on: 0x70 becomes 0x73.
	// A frame therefore cannot ask for a return to kernel privilege.
	regs->cs = sc->cs | USER_RPL;
	regs->ss = sc->ss | USER_RPL;
	// Only the bits in FIX_EFLAGS come from the frame; the others keep their current values.
	regs->flags = (regs->flags & ~FIX_EFLAGS) | (sc->flags & FIX_EFLAGS);
	// Marks regs as not coming from a system call, so a restored ax that happens to equal a
	// restart code is not taken for one.
	regs->orig_ax = (unsigned long)-1;
}

// Takes out the signals that may not be blocked, changing the caller's set, because the mask comes
// from user memory. Pending state is recomputed under the same lock, as unblocking may make a
// waiting signal deliverable.
void set_blocked(sigset_t *set)
{
	sigdelsetmask(set, SIG_KERNEL_ONLY_MASK);
	sighand_struct *sighand = current->sighand;
	spin_lock_irq(&sighand->siglock);
	current->blocked = *set;
	recalc_sigpending();
	spin_unlock_irq(&sighand->siglock);
}

// Delivers the next signal that has a handler: true when one was.
bool deliver_next_signal(pt_regs *regs, thread_info *ti)
{
	// After sigsuspend, current->blocked is only the temporary mask; the frame must record the one
	// from before the call.
	sigset_t *oldset = (ti->status & THS_RESTORE_SIGMASK) ? &current->saved_sigmask : &current->blocked;
	siginfo_t info;
	k_sigaction ka;
	int signr = get_signal_to_deliver(&info, &ka, regs, nullptr);
	if (signr <= 0)
		return false;
	// Watchpoints cleared by the debug trap are armed again before user code runs.
	if (current->thread.debugreg7)
		set_debugreg(current->thread.debugreg7, 7);
	handle_signal(signr, &info, &ka, oldset, regs);
	return true;
}

}  // namespace

extern "C" {

// Works downwards from the chosen stack top: FPU state first, then the frame below it. A task
// already on its alternate stack continues below its current sp, so nested handlers do not
// overwrite each other. *fpstate stays 0 when the task has not used the FPU.
unsigned long get_sigframe(k_sigaction *ka, pt_regs *regs, size_t frame_size, unsigned long *fpstate)
{
	unsigned long sp = regs->sp;
	bool onsigstack = on_sig_stack(sp);
	*fpstate = 0;

	if (!onsigstack) {
		if ((ka->sa.sa_flags & SA_ONSTACK) && current->sas_ss_size)
			sp = current->sas_ss_sp + current->sas_ss_size;
		else if ((regs->ss & 0xffff) != __USER_DS && !(ka->sa.sa_flags & SA_RESTORER) &&
			 ka->sa.sa_restorer)
			sp = (unsigned long)ka->sa.sa_restorer;  // the legacy stack switch
	}

	if (tsk_used_math(current)) {
		sp -= sig_xstate_size;
		*fpstate = sp;
	}
	sp -= frame_size;
	// Makes sp + 4 a multiple of 16, the alignment a function sees just after a call pushed its
	// return address. For example, 0xbffff123 becomes 0xbffff11c.
	sp = ((sp + 4) & ~15UL) - 4;

	// A frame that ran off the alternate stack would overwrite whatever lies below it.
	if (onsigstack && !on_sig_stack(sp))
		return BAD_FRAME;
	if (*fpstate && save_i387_xstate((void __user *)*fpstate) < 0)
		return BAD_FRAME;
	return sp;
}

// Fills a kernel copy, writes it to the user stack and only then points the registers at the
// handler, so a failed copy leaves regs as it was.
int setup_frame(int sig, k_sigaction *ka, sigset_t *set, pt_regs *regs)
{
	unsigned long fpstate;
	unsigned long addr = get_sigframe(ka, regs, sizeof(sigframe), &fpstate);
	sigframe __user *frame = (sigframe __user *)addr;
	if (addr == BAD_FRAME || !access_ok(VERIFY_WRITE, frame, sizeof(sigframe)))
		return -EFAULT;

	// The handler's return address: the program's own restorer if given, else the vDSO's sigreturn
	// code, else the code bytes stored in the frame.
	unsigned long restorer;
	if (ka->sa.sa_flags & SA_RESTORER)
		restorer = (unsigned long)ka->sa.sa_restorer;
	else if (unsigned long vdso = vdso_base())
		restorer = vdso + VDSO_SIGRETURN_OFFSET;
	else
		restorer = addr + offsetof(sigframe, retcode);

	// Everything but the unused FPU slot in the middle of the frame.
	sigframe kf;
	kf.pretcode = restorer;
	kf.sig = user_signal_number(sig);
	fill_sigcontext(&kf.sc, fpstate, regs, set->sig[0]);
	kf.extramask = set->sig[1];
	memcpy(kf.retcode, classic_retcode, sizeof(kf.retcode));
	// The slot between head and tail is never filled in kf; copying it would hand stale kernel
	// stack bytes to the program.
	constexpr size_t head = offsetof(sigframe, fpstate_unused);
	constexpr size_t tail = offsetof(sigframe, extramask);
	if (copy_to_user(frame, &kf, head) ||
	    copy_to_user((char __user *)frame + tail, (const char *)&kf + tail, sizeof(kf) - tail))
		return -EFAULT;

	// sp points at pretcode, so the handler's ret jumps to the restorer. The signal number is both
	// on the stack and in ax, for handlers that take arguments in registers.
	regs->sp = addr;
	regs->ip = (unsigned long)ka->sa.sa_handler;
	regs->ax = (unsigned long)kf.sig;
	regs->dx = 0;
	regs->cx = 0;
	return 0;
}

int setup_rt_frame(int sig, k_sigaction *ka, siginfo_t *info, sigset_t *set, pt_regs *regs)
{
	unsigned long fpstate;
	unsigned long addr = get_sigframe(ka, regs, sizeof(rt_sigframe), &fpstate);
	rt_sigframe __user *frame = (rt_sigframe __user *)addr;
	if (addr == BAD_FRAME || !access_ok(VERIFY_WRITE, frame, sizeof(rt_sigframe)))
		return -EFAULT;

	unsigned long restorer;
	if (ka->sa.sa_flags & SA_RESTORER)
		restorer = (unsigned long)ka->sa.sa_restorer;
	else if (unsigned long vdso = vdso_base())
		restorer = vdso + VDSO_RT_SIGRETURN_OFFSET;
	else
		restorer = addr + offsetof(rt_sigframe, retcode);  // no vDSO: the frame's own code

	rt_sigframe kf;
	kf.pretcode = restorer;
	kf.sig = user_signal_number(sig);
	// These pointers are user addresses inside the frame, not addresses in kf; the handler
	// receives them as its second and third arguments.
	kf.pinfo = addr + offsetof(rt_sigframe, info);
	kf.puc = addr + offsetof(rt_sigframe, uc);
	kf.uc.uc_flags = cpu_has_xsave ? UC_FP_XSTATE : 0;
	kf.uc.uc_link = 0;
	kf.uc.uc_stack.ss_sp = (void __user *)current->sas_ss_sp;
	// regs->sp is still the interrupted one here, so the flag tells whether the program was on the
	// alternate stack before this signal.
	kf.uc.uc_stack.ss_flags = sas_ss_flags(regs->sp);
	kf.uc.uc_stack.ss_size = current->sas_ss_size;
	fill_sigcontext(&kf.uc.uc_mcontext, fpstate, regs, set->sig[0]);
	kf.uc.uc_sigmask = *set;
	memcpy(kf.retcode, rt_retcode, sizeof(kf.retcode));
	constexpr size_t info_at = offsetof(rt_sigframe, info);
	constexpr size_t uc_at = offsetof(rt_sigframe, uc);
	// Copied in three parts, because kf.info is never filled: the siginfo goes straight from info
	// to the user's frame.
	if (copy_to_user(frame, &kf, info_at) || copy_siginfo_to_user(&frame->info, info) ||
	    copy_to_user((char __user *)frame + uc_at, (const char *)&kf + uc_at, sizeof(kf) - uc_at))
		return -EFAULT;

	regs->sp = addr;
	regs->ip = (unsigned long)ka->sa.sa_handler;
	regs->ax = (unsigned long)kf.sig;
	regs->dx = kf.pinfo;
	regs->cx = kf.puc;
	return 0;
}

// When no handler is entered, an interrupted call is set up to run again and a mask left by
// sigsuspend is put back here, as there is no frame for sigreturn to restore it from.
void do_signal(pt_regs *regs)
{
	thread_info *ti = current_thread_info();
	// A freeze request stops the task here; thawed without a signal, it only restarts its call.
	bool thawed_without_signal = try_to_freeze() && !signal_pending(current);
	if (!thawed_without_signal && deliver_next_signal(regs, ti))
		return;
	restart_without_handler(regs);
	if (ti->status & THS_RESTORE_SIGMASK) {
		ti->status &= ~THS_RESTORE_SIGMASK;
		sigprocmask(SIG_SETMASK, &current->saved_sigmask, nullptr);
	}
}

void do_notify_resume(pt_regs *regs, void *unused, u32 thread_info_flags)
{
	(void)unused;
	thread_info *ti = current_thread_info();
	if (thread_info_flags & (1u << THR_MCE_NOTIFY))
		mce_notify_process();
	// A return to kernel code has no user stack to build a frame on, so the signal stays pending
	// until the return to user mode.
	if ((thread_info_flags & (1u << THR_SIGPENDING)) && user_mode(regs))
		do_signal(regs);
	if (thread_info_flags & (1u << THR_NOTIFY_RESUME)) {
		// Cleared before the work, so a request made meanwhile sets the flag again and is not
		// lost.
		clear_bit(THR_NOTIFY_RESUME, &ti->flags);
		key_replace_session_keyring();
	}
	clear_bit(THR_IRET, &ti->flags);
}

// Returns nonzero on failure, possibly with regs already overwritten; callers then raise SIGSEGV.
// The saved ax goes out through pax, because the caller must return it as the system call's
// result.
int restore_sigcontext(pt_regs *regs, sigcontext __user *usc, unsigned long *pax)
{
	// A handler has run since any earlier call set up its restart block, so a later
	// restart_syscall must not resume that call.
	current_thread_info()->restart_block.fn = do_no_restart_syscall;

	sigcontext sc;
	if (copy_from_user(&sc, usc, sizeof(sc)))
		return 1;
	load_sigcontext(regs, &sc);
	int err = restore_i387_xstate((void __user *)(unsigned long)sc.fpstate) ? 1 : 0;
	*pax = sc.ax;
	return err;
}

void signal_fault(pt_regs *regs, void __user *frame, const char *where)
{
	task_struct *me = current;
	if (show_unhandled_signals && printk_ratelimit()) {
		// For pid 1 the message is an emergency, since losing init brings the system down.
		printk("%s%s[%d] bad frame in %s frame:%p ip:%lx sp:%lx orax:%lx", me->pid > 1 ? KERN_INFO : KERN_EMERG,
		       me->comm, me->pid, where, frame, regs->ip, regs->sp, regs->orig_ax);
		print_vma_addr(" in ", regs->ip);
		printk(KERN_CONT "\n");
	}
	force_sig(SIGSEGV, me);
}

long sys_sigreturn(pt_regs *regs)
{
	// Two words have been popped since the handler started: pretcode by its ret and the signal
	// number by the restorer's pop. With a frame at 0x1000, sp is now 0x1008.
	unsigned long addr = regs->sp - 8;
	sigframe __user *frame = (sigframe __user *)addr;
	unsigned long ax;
	sigset_t set;

	if (!access_ok(VERIFY_READ, frame, sizeof(*frame)) ||
	    copy_from_user(&set.sig[0], &frame->sc.oldmask, sizeof(set.sig[0])) ||
	    copy_from_user(&set.sig[1], &frame->extramask, sizeof(set.sig[1])))
		goto badframe;
	set_blocked(&set);
	if (restore_sigcontext(regs, &frame->sc, &ax))
		goto badframe;
	return (long)ax;

badframe:
	signal_fault(regs, frame, "sigreturn");
	return 0;
}

long sys_rt_sigreturn(pt_regs *regs)
{
	// Only pretcode has been popped, as the real-time restorer has no pop: a frame at 0x1000
	// leaves sp at 0x1004.
	unsigned long addr = regs->sp - 4;
	rt_sigframe __user *frame = (rt_sigframe __user *)addr;
	unsigned long ax;
	sigset_t set;

	if (!access_ok(VERIFY_READ, frame, sizeof(*frame)) ||
	    copy_from_user(&set, &frame->uc.uc_sigmask, sizeof(set)))
		goto badframe;
	set_blocked(&set);
	if (restore_sigcontext(regs, &frame->uc.uc_mcontext, &ax))
		goto badframe;
	// Runs after the registers are restored, so the sp passed is the interrupted program's. Only
	// an unreadable stack description spoils the frame; other refusals, such as changing a stack
	// in use, are ignored.
	if (do_sigaltstack(&frame->uc.uc_stack, nullptr, regs->sp) == -EFAULT)
		goto badframe;
	return (long)ax;

badframe:
	signal_fault(regs, frame, "rt_sigreturn");
	return 0;
}

long sys_sigaltstack(pt_regs *regs)
{
	return do_sigaltstack((const stack_t __user *)regs->bx, (stack_t __user *)regs->cx, regs->sp);
}

long sys_sigaction(int sig, const old_sigaction __user *act, old_sigaction __user *oact)
{
	k_sigaction new_ka, old_ka;
	if (act) {
		old_sigaction o;
		if (!access_ok(VERIFY_READ, act, sizeof(*act)) || copy_from_user(&o, act, sizeof(o)))
			return -EFAULT;
		new_ka.sa.sa_handler = (__sighandler_t)o.sa_handler;
		new_ka.sa.sa_flags = o.sa_flags;
		new_ka.sa.sa_restorer = (void (*)(void))o.sa_restorer;
		// The old interface carries one mask word; the rest of the mask is cleared.
		siginitset(&new_ka.sa.sa_mask, o.sa_mask);
	}

	int ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	// The new action is already installed at this point, so a failed copy to oact returns -EFAULT
	// without undoing it.
	if (!ret && oact) {
		old_sigaction o;
		o.sa_handler = (u32)(unsigned long)old_ka.sa.sa_handler;
		o.sa_mask = old_ka.sa.sa_mask.sig[0];
		o.sa_flags = old_ka.sa.sa_flags;
		o.sa_restorer = (u32)(unsigned long)old_ka.sa.sa_restorer;
		if (!access_ok(VERIFY_WRITE, oact, sizeof(*oact)) || copy_to_user(oact, &o, sizeof(o)))
			return -EFAULT;
	}
	return ret;
}

long sys_sigsuspend(int history0, int history1, old_sigset_t mask)
{
	(void)history0;
	(void)history1;
	// Silently drops the signals that may not be blocked, as set_blocked does for sigreturn.
	mask &= ~SIG_KERNEL_ONLY_MASK;
	sighand_struct *sighand = current->sighand;
	spin_lock_irq(&sighand->siglock);
	// Saving the old mask and installing the temporary one under one lock leaves no gap in which a
	// signal could be judged against a half-changed state.
	current->saved_sigmask = current->blocked;
	siginitset(&current->blocked, mask);
	recalc_sigpending();
	spin_unlock_irq(&sighand->siglock);

	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	// The old mask is not restored here, as the waking signal might then be blocked before
	// delivery. Setting THR_SIGPENDING makes the exit path call do_signal, which either stores the
	// saved mask in a handler's frame or restores it.
	current_thread_info()->status |= THS_RESTORE_SIGMASK;
	set_bit(THR_SIGPENDING, &current_thread_info()->flags);
	// Becomes EINTR once a handler is entered; without one, the call is repeated and the task
	// waits again.
	return -ERESTARTNOHAND;
}

}  // extern "C"
