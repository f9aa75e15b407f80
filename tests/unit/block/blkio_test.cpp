// The block-I/O controller: a container's weight within its bounds, one level of groups, the
// groups' disk time and sectors by device, and moving a task whose I/O context is shared.
#include <gtest/gtest.h>

#include "block_host.h"

#include <quorv/blk-cgroup.h>
#include <quorv/cgroup.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <string>

namespace {

void cgroups_up()
{
	static const bool up = [] {
		idr_init_cache();
		cgroup_init();
		return true;
	}();
	(void)up;
}

// A container's control groups, as the container code makes them.
struct Container {
	Container()
	{
		cgroups_up();
		EXPECT_EQ(init_ve_cgroups(&ve), 0);
		blkcg = cgroup_to_blkio_cgroup(ve.ve_cgroup);
	}
	~Container() { fini_ve_cgroups(&ve); }
	ve_struct ve{};
	blkio_cgroup *blkcg;
};

TEST(BlkioWeight, StaysWithinItsBounds)
{
	Container c;
	EXPECT_EQ(c.blkcg->weight, 500u);
	EXPECT_EQ(blkio_root_cgroup.weight, 1000u);
	struct Case {
		u64 value;
		int err;
		unsigned int weight;
	};
	const Case cases[] = {{99, -EINVAL, 500}, {100, 0, 100}, {1000, 0, 1000}, {1001, -EINVAL, 1000}, {0, -EINVAL, 1000}};
	for (const Case &k : cases) {
		EXPECT_EQ(blkiocg_set_weight(c.ve.ve_cgroup, k.value), k.err) << k.value;
		EXPECT_EQ(blkiocg_weight_read(c.ve.ve_cgroup), k.weight) << k.value;
	}
}

TEST(BlkioGroups, OnlyOneLevelBelowTheRoot)
{
	Container c;
	cgroup nested{};
	nested.parent = c.ve.ve_cgroup;
	cgroup_subsys_state *css = blkio_subsys.create(&blkio_subsys, &nested);
	ASSERT_TRUE(IS_ERR(css));
	EXPECT_EQ(PTR_ERR(css), -EINVAL);
}

// A policy's groups on two disks and one without a disk: the statistics list the disks' only.
TEST(BlkioGroups, StatisticsListEachDisksGroup)
{
	Container c;
	int key;
	blkio_group on_disk{}, other_disk{}, no_disk{};
	blkiocg_add_blkio_group(c.blkcg, &on_disk, &key, (254u << 20) | 0);
	blkiocg_add_blkio_group(c.blkcg, &other_disk, &key + 1, (8u << 20) | 16);
	blkiocg_add_blkio_group(c.blkcg, &no_disk, &key + 2, 0);
	blkiocg_update_blkio_group_stats(&on_disk, 7, 64);
	blkiocg_update_blkio_group_stats(&on_disk, 3, 8);
	blkiocg_update_blkio_group_stats(&no_disk, 5, 5);
	EXPECT_EQ(blkiocg_lookup_group(c.blkcg, &key + 1), &other_disk);
	char buf[128];
	int n = blkiocg_time_read(c.ve.ve_cgroup, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "8:16 0\n254:0 10\n");
	n = blkiocg_sectors_read(c.ve.ve_cgroup, buf, sizeof(buf));
	EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "8:16 0\n254:0 72\n");
	// Unlinked once: the second time it is not found.
	EXPECT_EQ(blkiocg_del_blkio_group(&other_disk), 0);
	EXPECT_EQ(blkiocg_del_blkio_group(&other_disk), 1);
	EXPECT_EQ(blkiocg_lookup_group(c.blkcg, &key + 1), nullptr);
	EXPECT_EQ(blkiocg_del_blkio_group(&on_disk), 0);
	EXPECT_EQ(blkiocg_del_blkio_group(&no_disk), 0);
}

TEST(BlkioAttach, SharedIoContextCannotMove)
{
	Container c;
	block_up();
	io_context *saved = current->io_context;
	io_context *ioc = alloc_io_context(GFP_KERNEL, -1);
	current->io_context = ioc;
	EXPECT_EQ(blkio_subsys.can_attach(&blkio_subsys, c.ve.ve_cgroup, current, false), 0);
	blkio_subsys.attach(&blkio_subsys, c.ve.ve_cgroup, &init_cgroup, current, false);
	EXPECT_EQ(ioc->cgroup_changed, 1);
	ioc->nr_tasks = 2;
	EXPECT_EQ(blkio_subsys.can_attach(&blkio_subsys, c.ve.ve_cgroup, current, false), -EINVAL);
	current->io_context = saved;
	put_io_context(ioc);
}

}  // namespace
