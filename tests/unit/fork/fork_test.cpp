// Task creation: what copy_process builds and undoes, and the stack a new kernel thread
// starts on.
#include <gtest/gtest.h>

#include "fake_sched.h"
#include "fork_services_host.h"
#include "slab_host.h"

#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/completion.h>
#include <quorv/cred.h>
#include <quorv/delayacct.h>
#include <quorv/fdtable.h>
#include <quorv/resource.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs_struct.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/ve.h>

namespace {
// The tests compare its address with the child's saved EBX; its return value is never looked at.
int thread_fn(void *) { return 0; }

// Each test starts with the caches made and with nothing forked; children made by a test
// are released through their references at its end.
class Fork : public ::testing::Test {
protected:
	void SetUp() override
	{
		// 32768 pages give a max_threads of 2048, so a handful of children stays far from the
		// thread limit unless a test lowers it.
		fork_init(8192 * 4);
		proc_caches_init();
		// The baselines are taken after the two init calls, so whatever those set up counts as
		// normal and only a test's own forks show up as a difference.
		before = host_fork_refs();
		threads_before = nr_threads;
		forks_before = total_forks;
	}

	// Only woken children are found here. A test that calls copy_process directly, or starts its
	// child stopped, holds a child missing from this list and must call release itself, or the
	// thread count below will not match.
	void TearDown() override
	{
		for (task_struct *p : host_woken_tasks())
			release(p);
		EXPECT_EQ(nr_threads, threads_before);
	}

	// Unlinks a child the way exit and reaping will, then drops both references.
	void release(task_struct *p)
	{
		// Every child hangs on its parent's children list, but only a group leader is on the
		// global task list; a plain thread is on its group's list instead, hence the two branches.
		list_del(&p->sibling);
		if (p->group_leader == p) {
			list_del(&p->tasks);
			// Left on its container's list, the freed child would take the next fork's link.
			if (!list_empty(&p->ve_task_info.vetask_list))
				list_del_init(&p->ve_task_info.vetask_list);
		} else {
			list_del(&p->thread_group);
		}
		// No exit path runs here, so the count that the fork raised is lowered by hand.
		nr_threads--;
		p->exit_state = 32;
		// A new child has a usage count of 2. Setting it to 1 stands in for the first drop, so the
		// single put_task_struct below is the last one and p must not be used afterwards.
		p->usage.counter = 1;
		put_task_struct(p);
	}

	// Returns null when nothing was woken. The check inside is an EXPECT because gtest's ASSERT
	// macros need a void function, so callers assert on the pointer before they use it.
	task_struct *only_child()
	{
		EXPECT_EQ(host_woken_tasks().size(), 1u);
		return host_woken_tasks().empty() ? nullptr : host_woken_tasks()[0];
	}

	fork_refs before;
	int threads_before;
	unsigned long forks_before;
};

TEST_F(Fork, KernelThreadStartsInRetFromForkOnItsOwnFrame)
{
	// Only the address of arg matters: it has to come back in the frame's EDX slot.
	int arg;
	long nr = kernel_thread(thread_fn, &arg, FORK_SHARE_FS | 17);
	ASSERT_GT(nr, 0);
	task_struct *p = only_child();
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->pid, nr);

	// The stack: thread record at the base with the marker above it, the frame at the top.
	thread_info *ti = task_thread_info(p);
	EXPECT_EQ(ti->task, p);
	EXPECT_EQ(*end_of_stack(p), STACK_END_MAGIC);
	pt_regs *frame = task_pt_regs(p);
	// The frame ends 8 bytes below the top of the stack. Since sp0 must equal frame + 1, it
	// carries the same gap.
	EXPECT_EQ((char *)(frame + 1), (char *)p->stack + THREAD_SIZE - 8);

	// What switch_to and ret_from_fork pick up.
	EXPECT_EQ(p->thread.sp, (unsigned long)frame);
	EXPECT_EQ(p->thread.sp0, (unsigned long)(frame + 1));
	EXPECT_EQ(p->thread.ip, (unsigned long)ret_from_fork);

	// What the exit path restores: the helper in kernel mode with fn and arg in EBX, EDX.
	EXPECT_EQ(frame->bx, (unsigned long)thread_fn);
	EXPECT_EQ(frame->dx, (unsigned long)&arg);
	EXPECT_EQ(frame->ip, (unsigned long)kernel_thread_helper);
	EXPECT_EQ(frame->cs, (unsigned long)__KERNEL_CS);
	EXPECT_EQ(frame->flags, 0x286ul);
	EXPECT_EQ(frame->ax, 0ul);
	EXPECT_EQ(frame->ds, (unsigned long)__USER_DS);
	EXPECT_EQ(frame->es, (unsigned long)__USER_DS);
	EXPECT_EQ(frame->fs, (unsigned long)__KERNEL_PERCPU);
	EXPECT_EQ(frame->gs, (unsigned long)__KERNEL_STACK_CANARY);
	EXPECT_EQ(frame->orig_ax, (unsigned long)-1);
	EXPECT_EQ(frame->sp, 0ul);
}

TEST_F(Fork, ChildIsLinkedCountedAndReadyToWake)
{
	long nr = kernel_thread(thread_fn, nullptr, 17);
	ASSERT_GT(nr, 0);
	task_struct *p = only_child();
	ASSERT_NE(p, nullptr);

	// Two references, which release later collapses into one final put.
	EXPECT_EQ(p->usage.counter, 2);
	EXPECT_EQ(p->tgid, p->pid);
	EXPECT_EQ(p->exit_signal, 17);
	EXPECT_EQ(p->exit_state, 0);
	EXPECT_EQ(p->group_leader, p);
	EXPECT_EQ(p->real_parent, current);
	EXPECT_EQ(p->parent, current);
	EXPECT_FALSE(p->flags & TASKF_STARTING);
	EXPECT_TRUE(p->flags & TASKF_NO_EXEC_YET);
	EXPECT_EQ(p->lock_depth, -1);
	EXPECT_EQ(p->mm, nullptr);
	EXPECT_EQ(p->active_mm, nullptr);
	EXPECT_NE(p->signal, current->signal);
	EXPECT_EQ(p->signal->live.counter, 1);

	// The prev link of a list head is its last entry, so these two checks show that the child was
	// appended at the tail of both lists.
	EXPECT_EQ(current->children.prev, &p->sibling);
	EXPECT_EQ(init_task.tasks.prev, &p->tasks);
	EXPECT_EQ(nr_threads, threads_before + 1);
	EXPECT_EQ(total_forks, forks_before + 1);
	if (ve_struct *ve = p->ve_task_info.owner_env) {
		EXPECT_EQ(ve->vetask_lh.prev, &p->ve_task_info.vetask_list);
	}
}

TEST_F(Fork, ThreadJoinsItsCreatorsGroup)
{
	// A group record of the test's own, with both counts at 1, makes the thread's effect exact:
	// each must read 2 afterwards. The saved pointer goes back before this frame ends.
	signal_struct sig = {};
	sig.live.counter = 1;
	sig.count.counter = 1;
	signal_struct *saved = current->signal;
	current->signal = &sig;

	long nr = kernel_thread(thread_fn, nullptr, FORK_SAME_GROUP | FORK_SHARE_HANDLERS | 17);
	ASSERT_GT(nr, 0);
	task_struct *p = only_child();
	ASSERT_NE(p, nullptr);
	// The 17 passed in the flags is dropped for a thread: it gets -1 here, while a child that
	// leads its own group keeps the 17.
	EXPECT_EQ(p->exit_signal, -1);
	EXPECT_EQ(p->tgid, current->tgid);
	EXPECT_EQ(p->group_leader, current->group_leader);
	EXPECT_EQ(p->signal, &sig);
	EXPECT_EQ(sig.live.counter, 2);
	EXPECT_EQ(sig.count.counter, 2);
	EXPECT_EQ(next_thread(current), p);
	// A thread takes over its creator's parent; it does not become the creator's child.
	EXPECT_EQ(p->real_parent, current->real_parent);
	current->signal = saved;
}

TEST_F(Fork, RefusedFlagCombinationsAllocateNothing)
{
	// The masks break one pairing each: new mounts with a shared file system context, a thread
	// group without shared handlers, and shared handlers without a shared address space.
	const unsigned long cases[] = {
		FORK_NEW_MOUNTS | FORK_SHARE_FS,
		FORK_SAME_GROUP,
		FORK_SHARE_HANDLERS | FORK_SAME_GROUP,  // handlers without the address space
	};
	pt_regs regs = {};
	for (unsigned long flags : cases) {
		SCOPED_TRACE(flags);
		task_struct *p = copy_process(flags, 0, &regs, 0, nullptr, nullptr, 0, 0);
		EXPECT_EQ(PTR_ERR(p), -EINVAL);
	}
	// Compared once after the loop, so a reference left behind by any of the three refusals shows
	// here.
	EXPECT_EQ(host_fork_refs(), before);
	EXPECT_EQ(nr_threads, threads_before);
}

TEST_F(Fork, NamespaceInitCannotCreateSiblings)
{
	// The refusal depends on the flag in the creator's group record, so a record carrying just
	// that flag replaces the current one for a single call.
	signal_struct sig = {};
	sig.flags = SIGGRP_INIT_PROTECTED;
	signal_struct *saved = current->signal;
	current->signal = &sig;
	pt_regs regs = {};
	EXPECT_EQ(PTR_ERR(copy_process(FORK_AS_SIBLING, 0, &regs, 0, nullptr, nullptr, 0, 0)), -EINVAL);
	current->signal = saved;
}

// Every step that can fail leaves no reference, count or link behind.
TEST_F(Fork, FailedStepsAreUndoneCompletely)
{
	struct {
		fork_step step;
		int error;
	} cases[] = {
		{fork_step::ub_charge, -ENOMEM},
		{fork_step::creds, -ENOMEM},
		{fork_step::namespaces, -EINVAL},
		{fork_step::alloc_pid, -ENOMEM},
	};
	// One step is made to fail per round, and its error must reach the caller of kernel_thread
	// unchanged. The step is disarmed before the checks so that the next round fails at its own
	// step only.
	for (auto c : cases) {
		SCOPED_TRACE((int)c.step);
		host_fork_fail(c.step, c.error);
		// Remembering the last entry of the task list shows whether a half-built child was linked
		// and left there.
		list_head *tail = init_task.tasks.prev;
		EXPECT_EQ(kernel_thread(thread_fn, nullptr, 17), c.error);
		host_fork_fail(c.step, 0);
		EXPECT_EQ(host_fork_refs(), before);
		EXPECT_EQ(init_task.tasks.prev, tail);
		EXPECT_EQ(nr_threads, threads_before);
		EXPECT_EQ(total_forks, forks_before);
		EXPECT_TRUE(host_woken_tasks().empty());
	}
}

TEST_F(Fork, OutOfMemoryAtEveryAllocationIsUndone)
{
	// Allow n allocations, then fail: every early exit must release what it had.
	for (int n = 0; n < 8; n++) {
		SCOPED_TRACE(n);
		// If a fork makes k allocations, rounds 0 to k-1 each fail at a different one and round k
		// succeeds, which ends the loop. That last child is woken, so TearDown releases it.
		host_kmalloc_fail_after(n);
		long nr = kernel_thread(thread_fn, nullptr, 17);
		host_kmalloc_fail_after(-1);
		if (nr > 0)
			break;
		EXPECT_EQ(nr, -ENOMEM);
		EXPECT_EQ(host_fork_refs(), before);
		EXPECT_EQ(nr_threads, threads_before);
	}
}

TEST_F(Fork, ThreadLimitRefusesWithAgain)
{
	int saved = max_threads;
	// The limit is set to exactly the present count, so being at the limit is already enough for a
	// refusal.
	max_threads = nr_threads;
	EXPECT_EQ(kernel_thread(thread_fn, nullptr, 17), -EAGAIN);
	max_threads = saved;
	EXPECT_EQ(host_fork_refs(), before);
}

// A signal for the parent during the build restarts the fork, unless a pid was chosen.
TEST_F(Fork, PendingSignalRestartsTheFork)
{
	fake_task_set_signal(current, true);
	EXPECT_EQ(kernel_thread(thread_fn, nullptr, 17), -ERESTARTNOINTR);
	EXPECT_EQ(host_fork_refs(), before);

	pt_regs regs = {};
	regs.cs = __KERNEL_CS;
	// The signal is still pending here. The same condition that stopped the call above lets this
	// one through, because the caller names the pid 4242.
	long nr = do_fork_pid(FORK_SHARE_MM | 17, 0, &regs, 0, nullptr, nullptr, 4242);
	fake_task_set_signal(current, false);
	EXPECT_EQ(nr, 4242);
}

TEST_F(Fork, StartStoppedLeavesTheChildStoppedAndKillable)
{
	pt_regs regs = {};
	regs.cs = __KERNEL_CS;
	long nr = do_fork(FORK_SHARE_MM | FORK_START_STOPPED | 17, 0, &regs, 0, nullptr, nullptr);
	ASSERT_GT(nr, 0);
	EXPECT_TRUE(host_woken_tasks().empty());
	// The child was never woken, so it is found as the last entry on its parent's children list
	// and released by hand at the end.
	task_struct *p = container_of(current->children.prev, task_struct, sibling);
	EXPECT_EQ(p->pid, nr);
	EXPECT_EQ(p->state, 0x84);
	// The stop signal is queued and the thread flag announces it; with the signal alone, the child
	// would have no mark telling it to look at its queue.
	EXPECT_TRUE(sigismember(&p->pending.signal, SIGSTOP));
	EXPECT_TRUE(task_thread_info(p)->flags & (1UL << THR_SIGPENDING));
	release(p);
}

// The creator's user is at its process-count limit.
TEST_F(Fork, ProcessLimitRefusesUnprivilegedUsersOnly)
{
	user_struct user{};
	// A copy of the real credentials whose user can be swapped for each case. Both of the current
	// task's credential pointers must be put back before this frame ends.
	cred c = *current->real_cred;
	c.user = &user;
	const cred *saved_real = current->real_cred, *saved = current->cred;
	current->real_cred = current->cred = &c;
	rlimit saved_limit = current->signal->rlim[RLIMIT_NPROC];
	current->signal->rlim[RLIMIT_NPROC].rlim_cur = 3;
	// Limit and count are both 3: reaching the limit refuses, it need not be passed. With the
	// count set to 2 further down, the same unprivileged user may fork.
	user.processes.counter = 3;

	struct {
		bool privileged;
		user_struct *u;
		bool allowed;
	} cases[] = {
		{false, &user, false},
		{true, &user, true},
		{false, &root_user, true},
	};
	for (auto &k : cases) {
		host_set_capable(k.privileged);
		c.user = k.u;
		long nr = kernel_thread(thread_fn, nullptr, 17);
		if (k.allowed) {
			EXPECT_GT(nr, 0);
		} else {
			EXPECT_EQ(nr, -EAGAIN);
			EXPECT_EQ(host_fork_refs(), before);
		}
	}
	user.processes.counter = 2;  // below the limit
	host_set_capable(false);
	c.user = &user;
	EXPECT_GT(kernel_thread(thread_fn, nullptr, 17), 0);

	// Three forks succeeded, and their children are released in TearDown, after c and user are
	// gone. They are pointed back at the lasting credentials first.
	for (task_struct *p : host_woken_tasks())
		p->real_cred = p->cred = saved_real;
	current->signal->rlim[RLIMIT_NPROC] = saved_limit;
	current->real_cred = saved_real;
	current->cred = saved;
}

TEST_F(Fork, LimitsFollowMemoryAndAreInherited)
{
	struct {
		unsigned long pages;
		int threads;
	} cases[] = {{8191, 511}, {300, 20}, {8192 * 4, 2048}};
	for (auto &c : cases) {
		fork_init(c.pages);
		EXPECT_EQ(max_threads, c.threads);
		EXPECT_EQ(init_task.signal->rlim[RLIMIT_NPROC].rlim_cur, (unsigned long)c.threads / 2);
		EXPECT_EQ(init_task.signal->rlim[RLIMIT_SIGPENDING].rlim_max, (unsigned long)c.threads / 2);
	}

	// A value set on the parent only now; the child's table can match only if it is copied at fork
	// time.
	current->signal->rlim[RLIMIT_CORE].rlim_cur = 4096;
	ASSERT_GT(kernel_thread(thread_fn, nullptr, 17), 0);
	task_struct *p = only_child();
	ASSERT_NE(p, nullptr);
	EXPECT_NE(p->signal, current->signal);
	EXPECT_EQ(memcmp(p->signal->rlim, current->signal->rlim, sizeof(p->signal->rlim)), 0);
	current->signal->rlim[RLIMIT_CORE].rlim_cur = 0;
}

TEST_F(Fork, FileSystemContextIsSharedCopiedOrRefusedDuringAnExec)
{
	fs_struct parent_fs = {};
	parent_fs.users = 1;
	rwlock_init(&parent_fs.lock);
	parent_fs.umask = 022;
	fs_struct *saved = current->fs;
	current->fs = &parent_fs;
	pt_regs regs = {};
	regs.cs = __KERNEL_CS;

	task_struct *sharer = copy_process(FORK_SHARE_FS | FORK_SHARE_MM | 17, 0, &regs, 0, nullptr, nullptr, 0, 0);
	ASSERT_FALSE(IS_ERR(sharer));
	EXPECT_EQ(sharer->fs, &parent_fs);
	EXPECT_EQ(parent_fs.users, 2);
	// release does not give up the file system context, so exit_fs drops the child's share first
	// and the count returns to 1.
	exit_fs(sharer);
	EXPECT_EQ(parent_fs.users, 1);
	release(sharer);

	task_struct *copier = copy_process(FORK_SHARE_MM | 17, 0, &regs, 0, nullptr, nullptr, 0, 0);
	ASSERT_FALSE(IS_ERR(copier));
	ASSERT_NE(copier->fs, nullptr);
	EXPECT_NE(copier->fs, &parent_fs);
	// The matching umask shows that the separate context is a copy of the parent's and not a blank
	// one.
	EXPECT_EQ(copier->fs->umask, 022);
	EXPECT_EQ(parent_fs.users, 1);
	exit_fs(copier);
	release(copier);

	// An exec in progress relies on the number of sharers it has seen, so a new sharer is turned
	// away with a retry error and the count stays at 1.
	parent_fs.in_exec = 1;
	task_struct *refused = copy_process(FORK_SHARE_FS | FORK_SHARE_MM | 17, 0, &regs, 0, nullptr, nullptr, 0, 0);
	EXPECT_EQ(PTR_ERR(refused), -EAGAIN);
	EXPECT_EQ(parent_fs.users, 1);
	EXPECT_EQ(nr_threads, threads_before);
	current->fs = saved;
}

TEST_F(Fork, ChildStartsWithFreshFutexDelayAccountingAndSignalStackState)
{
	delayacct_init();
	// The parent's memory integrals and the time they were taken at stay its own: the child's
	// times start at 0, so an inherited mark would make its first interval wrap.
	current->acct_timexpd = 500;
	current->acct_rss_mem1 = 1234;
	current->acct_vm_mem1 = 5678;
	// These addresses are only compared, never followed. They are nonzero so that a value
	// inherited by mistake would be visible in the child.
	current->robust_list = reinterpret_cast<robust_list_head *>(0x1000);
	current->sas_ss_sp = 0x8000;
	current->sas_ss_size = 0x1000;
	pt_regs regs = {};
	regs.cs = __KERNEL_CS;
	ASSERT_GT(do_fork(FORK_SHARE_MM | 17, 0, &regs, 0, nullptr, nullptr), 0);
	task_struct *thread_like = only_child();
	ASSERT_NE(thread_like, nullptr);
	EXPECT_EQ(thread_like->robust_list, nullptr);
	EXPECT_TRUE(list_empty(&thread_like->pi_state_list));
	ASSERT_NE(thread_like->delays, nullptr);
	EXPECT_EQ(thread_like->delays->blkio_count, 0u);
	EXPECT_EQ(thread_like->sas_ss_sp, 0ul);  // shares the space without waiting: no signal stack
	EXPECT_EQ(thread_like->acct_timexpd, 0u);
	EXPECT_EQ(thread_like->acct_rss_mem1, 0u);
	EXPECT_EQ(thread_like->acct_vm_mem1, 0u);
	// A vfork child keeps it (the parent waits; the pending stand-in completes nothing, so the
	// wait half is left out by building the child directly).
	task_struct *vfork_child =
		copy_process(FORK_SHARE_MM | FORK_WAIT_RELEASE | 17, 0, &regs, 0, nullptr, nullptr, 0, 0);
	ASSERT_FALSE(IS_ERR(vfork_child));
	EXPECT_EQ(vfork_child->sas_ss_sp, 0x8000ul);
	release(vfork_child);
	current->robust_list = nullptr;
	current->sas_ss_sp = current->sas_ss_size = 0;
	current->acct_timexpd = 0;
	current->acct_rss_mem1 = current->acct_vm_mem1 = 0;
	// The record held by the current task outlives the children's, so it is released here.
	__delayacct_tsk_free(current);
}

TEST_F(Fork, UnshareRefusesWhatItCannotSeparate)
{
	struct {
		unsigned long flags;
		int sharers;  // references on the group record and the handler table
		long expected;
	} cases[] = {
		{FORK_SHARE_FS | FORK_SHARE_FILES, 1, 0},
		{FORK_NEW_UTS | FORK_NEW_IPC, 1, 0},
		{FORK_SHARE_HANDLERS, 1, 0},
		{FORK_SHARE_HANDLERS, 2, -EINVAL},  // implies the thread group
		{FORK_SHARE_MM, 2, -EINVAL},
		{FORK_SAME_GROUP, 1, -EINVAL},
		{FORK_NEW_PIDS, 1, -EINVAL},
		{FORK_SET_TLS, 1, -EINVAL},
	};
	signal_struct *sig = current->signal;
	sighand_struct *sighand = current->sighand;
	int saved_count = sig->count.counter, saved_hcount = sighand->count.counter;
	for (auto &c : cases) {
		SCOPED_TRACE(c.flags);
		// Both counts move together. With one reference there is nobody to part from and unsharing
		// the handlers succeeds; with two it is refused. The group flag is refused even with one.
		sig->count.counter = c.sharers;
		sighand->count.counter = c.sharers;
		EXPECT_EQ(sys_unshare(c.flags), c.expected);
	}
	sig->count.counter = saved_count;
	sighand->count.counter = saved_hcount;
	// Starts as a non-null dummy so that the null below proves unshare_files wrote to it. Null
	// means no table was displaced and the caller has nothing to release.
	files_struct *displaced = reinterpret_cast<files_struct *>(1);
	EXPECT_EQ(unshare_files(&displaced), 0);
	EXPECT_EQ(displaced, nullptr);
}

TEST_F(Fork, NewUserNamespaceNeedsPrivilegeAndNoThreadSharing)
{
	pt_regs regs = {};
	// The other three flags form a valid thread request, so the refusal can only come from asking
	// for a new user namespace as well.
	EXPECT_EQ(do_fork(FORK_NEW_USERS | FORK_SAME_GROUP | FORK_SHARE_HANDLERS | FORK_SHARE_MM, 0, &regs, 0,
			  nullptr, nullptr),
		  -EINVAL);
	host_set_capable(false);
	EXPECT_EQ(do_fork(FORK_NEW_USERS, 0, &regs, 0, nullptr, nullptr), -EPERM);
}

TEST_F(Fork, KernelThreadInsideAContainerNeedsTheSwitch)
{
	ve_struct other = {};
	ve_struct *saved = set_exec_env(&other);
	ve_allow_kthreads = 0;
	// The same call is made twice inside the other environment with only the switch changed, so
	// the switch alone decides between -EPERM and a child.
	EXPECT_EQ(kernel_thread(thread_fn, nullptr, 17), -EPERM);
	ve_allow_kthreads = 1;
	EXPECT_GT(kernel_thread(thread_fn, nullptr, 17), 0);
	set_exec_env(saved);
}

TEST(ForkInit, MaxThreadsIsASixteenthOfMemoryButAtLeastTwenty)
{
	const struct {
		unsigned long pages;
		int threads;
	} cases[] = {{8191, 511}, {300, 20}, {0, 20}, {320, 20}, {336, 21}};
	for (auto c : cases) {
		fork_init(c.pages);
		EXPECT_EQ(max_threads, c.threads) << c.pages;
	}
}
}  // namespace

namespace {
// A parent with an I/O bitmap, or an address space, for the arch and mm halves of fork.
class ForkState : public Fork {
protected:
	// The bitmap and address space belong to the tests, so the pointers are dropped and nothing is
	// freed. A space on a test's stack is already gone by now and must not be followed.
	void TearDown() override
	{
		clear_bit(THR_IO_BITMAP, &task_thread_info(&init_task)->flags);
		init_task.thread.io_bitmap_ptr = nullptr;
		init_task.thread.io_bitmap_max = 0;
		init_task.mm = nullptr;
		init_task.active_mm = &init_mm;
		Fork::TearDown();
	}
};

TEST_F(ForkState, ChildInheritsACopyOfTheIoBitmap)
{
	static unsigned long bitmap[IO_BITMAP_LONGS];
	memset(bitmap, 0xff, sizeof(bitmap));
	// A clear bit opens its port, so all ones closes everything and the low four zeros open ports
	// 0 to 3.
	bitmap[0] = 0xfffffff0;  // ports 0-3 open
	init_task.thread.io_bitmap_ptr = bitmap;
	init_task.thread.io_bitmap_max = 4;
	set_bit(THR_IO_BITMAP, &task_thread_info(&init_task)->flags);

	ASSERT_GT(kernel_thread(thread_fn, nullptr, 17), 0);
	task_struct *p = only_child();
	ASSERT_NE(p, nullptr);
	ASSERT_NE(p->thread.io_bitmap_ptr, nullptr);
	EXPECT_NE(p->thread.io_bitmap_ptr, bitmap);
	EXPECT_EQ(memcmp(p->thread.io_bitmap_ptr, bitmap, IO_BITMAP_BYTES), 0);
	EXPECT_TRUE(task_thread_info(p)->flags & (1UL << THR_IO_BITMAP));
	// release does not free the child's copy, so the test does.
	kfree(p->thread.io_bitmap_ptr);
}

TEST_F(ForkState, ChildSharesTheAddressSpaceOnlyWhenAsked)
{
	mm_struct mm = {};
	mm.mm_users.counter = 1;
	mm.mm_count.counter = 1;
	mm.token_priority = 5;
	init_task.mm = init_task.active_mm = &mm;

	pt_regs regs = {};
	long nr = do_fork(FORK_SHARE_MM | 17, 0, &regs, 0, nullptr, nullptr);
	ASSERT_GT(nr, 0);
	task_struct *p = only_child();
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->mm, &mm);
	EXPECT_EQ(p->active_mm, &mm);
	EXPECT_EQ(mm.mm_users.counter, 2);
	// The preset 5 must be gone: sharing the space resets its token priority.
	EXPECT_EQ(mm.token_priority, 0);

	// This world copies no address space: a plain fork of a task with one is refused and undone.
	EXPECT_EQ(do_fork(17, 0, &regs, 0, nullptr, nullptr), -ENOMEM);
	// The refused fork must not take or drop a user: the count is still the parent's plus the
	// first child's.
	EXPECT_EQ(mm.mm_users.counter, 2);
	mm.mm_users.counter = 1;
}

TEST_F(ForkState, TaskMmIsTakenForProcessesButNotKernelThreads)
{
	mm_struct mm = {};
	mm.mm_users.counter = 1;
	init_task.mm = &mm;
	EXPECT_EQ(get_task_mm(&init_task), &mm);
	EXPECT_EQ(mm.mm_users.counter, 2);
	init_task.flags |= TASKF_KERNEL_THREAD;
	// A kernel thread gets null even though its mm pointer is set, and no reference is taken, so
	// the count stays at 2.
	EXPECT_EQ(get_task_mm(&init_task), nullptr);
	init_task.flags &= ~TASKF_KERNEL_THREAD;
	EXPECT_EQ(mm.mm_users.counter, 2);
}

TEST_F(ForkState, LastUserOfASpaceFreesIt)
{
	auto *mm = (mm_struct *)kmem_cache_zalloc(mm_cachep, GFP_KERNEL);
	ASSERT_NE(mm, nullptr);
	mm->mm_users.counter = 2;
	mm->mm_count.counter = 1;
	// A zeroed list head does not read as empty, since an empty one points to itself; it has to be
	// initialised before mmput can inspect it.
	INIT_LIST_HEAD(&mm->mmlist);
	mmput(mm);
	EXPECT_EQ(mm->mm_users.counter, 1);
	mmput(mm);  // frees: a leak or a double free shows under the sanitizers
}

TEST_F(ForkState, ReleasingTheSpaceWakesTheVforkParentAndClearsTheTidWord)
{
	completion done;
	init_completion(&done);
	int tid = 77;
	mm_struct mm = {};
	// Two users mean somebody else can still read the tid word, which is the condition for
	// clearing it.
	mm.mm_users.counter = 2;
	task_struct *me = &init_task;
	me->vfork_done = &done;
	me->clear_child_tid = &tid;
	mm_release(me, &mm);
	EXPECT_EQ(me->vfork_done, nullptr);
	EXPECT_TRUE(try_wait_for_completion(&done));
	EXPECT_EQ(me->clear_child_tid, nullptr);
	EXPECT_EQ(tid, 0);

	// Killed by a signal, or the last user: the word stays.
	tid = 77;
	me->clear_child_tid = &tid;
	me->flags |= TASKF_KILLED_BY_SIGNAL;
	// The user count is still 2, so the flag alone keeps the 77 in place. The pointer is cleared
	// either way, so the word cannot be written by a later release.
	mm_release(me, &mm);
	me->flags &= ~TASKF_KILLED_BY_SIGNAL;
	EXPECT_EQ(tid, 77);
	EXPECT_EQ(me->clear_child_tid, nullptr);
}
}  // namespace
