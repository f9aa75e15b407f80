// securityfs: one super block shared by every mount, holding only what security code creates.
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/securityfs.h>
#include <quorv/string.h>

namespace {
// Creates and removes entries in securityfs, whose mount is held inside the kernel while entries
// exist. Creation pins the mount, looks the name up under the parent directory's mutex, attaches
// an inode and returns the dentry; removal unlinks the entry and releases the pin. Both paths
// share mount and mount_count, so a successful creation is to be matched by one securityfs_remove.
// securityfs_init must have registered the type first.
vfsmount *mount;
int mount_count;

ssize_t default_read_file(file *, char __user *, size_t, loff_t *) { return 0; }
ssize_t default_write_file(file *, const char __user *, size_t count, loff_t *) { return (ssize_t)count; }

int default_open(inode *inode, file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

const file_operations default_file_ops = {
	.read = default_read_file,
	.write = default_write_file,
	.open = default_open,
};

inode *get_inode(super_block *sb, umode_t mode)
{
	inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_mode = mode;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	if (S_ISDIR(mode)) {
		inode->i_op = &simple_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		// A directory needs a second link for its own "." entry, beside the one a new inode starts
		// with.
		inc_nlink(inode);
	} else {
		inode->i_fop = &default_file_ops;
	}
	return inode;
}

int make_entry(inode *dir, dentry *d, umode_t mode)
{
	// An inode already attached means the name is taken; a new entry needs a negative dentry.
	if (d->d_inode)
		return -EEXIST;
	inode *inode = get_inode(dir->i_sb, mode);
	if (!inode)
		return -EPERM;
	d_instantiate(d, inode);
	dget(d);
	// The ".." entry of the new directory is a link to its parent.
	if (S_ISDIR(mode))
		inc_nlink(dir);
	return 0;
}

// Cuts the permission bits to what the type may hold and settles the type: whatever is not a
// directory becomes a regular file, so a bare 0600 gives S_IFREG | 0600.
umode_t entry_mode(umode_t mode)
{
	if (S_ISDIR(mode))
		return (mode & 01777) | S_IFDIR;
	return (mode & 07777) | S_IFREG;
}

int fill_super(super_block *sb, void *, int)
{
	static const tree_descr files[] = {{""}};
	return simple_fill_super(sb, SECURITYFS_MAGIC, files);
}

int get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	return get_sb_single(fs_type, flags, data, fill_super, mnt);
}

file_system_type fs_type = {
	.name = "securityfs",
	.get_sb = get_sb,
	.kill_sb = kill_litter_super,
};

int create_by_name(const char *name, umode_t mode, dentry *parent, dentry **res)
{
	// Without a parent the entry goes into the root, which is there because securityfs_create_file
	// has pinned the mount.
	if (!parent && mount && mount->mnt_sb)
		parent = mount->mnt_sb->s_root;
	if (!parent)
		return -EFAULT;
	inode *dir = parent->d_inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = lookup_one_len(name, parent, (int)strlen(name));
	int error = 0;
	if (IS_ERR(d)) {
		error = (int)PTR_ERR(d);
	} else {
		// A new entry keeps the pin taken when it was made; the lookup's reference goes to
		// the caller.
		error = make_entry(dir, d, entry_mode(mode));
		if (error)
			dput(d);
	}
	mutex_unlock(&dir->i_mutex);
	if (!error)
		*res = d;
	return error;
}
}  // namespace

extern "C" {
kobject *security_kobj;

dentry *securityfs_create_file(const char *name, umode_t mode, dentry *parent, void *data,
			       const file_operations *fops)
{
	int error = simple_pin_fs(&fs_type, &mount, &mount_count);
	if (error)
		return ERR_PTR(error);
	dentry *d = nullptr;
	error = create_by_name(name, mode, parent, &d);
	if (error) {
		// A failed creation leaves no entry to remove later, so its pin is given back here.
		simple_release_fs(&mount, &mount_count);
		return ERR_PTR(error);
	}
	if (fops)
		d->d_inode->i_fop = fops;
	if (data)
		d->d_inode->i_private = data;
	return d;
}
EXPORT_SYMBOL(securityfs_create_file);

dentry *securityfs_create_dir(const char *name, dentry *parent)
{
	return securityfs_create_file(name, S_IFDIR | 0755, parent, nullptr, nullptr);
}
EXPORT_SYMBOL(securityfs_create_dir);

void securityfs_remove(dentry *d)
{
	if (!d || IS_ERR(d))
		return;
	dentry *parent = d->d_parent;
	if (!parent || !parent->d_inode)
		return;
	inode *dir = parent->d_inode;
	mutex_lock(&dir->i_mutex);
	if (d->d_inode && !d_unhashed(d)) {
		if (S_ISDIR(d->d_inode->i_mode))
			simple_rmdir(dir, d);
		else
			simple_unlink(dir, d);
		// Drops the reference that creation handed to the caller; the pin taken in make_entry is a
		// separate one.
		dput(d);
	}
	mutex_unlock(&dir->i_mutex);
	simple_release_fs(&mount, &mount_count);
}
EXPORT_SYMBOL(securityfs_remove);

int securityfs_init(void)
{
	security_kobj = kobject_create_and_add("security", kernel_kobj);
	if (!security_kobj)
		return -EINVAL;
	int error = register_filesystem(&fs_type);
	if (error) {
		// Without the file system the kobject goes too, and the pointer is cleared so that nobody
		// finds the released object.
		kobject_put(security_kobj);
		security_kobj = nullptr;
	}
	return error;
}
}

fs_initcall(securityfs_init);
