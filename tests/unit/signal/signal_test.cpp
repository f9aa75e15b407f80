// Signals on crafted thread groups: queueing and coalescing, dequeue order, ignored signals,
// the job-control side effects of stop and continue, the fast group kill, forcing, and the
// pending flag.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <asm/thread_info.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {

const __sighandler_t user_handler = reinterpret_cast<__sighandler_t>(0x8048000);

// A second thread of the boot task's group, with a thread record of its own.
struct peer_thread {
	task_struct task{};
	thread_info ti{};
	peer_thread()
	{
		task.stack = &ti;
		ti.task = &task;
		task.real_cred = task.cred = &init_cred;
		init_sigpending(&task.pending);
		task.pids[PIDTYPE_PID].pid = &init_struct_pid;
	}
};

// The boot task (current on the test thread) leads a group with crafted signal records.
class SignalTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_task = init_task;
		saved_ti_flags = task_thread_info(&init_task)->flags;
		memset(&sig, 0, sizeof(sig));
		memset(&sighand, 0, sizeof(sighand));
		sig.count.counter = 1;
		sig.live.counter = 1;
		init_waitqueue_head(&sig.wait_chldexit);
		init_sigpending(&sig.shared_pending);
		sig.curr_target = &init_task;
		for (rlimit &r : sig.rlim)
			r.rlim_cur = r.rlim_max = RLIM_INFINITY;
		sighand.count.counter = 1;
		spin_lock_init(&sighand.siglock);
		init_waitqueue_head(&sighand.signalfd_wqh);
		init_task.signal = &sig;
		init_task.sighand = &sighand;
		init_sigpending(&init_task.pending);
		sigemptyset(&init_task.blocked);
		sigemptyset(&init_task.real_blocked);
		clear_tsk_sigpending(&init_task);
		signals_init();
	}
	void TearDown() override
	{
		flush_sigqueue(&init_task.pending);
		flush_sigqueue(&sig.shared_pending);
		for (peer_thread *p : peers) {
			flush_sigqueue(&p->task.pending);
			delete p;
		}
		peers.clear();
		init_task = saved_task;
		task_thread_info(&init_task)->flags = saved_ti_flags;
	}

	// A peer lives until the fixture's tear-down, which flushes what was queued for it.
	peer_thread *add_peer()
	{
		auto *p = new peer_thread;
		p->task.signal = &sig;
		p->task.sighand = &sighand;
		p->task.group_leader = &init_task;
		list_add_tail(&p->task.thread_group, &init_task.thread_group);
		peers.push_back(p);
		return p;
	}

	void set_handler(int s, __sighandler_t h) { sighand.action[s - 1].sa.sa_handler = h; }

	int dequeue(siginfo_t *info)
	{
		spin_lock_irq(&sighand.siglock);
		int s = dequeue_signal(&init_task, &init_task.blocked, info);
		spin_unlock_irq(&sighand.siglock);
		return s;
	}

	static siginfo_t queued_info(int s, int value)
	{
		siginfo_t info;
		memset(&info, 0, sizeof(info));
		info.si_signo = s;
		info.si_code = SI_QUEUE;
		info.si_value.sival_int = value;
		return info;
	}

	signal_struct sig;
	sighand_struct sighand;
	task_struct saved_task;
	unsigned long saved_ti_flags;
	std::vector<peer_thread *> peers;
};

TEST_F(SignalTest, StandardSignalsCoalesceRealTimeSignalsQueueInOrder)
{
	set_handler(SIGUSR1, user_handler);
	set_handler(SIGRTMIN + 1, user_handler);
	EXPECT_EQ(send_sig(SIGUSR1, &init_task, 0), 0);
	EXPECT_EQ(send_sig(SIGUSR1, &init_task, 0), 0);
	siginfo_t a = queued_info(SIGRTMIN + 1, 1), b = queued_info(SIGRTMIN + 1, 2);
	EXPECT_EQ(send_sig_info(SIGRTMIN + 1, &a, &init_task), 0);
	EXPECT_EQ(send_sig_info(SIGRTMIN + 1, &b, &init_task), 0);
	EXPECT_TRUE(test_tsk_sigpending(&init_task));

	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGUSR1);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_EQ(dequeue(&info), SIGRTMIN + 1);
	EXPECT_EQ(info.si_value.sival_int, 1);
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGRTMIN + 1));  // a second one waits
	EXPECT_EQ(dequeue(&info), SIGRTMIN + 1);
	EXPECT_EQ(info.si_value.sival_int, 2);
	EXPECT_EQ(dequeue(&info), 0);
	EXPECT_FALSE(test_tsk_sigpending(&init_task));
}

TEST_F(SignalTest, DequeueOrder)
{
	for (int s : {SIGHUP, SIGINT, SIGRTMIN, SIGQUIT})
		set_handler(s, user_handler);
	for (int s : {SIGHUP, SIGINT, SIGKILL, SIGRTMIN})
		send_sig(s, &init_task, 1);
	spin_lock_irq(&sighand.siglock);
	__group_send_sig_info(SIGQUIT, SEND_SIG_PRIV, &init_task);
	spin_unlock_irq(&sighand.siglock);

	siginfo_t info;
	// SIGKILL first, then private signals lowest first, then the group's.
	for (int expected : {SIGKILL, SIGHUP, SIGINT, SIGRTMIN, SIGQUIT}) {
		EXPECT_EQ(dequeue(&info), expected);
		EXPECT_EQ(info.si_signo, expected);
	}
	EXPECT_EQ(dequeue(&info), 0);
}

TEST_F(SignalTest, BlockedSignalsStayPendingButRaiseNoFlag)
{
	sigaddset(&init_task.blocked, SIGUSR2);
	send_sig(SIGUSR2, &init_task, 1);
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGUSR2));
	EXPECT_EQ(recalc_sigpending_tsk(&init_task), 0);
	siginfo_t info;
	EXPECT_EQ(dequeue(&info), 0);
	sigdelset(&init_task.blocked, SIGUSR2);
	EXPECT_EQ(recalc_sigpending_tsk(&init_task), 1);
	EXPECT_TRUE(test_tsk_sigpending(&init_task));
	EXPECT_EQ(dequeue(&info), SIGUSR2);

	sig.group_stop_count = 1;  // a group stop in progress keeps the flag up
	EXPECT_EQ(recalc_sigpending_tsk(&init_task), 1);
}

TEST_F(SignalTest, IgnoredSignalsAreDropped)
{
	struct {
		int sig;
		__sighandler_t handler;
		bool blocked, traced, init_protected;
		bool queued;
	} cases[] = {
		{SIGUSR1, SIG_IGN, false, false, false, false},
		{SIGCHLD, SIG_DFL, false, false, false, false},  // default action is ignore
		{SIGWINCH, SIG_DFL, false, false, false, false},
		{SIGCHLD, SIG_DFL, true, false, false, true},    // blocked: the handler may change
		{SIGCHLD, user_handler, false, false, false, true},
		{SIGUSR1, SIG_IGN, false, true, false, true},    // a tracer sees everything
		{SIGTERM, SIG_DFL, false, false, true, false},   // a namespace init without a handler
		{SIGTERM, user_handler, false, false, true, true},
		{SIGRTMIN + 3, SIG_DFL, true, false, false, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.sig);
		TearDown();
		SetUp();
		set_handler(c.sig, c.handler);
		if (c.blocked)
			sigaddset(&init_task.blocked, c.sig);
		init_task.ptrace = c.traced;
		if (c.init_protected)
			sig.flags |= SIGGRP_INIT_PROTECTED;
		EXPECT_EQ(send_sig(c.sig, &init_task, 1), 0);
		EXPECT_EQ(sigismember(&init_task.pending.signal, c.sig), c.queued);
	}
}

TEST_F(SignalTest, ContinueAndStopCancelEachOther)
{
	set_handler(SIGTSTP, user_handler);
	sigaddset(&init_task.blocked, SIGCONT);
	send_sig(SIGSTOP, &init_task, 1);
	send_sig(SIGTSTP, &init_task, 1);
	send_sig(SIGCONT, &init_task, 1);
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGSTOP));
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGTSTP));
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGCONT));  // blocked, so kept

	send_sig(SIGTTOU, &init_task, 1);  // a stop signal drops the pending continue
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGCONT));
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGTTOU));
}

TEST_F(SignalTest, ContinueOfAStoppedGroupIsReported)
{
	struct {
		unsigned flags;
		int stop_count;
		unsigned expected;
	} cases[] = {
		{SIGGRP_STOPPED, 0, SIGGRP_CONTINUED | SIGGRP_REPORT_CONTINUED},
		{0, 2, SIGGRP_CONTINUED | SIGGRP_REPORT_STOPPED},
		{SIGGRP_STOP_DEQUEUED | SIGGRP_INIT_PROTECTED, 0, SIGGRP_INIT_PROTECTED},
	};
	for (auto &c : cases) {
		TearDown();
		SetUp();
		sig.flags = c.flags;
		sig.group_stop_count = c.stop_count;
		sig.group_exit_code = SIGSTOP;
		send_sig(SIGCONT, &init_task, 1);
		EXPECT_EQ(sig.flags, c.expected);
		if (c.expected & SIGGRP_CONTINUED) {
			EXPECT_EQ(sig.group_stop_count, 0);
			EXPECT_EQ(sig.group_exit_code, 0);
		}
	}
}

TEST_F(SignalTest, FatalGroupSignalKillsEveryThread)
{
	peer_thread &p = *add_peer();
	EXPECT_EQ(group_send_sig_info(SIGTERM, SEND_SIG_PRIV, &init_task), 0);
	EXPECT_EQ(sig.flags, (unsigned)SIGGRP_EXITING);
	EXPECT_EQ(sig.group_exit_code, SIGTERM);
	for (task_struct *t : {&init_task, &p.task}) {
		EXPECT_TRUE(sigismember(&t->pending.signal, SIGKILL));
		EXPECT_TRUE(test_tsk_sigpending(t));
	}
}

TEST_F(SignalTest, CoreDumpingSignalGoesToOneThread)
{
	peer_thread &p = *add_peer();
	sigaddset(&init_task.blocked, SIGSEGV);  // the leader does not want it: the peer takes it
	EXPECT_EQ(group_send_sig_info(SIGSEGV, SEND_SIG_PRIV, &init_task), 0);
	EXPECT_EQ(sig.flags & SIGGRP_EXITING, 0u);
	EXPECT_TRUE(sigismember(&sig.shared_pending.signal, SIGSEGV));
	EXPECT_TRUE(test_tsk_sigpending(&p.task));
	EXPECT_FALSE(test_tsk_sigpending(&init_task));
	EXPECT_EQ(sig.curr_target, &p.task);
}

TEST_F(SignalTest, ForcedSignalIsUnblockedAndDefault)
{
	set_handler(SIGILL, SIG_IGN);
	sigaddset(&init_task.blocked, SIGILL);
	sig.flags = SIGGRP_INIT_PROTECTED;
	force_sig(SIGILL, &init_task);
	EXPECT_EQ(sighand.action[SIGILL - 1].sa.sa_handler, SIG_DFL);
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGILL));
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGILL));
	EXPECT_EQ(sig.flags & SIGGRP_INIT_PROTECTED, 0u);  // a forced fatal signal kills even an init

	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGILL);
	EXPECT_EQ(info.si_code, SI_KERNEL);

	// A forced entry carries no siginfo at all.
	set_handler(SIGUSR1, user_handler);
	force_sig_specific(SIGUSR1, &init_task);
	EXPECT_TRUE(list_empty(&init_task.pending.list));
	EXPECT_EQ(dequeue(&info), SIGUSR1);
	EXPECT_EQ(info.si_code, 0);
}

TEST_F(SignalTest, SendErrors)
{
	EXPECT_EQ(send_sig_info(_NSIG + 1, SEND_SIG_PRIV, &init_task), -EINVAL);
	EXPECT_EQ(group_send_sig_info(_NSIG + 1, SEND_SIG_PRIV, &init_task), -EINVAL);
	peer_thread released;  // no handler table any more
	EXPECT_EQ(send_sig(SIGUSR1, &released.task, 1), -ESRCH);
	unsigned long flags;
	EXPECT_EQ(lock_task_sighand(&released.task, &flags), nullptr);
	// Signal 0 only checks.
	EXPECT_EQ(group_send_sig_info(0, SEND_SIG_NOINFO, &init_task), 0);
	EXPECT_TRUE(sigisemptyset(&init_task.pending.signal));
}

int refusing_notifier(void *priv)
{
	++*static_cast<int *>(priv);
	return 0;
}

TEST_F(SignalTest, DriverFilterHoldsSignalsBack)
{
	int calls = 0;
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, SIGINT);
	set_handler(SIGINT, user_handler);
	block_all_signals(refusing_notifier, &calls, &mask);
	send_sig(SIGINT, &init_task, 1);
	siginfo_t info;
	EXPECT_EQ(dequeue(&info), 0);
	EXPECT_EQ(calls, 1);
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGINT));
	EXPECT_EQ(dequeue(&info), 0);
	EXPECT_EQ(calls, 2);
	unblock_all_signals();
	EXPECT_EQ(dequeue(&info), SIGINT);
}

TEST_F(SignalTest, FlushAndHandlerResets)
{
	send_sig(SIGHUP, &init_task, 1);
	spin_lock_irq(&sighand.siglock);
	__group_send_sig_info(SIGRTMIN, SEND_SIG_PRIV, &init_task);
	spin_unlock_irq(&sighand.siglock);
	flush_signals(&init_task);
	EXPECT_TRUE(sigisemptyset(&init_task.pending.signal));
	EXPECT_TRUE(sigisemptyset(&sig.shared_pending.signal));
	EXPECT_TRUE(list_empty(&sig.shared_pending.list));
	EXPECT_FALSE(test_tsk_sigpending(&init_task));

	set_handler(SIGUSR1, user_handler);
	set_handler(SIGUSR2, SIG_IGN);
	sighand.action[SIGUSR1 - 1].sa.sa_flags = SA_RESTART;
	flush_signal_handlers(&init_task, 0);
	EXPECT_EQ(sighand.action[SIGUSR1 - 1].sa.sa_handler, SIG_DFL);
	EXPECT_EQ(sighand.action[SIGUSR1 - 1].sa.sa_flags, 0u);
	EXPECT_EQ(sighand.action[SIGUSR2 - 1].sa.sa_handler, SIG_IGN);
	flush_signal_handlers(&init_task, 1);
	EXPECT_EQ(sighand.action[SIGUSR2 - 1].sa.sa_handler, SIG_DFL);
}

TEST(SignalMasks, StandardSignalSets)
{
	EXPECT_TRUE(sig_kernel_only(SIGKILL) && sig_kernel_only(SIGSTOP));
	EXPECT_FALSE(sig_kernel_only(SIGTERM));
	for (int s = SIGSTOP; s <= SIGTTOU; s++)
		EXPECT_TRUE(sig_kernel_stop(s)) << s;
	for (int s : {SIGCHLD, SIGCONT, SIGURG, SIGWINCH})
		EXPECT_TRUE(sig_kernel_ignore(s)) << s;
	for (int s : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS})
		EXPECT_TRUE(sig_kernel_coredump(s)) << s;
	// Real-time signals are in none of the sets.
	for (int s = SIGRTMIN; s <= _NSIG; s++)
		EXPECT_FALSE(sig_kernel_only(s) || sig_kernel_stop(s) || sig_kernel_ignore(s) || sig_kernel_coredump(s));
}

}  // namespace
