// The OOM killer over crafted processes on the task list: the score (memory, children, CPU
// time, niceness, privileges, the per-process adjustment), which process is chosen, when the
// answer is that a victim is still dying, whom a kill takes, and which situations panic.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <asm/processor.h>
#include <asm/thread_info.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/gfp.h>
#include <quorv/mm_types.h>
#include <quorv/oom.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/virtinfo.h>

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
		strcpy(task.comm, "victim");
		task.static_prio = DEFAULT_PRIO;
		// Started "later" than any uptime the clock gives: no age bonus unless a test sets one.
		task.start_time.tv_sec = LONG_MAX / 2;
		INIT_LIST_HEAD(&task.thread_group);
		INIT_LIST_HEAD(&task.children);
		INIT_LIST_HEAD(&task.sibling);
		INIT_LIST_HEAD(&task.tasks);
		spin_lock_init(&task.alloc_lock);
		spin_lock_init(&sh.siglock);
		// What a forced kill touches.
		init_waitqueue_head(&sh.signalfd_wqh);
		INIT_LIST_HEAD(&task.pending.list);
		INIT_LIST_HEAD(&sig.shared_pending.list);
		sig.curr_target = &task;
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

// The victim's children with their own memory go first, one per kill; threads sharing its
// memory and unkillable children are passed over; with none left the victim itself goes.
TEST_F(OomTest, KillTakesAChildWithItsOwnMemoryBeforeTheVictim)
{
	proc *victim = add(5, 1000);
	proc *thread = add(6, 0);
	thread->task.mm = &victim->mm;
	proc *unkillable = add(7, 500);
	unkillable->sig.oom_adj = OOM_DISABLE;
	proc *child = add(8, 500);
	for (proc *c : {thread, unkillable, child})
		adopt(victim, c);
	auto killed = [](proc *p) {
		return test_bit(THR_MEMDIE, &p->ti.flags) && sigismember(&p->task.pending.signal, SIGKILL);
	};

	EXPECT_EQ(oom_kill_process(&victim->task, GFP_KERNEL, 0, "Out of memory"), 0);
	EXPECT_TRUE(killed(child));
	for (proc *p : {victim, thread, unkillable})
		EXPECT_FALSE(killed(p)) << p->task.pid;
	EXPECT_NE(host_log().find("Out of memory: kill process 5 (victim) or a child\n"), std::string::npos);
	EXPECT_NE(host_log().find("Killed process 8 (victim)\n"), std::string::npos);

	list_del(&child->task.sibling);
	EXPECT_EQ(oom_kill_process(&victim->task, GFP_KERNEL, 0, "Out of memory"), 0);
	EXPECT_TRUE(killed(victim));
	EXPECT_FALSE(killed(thread) || killed(unkillable));
}

// Which OOM situations panic, and where: after the container hooks for the allocator, before
// them for a page fault; and when nothing can be killed.
int stop_oom(vnotifier_block *, unsigned long event, void *, int old_ret)
{
	return event == VIRTINFO_OUTOFMEM ? 1 : old_ret;
}

TEST_F(OomTest, PanicsComeWhereTheSettingAndTheHooksSay)
{
	add(1, 100000);  // only init: nothing killable
	struct {
		int panic_on_oom;
		bool fault, hook_stops;
		const char *panic;  // nullptr: the call returns
	} cases[] = {
		{2, false, true, "out of memory. Compulsory panic_on_oom is selected."},
		{1, false, false, "out of memory. panic_on_oom is selected"},
		{1, false, true, nullptr},
		{1, true, true, "out of memory from page fault. panic_on_oom is selected."},
		{0, false, false, "Out of memory and no killable processes\\.\\.\\."},
		{0, true, false, "Out of memory and no killable processes\\.\\.\\."},
	};
	vnotifier_block hook{stop_oom, nullptr, 0};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.panic_on_oom << " fault " << c.fault << " hook " << c.hook_stops);
		sysctl_panic_on_oom = c.panic_on_oom;
		if (c.hook_stops)
			virtinfo_notifier_register(VITYPE_GENERAL, &hook);
		auto oom = [&] {
			if (c.fault)
				pagefault_out_of_memory();
			else
				out_of_memory(nullptr, GFP_KERNEL, 0);
		};
		if (c.panic)
			EXPECT_DEATH(oom(), c.panic);
		else
			oom();
		if (c.hook_stops)
			virtinfo_notifier_unregister(VITYPE_GENERAL, &hook);
	}
	sysctl_panic_on_oom = 0;
}
}  // namespace
