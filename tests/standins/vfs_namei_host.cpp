// Host twin of the file-system core's pending services for the path-walk tests, with the
// mount tree real: no page cache, a fixed clock, and open files as plain zeroed records.
#include <cstdlib>

#include "host_kernel.h"
#include "vfs_namei_host.h"

#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/ramfs.h>
#include <quorv/rwsem.h>
#include <quorv/time.h>

namespace {
file *fds[8];
int live_files;

void vfs_namei_host_reset()
{
	for (file *&f : fds)
		f = nullptr;
	live_files = 0;
}
HOST_RESET_HOOK(vfs_namei_host_reset);
}  // namespace

void host_namei_set_fd(int fd, file *f) { fds[fd] = f; }
int host_namei_live_files() { return live_files; }

extern "C" {
void truncate_inode_pages(address_space *, loff_t) {}

void __mark_inode_dirty(inode *inode, int)
{
	if (inode->i_sb->s_op->dirty_inode)
		inode->i_sb->s_op->dirty_inode(inode);
}

int write_inode_now(inode *, int) { return 0; }

timespec current_fs_time(super_block *) { return timespec{1000, 0}; }

void files_init(unsigned long) {}

int page_symlink(inode *, const char *, int) { return -ENOSYS; }

vfsmount *vfs_kern_mount(file_system_type *type, int flags, const char *name, void *data)
{
	vfsmount *mnt = alloc_vfsmnt(name);
	if (!mnt)
		return static_cast<vfsmount *>(ERR_PTR(-ENOMEM));
	int error = type->get_sb(type, flags, name, data, mnt);
	if (error < 0) {
		free_vfsmnt(mnt);
		return static_cast<vfsmount *>(ERR_PTR(error));
	}
	mnt->mnt_mountpoint = mnt->mnt_root;
	mnt->mnt_parent = mnt;
	up_write(&mnt->mnt_sb->s_umount);
	return mnt;
}

vfsmount *do_kern_mount(const char *fstype, int flags, const char *name, void *data)
{
	file_system_type *type = get_fs_type(fstype);
	if (!type)
		return static_cast<vfsmount *>(ERR_PTR(-ENODEV));
	vfsmount *mnt = vfs_kern_mount(type, flags, name, data);
	put_filesystem(type);
	return mnt;
}

file *get_empty_filp(void)
{
	live_files++;
	return static_cast<file *>(calloc(1, sizeof(file)));
}

void put_filp(file *f)
{
	live_files--;
	free(f);
}

void fput(file *f)
{
	path_put(&f->f_path);
	put_filp(f);
}

file *fget_light(unsigned int fd, int *fput_needed)
{
	*fput_needed = 0;
	return fd < 8 ? fds[fd] : nullptr;
}

void fput_light(file *, int) {}

file *nameidata_to_filp(nameidata *nd, int flags)
{
	file *f = nd->intent.open.file;
	f->f_path = nd->path;
	f->f_flags = (unsigned)flags;
	return f;
}
}
