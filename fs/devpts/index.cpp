// devpts's pty indices: the lowest free one of the caller's container's instance, below
// kernel.pty.max. Apart from the instance code, so that the tty core's release path, which
// gives indices back, does not pull the file system in.
#include "devpts.h"

#include <quorv/devpts_fs.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/pty.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

namespace {
// One lock for the allocators of every instance.
DEFINE_MUTEX(allocated_ptys_lock);
}  // namespace

extern "C" {

pts_fs_info *devpts_sb_info(super_block *sb) { return (pts_fs_info *)sb->s_fs_info; }

super_block *pts_sb_from_env(void)
{
	vfsmount *mnt = get_exec_env()->devpts_mnt;
	return mnt ? mnt->mnt_sb : nullptr;
}

int devpts_new_index(inode *)
{
	super_block *sb = pts_sb_from_env();
	if (!sb)
		return -ENODEV;
	pts_fs_info *fsi = devpts_sb_info(sb);
	int index;
	for (;;) {
		if (!ida_pre_get(&fsi->allocated_ptys, GFP_KERNEL))
			return -ENOMEM;
		mutex_lock(&allocated_ptys_lock);
		int ida_ret = ida_get_new(&fsi->allocated_ptys, &index);
		if (ida_ret == -EAGAIN) {
			mutex_unlock(&allocated_ptys_lock);
			continue;
		}
		if (ida_ret < 0) {
			mutex_unlock(&allocated_ptys_lock);
			return -EIO;
		}
		break;
	}
	if (index >= pty_limit) {
		ida_remove(&fsi->allocated_ptys, index);
		mutex_unlock(&allocated_ptys_lock);
		return -EIO;
	}
	mutex_unlock(&allocated_ptys_lock);
	return index;
}

void devpts_kill_index(inode *, int idx)
{
	super_block *sb = pts_sb_from_env();
	if (!sb)
		return;
	mutex_lock(&allocated_ptys_lock);
	ida_remove(&devpts_sb_info(sb)->allocated_ptys, idx);
	mutex_unlock(&allocated_ptys_lock);
}

}  // extern "C"
