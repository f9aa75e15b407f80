// Waiting and reaping on crafted children of the boot task: the wait statuses and siginfo of
// exits, kills and core dumps, stop and continue reports, children hidden by a tracer, the
// option checks, the selection by pid, group and exit signal, and the death notification.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <asm/thread_info.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/resource.h>
#include <quorv/pid.h>
#include <quorv/posix-timers.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>

namespace {

const __sighandler_t user_handler = reinterpret_cast<__sighandler_t>(0x8048000);

void init_signal_records(signal_struct *sig, sighand_struct *sh, task_struct *leader)
{
	memset(sig, 0, sizeof(*sig));
	memset(sh, 0, sizeof(*sh));
	sig->count.counter = 1;
	sig->live.counter = 1;
	init_waitqueue_head(&sig->wait_chldexit);
	init_sigpending(&sig->shared_pending);
	sig->curr_target = leader;
	sh->count.counter = 1;
	spin_lock_init(&sh->siglock);
	init_waitqueue_head(&sh->signalfd_wqh);
	posix_cpu_timers_init_group(sig);
}

// A single-threaded child process of the boot task, in its own process group.
struct child_task {
	task_struct task{};
	thread_info ti{};
	signal_struct sig;
	sighand_struct sh;

	child_task(task_struct *parent, struct pid *pid)
	{
		task.stack = &ti;
		ti.task = &task;
		task.usage.counter = 2;
		task.real_cred = task.cred = &init_cred;
		task.group_leader = &task;
		task.exit_signal = SIGCHLD;
		task.real_parent = task.parent = parent;
		INIT_LIST_HEAD(&task.thread_group);
		INIT_LIST_HEAD(&task.children);
		INIT_LIST_HEAD(&task.ptraced);
		INIT_LIST_HEAD(&task.tasks);
		INIT_LIST_HEAD(&task.ve_task_list);
		posix_cpu_timers_init(&task);
		init_sigpending(&task.pending);
		init_signal_records(&sig, &sh, &task);
		task.signal = &sig;
		task.sighand = &sh;
		task.pid = task.tgid = pid_nr(pid);
		for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++)
			attach_pid(&task, (pid_type)type, pid);
		list_add_tail(&task.sibling, &parent->children);
		nr_threads++;
	}
	int nr() const { return task.pid; }
	void make_zombie(int code)
	{
		task.exit_code = code;
		task.exit_state = EXIT_ZOMBIE;
		nr_zombie++;
	}
};

class WaitTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_task = init_task;
		saved_ti_flags = task_thread_info(&init_task)->flags;
		saved_hash = pid_hash;
		saved_shift = pidhash_shift;
		saved_ns = init_pid_ns;
		saved_zombies = nr_zombie;
		memset(hash, 0, sizeof(hash));
		pid_hash = hash;
		pidhash_shift = 4;
		init_pid_ns.pidmap[0].page = nullptr;
		init_pid_ns.pidmap[0].nr_free.counter = BITS_PER_PAGE;
		init_pid_ns.last_pid = 0;
		pidmap_init();
		signals_init();

		init_signal_records(&psig, &psh, &init_task);
		init_task.signal = &psig;
		init_task.sighand = &psh;
		INIT_LIST_HEAD(&init_task.children);
		INIT_LIST_HEAD(&init_task.ptraced);
		init_sigpending(&init_task.pending);
		clear_tsk_sigpending(&init_task);
	}
	void TearDown() override
	{
		synchronize_rcu();
		children.clear();
		flush_sigqueue(&init_task.pending);
		flush_sigqueue(&psig.shared_pending);
		kfree(init_pid_ns.pidmap[0].page);
		init_pid_ns = saved_ns;
		pid_hash = saved_hash;
		pidhash_shift = saved_shift;
		nr_zombie = saved_zombies;
		init_task = saved_task;
		task_thread_info(&init_task)->flags = saved_ti_flags;
	}

	child_task *spawn()
	{
		struct pid *pid = alloc_pid(&init_pid_ns, 0);
		EXPECT_NE(pid, nullptr);
		children.push_back(std::make_unique<child_task>(&init_task, pid));
		return children.back().get();
	}

	hlist_head hash[16];
	hlist_head *saved_hash;
	unsigned saved_shift;
	pid_namespace saved_ns;
	int saved_zombies;
	task_struct saved_task;
	unsigned long saved_ti_flags;
	signal_struct psig;
	sighand_struct psh;
	std::vector<std::unique_ptr<child_task>> children;
};

TEST_F(WaitTest, NoChildrenAndRunningChildren)
{
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), -ECHILD);
	child_task *c = spawn();
	EXPECT_EQ(sys_waitpid(-1, nullptr, WNOHANG), 0);
	EXPECT_EQ(sys_wait4(c->nr(), nullptr, WNOHANG, nullptr), 0);
	EXPECT_EQ(sys_wait4(c->nr() + 100, nullptr, WNOHANG, nullptr), -ECHILD);
	EXPECT_EQ(sys_wait4(-(c->nr() + 100), nullptr, WNOHANG, nullptr), -ECHILD);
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
		child_task *a = spawn();
		child_task *b = spawn();
		a->make_zombie(c.exit_code);
		b->make_zombie(c.exit_code);
		int zombies = nr_zombie;

		int status = -1;
		EXPECT_EQ(sys_wait4(a->nr(), &status, 0, nullptr), a->nr());
		EXPECT_EQ(status, c.exit_code);
		EXPECT_EQ(a->task.exit_state, EXIT_DEAD);
		EXPECT_EQ(find_pid_ns(a->nr(), &init_pid_ns), nullptr);  // released and unhashed
		EXPECT_EQ(nr_zombie, zombies - 1);

		int info[32];
		memset(info, 0xff, sizeof(info));
		EXPECT_EQ(sys_waitid(P_PID, b->nr(), reinterpret_cast<siginfo_t *>(info), WEXITED, nullptr), 0);
		int expected[6] = {SIGCHLD, 0, c.why, b->nr(), 0, c.status};
		EXPECT_EQ(memcmp(info, expected, sizeof(expected)), 0);
		EXPECT_TRUE(list_empty(&init_task.children));
	}
}

TEST_F(WaitTest, UsageOfTheReapedChildAndItsChildren)
{
	child_task *a = spawn();
	a->task.utime = 25;
	a->task.nvcsw = 3;
	a->sig.cutime = 25;  // its own reaped children
	a->sig.cnvcsw = 4;
	a->make_zombie(0);
	rusage ru;
	memset(&ru, 0xff, sizeof(ru));
	EXPECT_EQ(sys_wait4(a->nr(), nullptr, 0, &ru), a->nr());
	EXPECT_EQ(ru.ru_utime.tv_sec, 0);
	EXPECT_EQ(ru.ru_utime.tv_usec, 200012);  // 50 ticks of 4,000,250 ns
	EXPECT_EQ(ru.ru_stime.tv_usec, 0);
	EXPECT_EQ(ru.ru_nvcsw, 7);
	EXPECT_EQ(ru.ru_msgsnd, 0);
	EXPECT_EQ(psig.cutime, 50ul);

	// A bad usage pointer fails the report but the zombie is still reaped.
	child_task *b = spawn();
	b->make_zombie(0);
	EXPECT_EQ(sys_wait4(b->nr(), nullptr, 0, reinterpret_cast<rusage *>(16)), -EFAULT);
	EXPECT_EQ(b->task.exit_state, EXIT_DEAD);

	child_task *c = spawn();
	c->sig.flags = SIGGRP_STOPPED;
	c->sig.group_exit_code = SIGSTOP;
	c->task.nivcsw = 9;
	memset(&ru, 0xff, sizeof(ru));
	EXPECT_EQ(sys_wait4(-1, nullptr, WUNTRACED | WNOHANG, &ru), c->nr());
	EXPECT_EQ(ru.ru_nivcsw, 9);
}

TEST_F(WaitTest, NoWaitLeavesTheZombie)
{
	child_task *c = spawn();
	c->make_zombie(0x100);
	int info[32] = {};
	EXPECT_EQ(sys_waitid(P_ALL, 0, reinterpret_cast<siginfo_t *>(info), WEXITED | WNOWAIT, nullptr), 0);
	EXPECT_EQ(info[5], 1);
	EXPECT_EQ(c->task.exit_state, EXIT_ZOMBIE);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), c->nr());
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), -ECHILD);
}

TEST_F(WaitTest, StopIsReportedOnce)
{
	child_task *c = spawn();
	c->sig.flags = SIGGRP_STOPPED;
	c->sig.group_exit_code = SIGTSTP;
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), 0);  // not asked for stops

	int info[32] = {};
	EXPECT_EQ(sys_waitid(P_ALL, 0, reinterpret_cast<siginfo_t *>(info), WSTOPPED | WNOWAIT | WNOHANG, nullptr), 0);
	EXPECT_EQ(info[2], CLD_STOPPED & 0xffff);
	EXPECT_EQ(info[5], SIGTSTP);

	int status = 0;
	EXPECT_EQ(sys_wait4(-1, &status, WUNTRACED | WNOHANG, nullptr), c->nr());
	EXPECT_EQ(status, (SIGTSTP << 8) | 0x7f);
	EXPECT_EQ(sys_wait4(-1, &status, WUNTRACED | WNOHANG, nullptr), 0);
}

TEST_F(WaitTest, ContinueIsReportedOnce)
{
	child_task *c = spawn();
	c->sig.flags = SIGGRP_CONTINUED;
	int status = 0;
	EXPECT_EQ(sys_wait4(-1, &status, WNOHANG, nullptr), 0);
	EXPECT_EQ(sys_wait4(-1, &status, WCONTINUED | WNOHANG, nullptr), c->nr());
	EXPECT_EQ(status, 0xffff);
	EXPECT_EQ(sys_wait4(-1, &status, WCONTINUED | WNOHANG, nullptr), 0);

	c->sig.flags = SIGGRP_CONTINUED;
	int info[32] = {};
	EXPECT_EQ(sys_waitid(P_PID, c->nr(), reinterpret_cast<siginfo_t *>(info), WCONTINUED, nullptr), 0);
	EXPECT_EQ(info[2], CLD_CONTINUED & 0xffff);
	EXPECT_EQ(info[5], SIGCONT);
}

TEST_F(WaitTest, TracedChildIsLeftToItsTracer)
{
	child_task *c = spawn();
	c->make_zombie(0);
	c->task.ptrace = 1;
	// An eligible child exists, so the wait does not fail; nothing is reportable yet.
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), 0);
	EXPECT_EQ(c->task.exit_state, EXIT_ZOMBIE);
	c->task.ptrace = 0;
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), c->nr());
}

TEST_F(WaitTest, TracerReapsThenTheRealParent)
{
	child_task *real_parent = spawn();
	child_task *c = spawn();
	list_move_tail(&c->task.sibling, &real_parent->task.children);
	c->task.real_parent = &real_parent->task;
	c->task.ptrace = 1;
	INIT_LIST_HEAD(&c->task.ptrace_entry);
	list_add_tail(&c->task.ptrace_entry, &init_task.ptraced);
	c->make_zombie(0x700);

	// The boot task traces it: it reports the exit, then hands the zombie to its real parent.
	int status = 0;
	EXPECT_EQ(sys_wait4(c->nr(), &status, WNOHANG, nullptr), c->nr());
	EXPECT_EQ(status, 0x700);
	EXPECT_EQ(c->task.exit_state, EXIT_ZOMBIE);
	EXPECT_EQ(c->task.ptrace, 0u);
	EXPECT_EQ(c->task.parent, &real_parent->task);
	EXPECT_TRUE(list_empty(&init_task.ptraced));
	EXPECT_NE(find_pid_ns(c->nr(), &init_pid_ns), nullptr);  // not released
}

TEST_F(WaitTest, ZombieLeaderWithLiveThreadsWaits)
{
	child_task *c = spawn();
	c->make_zombie(0);
	task_struct thread{};
	list_add_tail(&thread.thread_group, &c->task.thread_group);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), 0);
	list_del_init(&thread.thread_group);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), c->nr());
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
	children.back()->make_zombie(0);
	EXPECT_EQ(sys_waitid(P_ALL, 0, reinterpret_cast<siginfo_t *>(16), WEXITED, nullptr), -EFAULT);
	EXPECT_TRUE(list_empty(&init_task.children));
}

TEST_F(WaitTest, SelectionByExitSignalAndGroup)
{
	child_task *clone_child = spawn();
	clone_child->task.exit_signal = SIGUSR1;
	clone_child->make_zombie(0);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG, nullptr), -ECHILD);
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG | WAITF_CLONE, nullptr), clone_child->nr());

	child_task *a = spawn();
	child_task *b = spawn();
	a->make_zombie(0);
	b->make_zombie(0);
	EXPECT_EQ(sys_wait4(-b->nr(), nullptr, WNOHANG, nullptr), b->nr());  // b's process group
	EXPECT_EQ(sys_wait4(-1, nullptr, WNOHANG | WAITF_ALL, nullptr), a->nr());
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
		child_task *child = spawn();
		psh.action[SIGCHLD - 1].sa.sa_handler = c.handler;
		psh.action[SIGCHLD - 1].sa.sa_flags = c.flags;
		flush_sigqueue(&psig.shared_pending);
		child->task.exit_code = 0x200;
		EXPECT_EQ(do_notify_parent(&child->task, SIGCHLD), c.result);
		EXPECT_EQ(child->task.exit_signal, c.result == -1 ? -1 : SIGCHLD);
		EXPECT_EQ(sigismember(&psig.shared_pending.signal, SIGCHLD), c.sigchld_sent);
		if (c.sigchld_sent) {
			sigqueue *q = container_of(psig.shared_pending.list.next, sigqueue, list);
			EXPECT_EQ(q->info.si_code, CLD_EXITED);
			EXPECT_EQ(q->info.si_status, 2);
			EXPECT_EQ(q->info.si_pid, child->nr());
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
	EXPECT_EQ(psh.action[SIGTERM - 1].sa.sa_handler, SIG_KTHREAD);
	// The kernel thread takes the signal itself: it is queued, not turned into a kill.
	send_sig(SIGTERM, &init_task, 1);
	EXPECT_TRUE(sigismember(&init_task.pending.signal, SIGTERM));
	EXPECT_FALSE(sigismember(&init_task.pending.signal, SIGKILL));
	EXPECT_EQ(disallow_signal(SIGTERM), 0);
	EXPECT_EQ(psh.action[SIGTERM - 1].sa.sa_handler, SIG_IGN);
}

}  // namespace
