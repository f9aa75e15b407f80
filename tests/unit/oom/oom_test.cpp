// The OOM killer's score and choice over crafted processes on the task list: memory, children,
// CPU time, niceness, privileges and the per-process adjustment; which process is chosen and
// when the answer is that a victim is still dying.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <asm/processor.h>
#include <asm/thread_info.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/mm_types.h>
#include <quorv/oom.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {

// A single-threaded process: its address space, group records and thread_info.
struct proc {
	task_struct task{};
	thread_info ti{};
	signal_struct sig{};
	sighand_struct sh{};
	mm_struct mm{};

	proc(pid_t pid, unsigned long total_vm, const cred *c)
	{
		task.stack = &ti;
		ti.task = &task;
		task.usage.counter = 2;
		task.real_cred = task.cred = c;
		task.group_leader = &task;
		task.pid = task.tgid = pid;
		task.static_prio = DEFAULT_PRIO;
		// Started "later" than any uptime the clock gives: no age bonus unless a test sets one.
		task.start_time.tv_sec = LONG_MAX / 2;
		INIT_LIST_HEAD(&task.thread_group);
		INIT_LIST_HEAD(&task.children);
		INIT_LIST_HEAD(&task.sibling);
		INIT_LIST_HEAD(&task.tasks);
		spin_lock_init(&task.alloc_lock);
		spin_lock_init(&sh.siglock);
		task.signal = &sig;
		task.sighand = &sh;
		mm.total_vm = total_vm;
		task.mm = &mm;
	}
};

class OomTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_tasks = init_task.tasks;
		INIT_LIST_HEAD(&init_task.tasks);
		user = init_cred;
		memset(&user.cap_effective, 0, sizeof(user.cap_effective));
	}
	void TearDown() override
	{
		init_task.tasks = saved_tasks;
		procs.clear();
	}

	proc *add(pid_t pid, unsigned long total_vm)
	{
		procs.push_back(std::make_unique<proc>(pid, total_vm, &user));
		proc *p = procs.back().get();
		list_add_tail(&p->task.tasks, &init_task.tasks);
		return p;
	}
	static void adopt(proc *parent, proc *child) { list_add_tail(&child->task.sibling, &parent->task.children); }

	list_head saved_tasks;
	cred user;
	std::vector<std::unique_ptr<proc>> procs;
};

TEST_F(OomTest, ScoreFollowsMemoryChildrenNicenessAndAdjustment)
{
	struct {
		const char *what;
		unsigned long total_vm;
		int oom_adj;
		int nice;
		unsigned long expected;
	} const cases[] = {
		{"memory in pages", 1000, 0, 0, 1000},
		{"positive nice doubles", 1000, 0, 5, 2000},
		{"adjustment shifts left", 1000, 3, 0, 8000},
		{"adjustment of zero points starts from one", 0, 4, 0, 16},
		{"negative adjustment shifts right", 1000, -2, 0, 250},
		{"never kill scores zero", 1000, OOM_DISABLE, 0, 0},
	};
	for (const auto &c : cases) {
		proc *p = add(10, c.total_vm);
		p->sig.oom_adj = c.oom_adj;
		p->task.static_prio = DEFAULT_PRIO + c.nice;
		EXPECT_EQ(badness(&p->task, 100), c.expected) << c.what;
		list_del_init(&p->task.tasks);
	}
}

TEST_F(OomTest, ChildrenWithTheirOwnMemoryCountHalfAndThreadsSharingItNothing)
{
	proc *parent = add(10, 1000);
	proc *child = add(11, 400);
	proc *thread_like = add(12, 0);
	thread_like->task.mm = &parent->mm;  // shares the parent's space
	proc *kernel_child = add(13, 0);
	kernel_child->task.mm = nullptr;
	adopt(parent, child);
	adopt(parent, thread_like);
	adopt(parent, kernel_child);
	EXPECT_EQ(badness(&parent->task, 100), 1000u + 400 / 2 + 1);
}

TEST_F(OomTest, CpuTimeAgePrivilegeAndOriginScaleTheScore)
{
	proc *p = add(10, 34000);
	// 10 000 s of CPU time: cpu = 2 500 000 / 2048 = 1220, divided by its root, 34.
	p->task.utime = 2500000;
	EXPECT_EQ(badness(&p->task, 100), 34000u / 34);
	p->task.utime = 0;

	// Run time 16 x 1024 s: divided by the fourth root, 2.
	p->task.start_time.tv_sec = 0;
	EXPECT_EQ(badness(&p->task, 16 * 1024), 17000u);
	p->task.start_time.tv_sec = LONG_MAX / 2;

	// Administrator and raw I/O privilege: a quarter each.
	cred admin = user;
	cap_raise(admin.cap_effective, CAP_SYS_ADMIN);
	cap_raise(admin.cap_effective, CAP_SYS_RAWIO);
	p->task.real_cred = &admin;
	EXPECT_EQ(badness(&p->task, 100), 34000u / 16);
	p->task.real_cred = &user;

	p->task.flags |= PF_OOM_ORIGIN;
	EXPECT_EQ(badness(&p->task, 100), ~0UL);
}

TEST_F(OomTest, ChoiceSkipsInitKernelThreadsAndTheUnkillableAndKeepsTheFirstOfEqualScores)
{
	add(1, 100000);  // init is never chosen
	proc *kthread = add(2, 0);
	kthread->task.mm = nullptr;
	proc *protected_one = add(3, 90000);
	protected_one->sig.oom_adj = OOM_DISABLE;
	proc *first = add(4, 5000);
	add(5, 5000);
	add(6, 100);
	EXPECT_EQ(select_bad_process(nullptr), &first->task);

	// A beancounter no process is charged to: nothing to choose inside it.
	EXPECT_EQ(select_bad_process(reinterpret_cast<user_beancounter *>(16)), nullptr);
}

TEST_F(OomTest, NoSecondVictimWhileOneIsStillDying)
{
	add(4, 5000);
	proc *victim = add(5, 100);
	set_bit(THR_MEMDIE, &victim->ti.flags);
	EXPECT_EQ(select_bad_process(nullptr), OOM_TASK_DYING);
	clear_bit(THR_MEMDIE, &victim->ti.flags);

	// Another task already exiting frees its memory soon: wait for it too.
	victim->task.flags |= TASKF_EXITING;
	EXPECT_EQ(select_bad_process(nullptr), OOM_TASK_DYING);
}

TEST_F(OomTest, ATaskThatMadeItsTimeStampCounterFaultIsNoDyingVictim)
{
	// Turning RDTSC off through its prctl must not mark the task as the killer's victim.
	ASSERT_EQ(set_tsc_mode(PR_TSC_SIGSEGV), 0);
	EXPECT_FALSE(oom_task_memdie(current));
	EXPECT_EQ(set_tsc_mode(PR_TSC_ENABLE), 0);
}

TEST_F(OomTest, NothingKillableIsNoChoice)
{
	add(1, 100000);
	proc *p = add(7, 5000);
	p->sig.oom_adj = OOM_DISABLE;
	EXPECT_EQ(select_bad_process(nullptr), nullptr);
}
}  // namespace
