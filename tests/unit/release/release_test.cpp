// A child's life through the kernel's own fork and reaping: what fork took for it (its place in
// its parent's fair-scheduler node, its beancounter charges) and what it claimed itself (an
// interrupt line through vm86) is given back when its parent reaps it.
#include <gtest/gtest.h>

#include <cstring>

#include "../irq/irq_fixture.h"
#include "capable_host.h"
#include "fake_machine.h"
#include "fake_sched.h"
#include "task_world.h"

#include <asm/ptrace.h>
#include <asm/vm86.h>
#include <quorv/beancounter.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/fairsched.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/posix-timers.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/ve.h>
#include <quorv/slab.h>
#include <quorv/workqueue.h>

// Children are queued nowhere: none of them runs, they are made zombies as exit leaves them.
extern "C" {
void sched_fork(task_struct *p, int) { p->state = TASK_RUNNING; }
void wake_up_new_task(task_struct *, unsigned long) {}
void schedule_tail(task_struct *) {}
void init_idle(task_struct *, int) {}
// The idle loop's, which shares a file with the thread set-up fork uses: nothing idles here.
void tick_nohz_restart_sched_tick(void) {}
}

namespace {

class Release : public TaskWorld, protected pid_world {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		pid_world_up();
		TaskWorld::SetUp();
		INIT_LIST_HEAD(&ub_list_head);
		ub_count = 0;
		ub_init_early();
		__ub_init_defaults(200);
		INIT_LIST_HEAD(&init_task.children);
		INIT_LIST_HEAD(&init_task.ptraced);
		init_sigpending(&init_task.pending);
		clear_tsk_sigpending(&init_task);
		init_task.fsched_node = &node;
		node.refcnt = 1;  // the boot task itself
	}
	void TearDown() override
	{
		// Beancounters put by a test are freed by deferred work.
		flush_scheduled_work();
		rcu_barrier();
		TaskWorld::TearDown();
		pid_world_down();
	}

	// The child ends as exit leaves it for its parent, which reaps it with wait4; once the
	// scheduler has dropped the dead task's own reference, the record is gone.
	void exit_and_reap(task_struct *p)
	{
		p->exit_code = 0;
		p->exit_state = EXIT_ZOMBIE;
		nr_zombie++;
		int status = -1;
		EXPECT_EQ(sys_wait4(p->pid, &status, 0, nullptr), p->pid);
		rcu_barrier();
		put_task_struct(p);
	}

	fairsched_node node{};
};

TEST_F(Release, ChildHoldsItsParentsNodeUntilReaped)
{
	task_struct *p = fork_child();
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->fsched_node, &node);
	EXPECT_EQ(node.refcnt, 2);
	exit_and_reap(p);
	EXPECT_EQ(node.refcnt, 1);
}

// Forks into a beancounter that admits one process at a time, on the top level and below it:
// the second fork is refused until the first child is reaped, and a reaped child leaves every
// level as it found it.
TEST_F(Release, ReapedChildGivesItsChargesBack)
{
	static uid_t next_id = 900;  // a new beancounter each time
	for (bool sub : {false, true}) {
		SCOPED_TRACE(sub ? "sub-beancounter" : "top level");
		user_beancounter *top = get_beancounter_byuid(next_id++, 1);
		ASSERT_NE(top, nullptr);
		user_beancounter *ub = sub ? get_subbeancounter_byid(top, 1, 1) : top;
		ASSERT_NE(ub, nullptr);
		for (user_beancounter *b : {top, ub})
			b->ub_parms[UB_NUMPROC].barrier = b->ub_parms[UB_NUMPROC].limit = 1;
		const unsigned long kmem = top->ub_parms[UB_KMEMSIZE].held;
		const int refs = ub->ub_refcount.counter;
		user_beancounter *saved_sub = init_task.task_bc.fork_sub;
		init_task.task_bc.fork_sub = ub;

		task_struct *p = fork_child();
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->task_bc.task_ub, ub);
		EXPECT_EQ(p->exec_ub, ub);
		EXPECT_EQ(p->task_bc.fork_sub, ub);
		for (user_beancounter *b : {top, ub})
			EXPECT_EQ(b->ub_parms[UB_NUMPROC].held, 1u);
		long err = 0;
		EXPECT_EQ(fork_child(&err), nullptr);
		EXPECT_EQ(err, -ENOMEM);
		EXPECT_EQ(top->ub_parms[UB_NUMPROC].failcnt, 1u);

		exit_and_reap(p);
		for (user_beancounter *b : {top, ub}) {
			EXPECT_EQ(b->ub_parms[UB_NUMPROC].held, 0u);
			EXPECT_EQ(b->ub_parms[UB_NUMFILE].held, 0u);
		}
		EXPECT_EQ(top->ub_parms[UB_KMEMSIZE].held, kmem);
		EXPECT_EQ(ub->ub_refcount.counter, refs);

		p = fork_child();
		ASSERT_NE(p, nullptr);
		exit_and_reap(p);
		init_task.task_bc.fork_sub = saved_sub;
		if (sub)
			put_beancounter(ub);
		put_beancounter(top);
	}
}

// A line claimed through vm86 by a child that then exits is free once the child is reaped.
TEST_F(Release, Vm86LineOfAReapedChildIsFree)
{
	irq_chip chip = fake_chip::make();
	const unsigned int irq = 9;
	set_irq_chip_and_handler(irq, &chip, handle_level_irq);
	host_set_capable(true);
	auto claim = [](long line) {
		pt_regs regs{};
		regs.bx = V86_FN_REQUEST_IRQ;
		regs.cx = line;
		return sys_vm86(&regs);
	};

	task_struct *p = fork_child();
	ASSERT_NE(p, nullptr);
	fake_task_run_as(p, [&] { EXPECT_EQ(claim(irq), (long)irq); });
	EXPECT_NE(irq_to_desc(irq)->action, nullptr);
	EXPECT_EQ(claim(irq), -EPERM) << "owned by the child";

	exit_and_reap(p);
	EXPECT_EQ(irq_to_desc(irq)->action, nullptr);
	EXPECT_EQ(claim(irq), (long)irq);
	pt_regs regs{};
	regs.bx = V86_FN_FREE_IRQ;
	regs.cx = irq;
	EXPECT_EQ(sys_vm86(&regs), 0);
}

// A container whose only task is reaped goes to its clean-up thread, and the last reference to
// its record (the task's own, dropped with the task record) releases it through the manager.
namespace {
ve_struct *freed_ve;
void record_env_free(ve_struct *ve) { freed_ve = ve; }
}  // namespace

TEST_F(Release, AContainersLastTaskQueuesItAndItsLastReferenceFreesIt)
{
	ve_struct ve{};
	ve.veid = 101;
	INIT_LIST_HEAD(&ve.vetask_lh);
	INIT_LIST_HEAD(&ve.cleanup_list);
	// Stopped, held by nobody: the child made below is its only task.
	ve_struct *const saved_owner = init_task.ve_task_info.owner_env;
	init_task.ve_task_info.owner_env = &ve;
	task_struct cleaner{};
	task_struct *const saved_cleaner = ve_cleanup_thread;
	ve_cleanup_thread = &cleaner;
	void (*saved_hook)(ve_struct *) = do_env_free_hook;
	do_env_free_hook = record_env_free;
	freed_ve = nullptr;

	task_struct *p = fork_child();
	init_task.ve_task_info.owner_env = saved_owner;
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->ve_task_info.owner_env, &ve);
	EXPECT_EQ(ve.pcounter.counter, 1);
	EXPECT_EQ(ve.counter.counter, 1);
	exit_and_reap(p);
	EXPECT_EQ(ve.pcounter.counter, 0);
	EXPECT_EQ(ve.counter.counter, 0);
	EXPECT_EQ(ve_cleanup_list.next, &ve.cleanup_list) << "queued for its clean-up thread";
	EXPECT_EQ(freed_ve, &ve);

	spin_lock(&ve_cleanup_lock);
	list_del_init(&ve.cleanup_list);
	spin_unlock(&ve_cleanup_lock);
	do_env_free_hook = saved_hook;
	ve_cleanup_thread = saved_cleaner;
}

}  // namespace
