// A task group's shares spread over the CPUs of a domain: in proportion to where its tasks
// are queued, a CPU without them weighed as one nice-0 task (and its queue's own figures left
// at 0), and the whole of the group's shares at the top of the tree.
#include "balance_fixture.h"

#include <quorv/err.h>
#include <quorv/rcupdate.h>

#include "../../../kernel/sched_group.h"

namespace {

// A fair-scheduler node as the scheduler sees one: its first member is its group.
struct group_node {
	struct task_group *tg;
};

class Shares : public Balance {
protected:
	struct task_group *tg = nullptr;
	group_node node{};

	unsigned int saved_ratelimit = sysctl_sched_shares_ratelimit;

	void SetUp() override
	{
		Balance::SetUp();
		topology(2, 4, 1);
	}

	void TearDown() override
	{
		if (tg) {
			for (test_task &t : tasks)
				if (t.task.fsched_node) {
					t.task.fsched_node = nullptr;
					sched_move_task(&t.task);
				}
			sched_destroy_group(tg);
			rcu_barrier();
			tg = nullptr;
		}
		sysctl_sched_shares_ratelimit = saved_ratelimit;
		Balance::TearDown();
	}

	void make_group()
	{
		tg = sched_create_group(&init_task_group);
		ASSERT_FALSE(IS_ERR(tg));
		node.tg = tg;
	}

	// A task of the group queued on cpu.
	void group_task(int i, int cpu)
	{
		task_struct *p = task_on(i, cpu);
		p->fsched_node = reinterpret_cast<fairsched_node *>(&node);
		sched_move_task(p);
		ASSERT_EQ(p->se.cfs_rq, tg->cfs_rq[cpu]);
	}

	// A share pass over sd. The host's cpu_clock stands still, and every rebuild of the
	// domains sets the rate limit anew: the pass is made due.
	void pass(sched_domain *sd)
	{
		sysctl_sched_shares_ratelimit = 0;
		update_shares(sd);
	}

	unsigned long weight(int cpu) const { return tg->se[cpu]->load.weight; }
};

}  // namespace

TEST_F(Shares, EachCpuGetsItsPartAndAnEmptyOneIsWeighedAsOneTask)
{
	make_group();
	group_task(0, 0);
	group_task(1, 0);
	group_task(2, 1);
	build_domains();
	sched_domain *mc = level(0, 0);
	ASSERT_EQ(span(mc), "0-3");
	pass(mc);
	// 2048 and 1024 of a total 3072 queued; CPUs 2 and 3 count 1024 each in the division.
	EXPECT_EQ(weight(0), 682u);
	EXPECT_EQ(weight(1), 341u);
	for (int cpu : {2, 3}) {
		SCOPED_TRACE(cpu);
		EXPECT_EQ(weight(cpu), 341u) << "boosted as if one nice-0 task were there";
		EXPECT_EQ(tg->cfs_rq[cpu]->shares, 0u);
		EXPECT_EQ(tg->cfs_rq[cpu]->rq_weight, 0u);
	}
	EXPECT_EQ(tg->cfs_rq[0]->shares, 682u);
	EXPECT_EQ(tg->cfs_rq[0]->rq_weight, 2048u);
	EXPECT_EQ(weight(4), 1024u) << "outside the domain: untouched";
	EXPECT_EQ(cpu_rq(0)->cfs.load.weight, 682u) << "the group entity weighs that much in the root queue";
}

TEST_F(Shares, GroupsFullSharesAtTheTopAndTheDomainsPartBelow)
{
	struct {
		const char *what;
		bool parent_balances;
		unsigned long cpu0;
	} cases[] = {
		{"below a balancing parent the package keeps what the queues hold", true, 512},
		{"a parent that does not balance makes it a top: the full shares", false, 1024},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		make_group();
		group_task(0, 0);
		group_task(1, 4);
		build_domains();
		sched_domain *top = level(0, 1);
		ASSERT_EQ(span(top), "0-7");
		ASSERT_EQ(top->parent, nullptr);
		// The top level halves the group between the two packages.
		pass(top);
		EXPECT_EQ(weight(0), 512u);
		EXPECT_EQ(weight(4), 512u);
		EXPECT_EQ(weight(1), 512u);
		if (!c.parent_balances)
			top->flags &= ~SD_LOAD_BALANCE;
		pass(level(0, 0));
		EXPECT_EQ(weight(0), c.cpu0);
		TearDown();
	}
}
