// The flushing calls: syncing one instance writes and then waits, read-only instances and
// instances without a backing device are left alone, fsync needs the file's operation, and
// sync_file_range checks its range before it looks at the descriptor.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vfs_world.h"

#include <quorv/backing-dev.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/rwsem.h>
#include <quorv/writeback.h>

namespace {

std::vector<int> sync_fs_calls;
int fsync_calls;

int record_sync_fs(super_block *, int wait)
{
	sync_fs_calls.push_back(wait);
	return 0;
}

int record_fsync(file *, dentry *, int)
{
	fsync_calls++;
	return 0;
}

const super_operations sync_sops = {
	.sync_fs = record_sync_fs,
};

class SyncTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		sync_fs_calls.clear();
		fsync_calls = 0;
		bdi = {};
		bdi.name = "sync";
		ASSERT_EQ(bdi_init(&bdi), 0);
		// The device core and the "bdi" class exist from start-up on: the program makes them once.
		ASSERT_EQ(device_core_up(), 0);
		static const int bdi_class_made = bdi_class_init();
		ASSERT_EQ(bdi_class_made, 0);
		ASSERT_EQ(bdi_register(&bdi, nullptr, "sync"), 0);
		INIT_LIST_HEAD(&sb.s_inodes);
		INIT_LIST_HEAD(&sb.s_list);
		init_rwsem(&sb.s_umount);
		sb.s_op = &sync_sops;
		sb.s_count = S_BIAS;
		sb.s_bdi = &bdi;
	}
	void TearDown() override
	{
		bdi_destroy(&bdi);
		vfs_world_down();
	}

	int sync(super_block *s)
	{
		down_read(&s->s_umount);
		int ret = sync_filesystem(s);
		up_read(&s->s_umount);
		return ret;
	}

	backing_dev_info bdi{};
	super_block sb{};
};

TEST_F(SyncTest, SyncFilesystemStartsThenWaits)
{
	EXPECT_EQ(sync(&sb), 0);
	EXPECT_EQ(sync_fs_calls, (std::vector<int>{0, 1}));
}

TEST_F(SyncTest, ReadOnlyOrDevicelessInstancesAreLeftAlone)
{
	sb.s_flags = MS_RDONLY;
	EXPECT_EQ(sync(&sb), 0);
	sb.s_flags = 0;
	sb.s_bdi = nullptr;
	EXPECT_EQ(sync(&sb), 0);
	EXPECT_TRUE(sync_fs_calls.empty());
}

TEST_F(SyncTest, FsyncNeedsTheOperationAndCountsNothingWithout)
{
	inode in{};
	mutex_init(&in.i_mutex);
	in.i_mapping = &in.i_data;
	in.i_data.host = &in;
	dentry d{};
	d.d_inode = &in;

	file_operations no_fsync = {};
	file f{};
	f.f_op = &no_fsync;
	f.f_mapping = &in.i_data;
	EXPECT_EQ(vfs_fsync(&f, &d, 0), -EINVAL);

	file_operations with_fsync = {};
	with_fsync.fsync = record_fsync;
	f.f_op = &with_fsync;
	EXPECT_EQ(vfs_fsync(&f, &d, 1), 0);
	// Without a file the dentry's inode supplies the operations.
	in.i_fop = &with_fsync;
	EXPECT_EQ(vfs_fsync(nullptr, &d, 0), 0);
	EXPECT_EQ(fsync_calls, 2);
}

TEST_F(SyncTest, SyncFileRangeChecksFlagsAndRangeFirst)
{
	struct Case {
		loff_t offset, nbytes;
		unsigned flags;
		long ret;
	} cases[] = {
		{0, 10, 0x8, -EINVAL},
		{-1, 10, SYNC_FILE_RANGE_WRITE, -EINVAL},
		{10, -20, SYNC_FILE_RANGE_WRITE, -EINVAL},
		{0x7fffffffffffff00LL, 0x200, SYNC_FILE_RANGE_WRITE, -EINVAL},
		// Beyond the page-cache index range: nothing to do, not even a descriptor to find.
		{1LL << 44, 10, SYNC_FILE_RANGE_WRITE, 0},
		{0, 10, SYNC_FILE_RANGE_WRITE, -EBADF},
	};
	for (const Case &c : cases)
		EXPECT_EQ(sys_sync_file_range(40, c.offset, c.nbytes, c.flags), c.ret)
			<< c.offset << " " << c.nbytes << " " << c.flags;
}

}  // namespace
