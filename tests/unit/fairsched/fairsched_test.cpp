// Fair-scheduler nodes and the task groups under them, on the real scheduler of one host CPU:
// argument checks of the node calls, the share each weight asks for and the clamping of group
// shares, and the tasks in nodes: forked into the parent's node, moved between nodes; a node
// removed while another CPU's walk of the groups stands on its group.
#include <cstring>

#include <gtest/gtest.h>

#include "../../../kernel/sched_group.h"
#include "../../../kernel/sched_internal.h"
#include "capable_host.h"
#include "sched_current_host.h"

#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/fairsched.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

namespace {
task_struct *pid_table[2];
}

// Pids are the fork stand-in's: a lookup over the children the test forked.
extern "C" {
task_struct *find_task_by_vpid(pid_t nr)
{
	for (task_struct *p : pid_table)
		if (p && p->pid == nr)
			return p;
	return nullptr;
}
}

namespace {

class Fairsched : public ::testing::Test {
protected:
	int saved_nr_cpu_ids;

	void SetUp() override
	{
		// One CPU: the groups get a queue and an entity on it alone.
		saved_nr_cpu_ids = nr_cpu_ids;
		nr_cpu_ids = 1;
		host_set_current(&init_task);
		std::memset(static_cast<void *>(cpu_rq(0)), 0, sizeof(rq));
		std::memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));
		set_cpu_possible(0, true);
		set_cpu_present(0, true);
		set_cpu_online(0, true);
		set_cpu_active(0, true);
		update_sysctl();
		std::memset(static_cast<void *>(&init_task.se), 0, sizeof(init_task.se));
		init_task.state = TASK_RUNNING;
		init_task.policy = SCHED_NORMAL;
		init_task.prio = init_task.static_prio = init_task.normal_prio = DEFAULT_PRIO;
		init_task.ve_task_info.owner_env = init_task.ve_task_info.exec_env = &ve0;
		task_thread_info(&init_task)->flags = 0;
		task_thread_info(&init_task)->preempt_count = 0;
		task_thread_info(&init_task)->cpu = 0;

		INIT_LIST_HEAD(&task_groups);
		INIT_LIST_HEAD(&fairsched_node_head);
		fairsched_nr_nodes = 0;
		fairsched_init_node.refcnt = 0;
		fork_init(8192);
		proc_caches_init();
		sched_init();  // the root group and the root node with the boot task in it
		init_idle_bootup_task(&init_task);
		std::memset(pid_table, 0, sizeof(pid_table));
		INIT_LIST_HEAD(&init_task.children);
	}

	void TearDown() override
	{
		// Nodes the test left behind go with their groups.
		for (;;) {
			fairsched_node *n = nullptr;
			for (fairsched_node *p : list_entries(&fairsched_node_head, &fairsched_node::nodelist))
				if (p != &fairsched_init_node && !p->refcnt)
					n = p;
			if (!n)
				break;
			do_fairsched_rmnod(n->id);
		}
		rcu_barrier();
		nr_cpu_ids = saved_nr_cpu_ids;
	}

	// A child of the boot task, made by fork and queued by the scheduler.
	task_struct *fork_task(int i)
	{
		pt_regs regs{};
		long nr = do_fork(SIGCHLD, 0, &regs, 0, nullptr, nullptr);
		EXPECT_GT(nr, 0);
		if (nr <= 0)
			return nullptr;
		task_struct *p = container_of(current->children.prev, task_struct, sibling);
		EXPECT_EQ(p->pid, nr);
		pid_table[i] = p;
		return p;
	}

	static fairsched_node *node(unsigned id)
	{
		for (fairsched_node *p : list_entries(&fairsched_node_head, &fairsched_node::nodelist))
			if (p->id == id)
				return p;
		return nullptr;
	}
};

TEST_F(Fairsched, NodeCreationChecksAndTheShareEachWeightAsksFor)
{
	struct {
		unsigned weight;
		unsigned id;
		long expect;
		unsigned long shares;
	} cases[] = {
		{0, 10, -EINVAL, 0},
		{65536, 10, -EINVAL, 0},
		{1, 0x80000000u, -EINVAL, 0},  // a negative id
		{1000, 10, 10, 512},
		{65535, 11, 11, 7},
		{1, 12, 12, 262144},  // 512000 asked, clamped to the largest share
		{1, 12, -EBUSY, 0},
		{5, FAIRSCHED_INIT_NODE_ID, -EBUSY, 0},
	};
	for (auto &c : cases) {
		EXPECT_EQ(sys_fairsched_mknod(0, c.weight, c.id), c.expect) << c.weight << " " << c.id;
		if (c.expect < 0)
			continue;
		fairsched_node *n = node(c.id);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->weight, c.weight);
		EXPECT_EQ(n->owner_env, &ve0);
		EXPECT_EQ(sched_group_shares(n->tg), c.shares);
		EXPECT_EQ(n->tg->se[0]->load.weight, c.shares);
	}
	EXPECT_EQ(fairsched_nr_nodes, 4);
	// Listing from the tail: the root node, then the oldest first.
	EXPECT_EQ(container_of(fairsched_node_head.prev, fairsched_node, nodelist), &fairsched_init_node);
	EXPECT_EQ(container_of(fairsched_node_head.next, fairsched_node, nodelist)->id, 12u);
}

TEST_F(Fairsched, GroupSharesAreClampedAndTheRootGroupRefused)
{
	ASSERT_EQ(sys_fairsched_mknod(0, 1000, 20), 20);
	struct task_group *tg = node(20)->tg;
	struct {
		unsigned long asked, got;
	} cases[] = {{0, 2}, {1, 2}, {2, 2}, {1024, 1024}, {262144, 262144}, {262145, 262144}, {1000000, 262144}};
	for (auto &c : cases) {
		EXPECT_EQ(sched_group_set_shares(tg, c.asked), 0);
		EXPECT_EQ(sched_group_shares(tg), c.got) << c.asked;
		EXPECT_EQ(tg->se[0]->load.weight, c.got);
	}
	// The same value again changes nothing.
	EXPECT_EQ(sched_group_set_shares(tg, 262144), 0);
	EXPECT_EQ(sched_group_shares(tg), 262144u);
	EXPECT_EQ(sched_group_set_shares(&init_task_group, 100), -EINVAL);
	EXPECT_EQ(sched_group_shares(&init_task_group), 1024u);
}

TEST_F(Fairsched, WeightRateAndCpuCallsCheckTheirArguments)
{
	ASSERT_EQ(sys_fairsched_mknod(0, 10, 30), 30);
	struct {
		long (*call)();
		long expect;
	} cases[] = {
		{[] { return sys_fairsched_chwt(0, 10); }, -EINVAL},
		{[] { return sys_fairsched_chwt(30, 0); }, -EINVAL},
		{[] { return sys_fairsched_chwt(30, 65536); }, -EINVAL},
		{[] { return sys_fairsched_chwt(31, 10); }, -ENOENT},
		{[] { return sys_fairsched_rate(0, 0, 5); }, -EINVAL},
		{[] { return sys_fairsched_rate(30, 0, 0); }, -EINVAL},
		{[] { return sys_fairsched_rate(31, 1, 0); }, -ENOENT},
		{[] { return sys_fairsched_rate(30, 2, 0); }, -ENODATA},
		{[] { return sys_fairsched_rate(30, 0, 77); }, 77},
		{[] { return sys_fairsched_rate(30, 2, 0); }, 77},
		{[] { return sys_fairsched_rate(30, 3, 0); }, -EINVAL},
		{[] { return sys_fairsched_rate(30, 1, 0); }, 0},
		{[] { return sys_fairsched_rate(30, 2, 0); }, -ENODATA},
		{[] { return sys_fairsched_vcpus(0, 1); }, -EINVAL},
		{[] { return sys_fairsched_vcpus(31, 1); }, -ENOENT},
		{[] { return sys_fairsched_vcpus(30, 4); }, 0},
		{[] { return sys_fairsched_chwt(30, 1000); }, 0},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		EXPECT_EQ(cases[i].call(), cases[i].expect) << "case " << i;
	EXPECT_EQ(node(30)->weight, 1000u);
	EXPECT_EQ(sched_group_shares(node(30)->tg), 512u);
}

TEST_F(Fairsched, MovedTaskRunsInTheNodesGroupAndPinsTheNode)
{
	task_struct *p = fork_task(0);
	ASSERT_EQ(sys_fairsched_mknod(0, 100, 40), 40);
	fairsched_node *n = node(40);

	EXPECT_EQ(sys_fairsched_mvpr(p->pid, 41), -ENOENT);
	EXPECT_EQ(sys_fairsched_mvpr(4242, 40), -ESRCH);  // no such pid
	EXPECT_EQ(p->fsched_node, &fairsched_init_node);

	ASSERT_EQ(sys_fairsched_mvpr(p->pid, 40), 0);
	EXPECT_EQ(p->fsched_node, n);
	EXPECT_EQ(n->refcnt, 1);
	EXPECT_EQ(fairsched_init_node.refcnt, 1);  // the boot task
	EXPECT_EQ(p->se.cfs_rq, n->tg->cfs_rq[0]);
	EXPECT_EQ(p->se.parent, n->tg->se[0]);
	EXPECT_EQ(p->se.on_rq, 1u);
	EXPECT_EQ(n->tg->cfs_rq[0]->nr_running, 1u);

	EXPECT_EQ(sys_fairsched_rmnod(40), -EBUSY);
	EXPECT_EQ(sys_fairsched_rmnod(FAIRSCHED_INIT_NODE_ID), -EINVAL);
	EXPECT_EQ(sys_fairsched_rmnod(41), -EINVAL);

	ASSERT_EQ(sys_fairsched_mvpr(p->pid, FAIRSCHED_INIT_NODE_ID), 0);
	EXPECT_EQ(p->se.cfs_rq, &cpu_rq(0)->cfs);
	EXPECT_EQ(n->refcnt, 0);
	EXPECT_EQ(sys_fairsched_rmnod(40), 0);
	EXPECT_EQ(node(40), nullptr);
}

// A child is forked into its parent's node and keeps it from being removed.
TEST_F(Fairsched, ForkedChildCountsInItsParentsNode)
{
	ASSERT_EQ(sys_fairsched_mknod(0, 100, 60), 60);
	fairsched_node *n = node(60);
	ASSERT_EQ(fairsched_move_task(60, current), 0);
	task_struct *p = fork_task(0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->fsched_node, n);
	EXPECT_EQ(n->refcnt, 2);
	EXPECT_EQ(p->se.cfs_rq, n->tg->cfs_rq[0]);

	ASSERT_EQ(fairsched_move_task(FAIRSCHED_INIT_NODE_ID, current), 0);
	EXPECT_EQ(sys_fairsched_rmnod(60), -EBUSY);
	ASSERT_EQ(sys_fairsched_mvpr(p->pid, FAIRSCHED_INIT_NODE_ID), 0);
	EXPECT_EQ(n->refcnt, 0);
	EXPECT_EQ(fairsched_init_node.refcnt, 2);  // the boot task and its child
	EXPECT_EQ(sys_fairsched_rmnod(60), 0);
}

// Another CPU's balancer or wake-up may stand on a group when its node is removed: the walk
// goes on to the groups after it and ends, whichever place in the list the group had.
TEST_F(Fairsched, WalkStandingOnARemovedGroupGoesOn)
{
	// Visits per group, up to a bound that stops a walk held on one group.
	struct walk {
		struct task_group *groups[3];
		unsigned victim;
		int visits[3];
		int total;
	};
	enum { kTreeWalk, kGroupListWalk };
	struct {
		int walker;
		int victim;  // 0 the oldest of three nodes, 2 the newest (listed first)
	} cases[] = {{kTreeWalk, 0}, {kTreeWalk, 1}, {kTreeWalk, 2},
		     {kGroupListWalk, 0}, {kGroupListWalk, 1}, {kGroupListWalk, 2}};
	unsigned id = 80;
	for (auto &c : cases) {
		walk w{};
		for (int i = 0; i < 3; i++, id++) {
			ASSERT_EQ(sys_fairsched_mknod(0, 100, id), (long)id);
			w.groups[i] = node(id)->tg;
		}
		w.victim = id - 3 + (unsigned)c.victim;
		// Counts the visit; on the victim, its node goes as another CPU would remove it.
		auto visit = [](struct task_group *tg, void *data) {
			auto *w = static_cast<walk *>(data);
			if (++w->total > 16)
				return 1;
			for (int i = 0; i < 3; i++) {
				if (w->groups[i] == tg && w->visits[i]++ == 0 && node(w->victim) &&
				    node(w->victim)->tg == tg) {
					EXPECT_EQ(do_fairsched_rmnod(w->victim), 0);
				}
			}
			return 0;
		};
		int ret = 0;
		if (c.walker == kTreeWalk) {
			ret = walk_tg_tree(tg_nop, visit, &w);
		} else {
			for (struct task_group *tg : list_entries(&task_groups, &task_group::list))
				if ((ret = visit(tg, &w)) != 0)
					break;
		}
		EXPECT_EQ(ret, 0) << "walker " << c.walker << " victim " << c.victim;
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(w.visits[i], 1) << "walker " << c.walker << " victim " << c.victim << " group " << i;
		EXPECT_EQ(node(w.victim), nullptr);
		// The walk is over: the removed group may be freed.
		rcu_barrier();
	}
}

TEST_F(Fairsched, OnlyThePrivilegedHostMayCall)
{
	ASSERT_EQ(sys_fairsched_mknod(0, 10, 50), 50);
	ve_struct other{};
	other.veid = 101;
	struct {
		bool capable;
		ve_struct *exec;
	} cases[] = {{false, &ve0}, {true, &other}};
	for (auto &c : cases) {
		host_set_capable(c.capable);
		init_task.ve_task_info.exec_env = c.exec;
		EXPECT_EQ(sys_fairsched_mknod(0, 10, 51), -EPERM);
		EXPECT_EQ(sys_fairsched_rmnod(50), -EPERM);
		EXPECT_EQ(sys_fairsched_chwt(50, 5), -EPERM);
		EXPECT_EQ(sys_fairsched_mvpr(1, 50), -EPERM);
		EXPECT_EQ(sys_fairsched_rate(50, 0, 5), -EPERM);
		EXPECT_EQ(sys_fairsched_vcpus(50, 1), -EPERM);
	}
	init_task.ve_task_info.exec_env = &ve0;
	host_set_capable(true);
	EXPECT_EQ(node(51), nullptr);
	EXPECT_EQ(node(50)->weight, 10u);
}

}  // namespace
