// Waiting and reaping on children the boot task forks: the wait statuses and siginfo of
// exits, kills and core dumps, stop and continue reports, children hidden by a tracer, the
// option checks, the selection by pid, group and exit signal, the death notification, and what
// a kernel thread keeps when it daemonizes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "fake_sched.h"
#include "task_world.h"

#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/fdtable.h>
#include <quorv/freezer.h>
#include <quorv/fs_struct.h>
#include <quorv/kthread.h>
#include <quorv/mm.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>
#include <quorv/ve.h>

namespace {

const __sighandler_t user_handler = reinterpret_cast<__sighandler_t>(0x8048000);

int nr(const task_struct *p) { return p->pid; }

// The child ends as exit leaves it for its parent; nothing runs its exit here.
void make_zombie(task_struct *p, int code)
{
	p->exit_code = code;
	p->exit_state = EXIT_ZOMBIE;
	nr_zombie++;
}

class WaitTest : public TaskWorld, protected pid_world {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
		pid_world_up();
		saved_zombies = nr_zombie;
		TaskWorld::SetUp();
		INIT_LIST_HEAD(&init_task.children);
		INIT_LIST_HEAD(&init_task.ptraced);
	}
	void TearDown() override
	{
		// Children not reaped by the test are released as their parent's wait would, the
		// youngest first; then the scheduler's own reference goes.
		for (auto it = children.rbegin(); it != children.rend(); ++it) {
			task_struct *p = *it;
			if (p->exit_state == EXIT_DEAD)
				continue;
			p->ptrace = 0;
			if (p->exit_state != EXIT_ZOMBIE)
				make_zombie(p, 0);
			release_task(p);
		}
		rcu_barrier();
		for (task_struct *p : children)
			put_task_struct(p);
		children.clear();
		TaskWorld::TearDown();
		pid_world_down();
		nr_zombie = saved_zombies;
	}

	// A single-threaded child process of the boot task, made by the fork call.
	task_struct *spawn()
	{
		task_struct *p = fork_child();
		if (p)
			children.push_back(p);
		return p;
	}

	int saved_zombies = 0;
	std::vector<task_struct *> children;
};

TEST_F(WaitTest, NoChildrenAndRunningChildren)
{
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), -ECHILD);
	task_struct *c = spawn();
	EXPECT_EQ(sys_waitpid(-1, nullptr, WNOHANG), 0);
	EXPECT_EQ(sys_wait4(nr(c), nullptr, WNOHANG, nullptr), 0);
	EXPECT_EQ(sys_wait4(nr(c) + 100, nullptr, WNOHANG, nullptr), -ECHILD);
	EXPECT_EQ(sys_wait4(-(nr(c) + 100), nullptr, WNOHANG, nullptr), -ECHILD);
}

TEST_F(WaitTest, ZombieStatusesAndReaping)
{
	struct {
		int exit_code;
		int why, status;
	} cases[] = {
		{0x300, CLD_EXITED & 0xffff, 3},
		{0, CLD_EXITED & 0xffff, 0},
		{SIGKILL, CLD_KILLED & 0xffff, SIGKILL},
		{0x80 | SIGSEGV, CLD_DUMPED & 0xffff, SIGSEGV},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.exit_code);
		task_struct *a = spawn();
		task_struct *b = spawn();
		make_zombie(a, c.exit_code);
		make_zombie(b, c.exit_code);
		int zombies = nr_zombie;

		int status = -1;
		EXPECT_EQ(sys_wait4(nr(a), &status, 0, nullptr), nr(a));
		EXPECT_EQ(status, c.exit_code);
		EXPECT_EQ(a->exit_state, EXIT_DEAD);
		EXPECT_EQ(find_pid_ns(nr(a), &init_pid_ns), nullptr);  // released and unhashed
		EXPECT_EQ(nr_zombie, zombies - 1);

		int info[32];
		memset(info, 0xff, sizeof(info));
		EXPECT_EQ(sys_waitid(P_PID, nr(b), reinterpret_cast<siginfo_t *>(info), WEXITED, nullptr), 0);
		int expected[6] = {SIGCHLD, 0, c.why, nr(b), 0, c.status};
		EXPECT_EQ(memcmp(info, expected, sizeof(expected)), 0);
		EXPECT_TRUE(list_empty(&init_task.children));
	}
}

TEST_F(WaitTest, UsageOfTheReapedChildAndItsChildren)
{
	task_struct *a = spawn();
	a->utime = 25;
	a->nvcsw = 3;
	a->signal->cutime = 25;  // its own reaped children
	a->signal->cnvcsw = 4;
	make_zombie(a, 0);
	rusage ru;
	memset(&ru, 0xff, sizeof(ru));
	EXPECT_EQ(sys_wait4(nr(a), nullptr, 0, &ru), nr(a));
	EXPECT_EQ(ru.ru_utime.tv_sec, 0);
	EXPECT_EQ(ru.ru_utime.tv_usec, 200012);  // 50 ticks of 4,000,250 ns
	EXPECT_EQ(ru.ru_stime.tv_usec, 0);
	EXPECT_EQ(ru.ru_nvcsw, 7);
	EXPECT_EQ(ru.ru_msgsnd, 0);
	EXPECT_EQ(sig->cutime, 50ul);

	// A bad usage pointer fails the report but the zombie is still reaped.
	task_struct *b = spawn();
	make_zombie(b, 0);
	EXPECT_EQ(sys_wait4(nr(b), nullptr, 0, reinterpret_cast<rusage *>(16)), -EFAULT);
	EXPECT_EQ(b->exit_state, EXIT_DEAD);

	task_struct *c = spawn();
	c->signal->flags = SIGGRP_STOPPED;
	c->signal->group_exit_code = SIGSTOP;
	c->nivcsw = 9;
	memset(&ru, 0xff, sizeof(ru));
	EXPECT_EQ(sys_wait4(-1, nullptr, WUNTRACED | WNOHANG, &ru), nr(c));
	EXPECT_EQ(ru.ru_nivcsw, 9);
}

TEST_F(WaitTest, NoWaitLeavesTheZombie)
{
	task_struct *c = spawn();
	make_zombie(c, 0x100);
	int info[32] = {};
	EXPECT_EQ(sys_waitid(P_ALL, 0, reinterpret_cast<siginfo_t *>(info), WEXITED | WNOWAIT, nullptr), 0);
	EXPECT_EQ(info[5], 1);
	EXPECT_EQ(c->exit_state, EXIT_ZOMBIE);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), nr(c));
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), -ECHILD);
}

TEST_F(WaitTest, StopIsReportedOnce)
{
	task_struct *c = spawn();
	c->signal->flags = SIGGRP_STOPPED;
	c->signal->group_exit_code = SIGTSTP;
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), 0);  // not asked for stops

	int info[32] = {};
	EXPECT_EQ(sys_waitid(P_ALL, 0, reinterpret_cast<siginfo_t *>(info), WSTOPPED | WNOWAIT | WNOHANG, nullptr), 0);
	EXPECT_EQ(info[2], CLD_STOPPED & 0xffff);
	EXPECT_EQ(info[5], SIGTSTP);

	int status = 0;
	EXPECT_EQ(sys_wait4(-1, &status, WUNTRACED | WNOHANG, nullptr), nr(c));
	EXPECT_EQ(status, (SIGTSTP << 8) | 0x7f);
	EXPECT_EQ(sys_wait4(-1, &status, WUNTRACED | WNOHANG, nullptr), 0);
}

TEST_F(WaitTest, ContinueIsReportedOnce)
{
	task_struct *c = spawn();
	c->signal->flags = SIGGRP_CONTINUED;
	int status = 0;
	EXPECT_EQ(sys_wait4(-1, &status, WNOHANG, nullptr), 0);
	EXPECT_EQ(sys_wait4(-1, &status, WCONTINUED | WNOHANG, nullptr), nr(c));
	EXPECT_EQ(status, 0xffff);
	EXPECT_EQ(sys_wait4(-1, &status, WCONTINUED | WNOHANG, nullptr), 0);

	c->signal->flags = SIGGRP_CONTINUED;
	int info[32] = {};
	EXPECT_EQ(sys_waitid(P_PID, nr(c), reinterpret_cast<siginfo_t *>(info), WCONTINUED, nullptr), 0);
	EXPECT_EQ(info[2], CLD_CONTINUED & 0xffff);
	EXPECT_EQ(info[5], SIGCONT);
}

// A tracee sitting in its trace stop, the stop already reported, while its group was
// continued: the continue is not the tracer's to report (nor to consume) yet.
TEST_F(WaitTest, TraceStoppedChildHasNoContinueToReport)
{
	task_struct *c = spawn();
	c->ptrace = 1;
	INIT_LIST_HEAD(&c->ptrace_entry);
	list_add_tail(&c->ptrace_entry, &init_task.ptraced);
	const long state = c->state;
	c->state = __TASK_TRACED;
	c->exit_code = 0;
	c->signal->flags = SIGGRP_CONTINUED;

	EXPECT_EQ(sys_wait4(nr(c), nullptr, WCONTINUED | WNOHANG, nullptr), 0);
	EXPECT_EQ(c->signal->flags, (unsigned)SIGGRP_CONTINUED);

	c->state = state;
	list_del_init(&c->ptrace_entry);
	EXPECT_EQ(sys_wait4(nr(c), nullptr, WCONTINUED | WNOHANG, nullptr), 0) << "hidden by its tracer";
	c->ptrace = 0;
	EXPECT_EQ(sys_wait4(nr(c), nullptr, WCONTINUED | WNOHANG, nullptr), nr(c));
}

TEST_F(WaitTest, TracedChildIsLeftToItsTracer)
{
	task_struct *c = spawn();
	make_zombie(c, 0);
	c->ptrace = 1;
	// An eligible child exists, so the wait does not fail; nothing is reportable yet.
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), 0);
	EXPECT_EQ(c->exit_state, EXIT_ZOMBIE);
	c->ptrace = 0;
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), nr(c));
}

TEST_F(WaitTest, TracerReapsThenTheRealParent)
{
	task_struct *real_parent = spawn();
	task_struct *c = spawn();
	list_move_tail(&c->sibling, &real_parent->children);
	c->real_parent = real_parent;
	c->ptrace = 1;
	INIT_LIST_HEAD(&c->ptrace_entry);
	list_add_tail(&c->ptrace_entry, &init_task.ptraced);
	make_zombie(c, 0x700);

	// The boot task traces it: it reports the exit, then hands the zombie to its real parent.
	int status = 0;
	EXPECT_EQ(sys_wait4(nr(c), &status, WNOHANG, nullptr), nr(c));
	EXPECT_EQ(status, 0x700);
	EXPECT_EQ(c->exit_state, EXIT_ZOMBIE);
	EXPECT_EQ(c->ptrace, 0u);
	EXPECT_EQ(c->parent, real_parent);
	EXPECT_TRUE(list_empty(&init_task.ptraced));
	EXPECT_NE(find_pid_ns(nr(c), &init_pid_ns), nullptr);  // not released
}

// /proc's link count is made of it: a reaped process must leave it.
TEST_F(WaitTest, ReapingAProcessTakesItOutOfTheProcessCount)
{
	const int before = nr_processes();
	task_struct *a = spawn();
	task_struct *b = spawn();
	ASSERT_TRUE(a && b);
	EXPECT_EQ(nr_processes(), before + 2);
	make_zombie(a, 0);
	EXPECT_EQ(sys_wait4(nr(a), nullptr, 0, nullptr), nr(a));
	EXPECT_EQ(nr_processes(), before + 1);
}

// A released thread that signals were aimed at hands that role to the next thread of its
// group, which is always in the same container.
TEST_F(WaitTest, ReleasedSignalTargetPassesToTheNextThread)
{
	auto thread = [this] {
		pt_regs regs{};
		long nr = do_fork(FORK_SHARE_MM | FORK_SHARE_HANDLERS | FORK_SAME_GROUP, 0, &regs, 0, nullptr, nullptr);
		EXPECT_GT(nr, 0);
		task_struct *t = container_of(init_task.thread_group.prev, task_struct, thread_group);
		sig->curr_target = t;
		make_zombie(t, 0);
		return t;
	};
	task_struct *t = thread();
	release_task(t);
	EXPECT_EQ(sig->curr_target, &init_task);
	rcu_barrier();
	put_task_struct(t);

	t = thread();
	ve_struct other{};
	ve_struct *own = init_task.ve_task_info.owner_env;
	init_task.ve_task_info.owner_env = &other;
	// The trap is looked for in a fork of this world: a fresh run of the binary has not built it.
	const std::string style = GTEST_FLAG_GET(death_test_style);
	GTEST_FLAG_SET(death_test_style, "fast");
	EXPECT_DEATH(release_task(t), "kernel BUG at .*exit\\.cpp");
	GTEST_FLAG_SET(death_test_style, style);
	init_task.ve_task_info.owner_env = own;
	release_task(t);
	rcu_barrier();
	put_task_struct(t);
}

TEST_F(WaitTest, ZombieLeaderWithLiveThreadsWaits)
{
	task_struct *c = spawn();
	make_zombie(c, 0);
	task_struct thread{};
	list_add_tail(&thread.thread_group, &c->thread_group);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), 0);
	list_del_init(&thread.thread_group);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), nr(c));
}

TEST_F(WaitTest, OptionsAndIdsAreChecked)
{
	spawn();
	struct {
		long result;
		long expected;
	} cases[] = {
		{sys_wait4(-1, nullptr, WNOWAIT, nullptr), -EINVAL},
		{sys_wait4(-1, nullptr, WEXITED, nullptr), -EINVAL},
		{sys_wait4(-1, nullptr, 0x10, nullptr), -EINVAL},
		{sys_waitid(P_ALL, 0, nullptr, WNOHANG, nullptr), -EINVAL},
		{sys_waitid(P_ALL, 0, nullptr, WEXITED | WAITF_ALL, nullptr), -EINVAL},
		{sys_waitid(P_PID, 0, nullptr, WEXITED, nullptr), -EINVAL},
		{sys_waitid(P_PGID, -3, nullptr, WEXITED, nullptr), -EINVAL},
		{sys_waitid(3, 1, nullptr, WEXITED, nullptr), -EINVAL},
		{sys_wait4(INT_MIN, nullptr, WNOHANG, nullptr), -ECHILD},  // no group has that number
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		EXPECT_EQ(cases[i].result, cases[i].expected) << i;
}

TEST_F(WaitTest, NothingReadyZeroesTheSiginfo)
{
	spawn();
	int info[32];
	memset(info, 0xff, sizeof(info));
	EXPECT_EQ(sys_waitid(P_ALL, 0, reinterpret_cast<siginfo_t *>(info), WEXITED | WNOHANG, nullptr), 0);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(info[i], 0) << i;
	// A bad result pointer still reaps the child, and reports the fault.
	make_zombie(children.back(), 0);
	EXPECT_EQ(sys_waitid(P_ALL, 0, reinterpret_cast<siginfo_t *>(16), WEXITED, nullptr), -EFAULT);
	EXPECT_TRUE(list_empty(&init_task.children));
}

TEST_F(WaitTest, SelectionByExitSignalAndGroup)
{
	task_struct *clone_child = spawn();
	clone_child->exit_signal = SIGUSR1;
	make_zombie(clone_child, 0);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), -ECHILD);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG | WAITF_CLONE, nullptr), nr(clone_child));

	task_struct *a = spawn();
	task_struct *b = spawn();
	ASSERT_EQ(sys_setpgid(nr(b), 0), 0);  // b leads a process group of its own
	make_zombie(a, 0);
	make_zombie(b, 0);
	EXPECT_EQ(sys_wait4(-nr(b), nullptr, WNOHANG, nullptr), nr(b));  // b's process group
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG | WAITF_ALL, nullptr), nr(a));
}

TEST_F(WaitTest, DeathNotificationToTheParent)
{
	struct {
		__sighandler_t handler;
		unsigned long flags;
		int result;
		bool sigchld_sent;
	} cases[] = {
		{user_handler, 0, SIGCHLD, true},
		{SIG_IGN, 0, -1, false},  // nobody will wait: the child is reaped at once
		{user_handler, SA_NOCLDWAIT, -1, true},
		{SIG_DFL, 0, SIGCHLD, false},  // ignored by default, but waiters are still woken
	};
	for (auto &c : cases) {
		task_struct *child = spawn();
		sighand->action[SIGCHLD - 1].sa.sa_handler = c.handler;
		sighand->action[SIGCHLD - 1].sa.sa_flags = c.flags;
		flush_sigqueue(&sig->shared_pending);
		child->exit_code = 0x200;
		EXPECT_EQ(do_notify_parent(child, SIGCHLD), c.result);
		EXPECT_EQ(child->exit_signal, c.result == -1 ? -1 : SIGCHLD);
		EXPECT_EQ(sigismember(&sig->shared_pending.signal, SIGCHLD), c.sigchld_sent);
		if (c.sigchld_sent) {
			sigqueue *q = container_of(sig->shared_pending.list.next, sigqueue, list);
			EXPECT_EQ(q->info.si_code, CLD_EXITED);
			EXPECT_EQ(q->info.si_status, 2);
			EXPECT_EQ(q->info.si_pid, nr(child));
		}
	}
}

TEST_F(WaitTest, KernelThreadSignals)
{
	for (int bad : {0, -1, _NSIG + 1}) {
		EXPECT_EQ(allow_signal(bad), -EINVAL);
		EXPECT_EQ(disallow_signal(bad), -EINVAL);
	}
	sigaddset(&init_task.blocked, SIGTERM);
	EXPECT_EQ(allow_signal(SIGTERM), 0);
	EXPECT_FALSE(sigismember(&init_task.blocked, SIGTERM));
	EXPECT_EQ(sighand->action[SIGTERM - 1].sa.sa_handler, SIG_KTHREAD);
	// The kernel thread takes the signal itself: it is queued, not turned into a kill.
	send_sig(SIGTERM, &init_task, 1);
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGTERM));
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGKILL));
	EXPECT_EQ(disallow_signal(SIGTERM), 0);
	EXPECT_EQ(sighand->action[SIGTERM - 1].sa.sa_handler, SIG_IGN);
}

// The exiting task lets go of its space but keeps it as the CPU's until it is switched away;
// the freezer's request and the OOM killer's choice do not outlive the space.
TEST_F(WaitTest, ExitMmKeepsTheSpaceActiveAndDropsTheFreezeRequest)
{
	task_struct *p = spawn();
	ASSERT_TRUE(p);
	if (!mm_cachep)
		mm_cachep = kmem_cache_create("mm_struct", sizeof(mm_struct), 0, 0, nullptr);
	auto *mm = static_cast<mm_struct *>(kmem_cache_zalloc(mm_cachep, GFP_KERNEL));
	init_rwsem(&mm->mmap_sem);
	mm->mm_users.counter = 1;
	mm->mm_count.counter = 1;
	mm_struct *saved_active = p->active_mm;
	p->mm = p->active_mm = mm;
	set_bit(THR_FREEZE, &task_thread_info(p)->flags);
	set_bit(THR_MEMDIE, &task_thread_info(p)->flags);

	exit_mm(p);
	EXPECT_EQ(p->mm, nullptr);
	EXPECT_EQ(p->active_mm, mm);
	EXPECT_EQ(mm->mm_users.counter, 0);
	EXPECT_EQ(mm->mm_count.counter, 1) << "the active reference holds the record";
	EXPECT_TRUE(mm->oom_killed);
	EXPECT_FALSE(freezing(p));

	clear_bit(THR_MEMDIE, &task_thread_info(p)->flags);
	p->active_mm = saved_active;
	mmdrop(mm);
}

// A kernel thread forked by a task with limits, a nice value and an identity of its own
// daemonizes: it ends up with the boot task's context and limits under kthreadd.
TEST_F(WaitTest, DaemonizeLeavesTheBootTasksContextUnderKthreadd)
{
	task_struct *kthreadd = spawn();
	init_task.fs = &init_fs;  // p gets a copy of its own
	task_struct *p = spawn();
	ASSERT_TRUE(kthreadd && p);
	task_struct *saved_kthreadd = kthreadd_task;
	kthreadd_task = kthreadd;
	set_user_nice(p, -5);
	p->signal->rlim[RLIMIT_NOFILE].rlim_cur = 7;
	ASSERT_NE(p->real_cred, &init_cred);
	ASSERT_TRUE(p->fs && p->fs != &init_fs);
	const int fs_users = init_fs.users;
	const int files_users = init_files.count.counter;

	fake_task_run_as(p, [] { daemonize("kd%d", 7); });
	EXPECT_STREQ(p->comm, "kd7");
	EXPECT_TRUE(p->flags & TASKF_KERNEL_THREAD);
	EXPECT_EQ(p->fs, &init_fs);
	EXPECT_EQ(init_fs.users, fs_users + 1);
	EXPECT_EQ(p->files, &init_files);
	EXPECT_EQ(init_files.count.counter, files_users + 1);
	EXPECT_EQ(p->real_parent, kthreadd);
	EXPECT_EQ(p->parent, kthreadd);
	EXPECT_EQ(kthreadd->children.prev, &p->sibling);
	EXPECT_EQ(init_task.children.prev, &kthreadd->sibling) << "no longer the boot task's child";
	EXPECT_EQ(p->exit_signal, SIGCHLD);
	EXPECT_EQ(task_nice(p), 0);
	EXPECT_EQ(std::memcmp(p->signal->rlim, init_task.signal->rlim, sizeof(p->signal->rlim)), 0);
	EXPECT_EQ(p->real_cred, &init_cred);
	EXPECT_EQ(p->cred, &init_cred);

	// What its exit would drop (the open-file code is not linked here).
	p->files = nullptr;
	__atomic_sub_fetch(&init_files.count.counter, 1, __ATOMIC_RELAXED);
	exit_fs(p);
	kthreadd_task = saved_kthreadd;
}

}  // namespace
