// The ids, process-group and session calls on crafted processes around the boot task (the
// caller), uname and the host and domain names, and the simple process controls.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <asm/thread_info.h>
#include <quorv/cred.h>
#include <quorv/blkdev.h>
#include <quorv/errno.h>
#include <quorv/ioprio.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>
#include <quorv/utsname.h>
#include <quorv/ve.h>

#include "capable_host.h"

namespace {

// Calls the sys_* functions directly, with the boot task init_task as the caller, and checks their
// results and the kernel records they change. ProcAttrTest gives each test its own pid hash and
// pid map and links crafted proc records around the caller; IoPrioTest adds I/O contexts to that
// world. UtsTest and PrctlTest need no other processes and save only the globals they touch. The
// fixtures overwrite global state, so whatever SetUp saves must be put back by TearDown.
// host_set_capable decides how capability checks turn out, and the tests switch it to tell a
// permission refusal from other errors.
int nice_of(const task_struct *p) { return p->static_prio - DEFAULT_PRIO; }

// A single-threaded process with its own pid, in the given process group and session.
struct proc {
	// These records are embedded and linked by address into the pid and task lists, so a proc must
	// stay where it was built. Holding each one through a unique_ptr keeps its address fixed while
	// the vector grows.
	task_struct task{};
	thread_info ti{};
	signal_struct sig{};
	sighand_struct sh{};

	proc(task_struct *parent, struct pid *pid, struct pid *pgrp, struct pid *session)
	{
		task.stack = &ti;
		ti.task = &task;
		// The count starts above one, so a balanced get and put inside a call cannot release a
		// task that no task allocator made.
		task.usage.counter = 2;
		task.real_cred = task.cred = &init_cred;
		task.group_leader = &task;
		task.real_parent = task.parent = parent;
		task.static_prio = task.normal_prio = task.prio = DEFAULT_PRIO;
		INIT_LIST_HEAD(&task.thread_group);
		INIT_LIST_HEAD(&task.children);
		spin_lock_init(&sh.siglock);
		task.signal = &sig;
		task.sighand = &sh;
		task.pid = task.tgid = pid_nr(pid);
		attach_pid(&task, PIDTYPE_PID, pid);
		// Without a group or session the process uses its own pid for both and so leads them. This
		// does not set sig.leader, which a test must set itself where a session leader is wanted.
		attach_pid(&task, PIDTYPE_PGID, pgrp ? pgrp : pid);
		attach_pid(&task, PIDTYPE_SID, session ? session : pid);
		// Calls that select by user walk this list, so a process missing from it would not be
		// found by them.
		list_add_tail(&task.tasks, &init_task.tasks);
	}
	~proc()
	{
		// Undoes the three attachments, after which a pid with no users left can be freed. The
		// tasks link remains, so nothing may walk the task list between this point and the
		// restoring of init_task.
		for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++)
			detach_pid(&task, (pid_type)type);
	}
	int nr() const { return task.pid; }
};

class ProcAttrTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_task = init_task;
		saved_hash = pid_hash;
		saved_shift = pidhash_shift;
		saved_ns = init_pid_ns;
		memset(hash, 0, sizeof(hash));
		pid_hash = hash;
		// A shift of 4 means 2^4 = 16 buckets, the size of the hash array. The two must change
		// together.
		pidhash_shift = 4;
		// With no page and a full free count, pidmap_init sets up a fresh map, and last_pid of 0
		// restarts the numbering. Pids used by one test therefore do not carry over to the next.
		init_pid_ns.pidmap[0].page = nullptr;
		init_pid_ns.pidmap[0].nr_free.counter = BITS_PER_PAGE;
		init_pid_ns.last_pid = 0;
		pidmap_init();

		// The caller's parent leads a session and a process group the caller belongs to.
		parent = std::make_unique<proc>(&init_task, new_pid(), nullptr, nullptr);
		parent->sig.leader = 1;
		// The constructor made it a child of init_task. Pointing it at itself lets the refusal
		// test expect -ESRCH for the caller's parent, which would otherwise count as a child.
		parent->task.real_parent = parent->task.parent = &parent->task;  // not our child
		me = new_pid();
		memset(&init_task.pids, 0, sizeof(init_task.pids));
		// Emptying the list after the parent was added takes the parent out of walks that start at
		// init_task. Processes made later by child() are the ones such walks meet.
		INIT_LIST_HEAD(&init_task.tasks);
		init_task.static_prio = init_task.normal_prio = init_task.prio = DEFAULT_PRIO;
		host_set_capable(true);
		attach_pid(&init_task, PIDTYPE_PID, me);
		// The caller joins the parent's group and session and leads neither, which is the state
		// setsid needs in order to succeed.
		attach_pid(&init_task, PIDTYPE_PGID, task_pgrp(&parent->task));
		attach_pid(&init_task, PIDTYPE_SID, task_session(&parent->task));
		memset(&sig, 0, sizeof(sig));
		memset(&sh, 0, sizeof(sh));
		spin_lock_init(&sh.siglock);
		init_task.signal = &sig;
		init_task.sighand = &sh;
		init_task.real_parent = init_task.parent = &parent->task;
		init_task.group_leader = &init_task;
		init_task.pid = init_task.tgid = pid_nr(me);
	}
	void TearDown() override
	{
		// Children go first, then the caller's links, then the parent, whose pid also serves as
		// group and session for the others. Pids are freed through RCU, so the wait must come
		// before the pid map page is freed and the namespace restored.
		others.clear();
		for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++)
			detach_pid(&init_task, (pid_type)type);
		parent.reset();
		synchronize_rcu();
		kfree(init_pid_ns.pidmap[0].page);
		init_pid_ns = saved_ns;
		pid_hash = saved_hash;
		pidhash_shift = saved_shift;
		// Restored last, because the detaching above works on the links that this copy overwrites.
		init_task = saved_task;
	}

	struct pid *new_pid()
	{
		struct pid *pid = alloc_pid(&init_pid_ns, 0);
		EXPECT_NE(pid, nullptr);
		return pid;
	}
	// A child of the caller in the caller's group and session, unless told otherwise.
	proc *child(struct pid *pgrp = nullptr, struct pid *session = nullptr, task_struct *parent_task = &init_task)
	{
		// The defaults are read from the caller at the time of the call. A child made after the
		// caller has changed group or session starts in the new one.
		others.push_back(std::make_unique<proc>(parent_task, new_pid(), pgrp ? pgrp : task_pgrp(&init_task),
							session ? session : task_session(&init_task)));
		return others.back().get();
	}
	int my_nr() const { return pid_nr(me); }

	hlist_head hash[16];
	hlist_head *saved_hash;
	unsigned saved_shift;
	pid_namespace saved_ns;
	task_struct saved_task;
	signal_struct sig;
	sighand_struct sh;
	struct pid *me = nullptr;
	std::unique_ptr<proc> parent;
	std::vector<std::unique_ptr<proc>> others;
};

TEST_F(ProcAttrTest, IdsOfTheCaller)
{
	EXPECT_EQ(sys_getpid(), my_nr());
	EXPECT_EQ(sys_gettid(), my_nr());
	EXPECT_EQ(sys_getppid(), parent->nr());
	EXPECT_EQ(sys_getpgrp(), parent->nr());
	EXPECT_EQ(sys_getpgid(0), parent->nr());
	EXPECT_EQ(sys_getsid(0), parent->nr());

	proc *c = child();
	EXPECT_EQ(sys_getpgid(c->nr()), parent->nr());
	EXPECT_EQ(sys_getsid(c->nr()), parent->nr());
	// Pids are handed out in sequence from a fresh map, so 50 past the newest one belongs to
	// nobody.
	EXPECT_EQ(sys_getpgid(c->nr() + 50), -ESRCH);
	EXPECT_EQ(sys_getsid(c->nr() + 50), -ESRCH);
}

TEST_F(ProcAttrTest, SetsidMakesANewSessionOnce)
{
	EXPECT_EQ(sys_setsid(), my_nr());
	EXPECT_EQ(sig.leader, 1);
	EXPECT_EQ(sys_getsid(0), my_nr());
	EXPECT_EQ(sys_getpgrp(), my_nr());
	EXPECT_EQ(sys_getsid(parent->nr()), parent->nr());  // the old session keeps its leader
	EXPECT_EQ(sys_setsid(), -EPERM);
	EXPECT_EQ(sys_setpgid(0, 0), -EPERM);  // a session leader cannot move
}

TEST_F(ProcAttrTest, SetsidRefusedWhenAGroupHasTheCallersNumber)
{
	// Zero for both arguments makes the caller leader of a group with its own number. A new
	// session would need that same number for its group, so setsid must refuse and leave the
	// leader flag and the session as they were.
	EXPECT_EQ(sys_setpgid(0, 0), 0);
	EXPECT_EQ(sys_getpgrp(), my_nr());
	EXPECT_EQ(sys_setsid(), -EPERM);
	EXPECT_EQ(sig.leader, 0);
	EXPECT_EQ(sys_getsid(0), parent->nr());
}

TEST_F(ProcAttrTest, SetpgidMovesAChildBetweenGroupsOfTheSession)
{
	proc *a = child();
	proc *b = child();
	// A group of 0 stands for the number of the process being moved, here a itself.
	EXPECT_EQ(sys_setpgid(a->nr(), 0), 0);  // a leads a group of its own
	EXPECT_EQ(sys_getpgid(a->nr()), a->nr());
	EXPECT_EQ(sys_setpgid(b->nr(), a->nr()), 0);  // b joins it
	EXPECT_EQ(sys_getpgid(b->nr()), a->nr());
	EXPECT_EQ(sys_setpgid(b->nr(), parent->nr()), 0);  // and goes back
	EXPECT_EQ(sys_getpgid(b->nr()), parent->nr());
	EXPECT_EQ(sys_setpgid(0, a->nr()), 0);  // the caller joins a's group too
	EXPECT_EQ(sys_getpgrp(), a->nr());
}

TEST_F(ProcAttrTest, SetpgidRefusals)
{
	// The processes below each break one condition of setpgid: the first has executed a program,
	// the next sits in another session, the grandchild has a different parent, the leader heads a
	// session, and the thread is not its own group leader.
	proc *execed = child();
	execed->task.did_exec = 1;
	proc *elsewhere = child(new_pid(), new_pid());
	proc *grandchild = child(nullptr, nullptr, &execed->task);
	proc *leader = child();
	leader->sig.leader = 1;
	proc *thread = child();
	thread->task.group_leader = &leader->task;
	proc *foreign_group = child(new_pid(), new_pid(), &parent->task);

	struct {
		const char *what;
		int pid, pgid;
		long err;
	} cases[] = {
		{"negative group", 0, -1, -EINVAL},
		{"no such process", my_nr() + 100, 0, -ESRCH},
		{"not a group leader", thread->nr(), 0, -EINVAL},
		{"child that executed a program", execed->nr(), 0, -EACCES},
		{"child in another session", elsewhere->nr(), 0, -EPERM},
		{"neither the caller nor its child", grandchild->nr(), 0, -ESRCH},
		{"the caller's parent", parent->nr(), 0, -ESRCH},
		{"session leader", leader->nr(), 0, -EPERM},
		{"group that does not exist", 0, my_nr() + 100, -EPERM},
		{"group in another session", 0, foreign_group->nr(), -EPERM},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(sys_setpgid(c.pid, c.pgid), c.err);
	}
	// The refused calls must not have moved anybody, so the caller and its child are still in the
	// parent's group.
	EXPECT_EQ(sys_getpgrp(), parent->nr());
	EXPECT_EQ(sys_getpgid(execed->nr()), parent->nr());
}

TEST_F(ProcAttrTest, PriorityOfOneProcess)
{
	// The result is 20 minus the nice value, which keeps it positive and apart from error codes:
	// nice 0 gives 20, -20 gives 40 and 19 gives 1.
	EXPECT_EQ(sys_getpriority(0, 0), 20);
	EXPECT_EQ(sys_setpriority(0, 0, -25), 0);  // clamped to -20
	EXPECT_EQ(sys_getpriority(0, 0), 40);
	proc *c = child();
	EXPECT_EQ(sys_setpriority(0, c->nr(), 30), 0);  // clamped to 19
	EXPECT_EQ(sys_getpriority(0, c->nr()), 1);
	EXPECT_EQ(sys_getpriority(0, c->nr() + 50), -ESRCH);
	EXPECT_EQ(sys_setpriority(0, c->nr() + 50, 0), -ESRCH);
	EXPECT_EQ(sys_getpriority(3, 0), -EINVAL);
	EXPECT_EQ(sys_setpriority(-1, 0, 0), -EINVAL);
}

TEST_F(ProcAttrTest, PriorityOfAGroupAndOfAUser)
{
	struct pid *grp = new_pid();
	proc *a = child(grp);
	proc *b = child(grp);
	proc *outside = child();
	EXPECT_EQ(sys_setpriority(1, pid_nr(grp), 5), 0);
	EXPECT_EQ(nice_of(&a->task), 5);
	EXPECT_EQ(nice_of(&b->task), 5);
	EXPECT_EQ(nice_of(&outside->task), 0);
	EXPECT_EQ(sys_setpriority(0, b->nr(), 2), 0);
	// Process a has nice 5, giving 15, and b has nice 2, giving 18. The larger result, which is
	// the most favoured process, is returned.
	EXPECT_EQ(sys_getpriority(1, pid_nr(grp)), 18);  // the highest of the group
	EXPECT_EQ(sys_getpriority(1, pid_nr(grp) + 50), -ESRCH);

	cred other = init_cred;
	other.uid = other.euid = 1000;
	proc *stranger = child();
	stranger->task.real_cred = stranger->task.cred = &other;
	// Selector 2 goes by user, and a number of 0 means the caller's own uid. The stranger runs as
	// 1000 and is passed over.
	EXPECT_EQ(sys_setpriority(2, 0, 3), 0);  // every process of uid 0
	EXPECT_EQ(nice_of(&a->task), 3);
	EXPECT_EQ(nice_of(&outside->task), 3);
	EXPECT_EQ(nice_of(&stranger->task), 0);
}

TEST_F(ProcAttrTest, PriorityOfAnotherUsersProcessNeedsTheCapability)
{
	cred other = init_cred;
	other.uid = other.euid = 1000;
	proc *c = child();
	c->task.real_cred = c->task.cred = &other;
	host_set_capable(false);
	EXPECT_EQ(sys_setpriority(0, c->nr(), 5), -EPERM);
	EXPECT_EQ(nice_of(&c->task), 0);
	EXPECT_EQ(sys_getpriority(0, c->nr()), 20);  // reading needs nothing
	host_set_capable(true);
	EXPECT_EQ(sys_setpriority(0, c->nr(), 5), 0);
	EXPECT_EQ(nice_of(&c->task), 5);
}

TEST_F(ProcAttrTest, PriorityOfAProcessHoldingMoreCapabilitiesNeedsTheCapability)
{
	// Same user, but the target may do what the caller may not.
	cred mine = init_cred;
	// The target keeps the full sets of init_cred, so it now holds capabilities the caller lacks.
	// As the uids are equal, the refusal below can only come from comparing these sets.
	mine.cap_permitted = mine.cap_effective = {};
	const cred *saved = current->cred;
	current->cred = &mine;
	proc *c = child();
	host_set_capable(false);
	EXPECT_EQ(sys_setpriority(0, c->nr(), 5), -EPERM);
	EXPECT_EQ(nice_of(&c->task), 0);
	host_set_capable(true);
	EXPECT_EQ(sys_setpriority(0, c->nr(), 5), 0);
	EXPECT_EQ(nice_of(&c->task), 5);
	// The borrowed credentials are a local variable, so the pointer must be put back before the
	// test returns and TearDown runs.
	current->cred = saved;
}

// I/O priorities ride on the same task world; contexts made by a set are dropped after each test.
class IoPrioTest : public ProcAttrTest {
protected:
	void SetUp() override
	{
		ProcAttrTest::SetUp();
		// A static initializer runs once per process, so the setup is done for the first test only
		// and later ones reuse its result.
		static const bool up = [] { return blk_ioc_init() == 0; }();
		ASSERT_TRUE(up);
		// Makes the caller belong to the host rather than a container, since setting is refused
		// from inside one.
		init_task.ve_task_info.exec_env = &ve0;
		init_task.io_context = nullptr;
	}
	void TearDown() override
	{
		// Contexts are dropped before the base TearDown, which destroys the processes and
		// overwrites init_task and with them the only pointers to the contexts.
		for (auto &p : others)
			put_io_context(p->task.io_context);
		put_io_context(init_task.io_context);
		ProcAttrTest::TearDown();
	}
	static int value(int cls, int data) { return IOPRIO_PRIO_VALUE(cls, data); }
};

TEST_F(IoPrioTest, ValuesAreCheckedBeforeAnyLookup)
{
	proc *c = child();
	// Real time needs the capability and a level below 8, and best effort needs only the level.
	// The idle class takes any level and hands it back unchanged, so 4000 is read again as set. No
	// class accepts level 0 alone. For a container, real time is out of range even with the
	// capability.
	struct {
		const char *what;
		int which, ioprio;
		bool capable;
		long err;
	} cases[] = {
		{"real time without the capability", IOPRIO_WHO_PROCESS, value(IOPRIO_CLASS_RT, 0), false, -EPERM},
		{"real time with it", IOPRIO_WHO_PROCESS, value(IOPRIO_CLASS_RT, 0), true, 0},
		{"real time level 8", IOPRIO_WHO_PROCESS, value(IOPRIO_CLASS_RT, 8), true, -EINVAL},
		{"best effort level 7", IOPRIO_WHO_PROCESS, value(IOPRIO_CLASS_BE, 7), false, 0},
		{"best effort level 8", IOPRIO_WHO_PROCESS, value(IOPRIO_CLASS_BE, 8), true, -EINVAL},
		{"idle with any level", IOPRIO_WHO_PROCESS, value(IOPRIO_CLASS_IDLE, 4000), false, 0},
		{"no class, level 0", IOPRIO_WHO_PROCESS, value(IOPRIO_CLASS_NONE, 0), false, 0},
		{"no class, level 1", IOPRIO_WHO_PROCESS, value(IOPRIO_CLASS_NONE, 1), true, -EINVAL},
		{"class 4", IOPRIO_WHO_PROCESS, value(4, 0), true, -EINVAL},
		{"negative value", IOPRIO_WHO_PROCESS, -1, true, -EINVAL},
		{"unknown selector", 4, value(IOPRIO_CLASS_BE, 0), true, -EINVAL},
		{"container with real time", IOPRIO_WHO_UBC, value(IOPRIO_CLASS_RT, 0), true, -ERANGE},
		{"container with level 8", IOPRIO_WHO_UBC, value(IOPRIO_CLASS_BE, 8), true, -EINVAL},
	};
	for (auto &cs : cases) {
		SCOPED_TRACE(cs.what);
		// Each row starts without a context. A null pointer after a refused call then shows that
		// this call made none, rather than that an earlier row left nothing.
		put_io_context(c->task.io_context);
		c->task.io_context = nullptr;
		host_set_capable(cs.capable);
		EXPECT_EQ(sys_ioprio_set(cs.which, cs.which == IOPRIO_WHO_UBC ? 101 : c->nr(), cs.ioprio), cs.err);
		if (cs.err)
			EXPECT_EQ(c->task.io_context, nullptr);  // nothing changed
		else
			EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, c->nr()), cs.ioprio);
	}
}

TEST_F(IoPrioTest, ProcessGroupAndUser)
{
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 0), IOPRIO_NORM);  // no I/O done: no context
	struct pid *grp = new_pid();
	proc *a = child(grp);
	proc *b = child(grp);
	proc *outside = child();
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PGRP, pid_nr(grp), value(IOPRIO_CLASS_BE, 2)), 0);
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, a->nr()), value(IOPRIO_CLASS_BE, 2));
	EXPECT_EQ(a->task.io_context->ioprio_changed, 1);
	EXPECT_EQ(outside->task.io_context, nullptr);
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, b->nr(), value(IOPRIO_CLASS_RT, 6)), 0);
	// a holds best effort 2 and b real time 6. The class is compared before the level, so the
	// higher level number of b does not matter.
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PGRP, pid_nr(grp)), value(IOPRIO_CLASS_RT, 6));  // the best
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PGRP, pid_nr(grp) + 50), -ESRCH);
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, b->nr() + 50), -ESRCH);
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, b->nr() + 50, 0), -ESRCH);

	cred other = init_cred;
	other.uid = other.euid = 1000;
	proc *stranger = child();
	stranger->task.real_cred = stranger->task.cred = &other;
	// This also overwrites the values of a and b. If either had kept its old class, the query for
	// the whole user below would return that instead of idle.
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_USER, 0, value(IOPRIO_CLASS_IDLE, 0)), 0);  // every task of uid 0
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, outside->nr()), value(IOPRIO_CLASS_IDLE, 0));
	EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_USER, 0), value(IOPRIO_CLASS_IDLE, 0));
	EXPECT_EQ(stranger->task.io_context, nullptr);

	host_set_capable(false);  // another user's task needs the capability
	EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, stranger->nr(), value(IOPRIO_CLASS_BE, 1)), -EPERM);
	EXPECT_EQ(stranger->task.io_context, nullptr);
}

TEST_F(IoPrioTest, NothingIsSetFromInsideAContainer)
{
	ve_struct ct{};
	// Any environment other than ve0 counts as a container. The capability is still granted and
	// the value is valid, so the refusals come from the environment alone.
	init_task.ve_task_info.exec_env = &ct;
	for (int which : {IOPRIO_WHO_PROCESS, IOPRIO_WHO_PGRP, IOPRIO_WHO_USER, IOPRIO_WHO_UBC})
		EXPECT_EQ(sys_ioprio_set(which, 0, value(IOPRIO_CLASS_BE, 0)), -EPERM) << which;
	EXPECT_EQ(init_task.io_context, nullptr);
	// ct is a local variable, so the caller must stop pointing at it before the test returns.
	init_task.ve_task_info.exec_env = &ve0;
}

TEST(IoPrioBest, ClassFirstThenLevel)
{
	// The cast is needed because the braces of the table do not allow a narrowing from int to
	// unsigned short.
	auto v = [](int cls, int data) { return (unsigned short)IOPRIO_PRIO_VALUE(cls, data); };
	struct {
		unsigned short a, b, best;
	} cases[] = {
		{v(IOPRIO_CLASS_BE, 2), v(IOPRIO_CLASS_RT, 6), v(IOPRIO_CLASS_RT, 6)},
		{v(IOPRIO_CLASS_IDLE, 0), v(IOPRIO_CLASS_BE, 7), v(IOPRIO_CLASS_BE, 7)},
		{v(IOPRIO_CLASS_BE, 5), v(IOPRIO_CLASS_BE, 3), v(IOPRIO_CLASS_BE, 3)},
		{v(IOPRIO_CLASS_NONE, 0), v(IOPRIO_CLASS_BE, 5), v(IOPRIO_CLASS_BE, 4)},  // none is normal best effort
		{v(IOPRIO_CLASS_NONE, 0), v(IOPRIO_CLASS_IDLE, 0), v(IOPRIO_CLASS_BE, 4)},
	};
	for (auto &c : cases) {
		// Both orders are tried, since the choice must not depend on which argument comes first.
		EXPECT_EQ(ioprio_best(c.a, c.b), c.best);
		EXPECT_EQ(ioprio_best(c.b, c.a), c.best);
	}
}

class UtsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_name = init_uts_ns.name;
		saved_nsproxy = init_task.nsproxy;
		// The name calls reach the record through the caller's namespace pointer, so it has to
		// lead to the init_uts_ns that the tests inspect.
		init_task.nsproxy = &init_nsproxy;
		host_set_capable(true);
	}
	void TearDown() override
	{
		init_uts_ns.name = saved_name;
		init_task.nsproxy = saved_nsproxy;
	}
	new_utsname saved_name;
	struct nsproxy *saved_nsproxy;
};

TEST_F(UtsTest, UnameCopiesTheWholeRecord)
{
	strcpy(init_uts_ns.name.nodename, "box");
	new_utsname u;
	// Filling with 0xff makes a byte that the call leaves out show up in the comparison, including
	// those behind the end of each string.
	memset(&u, 0xff, sizeof(u));
	EXPECT_EQ(sys_newuname(&u), 0);
	EXPECT_EQ(memcmp(&u, &init_uts_ns.name, sizeof(u)), 0);
	EXPECT_EQ(sys_newuname(reinterpret_cast<new_utsname *>(16)), -EFAULT);
}

TEST_F(UtsTest, SettingTheNames)
{
	char name[70];
	memset(name, 'h', sizeof(name));
	memset(init_uts_ns.name.nodename, 'x', sizeof(init_uts_ns.name.nodename));
	// A name may have up to 64 characters, as the field holds 65 bytes with the terminator. The
	// refused lengths must leave the old x characters in place.
	EXPECT_EQ(sys_sethostname(name, 65), -EINVAL);
	EXPECT_EQ(sys_sethostname(name, -1), -EINVAL);
	EXPECT_EQ(init_uts_ns.name.nodename[0], 'x');

	EXPECT_EQ(sys_sethostname(name, 64), 0);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(init_uts_ns.name.nodename[i], 'h') << i;
	// The field was filled with x beforehand, so this zero was written by the call.
	EXPECT_EQ(init_uts_ns.name.nodename[64], '\0');

	EXPECT_EQ(sys_sethostname("node", 4), 0);
	char expect[65] = "node";
	// The comparison covers all 65 bytes: "node" followed by 61 zeros. Any h left over from the
	// 64-character name would fail it.
	EXPECT_EQ(memcmp(init_uts_ns.name.nodename, expect, sizeof(expect)), 0);  // the rest is zeroed

	// A fault while fetching the name must leave the stored one whole, not half overwritten.
	EXPECT_EQ(sys_sethostname(reinterpret_cast<const char *>(16), 4), -EFAULT);
	EXPECT_STREQ(init_uts_ns.name.nodename, "node");

	EXPECT_EQ(sys_setdomainname("example", 7), 0);
	EXPECT_STREQ(init_uts_ns.name.domainname, "example");
	EXPECT_STREQ(init_uts_ns.name.nodename, "node");

	host_set_capable(false);
	EXPECT_EQ(sys_sethostname("other", 5), -EPERM);
	EXPECT_EQ(sys_setdomainname("other", 5), -EPERM);
	EXPECT_STREQ(init_uts_ns.name.nodename, "node");
	EXPECT_STREQ(init_uts_ns.name.domainname, "example");
}

class PrctlTest : public ::testing::Test {
protected:
	// The prctl options tested here change fields of the calling task, so copying the whole task
	// before and after undoes them all.
	void SetUp() override { saved = init_task; }
	void TearDown() override { init_task = saved; }
	task_struct saved;
};

TEST_F(PrctlTest, ParentDeathSignal)
{
	// Option 1 sets the signal and option 2 writes it through a pointer. Signal numbers end at 64,
	// which makes 65 the first one refused.
	EXPECT_EQ(sys_prctl(1, 65, 0, 0, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(1, 9, 0, 0, 0), 0);
	int sig = 0;
	EXPECT_EQ(sys_prctl(2, (unsigned long)&sig, 0, 0, 0), 0);
	EXPECT_EQ(sig, 9);
	EXPECT_EQ(sys_prctl(2, 16, 0, 0, 0), -EFAULT);
}

TEST_F(PrctlTest, NameIsCutToFifteenBytes)
{
	EXPECT_EQ(sys_prctl(15, (unsigned long)"abcdefghijklmnopqrst", 0, 0, 0), 0);
	char comm[16];
	memset(comm, 'z', sizeof(comm));
	EXPECT_EQ(sys_prctl(16, (unsigned long)comm, 0, 0, 0), 0);
	// The 16 bytes are 15 letters and the terminator. As comm was filled with z, the final zero
	// must come from the call.
	EXPECT_EQ(memcmp(comm, "abcdefghijklmno", 16), 0);

	EXPECT_EQ(sys_prctl(15, (unsigned long)"sh", 0, 0, 0), 0);
	EXPECT_STREQ(init_task.comm, "sh");
	EXPECT_EQ(sys_prctl(15, 16, 0, 0, 0), -EFAULT);
	EXPECT_STREQ(init_task.comm, "sh");
	EXPECT_EQ(sys_prctl(16, 16, 0, 0, 0), -EFAULT);
}

TEST_F(PrctlTest, MemoryErrorKillPolicy)
{
	// Clears both flag bits behind the policy, so that the first query shows the default answer,
	// 2.
	init_task.flags &= ~0x8000080UL;
	EXPECT_EQ(sys_prctl(34, 0, 0, 0, 0), 2);
	// Option 33 with a first argument of 1 stores the policy given second, and option 34 returns
	// it. A first argument of 0 goes back to the default. Arguments an operation does not use must
	// be zero, or the call fails with -EINVAL.
	EXPECT_EQ(sys_prctl(33, 1, 1, 0, 0), 0);
	EXPECT_EQ(sys_prctl(34, 0, 0, 0, 0), 1);
	EXPECT_EQ(sys_prctl(33, 1, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(34, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(33, 1, 2, 0, 0), 0);
	EXPECT_EQ(sys_prctl(34, 0, 0, 0, 0), 2);

	EXPECT_EQ(sys_prctl(33, 1, 7, 0, 0), -EINVAL);
	EXPECT_NE(init_task.flags & 0x80, 0u);  // left set
	EXPECT_EQ(sys_prctl(33, 0, 1, 0, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(33, 1, 1, 1, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(33, 2, 0, 0, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(34, 1, 0, 0, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(33, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(34, 0, 0, 0, 0), 2);
}

TEST_F(PrctlTest, TimerSlackAndFixedAnswers)
{
	// A slack of 0 asks for the task's default instead of no slack, so after the second set the
	// query returns this 50000.
	init_task.default_timer_slack_ns = 50000;
	EXPECT_EQ(sys_prctl(29, 1234, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(30, 0, 0, 0, 0), 1234);
	EXPECT_EQ(sys_prctl(29, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(30, 0, 0, 0, 0), 50000);
	EXPECT_EQ(sys_prctl(13, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(14, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(14, 1, 0, 0, 0), -EINVAL);
	for (int option : {0, 5, 12, 17, 20, 99})
		EXPECT_EQ(sys_prctl(option, 0, 0, 0, 0), -EINVAL) << option;
}

}  // namespace
