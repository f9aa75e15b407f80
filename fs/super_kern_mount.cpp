// Stand-alone mounts of a file system type: the internal mounts of the kernel and the first
// step of every user mount. Apart from the super-block code, which never needs mount records.
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {
vfsmount *vfs_kern_mount(file_system_type *type, int flags, const char *name, void *data)
{
	if (!type)
		return static_cast<vfsmount *>(ERR_PTR(-ENODEV));
	vfsmount *mnt = alloc_vfsmnt(name);
	if (!mnt)
		return static_cast<vfsmount *>(ERR_PTR(-ENOMEM));
	int error = type->get_sb(type, flags, name, data, mnt);
	if (error < 0) {
		free_vfsmnt(mnt);
		return static_cast<vfsmount *>(ERR_PTR(error));
	}
	BUG_ON(!mnt->mnt_sb);
	if (mnt->mnt_sb->s_maxbytes < 0)
		printk(KERN_WARNING "%s set sb->s_maxbytes to negative value (%lld)\n", type->name, mnt->mnt_sb->s_maxbytes);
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
	if (!IS_ERR(mnt) && (type->fs_flags & FS_HAS_SUBTYPE) && !mnt->mnt_sb->s_subtype) {
		const char *subtype = strchr(fstype, '.');
		if (subtype && !*++subtype) {
			mntput(mnt);
			mnt = static_cast<vfsmount *>(ERR_PTR(-EINVAL));
		} else {
			mnt->mnt_sb->s_subtype = kstrdup(subtype ? subtype : "", GFP_KERNEL);
			if (!mnt->mnt_sb->s_subtype) {
				mntput(mnt);
				mnt = static_cast<vfsmount *>(ERR_PTR(-ENOMEM));
			}
		}
	}
	put_filesystem(type);
	return mnt;
}

vfsmount *kern_mount_data(file_system_type *type, void *data)
{
	return vfs_kern_mount(type, MS_KERNMOUNT, type->name, data);
}
}
