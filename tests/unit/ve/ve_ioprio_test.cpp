// The block-I/O priority of a container, as the weight of its control group; and
// the host container's per-CPU areas.
#include <gtest/gtest.h>

#include <quorv/blk-cgroup.h>
#include <quorv/cgroup.h>
#include <quorv/errno.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

namespace {

// A container whose control group has the block-I/O controller's record at its default weight.
class VeIoprio : public ::testing::Test {
protected:
	ve_struct ve{};
	cgroup cg{};
	blkio_cgroup blkcg{};

	void SetUp() override
	{
		blkcg.weight = BLKIO_WEIGHT_DEFAULT;
		blkcg.css.cgroup = &cg;
		cg.parent = &init_cgroup;
		cg.subsys[blkio_subsys_id] = &blkcg.css;
		ve.veid = 77;
		ve.ve_cgroup = &cg;
		write_lock(&ve_list_lock);
		list_add_tail(&ve.ve_list, &ve_list_head);
		write_unlock(&ve_list_lock);
	}
	void TearDown() override
	{
		write_lock(&ve_list_lock);
		list_del(&ve.ve_list);
		write_unlock(&ve_list_lock);
	}
};

TEST_F(VeIoprio, PriorityBecomesTheGroupsWeight)
{
	struct {
		int veid, prio;
		int expect;
		unsigned int weight;  // the group's weight after the call
	} cases[] = {
		{77, 0, 0, 200}, {77, 4, 0, 500}, {77, 7, 0, 725},
		{77, 8, -ERANGE, 725}, {77, -1, -ERANGE, 725},  // an unsigned compare
		{78, 3, -ESRCH, 725},
		{77, 1, 0, 275},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ve_set_ioprio(c.veid, c.prio), c.expect) << c.veid << " " << c.prio;
		EXPECT_EQ(blkcg.weight, c.weight) << c.veid << " " << c.prio;
	}
}

TEST(Ve0Areas, HostContainerCountsFromTheStart)
{
	// Static areas: the scheduler may count in them before init_ve0.
	ASSERT_NE(ve0.cpu_stats, nullptr);
	ASSERT_NE(ve0.sched_lat_ve.cur, nullptr);
	ve_cpu_stats *stats = ve0.cpu_stats;
	kstat_lat_pcpu_snap_struct *lat = ve0.sched_lat_ve.cur;
	ve0.cpu_stats = nullptr;
	ve0.sched_lat_ve.cur = nullptr;
	list_del_init(&ve0.ve_list);
	init_ve0();
	EXPECT_EQ(ve0.cpu_stats, stats);
	EXPECT_EQ(ve0.sched_lat_ve.cur, lat);
	EXPECT_EQ(ve_list_head.next, &ve0.ve_list);
}

TEST(KstatLat, SampleRaisesCountTotalAndMaximum)
{
	kstat_lat_pcpu_snap_struct per_cpu[NR_CPUS]{};
	kstat_lat_pcpu_struct stat{};
	kstat_lat_pcpu_add(&stat, 0, 5);  // no per-CPU area: nothing, no crash
	stat.cur = per_cpu;
	kstat_lat_pcpu_add(&stat, 1, 5);
	kstat_lat_pcpu_add(&stat, 1, 9);
	kstat_lat_pcpu_add(&stat, 1, 2);
	kstat_lat_pcpu_add(&stat, NR_CPUS, 2);  // out of range: dropped
	EXPECT_EQ(per_cpu[1].count, 3u);
	EXPECT_EQ(per_cpu[1].totlat, 16u);
	EXPECT_EQ(per_cpu[1].maxlat, 9u);
	EXPECT_EQ(per_cpu[1].lock, 6u);
	EXPECT_EQ(per_cpu[0].count, 0u);
}

}  // namespace
