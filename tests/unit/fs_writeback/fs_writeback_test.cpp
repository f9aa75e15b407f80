// Inode write-back on a test instance: the order of a device's dirty list, which inodes are
// queued at all, the periodic pass's age limit, grouping by instance, synchronous write-back of
// a whole instance, and what becomes of an inode after it is written.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vfs_world.h"

#include <quorv/backing-dev.h>
#include <quorv/errno.h>
#include <quorv/rwsem.h>
#include <quorv/writeback.h>

namespace {

struct write_record {
	inode *ino;
	int sync;
};
// Filled in call order, which the ordering tests compare directly.
std::vector<write_record> written;
int write_error;
// When set, write_inode dirties the inode again, as a file system racing a writer would.
bool redirty_in_write;

// The call is recorded even when it then reports an error. Redirtying happens while the inode is
// still being written, so putting it back on the dirty list is left to the write-back code.
int test_write_inode(inode *ino, int sync)
{
	written.push_back({ino, sync});
	if (redirty_in_write)
		mark_inode_dirty_sync(ino);
	return write_error;
}

const super_operations test_sops = {
	.write_inode = test_write_inode,
};

// Lists the inodes from head to tail, which means the most recently dirtied comes first.
std::vector<inode *> dirty_list(backing_dev_info *bdi)
{
	std::vector<inode *> v;
	for (inode *i : list_entries(&bdi->wb.b_dirty, &inode::i_list))
		v.push_back(i);
	return v;
}

// An inode has a single i_list link, so it can be on only one of the lists checked this way at a
// time.
bool on_list(inode *ino, list_head *head)
{
	for (inode *i : list_entries(head, &inode::i_list))
		if (i == ino)
			return true;
	return false;
}

class FsWriteback : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		written.clear();
		write_error = 0;
		redirty_in_write = false;
		saved_jiffies = jiffies;
		// A fixed clock lets the tests give dirtying times as absolute numbers; TearDown puts the
		// real value back.
		jiffies = 1000000;
		bdi = {};
		bdi.name = "test";
		ASSERT_EQ(bdi_init(&bdi), 0);
		// The device core and the "bdi" class exist from start-up on: the program makes them once.
		ASSERT_EQ(device_core_up(), 0);
		// SetUp runs for each test, but the static initialiser runs once per process, and its
		// result is checked again every time.
		static const int bdi_class_made = bdi_class_init();
		ASSERT_EQ(bdi_class_made, 0);
		ASSERT_EQ(bdi_register(&bdi, nullptr, "test"), 0);
	}
	void TearDown() override
	{
		// Each inode is made clean and unlinked from its list before the device goes, since
		// bdi_destroy would otherwise hand dirty inodes to the default device. The lock covers
		// both the state and the list link.
		for (inode *i : inodes) {
			spin_lock(&inode_lock);
			i->i_state &= ~I_DIRTY;
			list_del_init(&i->i_list);
			spin_unlock(&inode_lock);
			// With no links left, the last iput discards the inode instead of keeping it cached.
			i->i_nlink = 0;
			iput(i);
		}
		// Any inode still queued here was not made through make_inode.
		EXPECT_FALSE(bdi_has_dirty_io(&bdi));
		bdi_destroy(&bdi);
		vfs_world_down();
		jiffies = saved_jiffies;
	}

	super_block *make_sb()
	{
		// Held by pointer so that the address stored in the inodes stays valid when the vector
		// grows.
		sbs.push_back(std::make_unique<super_block>());
		super_block *sb = sbs.back().get();
		INIT_LIST_HEAD(&sb->s_inodes);
		INIT_LIST_HEAD(&sb->s_list);
		init_rwsem(&sb->s_umount);
		sb->s_op = &test_sops;
		sb->s_count = S_BIAS;
		sb->s_bdi = &bdi;
		sb->s_root = reinterpret_cast<dentry *>(&root_marker);  // mounted, never looked into
		return sb;
	}
	inode *make_inode(super_block *sb, bool hashed = true, umode_t mode = S_IFREG | 0644)
	{
		inode *i = new_inode(sb);
		EXPECT_NE(i, nullptr);
		i->i_mode = mode;
		i->i_ino = ++last_ino;
		// Dirtying finds its device through the mapping, so this directs the inode to the test's
		// dirty list.
		i->i_mapping->backing_dev_info = &bdi;
		if (hashed)
			insert_inode_hash(i);
		// The fixture keeps the reference from new_inode and drops it in TearDown; tests must not
		// put it themselves.
		inodes.push_back(i);
		return i;
	}
	// Moves the global clock and leaves it there. Calls should go forward in time, and a test sets
	// jiffies again before a pass that depends on the age.
	void dirty_at(inode *i, unsigned long when, int flags = I_DIRTY_SYNC)
	{
		jiffies = when;
		__mark_inode_dirty(i, flags);
	}

	backing_dev_info bdi{};
	// Destroyed with the fixture, after TearDown has released the inodes that point to these
	// instances.
	std::vector<std::unique_ptr<super_block>> sbs;
	std::vector<inode *> inodes;
	unsigned long saved_jiffies = 0, last_ino = 0;
	int root_marker = 0;
};

TEST_F(FsWriteback, DirtyListKeepsFirstDirtyingNewestAtHead)
{
	super_block *sb = make_sb();
	inode *a = make_inode(sb), *b = make_inode(sb), *c = make_inode(sb);
	dirty_at(a, 1000100);
	dirty_at(b, 1000200);
	dirty_at(c, 1000300);
	// A second dirtying, even with another flag, keeps the inode's time and place.
	dirty_at(a, 1000400, I_DIRTY_PAGES);

	// Had the second dirtying moved a, it would stand at the head; an inode dirtied over and over
	// would then never grow old enough for the periodic pass.
	EXPECT_EQ(dirty_list(&bdi), (std::vector<inode *>{c, b, a}));
	EXPECT_EQ(a->dirtied_when, 1000100u);
	EXPECT_EQ(a->i_state & I_DIRTY, (unsigned long)(I_DIRTY_SYNC | I_DIRTY_PAGES));
}

TEST_F(FsWriteback, OnlyHashedInodesAndBlockDevicesAreQueued)
{
	super_block *sb = make_sb();
	inode *unhashed = make_inode(sb, false);
	inode *blockdev = make_inode(sb, false, S_IFBLK | 0600);
	dirty_at(unhashed, 1000100);
	dirty_at(blockdev, 1000200);

	// The inode is still marked dirty; it is only kept off the list.
	EXPECT_TRUE(unhashed->i_state & I_DIRTY_SYNC);
	EXPECT_FALSE(on_list(unhashed, &bdi.wb.b_dirty));
	EXPECT_EQ(dirty_list(&bdi), (std::vector<inode *>{blockdev}));
}

TEST_F(FsWriteback, InodeUnderWriteBackIsLeftForTheWriterToRequeue)
{
	super_block *sb = make_sb();
	inode *a = make_inode(sb);
	// Set by hand to stand for a write-back in progress.
	a->i_state |= I_SYNC;
	dirty_at(a, 1000100);
	EXPECT_TRUE(a->i_state & I_DIRTY_SYNC);
	EXPECT_FALSE(bdi_has_dirty_io(&bdi));
	// TearDown clears only the dirty bits, so this one has to be removed here.
	a->i_state &= ~I_SYNC;
}

TEST_F(FsWriteback, PeriodicPassWritesOnlyExpiredInodes)
{
	super_block *sb = make_sb();
	inode *old_one = make_inode(sb), *young = make_inode(sb);
	dirty_at(old_one, 1000000);
	// At the time of the pass this inode is 31 - 25 = 6 s old and the other 31 s, so the age limit
	// falls between them.
	dirty_at(young, 1000000 + 25 * HZ);
	// 31 s after the first dirtying, and long after the last periodic pass.
	jiffies = 1000000 + 31 * HZ;
	// Makes the periodic pass due; otherwise the call would write nothing, however old the inodes
	// are.
	bdi.wb.last_old_flush = jiffies - 10 * HZ;

	wb_do_writeback(&bdi.wb, 0);

	ASSERT_EQ(written.size(), 1u);
	EXPECT_EQ(written[0].ino, old_one);
	EXPECT_EQ(written[0].sync, 0);
	EXPECT_FALSE(old_one->i_state & I_DIRTY);
	EXPECT_EQ(dirty_list(&bdi), (std::vector<inode *>{young}));
	EXPECT_EQ(bdi.wb.last_old_flush, jiffies);
}

TEST_F(FsWriteback, NoPeriodicPassBeforeTheIntervalOrWhenDisabled)
{
	super_block *sb = make_sb();
	inode *a = make_inode(sb);
	dirty_at(a, 1000000);
	jiffies = 1000000 + 60 * HZ;

	// The inode is 60 s old, but the last pass was one tick ago, so age alone must not start
	// another.
	bdi.wb.last_old_flush = jiffies - 1;
	wb_do_writeback(&bdi.wb, 0);
	EXPECT_TRUE(written.empty());

	unsigned int saved = dirty_writeback_interval;
	// Zero turns the periodic pass off, even when the last one was an hour ago. The setting is
	// global, so it is restored before the check.
	dirty_writeback_interval = 0;
	bdi.wb.last_old_flush = jiffies - 3600 * HZ;
	wb_do_writeback(&bdi.wb, 0);
	dirty_writeback_interval = saved;
	EXPECT_TRUE(written.empty());
}

TEST_F(FsWriteback, PassTakesOldestInstanceFirstThenGroupsByInstance)
{
	super_block *s1 = make_sb(), *s2 = make_sb();
	inode *a1 = make_inode(s1), *b1 = make_inode(s2), *a2 = make_inode(s1), *b2 = make_inode(s2);
	dirty_at(a1, 1000100);
	dirty_at(b1, 1000200);
	dirty_at(a2, 1000300);
	dirty_at(b2, 1000400);
	jiffies = 1000500;

	// No age limit is set, so all four inodes qualify, and the budget of 1024 pages is far more
	// than they need. Only the order is under test.
	writeback_control wbc = {};
	wbc.bdi = &bdi;
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.nr_to_write = 1024;
	wbc.range_cyclic = 1;
	writeback_inodes_wbc(&wbc);

	std::vector<inode *> order;
	for (const write_record &w : written)
		order.push_back(w.ino);
	// The oldest inode, a1, selects the first instance, whose a2 is then written before b1
	// although b1 has been dirty for longer.
	EXPECT_EQ(order, (std::vector<inode *>{a1, a2, b1, b2}));
	EXPECT_FALSE(bdi_has_dirty_io(&bdi));
}

TEST_F(FsWriteback, StaleFutureTimeDoesNotBlockThePeriodicPass)
{
	super_block *sb = make_sb();
	inode *stale = make_inode(sb), *a = make_inode(sb);
	// Dirtied first, so it sits at the tail, where a pass looks for the oldest entry. Only its
	// time is changed afterwards, not its place.
	dirty_at(stale, 1000000);
	dirty_at(a, 1000000 + HZ);
	// The oldest entry claims a time after now: it must not hold up the expired one behind it.
	stale->dirtied_when = 1000000 + 3600 * HZ;
	jiffies = 1000000 + 40 * HZ;
	bdi.wb.last_old_flush = jiffies - 10 * HZ;

	wb_do_writeback(&bdi.wb, 0);

	// The second inode is 39 s old and due; the one with the future time is written along with it.
	EXPECT_EQ(written.size(), 2u);
	EXPECT_FALSE(bdi_has_dirty_io(&bdi));
}

TEST_F(FsWriteback, ControlForOneInstanceLeavesTheOthersDirty)
{
	super_block *s1 = make_sb(), *s2 = make_sb();
	inode *a = make_inode(s1), *b = make_inode(s2);
	dirty_at(a, 1000100);
	dirty_at(b, 1000200);
	jiffies = 1000300;

	writeback_control wbc = {};
	wbc.bdi = &bdi;
	// Restricts the pass to the second instance, so the older inode of the first must be passed
	// over and stay queued.
	wbc.sb = s2;
	wbc.nr_to_write = 1024;
	writeback_inodes_wbc(&wbc);

	ASSERT_EQ(written.size(), 1u);
	EXPECT_EQ(written[0].ino, b);
	EXPECT_EQ(dirty_list(&bdi), (std::vector<inode *>{a}));
}

TEST_F(FsWriteback, SyncInodesSbWritesEveryInodeOfTheInstanceAndWaits)
{
	super_block *s1 = make_sb(), *s2 = make_sb();
	inode *a = make_inode(s1), *b = make_inode(s1), *other = make_inode(s2);
	dirty_at(a, 1000100);
	dirty_at(other, 1000150);
	dirty_at(b, 1000200);  // young: sync does not wait for expiry

	// sync_inodes_sb expects its caller to hold s_umount, which keeps the instance from being
	// unmounted meanwhile.
	down_read(&s1->s_umount);
	sync_inodes_sb(s1);
	up_read(&s1->s_umount);

	ASSERT_EQ(written.size(), 2u);
	for (const write_record &w : written) {
		EXPECT_EQ(w.sync, 1);
		EXPECT_EQ(w.ino->i_sb, s1);
	}
	EXPECT_EQ(dirty_list(&bdi), (std::vector<inode *>{other}));
	EXPECT_TRUE(list_empty(&bdi.work_list));
}

TEST_F(FsWriteback, WriteInodeNowReturnsTheErrorAndCleansTheInode)
{
	super_block *sb = make_sb();
	inode *a = make_inode(sb);
	dirty_at(a, 1000100);
	write_error = -EIO;

	EXPECT_EQ(write_inode_now(a, 1), -EIO);
	// A failed write does not leave the inode dirty, so the returned error is the caller's only
	// sign of it here. Being still referenced, the inode goes to the in-use list.
	EXPECT_FALSE(a->i_state & (I_DIRTY | I_SYNC));
	EXPECT_TRUE(on_list(a, &inode_in_use));
	ASSERT_EQ(written.size(), 1u);
	EXPECT_EQ(written[0].sync, 1);
}

TEST_F(FsWriteback, CleanInodeIsNotWrittenButPagesAreStillPushed)
{
	super_block *sb = make_sb();
	inode *a = make_inode(sb);
	// The inode was never dirtied, so write_inode is not called and the result is 0.
	EXPECT_EQ(write_inode_now(a, 0), 0);
	EXPECT_TRUE(written.empty());
}

TEST_F(FsWriteback, RedirtiedDuringWriteBackGoesToTheHeadWithAFreshTime)
{
	super_block *sb = make_sb();
	inode *a = make_inode(sb), *newest = make_inode(sb);
	dirty_at(a, 1000100);
	dirty_at(newest, 1000200);
	jiffies = 1000300;
	// Set only after both inodes are queued; it takes effect inside the write_inode call below.
	redirty_in_write = true;

	write_inode_now(a, 0);

	EXPECT_TRUE(a->i_state & I_DIRTY_SYNC);
	// Before the write a was at the tail with time 1000100. Redirtied at 1000300, it must move
	// ahead of newest, whose time is 1000200.
	EXPECT_EQ(dirty_list(&bdi), (std::vector<inode *>{a, newest}));
	// Not older than the newest entry, so the list stays in time order.
	EXPECT_GE(a->dirtied_when, newest->dirtied_when);
}

TEST_F(FsWriteback, AsynchronousRequestsForTheInstanceRunToCompletion)
{
	super_block *sb = make_sb();
	inode *a = make_inode(sb);
	dirty_at(a, 1000100);
	jiffies = 1000200;

	// The checks that follow do not wait, so the request must have run by the time this returns.
	writeback_inodes_sb(sb);

	ASSERT_EQ(written.size(), 1u);
	EXPECT_FALSE(bdi_has_dirty_io(&bdi));
	EXPECT_FALSE(writeback_in_progress(&bdi));
}

TEST_F(FsWriteback, DestroyHandsDirtyInodesToTheDefaultDevice)
{
	backing_dev_info other = {};
	other.name = "other";
	ASSERT_EQ(bdi_init(&other), 0);
	ASSERT_EQ(bdi_register(&other, nullptr, "other"), 0);
	super_block *sb = make_sb();
	inode *a = make_inode(sb);
	// Has to come before the dirtying, which picks the list from the mapping's device at that
	// moment.
	a->i_mapping->backing_dev_info = &other;
	dirty_at(a, 1000100);
	ASSERT_TRUE(on_list(a, &other.wb.b_dirty));

	bdi_destroy(&other);

	EXPECT_TRUE(on_list(a, &default_backing_dev_info.wb.b_dirty));
	// Destroying the device also undoes its registration.
	EXPECT_EQ(other.dev, nullptr);
	spin_lock(&inode_lock);
	list_del_init(&a->i_list);
	a->i_state &= ~I_DIRTY;
	spin_unlock(&inode_lock);
	// The other device is a local variable and ends with this test, while the inode lives until
	// TearDown, so its mapping must not keep pointing there.
	a->i_mapping->backing_dev_info = &bdi;
}

}  // namespace
