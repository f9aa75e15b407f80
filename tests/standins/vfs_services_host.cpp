// Host twin of the services the file-system core calls: no write-back, no mount records; what the core hands them is recorded for the tests.
#include "host_kernel.h"
#include "vfs_services_host.h"

#include <quorv/backing-dev.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/ramfs.h>
#include <quorv/time.h>

namespace {
super_block *last_attached;
int dirtied;

void vfs_services_host_reset()
{
	last_attached = nullptr;
	dirtied = 0;
}
HOST_RESET_HOOK(vfs_services_host_reset);
}  // namespace

super_block *host_last_attached_sb() { return last_attached; }
int host_dirtied_inodes() { return dirtied; }

extern "C" {
void __mark_inode_dirty(inode *inode, int)
{
	dirtied++;
	if (inode->i_sb->s_op->dirty_inode)
		inode->i_sb->s_op->dirty_inode(inode);
}

int write_inode_now(inode *, int) { return 0; }

// No inode write-back here: an instance is written out by its own operation only.
int sync_filesystem(super_block *sb)
{
	if (!(sb->s_flags & MS_RDONLY) && sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, 1);
	return 0;
}

// The default backing device is only a record the inode cache points mappings at, and
// ramfs's device needs no set-up here.
backing_dev_info default_backing_dev_info;
int bdi_init(backing_dev_info *) { return 0; }
void bdi_destroy(backing_dev_info *) {}

// A fixed clock: one second and a bit, truncated to the instance's granularity.
timespec current_fs_time(super_block *sb)
{
	timespec t = {1000, 123456789};
	if (sb->s_time_gran > 1)
		t.tv_nsec -= t.tv_nsec % (long)sb->s_time_gran;
	return t;
}

int simple_set_mnt(vfsmount *, super_block *sb)
{
	last_attached = sb;
	return 0;
}

void mnt_init(void) { init_rootfs(); }

vfsmount *vfs_kern_mount(file_system_type *, int, const char *, void *) { return ERR_PTR(-ENOSYS); }

// Every mount is writable.
int mnt_want_write_file(file *) { return 0; }
void mnt_drop_write(vfsmount *) {}
}
