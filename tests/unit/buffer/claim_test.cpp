// Claims of a block device by a stacking disk: who may claim, repeated claims by one holder
// disk, the links between the holder's "slaves" and the device's "holders" directories, and
// what a failed or final release leaves (no link, no reference).
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sysfs_host.h"

#include <quorv/block_dev.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/kobject.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <vector>

namespace {

void no_release(device *) {}

int refs(kobject *kobj) { return kobj->kref.refcount.counter; }

void init_device(device *dev, const char *name)
{
	// Devices belong to the container the caller runs in.
	current->ve_task_info.exec_env = &ve0;
	device_initialize(dev);
	dev->release = no_release;
	dev_set_name(dev, "%s", name);
}

void init_node(block_device *bdev, block_device *whole, hd_struct *part)
{
	mutex_init(&bdev->bd_mutex);
	INIT_LIST_HEAD(&bdev->bd_holder_list);
	bdev->bd_contains = whole;
	bdev->bd_part = part;
}

// A registered disk as the claim code sees it: its device with "holders" and "slaves", and its
// whole-disk node, open.
struct Disk {
	explicit Disk(const char *name)
	{
		init_device(dev(), name);
		disk.part0.holder_dir = kobject_create_and_add("holders", &dev()->kobj);
		disk.slave_dir = kobject_create_and_add("slaves", &dev()->kobj);
		init_node(&bdev, &bdev, &disk.part0);
	}
	~Disk()
	{
		kobject_put(disk.part0.holder_dir);
		kobject_put(disk.slave_dir);
		put_device(dev());
	}
	device *dev() { return &disk.part0.__dev; }
	gendisk disk{};
	block_device bdev{};
};

// A partition of a disk, open.
struct Part {
	Part(Disk &d, const char *name)
	{
		init_device(&hd.__dev, name);
		hd.holder_dir = kobject_create_and_add("holders", &hd.__dev.kobj);
		init_node(&bdev, &d.bdev, &hd);
	}
	~Part()
	{
		kobject_put(hd.holder_dir);
		put_device(&hd.__dev);
	}
	hd_struct hd{};
	block_device bdev{};
};

class Claim : public ::testing::Test {
protected:
	void TearDown() override { EXPECT_EQ(host_sysfs_links(), 0); }
	// The references the claim code takes, to see that it gives them all back.
	std::vector<int> ref_snapshot()
	{
		return {refs(&rd.dev()->kobj), refs(rd.disk.part0.holder_dir), refs(&p1.hd.__dev.kobj),
			refs(p1.hd.holder_dir),	 refs(&md0.dev()->kobj),	refs(md0.disk.slave_dir),
			refs(&md1.dev()->kobj),	 refs(md1.disk.slave_dir)};
	}
	Disk rd{"rdisk0"};
	Part p1{rd, "rdisk0p1"};
	Part p2{rd, "rdisk0p2"};
	Disk md0{"md0"};
	Disk md1{"md1"};
	int h0 = 0, h1 = 0;  // two holders' identities
};

// One holder disk claiming twice keeps one pair of links and needs two releases; each end's
// link is named after the other end.
TEST_F(Claim, RepeatedClaimsByOneDiskShareTheLinks)
{
	auto before = ref_snapshot();
	ASSERT_EQ(bd_claim_by_disk(&rd.bdev, &h0, &md0.disk), 0);
	EXPECT_EQ(host_sysfs_link(md0.disk.slave_dir, "rdisk0"), &rd.dev()->kobj);
	EXPECT_EQ(host_sysfs_link(rd.disk.part0.holder_dir, "md0"), &md0.dev()->kobj);
	EXPECT_EQ(rd.bdev.bd_holder, &h0);
	EXPECT_EQ(rd.bdev.bd_holders, 2) << "a whole disk counts as its own container too";
	ASSERT_EQ(bd_claim_by_disk(&rd.bdev, &h0, &md0.disk), 0);
	EXPECT_EQ(host_sysfs_links(), 2);
	EXPECT_EQ(rd.bdev.bd_holders, 4);

	bd_release_from_disk(&rd.bdev, &md0.disk);
	EXPECT_EQ(host_sysfs_links(), 2) << "one claim is left";
	EXPECT_EQ(rd.bdev.bd_holder, &h0);
	bd_release_from_disk(&rd.bdev, &md0.disk);
	EXPECT_EQ(host_sysfs_links(), 0);
	EXPECT_EQ(rd.bdev.bd_holder, nullptr);
	EXPECT_EQ(rd.bdev.bd_holders, 0);
	EXPECT_EQ(ref_snapshot(), before);
}

// Who may claim: another holder is refused, a partition of a disk held by a real holder too,
// partitions of one disk by different holders are not; a disk without "slaves" cannot hold.
TEST_F(Claim, OtherHoldersAreBusyAndLeaveNothingBehind)
{
	auto before = ref_snapshot();
	ASSERT_EQ(bd_claim_by_disk(&rd.bdev, &h0, &md0.disk), 0);
	EXPECT_EQ(bd_claim_by_disk(&rd.bdev, &h1, &md1.disk), -EBUSY);
	EXPECT_EQ(bd_claim_by_disk(&p1.bdev, &h1, &md1.disk), -EBUSY);
	EXPECT_EQ(host_sysfs_links(), 2);
	EXPECT_EQ(refs(md1.disk.slave_dir), before[7]) << "a refused claim keeps no reference";
	bd_release_from_disk(&rd.bdev, &md0.disk);

	ASSERT_EQ(bd_claim_by_disk(&p1.bdev, &h0, &md0.disk), 0);
	EXPECT_EQ(rd.bdev.bd_holder, (void *)bd_claim) << "the disk is marked: only partitions held";
	EXPECT_EQ(host_sysfs_link(md0.disk.slave_dir, "rdisk0p1"), &p1.hd.__dev.kobj);
	EXPECT_EQ(host_sysfs_link(p1.hd.holder_dir, "md0"), &md0.dev()->kobj);
	ASSERT_EQ(bd_claim_by_disk(&p2.bdev, &h1, &md1.disk), 0);
	EXPECT_EQ(bd_claim_by_disk(&rd.bdev, &h1, &md1.disk), -EBUSY);
	EXPECT_EQ(host_sysfs_links(), 4);
	bd_release_from_disk(&p2.bdev, &md1.disk);
	bd_release_from_disk(&p1.bdev, &md0.disk);
	EXPECT_EQ(rd.bdev.bd_holder, nullptr);

	gendisk bare{};
	EXPECT_EQ(bd_claim_by_disk(&rd.bdev, &h0, &bare), -EINVAL);
	EXPECT_EQ(rd.bdev.bd_holder, nullptr);
	EXPECT_EQ(ref_snapshot(), before);
}

// One holder through two disks: each disk's release takes away its own links only.
TEST_F(Claim, EachHolderDiskReleasesItsOwnLinks)
{
	auto before = ref_snapshot();
	ASSERT_EQ(bd_claim_by_disk(&rd.bdev, &h0, &md0.disk), 0);
	ASSERT_EQ(bd_claim_by_disk(&rd.bdev, &h0, &md1.disk), 0);
	EXPECT_EQ(host_sysfs_links(), 4);
	bd_release_from_disk(&rd.bdev, &md0.disk);
	EXPECT_EQ(host_sysfs_link(rd.disk.part0.holder_dir, "md0"), nullptr);
	EXPECT_EQ(host_sysfs_link(md0.disk.slave_dir, "rdisk0"), nullptr);
	EXPECT_EQ(host_sysfs_link(rd.disk.part0.holder_dir, "md1"), &md1.dev()->kobj);
	EXPECT_EQ(host_sysfs_link(md1.disk.slave_dir, "rdisk0"), &rd.dev()->kobj);
	EXPECT_EQ(rd.bdev.bd_holder, &h0);
	bd_release_from_disk(&rd.bdev, &md1.disk);
	EXPECT_EQ(rd.bdev.bd_holder, nullptr);
	EXPECT_EQ(ref_snapshot(), before);
}

// Either link failing undoes the claim: no link stays, the device is free, no reference kept.
TEST_F(Claim, AFailedLinkUndoesTheClaim)
{
	for (const char *name : {"rdisk0", "md0"}) {
		SCOPED_TRACE(name);
		auto before = ref_snapshot();
		host_sysfs_fail_link(name, -ENOMEM);
		EXPECT_EQ(bd_claim_by_disk(&rd.bdev, &h0, &md0.disk), -ENOMEM);
		EXPECT_EQ(host_sysfs_links(), 0);
		EXPECT_EQ(rd.bdev.bd_holder, nullptr);
		EXPECT_EQ(rd.bdev.bd_holders, 0);
		EXPECT_TRUE(list_empty(&rd.bdev.bd_holder_list));
		EXPECT_EQ(ref_snapshot(), before);
		EXPECT_EQ(bd_claim(&rd.bdev, &h1), 0) << "free for another holder";
		bd_release(&rd.bdev);
	}
}

}  // namespace
