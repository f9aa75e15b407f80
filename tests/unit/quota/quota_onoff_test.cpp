// Quota turned on and off on a ramfs instance whose quota I/O lands in memory: the checks on
// the quota file and format, the two formats' files as the quota tools lay them out, limits and
// grace times through the generic control table, suspension across a read-only remount, and
// the control call's checks.
#include <gtest/gtest.h>

#include "capable_host.h"
#include "ramfs_world.h"
#include "umh_host.h"

#include <quorv/bitops.h>
#include <quorv/quota.h>
#include <quorv/quotactl.h>
#include <quorv/syscalls.h>
#include <quorv/timekeeping.h>

#include "../../../fs/quota/formats/quota_formats.h"

namespace {

std::vector<unsigned char> qfile[MAXQUOTAS];

ssize_t mem_quota_read(super_block *, int type, char *buf, size_t len, loff_t off)
{
	const auto &f = qfile[type];
	if (off >= (loff_t)f.size())
		return 0;
	size_t n = std::min(len, size_t(f.size() - off));
	memcpy(buf, f.data() + off, n);
	return (ssize_t)n;
}

ssize_t mem_quota_write(super_block *, int type, const char *buf, size_t len, loff_t off)
{
	auto &f = qfile[type];
	if (f.size() < size_t(off) + len)
		f.resize(size_t(off) + len);
	memcpy(f.data() + off, buf, len);
	return (ssize_t)len;
}

quota_format_type v1_type = {QFMT_VFS_OLD, &v1_format_ops, nullptr, nullptr};
quota_format_type v2_type = {QFMT_VFS_V0, &v2_format_ops, nullptr, nullptr};

std::string requested;

int load_v2(const char *name)
{
	requested = name;
	if (strcmp(name, "quota_v2"))
		return -ENOENT;
	return register_quota_format(&v2_type);
}

template <typename T> T at(int type, size_t off)
{
	T v{};
	if (off + sizeof(T) <= qfile[type].size())
		memcpy(&v, qfile[type].data() + off, sizeof(T));
	return v;
}

// An empty format-2 file as the tools start one: header, information, an empty tree root.
std::vector<unsigned char> empty_v2_file(int type)
{
	std::vector<unsigned char> f(2048);
	u32 head[2] = {type == USRQUOTA ? 0xd9c01f11u : 0xd9c01927u, 0};
	u32 info[6] = {604800, 604800, 0, 2, 0, 0};
	memcpy(f.data(), head, sizeof(head));
	memcpy(f.data() + 8, info, sizeof(info));
	return f;
}

class QuotaMount : public RamfsWorld {
protected:
	void SetUp() override
	{
		RamfsWorld::SetUp();
		host_set_capable(true);
		sb = mnt->mnt_sb;
		saved_ops = sb->s_op;
		ops = *sb->s_op;
		ops.quota_read = mem_quota_read;
		ops.quota_write = mem_quota_write;
		sb->s_op = &ops;
		for (auto &f : qfile)
			f.clear();
		register_quota_format(&v1_type);
		ASSERT_EQ(sys_mkdir("/dir", 0755), 0);
		make_file("/quota.user");
		make_file("/quota.group");
	}
	void TearDown() override
	{
		vfs_quota_off(sb, -1, 0);
		unregister_quota_format(&v1_type);
		unregister_quota_format(&v2_type);
		sb->s_op = saved_ops;
		RamfsWorld::TearDown();
	}
	void make_file(const char *name)
	{
		file *f = filp_open(name, O_CREAT | O_WRONLY, 0600);
		ASSERT_FALSE(IS_ERR(f));
		filp_close(f, nullptr);
	}
	int on(int type, int fmt, const char *name = nullptr)
	{
		char buf[64];
		strcpy(buf, name ? name : type == USRQUOTA ? "/quota.user" : "/quota.group");
		return vfs_quota_on(sb, type, fmt, buf, 0);
	}
	if_dqblk limits(u64 bsoft, u64 bhard, u64 isoft, u64 ihard)
	{
		if_dqblk d = {};
		d.dqb_bsoftlimit = bsoft;
		d.dqb_bhardlimit = bhard;
		d.dqb_isoftlimit = isoft;
		d.dqb_ihardlimit = ihard;
		d.dqb_valid = QIF_LIMITS;
		return d;
	}
	super_block *sb = nullptr;
	const super_operations *saved_ops = nullptr;
	super_operations ops{};
};

TEST_F(QuotaMount, TurningOnChecksTheFileAndTheFormat)
{
	struct Case {
		const char *name;
		int fmt;
		int expect;
		const char *requested;
	} cases[] = {
		{"/dir", QFMT_VFS_OLD, -EACCES, ""},
		{"/missing", QFMT_VFS_OLD, -ENOENT, ""},
		{"/quota.user", 3, -ESRCH, ""},            // no module has this number
		{"/quota.user", QFMT_VFS_V0, -EINVAL, "quota_v2"},  // loaded, but no format-2 magic
		{"/quota.user", QFMT_VFS_OLD, 0, ""},
		{"/quota.user", QFMT_VFS_OLD, -EBUSY, ""},
	};
	host_module_loader = load_v2;
	for (const Case &c : cases) {
		unregister_quota_format(&v2_type);
		requested.clear();
		EXPECT_EQ(on(USRQUOTA, c.fmt, c.name), c.expect) << c.name << " " << c.fmt;
		EXPECT_EQ(requested, c.requested) << c.name << " " << c.fmt;
	}
	EXPECT_TRUE(sb_has_quota_active(sb, USRQUOTA));
	EXPECT_FALSE(sb_has_quota_active(sb, GRPQUOTA));

	// A file of another instance.
	vfsmount *other = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
	ASSERT_FALSE(IS_ERR(other));
	path p = {other, other->mnt_root};
	EXPECT_EQ(vfs_quota_on_path(sb, GRPQUOTA, QFMT_VFS_OLD, &p), -EXDEV);
	mntput(other);
}

TEST_F(QuotaMount, TheQuotaFileIsExemptWhileOnAndLimitsTurnOnOverUsage)
{
	ASSERT_EQ(on(USRQUOTA, QFMT_VFS_OLD), 0);
	inode *qf = sb->s_dquot.files[USRQUOTA];
	ASSERT_NE(qf, nullptr);
	EXPECT_EQ(qf->i_flags & 0x2a, 0x2au);

	// Limits off keeps usage counting; asking for usage again is refused, limits come back.
	EXPECT_EQ(vfs_quota_disable(sb, USRQUOTA, DQUOT_LIMITS_ENABLED), 0);
	EXPECT_TRUE(sb_has_quota_active(sb, USRQUOTA));
	EXPECT_FALSE(sb_has_quota_limits_enabled(sb, USRQUOTA));
	EXPECT_EQ(vfs_quota_enable(qf, USRQUOTA, QFMT_VFS_OLD, DQUOT_USAGE_ENABLED), -EBUSY);
	EXPECT_EQ(vfs_quota_enable(qf, USRQUOTA, QFMT_VFS_OLD, DQUOT_LIMITS_ENABLED), 0);
	EXPECT_TRUE(sb_has_quota_limits_enabled(sb, USRQUOTA));
	// Usage off without limits is no state quota can be in.
	EXPECT_EQ(vfs_quota_disable(sb, USRQUOTA, DQUOT_USAGE_ENABLED), -EINVAL);

	__iget(qf);
	EXPECT_EQ(vfs_quota_off(sb, USRQUOTA, 0), 0);
	EXPECT_EQ(sb->s_dquot.files[USRQUOTA], nullptr);
	EXPECT_EQ(qf->i_flags & 0x2a, 0u);
	EXPECT_EQ(dqstats.allocated_dquots, 0);
	iput(qf);

	// A file system turning quota on at mount time names the file in its root.
	char missing[] = "quota.none", user[] = "quota.user";
	EXPECT_EQ(vfs_quota_on_mount(sb, missing, QFMT_VFS_OLD, USRQUOTA), -ENOENT);
	EXPECT_EQ(vfs_quota_on_mount(sb, user, QFMT_VFS_OLD, USRQUOTA), 0);
	EXPECT_EQ(sb->s_dquot.files[USRQUOTA], qf);
}

TEST_F(QuotaMount, LimitsAndGraceTimesReachTheFormatOneFile)
{
	ASSERT_EQ(on(USRQUOTA, QFMT_VFS_OLD), 0);
	if_dqblk d = limits(10, 20, 5, 8);
	ASSERT_EQ(vfs_set_dqblk(sb, USRQUOTA, 1000, &d), 0);
	if_dqinfo ii = {3600, 7200, 0, IIF_BGRACE | IIF_IGRACE};
	ASSERT_EQ(vfs_set_dqinfo(sb, USRQUOTA, &ii), 0);
	ASSERT_EQ(vfs_quota_sync(sb, -1), 0);

	// Record of id N at 32 * N: block limits, blocks, inode limits, inodes, grace ends.
	EXPECT_EQ(at<u32>(USRQUOTA, 32000 + 0), 20u);
	EXPECT_EQ(at<u32>(USRQUOTA, 32000 + 4), 10u);
	EXPECT_EQ(at<u32>(USRQUOTA, 32000 + 12), 8u);
	EXPECT_EQ(at<u32>(USRQUOTA, 32000 + 16), 5u);
	// Id 0's grace ends are the grace times.
	EXPECT_EQ(at<u32>(USRQUOTA, 24), 3600u);
	EXPECT_EQ(at<u32>(USRQUOTA, 28), 7200u);

	// Read back from the file after quota off and on.
	ASSERT_EQ(vfs_quota_off(sb, USRQUOTA, 0), 0);
	ASSERT_EQ(on(USRQUOTA, QFMT_VFS_OLD), 0);
	if_dqblk got;
	ASSERT_EQ(vfs_get_dqblk(sb, USRQUOTA, 1000, &got), 0);
	EXPECT_EQ(got.dqb_bsoftlimit, 10u);
	EXPECT_EQ(got.dqb_bhardlimit, 20u);
	EXPECT_EQ(got.dqb_isoftlimit, 5u);
	EXPECT_EQ(got.dqb_ihardlimit, 8u);
	EXPECT_EQ(got.dqb_valid, u32(QIF_ALL));
	ASSERT_EQ(vfs_get_dqinfo(sb, USRQUOTA, &ii), 0);
	EXPECT_EQ(ii.dqi_bgrace, 3600u);
	EXPECT_EQ(ii.dqi_igrace, 7200u);
}

TEST_F(QuotaMount, FormatTwoRecordsSitInTheTreeAndLeaveIt)
{
	qfile[GRPQUOTA] = empty_v2_file(GRPQUOTA);
	register_quota_format(&v2_type);
	ASSERT_EQ(on(GRPQUOTA, QFMT_VFS_V0), 0);
	if_dqblk d = limits(100, 200, 0, 0);
	ASSERT_EQ(vfs_set_dqblk(sb, GRPQUOTA, 1000, &d), 0);
	ASSERT_EQ(vfs_quota_sync(sb, GRPQUOTA), 0);

	// Four tree levels on the id's bytes (0, 0, 3, 232) in new blocks 2 to 4, then a data block.
	EXPECT_EQ(at<u32>(GRPQUOTA, 1024 + 0 * 4), 2u);
	EXPECT_EQ(at<u32>(GRPQUOTA, 2048 + 0 * 4), 3u);
	EXPECT_EQ(at<u32>(GRPQUOTA, 3072 + 3 * 4), 4u);
	EXPECT_EQ(at<u32>(GRPQUOTA, 4096 + 232 * 4), 5u);
	EXPECT_EQ(at<u16>(GRPQUOTA, 5120 + 8), 1u);        // entries in the data block
	EXPECT_EQ(at<u32>(GRPQUOTA, 5120 + 16), 1000u);    // the record's id
	EXPECT_EQ(at<u32>(GRPQUOTA, 5120 + 16 + 16), 200u);  // block hard limit
	EXPECT_EQ(at<u32>(GRPQUOTA, 5120 + 16 + 20), 100u);  // block soft limit
	EXPECT_EQ(at<u32>(GRPQUOTA, 8 + 12), 6u);          // blocks in the file
	EXPECT_EQ(at<u32>(GRPQUOTA, 8 + 20), 5u);          // the data block has free records

	// A second id in the same data block.
	ASSERT_EQ(vfs_set_dqblk(sb, GRPQUOTA, 1001, &d), 0);
	ASSERT_EQ(vfs_quota_sync(sb, GRPQUOTA), 0);
	EXPECT_EQ(at<u32>(GRPQUOTA, 4096 + 233 * 4), 5u);
	EXPECT_EQ(at<u16>(GRPQUOTA, 5120 + 8), 2u);

	// No limits and no usage: the records leave, and the emptied blocks go to the free list.
	if_dqblk none = limits(0, 0, 0, 0);
	ASSERT_EQ(vfs_set_dqblk(sb, GRPQUOTA, 1001, &none), 0);
	EXPECT_EQ(at<u32>(GRPQUOTA, 4096 + 233 * 4), 0u);
	ASSERT_EQ(vfs_set_dqblk(sb, GRPQUOTA, 1000, &none), 0);
	ASSERT_EQ(vfs_quota_sync(sb, GRPQUOTA), 0);
	EXPECT_EQ(at<u32>(GRPQUOTA, 1024), 0u);
	EXPECT_EQ(at<u32>(GRPQUOTA, 8 + 16), 2u);  // free-block list head
	EXPECT_EQ(at<u32>(GRPQUOTA, 8 + 20), 0u);  // no data block with free records

	// Off and on again: an id set now reuses the freed blocks.
	ASSERT_EQ(vfs_quota_off(sb, GRPQUOTA, 0), 0);
	ASSERT_EQ(on(GRPQUOTA, QFMT_VFS_V0), 0);
	ASSERT_EQ(vfs_set_dqblk(sb, GRPQUOTA, 7, &d), 0);
	ASSERT_EQ(vfs_quota_sync(sb, GRPQUOTA), 0);
	EXPECT_EQ(at<u32>(GRPQUOTA, 8 + 12), 6u);
	if_dqblk got;
	ASSERT_EQ(vfs_get_dqblk(sb, GRPQUOTA, 7, &got), 0);
	EXPECT_EQ(got.dqb_bhardlimit, 200u);
	ASSERT_EQ(vfs_get_dqblk(sb, GRPQUOTA, 1000, &got), 0);
	EXPECT_EQ(got.dqb_bhardlimit, 0u);
}

TEST_F(QuotaMount, SettingLimitsChecksTheRangeAndStartsOrStopsGrace)
{
	ASSERT_EQ(on(USRQUOTA, QFMT_VFS_OLD), 0);
	if_dqblk big = limits(0, 1ULL << 32, 0, 0);
	EXPECT_EQ(vfs_set_dqblk(sb, USRQUOTA, 5, &big), -ERANGE);
	big = limits(0, 0, 1ULL << 32, 0);
	EXPECT_EQ(vfs_set_dqblk(sb, USRQUOTA, 5, &big), -ERANGE);

	struct Case {
		u64 space, soft;
		bool grace_runs;
	} cases[] = {
		{9 * 1024, 10, false},
		{10 * 1024, 10, true},  // usage not below the soft limit
		{11 * 1024, 10, true},
		{11 * 1024, 0, false},   // no soft limit
	};
	for (const Case &c : cases) {
		if_dqblk d = limits(c.soft, 0, 0, 0);
		d.dqb_curspace = c.space;
		d.dqb_valid |= QIF_SPACE;
		ASSERT_EQ(vfs_set_dqblk(sb, USRQUOTA, 5, &d), 0);
		if_dqblk got;
		ASSERT_EQ(vfs_get_dqblk(sb, USRQUOTA, 5, &got), 0);
		EXPECT_EQ(got.dqb_curspace, c.space);
		if (c.grace_runs)
			EXPECT_GE(got.dqb_btime, get_seconds() + 7 * 24 * 3600 - 5);
		else
			EXPECT_EQ(got.dqb_btime, 0u);
	}

	// All limits zero: the record only counts.
	dquot *dq = dqget(sb, 5, USRQUOTA);
	ASSERT_NE(dq, nullptr);
	EXPECT_TRUE(test_bit(DQ_FAKE_B, &dq->dq_flags));
	dqput(dq);
}

TEST_F(QuotaMount, ReadOnlyRemountSuspendsBothTypesAndReadWriteResumes)
{
	ASSERT_EQ(on(USRQUOTA, QFMT_VFS_OLD), 0);
	ASSERT_EQ(on(GRPQUOTA, QFMT_VFS_OLD), 0);
	ASSERT_EQ(vfs_quota_disable(sb, GRPQUOTA, DQUOT_LIMITS_ENABLED), 0);
	if_dqblk d = limits(1, 2, 3, 4);
	ASSERT_EQ(vfs_set_dqblk(sb, USRQUOTA, 42, &d), 0);
	inode *files[MAXQUOTAS] = {sb->s_dquot.files[0], sb->s_dquot.files[1]};

	down_write(&sb->s_umount);
	ASSERT_EQ(do_remount_sb(sb, MS_RDONLY, nullptr, 0), 0);
	for (int t = 0; t < MAXQUOTAS; t++) {
		EXPECT_FALSE(sb_has_quota_active(sb, t));
		EXPECT_EQ(sb->s_dquot.files[t], files[t]);  // kept for the resumption
	}
	if_dqinfo ii;
	EXPECT_EQ(vfs_get_dqinfo(sb, USRQUOTA, &ii), -ESRCH);

	ASSERT_EQ(do_remount_sb(sb, 0, nullptr, 0), 0);
	up_write(&sb->s_umount);
	EXPECT_TRUE(sb_has_quota_active(sb, USRQUOTA));
	EXPECT_TRUE(sb_has_quota_limits_enabled(sb, USRQUOTA));
	EXPECT_TRUE(sb_has_quota_active(sb, GRPQUOTA));
	EXPECT_FALSE(sb_has_quota_limits_enabled(sb, GRPQUOTA));
	if_dqblk got;
	ASSERT_EQ(vfs_get_dqblk(sb, USRQUOTA, 42, &got), 0);
	EXPECT_EQ(got.dqb_ihardlimit, 4u);
}

TEST_F(QuotaMount, ControlChecksTypeSlotActivityAndCaller)
{
	ASSERT_EQ(on(USRQUOTA, QFMT_VFS_OLD), 0);
	uid_t me = current->cred->euid;
	struct Case {
		bool with_sb, privileged;
		int type, cmd;
		qid_t id;
		int expect;
	} cases[] = {
		{true, true, 2, Q_GETINFO, 0, -EINVAL},
		{false, true, 0, Q_GETINFO, 0, -ENODEV},
		{false, false, 0, Q_SYNC, 0, 0},
		{true, true, 0, 0x800009, 0, -EINVAL},
		{true, true, GRPQUOTA, Q_GETFMT, 0, -ESRCH},
		{true, false, USRQUOTA, Q_GETFMT, 0, 0},
		{true, false, USRQUOTA, Q_GETINFO, 0, 0},
		{true, false, USRQUOTA, Q_GETQUOTA, me, 0},
		{true, false, USRQUOTA, Q_GETQUOTA, me + 1, -EPERM},
		{true, true, USRQUOTA, Q_GETQUOTA, me + 1, 0},
		{true, false, USRQUOTA, Q_SETQUOTA, me, -EPERM},
		{true, false, USRQUOTA, Q_QUOTAOFF, 0, -EPERM},
		{true, true, USRQUOTA, Q_XGETQSTAT, 0, -ENOSYS},
		{true, true, 3, Q_XGETQSTAT, 0, -EINVAL},
	};
	for (const Case &c : cases) {
		host_set_capable(c.privileged);
		EXPECT_EQ(check_quotactl_valid(c.with_sb ? sb : nullptr, c.type, c.cmd, c.id), c.expect)
			<< std::hex << c.cmd << " type " << c.type;
	}
}

TEST_F(QuotaMount, ControlCallSyncsStatsAndRefusesUnknownOlderCommands)
{
	ASSERT_EQ(on(USRQUOTA, QFMT_VFS_OLD), 0);
	if_dqblk d = limits(0, 9, 0, 0);
	ASSERT_EQ(vfs_set_dqblk(sb, USRQUOTA, 3, &d), 0);
	// Held, so the record stays dirty until a sync.
	dquot *dq = dqget(sb, 3, USRQUOTA);
	if_dqblk more = limits(0, 10, 0, 0);
	ASSERT_EQ(vfs_set_dqblk(sb, USRQUOTA, 3, &more), 0);
	EXPECT_EQ(at<u32>(USRQUOTA, 96), 9u);
	EXPECT_EQ(sys_quotactl(QCMD(Q_SYNC, USRQUOTA), nullptr, 0, nullptr), 0);
	EXPECT_EQ(at<u32>(USRQUOTA, 96), 10u);
	dqput(dq);

	v1c_dqstats st;
	memset(&st, 0xff, sizeof(st));
	ASSERT_EQ(sys_quotactl(QCMD(QC_GETSTATS, 0), nullptr, 0, &st), 0);
	EXPECT_EQ(st.version, 60500u);
	EXPECT_EQ(st.lookups, 0u);
	EXPECT_EQ(sys_quotactl(QCMD(0x300, 0), nullptr, 0, nullptr), -ENOSYS);
	// The device's lookup error passes through.
	EXPECT_EQ(sys_quotactl(QCMD(Q_GETINFO, 0), "/dir", 0, nullptr), -ENOTBLK);
}

}  // namespace
