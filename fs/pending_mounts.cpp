// Stand-ins for the path walk and for creating a stand-alone mount of a file system type,
// until those exist in this tree.
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

extern "C" {
// No path walk yet: no name resolves.
int kern_path(const char *, unsigned int, path *) { return -ENOENT; }

// Copies a user path into a 4096-byte kernel buffer, which the caller frees with putname. Going
// byte by byte stops at the terminator, so memory after the name is never touched. The terminator
// must fit too, so the longest name is 4095 characters. Failures come back as error pointers, with
// the buffer already freed.
char *getname(const char __user *filename)
{
	auto *buf = static_cast<char *>(kmalloc(4096, GFP_KERNEL));
	if (!buf)
		return static_cast<char *>(ERR_PTR(-ENOMEM));
	for (unsigned i = 0; i < 4096; i++) {
		if (copy_from_user(buf + i, filename + i, 1)) {
			kfree(buf);
			return static_cast<char *>(ERR_PTR(-EFAULT));
		}
		if (!buf[i]) {
			if (i)
				return buf;
			kfree(buf);
			return static_cast<char *>(ERR_PTR(-ENOENT));
		}
	}
	kfree(buf);
	return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
}

void putname(const char *name) { kfree(name); }

// On success the mount is its own parent and its mountpoint is its own root, so it stands apart
// from any tree.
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
		printk("%s set sb->s_maxbytes to negative value (%lld)\n", type->name, mnt->mnt_sb->s_maxbytes);
	mnt->mnt_mountpoint = mnt->mnt_root;
	mnt->mnt_parent = mnt;
	// get_sb hands back the super block with s_umount held for writing; it is released only once
	// the mount is filled in.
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
		// A type such as "a.b" gives subtype "b", while "a." has nothing after the dot and fails
		// with -EINVAL.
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
	// Drops the reference from get_fs_type, on failed mounts as well.
	put_filesystem(type);
	return mnt;
}
}
