// Disk quota on a bare instance: a format that keeps its records in memory, both types on with
// limits, inodes charged through the generic operations table.
#include <gtest/gtest.h>

#include "capable_host.h"
#include "host_kernel.h"
#include "vfs_world.h"

#include <quorv/bitops.h>
#include <quorv/quota.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>

#include "../../../fs/quota/dquot_internal.h"

extern "C" int shrink_dqcache_memory(int count);

namespace {

// What the format holds for an id: the limits read into a new record.
struct stored {
	int type;
	unsigned int id;
	mem_dqblk blk;
};
stored file_records[8];
int n_file_records, reads, commits, releases;

int mem_read(dquot *dq)
{
	reads++;
	for (int i = 0; i < n_file_records; i++)
		if (file_records[i].type == dq->dq_type && file_records[i].id == dq->dq_id)
			dq->dq_dqb = file_records[i].blk;
	return 0;
}
int mem_commit(dquot *dq)
{
	commits++;
	dq->dq_off = 1;
	return 0;
}
int mem_release(dquot *)
{
	releases++;
	return 0;
}
int mem_info(super_block *, int) { return 0; }

const quota_format_ops mem_format = {
	.check_quota_file = nullptr,
	.read_file_info = mem_info,
	.write_file_info = mem_info,
	.free_file_info = mem_info,
	.read_dqblk = mem_read,
	.commit_dqblk = mem_commit,
	.release_dqblk = mem_release,
};

void set_limits(int type, unsigned int id, mem_dqblk blk)
{
	file_records[n_file_records++] = {type, id, blk};
}

// The record cache start-up makes, once for every test of this program (both files).
class DquotCacheEnv : public ::testing::Environment {
	void SetUp() override
	{
		static bool made;
		if (!made)
			dquot_cache_init();
		made = true;
	}
};
const auto *const dquot_cache_env = ::testing::AddGlobalTestEnvironment(new DquotCacheEnv);

class QuotaTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		static bool skb_ready;
		if (!skb_ready) {
			skb_init();  // warnings are composed as netlink messages
			skb_ready = true;
		}
		host_set_capable(false);
		n_file_records = reads = commits = releases = 0;
		sb = static_cast<super_block *>(kzalloc(sizeof(super_block), GFP_KERNEL));
		strcpy(sb->s_id, "quotafs");
		mutex_init(&sb->s_dquot.dqio_mutex);
		mutex_init(&sb->s_dquot.dqonoff_mutex);
		init_rwsem(&sb->s_dquot.dqptr_sem);
		sb->dq_op = &dquot_operations;
		for (int t = 0; t < MAXQUOTAS; t++) {
			info[t] = {};
			info[t].dqi_fmt_id = 2;
			info[t].dqi_bgrace = info[t].dqi_igrace = 7 * 24 * 3600;
			INIT_LIST_HEAD(&info[t].dqi_dirty_list);
			sb->s_dquot.info[t] = &info[t];
			sb->s_dquot.ops[t] = &mem_format;
			sb->s_dquot.flags |=
				dquot_state_flag(DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED, t);
		}
	}
	void TearDown() override
	{
		for (inode *i : inodes) {
			dquot_drop(i);
			kfree(i);
		}
		shrink_dqcache_memory(1 << 20);
		EXPECT_EQ(dqstats.allocated_dquots, 0);
		kfree(sb);
		vfs_world_down();
	}
	inode *file(uid_t uid, gid_t gid)
	{
		auto *i = static_cast<inode *>(kzalloc(sizeof(inode), GFP_KERNEL));
		inode_init_once(i);
		i->i_sb = sb;
		i->i_uid = uid;
		i->i_gid = gid;
		inodes.push_back(i);
		EXPECT_EQ(dquot_initialize(i, -1), 0);
		return i;
	}
	super_block *sb = nullptr;
	mem_dqinfo info[MAXQUOTAS];
	std::vector<inode *> inodes;
};

mem_dqblk space_limits(u64 soft, u64 hard)
{
	mem_dqblk b = {};
	b.dqb_bsoftlimit = soft;
	b.dqb_bhardlimit = hard;
	return b;
}

TEST_F(QuotaTest, UsageAtTheHardLimitPassesOneByteMoreFailsAndWarnsOnce)
{
	set_limits(USRQUOTA, 1000, space_limits(0, 4096));
	inode *f = file(1000, 50);
	dquot *user = f->i_dquot[USRQUOTA], *group = f->i_dquot[GRPQUOTA];
	ASSERT_NE(user, nullptr);
	ASSERT_NE(group, nullptr);

	EXPECT_EQ(dquot_alloc_space(f, 4096, 1), QUOTA_OK);
	EXPECT_EQ(user->dq_dqb.dqb_curspace, 4096);
	EXPECT_EQ(group->dq_dqb.dqb_curspace, 4096);
	EXPECT_EQ(inode_get_bytes(f), 4096);
	EXPECT_FALSE(test_bit(DQ_BLKS_B, &user->dq_flags));

	// Refused: nothing charged to either type, the warning given once for the excursion.
	EXPECT_EQ(dquot_alloc_space(f, 1, 1), NO_QUOTA);
	EXPECT_EQ(user->dq_dqb.dqb_curspace, 4096);
	EXPECT_EQ(group->dq_dqb.dqb_curspace, 4096);
	EXPECT_EQ(inode_get_bytes(f), 4096);
	EXPECT_TRUE(test_bit(DQ_BLKS_B, &user->dq_flags));
	EXPECT_EQ(dquot_alloc_space(f, 1, 1), NO_QUOTA);

	// Falling back below the limit allows the next warning and the next charge.
	dquot_free_space(f, 96);
	EXPECT_FALSE(test_bit(DQ_BLKS_B, &user->dq_flags));
	EXPECT_EQ(dquot_alloc_space(f, 96, 1), QUOTA_OK);
	EXPECT_EQ(user->dq_dqb.dqb_curspace, 4096);
}

TEST_F(QuotaTest, SoftLimitStartsTheGraceTimeUnlessPreallocating)
{
	mem_dqblk b = {};
	b.dqb_isoftlimit = 2;
	set_limits(GRPQUOTA, 50, b);
	set_limits(USRQUOTA, 7, space_limits(100, 0));
	inode *f = file(7, 50);
	dquot *user = f->i_dquot[USRQUOTA], *group = f->i_dquot[GRPQUOTA];

	EXPECT_EQ(dquot_alloc_inode(f, 2), QUOTA_OK);
	EXPECT_EQ(group->dq_dqb.dqb_itime, 0u);
	unsigned long before = get_seconds();
	EXPECT_EQ(dquot_alloc_inode(f, 1), QUOTA_OK);
	EXPECT_GE(group->dq_dqb.dqb_itime, before + info[GRPQUOTA].dqi_igrace);
	EXPECT_EQ(group->dq_dqb.dqb_curinodes, 3);
	// Back at the soft limit: the grace time stops.
	dquot_free_inode(f, 1);
	EXPECT_EQ(group->dq_dqb.dqb_itime, 0u);

	// Preallocation never starts a grace time: it fails at the soft limit instead.
	EXPECT_EQ(dquot_alloc_space(f, 100, 0), QUOTA_OK);
	EXPECT_EQ(dquot_alloc_space(f, 1, 0), NO_QUOTA);
	EXPECT_EQ(user->dq_dqb.dqb_btime, 0u);
	EXPECT_FALSE(test_bit(DQ_BLKS_B, &user->dq_flags));
	EXPECT_EQ(dquot_alloc_space(f, 1, 1), QUOTA_OK);
	EXPECT_NE(user->dq_dqb.dqb_btime, 0u);
}

TEST_F(QuotaTest, ResourceCapabilityPassesHardLimitsExceptUnderRootSquash)
{
	set_limits(USRQUOTA, 0, space_limits(0, 10));
	inode *f = file(0, 0);
	host_set_capable(true);
	EXPECT_EQ(dquot_alloc_space(f, 20, 1), QUOTA_OK);

	info[USRQUOTA].dqi_fmt_id = QFMT_VFS_OLD;
	info[USRQUOTA].dqi_flags |= V1_DQF_RSQUASH;
	EXPECT_EQ(dquot_alloc_space(f, 1, 1), NO_QUOTA);
	// Limits not enabled for the type: nothing is checked.
	sb->s_dquot.flags &= ~dquot_state_flag(DQUOT_LIMITS_ENABLED, USRQUOTA);
	EXPECT_EQ(dquot_alloc_space(f, 1, 1), QUOTA_OK);
	EXPECT_EQ(f->i_dquot[USRQUOTA]->dq_dqb.dqb_curspace, 21);
}

TEST_F(QuotaTest, FreeingMoreThanChargedStopsAtZero)
{
	inode *f = file(3, 3);
	inode_add_bytes(f, 1024);  // bytes the file had before quota was on
	dquot_alloc_space(f, 10, 1);
	dquot_free_space(f, 512);
	EXPECT_EQ(f->i_dquot[USRQUOTA]->dq_dqb.dqb_curspace, 0);
	dquot_free_inode(f, 1);
	EXPECT_EQ(f->i_dquot[GRPQUOTA]->dq_dqb.dqb_curinodes, 0);
}

TEST_F(QuotaTest, OwnerChangeMovesTheChargesOrFailsLeavingBothRecords)
{
	set_limits(USRQUOTA, 20, space_limits(0, 100));
	inode *f = file(10, 5);
	ASSERT_EQ(dquot_alloc_inode(f, 1), QUOTA_OK);
	ASSERT_EQ(dquot_alloc_space(f, 150, 1), QUOTA_OK);
	dquot *old_user = f->i_dquot[USRQUOTA];
	dqget(sb, 10, USRQUOTA);  // keep the old record to look at it after the move

	iattr to_full = {};
	to_full.ia_valid = ATTR_UID;
	to_full.ia_uid = 20;
	EXPECT_EQ(vfs_dq_transfer(f, &to_full), 1);
	EXPECT_EQ(f->i_dquot[USRQUOTA], old_user);
	EXPECT_EQ(old_user->dq_dqb.dqb_curspace, 150);
	dquot *full = dqget(sb, 20, USRQUOTA);
	EXPECT_EQ(full->dq_dqb.dqb_curspace, 0);
	EXPECT_TRUE(test_bit(DQ_BLKS_B, &full->dq_flags));
	dqput(full);

	iattr to_free = {};
	to_free.ia_valid = ATTR_UID | ATTR_GID;
	to_free.ia_uid = 30;
	to_free.ia_gid = 5;  // unchanged: the group keeps its record
	dquot *group = f->i_dquot[GRPQUOTA];
	EXPECT_EQ(vfs_dq_transfer(f, &to_free), 0);
	EXPECT_EQ(f->i_dquot[GRPQUOTA], group);
	dquot *now_user = f->i_dquot[USRQUOTA];
	EXPECT_EQ(now_user->dq_id, 30u);
	EXPECT_EQ(now_user->dq_dqb.dqb_curspace, 150);
	EXPECT_EQ(now_user->dq_dqb.dqb_curinodes, 1);
	EXPECT_EQ(old_user->dq_dqb.dqb_curspace, 0);
	EXPECT_EQ(old_user->dq_dqb.dqb_curinodes, 0);
	dqput(old_user);
}

TEST_F(QuotaTest, CachedRecordsAreReadOnceAndWrittenWhenModified)
{
	int hits = dqstats.cache_hits, allocated = dqstats.allocated_dquots;
	dquot *a = dqget(sb, 77, USRQUOTA);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(reads, 1);
	EXPECT_EQ(commits, 1);  // the first write gives it its place in the file
	EXPECT_TRUE(test_bit(DQ_ACTIVE_B, &a->dq_flags));
	dqput(a);
	EXPECT_FALSE(test_bit(DQ_ACTIVE_B, &a->dq_flags));
	EXPECT_EQ(releases, 1);

	// Unreferenced but cached: the same record again, counted as a hit, not read again.
	dquot *b = dqget(sb, 77, USRQUOTA);
	EXPECT_EQ(b, a);
	EXPECT_EQ(dqstats.cache_hits, hits + 1);
	EXPECT_EQ(dqstats.allocated_dquots, allocated + 1);
	EXPECT_EQ(reads, 1);
	EXPECT_EQ(commits, 1);
	b->dq_dqb.dqb_curspace = 5;
	dquot_mark_dquot_dirty(b);
	EXPECT_FALSE(list_empty(&info[USRQUOTA].dqi_dirty_list));
	commits = 0;
	dqput(b);
	EXPECT_EQ(commits, 1);
	EXPECT_TRUE(list_empty(&info[USRQUOTA].dqi_dirty_list));

	// A type that is not active gives no record; nor does a no-quota inode get one.
	sb->s_dquot.flags |= dquot_state_flag(DQUOT_SUSPENDED, GRPQUOTA);
	EXPECT_EQ(dqget(sb, 1, GRPQUOTA), nullptr);
	inode *f = file(1, 1);
	EXPECT_EQ(f->i_dquot[GRPQUOTA], nullptr);
	EXPECT_NE(f->i_dquot[USRQUOTA], nullptr);
	dquot_drop(f);
	f->i_flags |= S_NOQUOTA;
	dquot_initialize(f, -1);
	EXPECT_EQ(f->i_dquot[USRQUOTA], nullptr);
	EXPECT_EQ(dquot_alloc_space(f, 1 << 20, 1), QUOTA_OK);
	EXPECT_EQ(inode_get_bytes(f), 1 << 20);
}

}  // namespace
