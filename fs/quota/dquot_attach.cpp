// Records attached to inodes, moved on an owner change, and the generic operations table.
#include <quorv/bitops.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/quota.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock.h>

#include "dquot_internal.h"

extern "C" {

static unsigned int inode_id(const inode *ino, int type)
{
	return type == USRQUOTA ? ino->i_uid : ino->i_gid;
}

// Attaches the owner's records to the inode, for one type or for all when type is -1. Each
// reference from dqget either moves into i_dquot or is put at the end. Calling it again is
// harmless, since filled slots are kept.
int dquot_initialize(inode *ino, int type)
{
	dquot *got[MAXQUOTAS] = {};
	super_block *sb = ino->i_sb;

	if (IS_NOQUOTA(ino))
		return 0;
	// Lookups may sleep and do I/O, so they come before dqptr_sem is taken. A type without active
	// quota yields null and is skipped later.
	for (int t = 0; t < MAXQUOTAS; t++)
		if (type == -1 || t == type)
			got[t] = dqget(sb, inode_id(ino, t), t);

	down_write(&sb->s_dquot.dqptr_sem);
	// The inode may have been exempted from quota, or another task may have attached records,
	// between the lookups and the write lock, so everything is tested again.
	if (!IS_NOQUOTA(ino)) {
		u64 rsv = inode_get_rsv_space(ino);
		for (int t = 0; t < MAXQUOTAS; t++) {
			if (!got[t] || ino->i_dquot[t] || !sb_has_quota_active(sb, t))
				continue;
			ino->i_dquot[t] = got[t];
			got[t] = nullptr;
			// Bytes reserved before the record was attached are added to it now. Otherwise a later
			// claim or release would take away more than the record holds.
			if (rsv) {
				spin_lock(&dq_data_lock);
				ino->i_dquot[t]->dq_dqb.dqb_rsvspace += rsv;
				spin_unlock(&dq_data_lock);
			}
		}
	}
	up_write(&sb->s_dquot.dqptr_sem);
	for (dquot *dq : got)
		dqput(dq);
	return 0;
}
EXPORT_SYMBOL(dquot_initialize);

// Empties the slots under the write lock, which keeps out charging code that reads them under the
// read lock. The references are put afterwards, because dqput may write the record and sleep.
int dquot_drop(inode *ino)
{
	dquot *put[MAXQUOTAS];

	down_write(&ino->i_sb->s_dquot.dqptr_sem);
	for (int t = 0; t < MAXQUOTAS; t++) {
		put[t] = ino->i_dquot[t];
		ino->i_dquot[t] = nullptr;
	}
	up_write(&ino->i_sb->s_dquot.dqptr_sem);
	for (dquot *dq : put)
		dqput(dq);
	return 0;
}
EXPORT_SYMBOL(dquot_drop);

// Calls the file system's drop once if at least one record is attached. The look at the slots is
// unlocked and only saves the call; dquot_drop does the real work under the lock.
void vfs_dq_drop(inode *ino)
{
	if (IS_NOQUOTA(ino) || !ino->i_sb->dq_op || !ino->i_sb->dq_op->drop)
		return;
	for (dquot *dq : ino->i_dquot) {
		if (dq) {
			ino->i_sb->dq_op->drop(ino);
			return;
		}
	}
}
EXPORT_SYMBOL(vfs_dq_drop);

// Which types the change moves to another owner.
static bool owner_changes(const inode *ino, const iattr *attr, int t)
{
	if (t == USRQUOTA)
		return (attr->ia_valid & ATTR_UID) && attr->ia_uid != ino->i_uid;
	return (attr->ia_valid & ATTR_GID) && attr->ia_gid != ino->i_gid;
}

// Asks whether each new owner can take one more inode and all the inode's bytes, reserved ones
// included. Every type is checked before a charge moves, so a refusal leaves the usage of all
// owners unchanged. Needs dq_data_lock.
static bool check_transfer_locked(dquot *const *to, u64 space, char *warn)
{
	for (int t = 0; t < MAXQUOTAS; t++) {
		if (!to[t])
			continue;
		if (quota_check_inodes(to[t], 1, &warn[t]) ||
		    quota_check_space(to[t], space, false, &warn[t]))
			return false;
	}
	return true;
}

// Moves the charges and swaps the references: to[t] now belongs to the inode, and the inode's old
// reference goes to the caller in from[t]. Needs dqptr_sem for writing and dq_data_lock.
static void move_charges_locked(inode *ino, dquot *const *to, dquot **from, u64 cur, u64 rsv,
				char *warn_ino, char *warn_space)
{
	for (int t = 0; t < MAXQUOTAS; t++) {
		if (!to[t])
			continue;
		from[t] = ino->i_dquot[t];
		// An inode may have had no record for this type. Nothing is taken off then, but the new
		// owner is still charged.
		if (from[t]) {
			// Both warnings compare usage before and after the decrease, so they are computed
			// before it.
			warn_ino[t] = quota_inode_free_warning(from[t], 1);
			warn_space[t] = quota_space_free_warning(from[t], cur + rsv);
			quota_decr_inodes(from[t], 1);
			quota_decr_space(from[t], cur);
			quota_free_reserved(from[t], rsv);
		}
		to[t]->dq_dqb.dqb_curinodes += 1;
		to[t]->dq_dqb.dqb_curspace += cur;
		to[t]->dq_dqb.dqb_rsvspace += rsv;
		ino->i_dquot[t] = to[t];
	}
}

// Types whose owner stays the same keep a null to[t] and are left alone: a change of user only
// fills to[USRQUOTA], and the group's charge does not move. A refusal puts the new records, a
// success puts the old ones, so each reference is dropped once.
int dquot_transfer(inode *ino, iattr *attr)
{
	dquot *to[MAXQUOTAS] = {}, *from[MAXQUOTAS] = {};
	char warn_to[MAXQUOTAS] = {}, warn_ino[MAXQUOTAS] = {}, warn_space[MAXQUOTAS] = {};
	super_block *sb = ino->i_sb;
	int ret = QUOTA_OK;

	if (IS_NOQUOTA(ino))
		return QUOTA_OK;
	for (int t = 0; t < MAXQUOTAS; t++)
		if (owner_changes(ino, attr, t))
			to[t] = dqget(sb, t == USRQUOTA ? attr->ia_uid : attr->ia_gid, t);

	down_write(&sb->s_dquot.dqptr_sem);
	if (IS_NOQUOTA(ino)) {
		up_write(&sb->s_dquot.dqptr_sem);
		for (dquot *dq : to)
			dqput(dq);
		return QUOTA_OK;
	}
	u64 rsv = inode_get_rsv_space(ino);
	spin_lock(&dq_data_lock);
	u64 cur = inode_get_bytes(ino);
	// Check and move share one hold of dq_data_lock, so no other charge can use up the room in
	// between.
	if (check_transfer_locked(to, cur + rsv, warn_to))
		move_charges_locked(ino, to, from, cur, rsv, warn_ino, warn_space);
	else
		ret = NO_QUOTA;
	spin_unlock(&dq_data_lock);
	up_write(&sb->s_dquot.dqptr_sem);

	// The warnings go out before the references are put, because they name these records.
	if (ret == NO_QUOTA) {
		quota_flush_warnings(to, warn_to);
		for (dquot *dq : to)
			dqput(dq);
		return NO_QUOTA;
	}
	// Marking calls the file system's operation, so it waits until the spinlock is dropped.
	for (int t = 0; t < MAXQUOTAS; t++) {
		if (from[t])
			mark_dquot_dirty(from[t]);
		if (to[t])
			mark_dquot_dirty(to[t]);
	}
	quota_flush_warnings(to, warn_to);
	quota_flush_warnings(from, warn_ino);
	quota_flush_warnings(from, warn_space);
	for (dquot *dq : from)
		dqput(dq);
	return QUOTA_OK;
}
EXPORT_SYMBOL(dquot_transfer);

// Returns 1 only when the transfer was refused for lack of quota, and 0 in all other cases, also
// when no quota is active or no operation exists.
int vfs_dq_transfer(inode *ino, iattr *attr)
{
	if (!sb_any_quota_active(ino->i_sb) || IS_NOQUOTA(ino))
		return 0;
	const struct dquot_operations *op = ino->i_sb->dq_op;
	return op && op->transfer && op->transfer(ino, attr) == NO_QUOTA;
}
EXPORT_SYMBOL(vfs_dq_transfer);

// There is no get_reserved_space here, so inodes of a file system using this table as it stands
// have no reserved-byte counter and inode_get_rsv_space gives 0 for them.
const struct dquot_operations dquot_operations = {
	.initialize = dquot_initialize,
	.drop = dquot_drop,
	.alloc_space = dquot_alloc_space,
	.alloc_inode = dquot_alloc_inode,
	.free_space = dquot_free_space,
	.free_inode = dquot_free_inode,
	.transfer = dquot_transfer,
	.write_dquot = dquot_commit,
	.alloc_dquot = dquot_alloc,
	.destroy_dquot = dquot_destroy,
	.acquire_dquot = dquot_acquire,
	.release_dquot = dquot_release,
	.mark_dirty = dquot_mark_dquot_dirty,
	.write_info = dquot_commit_info,
};
EXPORT_SYMBOL(dquot_operations);

}
