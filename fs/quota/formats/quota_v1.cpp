// Format 1: a flat file of 32-byte records, the record of id N at byte 32 * N, as the quota
// tools write it for "vfsold". Limits and usage in 1024-byte blocks; the record of id 0 carries
// the grace times in its two time fields.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/quota.h>
#include <quorv/string.h>

#include "quota_formats.h"

namespace {

struct [[gnu::packed]] v1_disk_dqblk {
	u32 dqb_bhardlimit;
	u32 dqb_bsoftlimit;
	u32 dqb_curblocks;
	u32 dqb_ihardlimit;
	u32 dqb_isoftlimit;
	u32 dqb_curinodes;
	u32 dqb_btime;
	u32 dqb_itime;
};
static_assert(sizeof(v1_disk_dqblk) == 32);

constexpr unsigned int V1_DEF_GRACE = 7 * 24 * 60 * 60;
constexpr u32 V2_USER_MAGIC = 0xd9c01f11, V2_GROUP_MAGIC = 0xd9c01927;

loff_t v1_offset(qid_t id) { return loff_t(id) * sizeof(v1_disk_dqblk); }

// A record past the end of the file reads as zeros.
int read_record(super_block *sb, int type, qid_t id, v1_disk_dqblk *d)
{
	memset(d, 0, sizeof(*d));
	ssize_t n = sb->s_op->quota_read(sb, type, reinterpret_cast<char *>(d), sizeof(*d), v1_offset(id));
	return n < 0 ? int(n) : 0;
}

int write_record(super_block *sb, int type, qid_t id, const v1_disk_dqblk *d)
{
	ssize_t n = sb->s_op->quota_write(sb, type, reinterpret_cast<const char *>(d), sizeof(*d),
					  v1_offset(id));
	if (n == sizeof(*d))
		return 0;
	return n < 0 ? int(n) : -EIO;
}

u32 bytes_to_blocks(s64 bytes) { return bytes <= 0 ? 0 : u32((u64(bytes) + 1023) >> 10); }

int v1_check_quota_file(super_block *sb, int type)
{
	inode *ino = sb->s_dquot.files[type];
	loff_t size = i_size_read(ino);
	if (size % sizeof(v1_disk_dqblk))
		return 0;
	// A format-2 file starts with its magic.
	u32 magic = 0;
	if (sb->s_op->quota_read(sb, type, reinterpret_cast<char *>(&magic), sizeof(magic), 0) == sizeof(magic) &&
	    magic == (type == USRQUOTA ? V2_USER_MAGIC : V2_GROUP_MAGIC))
		return 0;
	return 1;
}

int v1_read_file_info(super_block *sb, int type)
{
	v1_disk_dqblk d;
	int ret = read_record(sb, type, 0, &d);
	if (ret)
		return ret;
	mem_dqinfo *info = sb_dqinfo(sb, type);
	info->dqi_bgrace = d.dqb_btime ? d.dqb_btime : V1_DEF_GRACE;
	info->dqi_igrace = d.dqb_itime ? d.dqb_itime : V1_DEF_GRACE;
	info->dqi_maxblimit = 0xffffffff;
	info->dqi_maxilimit = 0xffffffff;
	return 0;
}

int v1_write_file_info(super_block *sb, int type)
{
	mem_dqinfo *info = sb_dqinfo(sb, type);
	v1_disk_dqblk d;
	clear_bit(DQF_INFO_DIRTY_B, &info->dqi_flags);
	int ret = read_record(sb, type, 0, &d);
	if (ret)
		return ret;
	d.dqb_btime = info->dqi_bgrace;
	d.dqb_itime = info->dqi_igrace;
	return write_record(sb, type, 0, &d);
}

int v1_free_file_info(super_block *, int) { return 0; }

int v1_read_dqblk(dquot *dq)
{
	v1_disk_dqblk d;
	int ret = read_record(dq->dq_sb, dq->dq_type, dq->dq_id, &d);
	if (ret)
		return ret;
	mem_dqblk *m = &dq->dq_dqb;
	m->dqb_bhardlimit = u64(d.dqb_bhardlimit) << 10;
	m->dqb_bsoftlimit = u64(d.dqb_bsoftlimit) << 10;
	m->dqb_curspace = s64(d.dqb_curblocks) << 10;
	m->dqb_ihardlimit = d.dqb_ihardlimit;
	m->dqb_isoftlimit = d.dqb_isoftlimit;
	m->dqb_curinodes = d.dqb_curinodes;
	// Id 0's time fields are the grace times, not a running grace.
	m->dqb_btime = dq->dq_id ? d.dqb_btime : 0;
	m->dqb_itime = dq->dq_id ? d.dqb_itime : 0;
	if (!d.dqb_bhardlimit && !d.dqb_bsoftlimit && !d.dqb_ihardlimit && !d.dqb_isoftlimit)
		set_bit(DQ_FAKE_B, &dq->dq_flags);
	// Every id has its place in a flat file: nothing to allocate on first use.
	dq->dq_off = v1_offset(dq->dq_id) + 1;
	dqstats.reads++;
	return 0;
}

int v1_commit_dqblk(dquot *dq)
{
	const mem_dqblk *m = &dq->dq_dqb;
	v1_disk_dqblk d;
	d.dqb_bhardlimit = u32(m->dqb_bhardlimit >> 10);
	d.dqb_bsoftlimit = u32(m->dqb_bsoftlimit >> 10);
	d.dqb_curblocks = bytes_to_blocks(m->dqb_curspace);
	d.dqb_ihardlimit = u32(m->dqb_ihardlimit);
	d.dqb_isoftlimit = u32(m->dqb_isoftlimit);
	d.dqb_curinodes = m->dqb_curinodes <= 0 ? 0 : u32(m->dqb_curinodes);
	d.dqb_btime = m->dqb_btime;
	d.dqb_itime = m->dqb_itime;
	if (!dq->dq_id) {
		const mem_dqinfo *info = sb_dqinfo(dq->dq_sb, dq->dq_type);
		d.dqb_btime = info->dqi_bgrace;
		d.dqb_itime = info->dqi_igrace;
	}
	int ret = write_record(dq->dq_sb, dq->dq_type, dq->dq_id, &d);
	dq->dq_off = v1_offset(dq->dq_id) + 1;
	dqstats.writes++;
	return ret;
}

}  // namespace

extern "C" {

const quota_format_ops v1_format_ops = {
	.check_quota_file = v1_check_quota_file,
	.read_file_info = v1_read_file_info,
	.write_file_info = v1_write_file_info,
	.free_file_info = v1_free_file_info,
	.read_dqblk = v1_read_dqblk,
	.commit_dqblk = v1_commit_dqblk,
	.release_dqblk = nullptr,
};

}
