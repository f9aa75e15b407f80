// Stand-ins for the path walk and the parts of the dentry cache and super blocks the mount
// tree calls, until those exist in this tree.
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/namei.h>
#include <quorv/ramfs.h>
#include <quorv/slab.h>
#include <quorv/uaccess.h>

extern "C" {
spinlock_t dcache_lock = __SPIN_LOCK_UNLOCKED(dcache_lock);

// No path walk yet: no name resolves.
int kern_path(const char *, unsigned int, path *) { return -ENOENT; }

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

void dput(dentry *d)
{
	if (d)
		__atomic_sub_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST);
}

int is_subdir(dentry *new_dentry, dentry *old_dentry)
{
	for (dentry *d = new_dentry;; d = d->d_parent) {
		if (d == old_dentry)
			return 1;
		if (d == d->d_parent)
			return 0;
	}
}

void deactivate_super(super_block *sb) { __atomic_sub_fetch(&sb->s_active.counter, 1, __ATOMIC_SEQ_CST); }

int do_remount_sb(super_block *, int, void *, int) { return -ENOSYS; }

// No file system types are registered yet.
vfsmount *do_kern_mount(const char *, int, const char *, void *) { return static_cast<vfsmount *>(ERR_PTR(-ENODEV)); }

int init_rootfs(void) { return 0; }
}
