// The boot task as a one-thread process with signal records of its own, its ITIMER_REAL on
// the host hrtimers and a user handler for every signal (so nothing takes the fatal path).
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "hrtimer_host.h"

#include <asm/thread_info.h>
#include <quorv/hrtimer.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

// The fixture lends init_task its own signal and sighand members, so a test starts with empty
// queues and an idle timer, and TearDown gives the boot task its old state back.
class TaskWorld : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The thread flags are reached through thread_info, so they are saved besides the task
		// itself.
		saved_task = init_task;
		saved_ti_flags = task_thread_info(&init_task)->flags;
		memset(&sig, 0, sizeof(sig));
		memset(&sighand, 0, sizeof(sighand));
		sig.count.counter = 1;
		sig.live.counter = 1;
		init_waitqueue_head(&sig.wait_chldexit);
		init_sigpending(&sig.shared_pending);
		INIT_LIST_HEAD(&sig.posix_timers);
		sig.curr_target = &init_task;
		sig.leader_pid = &init_struct_pid;
		// Without limits, the one on pending signals cannot refuse a signal.
		for (rlimit &r : sig.rlim)
			r.rlim_cur = r.rlim_max = RLIM_INFINITY;
		hrtimer_init(&sig.real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		sig.real_timer.function = it_real_fn;
		sighand.count.counter = 1;
		spin_lock_init(&sighand.siglock);
		init_waitqueue_head(&sighand.signalfd_wqh);
		for (k_sigaction &ka : sighand.action)
			ka.sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8048000);
		init_task.signal = &sig;
		init_task.sighand = &sighand;
		init_sigpending(&init_task.pending);
		sigemptyset(&init_task.blocked);
		clear_tsk_sigpending(&init_task);
		signals_init();
	}
	void TearDown() override
	{
		// The timer is a member of the fixture, so it must be off the host's queue before the
		// fixture is destroyed. The queues are flushed before init_task is overwritten, while
		// their lists can still be reached.
		hrtimer_cancel(&sig.real_timer);
		flush_sigqueue(&init_task.pending);
		flush_sigqueue(&sig.shared_pending);
		init_task = saved_task;
		task_thread_info(&init_task)->flags = saved_ti_flags;
	}

	// ITIMER_REAL signals the whole process, hence the shared queue and not the task's own.
	bool group_pending(int s) { return sigismember(&sig.shared_pending.signal, s); }

	// dequeue_signal needs siglock held. Taking SIGALRM through here is also what restarts a
	// periodic real timer.
	int dequeue(siginfo_t *info)
	{
		spin_lock_irq(&sighand.siglock);
		int s = dequeue_signal(&init_task, &init_task.blocked, info);
		spin_unlock_irq(&sighand.siglock);
		return s;
	}

	signal_struct sig;
	sighand_struct sighand;
	task_struct saved_task;
	unsigned long saved_ti_flags;
};
