// The shared inode of files with no name in any file system: event sets and the signal, timer
// and event descriptors all sit on it, each file with its own dentry.
#include <quorv/anon_inodes.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/libfs.h>
#include <quorv/module.h>
#include <quorv/mount.h>
#include <quorv/panic.h>
#include <quorv/sched.h>
#include <quorv/stat.h>
#include <quorv/string.h>

namespace {

// Gives descriptors with no file behind them a working file object. anon_inode_init mounts an
// internal pseudo file system and makes one inode on it; anon_inode_getfile then puts each new
// file on a fresh dentry of that inode, with the caller's operations and private data, and
// anon_inode_getfd adds a descriptor. As the inode is shared, the state of a single file belongs
// in private_data.
vfsmount *anon_inode_mnt;
inode *anon_inode_inode;

int anon_inodefs_get_sb(file_system_type *fs_type, int, const char *, void *, vfsmount *mnt)
{
	return get_sb_pseudo(fs_type, "anon_inode:", nullptr, ANON_INODE_FS_MAGIC, mnt);
}

// The last put of a dentry frees it.
int anon_inodefs_delete_dentry(dentry *dentry)
{
	// Restores the flag that anon_inode_getfile cleared, since the dentry was never really in the
	// hash table.
	dentry->d_flags |= DCACHE_UNHASHED;
	return 1;
}

// Nothing is ever written back from the shared inode.
int anon_set_page_dirty(page *)
{
	return 0;
}

file_system_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.get_sb = anon_inodefs_get_sb,
	.kill_sb = kill_anon_super,
};

const dentry_operations anon_inodefs_dentry_operations = {
	.d_delete = anon_inodefs_delete_dentry,
};

const file_operations anon_inode_fops = {};

const address_space_operations anon_aops = {
	.set_page_dirty = anon_set_page_dirty,
};

inode *anon_inode_mkinode(void)
{
	inode *inode = new_inode(anon_inode_mnt->mnt_sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	inode->i_fop = &anon_inode_fops;
	inode->i_mapping->a_ops = &anon_aops;
	// Marked dirty so that it is never queued for write-back.
	inode->i_state = I_DIRTY;
	// No file type bits are set, so tests such as S_ISREG fail on this inode.
	inode->i_mode = S_IRUSR | S_IWUSR;
	inode->i_uid = current->cred->fsuid;
	inode->i_gid = current->cred->fsgid;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(inode->i_sb);
	return inode;
}

}  // namespace

extern "C" {

file *anon_inode_getfile(const char *name, const file_operations *fops, void *priv, int flags)
{
	if (!anon_inode_inode)
		return (file *)ERR_PTR(-ENODEV);
	// Keeps the module that owns the operations loaded; the error paths below give this reference
	// back.
	if (fops->owner && !try_module_get(fops->owner))
		return (file *)ERR_PTR(-ENOENT);

	qstr this_name = {.hash = 0, .len = (unsigned)strlen(name), .name = (const unsigned char *)name};
	dentry *d = d_alloc(anon_inode_mnt->mnt_sb->s_root, &this_name);
	if (!d) {
		module_put(fops->owner);
		return (file *)ERR_PTR(-ENOMEM);
	}
	// The dentry takes over this reference and drops it when freed, so the shared inode outlives
	// each file.
	__iget(anon_inode_inode);
	d->d_op = &anon_inodefs_dentry_operations;
	// Behaves as hashed, so the put in anon_inodefs_delete_dentry is what frees it.
	d->d_flags &= ~DCACHE_UNHASHED;
	d_instantiate(d, anon_inode_inode);

	file *f = alloc_file(mntget(anon_inode_mnt), d, FMODE_READ | FMODE_WRITE, fops);
	if (!f) {
		// Also drops the inode reference through the dentry; the mount and the module are given
		// back separately.
		dput(d);
		mntput(anon_inode_mnt);
		module_put(fops->owner);
		return (file *)ERR_PTR(-ENFILE);
	}
	f->f_mapping = anon_inode_inode->i_mapping;
	f->f_pos = 0;
	// O_NONBLOCK alone is kept from the caller's flags; O_CLOEXEC belongs to the descriptor and is
	// used in anon_inode_getfd.
	f->f_flags = (unsigned)(O_RDWR | (flags & O_NONBLOCK));
	f->f_version = 0;
	f->private_data = priv;
	return f;
}
EXPORT_SYMBOL(anon_inode_getfile);

int anon_inode_getfd(const char *name, const file_operations *fops, void *priv, int flags)
{
	int fd = alloc_fd(0, (unsigned)(flags & O_CLOEXEC));
	if (fd < 0)
		return fd;
	file *f = anon_inode_getfile(name, fops, priv, flags);
	if (IS_ERR(f)) {
		put_unused_fd((unsigned)fd);
		return (int)PTR_ERR(f);
	}
	// Comes last, because from here other threads can use or close the descriptor.
	fd_install((unsigned)fd, f);
	return fd;
}
EXPORT_SYMBOL(anon_inode_getfd);

int anon_inode_init(void)
{
	int error = register_filesystem(&anon_inode_fs_type);
	if (error)
		goto err_exit;
	anon_inode_mnt = vfs_kern_mount(&anon_inode_fs_type, 0, anon_inode_fs_type.name, nullptr);
	if (IS_ERR(anon_inode_mnt)) {
		error = (int)PTR_ERR(anon_inode_mnt);
		anon_inode_mnt = nullptr;
		goto err_unregister;
	}
	{
		inode *inode = anon_inode_mkinode();
		if (IS_ERR(inode)) {
			error = (int)PTR_ERR(inode);
			goto err_mntput;
		}
		anon_inode_inode = inode;
	}
	return 0;

// The labels undo the steps in reverse order and end in panic, which does not return.
err_mntput:
	mntput(anon_inode_mnt);
	anon_inode_mnt = nullptr;
err_unregister:
	unregister_filesystem(&anon_inode_fs_type);
err_exit:
	panic("anon_inode_init() failed (%d)\n", error);
}

}  // extern "C"

fs_initcall(anon_inode_init);
