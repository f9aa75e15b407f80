// Charging inodes and bytes to the owner's records: limits, grace times and warnings.
#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/quota.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock.h>
#include <quorv/timekeeping.h>

#include "dquot_internal.h"

extern "C" {

// Lets a task with CAP_SYS_RESOURCE pass the limits, except in the old format when V1_DQF_RSQUASH
// is set. It depends on the calling task, not on the owner of the record.
static bool ignore_hardlimit(dquot *dq)
{
	const mem_dqinfo *info = sb_dqinfo(dq->dq_sb, dq->dq_type);
	return capable(CAP_SYS_RESOURCE) &&
	       (info->dqi_fmt_id != QFMT_VFS_OLD || !(info->dqi_flags & V1_DQF_RSQUASH));
}

static bool limits_checked(dquot *dq)
{
	return sb_has_quota_limits_enabled(dq->dq_sb, dq->dq_type) &&
	       !test_bit(DQ_FAKE_B, &dq->dq_flags);
}

// One step of the limit check shared by inodes and space: hard limit, expired grace, start of
// grace. With prealloc a soft-limit excursion fails instead of starting the grace time.
struct limit_view {
	// A limit of zero means no limit. now_used is the usage as it would be with the request
	// included.
	u64 hard, soft, now_used;
	// Points into the record itself, so check_limits can start the grace time although the view is
	// const.
	u32 *grace_end;
	unsigned int grace;
	char hard_warn, long_warn, soft_warn;
};

// Tests from strictest to mildest. With soft 100, hard 120 and a zero grace_end, a usage of 110
// passes, warns and sets the end of grace; once that time is reached the same 110 is refused. A
// usage of 121 is refused at once, while exactly 120 is not over the hard limit. The caller holds
// dq_data_lock.
static int check_limits(dquot *dq, const limit_view &v, bool prealloc, char *warn)
{
	if (!limits_checked(dq))
		return QUOTA_OK;
	if (v.hard && v.now_used > v.hard && !ignore_hardlimit(dq)) {
		if (!prealloc)
			*warn = v.hard_warn;
		return NO_QUOTA;
	}
	unsigned long now = get_seconds();
	if (v.soft && v.now_used > v.soft && *v.grace_end && now >= *v.grace_end &&
	    !ignore_hardlimit(dq)) {
		if (!prealloc)
			*warn = v.long_warn;
		return NO_QUOTA;
	}
	// A zero grace_end means the usage was not over the soft limit before, so the clock starts
	// here. It does so even if a later check for another type refuses the whole request.
	if (v.soft && v.now_used > v.soft && !*v.grace_end) {
		if (prealloc)
			return NO_QUOTA;
		*warn = v.soft_warn;
		*v.grace_end = now + v.grace;
	}
	return QUOTA_OK;
}

// Only checks: the count is not added here. The callers do that once all types have agreed.
int quota_check_inodes(dquot *dq, u64 count, char *warn)
{
	mem_dqblk *b = &dq->dq_dqb;
	limit_view v = {b->dqb_ihardlimit, b->dqb_isoftlimit, u64(b->dqb_curinodes) + count,
			&b->dqb_itime, sb_dqinfo(dq->dq_sb, dq->dq_type)->dqi_igrace,
			QUOTA_NL_IHARDWARN, QUOTA_NL_ISOFTLONGWARN, QUOTA_NL_ISOFTWARN};
	return check_limits(dq, v, false, warn);
}

int quota_check_space(dquot *dq, u64 bytes, bool prealloc, char *warn)
{
	mem_dqblk *b = &dq->dq_dqb;
	// Reserved bytes count as used: with 60 used, 30 reserved and 20 requested, the limits are
	// compared with 110.
	limit_view v = {b->dqb_bhardlimit, b->dqb_bsoftlimit,
			u64(b->dqb_curspace + b->dqb_rsvspace) + bytes, &b->dqb_btime,
			sb_dqinfo(dq->dq_sb, dq->dq_type)->dqi_bgrace,
			QUOTA_NL_BHARDWARN, QUOTA_NL_BSOFTLONGWARN, QUOTA_NL_BSOFTWARN};
	return check_limits(dq, v, prealloc, warn);
}

// One warning per excursion: the given-bit stays set until usage falls back.
void quota_flush_warnings(dquot *const *dqs, const char *warn)
{
	for (int t = 0; t < MAXQUOTAS; t++) {
		if (!dqs[t] || warn[t] == QUOTA_NL_NOWARN)
			continue;
		// Soft-limit and fallen-below warnings keep -1 and are sent each time. Only hard-limit and
		// expired-grace warnings go through a bit, which holds back repeats while a task keeps
		// running into the limit.
		int bit = -1;
		if (warn[t] == QUOTA_NL_BHARDWARN || warn[t] == QUOTA_NL_BSOFTLONGWARN)
			bit = DQ_BLKS_B;
		else if (warn[t] == QUOTA_NL_IHARDWARN || warn[t] == QUOTA_NL_ISOFTLONGWARN)
			bit = DQ_INODES_B;
		if (bit >= 0 && test_and_set_bit(bit, &dqs[t]->dq_flags))
			continue;
		quota_send_warning(dqs[t], warn[t]);
	}
}

// The file system's reserved-byte counter of the inode; without the operation there is none.
static u64 *inode_reserved_space(inode *ino)
{
	const struct dquot_operations *op = ino->i_sb->dq_op;
	return op && op->get_reserved_space ? op->get_reserved_space(ino) : nullptr;
}

void inode_add_rsv_space(inode *ino, u64 bytes)
{
	spin_lock(&ino->i_lock);
	u64 *rsv = inode_reserved_space(ino);
	if (rsv)
		*rsv += bytes;
	spin_unlock(&ino->i_lock);
}
EXPORT_SYMBOL(inode_add_rsv_space);

// Stops at zero instead of wrapping: taking 16 from a counter of 10 leaves 0.
void inode_sub_rsv_space(inode *ino, u64 bytes)
{
	spin_lock(&ino->i_lock);
	u64 *rsv = inode_reserved_space(ino);
	if (rsv)
		*rsv -= bytes < *rsv ? bytes : *rsv;
	spin_unlock(&ino->i_lock);
}
EXPORT_SYMBOL(inode_sub_rsv_space);

// Reserved bytes become used bytes within one hold of i_lock, so another holder never sees them
// counted in both places or in neither. Without a reserve counter the bytes are still added to the
// inode's usage.
void inode_claim_rsv_space(inode *ino, u64 bytes)
{
	spin_lock(&ino->i_lock);
	u64 *rsv = inode_reserved_space(ino);
	if (rsv)
		*rsv -= bytes < *rsv ? bytes : *rsv;
	__inode_add_bytes(ino, bytes);
	spin_unlock(&ino->i_lock);
}
EXPORT_SYMBOL(inode_claim_rsv_space);

u64 inode_get_rsv_space(inode *ino)
{
	spin_lock(&ino->i_lock);
	u64 *rsv = inode_reserved_space(ino);
	u64 r = rsv ? *rsv : 0;
	spin_unlock(&ino->i_lock);
	return r;
}
EXPORT_SYMBOL(inode_get_rsv_space);

static void inode_add_space(inode *ino, u64 bytes, bool reserve)
{
	if (reserve)
		inode_add_rsv_space(ino, bytes);
	else
		inode_add_bytes(ino, bytes);
}

static void inode_sub_space(inode *ino, u64 bytes, bool reserve)
{
	if (reserve)
		inode_sub_rsv_space(ino, bytes);
	else
		inode_sub_bytes(ino, bytes);
}

static void mark_all_dirty(dquot *const *dqs)
{
	for (int t = 0; t < MAXQUOTAS; t++)
		if (dqs[t])
			mark_dquot_dirty(dqs[t]);
}

// Checks all types first and charges in a second loop, so a refusal by the group leaves no charge
// on the user. The inode's own byte count grows only on success. A zero warn is passed on as
// prealloc: a request from 90 to 110 over a soft limit of 100 then fails silently instead of
// starting the grace time.
static int __dquot_alloc_space(inode *ino, u64 bytes, int warn, bool reserve)
{
	char warntype[MAXQUOTAS] = {QUOTA_NL_NOWARN, QUOTA_NL_NOWARN};
	int ret = QUOTA_OK;

	if (IS_NOQUOTA(ino)) {
		inode_add_space(ino, bytes, reserve);
		return QUOTA_OK;
	}
	down_read(&ino->i_sb->s_dquot.dqptr_sem);
	// Quota can be switched off while waiting for the semaphore. The inode's bytes still have to
	// be counted, only without the records.
	if (IS_NOQUOTA(ino)) {
		inode_add_space(ino, bytes, reserve);
		goto out;
	}
	spin_lock(&dq_data_lock);
	for (int t = 0; t < MAXQUOTAS; t++) {
		if (ino->i_dquot[t] && quota_check_space(ino->i_dquot[t], bytes, !warn, &warntype[t])) {
			ret = NO_QUOTA;
			break;
		}
	}
	if (ret == QUOTA_OK) {
		for (int t = 0; t < MAXQUOTAS; t++) {
			if (!ino->i_dquot[t])
				continue;
			if (reserve)
				ino->i_dquot[t]->dq_dqb.dqb_rsvspace += bytes;
			else
				ino->i_dquot[t]->dq_dqb.dqb_curspace += bytes;
		}
	}
	spin_unlock(&dq_data_lock);
	if (ret == QUOTA_OK) {
		inode_add_space(ino, bytes, reserve);
		// A reservation alone does not mark the records dirty; that happens when the bytes are
		// claimed.
		if (!reserve)
			mark_all_dirty(ino->i_dquot);
	}
	// dqptr_sem is still held, which keeps the attached records from being dropped while they are
	// used here.
	quota_flush_warnings(ino->i_dquot, warntype);
out:
	up_read(&ino->i_sb->s_dquot.dqptr_sem);
	return ret;
}

int dquot_alloc_space(inode *ino, u64 bytes, int warn)
{
	return __dquot_alloc_space(ino, bytes, warn, false);
}
EXPORT_SYMBOL(dquot_alloc_space);

int dquot_reserve_space(inode *ino, u64 bytes, int warn)
{
	return __dquot_alloc_space(ino, bytes, warn, true);
}
EXPORT_SYMBOL(dquot_reserve_space);

// Follows the same check-then-charge order as space, but has no count in the inode to update, so
// without quota it simply succeeds.
int dquot_alloc_inode(const inode *cino, u64 count)
{
	inode *ino = const_cast<inode *>(cino);
	char warntype[MAXQUOTAS] = {QUOTA_NL_NOWARN, QUOTA_NL_NOWARN};
	int ret = QUOTA_OK;

	if (IS_NOQUOTA(ino))
		return QUOTA_OK;
	down_read(&ino->i_sb->s_dquot.dqptr_sem);
	if (IS_NOQUOTA(ino))
		goto out;
	spin_lock(&dq_data_lock);
	for (int t = 0; t < MAXQUOTAS; t++) {
		if (ino->i_dquot[t] && quota_check_inodes(ino->i_dquot[t], count, &warntype[t])) {
			ret = NO_QUOTA;
			break;
		}
	}
	if (ret == QUOTA_OK)
		for (int t = 0; t < MAXQUOTAS; t++)
			if (ino->i_dquot[t])
				ino->i_dquot[t]->dq_dqb.dqb_curinodes += count;
	spin_unlock(&dq_data_lock);
	if (ret == QUOTA_OK)
		mark_all_dirty(ino->i_dquot);
	quota_flush_warnings(ino->i_dquot, warntype);
out:
	up_read(&ino->i_sb->s_dquot.dqptr_sem);
	return ret;
}
EXPORT_SYMBOL(dquot_alloc_inode);

// The warning for falling back below a limit, computed before the usage changes.
static char below_warning(dquot *dq, u64 used, u64 freed, u64 soft, u64 hard, char soft_below,
			  char hard_below)
{
	if (test_bit(DQ_FAKE_B, &dq->dq_flags) || !sb_has_quota_limits_enabled(dq->dq_sb, dq->dq_type))
		return QUOTA_NL_NOWARN;
	// Freeing more than is used counts as going down to zero, to avoid an underflow.
	u64 left = freed < used ? used - freed : 0;
	// Passing the soft limit wins over passing the hard one. With soft 100 and hard 120, going
	// from 110 to 90 gives soft_below, from 120 to 115 gives hard_below, and from 120 to 90 gives
	// soft_below only.
	if (soft && used > soft && left <= soft)
		return soft_below;
	if (hard && used >= hard && left < hard)
		return hard_below;
	return QUOTA_NL_NOWARN;
}

char quota_space_free_warning(dquot *dq, u64 bytes)
{
	const mem_dqblk *b = &dq->dq_dqb;
	return below_warning(dq, u64(b->dqb_curspace), bytes, b->dqb_bsoftlimit, b->dqb_bhardlimit,
			     QUOTA_NL_BSOFTBELOW, QUOTA_NL_BHARDBELOW);
}

char quota_inode_free_warning(dquot *dq, u64 count)
{
	const mem_dqblk *b = &dq->dq_dqb;
	return below_warning(dq, u64(b->dqb_curinodes), count, b->dqb_isoftlimit, b->dqb_ihardlimit,
			     QUOTA_NL_ISOFTBELOW, QUOTA_NL_IHARDBELOW);
}

static bool negative_usage_allowed(dquot *dq)
{
	return dq->dq_sb->s_dquot.flags & DQUOT_NEGATIVE_USAGE;
}

}  // extern "C"

// Usage goes down, not below zero unless the file system allows it; back at or below the soft
// limit the grace time ends.
static void decrease_usage(dquot *dq, s64 &usage, u64 count, u64 soft_limit, u32 &grace, int over_bit)
{
	// With a usage of 3 and a count of 5 the result is 0, or -2 where negative usage is allowed.
	if (negative_usage_allowed(dq) || u64(usage) >= count)
		usage -= count;
	else
		usage = 0;
	// A zero grace time lets the next excursion over the soft limit start a full new period.
	if (u64(usage) <= soft_limit)
		grace = 0;
	// Cleared on each decrease, at whatever level the usage ends, so the next refusal can send its
	// warning again.
	clear_bit(over_bit, &dq->dq_flags);
}

extern "C" {

void quota_decr_inodes(dquot *dq, u64 count)
{
	mem_dqblk *b = &dq->dq_dqb;
	decrease_usage(dq, b->dqb_curinodes, count, b->dqb_isoftlimit, b->dqb_itime, DQ_INODES_B);
}

void quota_decr_space(dquot *dq, u64 bytes)
{
	mem_dqblk *b = &dq->dq_dqb;
	decrease_usage(dq, b->dqb_curspace, bytes, b->dqb_bsoftlimit, b->dqb_btime, DQ_BLKS_B);
}

// Takes bytes off the reservation only; used bytes and grace time stay as they are. A reservation
// smaller than the request is set to zero and reported once in the kernel log.
void quota_free_reserved(dquot *dq, u64 bytes)
{
	mem_dqblk *b = &dq->dq_dqb;
	if (u64(b->dqb_rsvspace) >= bytes) {
		b->dqb_rsvspace -= bytes;
		return;
	}
	WARN_ON_ONCE(1);
	b->dqb_rsvspace = 0;
}

// The counterpart of __dquot_alloc_space, for used or reserved bytes. Nothing is checked against
// limits, so it cannot fail. The record update, the inode update, the dirty marks and the warnings
// follow in that order.
static void __dquot_free_space(inode *ino, u64 bytes, bool reserve)
{
	char warntype[MAXQUOTAS] = {QUOTA_NL_NOWARN, QUOTA_NL_NOWARN};

	if (IS_NOQUOTA(ino)) {
		inode_sub_space(ino, bytes, reserve);
		return;
	}
	down_read(&ino->i_sb->s_dquot.dqptr_sem);
	if (IS_NOQUOTA(ino)) {
		inode_sub_space(ino, bytes, reserve);
		goto out;
	}
	spin_lock(&dq_data_lock);
	for (int t = 0; t < MAXQUOTAS; t++) {
		dquot *dq = ino->i_dquot[t];
		if (!dq)
			continue;
		// Needs the usage from before the decrease, so it comes first.
		warntype[t] = quota_space_free_warning(dq, bytes);
		if (reserve)
			quota_free_reserved(dq, bytes);
		else
			quota_decr_space(dq, bytes);
	}
	spin_unlock(&dq_data_lock);
	// The inode's counters have their own lock and are updated after dq_data_lock is dropped, but
	// still under dqptr_sem.
	inode_sub_space(ino, bytes, reserve);
	if (!reserve)
		mark_all_dirty(ino->i_dquot);
	quota_flush_warnings(ino->i_dquot, warntype);
out:
	up_read(&ino->i_sb->s_dquot.dqptr_sem);
}

int dquot_free_space(inode *ino, u64 bytes)
{
	__dquot_free_space(ino, bytes, false);
	return QUOTA_OK;
}
EXPORT_SYMBOL(dquot_free_space);

void dquot_release_reserved_space(inode *ino, u64 bytes) { __dquot_free_space(ino, bytes, true); }
EXPORT_SYMBOL(dquot_release_reserved_space);

// Lowers the inode count of each attached record. Inodes without quota need no work, and the
// result is QUOTA_OK in every case.
int dquot_free_inode(const inode *cino, u64 count)
{
	inode *ino = const_cast<inode *>(cino);
	char warntype[MAXQUOTAS] = {QUOTA_NL_NOWARN, QUOTA_NL_NOWARN};

	if (IS_NOQUOTA(ino))
		return QUOTA_OK;
	down_read(&ino->i_sb->s_dquot.dqptr_sem);
	if (IS_NOQUOTA(ino))
		goto out;
	spin_lock(&dq_data_lock);
	for (int t = 0; t < MAXQUOTAS; t++) {
		dquot *dq = ino->i_dquot[t];
		if (!dq)
			continue;
		warntype[t] = quota_inode_free_warning(dq, count);
		quota_decr_inodes(dq, count);
	}
	spin_unlock(&dq_data_lock);
	mark_all_dirty(ino->i_dquot);
	quota_flush_warnings(ino->i_dquot, warntype);
out:
	up_read(&ino->i_sb->s_dquot.dqptr_sem);
	return QUOTA_OK;
}
EXPORT_SYMBOL(dquot_free_inode);

// Turns reserved bytes into used ones, for example when delayed blocks get their place on disk.
// The sum of used and reserved in a record stays the same, so no limit is checked and no warning
// arises.
int dquot_claim_space(inode *ino, u64 bytes)
{
	if (IS_NOQUOTA(ino)) {
		inode_claim_rsv_space(ino, bytes);
		return QUOTA_OK;
	}
	down_read(&ino->i_sb->s_dquot.dqptr_sem);
	if (!IS_NOQUOTA(ino)) {
		spin_lock(&dq_data_lock);
		for (int t = 0; t < MAXQUOTAS; t++) {
			dquot *dq = ino->i_dquot[t];
			if (!dq)
				continue;
			mem_dqblk *b = &dq->dq_dqb;
			u64 moved = bytes;
			// Only what the record has reserved can move: claiming 50 from a reservation of 30
			// moves 30 and leaves 0, with a one-time kernel warning.
			if (u64(b->dqb_rsvspace) < bytes) {
				WARN_ON_ONCE(1);
				moved = b->dqb_rsvspace;
			}
			b->dqb_rsvspace -= moved;
			b->dqb_curspace += moved;
		}
		spin_unlock(&dq_data_lock);
		// The used bytes changed, so the records now have to be written, unlike at the time of the
		// reservation.
		mark_all_dirty(ino->i_dquot);
	}
	// Runs with or without attached records, so the inode's own counters follow the claim even if
	// quota was switched off during the wait for the semaphore.
	inode_claim_rsv_space(ino, bytes);
	up_read(&ino->i_sb->s_dquot.dqptr_sem);
	return QUOTA_OK;
}
EXPORT_SYMBOL(dquot_claim_space);

}
