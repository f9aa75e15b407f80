// Signals on crafted thread groups: queueing and coalescing, dequeue order, ignored signals,
// the job-control side effects of stop and continue, the fast group kill, forcing, and the
// pending flag.
#include <gtest/gtest.h>

#include "task_world.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <asm/thread_info.h>
#include <quorv/beancounter.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/personality.h>
#include <quorv/pid_namespace.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/ve.h>

namespace {

// The tests only store and compare this address, and nothing here calls it; it just has to differ
// from SIG_DFL and SIG_IGN so that a signal counts as handled.
const __sighandler_t user_handler = reinterpret_cast<__sighandler_t>(0x8048000);

// A second thread of the boot task's group, with a thread record of its own.
struct peer_thread {
	task_struct task{};
	thread_info ti{};
	// Leaves task.signal and task.sighand null. A bare peer_thread therefore looks like a thread
	// already released, which the error tests rely on; add_peer() fills both in to make a live
	// member of the group.
	peer_thread()
	{
		// Linked both ways, so the peer has a pending flag of its own, apart from the boot task's.
		task.stack = &ti;
		ti.task = &task;
		task.real_cred = task.cred = &init_cred;
		init_sigpending(&task.pending);
		task.pids[PIDTYPE_PID].pid = &init_struct_pid;
	}
};

// The boot task (current on the test thread) leads a group whose signal records fork made.
class SignalTest : public TaskWorld {
protected:
	// Some tests call TearDown() and SetUp() themselves between table rows, so this has to leave
	// the fixture reusable: without the clear, the next pass would free the same peers again.
	void TearDown() override
	{
		for (peer_thread *p : peers) {
			// Entries queued for a peer hang on a list whose head lies inside it, so they have to
			// go before the peer's memory does.
			flush_sigqueue(&p->task.pending);
			delete p;
		}
		peers.clear();
		TaskWorld::TearDown();
	}

	// A peer lives until the fixture's tear-down, which flushes what was queued for it.
	peer_thread *add_peer()
	{
		auto *p = new peer_thread;
		// Sharing the leader's signal and handler records is what makes this a thread of the same
		// group: shared signals, handlers and group flags are common, while the pending queue and
		// blocked mask stay its own.
		p->task.signal = sig;
		p->task.sighand = sighand;
		p->task.group_leader = &init_task;
		p->task.ve_task_info.owner_env = init_task.ve_task_info.owner_env;
		list_add_tail(&p->task.thread_group, &init_task.thread_group);
		peers.push_back(p);
		return p;
	}

	// Signal numbers start at 1 and the table at 0, hence the s - 1. Only the handler changes;
	// flags set earlier stay.
	void set_handler(int s, __sighandler_t h) { sighand->action[s - 1].sa.sa_handler = h; }

	// Builds the siginfo of a signal queued with a value. SI_QUEUE matters beyond the label: at a
	// resource limit, a real-time signal carrying it is refused with -EAGAIN instead of being sent
	// without its siginfo.
	static siginfo_t queued_info(int s, int value)
	{
		siginfo_t info;
		memset(&info, 0, sizeof(info));
		info.si_signo = s;
		info.si_code = SI_QUEUE;
		info.si_value.sival_int = value;
		return info;
	}

	std::vector<peer_thread *> peers;
};

TEST_F(SignalTest, StandardSignalsCoalesceRealTimeSignalsQueueInOrder)
{
	set_handler(SIGUSR1, user_handler);
	set_handler(SIGRTMIN + 1, user_handler);
	EXPECT_EQ(send_sig(SIGUSR1, &init_task, 0), 0);
	// The second send also reports success, although the signal is already pending and adds
	// nothing: one dequeue below clears it.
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
	// No explicit recalculation is needed here: the dequeue that leaves nothing to take also
	// lowers the flag.
	EXPECT_FALSE(test_tsk_sigpending(&init_task));
}

TEST_F(SignalTest, KernelSentSignalWithoutInfoNamesTheSendersUid)
{
	// A set-user-id program: its uid stays 1000 while it runs with euid 0.
	cred setuid_cred = init_cred;
	setuid_cred.uid = 1000;
	setuid_cred.euid = 0;
	const cred *saved = init_task.cred;
	init_task.cred = &setuid_cred;
	set_handler(SIGPIPE, user_handler);
	int sent = send_sig(SIGPIPE, &init_task, 0);
	// Put back before the assertion, because a failing ASSERT returns at once and would leave the
	// task pointing at a credential on this stack frame.
	init_task.cred = saved;
	ASSERT_EQ(sent, 0);
	siginfo_t info;
	ASSERT_EQ(dequeue(&info), SIGPIPE);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_EQ(info.si_uid, 1000u);
}

TEST_F(SignalTest, DequeueOrder)
{
	for (int s : {SIGHUP, SIGINT, SIGRTMIN, SIGQUIT})
		set_handler(s, user_handler);
	for (int s : {SIGHUP, SIGINT, SIGKILL, SIGRTMIN})
		send_sig(s, &init_task, 1);
	// __group_send_sig_info() expects its caller to hold siglock, unlike send_sig(), which is
	// called without it.
	spin_lock_irq(&sighand->siglock);
	// SIGQUIT has a lower number than SIGRTMIN but goes to the shared queue, so it comes out after
	// it: the private queue is emptied first.
	__group_send_sig_info(SIGQUIT, SEND_SIG_PRIV, &init_task);
	spin_unlock_irq(&sighand->siglock);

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
	// The signal is in the pending set, yet the recalculation returns 0 because the blocked mask
	// hides it.
	EXPECT_EQ(recalc_sigpending_tsk(&init_task), 0);
	siginfo_t info;
	EXPECT_EQ(dequeue(&info), 0);
	sigdelset(&init_task.blocked, SIGUSR2);
	// Editing the mask does not touch the flag; the recalculation has to follow for the task to
	// notice the signal that has become deliverable.
	EXPECT_EQ(recalc_sigpending_tsk(&init_task), 1);
	EXPECT_TRUE(test_tsk_sigpending(&init_task));
	EXPECT_EQ(dequeue(&info), SIGUSR2);

	// Nothing is pending any more at this point, so the count alone accounts for the 1.
	sig->group_stop_count = 1;  // a group stop in progress keeps the flag up
	EXPECT_EQ(recalc_sigpending_tsk(&init_task), 1);
}

TEST_F(SignalTest, IgnoredSignalsAreDropped)
{
	// The last column is whether the signal should end up in the pending set; the ones before it
	// set the handler, the blocked mask, tracing and the protection of a namespace init.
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
		// Each row needs an empty queue, mask and handler table. Tearing down first pairs with the
		// SetUp() the framework ran, and the last SetUp() is paired with the framework's own
		// TearDown().
		TearDown();
		SetUp();
		set_handler(c.sig, c.handler);
		if (c.blocked)
			sigaddset(&init_task.blocked, c.sig);
		init_task.ptrace = c.traced;
		if (c.init_protected)
			sig->flags |= SIGGRP_INIT_PROTECTED;
		// A dropped signal still returns 0, so the sender cannot tell; only the pending set shows
		// the difference.
		EXPECT_EQ(send_sig(c.sig, &init_task, 1), 0);
		EXPECT_EQ(sigismember(&init_task.pending.signal, c.sig), c.queued);
	}
}

TEST_F(SignalTest, ContinueAndStopCancelEachOther)
{
	set_handler(SIGTSTP, user_handler);
	// An unblocked SIGCONT with the default action would be dropped as ignored, leaving nothing
	// for the later stop signal to cancel.
	sigaddset(&init_task.blocked, SIGCONT);
	send_sig(SIGSTOP, &init_task, 1);
	send_sig(SIGTSTP, &init_task, 1);
	// Cancelling goes by signal number and not by handler: SIGTSTP is removed as well, even though
	// it has a user handler.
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
	// A completed stop is reported as continued. A stop with two threads still to go is reported
	// as stopped, since that report had not been made yet. With no stop at all, only the dequeued
	// mark is cleared and the init protection survives.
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
		sig->flags = c.flags;
		sig->group_stop_count = c.stop_count;
		// Seeded with a nonzero value so that the later check for 0 shows that the continue
		// cleared it.
		sig->group_exit_code = SIGSTOP;
		send_sig(SIGCONT, &init_task, 1);
		EXPECT_EQ(sig->flags, c.expected);
		if (c.expected & SIGGRP_CONTINUED) {
			EXPECT_EQ(sig->group_stop_count, 0);
			EXPECT_EQ(sig->group_exit_code, 0);
		}
	}
}

TEST_F(SignalTest, FatalGroupSignalKillsEveryThread)
{
	peer_thread &p = *add_peer();
	// SIGTERM is fatal by default and dumps no core, so the send itself marks the group as
	// exiting, records the exit code and puts SIGKILL in the private queue of both threads,
	// without waiting for one of them to dequeue it.
	EXPECT_EQ(group_send_sig_info(SIGTERM, SEND_SIG_PRIV, &init_task), 0);
	EXPECT_EQ(sig->flags, (unsigned)SIGGRP_EXITING);
	EXPECT_EQ(sig->group_exit_code, SIGTERM);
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
	// A signal that dumps core does not take the fast kill: it stays in the shared queue and one
	// thread is woken to handle it, so the group is not yet exiting.
	EXPECT_EQ(sig->flags & SIGGRP_EXITING, 0u);
	EXPECT_TRUE(sigismember(&sig->shared_pending.signal, SIGSEGV));
	EXPECT_TRUE(test_tsk_sigpending(&p.task));
	EXPECT_FALSE(test_tsk_sigpending(&init_task));
	// The group remembers the thread chosen last.
	EXPECT_EQ(sig->curr_target, &p.task);
}

TEST_F(SignalTest, ForcedSignalIsUnblockedAndDefault)
{
	set_handler(SIGILL, SIG_IGN);
	sigaddset(&init_task.blocked, SIGILL);
	sig->flags = SIGGRP_INIT_PROTECTED;
	// The signal is both ignored and blocked here, and either would keep it from acting. Forcing
	// resets the handler to the default and unblocks the signal, so the task cannot escape it.
	force_sig(SIGILL, &init_task);
	EXPECT_EQ(sighand->action[SIGILL - 1].sa.sa_handler, SIG_DFL);
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGILL));
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGILL));
	EXPECT_EQ(sig->flags & SIGGRP_INIT_PROTECTED, 0u);  // a forced fatal signal kills even an init

	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGILL);
	EXPECT_EQ(info.si_code, SI_KERNEL);

	// A forced entry carries no siginfo at all.
	set_handler(SIGUSR1, user_handler);
	// Only the bit in the pending set is raised, with no list entry behind it. The dequeue then
	// has to make up the siginfo, which is why si_code reads 0 below.
	force_sig_specific(SIGUSR1, &init_task);
	EXPECT_TRUE(list_empty(&init_task.pending.list));
	EXPECT_EQ(dequeue(&info), SIGUSR1);
	EXPECT_EQ(info.si_code, 0);
}

TEST_F(SignalTest, SendErrors)
{
	// _NSIG itself is the last valid number, so this is the first one past the range.
	EXPECT_EQ(send_sig_info(_NSIG + 1, SEND_SIG_PRIV, &init_task), -EINVAL);
	EXPECT_EQ(group_send_sig_info(_NSIG + 1, SEND_SIG_PRIV, &init_task), -EINVAL);
	// Not passed through add_peer(), so its sighand is still null.
	peer_thread released;  // no handler table any more
	EXPECT_EQ(send_sig(SIGUSR1, &released.task, 1), -ESRCH);
	unsigned long flags;
	// A null result means that no lock was taken, so there is nothing to unlock.
	EXPECT_EQ(lock_task_sighand(&released.task, &flags), nullptr);
	// Signal 0 only checks.
	EXPECT_EQ(group_send_sig_info(0, SEND_SIG_NOINFO, &init_task), 0);
	EXPECT_TRUE(sigisemptyset(&init_task.pending.signal));
}

// Returning 0 tells the dequeue to hold the signal back. The count goes through the private
// pointer handed to block_all_signals().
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
	// Being held back looks like an empty queue to the caller, but the signal stays pending, and
	// the next attempt asks the notifier again.
	EXPECT_EQ(dequeue(&info), 0);
	EXPECT_EQ(calls, 1);
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGINT));
	EXPECT_EQ(dequeue(&info), 0);
	EXPECT_EQ(calls, 2);
	// The notifier writes to a local of this test, so it has to be removed before the function
	// returns.
	unblock_all_signals();
	EXPECT_EQ(dequeue(&info), SIGINT);
}

TEST_F(SignalTest, FlushAndHandlerResets)
{
	send_sig(SIGHUP, &init_task, 1);
	spin_lock_irq(&sighand->siglock);
	__group_send_sig_info(SIGRTMIN, SEND_SIG_PRIV, &init_task);
	spin_unlock_irq(&sighand->siglock);
	// Empties the private and the shared queue alike and lowers the flag, which is why one signal
	// was put in each.
	flush_signals(&init_task);
	EXPECT_TRUE(sigisemptyset(&init_task.pending.signal));
	EXPECT_TRUE(sigisemptyset(&sig->shared_pending.signal));
	EXPECT_TRUE(list_empty(&sig->shared_pending.list));
	EXPECT_FALSE(test_tsk_sigpending(&init_task));

	set_handler(SIGUSR1, user_handler);
	set_handler(SIGUSR2, SIG_IGN);
	sighand->action[SIGUSR1 - 1].sa.sa_flags = SA_RESTART;
	// Without force, a user handler goes back to the default and loses its flags, while SIG_IGN is
	// kept. The forced call below resets that one too.
	flush_signal_handlers(&init_task, 0);
	EXPECT_EQ(sighand->action[SIGUSR1 - 1].sa.sa_handler, SIG_DFL);
	EXPECT_EQ(sighand->action[SIGUSR1 - 1].sa.sa_flags, 0u);
	EXPECT_EQ(sighand->action[SIGUSR2 - 1].sa.sa_handler, SIG_IGN);
	flush_signal_handlers(&init_task, 1);
	EXPECT_EQ(sighand->action[SIGUSR2 - 1].sa.sa_handler, SIG_DFL);
}

int sigpending_of(const user_struct *u) { return __atomic_load_n(&u->sigpending.counter, __ATOMIC_SEQ_CST); }

TEST_F(SignalTest, PendingLimitRefusesOnlyQueuedRealTimeSiginfo)
{
	// The count belongs to the user and may already be above zero, so the checks are relative to
	// it.
	const int base = sigpending_of(&root_user);
	// Leaves room for exactly one more entry.
	sig->rlim[RLIMIT_SIGPENDING].rlim_cur = base + 1;
	set_handler(SIGRTMIN + 4, user_handler);
	set_handler(SIGUSR1, user_handler);
	siginfo_t a = queued_info(SIGRTMIN + 4, 1), b = queued_info(SIGRTMIN + 4, 2);
	EXPECT_EQ(send_sig_info(SIGRTMIN + 4, &a, &init_task), 0);
	EXPECT_EQ(sigpending_of(&root_user), base + 1);
	// At the limit: a queued real-time siginfo is refused, a kill still gets through once
	// without its siginfo, and a standard signal overrides the limit.
	EXPECT_EQ(send_sig_info(SIGRTMIN + 4, &b, &init_task), -EAGAIN);
	// Succeeds without an entry: the signal is already pending, so the kill has nothing to add but
	// its bit.
	EXPECT_EQ(send_sig(SIGRTMIN + 4, &init_task, 0), 0);
	EXPECT_EQ(send_sig(SIGUSR1, &init_task, 0), 0);
	// Two entries are charged, the first real-time one and SIGUSR1, which went over the limit of
	// base + 1. The kill added none.
	EXPECT_EQ(sigpending_of(&root_user), base + 2);

	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGUSR1);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_EQ(dequeue(&info), SIGRTMIN + 4);
	EXPECT_EQ(info.si_value.sival_int, 1);
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGRTMIN + 4));  // the kill merged into it
	EXPECT_EQ(sigpending_of(&root_user), base);
}

TEST_F(SignalTest, QueuedSiginfoIsChargedToTheReceiversBeancounter)
{
	auto *ub = new user_beancounter{};
	// The count starts above zero and returns to the same value, so dropping the queued entry's
	// reference never reaches zero and the test can delete the object itself.
	ub->ub_refcount.counter = 2;
	spin_lock_init(&ub->ub_lock);
	for (ubparm &p : ub->ub_parms)
		p.barrier = p.limit = ~0UL;
	// Only the number of siginfo entries is limited; the other resources are opened wide so that
	// the second send can fail for no other reason.
	ub->ub_parms[UB_NUMSIGINFO].barrier = ub->ub_parms[UB_NUMSIGINFO].limit = 1;
	init_task.task_bc.task_ub = ub;

	set_handler(SIGRTMIN + 2, user_handler);
	siginfo_t a = queued_info(SIGRTMIN + 2, 1), b = queued_info(SIGRTMIN + 2, 2);
	EXPECT_EQ(send_sig_info(SIGRTMIN + 2, &a, &init_task), 0);
	EXPECT_EQ(ub->ub_parms[UB_NUMSIGINFO].held, 1u);
	// The charge may exceed the bare structure, so this is a lower bound.
	EXPECT_GE(ub->ub_parms[UB_KMEMSIZE].held, sizeof(sigqueue));
	EXPECT_EQ(send_sig_info(SIGRTMIN + 2, &b, &init_task), -EAGAIN);
	EXPECT_EQ(ub->ub_parms[UB_NUMSIGINFO].failcnt, 1u);
	// The queued entry holds one reference and the refused one none: 2 + 1 = 3.
	EXPECT_EQ(ub->ub_refcount.counter, 3);

	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGRTMIN + 2);
	EXPECT_EQ(ub->ub_parms[UB_NUMSIGINFO].held, 0u);
	EXPECT_EQ(ub->ub_parms[UB_KMEMSIZE].held, 0u);
	EXPECT_EQ(ub->ub_refcount.counter, 2);
	// Detached first, so that the task does not keep a pointer to freed memory.
	init_task.task_bc.task_ub = nullptr;
	delete ub;
}

class TimerEntryTest : public SignalTest {
protected:
	// Allocates an entry ahead of time, as a timer does. It stays with the caller across sends and
	// dequeues until sigqueue_free().
	sigqueue *timer_entry(int s)
	{
		sigqueue *q = sigqueue_alloc();
		EXPECT_NE(q, nullptr);
		memset(&q->info, 0, sizeof(q->info));
		q->info.si_signo = s;
		q->info.si_code = SI_TIMER;
		return q;
	}
};

TEST_F(TimerEntryTest, RequeueCountsOverrunsAndTheEntrySurvivesDequeue)
{
	const int base = sigpending_of(&root_user);
	set_handler(SIGALRM, user_handler);
	sigqueue *q = timer_entry(SIGALRM);
	// The first send links the entry. The next two find it still queued and only raise its overrun
	// count, so three sends give one signal with an overrun of 2.
	EXPECT_EQ(send_sigqueue(q, &init_task, 0), 0);
	EXPECT_EQ(send_sigqueue(q, &init_task, 0), 0);
	EXPECT_EQ(send_sigqueue(q, &init_task, 0), 0);

	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGALRM);
	EXPECT_EQ(info.si_code, SI_TIMER);
	EXPECT_EQ(info.si_overrun, 2);
	EXPECT_EQ(dequeue(&info), 0);
	EXPECT_EQ(sigpending_of(&root_user), base + 1);  // still owned by its timer

	EXPECT_EQ(send_sigqueue(q, &init_task, 0), 0);
	EXPECT_EQ(dequeue(&info), SIGALRM);
	// The count starts again once the entry has been dequeued and sent anew.
	EXPECT_EQ(info.si_overrun, 0);

	// Freed while queued: the dequeue frees it.
	EXPECT_EQ(send_sigqueue(q, &init_task, 0), 0);
	// The entry is still linked, so this only gives up ownership and the user's count stays at
	// base + 1. The dequeue below releases the memory, after which q must not be used.
	sigqueue_free(q);
	EXPECT_EQ(sigpending_of(&root_user), base + 1);
	EXPECT_EQ(dequeue(&info), SIGALRM);
	EXPECT_EQ(sigpending_of(&root_user), base);
}

TEST_F(TimerEntryTest, IgnoredOrReleasedTargets)
{
	sigqueue *q = timer_entry(SIGALRM);
	set_handler(SIGALRM, SIG_IGN);
	// The results differ by case: 0 for queued, 1 for ignored, -1 for a target without a handler
	// table.
	EXPECT_EQ(send_sigqueue(q, &init_task, 1), 1);
	EXPECT_TRUE(list_empty(&q->list));
	peer_thread released;
	EXPECT_EQ(send_sigqueue(q, &released.task, 0), -1);
	sigqueue_free(q);
}

TEST_F(TimerEntryTest, ExecFlushDropsOnlyTimerEntries)
{
	for (int s : {SIGALRM, SIGRTMIN + 5, SIGRTMIN + 6})
		set_handler(s, user_handler);
	sigqueue *alarm = timer_entry(SIGALRM), *rt = timer_entry(SIGRTMIN + 5), *grp = timer_entry(SIGRTMIN + 6);
	send_sigqueue(alarm, &init_task, 0);
	send_sigqueue(rt, &init_task, 0);
	siginfo_t other = queued_info(SIGRTMIN + 5, 7);
	// Shares its number with the timer entry rt, so the flush has to look at each entry's origin
	// and not just at the signal number.
	send_sig_info(SIGRTMIN + 5, &other, &init_task);
	send_sigqueue(grp, &init_task, 1);

	// Acts on the current task and covers both queues: grp was sent to the shared one.
	flush_itimer_signals();
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGALRM));
	EXPECT_FALSE(sigismember(&sig->shared_pending.signal, SIGRTMIN + 6));
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGRTMIN + 5));  // another entry is left
	siginfo_t info;
	EXPECT_EQ(dequeue(&info), SIGRTMIN + 5);
	EXPECT_EQ(info.si_value.sival_int, 7);
	EXPECT_EQ(dequeue(&info), 0);
	// The flush only unlinked the timer entries; they still belong to the test and are freed here.
	for (sigqueue *q : {alarm, rt, grp})
		sigqueue_free(q);
}

TEST(SiginfoCopy, OnlyTheClassFieldsLeaveTheKernel)
{
	siginfo_t from;
	memset(&from, 0, sizeof(from));
	from.si_signo = SIGCHLD;
	from.si_code = CLD_STOPPED;
	from.si_pid = 42;
	from.si_uid = 7;
	from.si_status = SIGTSTP;
	from.si_utime = 3;
	from._sifields._pad[20] = 0x5a5a;  // not part of the child layout
	siginfo_t to;
	// Filled with ones so that a field the copy leaves alone reads back as -1.
	memset(&to, 0xff, sizeof(to));
	EXPECT_EQ(copy_siginfo_to_user(&to, &from), 0);
	// Inside the kernel the upper half of si_code holds the layout class, which picks the fields
	// to copy and is stripped on the way out.
	EXPECT_EQ(to.si_code, CLD_STOPPED & 0xffff);
	EXPECT_EQ(to.si_pid, 42);
	EXPECT_EQ(to.si_status, SIGTSTP);
	EXPECT_EQ(to.si_utime, 3);
	EXPECT_EQ(to._sifields._pad[20], -1);

	// A negative code has no kernel class, so the layout is unknown and the padding value goes
	// along too.
	from.si_code = SI_QUEUE;  // from user space: copied whole
	EXPECT_EQ(copy_siginfo_to_user(&to, &from), 0);
	EXPECT_EQ(memcmp(&to, &from, sizeof(to)), 0);
	EXPECT_EQ(copy_siginfo_to_user(reinterpret_cast<siginfo_t *>(16), &from), -EFAULT);
}

TEST_F(SignalTest, ContainerInitHearsOnlyWhatItHandles)
{
	auto *ve = new ve_struct{};
	nsproxy ns{};
	pid_namespace pidns{};
	pidns.child_reaper = &init_task;
	ns.pid_ns = &pidns;
	ve->ve_ns = &ns;
	// A handler on SIGKILL makes no difference: from inside the container it is dropped, while
	// from the host both SIGKILL and an unhandled SIGTERM get through.
	struct {
		int sig;
		__sighandler_t handler;
		bool from_host;
		bool delivered;
	} cases[] = {
		{SIGTERM, SIG_DFL, false, false},
		{SIGTERM, user_handler, false, true},
		{SIGRTMIN + 1, user_handler, false, true},
		{SIGKILL, user_handler, false, false},
		{SIGKILL, SIG_DFL, true, true},
		{SIGTERM, SIG_DFL, true, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.sig);
		TearDown();
		SetUp();
		init_task.ve_task_info.owner_env = ve;
		// The boot task is sender and receiver at once: owner_env says which container it belongs
		// to, exec_env where the sender is running.
		init_task.ve_task_info.exec_env = c.from_host ? &ve0 : ve;
		set_handler(c.sig, c.handler);
		EXPECT_EQ(group_send_sig_info(c.sig, SEND_SIG_NOINFO, &init_task), 0);
		EXPECT_EQ((bool)sigismember(&sig->shared_pending.signal, c.sig), c.delivered);
	}
	// The last row left the boot task pointing at ve, so the fixture is rebuilt before ve is
	// deleted.
	TearDown();
	SetUp();
	delete ve;
}

// The delivery loop, run as the boot task on the test thread.
class DeliverTest : public SignalTest {
protected:
	// Returns the signal whose handler should run, with its action in *ka, or 0 when none is left.
	int deliver(siginfo_t *info, k_sigaction *ka) { return get_signal_to_deliver(info, ka, nullptr, nullptr); }
};

TEST_F(DeliverTest, HandledSignalsComeBackIgnoredOnesDoNot)
{
	set_handler(SIGUSR1, user_handler);
	sighand->action[SIGUSR1 - 1].sa.sa_flags = SA_RESETHAND | SA_SIGINFO;
	set_handler(SIGUSR2, SIG_IGN);
	sigaddset(&init_task.blocked, SIGUSR2);  // blocked, so queued even though ignored
	for (int s : {SIGUSR2, SIGCHLD, SIGWINCH, SIGUSR1})
		send_sig(s, &init_task, 1);
	// Unblocked only after the send, so the ignored signal gets past the check at sending and has
	// to be discarded by the delivery loop.
	sigdelset(&init_task.blocked, SIGUSR2);
	siginfo_t info;
	k_sigaction ka{};
	// SIGUSR1 has the lower number and comes out first. SA_RESETHAND resets the table entry, but
	// ka was filled before that and still holds the user handler.
	EXPECT_EQ(deliver(&info, &ka), SIGUSR1);
	EXPECT_EQ(ka.sa.sa_handler, user_handler);
	EXPECT_EQ(ka.sa.sa_flags, SA_RESETHAND | SA_SIGINFO);
	EXPECT_EQ(sighand->action[SIGUSR1 - 1].sa.sa_handler, SIG_DFL);
	EXPECT_EQ(deliver(&info, &ka), 0);
	EXPECT_TRUE(sigisemptyset(&init_task.pending.signal));
	EXPECT_FALSE(test_tsk_sigpending(&init_task));
}

TEST_F(DeliverTest, NamespaceInitIgnoresDefaultActions)
{
	sig->flags = SIGGRP_INIT_PROTECTED;
	// Blocking during the send gets the signal into the queue despite the protection, so the check
	// made at delivery is the one tested.
	sigaddset(&init_task.blocked, SIGTERM);
	send_sig(SIGTERM, &init_task, 1);
	sigdelset(&init_task.blocked, SIGTERM);
	siginfo_t info;
	k_sigaction ka{};
	EXPECT_EQ(deliver(&info, &ka), 0);
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGTERM));
}

TEST_F(DeliverTest, StopSignalStopsTheGroupUntilContinued)
{
	send_sig(SIGSTOP, &init_task, 1);
	std::atomic<bool> stopped_seen{false};
	// Has to be running before deliver() is called, because that call sleeps in the stop until
	// another thread sends SIGCONT.
	std::thread continuer([&] {
		// Wait for the stop to be complete, then continue the group.
		while (!__atomic_load_n(&init_task.stopped_state, __ATOMIC_SEQ_CST))
			std::this_thread::yield();
		// Read before SIGCONT is sent, while the test thread is still stopped and cannot change
		// these fields.
		stopped_seen = (sig->flags == SIGGRP_STOPPED) && init_task.exit_code == SIGSTOP &&
			       init_task.state == (__TASK_STOPPED | TASK_WAKEKILL);
		send_sig(SIGCONT, &init_task, 1);
	});
	siginfo_t info;
	k_sigaction ka{};
	EXPECT_EQ(deliver(&info, &ka), 0);
	// Joined before stopped_seen and the signal records are looked at.
	continuer.join();
	EXPECT_TRUE(stopped_seen);
	EXPECT_EQ(init_task.exit_code, 0);
	EXPECT_EQ(init_task.stopped_state, 0u);
	// The continue has been reported: only the not-yet-waited flag is left.
	EXPECT_EQ(sig->flags, (unsigned)SIGGRP_CONTINUED);
	EXPECT_EQ(sig->group_stop_count, 0);
}

TEST_F(DeliverTest, StopCancelledBetweenDequeueAndStop)
{
	spin_lock_irq(&sighand->siglock);
	sig->flags = 0;  // a SIGCONT cleared SIGGRP_STOP_DEQUEUED meanwhile
	// Returning 0 means that no stop took place and siglock is still held, so both calls can share
	// one lock section and the unlock below is right.
	EXPECT_EQ(do_signal_stop(SIGTSTP), 0);
	// A group that is exiting does not stop, even with the dequeued mark in place.
	sig->flags = SIGGRP_STOP_DEQUEUED | SIGGRP_EXITING;
	EXPECT_EQ(do_signal_stop(SIGTSTP), 0);
	spin_unlock_irq(&sighand->siglock);
	EXPECT_EQ(sig->group_stop_count, 0);
	EXPECT_EQ(init_task.state, TASK_RUNNING);
}

TEST_F(DeliverTest, GroupStopCountsTheOtherThreads)
{
	peer_thread &p = *add_peer();
	peer_thread &gone = *add_peer();
	// An exiting thread will never reach the stop, so it must be neither counted nor woken.
	gone.task.flags |= TASKF_EXITING;
	// A peer does not stop while the test runs: the count waits for it.
	spin_lock_irq(&sighand->siglock);
	sig->flags = SIGGRP_STOP_DEQUEUED;
	sig->group_stop_count = 0;
	std::thread continuer([&] {
		while (!__atomic_load_n(&init_task.stopped_state, __ATOMIC_SEQ_CST))
			std::this_thread::yield();
		send_sig(SIGCONT, &init_task, 1);
	});
	// Returns 1 after having stopped, with siglock already released, so no unlock follows. The
	// continuer needs that lock for its SIGCONT and could not proceed otherwise.
	EXPECT_EQ(do_signal_stop(SIGTTIN), 1);
	continuer.join();
	EXPECT_TRUE(test_tsk_sigpending(&p.task));  // woken to join the stop
	EXPECT_FALSE(test_tsk_sigpending(&gone.task));
	// The continue arrived while the peer had not stopped yet.
	EXPECT_EQ(sig->flags, (unsigned)(SIGGRP_CONTINUED | SIGGRP_REPORT_STOPPED));
}

TEST_F(SignalTest, ResourceUsageSumsThreadsDeadThreadsAndChildren)
{
	peer_thread &p = *add_peer();
	init_task.utime = 10;
	init_task.stime = 20;
	init_task.nvcsw = 1;
	init_task.min_flt = 5;
	p.task.utime = 100;
	p.task.nivcsw = 2;
	p.task.maj_flt = 3;
	init_task.ioac.read_bytes = 4096;  // 512-byte blocks
	p.task.ioac.write_bytes = 1024;
	sig->utime = 1000;  // dead threads
	sig->nvcsw = 10;
	sig->inblock = 8;
	sig->maxrss = 50;
	sig->cutime = 250;  // reaped children
	sig->cstime = 500;
	sig->cnvcsw = 100;
	sig->coublock = 4;
	sig->cmaxrss = 70;

	rusage r;
	k_getrusage(&init_task, RUSAGE_SELF, &r);
	// 10 + 100 + 1000 ticks from the leader, the peer and the dead threads make 4,440,277,500 ns,
	// cut to whole microseconds.
	EXPECT_EQ(r.ru_utime.tv_sec, 4);  // 1110 ticks of 4,000,250 ns
	EXPECT_EQ(r.ru_utime.tv_usec, 440277);
	EXPECT_EQ(r.ru_stime.tv_usec, 80005);
	EXPECT_EQ(r.ru_nvcsw, 11);
	EXPECT_EQ(r.ru_nivcsw, 2);
	EXPECT_EQ(r.ru_minflt, 5);
	EXPECT_EQ(r.ru_majflt, 3);
	// 4096 bytes are 8 blocks, plus 8 from dead threads.
	EXPECT_EQ(r.ru_inblock, 16);
	EXPECT_EQ(r.ru_oublock, 2);
	EXPECT_EQ(r.ru_maxrss, 200);  // pages to KiB

	k_getrusage(&init_task, RUSAGE_CHILDREN, &r);
	EXPECT_EQ(r.ru_utime.tv_sec, 1);
	EXPECT_EQ(r.ru_stime.tv_sec, 2);
	EXPECT_EQ(r.ru_nvcsw, 100);
	EXPECT_EQ(r.ru_oublock, 4);
	EXPECT_EQ(r.ru_maxrss, 280);

	k_getrusage(&init_task, RUSAGE_BOTH, &r);
	// Sums own and children's use, 11 + 100. Peak memory is not summed but the larger of the two:
	// 280 against 200.
	EXPECT_EQ(r.ru_nvcsw, 111);
	EXPECT_EQ(r.ru_utime.tv_sec, 5);
	EXPECT_EQ(r.ru_maxrss, 280);

	// Leaves out the peer and the dead threads: 10 ticks, 1 switch, 8 blocks. Peak memory is still
	// the group's 200.
	k_getrusage(&init_task, RUSAGE_THREAD, &r);
	EXPECT_EQ(r.ru_utime.tv_usec, 40002);
	EXPECT_EQ(r.ru_nvcsw, 1);
	EXPECT_EQ(r.ru_inblock, 8);
	EXPECT_EQ(r.ru_oublock, 0);
	EXPECT_EQ(r.ru_maxrss, 200);
	init_task.ioac = {};

	EXPECT_EQ(sys_getrusage(RUSAGE_SELF, &r), 0);
	EXPECT_EQ(sys_getrusage(2, &r), -EINVAL);
	EXPECT_EQ(sys_getrusage(RUSAGE_BOTH, &r), -EINVAL);  // only the wait calls ask for both
	EXPECT_EQ(sys_getrusage(RUSAGE_SELF, reinterpret_cast<rusage *>(16)), -EFAULT);
}

TEST(ExecDomain, RegistryAndPersonalitySwitches)
{
	exec_domain other{};
	other.name = "other";
	other.pers_low = other.pers_high = 5;
	EXPECT_EQ(register_exec_domain(nullptr), -EINVAL);
	EXPECT_EQ(register_exec_domain(&other), 0);
	EXPECT_EQ(register_exec_domain(&other), -EBUSY);
	EXPECT_EQ(register_exec_domain(&default_exec_domain), -EBUSY);

	thread_info *ti = current_thread_info();
	exec_domain *saved = ti->exec_domain;
	unsigned int saved_pers = current->personality;
	current->personality = 0;
	// 0xffffffff only asks: it returns the current value and changes nothing.
	EXPECT_EQ(sys_personality(0xffffffff), 0);
	// Returns the previous value, 0. The low byte, 5, selects the domain registered above.
	EXPECT_EQ(sys_personality(0x0400005), 0);  // flags above the domain byte go along
	EXPECT_EQ(ti->exec_domain, &other);
	EXPECT_EQ(sys_personality(0xffffffff), 0x0400005);
	// No domain serves 9: the built-in one takes it, and the task keeps the value asked for.
	EXPECT_EQ(sys_personality(9), 0x0400005);
	EXPECT_EQ(ti->exec_domain, &default_exec_domain);
	EXPECT_EQ(current->personality, 9u);

	// The domain is a local, so it has to leave the registry before the test returns.
	EXPECT_EQ(unregister_exec_domain(&other), 0);
	EXPECT_EQ(unregister_exec_domain(&other), -EINVAL);
	EXPECT_EQ(other.next, nullptr);
	// There is no fixture here to reset the current task, so the test restores what it changed.
	ti->exec_domain = saved;
	current->personality = saved_pers;
	EXPECT_EQ(default_exec_domain.signal_map[17], 17ul);
}

TEST(SignalMasks, StandardSignalSets)
{
	EXPECT_TRUE(sig_kernel_only(SIGKILL) && sig_kernel_only(SIGSTOP));
	EXPECT_FALSE(sig_kernel_only(SIGTERM));
	// Relies on the four stop signals SIGSTOP, SIGTSTP, SIGTTIN and SIGTTOU having consecutive
	// numbers.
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
