// Remounting an instance with new flags, the one shared instance of single-instance types
// (remounted when mounted again) and the emergency read-only remount. Kept apart from the
// rest of the super-block code because it needs the open-file table and the work queue.
#include <quorv/acct.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/quota.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/workqueue.h>

namespace {

int compare_single(super_block *, void *) { return 1; }

// Read-only remount of every instance on a block device, for the emergency key.
void do_emergency_remount(work_struct *work)
{
	spin_lock(&sb_lock);
restart:
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		sb->s_count++;
		spin_unlock(&sb_lock);
		down_write(&sb->s_umount);
		if (sb->s_root && sb->s_bdev && !(sb->s_flags & MS_RDONLY))
			do_remount_sb(sb, MS_RDONLY, nullptr, 1);
		up_write(&sb->s_umount);
		spin_lock(&sb_lock);
		if (__put_super_and_need_restart(sb))
			goto restart;
	}
	spin_unlock(&sb_lock);
	kfree(work);
	printk("Emergency Remount complete\n");
}

}  // namespace

extern "C" {

int do_remount_sb(super_block *sb, int flags, void *data, int force)
{
	if (sb->s_frozen)
		return -EBUSY;
	if (!(flags & MS_RDONLY) && bdev_read_only(sb->s_bdev))
		return -EACCES;
	if (flags & MS_RDONLY)
		acct_auto_close(sb);
	shrink_dcache_sb(sb);
	sync_filesystem(sb);

	bool remount_ro = (flags & MS_RDONLY) && !(sb->s_flags & MS_RDONLY);
	if (remount_ro) {
		if (force)
			mark_files_ro(sb);
		else if (!fs_may_remount_ro(sb))
			return -EBUSY;
		int retval = vfs_dq_off(sb, 1);
		if (retval < 0 && retval != -ENOSYS)
			return -EBUSY;
	}
	bool remount_rw = !(flags & MS_RDONLY) && (sb->s_flags & MS_RDONLY);
	if (sb->s_op->remount_fs) {
		int retval = sb->s_op->remount_fs(sb, &flags, static_cast<char *>(data));
		if (retval)
			return retval;
	}
	sb->s_flags = (sb->s_flags & ~MS_RMT_MASK) | ((unsigned long)flags & MS_RMT_MASK);
	if (remount_rw)
		vfs_dq_quota_on_remount(sb);
	return 0;
}

int get_sb_single(file_system_type *fs_type, int flags, void *data,
		  int (*fill_super)(super_block *, void *, int), vfsmount *mnt)
{
	super_block *s = sget(fs_type, compare_single, set_anon_super, nullptr);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	if (!s->s_root) {
		s->s_flags = (unsigned long)flags;
		int error = fill_super(s, data, flags & MS_SILENT ? 1 : 0);
		if (error) {
			deactivate_locked_super(s);
			return error;
		}
		s->s_flags |= MS_ACTIVE;
	} else {
		do_remount_sb(s, flags, data, 0);
	}
	simple_set_mnt(mnt, s);
	return 0;
}

void emergency_remount(void)
{
	auto *work = static_cast<work_struct *>(kmalloc(sizeof(work_struct), GFP_ATOMIC));
	if (work) {
		INIT_WORK(work, do_emergency_remount);
		schedule_work(work);
	}
}

}  // extern "C"
