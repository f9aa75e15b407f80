// The boot task as a one-thread process whose signal records and credentials are the ones the
// kernel's fork makes for a new process (copy_creds, copy_sighand, copy_signal after the
// start-up of task creation), installed as its own and given back through fork's own release
// calls. Programs that use it link task creation: their profile leaves out the task_records
// stand-in. TaskWorld is the fixture; task_world serves fixtures that have another base.
// pid_world gives a test its own pid table, so that children made by fork_child (the kernel's
// do_fork, for programs that also link the children's stacks) are numbered from 1 each test.
#pragma once

#include <gtest/gtest.h>

#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <quorv/cred.h>
#include <quorv/hrtimer.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>

#include <cstring>

class pid_world {
protected:
	void pid_world_up()
	{
		saved_hash = pid_hash;
		saved_shift = pidhash_shift;
		saved_ns = init_pid_ns;
		memset(hash, 0, sizeof(hash));
		pid_hash = hash;
		pidhash_shift = 4;
		init_pid_ns.pidmap[0].page = nullptr;
		init_pid_ns.pidmap[0].nr_free.counter = BITS_PER_PAGE;
		init_pid_ns.last_pid = 0;
		pidmap_init();
	}
	void pid_world_down()
	{
		kfree(init_pid_ns.pidmap[0].page);
		init_pid_ns = saved_ns;
		pid_hash = saved_hash;
		pidhash_shift = saved_shift;
	}

	hlist_head hash[16];
	hlist_head *saved_hash = nullptr;
	unsigned saved_shift = 0;
	pid_namespace saved_ns;
};

class task_world {
protected:
	void task_world_up()
	{
		saved_task = init_task;
		saved_ti_flags = task_thread_info(&init_task)->flags;
		cred_init();
		fork_init(8192 * 4);  // the boot task's limits as start-up sets them
		proc_caches_init();
		signals_init();

		task_struct child = init_task;  // as fork copies its caller before it builds records
		ASSERT_EQ(copy_creds(&child, 0), 0);
		ASSERT_EQ(copy_sighand(0, &child), 0);
		ASSERT_EQ(copy_signal(0, &child), 0);
		init_task.cred = made_cred = child.cred;
		init_task.real_cred = made_real_cred = child.real_cred;
		init_task.sighand = sighand = child.sighand;
		init_task.signal = sig = child.signal;
		// What fork sets once the new task is the leader of its group.
		sig->curr_target = &init_task;
		sig->leader_pid = &init_struct_pid;

		init_sigpending(&init_task.pending);
		sigemptyset(&init_task.blocked);
		sigemptyset(&init_task.real_blocked);
		clear_tsk_sigpending(&init_task);
	}
	void task_world_down()
	{
		hrtimer_cancel(&sig->real_timer);
		flush_sigqueue(&init_task.pending);
		flush_sigqueue(&sig->shared_pending);
		__cleanup_sighand(sighand);
		__cleanup_signal(sig);
		// A test may have put credentials of its own in place.
		init_task.cred = made_cred;
		init_task.real_cred = made_real_cred;
		exit_creds(&init_task);
		init_task = saved_task;
		task_thread_info(&init_task)->flags = saved_ti_flags;
	}

	// A user handler for every signal, so that nothing takes the fatal path.
	void handle_every_signal()
	{
		for (k_sigaction &ka : sighand->action)
			ka.sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8048000);
	}

	// A child of the boot task, made by the fork call; a failure is expected only where err
	// asks for it.
	task_struct *fork_child(long *err = nullptr)
	{
		pt_regs regs{};
		long nr = do_fork(SIGCHLD, 0, &regs, 0, nullptr, nullptr);
		if (err)
			*err = nr < 0 ? nr : 0;
		else
			EXPECT_GT(nr, 0);
		if (nr <= 0)
			return nullptr;
		return container_of(init_task.children.prev, task_struct, sibling);
	}

	bool group_pending(int s) { return sigismember(&sig->shared_pending.signal, s); }

	int dequeue(siginfo_t *info)
	{
		spin_lock_irq(&sighand->siglock);
		int s = dequeue_signal(&init_task, &init_task.blocked, info);
		spin_unlock_irq(&sighand->siglock);
		return s;
	}

	signal_struct *sig = nullptr;
	sighand_struct *sighand = nullptr;
	const struct cred *made_cred = nullptr, *made_real_cred = nullptr;
	task_struct saved_task;
	unsigned long saved_ti_flags = 0;
};

class TaskWorld : public ::testing::Test, protected task_world {
protected:
	void SetUp() override { task_world_up(); }
	void TearDown() override { task_world_down(); }
};
