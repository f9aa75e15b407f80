// The quota control call: the device resolved to its mounted instance, the command checked
// against the instance's control table and the caller, then dispatched; the older numbering is
// converted to the current one.
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/device_cgroup.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/namei.h>
#include <quorv/quota.h>
#include <quorv/quotactl.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>

#include "dquot_internal.h"

// Calls enter through sys_quotactl, which hands old command numbers to compat_quotactl and the
// rest to do_quotactl. do_quotactl resolves the device, has check_quotactl_valid judge the
// command, runs the handler it was passed and then drops the instance. The check has to come
// first, because the handlers call most hooks in s_qcop without testing them for null. The
// instance pointer is null only for a Q_SYNC without a device, which sync_all_quotas serves by
// walking the mounted instances.
#define QUOTA_STATS_VERSION 60500
#define V1_INFO_ROOT_SQUASH_BIT 16

extern "C" {

// Tells an unknown command from a known one whose hook is empty: bad makes the caller answer
// -EINVAL, a true result -ENOSYS. Q_GETFMT has no hook to test, since quota_getfmt answers it from
// the instance itself.
static bool generic_slot_missing(const quotactl_ops *op, int cmd, bool has_sb, bool *bad)
{
	switch (cmd) {
	case Q_GETFMT:
		return false;
	case Q_QUOTAON:
		return !op->quota_on;
	case Q_QUOTAOFF:
		return !op->quota_off;
	case Q_SETINFO:
		return !op->set_info;
	case Q_GETINFO:
		return !op->get_info;
	case Q_SETQUOTA:
		return !op->set_dqblk;
	case Q_GETQUOTA:
		return !op->get_dqblk;
	case Q_SYNC:
		return has_sb && !op->quota_sync;
	default:
		*bad = true;
		return false;
	}
}

// Same contract as generic_slot_missing. On, off and remove share the set_xstate hook, so one
// empty slot disables all three.
static bool xfs_slot_missing(const quotactl_ops *op, int cmd, bool *bad)
{
	switch (cmd) {
	case Q_XQUOTAON:
	case Q_XQUOTAOFF:
	case Q_XQUOTARM:
		return !op->set_xstate;
	case Q_XGETQSTAT:
		return !op->get_xstate;
	case Q_XSETQLIM:
		return !op->set_xquota;
	case Q_XGETQUOTA:
		return !op->get_xquota;
	case Q_XQUOTASYNC:
		return !op->quota_sync;
	default:
		*bad = true;
		return false;
	}
}

// Reading one's own record needs no privilege.
static bool own_record(int type, qid_t id)
{
	const cred *c = current->cred;
	// A group record is the caller's own if in_egroup_p finds the group among the caller's groups,
	// so supplementary groups count too. Other types never match here.
	return (type == USRQUOTA && c->euid == id) || (type == GRPQUOTA && in_egroup_p(id));
}

// Order decides which error the caller sees: type, device, control table, command and hook come
// first, then whether quota is active, and privilege last. An unprivileged Q_SETQUOTA on an
// instance with quota off therefore gets -ESRCH, not -EPERM.
static int generic_quotactl_valid(super_block *sb, int type, int cmd, qid_t id)
{
	if (type >= MAXQUOTAS)
		return -EINVAL;
	if (!sb && cmd != Q_SYNC)
		return -ENODEV;
	if (sb && !sb->s_qcop)
		return -ENOSYS;
	if (sb) {
		bool bad = false;
		bool missing = generic_slot_missing(sb->s_qcop, cmd, true, &bad);
		if (bad)
			return -EINVAL;
		if (missing)
			return -ENOSYS;
	} else if (cmd != Q_SYNC) {
		return -EINVAL;
	}
	// These commands work on the state of an active quota file. Q_QUOTAON, Q_QUOTAOFF and Q_SYNC
	// are left out, so they pass this point whether or not the type is active.
	switch (cmd) {
	case Q_GETFMT:
	case Q_GETINFO:
	case Q_SETINFO:
	case Q_GETQUOTA:
	case Q_SETQUOTA:
		if (!sb_has_quota_active(sb, type))
			return -ESRCH;
	}
	if (cmd == Q_GETQUOTA && own_record(type, id))
		return 0;
	if (cmd == Q_GETFMT || cmd == Q_SYNC || cmd == Q_GETINFO)
		return 0;
	return capable(CAP_VE_ADMIN) ? 0 : -EPERM;
}

// Has no test for active quota, unlike the generic check. A missing instance is refused for all
// commands, which lets xfs_quotactl dereference sb at once.
static int xfs_quotactl_valid(super_block *sb, int type, int cmd, qid_t id)
{
	if (type >= XQM_MAXQUOTAS)
		return -EINVAL;
	if (!sb)
		return -ENODEV;
	if (!sb->s_qcop)
		return -ENOSYS;
	bool bad = false;
	bool missing = xfs_slot_missing(sb->s_qcop, cmd, &bad);
	if (bad)
		return -EINVAL;
	if (missing)
		return -ENOSYS;
	// Project records have no owner to compare with, so reading them is open to all callers; user
	// and group records go through own_record.
	if (cmd == Q_XGETQUOTA && (type == XQM_PRJQUOTA || own_record(type, id)))
		return 0;
	if (cmd == Q_XGETQSTAT || cmd == Q_XQUOTASYNC)
		return 0;
	return capable(CAP_VE_ADMIN) ? 0 : -EPERM;
}

int check_quotactl_valid(super_block *sb, int type, int cmd, qid_t id)
{
	if (XQM_COMMAND(cmd))
		return xfs_quotactl_valid(sb, type, cmd, id);
	return generic_quotactl_valid(sb, type, cmd, id);
}

// An instance with something to write for the type.
static bool quota_needs_sync(super_block *sb, int type)
{
	// Type -1 selects all types. Either a dirty information block or a dirty entry of one active
	// type is enough.
	for (int t = 0; t < MAXQUOTAS; t++) {
		if ((type != -1 && t != type) || !sb_has_quota_active(sb, t))
			continue;
		if (info_dirty(sb, t) || !list_empty(&sb_dqinfo(sb, t)->dqi_dirty_list))
			return true;
	}
	return false;
}

// Each step depends on the one before: the hook hands dirty quota data to the file system, sync_fs
// and sync_blockdev push it to the device, and only then are cached pages of the quota files
// dropped. Dropping them earlier would let a reader load the old contents again.
int sync_quota_sb(super_block *sb, int type)
{
	quota_info *dqopt = &sb->s_dquot;

	if (!sb->s_qcop || !sb->s_qcop->quota_sync)
		return 0;
	sb->s_qcop->quota_sync(sb, type);
	if (dqopt->flags & DQUOT_QUOTA_SYS_FILE)
		return 0;
	if (sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, 1);
	if (sb->s_bdev)
		sync_blockdev(sb->s_bdev);
	// The quota code wrote beside the page cache: readers of the file must see it.
	mutex_lock(&dqopt->dqonoff_mutex);
	// dqonoff_mutex is held across the loop so that files[t] stays usable, and each i_mutex nests
	// inside it. Truncating from offset 0 empties only the page cache; the file keeps its length.
	for (int t = 0; t < MAXQUOTAS; t++) {
		if ((type != -1 && t != type) || !sb_has_quota_active(sb, t) || !dqopt->files[t])
			continue;
		inode *ino = dqopt->files[t];
		mutex_lock(&ino->i_mutex);
		truncate_inode_pages(&ino->i_data, 0);
		mutex_unlock(&ino->i_mutex);
	}
	mutex_unlock(&dqopt->dqonoff_mutex);
	return 0;
}

static void sync_all_quotas(int type)
{
	spin_lock(&sb_lock);
restart:
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		if (!quota_needs_sync(sb, type))
			continue;
		// The raised count keeps the super_block in memory while sb_lock is dropped; the lock is a
		// spinlock and cannot be held over down_read or the sync, which may sleep.
		sb->s_count++;
		spin_unlock(&sb_lock);
		down_read(&sb->s_umount);
		// The instance may have been unmounted while this waited for s_umount; a null s_root shows
		// that.
		if (sb->s_root)
			sync_quota_sb(sb, type);
		up_read(&sb->s_umount);
		spin_lock(&sb_lock);
		// True means the instance left the list meanwhile, so its link can no longer be followed
		// and the walk starts over. Instances with nothing left to write are then skipped by
		// quota_needs_sync.
		if (__put_super_and_need_restart(sb))
			goto restart;
	}
	spin_unlock(&sb_lock);
}

// On success the caller owns a reference and the read lock on s_umount, both given back by
// drop_super. Failure is always an error pointer, never null: a device that is not mounted gives
// -ENODEV.
super_block *quotactl_block(const char __user *special)
{
	char *name = getname(special);
	if (IS_ERR(name))
		return reinterpret_cast<super_block *>(name);
	block_device *bdev = lookup_bdev(name);
	putname(name);
	if (IS_ERR(bdev))
		return reinterpret_cast<super_block *>(bdev);
	// A container controls quota only on the devices its whitelist grants it.
	int err = __devcgroup_inode_permission(1, bdev->bd_dev, MAY_QUOTA);
	// A refusal is kept in err and returned only after bdput, so the block device reference is
	// dropped on both paths.
	super_block *sb = err ? nullptr : get_super(bdev);
	bdput(bdev);
	if (err)
		return static_cast<super_block *>(ERR_PTR(err));
	return sb ? sb : static_cast<super_block *>(ERR_PTR(-ENODEV));
}

static int quota_getfmt(super_block *sb, int type, void __user *addr)
{
	// The earlier check ran without dqptr_sem, so the type is tested again under it before its
	// information is read.
	down_read(&sb->s_dquot.dqptr_sem);
	if (!sb_has_quota_active(sb, type)) {
		up_read(&sb->s_dquot.dqptr_sem);
		return -ESRCH;
	}
	// The value goes through a local so that the semaphore is already released when copy_to_user
	// runs, which may fault and sleep.
	u32 fmt = (u32)sb_dqinfo(sb, type)->dqi_fmt_id;
	up_read(&sb->s_dquot.dqptr_sem);
	return copy_to_user(addr, &fmt, sizeof(fmt)) ? -EFAULT : 0;
}

static int quota_on(super_block *sb, int type, qid_t id, void __user *addr)
{
	char *name = getname(static_cast<const char __user *>(addr));
	if (IS_ERR(name))
		return (int)PTR_ERR(name);
	// For this command id names no user or group: it carries the quota format, and addr is the
	// path of the quota file.
	int ret = sb->s_qcop->quota_on(sb, type, (int)id, name, 0);
	putname(name);
	return ret;
}

static int generic_quotactl(super_block *sb, int type, int cmd, qid_t id, void __user *addr)
{
	// op is null only for the device-less Q_SYNC, whose case below does not use it.
	const quotactl_ops *op = sb ? sb->s_qcop : nullptr;
	switch (cmd) {
	case Q_QUOTAON:
		return quota_on(sb, type, id, addr);
	case Q_QUOTAOFF:
		return op->quota_off(sb, type, 0);
	case Q_GETFMT:
		return quota_getfmt(sb, type, addr);
	case Q_GETINFO: {
		if_dqinfo info;
		int ret = op->get_info(sb, type, &info);
		if (!ret && copy_to_user(addr, &info, sizeof(info)))
			return -EFAULT;
		return ret;
	}
	case Q_SETINFO: {
		if_dqinfo info;
		if (copy_from_user(&info, addr, sizeof(info)))
			return -EFAULT;
		return op->set_info(sb, type, &info);
	}
	case Q_GETQUOTA: {
		if_dqblk idq;
		int ret = op->get_dqblk(sb, type, id, &idq);
		if (!ret && copy_to_user(addr, &idq, sizeof(idq)))
			return -EFAULT;
		return ret;
	}
	case Q_SETQUOTA: {
		if_dqblk idq;
		if (copy_from_user(&idq, addr, sizeof(idq)))
			return -EFAULT;
		return op->set_dqblk(sb, type, id, &idq);
	}
	case Q_SYNC:
		if (sb)
			sync_quota_sb(sb, type);
		else
			sync_all_quotas(type);
		return 0;
	}
	return -EINVAL;
}

static int xfs_quotactl(super_block *sb, int type, int cmd, qid_t id, void __user *addr)
{
	const quotactl_ops *op = sb->s_qcop;
	switch (cmd) {
	case Q_XQUOTAON:
	case Q_XQUOTAOFF:
	case Q_XQUOTARM: {
		u32 flags;
		if (copy_from_user(&flags, addr, sizeof(flags)))
			return -EFAULT;
		// One hook serves three commands, so cmd goes along to tell it which was asked.
		return op->set_xstate(sb, flags, cmd);
	}
	case Q_XGETQSTAT: {
		fs_quota_stat st;
		int ret = op->get_xstate(sb, &st);
		if (!ret && copy_to_user(addr, &st, sizeof(st)))
			return -EFAULT;
		return ret;
	}
	case Q_XSETQLIM: {
		fs_disk_quota fdq;
		if (copy_from_user(&fdq, addr, sizeof(fdq)))
			return -EFAULT;
		return op->set_xquota(sb, type, id, &fdq);
	}
	case Q_XGETQUOTA: {
		fs_disk_quota fdq;
		int ret = op->get_xquota(sb, type, id, &fdq);
		if (!ret && copy_to_user(addr, &fdq, sizeof(fdq)))
			return -EFAULT;
		return ret;
	}
	case Q_XQUOTASYNC:
		return op->quota_sync(sb, type);
	}
	return -EINVAL;
}

// The instance of the device, held with s_umount read-locked; none for a device-less sync.
static super_block *quotactl_instance(const char __user *special, int cmd)
{
	if (cmd == Q_SYNC && !special)
		return nullptr;
	return quotactl_block(special);
}

// check_cmd is the current command whose rules apply, while run receives the number as the caller
// sent it. The two differ for converted calls: QC_SETUSE is checked as Q_SETQUOTA. arg may point
// to the caller's stack, as run finishes before this returns.
static long do_quotactl(unsigned int cmds, const char __user *special, qid_t id, void __user *addr,
			int (*run)(super_block *, int, int, qid_t, void __user *, void *), void *arg,
			unsigned int check_cmd)
{
	int type = (int)(cmds & SUBCMDMASK);
	super_block *sb = quotactl_instance(special, (int)check_cmd);
	if (IS_ERR(sb))
		return PTR_ERR(sb);
	int ret = check_quotactl_valid(sb, type, (int)check_cmd, id);
	if (ret >= 0)
		ret = run(sb, type, (int)(cmds >> SUBCMDSHIFT), id, addr, arg);
	// Releases what quotactl_block took, also when the check refused the command.
	if (sb)
		drop_super(sb);
	return ret;
}

static int run_current(super_block *sb, int type, int cmd, qid_t id, void __user *addr, void *)
{
	if (XQM_COMMAND(cmd))
		return xfs_quotactl(sb, type, cmd, id, addr);
	return generic_quotactl(sb, type, cmd, id, addr);
}

static int run_compat_getquota(super_block *sb, int type, int, qid_t id, void __user *addr, void *)
{
	if_dqblk idq;
	int ret = sb->s_qcop->get_dqblk(sb, type, id, &idq);
	if (ret)
		return ret;
	v1c_mem_dqblk old = {};
	old.dqb_ihardlimit = (u32)idq.dqb_ihardlimit;
	old.dqb_isoftlimit = (u32)idq.dqb_isoftlimit;
	old.dqb_curinodes = (u32)idq.dqb_curinodes;
	old.dqb_bhardlimit = (u32)idq.dqb_bhardlimit;
	old.dqb_bsoftlimit = (u32)idq.dqb_bsoftlimit;
	old.dqb_curspace = idq.dqb_curspace;
	old.dqb_btime = (u32)idq.dqb_btime;
	old.dqb_itime = (u32)idq.dqb_itime;
	return copy_to_user(addr, &old, sizeof(old)) ? -EFAULT : 0;
}

// Widens the old record into the current one. The hook learns from dqb_valid, passed through arg,
// which fields count; the grace times stay zero and the masks used here do not mark them.
static int run_compat_setquota(super_block *sb, int type, int, qid_t id, void __user *addr, void *arg)
{
	v1c_mem_dqblk old;
	if (copy_from_user(&old, addr, sizeof(old)))
		return -EFAULT;
	if_dqblk idq = {};
	idq.dqb_ihardlimit = old.dqb_ihardlimit;
	idq.dqb_isoftlimit = old.dqb_isoftlimit;
	idq.dqb_curinodes = old.dqb_curinodes;
	idq.dqb_bhardlimit = old.dqb_bhardlimit;
	idq.dqb_bsoftlimit = old.dqb_bsoftlimit;
	idq.dqb_curspace = old.dqb_curspace;
	idq.dqb_valid = *static_cast<u32 *>(arg);
	return sb->s_qcop->set_dqblk(sb, type, id, &idq);
}

static int run_compat_getinfo(super_block *sb, int type, int, qid_t, void __user *addr, void *)
{
	// Checked as a quota read, which looked at another slot.
	if (!sb->s_qcop->get_info)
		return -ENOSYS;
	if_dqinfo info;
	int ret = sb->s_qcop->get_info(sb, type, &info);
	if (ret)
		return ret;
	v1c_mem_dqinfo old = {};
	old.dqi_bgrace = (u32)info.dqi_bgrace;
	old.dqi_igrace = (u32)info.dqi_igrace;
	old.dqi_flags = (info.dqi_flags & (1u << V1_INFO_ROOT_SQUASH_BIT)) ? V1C_DQF_RSQUASH : 0;
	return copy_to_user(addr, &old, sizeof(old)) ? -EFAULT : 0;
}

// Like run_compat_setquota, with dqi_valid choosing between grace times, flags or both.
static int run_compat_setinfo(super_block *sb, int type, int, qid_t, void __user *addr, void *arg)
{
	v1c_mem_dqinfo old;
	if (copy_from_user(&old, addr, sizeof(old)))
		return -EFAULT;
	if_dqinfo info = {};
	info.dqi_bgrace = old.dqi_bgrace;
	info.dqi_igrace = old.dqi_igrace;
	info.dqi_flags = old.dqi_flags;
	info.dqi_valid = *static_cast<u32 *>(arg);
	return sb->s_qcop->set_info(sb, type, &info);
}

static long compat_quotactl(unsigned int cmds, const char __user *special, qid_t id, void __user *addr)
{
	unsigned int cmd = cmds >> SUBCMDSHIFT;
	unsigned int type = cmds & SUBCMDMASK;
	u32 valid;

	switch (cmd) {
	case QC_QUOTAON:
		// On, off and sync take the same arguments in both numberings, so only the command is
		// replaced, the type kept, and the call starts again from the top.
		return sys_quotactl(QCMD(Q_QUOTAON, type), special, id, addr);
	case QC_QUOTAOFF:
		return sys_quotactl(QCMD(Q_QUOTAOFF, type), special, id, addr);
	case QC_SYNC:
		return sys_quotactl(QCMD(Q_SYNC, type), special, id, addr);
	case QC_GETQUOTA:
		return do_quotactl(cmds, special, id, addr, run_compat_getquota, nullptr, Q_GETQUOTA);
	case QC_SETQLIM:
		// Three old commands share one handler and differ only in this mask: limits alone here,
		// limits and usage for QC_SETQUOTA, usage alone for QC_SETUSE.
		valid = QIF_BLIMITS | QIF_ILIMITS;
		return do_quotactl(cmds, special, id, addr, run_compat_setquota, &valid, Q_SETQUOTA);
	case QC_SETQUOTA:
		valid = QIF_LIMITS | QIF_USAGE;
		return do_quotactl(cmds, special, id, addr, run_compat_setquota, &valid, Q_SETQUOTA);
	case QC_SETUSE:
		valid = QIF_USAGE;
		return do_quotactl(cmds, special, id, addr, run_compat_setquota, &valid, Q_SETQUOTA);
	case QC_GETINFO:
		return do_quotactl(cmds, special, id, addr, run_compat_getinfo, nullptr, Q_GETQUOTA);
	case QC_SETINFO:
		valid = IIF_ALL;
		return do_quotactl(cmds, special, id, addr, run_compat_setinfo, &valid, Q_SETINFO);
	case QC_SETGRACE:
		valid = IIF_BGRACE | IIF_IGRACE;
		return do_quotactl(cmds, special, id, addr, run_compat_setinfo, &valid, Q_SETINFO);
	case QC_SETFLAGS:
		valid = IIF_FLAGS;
		return do_quotactl(cmds, special, id, addr, run_compat_setinfo, &valid, Q_SETINFO);
	// Needs neither device nor privilege. Only the version is filled in; the other fields are
	// returned as zeros.
	case QC_GETSTATS: {
		v1c_dqstats st = {};
		st.version = QUOTA_STATS_VERSION;
		return copy_to_user(addr, &st, sizeof(st)) ? -EFAULT : 0;
	}
	}
	return -ENOSYS;
}

long sys_quotactl(unsigned int cmd, const char __user *special, qid_t id, void __user *addr)
{
	unsigned int cmds = cmd >> SUBCMDSHIFT;
	if (cmds >= QC_FIRST && cmds <= QC_LAST)
		return compat_quotactl(cmd, special, id, addr);
	return do_quotactl(cmd, special, id, addr, run_current, nullptr, cmds);
}

}
