// The single-thread test: the thread group, the address-space users, and who else holds it.
#include <gtest/gtest.h>

#include <quorv/is_single_threaded.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/ve.h>

namespace {
// The boot task acts as the caller; other processes are linked onto the task list.
class SingleThreaded : public ::testing::Test {
protected:
	// Copied before SetUp edits the boot task, and written back whole by TearDown.
	task_struct saved = init_task;
	mm_struct mm{};
	signal_struct sig{};
	task_struct other{}, other_thread{};

	void SetUp() override
	{
		init_task.mm = &mm;
		init_task.signal = &sig;
		init_task.ve_task_info.exec_env = &ve0;
		sig.live.counter = 1;
		// Two users, because with a count of one the answer comes without looking at other tasks.
		mm.mm_users.counter = 2;
		make_process(&other);
	}
	void TearDown() override
	{
		// Must be unlinked before the fixture goes away, or the global task list would keep
		// pointing into it.
		if (!list_empty(&other.tasks))
			list_del(&other.tasks);
		init_task = saved;
	}
	void make_process(task_struct *p)
	{
		p->group_leader = p;
		INIT_LIST_HEAD(&p->thread_group);
		list_add_tail(&p->tasks, &init_task.tasks);
	}
	// The thread is reachable only through its leader; it is not put on the task list itself.
	void add_thread(task_struct *leader, task_struct *t)
	{
		t->group_leader = leader;
		list_add_tail(&t->thread_group, &leader->thread_group);
	}
};

TEST_F(SingleThreaded, GroupAndUserCountsDecideFirst)
{
	other.mm = &mm;
	sig.live.counter = 2;
	EXPECT_FALSE(current_is_single_threaded()) << "another live thread in the group";
	sig.live.counter = 1;
	mm.mm_users.counter = 1;
	EXPECT_TRUE(current_is_single_threaded()) << "one user needs no walk";
}

TEST_F(SingleThreaded, AnotherProcessSharingTheSpace)
{
	EXPECT_TRUE(current_is_single_threaded()) << "a borrower outside every process";
	add_thread(&other, &other_thread);
	// The leader's mm is still null, so the walk has to go on to its threads to find the sharer.
	other_thread.mm = &mm;
	EXPECT_FALSE(current_is_single_threaded()) << "found in a thread after one without a space";
	other.flags = TASKF_KERNEL_THREAD;
	EXPECT_TRUE(current_is_single_threaded()) << "kernel threads are skipped";
	other.flags = 0;
	// Makes other the leader of the caller's own group, so its threads no longer count as
	// outsiders.
	init_task.group_leader = &other;
	EXPECT_TRUE(current_is_single_threaded()) << "the caller's own leader is skipped";
}

TEST_F(SingleThreaded, ContainerSeesOnlyItsOwnProcesses)
{
	ve_struct ve{};
	INIT_LIST_HEAD(&ve.vetask_lh);
	init_task.ve_task_info.exec_env = &ve;
	other.mm = &mm;
	// other shares the space and is on the global list, but not yet on this container's.
	EXPECT_TRUE(current_is_single_threaded());
	list_add(&other.ve_task_info.vetask_list, &ve.vetask_lh);
	EXPECT_FALSE(current_is_single_threaded());
}
}
