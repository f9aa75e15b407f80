// Turning quota on and off per instance and type, binding the quota file to its format, and
// suspending and resuming it across read-only remounts.
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/quota.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include "dquot_internal.h"

// Moves a quota type between off, on and suspended; bits in s_dquot.flags say which, and
// dqonoff_mutex serialises the changes. Turning usage on ends in vfs_load_quota_inode, which pins
// the format module, marks the quota file, binds it and attaches records to open inodes. Turning
// off and suspending share vfs_quota_disable, which releases the records and the format through
// unload_type. Suspending keeps the file reference, the state bits and dqi_fmt_id, and
// vfs_quota_on_remount feeds these back into the same load path.
#define QUOTA_FILE_FLAGS (S_NOQUOTA | S_IMMUTABLE | S_NOATIME)

extern "C" {

// The modules asked for by format number; no other number is ever requested.
static const char *const module_names[] = {nullptr, "quota_v1", "quota_v2"};

static quota_format_type *find_usable_format(int id)
{
	// The entry found is pinned before dq_list_lock lets the list change. A non-null result
	// carries a module reference that put_quota_format must drop.
	spin_lock(&dq_list_lock);
	quota_format_type *f = find_quota_format_locked(id);
	// A module on its way out counts as absent.
	if (f && !try_module_get(f->qf_owner))
		f = nullptr;
	spin_unlock(&dq_list_lock);
	return f;
}

static quota_format_type *find_quota_format(int id)
{
	quota_format_type *f = find_usable_format(id);
	if (f || id < 1 || id >= int(sizeof(module_names) / sizeof(module_names[0])))
		return f;
	// request_module can sleep, so it runs without the spinlock, and the list is searched again
	// afterwards. Id 2 loads quota_v2; id 3 has already returned null above.
	if (request_module("%s", module_names[id]))
		return nullptr;
	return find_usable_format(id);
}

void put_quota_format(quota_format_type *fmt) { module_put(fmt->qf_owner); }

bool sb_has_quota_suspended(super_block *sb, int type)
{
	return sb->s_dquot.flags & dquot_state_flag(DQUOT_SUSPENDED, type);
}

// The per-type information lives as long as the instance once a file was bound.
static mem_dqinfo *get_dqinfo(super_block *sb, int type)
{
	// Kept after turn-off: unload_type clears flags and grace times but not dqi_fmt_id, which
	// vfs_quota_on_remount reads to resume.
	if (!sb->s_dquot.info[type])
		sb->s_dquot.info[type] = static_cast<mem_dqinfo *>(kzalloc(sizeof(mem_dqinfo), GFP_KERNEL));
	return sb->s_dquot.info[type];
}

static void set_state(super_block *sb, unsigned int set, unsigned int clear)
{
	// All types share one flags word, so the read and write need dq_state_lock; a bit in both set
	// and clear ends up set.
	spin_lock(&dq_state_lock);
	sb->s_dquot.flags = (sb->s_dquot.flags & ~clear) | set;
	spin_unlock(&dq_state_lock);
}

static bool initialize_needed(inode *ino, int type)
{
	return !IS_NOQUOTA(ino) && !ino->i_dquot[type];
}

// Attaches records to every inode open for writing; the records of inodes opened later come
// from their own calls.
static void add_dquot_ref(super_block *sb, int type)
{
	inode *old = nullptr;
	bool reserved = false;

	spin_lock(&inode_lock);
	list_head *pos;
	list_for_each(pos, &sb->s_inodes) {
		inode *ino = list_entry(pos, inode, i_sb_list);
		if (ino->i_state & (I_FREEING | I_CLEAR | I_WILL_FREE | I_NEW))
			continue;
		if (inode_get_rsv_space(ino) > 0)
			reserved = true;
		if (!__atomic_load_n(&ino->i_writecount.counter, __ATOMIC_RELAXED) ||
		    !initialize_needed(ino, type))
			continue;
		// The reference keeps the inode on the list while the lock is dropped.
		__iget(ino);
		spin_unlock(&inode_lock);
		// The previous inode is let go only now, with the next one pinned and the spinlock
		// dropped. Releasing ino at the end of its own turn could take it off the list while pos
		// still points into it.
		iput(old);
		sb->dq_op->initialize(ino, type);
		old = ino;
		spin_lock(&inode_lock);
	}
	spin_unlock(&inode_lock);
	iput(old);
	if (reserved)
		printk(KERN_WARNING "VFS (%s): Writes happened before quota was turned on thus quota "
		       "information is probably inconsistent. Please run quotacheck(8).\n", sb->s_id);
}

static void restore_file_flags(super_block *sb, inode *ino, unsigned int oldflags)
{
	// Same lock order as in vfs_load_quota_inode: dqptr_sem, then i_mutex. All three bits are
	// cleared first, so a file that had just S_NOATIME before gets back just that.
	down_write(&sb->s_dquot.dqptr_sem);
	mutex_lock(&ino->i_mutex);
	ino->i_flags = (ino->i_flags & ~QUOTA_FILE_FLAGS) | oldflags;
	mutex_unlock(&ino->i_mutex);
	up_write(&sb->s_dquot.dqptr_sem);
}

static int bind_quota_file(super_block *sb, inode *ino, int type, quota_format_type *fmt, int format_id,
			   unsigned int flags)
{
	quota_info *dqopt = &sb->s_dquot;
	mem_dqinfo *info = sb_dqinfo(sb, type);

	// files[type] is filled before the check because the format finds the file through it, as
	// v1_check_quota_file does. This reference is separate from the caller's and outlives the call
	// on success.
	dqopt->files[type] = igrab(ino);
	if (!dqopt->files[type])
		return -EIO;
	int error = -EINVAL;
	if (fmt->qf_ops->check_quota_file(sb, type)) {
		dqopt->ops[type] = fmt->qf_ops;
		info->dqi_format = fmt;
		info->dqi_fmt_id = format_id;
		INIT_LIST_HEAD(&info->dqi_dirty_list);
		mutex_lock(&dqopt->dqio_mutex);
		error = dqopt->ops[type]->read_file_info(sb, type);
		mutex_unlock(&dqopt->dqio_mutex);
	}
	if (error < 0) {
		dqopt->ops[type] = nullptr;
		dqopt->files[type] = nullptr;
		iput(ino);
		return error;
	}
	// The state bits go on last, so the type does not count as enabled while its information is
	// still being read.
	set_state(sb, dquot_state_flag(flags, type), 0);
	return 0;
}

static int check_quota_file(super_block *sb, inode *ino, unsigned int flags)
{
	if (!S_ISREG(ino->i_mode))
		return -EACCES;
	if (ino->i_sb->s_flags & MS_RDONLY)
		return -EROFS;
	if (!sb->s_op->quota_write || !sb->s_op->quota_read || !(flags & DQUOT_USAGE_ENABLED))
		return -EINVAL;
	return 0;
}

// The format reference taken here is kept on success, for unload_type to drop, and given back at
// out_fmt on failure.
static int vfs_load_quota_inode(inode *ino, int type, int format_id, unsigned int flags)
{
	super_block *sb = ino->i_sb;
	quota_info *dqopt = &sb->s_dquot;
	bool sys_file = dqopt->flags & DQUOT_QUOTA_SYS_FILE;
	unsigned int oldflags = 0;
	bool flags_set = false;

	quota_format_type *fmt = find_quota_format(format_id);
	if (!fmt)
		return -ESRCH;
	int error = check_quota_file(sb, ino, flags);
	if (!error && !get_dqinfo(sb, type))
		error = -ENOMEM;
	if (error)
		goto out_fmt;
	// Quota I/O goes through the file system: it has to see what user space wrote.
	if (!sys_file) {
		write_inode_now(ino, 1);
		if (sb->s_bdev)
			invalidate_bdev(sb->s_bdev);
	}
	mutex_lock(&dqopt->dqonoff_mutex);
	// Tested under the mutex, as vfs_quota_enable looks at the same bit without it and two callers
	// could both get here.
	if (sb_has_quota_usage_enabled(sb, type)) {
		error = -EBUSY;
		goto out_lock;
	}
	if (!sys_file) {
		down_write(&dqopt->dqptr_sem);
		mutex_lock(&ino->i_mutex);
		oldflags = ino->i_flags & QUOTA_FILE_FLAGS;
		ino->i_flags |= QUOTA_FILE_FLAGS;
		mutex_unlock(&ino->i_mutex);
		up_write(&dqopt->dqptr_sem);
		flags_set = true;
		// The file may still hold records from before S_NOQUOTA was set.
		if (sb->dq_op && sb->dq_op->drop)
			sb->dq_op->drop(ino);
	}
	error = bind_quota_file(sb, ino, type, fmt, format_id, flags);
	if (error)
		goto out_lock;
	add_dquot_ref(sb, type);
	mutex_unlock(&dqopt->dqonoff_mutex);
	return 0;

out_lock:
	if (flags_set)
		restore_file_flags(sb, ino, oldflags);
	mutex_unlock(&dqopt->dqonoff_mutex);
out_fmt:
	put_quota_format(fmt);
	return error;
}

static int vfs_quota_on_remount(super_block *sb, int type)
{
	quota_info *dqopt = &sb->s_dquot;

	mutex_lock(&dqopt->dqonoff_mutex);
	if (!sb_has_quota_suspended(sb, type)) {
		mutex_unlock(&dqopt->dqonoff_mutex);
		return 0;
	}
	// The file reference moves from files[type] to ino. The state bits are saved and then cleared,
	// or the load below would see usage enabled and return -EBUSY. For type 1 the shift by 3
	// brings its bits down to the plain flag values.
	inode *ino = dqopt->files[type];
	dqopt->files[type] = nullptr;
	unsigned int all = dquot_state_flag(DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED | DQUOT_SUSPENDED, type);
	unsigned int flags = (dqopt->flags & all) >> (3 * type);
	set_state(sb, 0, all);
	mutex_unlock(&dqopt->dqonoff_mutex);

	int ret = vfs_load_quota_inode(ino, type, sb_dqinfo(sb, type)->dqi_fmt_id,
				       flags & (DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED));
	// A successful load holds its own reference from igrab, so the old one goes in either case.
	iput(ino);
	return ret;
}

int vfs_quota_enable(inode *ino, int type, int format_id, unsigned int flags)
{
	super_block *sb = ino->i_sb;
	quota_info *dqopt = &sb->s_dquot;
	int ret = 0;

	if (flags & DQUOT_SUSPENDED)
		return vfs_quota_on_remount(sb, type);
	if (!flags)
		return 0;
	if (!sb_has_quota_usage_enabled(sb, type))
		return vfs_load_quota_inode(ino, type, format_id, flags);
	// With usage already on, a request for limits alone can succeed here; one that includes usage
	// gets -EBUSY.
	mutex_lock(&dqopt->dqonoff_mutex);
	if (((flags & DQUOT_USAGE_ENABLED) && sb_has_quota_usage_enabled(sb, type)) ||
	    ((flags & DQUOT_LIMITS_ENABLED) && sb_has_quota_limits_enabled(sb, type)))
		ret = -EBUSY;
	else
		set_state(sb, dquot_state_flag(flags, type), 0);
	mutex_unlock(&dqopt->dqonoff_mutex);
	return ret;
}
EXPORT_SYMBOL(vfs_quota_enable);

int vfs_quota_on_path(super_block *sb, int type, int format_id, path *p)
{
	if (p->mnt->mnt_sb != sb)
		return -EXDEV;
	return vfs_load_quota_inode(p->dentry->d_inode, type, format_id,
				    DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
}
EXPORT_SYMBOL(vfs_quota_on_path);

int vfs_quota_on(super_block *sb, int type, int format_id, char *name, int remount)
{
	if (remount)
		return vfs_quota_on_remount(sb, type);
	path p;
	int error = kern_path(name, LOOKUP_FOLLOW, &p);
	if (error)
		return error;
	error = vfs_quota_on_path(sb, type, format_id, &p);
	path_put(&p);
	return error;
}
EXPORT_SYMBOL(vfs_quota_on);

int vfs_quota_on_mount(super_block *sb, char *qf_name, int format_id, int type)
{
	dentry *root = sb->s_root;
	// lookup_one_len needs the directory's i_mutex. It is released before the load, which locks
	// the quota file's own i_mutex.
	mutex_lock(&root->d_inode->i_mutex);
	dentry *d = lookup_one_len(qf_name, root, (int)strlen(qf_name));
	mutex_unlock(&root->d_inode->i_mutex);
	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	int error = -ENOENT;
	if (d->d_inode)
		error = vfs_load_quota_inode(d->d_inode, type, format_id,
					     DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
	dput(d);
	return error;
}
EXPORT_SYMBOL(vfs_quota_on_mount);

// Takes the type's records out of every inode: the last references are released after the
// inode list lock is dropped, since releasing them may write.
static void drop_dquot_ref(super_block *sb, int type)
{
	LIST_HEAD(tofree);

	down_write(&sb->s_dquot.dqptr_sem);
	spin_lock(&inode_lock);
	list_head *pos;
	list_for_each(pos, &sb->s_inodes) {
		inode *ino = list_entry(pos, inode, i_sb_list);
		dquot *dq = ino->i_dquot[type];
		if (IS_NOQUOTA(ino) || !dq)
			continue;
		ino->i_dquot[type] = nullptr;
		// A count of 1 means this inode holds the last reference, so the record is put on tofree
		// rather than released under the spinlock. When two inodes share a record, the first finds
		// 2 and calls dqput, the second finds 1 and lists it.
		if (dquot_refs(dq) <= 1) {
			if (dquot_refs(dq) < 1)
				printk(KERN_WARNING "VFS: Adding dquot with dq_count %d to dispose list.\n",
				       dquot_refs(dq));
			list_add(&dq->dq_free, &tofree);
		} else {
			dqput(dq);
		}
	}
	spin_unlock(&inode_lock);
	up_write(&sb->s_dquot.dqptr_sem);
	while (!list_empty(&tofree)) {
		dquot *dq = list_first_entry(&tofree, dquot, dq_free);
		list_del_init(&dq->dq_free);
		dqput(dq);
	}
}

// Under dqonoff_mutex: the records and format state of a type that stops counting.
static void unload_type(super_block *sb, int type)
{
	quota_info *dqopt = &sb->s_dquot;
	mem_dqinfo *info = sb_dqinfo(sb, type);

	// The order matters: inodes let go of their records before these are invalidated, and the
	// information is written while ops and the format module are still there.
	drop_dquot_ref(sb, type);
	invalidate_dquots(sb, type);
	if (info_dirty(sb, type))
		sb->dq_op->write_info(sb, type);
	if (dqopt->ops[type]->free_file_info)
		dqopt->ops[type]->free_file_info(sb, type);
	put_quota_format(info->dqi_format);
	info->dqi_flags = 0;
	info->dqi_bgrace = info->dqi_igrace = 0;
	dqopt->ops[type] = nullptr;
}

static void release_quota_file(super_block *sb, inode *ino, int type)
{
	quota_info *dqopt = &sb->s_dquot;
	mutex_lock(&dqopt->dqonoff_mutex);
	// Usage may have been turned on again while the mutex was free, and a suspended type never
	// lost it; in both cases the file keeps its flags. Otherwise its cached pages are dropped, so
	// that user space reads what was synced to disk.
	if (!sb_has_quota_usage_enabled(sb, type)) {
		mutex_lock(&ino->i_mutex);
		ino->i_flags &= ~QUOTA_FILE_FLAGS;
		truncate_inode_pages(&ino->i_data, 0);
		mutex_unlock(&ino->i_mutex);
		mark_inode_dirty(ino);
	}
	mutex_unlock(&dqopt->dqonoff_mutex);
}

int vfs_quota_disable(super_block *sb, int type, unsigned int flags)
{
	quota_info *dqopt = &sb->s_dquot;
	inode *toput[MAXQUOTAS] = {};
	int ret = 0;

	// Usage cannot go while limits stay, and suspending cannot be combined with turning off.
	if (((flags & DQUOT_USAGE_ENABLED) && !(flags & DQUOT_LIMITS_ENABLED)) ||
	    ((flags & DQUOT_SUSPENDED) && (flags & (DQUOT_LIMITS_ENABLED | DQUOT_USAGE_ENABLED))))
		return -EINVAL;
	if (!sb_any_quota_loaded(sb))
		return 0;
	mutex_lock(&dqopt->dqonoff_mutex);
	for (int t = 0; t < MAXQUOTAS; t++) {
		if ((type != -1 && t != type) || !sb_has_quota_usage_enabled(sb, t))
			continue;
		// Suspended already: its records and format state are gone.
		if ((flags & DQUOT_SUSPENDED) && sb_has_quota_suspended(sb, t))
			continue;
		// Suspending leaves the usage and limits bits set, so vfs_quota_on_remount knows what to
		// turn on again.
		if (flags & DQUOT_SUSPENDED) {
			set_state(sb, dquot_state_flag(DQUOT_SUSPENDED, t), 0);
		} else {
			set_state(sb, 0, dquot_state_flag(flags, t));
			// Turning off a suspended type: its records went at the suspension.
			if (!sb_has_quota_usage_enabled(sb, t) && sb_has_quota_suspended(sb, t)) {
				set_state(sb, 0, dquot_state_flag(DQUOT_SUSPENDED, t));
				iput(dqopt->files[t]);
				dqopt->files[t] = nullptr;
				continue;
			}
		}
		// Only limits were turned off: counting goes on, so the records and the file stay.
		if (sb_has_quota_usage_enabled(sb, t) && !(flags & DQUOT_SUSPENDED))
			continue;
		unload_type(sb, t);
		toput[t] = dqopt->files[t];
		if (!sb_has_quota_usage_enabled(sb, t))
			dqopt->files[t] = nullptr;
	}
	mutex_unlock(&dqopt->dqonoff_mutex);

	// Runs without dqonoff_mutex, which release_quota_file takes itself. The sync comes first,
	// before that call drops the file's cached pages.
	if (!(dqopt->flags & DQUOT_QUOTA_SYS_FILE)) {
		if (sb->s_op->sync_fs)
			sb->s_op->sync_fs(sb, 1);
		if (sb->s_bdev)
			sync_blockdev(sb->s_bdev);
		for (int t = 0; t < MAXQUOTAS; t++)
			if (toput[t])
				release_quota_file(sb, toput[t], t);
		if (sb->s_bdev)
			invalidate_bdev(sb->s_bdev);
	}
	for (inode *ino : toput) {
		if (!ino)
			continue;
		// A suspended type keeps its reference in files[t] for the resume. If the file has no link
		// left, -EBUSY tells the caller that a deleted file is still held.
		if (!(flags & DQUOT_SUSPENDED))
			iput(ino);
		else if (!ino->i_nlink)
			ret = -EBUSY;
	}
	return ret;
}
EXPORT_SYMBOL(vfs_quota_disable);

int vfs_quota_off(super_block *sb, int type, int remount)
{
	return vfs_quota_disable(sb, type,
				 remount ? DQUOT_SUSPENDED : DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
}
EXPORT_SYMBOL(vfs_quota_off);

int vfs_dq_quota_on_remount(super_block *sb)
{
	if (!sb->s_qcop || !sb->s_qcop->quota_on)
		return -ENOSYS;
	int ret = 0;
	for (int t = 0; t < MAXQUOTAS; t++) {
		// The next type is tried even after a failure, and the first error is returned: -EBUSY
		// followed by -EIO gives -EBUSY.
		int err = sb->s_qcop->quota_on(sb, t, 0, nullptr, 1);
		if (err < 0 && !ret)
			ret = err;
	}
	return ret;
}
EXPORT_SYMBOL(vfs_dq_quota_on_remount);

}
