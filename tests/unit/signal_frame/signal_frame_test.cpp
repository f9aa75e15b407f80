// Signal frames on a user stack in host memory: delivery with the restart of interrupted calls,
// frame contents and alignment, sigreturn (and what it refuses), the alternate stack, the
// signal calls' rules, and the legacy FPU view of the FXSAVE image.
#include <gtest/gtest.h>

#include "task_world.h"

#include <cstring>
#include <vector>

#include <asm/cpufeature.h>
#include <asm/i387.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/ptrace_arch.h>
#include <asm/segment.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {

// Neither address is ever executed: the tests only compare them with regs.ip and pretcode, so
// nothing has to be mapped there.
constexpr unsigned long handler_addr = 0x8048100;
constexpr unsigned long restorer_addr = 0x8048200;
// A const, not a constexpr: a reinterpret_cast cannot appear in a constant expression.
const __sighandler_t user_handler = reinterpret_cast<__sighandler_t>(handler_addr);

// The boot task with the signal records fork makes, a user stack in host memory and a user
// frame.
class SignalFrameTest : public TaskWorld {
protected:
	// Tests with several cases call TearDown and SetUp by hand between them, so every field a
	// delivery can change has to be put back here, not just the ones a first run would find dirty.
	void SetUp() override
	{
		TaskWorld::SetUp();
		// Taken before the fields below are changed. TearDown writes the whole copy back, which
		// also undoes flags and restart_block changes a test makes.
		saved_ti = *task_thread_info(&init_task);
		sigemptyset(&init_task.saved_sigmask);
		init_task.sas_ss_sp = 0;
		init_task.sas_ss_size = 0;
		clear_used_math(&init_task);
		init_task.thread.debugreg7 = 0;
		thread_info *ti = task_thread_info(&init_task);
		ti->status = 0;
		ti->exec_domain = nullptr;

		// The non-zero fill makes a field that delivery forgot to write stand out: a uc_link of 0,
		// for example, can only come from an explicit store.
		stack.assign(64 * 1024, 0xa5);
		memset(&regs, 0, sizeof(regs));
		regs.cs = __USER_CS;
		regs.ss = regs.ds = regs.es = __USER_DS;
		regs.sp = stack_top() - 100;
		regs.ip = 0x8049000;
		regs.flags = X86_EFLAGS_IF | 0x2;
		// An orig_ax of -1 says the task was not interrupted inside a system call, so delivery
		// leaves ax and ip alone. Tests of the restart fix-up put a call number here.
		regs.orig_ax = (unsigned long)-1;
	}
	void TearDown() override
	{
		TaskWorld::TearDown();
		*task_thread_info(&init_task) = saved_ti;
	}

	// One past the last byte of the buffer; stacks grow down, so the first push lands inside it.
	unsigned long stack_top() { return (unsigned long)stack.data() + stack.size(); }

	// Writes the table directly, so the checks and side effects of do_sigaction do not apply. The
	// restorer is stored even when flags lacks SA_RESTORER.
	void set_action(int s, unsigned long flags, unsigned long restorer = 0)
	{
		// Signals count from 1 and the table from 0.
		k_sigaction &ka = sighand->action[s - 1];
		ka.sa.sa_handler = user_handler;
		ka.sa.sa_flags = flags;
		ka.sa.sa_restorer = reinterpret_cast<void (*)(void)>(restorer);
		sigemptyset(&ka.sa.sa_mask);
	}

	// Queues sig and runs the return-to-user work.
	void deliver(int s)
	{
		// A failed ASSERT leaves only this helper, not the test that called it, so the caller's
		// later checks still run, on registers that were never changed.
		ASSERT_EQ(send_sig(s, &init_task, 0), 0);
		// The flags are read after send_sig because sending is what marks the signal as pending in
		// them.
		do_notify_resume(&regs, nullptr, (u32)task_thread_info(&init_task)->flags);
	}

	thread_info saved_ti;
	// regs.sp and the frame pointers in the tests point into this buffer, so it must not be
	// resized while a test uses them.
	std::vector<unsigned char> stack;
	pt_regs regs;
};

TEST_F(SignalFrameTest, ClassicFrameHoldsContextMaskAndReturnCode)
{
	set_action(SIGUSR1, 0);
	sigaddset(&sighand->action[SIGUSR1 - 1].sa.sa_mask, SIGUSR2);
	sigaddset(&init_task.blocked, SIGRTMIN + 3);  // word 1 of the old mask
	regs.bx = 0x11;
	regs.ax = 0x22;
	regs.fs = 0x33;
	init_task.thread.trap_no = 14;
	init_task.thread.cr2 = 0xdead000;
	// Both copies are needed because delivery rewrites regs for the handler and adds to the
	// blocked mask.
	const pt_regs before = regs;
	const sigset_t old_blocked = init_task.blocked;

	deliver(SIGUSR1);

	// The i386 ABI wants sp + 4 to be a multiple of 16 on function entry, where the return address
	// sits at sp. An sp ending in 0xc passes: 0xc + 4 = 0x10.
	EXPECT_EQ((regs.sp + 4) % 16, 0u);
	EXPECT_LT(regs.sp, before.sp);
	EXPECT_EQ(regs.ip, handler_addr);
	// The signal number goes both in ax and on the stack (f->sig), so handlers taking arguments in
	// registers or on the stack both find it. A classic frame has no info or context to pass,
	// hence the zeros in dx and cx.
	EXPECT_EQ(regs.ax, (unsigned long)SIGUSR1);
	EXPECT_EQ(regs.cx, 0u);
	EXPECT_EQ(regs.dx, 0u);
	const sigframe *f = reinterpret_cast<const sigframe *>(regs.sp);
	EXPECT_EQ(f->sig, SIGUSR1);
	// No restorer and no vDSO: the handler returns into the frame's own code.
	EXPECT_EQ(f->pretcode, regs.sp + offsetof(sigframe, retcode));
	const u8 code[8] = {0x58, 0xb8, 0x77, 0x00, 0x00, 0x00, 0xcd, 0x80};
	EXPECT_EQ(memcmp(f->retcode, code, 8), 0);
	EXPECT_EQ(f->sc.bx, 0x11u);
	EXPECT_EQ(f->sc.ax, 0x22u);
	EXPECT_EQ(f->sc.fs, 0x33u);
	EXPECT_EQ(f->sc.ip, before.ip);
	EXPECT_EQ(f->sc.sp, before.sp);
	EXPECT_EQ(f->sc.sp_at_signal, before.sp);
	EXPECT_EQ(f->sc.cs, __USER_CS);
	EXPECT_EQ(f->sc.trapno, 14u);
	EXPECT_EQ(f->sc.cr2, 0xdead000u);
	EXPECT_EQ(f->sc.fpstate, 0u);  // never used the FPU
	// The frame keeps the mask from before the handler's additions, split over two fields: the
	// first word in the context, the second in extramask. Sigreturn needs both to put the mask
	// back.
	EXPECT_EQ(f->sc.oldmask, old_blocked.sig[0]);
	EXPECT_EQ(f->extramask, old_blocked.sig[1]);
	// The handler runs with its mask and its own signal blocked.
	EXPECT_TRUE(sigismember(&init_task.blocked, SIGUSR1));
	// Comes from sa_mask, while SIGUSR1 above is added because SA_NODEFER is not set.
	EXPECT_TRUE(sigismember(&init_task.blocked, SIGUSR2));
	EXPECT_FALSE(test_tsk_sigpending(&init_task));
}

// The saved context shows the program's own TF, never a debugger's; the handler runs without TF.
TEST_F(SignalFrameTest, SavedContextHidesADebuggersTf)
{
	set_action(SIGUSR1, 0);
	unsigned long *flags = &task_thread_info(&init_task)->flags;
	// The forced pass must come first: the second pass does not clear THR_FORCED_TF itself but
	// relies on the first delivery having done so.
	for (bool forced : {true, false}) {
		// The previous pass left TF clear, sp at its frame and SIGUSR1 blocked. Without these
		// resets the second signal would stay pending and no new frame would be built.
		regs.flags = X86_EFLAGS_IF | X86_EFLAGS_TF | 0x2;
		regs.sp = stack_top() - 100;
		sigemptyset(&init_task.blocked);
		if (forced)
			set_bit(THR_FORCED_TF, flags);

		deliver(SIGUSR1);

		const sigframe *f = reinterpret_cast<const sigframe *>(regs.sp);
		// With the flag forced, TF belongs to the debugger and must be absent from the saved
		// flags; otherwise the program set it and must find it again after sigreturn.
		EXPECT_EQ((f->sc.flags & X86_EFLAGS_TF) != 0, !forced) << forced;
		EXPECT_FALSE(test_bit(THR_FORCED_TF, flags)) << forced;
		EXPECT_FALSE(regs.flags & X86_EFLAGS_TF) << forced;
	}
}

TEST_F(SignalFrameTest, RealTimeFrameCarriesInfoContextAndRestorer)
{
	set_action(SIGUSR2, SA_SIGINFO | SA_RESTORER | SA_NODEFER, restorer_addr);
	// The action lacks SA_ONSTACK, so this stack is only reported in uc_stack and never written
	// to; the address can be made up.
	init_task.sas_ss_sp = 0x100000;
	init_task.sas_ss_size = 8192;
	const unsigned long sp_before = regs.sp;

	deliver(SIGUSR2);

	EXPECT_EQ((regs.sp + 4) % 16, 0u);
	const rt_sigframe *f = reinterpret_cast<const rt_sigframe *>(regs.sp);
	EXPECT_EQ(f->pretcode, restorer_addr);
	EXPECT_EQ(f->pinfo, regs.sp + offsetof(rt_sigframe, info));
	EXPECT_EQ(f->puc, regs.sp + offsetof(rt_sigframe, uc));
	// The handler's second and third arguments are passed twice, in dx and cx and in the frame's
	// pinfo and puc.
	EXPECT_EQ(regs.dx, f->pinfo);
	EXPECT_EQ(regs.cx, f->puc);
	EXPECT_EQ(f->info.si_signo, SIGUSR2);
	EXPECT_EQ(f->info.si_code, SI_USER);
	EXPECT_EQ(f->uc.uc_link, 0u);
	EXPECT_EQ(f->uc.uc_stack.ss_sp, (void *)0x100000);
	EXPECT_EQ(f->uc.uc_stack.ss_size, 8192u);
	EXPECT_EQ(f->uc.uc_stack.ss_flags, 0);  // configured, not on it
	EXPECT_EQ(f->uc.uc_mcontext.sp, sp_before);
	const u8 code[8] = {0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80, 0x00};
	// The return code is written even though pretcode points at the restorer and the handler never
	// returns into it.
	EXPECT_EQ(memcmp(f->retcode, code, 8), 0);
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGUSR2));  // SA_NODEFER
}

// The restart fix-up of an interrupted call: with a handler, and when no handler runs.
TEST_F(SignalFrameTest, InterruptedCallsRestartOrFailWithEINTR)
{
	// result is ax when the signal arrives; ax and ip_back are what must be left of it. Stepping
	// ip back by 2, the length of the int 0x80 instruction, issues the call again: 0x8049000
	// becomes 0x8048ffe with ax back at 3. The restart-block case without a handler gets ax 0
	// instead, the number of restart_syscall.
	struct {
		long result;
		unsigned long flags;
		bool handled;
		long ax;
		unsigned long ip_back;
	} cases[] = {
		{-ERESTARTSYS, 0, true, -EINTR, 0},
		{-ERESTARTSYS, SA_RESTART, true, 3, 2},
		{-ERESTARTNOINTR, 0, true, 3, 2},
		{-ERESTARTNOHAND, SA_RESTART, true, -EINTR, 0},
		{-ERESTART_RESTARTBLOCK, SA_RESTART, true, -EINTR, 0},
		{-ERESTARTSYS, 0, false, 3, 2},
		{-ERESTARTNOHAND, 0, false, 3, 2},
		{-ERESTART_RESTARTBLOCK, 0, false, 0, 2},
		{-EAGAIN, 0, true, -EAGAIN, 0},
	};
	for (const auto &c : cases) {
		// Each case needs a fresh fixture, as a delivery leaves the signal blocked, sp moved and
		// the action set.
		TearDown();
		SetUp();
		regs.orig_ax = 3;  // read
		regs.ax = (unsigned long)c.result;
		unsigned long ip = regs.ip;
		if (c.handled)
			set_action(SIGUSR1, c.flags);
		else
			sighand->action[SIGUSR1 - 1].sa.sa_handler = SIG_IGN;
		if (c.handled) {
			deliver(SIGUSR1);
			const sigframe *f = reinterpret_cast<const sigframe *>(regs.sp);
			// With a handler the fix-up shows in the saved context, which is where the program
			// resumes after sigreturn. Without one it shows in the live registers, checked in the
			// other branch.
			EXPECT_EQ((long)f->sc.ax, c.ax) << c.result;
			EXPECT_EQ(f->sc.ip, ip - c.ip_back) << c.result;
		} else {
			// An ignored signal is dropped when sent: the flag alone brings the work loop here.
			set_tsk_sigpending(&init_task);
			do_notify_resume(&regs, nullptr, 1u << THR_SIGPENDING);
			EXPECT_EQ((long)regs.ax, c.ax) << c.result;
			EXPECT_EQ(regs.ip, ip - c.ip_back) << c.result;
		}
	}
}

TEST_F(SignalFrameTest, SigreturnRestoresRegistersAndMask)
{
	set_action(SIGUSR1, 0);
	// A signal in the second mask word, so that the test also covers the way back through
	// extramask.
	sigaddset(&init_task.blocked, SIGRTMIN + 1);
	regs.bx = 0x1234;
	regs.ax = 77;
	const pt_regs before = regs;
	const sigset_t old_blocked = init_task.blocked;
	deliver(SIGUSR1);

	// The handler's ret popped pretcode; the return code popped the signal number.
	regs.sp += 8;
	// Spoiled so that the value checked below can only come from the frame.
	regs.bx = 0;
	long ax = sys_sigreturn(&regs);
	// Sigreturn hands the saved ax back as its own result, since the system call return path
	// stores that result in ax.
	EXPECT_EQ(ax, 77);
	EXPECT_EQ(regs.bx, 0x1234u);
	EXPECT_EQ(regs.ip, before.ip);
	EXPECT_EQ(regs.sp, before.sp);
	// Keeps the restored ax from being taken for the result of an interrupted call and put through
	// the restart fix-up.
	EXPECT_EQ(regs.orig_ax, (unsigned long)-1);
	EXPECT_EQ(init_task.blocked.sig[0], old_blocked.sig[0]);
	EXPECT_EQ(init_task.blocked.sig[1], old_blocked.sig[1]);
}

TEST_F(SignalFrameTest, RtSigreturnCannotRaisePrivilegeBlockKillOrSetSystemFlags)
{
	set_action(SIGUSR1, SA_SIGINFO);
	deliver(SIGUSR1);
	rt_sigframe *f = reinterpret_cast<rt_sigframe *>(regs.sp);
	// The frame lies in user memory, so a program can change any of it before returning. These
	// edits ask for everything sigreturn has to refuse.
	f->uc.uc_mcontext.cs = 0x60;  // kernel code
	f->uc.uc_mcontext.ss = 0x68;
	f->uc.uc_mcontext.flags = 0xffffffff;  // IOPL, IF off, VM ...
	sigfillset(&f->uc.uc_sigmask);
	f->uc.uc_mcontext.ax = 5;
	// Read after delivery, because sigreturn merges the frame's flags into the current ones, not
	// into those of the interrupted program.
	const unsigned long flags_now = regs.flags;

	// Only pretcode has been popped. The real-time return code leaves the signal number on the
	// stack, so this is 4 where the classic frame needs 8.
	regs.sp += 4;
	EXPECT_EQ(sys_rt_sigreturn(&regs), 5);
	// 0x60 has 0 in its low two bits, the privilege level; sigreturn must have forced them to 3.
	EXPECT_EQ(regs.cs & 3, 3u);
	EXPECT_EQ(regs.ss & 3, 3u);
	// With all bits set in the frame, exactly those in FIX_EFLAGS come through as ones; the others
	// keep their current value.
	EXPECT_EQ(regs.flags, (flags_now & ~FIX_EFLAGS) | FIX_EFLAGS);
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGKILL));
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGSTOP));
	// Shows that the full mask was applied apart from the two signals that cannot be blocked.
	EXPECT_TRUE(sigismember(&init_task.blocked, SIGUSR1));
}

TEST_F(SignalFrameTest, UnreadableSigreturnFrameRaisesSegv)
{
	regs.sp = 0x100;  // the host stand-in faults below 4096
	EXPECT_EQ(sys_rt_sigreturn(&regs), 0);
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGSEGV));
}

TEST_F(SignalFrameTest, FrameGoesOnAlternateStackAndOverflowKills)
{
	std::vector<unsigned char> alt(4096, 0);
	init_task.sas_ss_sp = (unsigned long)alt.data();
	init_task.sas_ss_size = alt.size();
	set_action(SIGUSR1, SA_SIGINFO | SA_ONSTACK);
	deliver(SIGUSR1);
	EXPECT_GT(regs.sp, init_task.sas_ss_sp);
	// Together with the check above, the whole frame lies within the alternate stack, not just its
	// lowest address.
	EXPECT_LE(regs.sp + sizeof(rt_sigframe), init_task.sas_ss_sp + init_task.sas_ss_size);
	const rt_sigframe *f = reinterpret_cast<const rt_sigframe *>(regs.sp);
	EXPECT_EQ(f->uc.uc_stack.ss_flags, 0);  // interrupted off the alternate stack

	// Interrupted near the bottom of the alternate stack: the next frame does not fit.
	TearDown();
	SetUp();
	init_task.sas_ss_sp = (unsigned long)alt.data();
	init_task.sas_ss_size = alt.size();
	set_action(SIGUSR1, SA_SIGINFO | SA_ONSTACK);
	// Already on the alternate stack, so the frame would continue down from here instead of
	// starting at the top. The siginfo alone takes more than the 100 bytes left.
	regs.sp = init_task.sas_ss_sp + 100;
	const unsigned long sp = regs.sp;
	deliver(SIGUSR1);
	EXPECT_EQ(regs.sp, sp);  // no frame
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGSEGV));
	// With the default action in place, the pending SIGSEGV ends the task instead of trying to run
	// a handler on the exhausted stack.
	EXPECT_EQ(sighand->action[SIGSEGV - 1].sa.sa_handler, SIG_DFL);
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGUSR1));  // the handler's mask never applied
}

TEST_F(SignalFrameTest, SigsuspendMaskComesBackWhenNoHandlerRuns)
{
	// Builds by hand the state a sigsuspend call leaves: the caller's mask in saved_sigmask, the
	// temporary one in blocked, and the status bit saying the first must come back.
	sigaddset(&init_task.blocked, SIGUSR2);
	init_task.saved_sigmask = init_task.blocked;
	sigemptyset(&init_task.blocked);
	task_thread_info(&init_task)->status |= THS_RESTORE_SIGMASK;
	set_tsk_sigpending(&init_task);
	regs.orig_ax = 72;
	regs.ax = (unsigned long)-ERESTARTNOHAND;
	do_notify_resume(&regs, nullptr, 1u << THR_SIGPENDING);
	EXPECT_TRUE(sigismember(&init_task.blocked, SIGUSR2));
	EXPECT_FALSE(task_thread_info(&init_task)->status & THS_RESTORE_SIGMASK);

	// With a handler, the frame holds the mask from before the call.
	TearDown();
	SetUp();
	set_action(SIGUSR1, 0);
	// Only saved_sigmask holds SIGUSR2, so the oldmask check below can tell which of the two masks
	// was put in the frame.
	sigaddset(&init_task.saved_sigmask, SIGUSR2);
	task_thread_info(&init_task)->status |= THS_RESTORE_SIGMASK;
	regs.orig_ax = 72;
	regs.ax = (unsigned long)-ERESTARTNOHAND;
	deliver(SIGUSR1);
	const sigframe *f = reinterpret_cast<const sigframe *>(regs.sp);
	EXPECT_EQ(f->sc.ax, (unsigned long)-EINTR);
	EXPECT_EQ(f->sc.oldmask, init_task.saved_sigmask.sig[0]);
	EXPECT_FALSE(task_thread_info(&init_task)->status & THS_RESTORE_SIGMASK);
}

TEST_F(SignalFrameTest, SigactionRulesAndIgnoringDiscardsPending)
{
	k_sigaction ka{}, old{};
	ka.sa.sa_handler = user_handler;
	EXPECT_EQ(do_sigaction(SIGKILL, &ka, nullptr), -EINVAL);
	EXPECT_EQ(do_sigaction(SIGSTOP, &ka, nullptr), -EINVAL);
	EXPECT_EQ(do_sigaction(0, &ka, nullptr), -EINVAL);
	// Valid signals run from 1 to 64; this and the 0 above are the nearest values outside.
	EXPECT_EQ(do_sigaction(65, &ka, nullptr), -EINVAL);
	// With no new action the call only reads, which is allowed even for SIGKILL.
	EXPECT_EQ(do_sigaction(SIGKILL, nullptr, &old), 0);

	sigfillset(&ka.sa.sa_mask);
	EXPECT_EQ(do_sigaction(SIGUSR1, &ka, nullptr), 0);
	EXPECT_FALSE(sigismember(&sighand->action[SIGUSR1 - 1].sa.sa_mask, SIGKILL));

	// Ignoring a pending blocked signal drops it; so does SIGCHLD going back to default.
	sigaddset(&init_task.blocked, SIGUSR1);
	ASSERT_EQ(send_sig(SIGUSR1, &init_task, 0), 0);
	// SIGCHLD is ignored by default and would be dropped when sent; the handler lets it become
	// pending. It stays so although unblocked, as nothing runs the return-to-user work here.
	sighand->action[SIGCHLD - 1].sa.sa_handler = user_handler;
	ASSERT_EQ(send_sig(SIGCHLD, &init_task, 0), 0);
	ka.sa.sa_handler = SIG_IGN;
	EXPECT_EQ(do_sigaction(SIGUSR1, &ka, nullptr), 0);
	ka.sa.sa_handler = SIG_DFL;
	EXPECT_EQ(do_sigaction(SIGCHLD, &ka, nullptr), 0);
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGUSR1));
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGCHLD));

	// signal(): one-shot and not deferred.
	EXPECT_EQ(sys_signal(SIGUSR2, user_handler), (long)(unsigned long)SIG_DFL);
	EXPECT_EQ(sighand->action[SIGUSR2 - 1].sa.sa_flags, SA_RESETHAND | SA_NODEFER);
}

TEST_F(SignalFrameTest, MaskCallsNeverBlockKillOrStopAndCheckSizes)
{
	sigset_t set, old;
	sigfillset(&set);
	// The size must match the kernel's sigset_t exactly; 4 covers only the first of its two words.
	EXPECT_EQ(sys_rt_sigprocmask(SIG_BLOCK, &set, &old, 4), -EINVAL);
	EXPECT_EQ(sys_rt_sigprocmask(SIG_BLOCK, &set, &old, sizeof(set)), 0);
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGKILL));
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGSTOP));
	EXPECT_TRUE(sigismember(&init_task.blocked, SIGRTMIN + 5));
	EXPECT_EQ(sys_rt_sigprocmask(7, &set, &old, sizeof(set)), -EINVAL);

	old_sigset_t w = 0;
	EXPECT_EQ(sys_sigprocmask(SIG_SETMASK, &w, nullptr), 0);
	EXPECT_EQ(init_task.blocked.sig[0], 0u);
	EXPECT_NE(init_task.blocked.sig[1], 0u);  // the old call leaves the real-time word
	// Returns the previous first word, which the call above set to 0.
	EXPECT_EQ(sys_ssetmask(-1), 0);
	EXPECT_EQ(sys_sgetmask(), (long)~SIG_KERNEL_ONLY_MASK);
	// Unlike sys_sigprocmask, sys_ssetmask replaces the whole set and so clears the real-time
	// word.
	EXPECT_EQ(init_task.blocked.sig[1], 0u);

	// Only blocked pending signals are reported.
	sigemptyset(&init_task.blocked);
	sigaddset(&init_task.blocked, SIGUSR2);
	sighand->action[SIGUSR1 - 1].sa.sa_handler = user_handler;
	sighand->action[SIGUSR2 - 1].sa.sa_handler = user_handler;
	send_sig(SIGUSR1, &init_task, 0);
	send_sig(SIGUSR2, &init_task, 0);
	sigset_t pending;
	EXPECT_EQ(sys_rt_sigpending(&pending, sizeof(pending)), 0);
	EXPECT_FALSE(sigismember(&pending, SIGUSR1));
	EXPECT_TRUE(sigismember(&pending, SIGUSR2));
	// One byte more than the set is refused as well.
	EXPECT_EQ(sys_rt_sigpending(&pending, 9), -EINVAL);
	EXPECT_EQ(sys_rt_sigprocmask(SIG_BLOCK, (sigset_t *)0x10, nullptr, sizeof(set)), -EFAULT);
}

TEST_F(SignalFrameTest, SigaltstackRules)
{
	std::vector<unsigned char> alt(8192);
	// The cases cover, in order: two accepted stacks, one a byte too small, an unknown flag, a
	// change while running on the current stack, and disabling, which ignores the size given.
	struct {
		int flags;
		size_t size;
		bool on_stack;
		int result;
	} cases[] = {
		{0, 8192, false, 0},
		{SS_ONSTACK, 4096, false, 0},
		{0, MINSIGSTKSZ - 1, false, -ENOMEM},
		{4, 8192, false, -EINVAL},
		{0, 8192, true, -EPERM},
		{SS_DISABLE, 8192, false, 0},
	};
	for (const auto &c : cases) {
		// Each case starts from a configured stack of 8192 bytes, so the on_stack case has
		// something to be on and disabling has something to clear.
		init_task.sas_ss_sp = (unsigned long)alt.data();
		init_task.sas_ss_size = alt.size();
		unsigned long sp = c.on_stack ? init_task.sas_ss_sp + 16 : stack_top();
		stack_t ss{alt.data(), c.flags, c.size}, oss{};
		EXPECT_EQ(do_sigaltstack(&ss, &oss, sp), c.result) << c.flags << " " << c.size;
		if (!c.result) {
			EXPECT_EQ(init_task.sas_ss_size, c.flags == SS_DISABLE ? 0 : c.size);
		}
	}
	stack_t oss{};
	// A size of 0 means that no alternate stack is set, which the call reports as SS_DISABLE.
	init_task.sas_ss_size = 0;
	EXPECT_EQ(do_sigaltstack(nullptr, &oss, stack_top()), 0);
	EXPECT_EQ(oss.ss_flags, SS_DISABLE);
	EXPECT_EQ(do_sigaltstack((stack_t *)0x20, nullptr, stack_top()), -EFAULT);
}

TEST(SignalFrameFpu, LegacyTagWordMarksZeroDenormalAndEmpty)
{
	alignas(64) static thread_xstate area;
	memset(&area, 0, sizeof(area));
	task_struct t{};
	t.thread.xstate = &area;
	i387_fxsave_struct &fx = area.fxsave;
	fx.swd = 6 << 11;  // top of stack is physical register 6
	fx.twd = 0x07;     // physical registers 0, 1 and 2 hold values
	// Writes stack register st. Each has a 16-byte slot in the FXSAVE image, of which 10 are used:
	// 8 of significand, then 2 of sign and exponent.
	auto put = [&](int st, u64 significand, u16 exponent) {
		u8 *slot = (u8 *)fx.st_space + st * 16;
		memcpy(slot, &significand, 8);
		memcpy(slot + 8, &exponent, 2);
	};
	// The slots are in stack order but the tags in physical order, so physical register p is found
	// at (p - top) & 7. With top 6, registers 0, 1 and 2 are in slots 2, 3 and 4.
	put((0 - 6) & 7, 0, 0);                     // +0.0
	put((1 - 6) & 7, 1, 0);                     // denormal
	put((2 - 6) & 7, 0x8000000000000000ull, 0x3fff);  // 1.0
	user_i387_struct env;
	convert_from_fxsr(&env, &t);
	// Legacy tags take two bits per physical register: 0 valid, 1 zero, 2 special, 3 empty. FXSAVE
	// only tells empty from not empty, so the conversion has to look at the register contents.
	// Here twd comes out as 0xffffffc9.
	EXPECT_EQ(env.twd & 3, 1u);
	EXPECT_EQ((env.twd >> 2) & 3, 2u);
	EXPECT_EQ((env.twd >> 4) & 3, 0u);
	EXPECT_EQ(env.twd >> 6, 0xffff0000u >> 6 | 0x3ff);  // the rest empty

	// Back to FXSAVE: the abridged tags and registers survive the round trip.
	i387_fxsave_struct copy = fx;
	// Cleared so that whatever is compared below was rebuilt from env alone.
	memset(&fx, 0, sizeof(fx));
	convert_to_fxsr(&t, &env);
	EXPECT_EQ(fx.twd, copy.twd);
	// Slot 4 holds the 1.0. Only 10 bytes are compared, as the legacy layout has no room for the
	// slot's padding.
	EXPECT_EQ(memcmp((u8 *)fx.st_space + 16 * 4, (u8 *)copy.st_space + 16 * 4, 10), 0);
}

// A core file's FPU view of the dumping task: nothing for a task that never used the FPU, else
// the legacy layout of its state area, the tags worked out from the registers.
TEST_F(SignalFrameTest, CoreFpuViewOnlyForATaskWithFpuState)
{
	alignas(64) static thread_xstate area;
	memset(&area, 0, sizeof(area));
	// The boot task and boot_cpu_data outlive the test, so what is changed is saved here and put
	// back at the end. The checks are all EXPECT, never ASSERT, so a failure still reaches that
	// clean-up.
	thread_xstate *saved = init_task.thread.xstate;
	init_task.thread.xstate = &area;
	cpuinfo_x86 saved_cpu = boot_cpu_data;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_FXSR);

	user_i387_struct env;
	// A pattern no real view would hold by accident, to show that the refused dump wrote nothing.
	memset(&env, 0x5a, sizeof(env));
	EXPECT_EQ(dump_fpu(&regs, &env), 0);
	EXPECT_EQ(env.cwd, 0x5a5a5a5au) << "the view was written without FPU state";

	i387_fxsave_struct &fx = area.fxsave;
	fx.cwd = 0x37f;
	fx.swd = 7 << 11;  // top of stack is physical register 7
	fx.twd = 0x80;     // which alone holds a value
	fx.fop = 0x1d9;
	fx.fip = 0x8049123;
	fx.fcs = __USER_CS;
	u64 one = 0x8000000000000000ull;
	u16 exponent = 0x3fff;
	// With top 7, physical register 7 is ST(0), so its value goes in the first slot.
	memcpy(fx.st_space, &one, 8);
	memcpy((u8 *)fx.st_space + 8, &exponent, 2);
	set_used_math(&init_task);
	EXPECT_EQ(dump_fpu(&regs, &env), 1);
	// The 16-bit control, status and tag words are widened with ones in the upper half: 0x37f
	// becomes 0xffff037f.
	EXPECT_EQ(env.cwd, 0xffff037fu);
	EXPECT_EQ(env.swd, 0xffff0000u | 7 << 11);
	// Register 7 owns the top two tag bits; clearing them turns 0xffff into 0x3fff.
	EXPECT_EQ(env.twd, 0xffff3fffu) << "register 7 valid, the rest empty";
	EXPECT_EQ(env.fip, 0x8049123u);
	// The legacy layout keeps the last opcode in the upper half of the code segment field.
	EXPECT_EQ(env.fcs, 0x1d9u << 16 | __USER_CS);
	EXPECT_EQ(memcmp(env.st_space, fx.st_space, 10), 0);

	clear_used_math(&init_task);
	boot_cpu_data = saved_cpu;
	init_task.thread.xstate = saved;
}

}  // namespace

namespace {

TEST_F(SignalFrameTest, SendingCallsCheckTheirArguments)
{
	siginfo_t info{};
	// A caller may not pass a code of 0 or above, as those are kept for the kernel and for kill;
	// both refusals below rest on this.
	info.si_code = SI_USER;  // pretending to be kill
	EXPECT_EQ(sys_rt_sigqueueinfo(1, SIGUSR1, &info), -EPERM);
	info.si_code = 0x80;  // pretending to be the kernel
	EXPECT_EQ(sys_rt_tgsigqueueinfo(1, 1, SIGUSR1, &info), -EPERM);
	EXPECT_EQ(sys_rt_sigqueueinfo(1, SIGUSR1, (siginfo_t *)0x40), -EFAULT);
	// info still has the refused code 0x80, yet the answer is -EINVAL: the ids are checked before
	// the code.
	EXPECT_EQ(sys_rt_tgsigqueueinfo(0, 1, SIGUSR1, &info), -EINVAL);
	EXPECT_EQ(sys_tkill(0, SIGUSR1), -EINVAL);
	EXPECT_EQ(sys_tgkill(1, -1, SIGUSR1), -EINVAL);
	EXPECT_EQ(sys_tgkill(0, 1, SIGUSR1), -EINVAL);
}

TEST_F(SignalFrameTest, TimedWaitTakesAWaitedSignalOrFailsAtOnceWithZeroTimeout)
{
	sigset_t these;
	sigemptyset(&these);
	sigaddset(&these, SIGUSR1);
	sigaddset(&these, SIGKILL);  // stripped: never taken this way
	// A zero timeout makes the call a poll: it takes what is already pending or returns -EAGAIN
	// without sleeping.
	timespec zero{0, 0};
	siginfo_t info{};
	EXPECT_EQ(sys_rt_sigtimedwait(&these, &info, &zero, sizeof(these)), -EAGAIN);

	sigaddset(&init_task.blocked, SIGUSR1);
	sighand->action[SIGUSR2 - 1].sa.sa_handler = user_handler;
	ASSERT_EQ(send_sig(SIGUSR2, &init_task, 0), 0);  // not waited for: stays pending
	ASSERT_EQ(send_sig(SIGUSR1, &init_task, 0), 0);
	EXPECT_EQ(sys_rt_sigtimedwait(&these, &info, &zero, sizeof(these)), SIGUSR1);
	EXPECT_EQ(info.si_signo, SIGUSR1);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGUSR2));

	// Nanoseconds must stay below one full second, so this is the first value out of range.
	timespec bad{0, 1000000000};
	EXPECT_EQ(sys_rt_sigtimedwait(&these, &info, &bad, sizeof(these)), -EINVAL);
	EXPECT_EQ(sys_rt_sigtimedwait(&these, &info, &zero, 4), -EINVAL);
}

}  // namespace

namespace {

TEST_F(SignalFrameTest, WithoutRestorerTheHandlerReturnsIntoTheVdso)
{
	// Zeroed raw storage serves as the mm, since only its vdso field matters here. It is static,
	// so the pointer left in init_task.mm does not dangle.
	alignas(mm_struct) static unsigned char mm_space[sizeof(mm_struct)];
	memset(mm_space, 0, sizeof(mm_space));
	mm_struct *mm = reinterpret_cast<mm_struct *>(mm_space);
	mm->context.vdso = reinterpret_cast<void *>(0x110000);
	init_task.mm = mm;

	set_action(SIGUSR1, 0);
	deliver(SIGUSR1);
	// The two frame kinds return through different vDSO entry points: 0x110400 for the classic one
	// and 0x11040c for the real-time one.
	EXPECT_EQ(reinterpret_cast<const sigframe *>(regs.sp)->pretcode, 0x110000u + 0x400);

	TearDown();
	SetUp();
	init_task.mm = mm;
	set_action(SIGUSR1, SA_SIGINFO);
	deliver(SIGUSR1);
	EXPECT_EQ(reinterpret_cast<const rt_sigframe *>(regs.sp)->pretcode, 0x110000u + 0x40c);
}

}  // namespace

namespace {

long restart_result(restart_block *) { return 42; }

TEST_F(SignalFrameTest, RestartSyscallRunsTheSavedFunctionOrFailsWithEINTR)
{
	// Lives in the thread_info that the fixture saves and restores, so the function set here does
	// not leak into other tests.
	restart_block &rb = task_thread_info(&init_task)->restart_block;
	rb.fn = nullptr;
	EXPECT_EQ(sys_restart_syscall(), -EINTR);
	rb.fn = restart_result;
	EXPECT_EQ(sys_restart_syscall(), 42);
	// A handler that ran cancels the restart.
	set_action(SIGUSR1, 0);
	deliver(SIGUSR1);
	// As the handler's return would do: 4 bytes for pretcode and 4 for the signal number, which
	// puts sp where sys_sigreturn expects it.
	regs.sp += 8;
	sys_sigreturn(&regs);
	EXPECT_EQ(sys_restart_syscall(), -EINTR);
}

}  // namespace
