// Per-type information (grace times, flags), per-id limits and usage, syncing a type's dirty
// records, and the generic control table.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/quota.h>
#include <quorv/spinlock.h>
#include <quorv/timekeeping.h>

#include "dquot_internal.h"

// Format flags users see and set; the bits above are the kernel's own.
#define DQF_MASK 0xffff

extern "C" {

// The type's information with dqonoff_mutex held, or none (unlocked) when the type is off.
static mem_dqinfo *lock_active_info(super_block *sb, int type)
{
	// On success the mutex stays locked and the caller must unlock it; it keeps the type from
	// being turned off while the returned pointer is in use. When the type is off the mutex is
	// released here, so callers return -ESRCH without unlocking.
	mutex_lock(&sb->s_dquot.dqonoff_mutex);
	if (sb_has_quota_active(sb, type))
		return sb_dqinfo(sb, type);
	mutex_unlock(&sb->s_dquot.dqonoff_mutex);
	return nullptr;
}

int vfs_get_dqinfo(super_block *sb, int type, if_dqinfo *ii)
{
	mem_dqinfo *mi = lock_active_info(sb, type);
	if (!mi)
		return -ESRCH;
	spin_lock(&dq_data_lock);
	ii->dqi_bgrace = mi->dqi_bgrace;
	ii->dqi_igrace = mi->dqi_igrace;
	// The bits above DQF_MASK are not reported: a stored 0x10001 reads as 0x1.
	ii->dqi_flags = mi->dqi_flags & DQF_MASK;
	ii->dqi_valid = IIF_ALL;
	spin_unlock(&dq_data_lock);
	mutex_unlock(&sb->s_dquot.dqonoff_mutex);
	return 0;
}
EXPORT_SYMBOL(vfs_get_dqinfo);

int vfs_set_dqinfo(super_block *sb, int type, if_dqinfo *ii)
{
	mem_dqinfo *mi = lock_active_info(sb, type);
	if (!mi)
		return -ESRCH;
	spin_lock(&dq_data_lock);
	if (ii->dqi_valid & IIF_BGRACE)
		mi->dqi_bgrace = (unsigned int)ii->dqi_bgrace;
	if (ii->dqi_valid & IIF_IGRACE)
		mi->dqi_igrace = (unsigned int)ii->dqi_igrace;
	// The low 16 bits come from the caller and the rest are kept: with 0x10002 stored and 0x1
	// given, the result is 0x10001.
	if (ii->dqi_valid & IIF_FLAGS)
		mi->dqi_flags = (mi->dqi_flags & ~DQF_MASK) | (ii->dqi_flags & DQF_MASK);
	spin_unlock(&dq_data_lock);
	// Done after the spinlock is released, since write_info can sleep on file I/O; dqonoff_mutex
	// still keeps the type on.
	mark_info_dirty(sb, type);
	sb->dq_op->write_info(sb, type);
	mutex_unlock(&sb->s_dquot.dqonoff_mutex);
	return 0;
}
EXPORT_SYMBOL(vfs_set_dqinfo);

// Limits cross the boundary in 1024-byte blocks; a partial block counts as one.
static u64 bytes_to_blocks(u64 bytes) { return (bytes + QIF_DQBLKSIZE - 1) >> QIF_DQBLKSIZE_BITS; }

static void do_get_dqblk(dquot *dq, if_dqblk *di)
{
	const mem_dqblk *dm = &dq->dq_dqb;
	spin_lock(&dq_data_lock);
	di->dqb_bhardlimit = bytes_to_blocks(dm->dqb_bhardlimit);
	di->dqb_bsoftlimit = bytes_to_blocks(dm->dqb_bsoftlimit);
	// Reserved space is reported as used, and do_set_dqblk subtracts it again: with 4096 bytes
	// reserved, setting 10000 stores 5904 and reading gives 10000.
	di->dqb_curspace = u64(dm->dqb_curspace + dm->dqb_rsvspace);
	di->dqb_ihardlimit = dm->dqb_ihardlimit;
	di->dqb_isoftlimit = dm->dqb_isoftlimit;
	di->dqb_curinodes = u64(dm->dqb_curinodes);
	di->dqb_btime = dm->dqb_btime;
	di->dqb_itime = dm->dqb_itime;
	di->dqb_valid = QIF_ALL;
	spin_unlock(&dq_data_lock);
}

int vfs_get_dqblk(super_block *sb, int type, qid_t id, if_dqblk *di)
{
	dquot *dq = dqget(sb, id, type);
	if (!dq)
		return -ESRCH;
	do_get_dqblk(dq, di);
	dqput(dq);
	return 0;
}
EXPORT_SYMBOL(vfs_get_dqblk);

static bool over(u64 a, u64 b, u64 max) { return a > max || b > max; }

// Grace end after new usage or limits: none below the soft limit, else a fresh grace time
// unless the caller gave the end.
static void reset_grace(s64 used, u64 soft, u32 *end, bool end_given, unsigned int grace,
			unsigned long *flags, int warned_bit)
{
	// Usage equal to the soft limit already counts as reaching it: with soft 1000, a usage of 999
	// clears the end and the warned bit, 1000 does not. Below the limit even an end given by the
	// caller is overwritten with 0.
	if (!soft || u64(used) < soft) {
		*end = 0;
		clear_bit(warned_bit, flags);
	} else if (!end_given) {
		*end = (u32)(get_seconds() + grace);
	}
}

// Checks the limits first, so -ERANGE leaves the record untouched, then applies just the fields
// named in dqb_valid under dq_data_lock. The cap of 2^54 - 1 blocks keeps the later shift by 10
// within 64 bits.
static int do_set_dqblk(dquot *dq, const if_dqblk *di)
{
	mem_dqblk *dm = &dq->dq_dqb;
	const mem_dqinfo *dqi = sb_dqinfo(dq->dq_sb, dq->dq_type);
	u32 v = di->dqb_valid;
	// Block limits are stored in bytes: a limit the format takes must also fit that.
	u64 maxb = dqi->dqi_maxblimit < (~0ULL >> QIF_DQBLKSIZE_BITS) ? dqi->dqi_maxblimit
								     : (~0ULL >> QIF_DQBLKSIZE_BITS);

	if (((v & QIF_BLIMITS) && over(di->dqb_bhardlimit, di->dqb_bsoftlimit, maxb)) ||
	    ((v & QIF_ILIMITS) && over(di->dqb_ihardlimit, di->dqb_isoftlimit, dqi->dqi_maxilimit)))
		return -ERANGE;

	spin_lock(&dq_data_lock);
	if (v & QIF_SPACE)
		dm->dqb_curspace = s64(di->dqb_curspace) - dm->dqb_rsvspace;
	if (v & QIF_BLIMITS) {
		dm->dqb_bsoftlimit = di->dqb_bsoftlimit << QIF_DQBLKSIZE_BITS;
		dm->dqb_bhardlimit = di->dqb_bhardlimit << QIF_DQBLKSIZE_BITS;
	}
	if (v & QIF_INODES)
		dm->dqb_curinodes = s64(di->dqb_curinodes);
	if (v & QIF_ILIMITS) {
		dm->dqb_isoftlimit = di->dqb_isoftlimit;
		dm->dqb_ihardlimit = di->dqb_ihardlimit;
	}
	if (v & QIF_BTIME)
		dm->dqb_btime = (u32)di->dqb_btime;
	if (v & QIF_ITIME)
		dm->dqb_itime = (u32)di->dqb_itime;
	// The low six bits of v are recorded from DQ_LASTSET_B up: bit 2 of v sets DQ_LASTSET_B + 2.
	for (int bit = 0; bit < 6; bit++)
		if (v & (1u << bit))
			set_bit(DQ_LASTSET_B + bit, &dq->dq_flags);
	// Runs after limits and usage are stored, because reset_grace compares the new values; a
	// changed soft limit alone can start or end a grace time.
	if (v & (QIF_SPACE | QIF_BLIMITS | QIF_BTIME))
		reset_grace(dm->dqb_curspace, dm->dqb_bsoftlimit, &dm->dqb_btime, v & QIF_BTIME,
			    dqi->dqi_bgrace, &dq->dq_flags, DQ_BLKS_B);
	if (v & (QIF_INODES | QIF_ILIMITS | QIF_ITIME))
		reset_grace(dm->dqb_curinodes, dm->dqb_isoftlimit, &dm->dqb_itime, v & QIF_ITIME,
			    dqi->dqi_igrace, &dq->dq_flags, DQ_INODES_B);
	// DQ_FAKE_B marks a record with no limit at all, the same test v1_read_dqblk makes when it
	// loads one.
	if (!dm->dqb_bhardlimit && !dm->dqb_bsoftlimit && !dm->dqb_ihardlimit && !dm->dqb_isoftlimit)
		set_bit(DQ_FAKE_B, &dq->dq_flags);
	else
		clear_bit(DQ_FAKE_B, &dq->dq_flags);
	spin_unlock(&dq_data_lock);
	mark_dquot_dirty(dq);
	return 0;
}

int vfs_set_dqblk(super_block *sb, int type, qid_t id, if_dqblk *di)
{
	dquot *dq = dqget(sb, id, type);
	if (!dq)
		return -ESRCH;
	int ret = do_set_dqblk(dq, di);
	dqput(dq);
	return ret;
}
EXPORT_SYMBOL(vfs_set_dqblk);

static void write_dirty_records(super_block *sb, int type)
{
	list_head *dirty = &sb_dqinfo(sb, type)->dqi_dirty_list;
	spin_lock(&dq_list_lock);
	while (!list_empty(dirty)) {
		dquot *dq = list_first_entry(dirty, dquot, dq_dirty);
		if (!test_bit(DQ_ACTIVE_B, &dq->dq_flags)) {
			clear_dquot_dirty(dq);
			continue;
		}
		// The reference taken under dq_list_lock keeps the record alive while the lock is dropped
		// for the write. The list may change meanwhile, so each turn starts again from its head,
		// and the loop relies on the write taking the record off the list.
		dqgrab_locked(dq);
		spin_unlock(&dq_list_lock);
		sb->dq_op->write_dquot(dq);
		dqput(dq);
		spin_lock(&dq_list_lock);
	}
	spin_unlock(&dq_list_lock);
}

int vfs_quota_sync(super_block *sb, int type)
{
	mutex_lock(&sb->s_dquot.dqonoff_mutex);
	for (int t = 0; t < MAXQUOTAS; t++)
		if ((type == -1 || t == type) && sb_has_quota_active(sb, t))
			write_dirty_records(sb, t);
	// A second pass, so that information dirtied by the record writes above is written too.
	for (int t = 0; t < MAXQUOTAS; t++)
		if ((type == -1 || t == type) && sb_has_quota_active(sb, t) && info_dirty(sb, t))
			sb->dq_op->write_info(sb, t);
	spin_lock(&dq_list_lock);
	dqstats.syncs++;
	spin_unlock(&dq_list_lock);
	mutex_unlock(&sb->s_dquot.dqonoff_mutex);
	return 0;
}
EXPORT_SYMBOL(vfs_quota_sync);

const quotactl_ops vfs_quotactl_ops = {
	.quota_on = vfs_quota_on,
	.quota_off = vfs_quota_off,
	.quota_sync = vfs_quota_sync,
	.get_info = vfs_get_dqinfo,
	.set_info = vfs_set_dqinfo,
	.get_dqblk = vfs_get_dqblk,
	.set_dqblk = vfs_set_dqblk,
	.get_xstate = nullptr,
	.set_xstate = nullptr,
	.get_xquota = nullptr,
	.set_xquota = nullptr,
	.get_quoti = nullptr,
};
EXPORT_SYMBOL(vfs_quotactl_ops);

}
