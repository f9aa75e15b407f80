// Backing devices: a record's initial state, registration and what unregistering undoes,
// the capability helpers, and the congestion state with its wait queues.
#include <gtest/gtest.h>

#include "fake_sched.h"
#include "vfs_world.h"

#include <quorv/backing-dev.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/string.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>

namespace {

// Compares addresses, so another record with the same name does not count.
bool on_bdi_list(backing_dev_info *bdi)
{
	for (backing_dev_info *b : list_entries(&bdi_list, &backing_dev_info::bdi_list))
		if (b == bdi)
			return true;
	return false;
}

class BackingDev : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The surrounding world comes first, and the record is cleared anew so that nothing
		// carries over between tests.
		vfs_world_up();
		bdi = {};
		bdi.name = "bd";
		ASSERT_EQ(bdi_init(&bdi), 0);
		// The device core and the "bdi" class exist from start-up on: the program makes them once.
		ASSERT_EQ(device_core_up(), 0);
		// A function-local static is initialised on the first pass alone, so the class is made
		// once per process, yet its result is checked before each test.
		static const int bdi_class_made = bdi_class_init();
		ASSERT_EQ(bdi_class_made, 0);
	}
	void TearDown() override
	{
		// The record is destroyed while the world it was set up in still exists.
		bdi_destroy(&bdi);
		vfs_world_down();
	}
	backing_dev_info bdi{};
};

TEST_F(BackingDev, InitialisedRecord)
{
	EXPECT_EQ(bdi.dev, nullptr);
	EXPECT_EQ(bdi.min_ratio, 0u);
	EXPECT_EQ(bdi.max_ratio, 100u);
	EXPECT_EQ(bdi.max_prop_frac, 128u);
	// A mask with one bit set and a count of 1 stand for the single embedded wb, whose back
	// pointer must lead to this record.
	EXPECT_EQ(bdi.wb_mask, 1u);
	EXPECT_EQ(bdi.wb_cnt, 1u);
	EXPECT_EQ(bdi.wb.bdi, &bdi);
	EXPECT_EQ(bdi.wb.last_old_flush, jiffies);
	EXPECT_FALSE(bdi_has_dirty_io(&bdi));
	EXPECT_FALSE(writeback_in_progress(&bdi));
	EXPECT_EQ(bdi_stat(&bdi, BDI_RECLAIMABLE), 0);
}

TEST_F(BackingDev, RegisterOnceUnregisterUndoes)
{
	ASSERT_EQ(bdi_register_dev(&bdi, MKDEV(8u, 0u)), 0);
	// Kept to show below that the second registration leaves the same device in place.
	device *dev = bdi.dev;
	EXPECT_NE(dev, nullptr);
	EXPECT_TRUE(test_bit(BDI_registered, &bdi.state));
	EXPECT_TRUE(on_bdi_list(&bdi));

	// A second registration changes nothing.
	EXPECT_EQ(bdi_register(&bdi, nullptr, "again"), 0);
	EXPECT_EQ(bdi.dev, dev);

	// Instances on the device forget it.
	super_block sb{};
	// The superblock is linked by hand into the global list, where unregistering looks for users
	// of the record. sb_lock covers just the list changes and is released before bdi_unregister
	// runs.
	sb.s_bdi = &bdi;
	spin_lock(&sb_lock);
	list_add(&sb.s_list, &super_blocks);
	spin_unlock(&sb_lock);
	bdi_unregister(&bdi);
	spin_lock(&sb_lock);
	// sb lives on the stack, so it has to leave the global list before the test returns.
	list_del(&sb.s_list);
	spin_unlock(&sb_lock);

	EXPECT_EQ(sb.s_bdi, nullptr);
	EXPECT_EQ(bdi.dev, nullptr);
	EXPECT_FALSE(on_bdi_list(&bdi));
	EXPECT_FALSE(test_bit(BDI_registered, &bdi.state));
	bdi_unregister(&bdi);  // nothing left to undo
}

TEST_F(BackingDev, ClassDeviceCarriesTheTunables)
{
	// The name is a printf-style format, here giving "bd-3".
	ASSERT_EQ(bdi_register(&bdi, nullptr, "%s-%d", "bd", 3), 0);
	device *dev = bdi.dev;
	EXPECT_STREQ(dev_name(dev), "bd-3");
	device_attribute *attrs = dev->class_->dev_attrs;
	ASSERT_NE(attrs, nullptr);
	// Walks the class's attributes up to the entry with a null name. The cast on the last return
	// gives both returns the same type, which a lambda's deduced return type needs.
	auto find = [&](const char *name) {
		for (device_attribute *a = attrs; a->attr.name; a++)
			if (!strcmp(a->attr.name, name))
				return a;
		return static_cast<device_attribute *>(nullptr);
	};
	device_attribute *ra = find("read_ahead_kb");
	device_attribute *max = find("max_ratio");
	ASSERT_NE(ra, nullptr);
	ASSERT_NE(max, nullptr);
	ASSERT_NE(find("min_ratio"), nullptr);

	char buf[64] = {};
	// Read-ahead is kept in pages but shown in kilobytes: 32 pages of 4 KB read as 128. The 4
	// returned counts the newline.
	bdi.ra_pages = 32;
	EXPECT_EQ(ra->show(dev, ra, buf), 4);
	EXPECT_STREQ(buf, "128\n");
	// A store returns the bytes consumed: "64\n" returns 3 and sets 64 / 4 = 16 pages. One
	// trailing newline is allowed. Other trailing text, an empty string or a second newline is
	// refused and leaves the 2 pages set by "8".
	struct {
		const char *text;
		ssize_t result;
		unsigned long ra_pages;
	} cases[] = {{"64\n", 3, 16}, {"8", 1, 2}, {"12x", -EINVAL, 2}, {"", -EINVAL, 2}, {"4\n\n", -EINVAL, 2}};
	for (auto &c : cases) {
		EXPECT_EQ(ra->store(dev, ra, c.text, strlen(c.text)), c.result) << c.text;
		EXPECT_EQ(bdi.ra_pages, c.ra_pages) << c.text;
	}
	EXPECT_EQ(max->store(dev, max, "50", 2), 2);
	EXPECT_EQ(bdi.max_ratio, 50u);
	EXPECT_EQ(max->show(dev, max, buf), 3);
	EXPECT_STREQ(buf, "50\n");
	bdi_unregister(&bdi);
}

TEST_F(BackingDev, CapabilityHelpers)
{
	// The flags take abilities away, so 0 allows writeback and both kinds of accounting. Writeback
	// accounting needs both BDI_CAP_NO_WRITEBACK and BDI_CAP_NO_ACCT_WB to be clear, while dirty
	// accounting ignores those two.
	struct Case {
		unsigned caps;
		bool writeback, acct_dirty, acct_wb, swap;
	} cases[] = {
		{0, true, true, true, false},
		{BDI_CAP_NO_ACCT_AND_WRITEBACK, false, false, false, false},
		{BDI_CAP_NO_WRITEBACK, false, true, false, false},
		{BDI_CAP_NO_ACCT_WB, true, true, false, false},
		{0x183, false, false, false, true},
	};
	for (const Case &c : cases) {
		bdi.capabilities = c.caps;
		EXPECT_EQ(bdi_cap_writeback_dirty(&bdi), c.writeback) << c.caps;
		EXPECT_EQ(bdi_cap_account_dirty(&bdi), c.acct_dirty) << c.caps;
		EXPECT_EQ(bdi_cap_account_writeback(&bdi), c.acct_wb) << c.caps;
		EXPECT_EQ(bdi_cap_swap_backed(&bdi), c.swap) << c.caps;
	}
	bdi.capabilities = 0;
}

TEST_F(BackingDev, CongestionBitsAndTheStackedTest)
{
	// Async congestion stands for writes and sync for reads; the combined test is true while
	// either is set.
	set_bdi_congested(&bdi, BLK_RW_ASYNC);
	EXPECT_TRUE(bdi_write_congested(&bdi));
	EXPECT_FALSE(bdi_read_congested(&bdi));
	set_bdi_congested(&bdi, BLK_RW_SYNC);
	EXPECT_TRUE(bdi_read_congested(&bdi));
	clear_bdi_congested(&bdi, BLK_RW_ASYNC);
	EXPECT_FALSE(bdi_write_congested(&bdi));
	EXPECT_TRUE(bdi_rw_congested(&bdi));
	clear_bdi_congested(&bdi, BLK_RW_SYNC);
	EXPECT_FALSE(bdi_rw_congested(&bdi));

	// A stacked device answers for itself.
	bdi.congested_fn = [](void *data, int bits) { return *static_cast<int *>(data) & bits; };
	// Both of the record's own bits were cleared above, so a true answer can come from the
	// callback alone. It masks the stored bits with the ones asked for: the async bit answers the
	// write test and not the read test.
	int answer = 1 << BDI_async_congested;
	bdi.congested_data = &answer;
	EXPECT_TRUE(bdi_write_congested(&bdi));
	EXPECT_FALSE(bdi_read_congested(&bdi));
	// The callback's data points at a local variable, so the callback is taken out before that
	// goes away.
	bdi.congested_fn = nullptr;
}

TEST_F(BackingDev, CongestionWaitTimesOutWhenNobodyClears)
{
	// The result is the time left, so 0 means that all 3 jiffies passed.
	EXPECT_EQ(congestion_wait(BLK_RW_ASYNC, 3), 0);
}

TEST_F(BackingDev, ClearingWakesTheWaiterEarly)
{
	set_bdi_congested(&bdi, BLK_RW_SYNC);
	// Starts at -1, which the wait does not leave behind either on a timeout or on an early
	// wake-up. The long timeout makes an early return clearly different from running out.
	long left = -1;
	fake_task *waiter = fake_task_start("waiter", [&] { left = congestion_wait(BLK_RW_SYNC, 100 * HZ); });
	// The waiter must be asleep before the queues are touched; a wake-up sent earlier would be
	// missed and the wait would last its full time.
	fake_task_wait_sleeping(waiter);
	// The other queue's clearing does not wake it.
	clear_bdi_congested(&bdi, BLK_RW_ASYNC);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(waiter)));
	clear_bdi_congested(&bdi, BLK_RW_SYNC);
	// Joining first makes it certain that the waiter has written left before it is read here.
	fake_task_join(waiter);
	EXPECT_GT(left, 0);
}

}  // namespace
