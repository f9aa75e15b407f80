// debugfs: one shared instance, pinned by an internal mount while entries exist, in which
// kernel code creates files, directories and links for debugging.
#include <quorv/beancounter.h>
#include <quorv/dcache.h>
#include <quorv/debugfs.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/stat.h>
#include <quorv/string.h>

namespace {

// Creates, renames and removes debugfs entries on behalf of kernel code. A creation pins the
// internal mount, looks the name up under the parent's i_mutex and attaches a new inode to the
// dentry, with an extra reference that keeps the entry in memory. Successful creations each leave
// one count in debugfs_mount_count, which the removal functions hand back through
// simple_release_fs. The caller's data pointer sits in i_private, where the file operations find
// it; for a symlink it is the target string.
vfsmount *debugfs_mount;
int debugfs_mount_count;
bool debugfs_registered;
kobject *debug_kobj;

void *debugfs_follow_link(dentry *de, nameidata *nd)
{
	// The string stays owned by the inode, so there is nothing to release after the walk and the
	// returned cookie is null.
	nd_set_link(nd, static_cast<char *>(de->d_inode->i_private));
	return nullptr;
}

const inode_operations debugfs_link_operations = {
	.readlink = generic_readlink,
	.follow_link = debugfs_follow_link,
};

// Null operations are replaced by defaults for files and directories, but stay null for a symlink,
// which is served by its inode operations.
inode *debugfs_get_inode(super_block *sb, umode_t mode, u32 dev, void *data,
			 const file_operations *fops)
{
	inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_mode = mode;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	switch (mode & S_IFMT) {
	default:
		init_special_inode(inode, mode, dev);
		break;
	case S_IFREG:
		inode->i_fop = fops ? fops : &debugfs_file_operations;
		inode->i_private = data;
		break;
	case S_IFLNK:
		inode->i_op = &debugfs_link_operations;
		inode->i_fop = fops;
		inode->i_private = data;
		break;
	case S_IFDIR:
		inode->i_op = &simple_dir_inode_operations;
		inode->i_fop = fops ? fops : &simple_dir_operations;
		inode->i_private = data;
		// Directory inodes start with two links, for "." and the entry.
		inc_nlink(inode);
		break;
	}
	return inode;
}

// The caller holds dir's i_mutex. A dentry that already has an inode means that the name is taken.
int debugfs_mknod(inode *dir, dentry *de, umode_t mode, void *data, const file_operations *fops)
{
	if (de->d_inode)
		return -EEXIST;
	inode *inode = debugfs_get_inode(dir->i_sb, mode, 0, data, fops);
	if (!inode)
		return -EPERM;
	d_instantiate(de, inode);
	dget(de);  // pinned in memory until removed
	return 0;
}

int debugfs_mkdir(inode *dir, dentry *de, umode_t mode, void *data, const file_operations *fops)
{
	// The type bits are replaced, not trusted from the argument, and of the rest only the
	// permissions and the sticky bit survive.
	mode = (umode_t)((mode & (S_IRWXUGO | S_ISVTX)) | S_IFDIR);
	int res = debugfs_mknod(dir, de, mode, data, fops);
	if (!res) {
		// The new directory's ".." counts as a link to its parent.
		inc_nlink(dir);
		fsnotify_mkdir(dir, de);
	}
	return res;
}

int debugfs_link(inode *dir, dentry *de, umode_t mode, void *data, const file_operations *fops)
{
	mode = (umode_t)((mode & S_IALLUGO) | S_IFLNK);
	return debugfs_mknod(dir, de, mode, data, fops);
}

int debugfs_create(inode *dir, dentry *de, umode_t mode, void *data, const file_operations *fops)
{
	mode = (umode_t)((mode & S_IALLUGO) | S_IFREG);
	int res = debugfs_mknod(dir, de, mode, data, fops);
	if (!res)
		fsnotify_create(dir, de);
	return res;
}

// A removed entry can linger in a caller's hands with its inode but is unhashed, so both
// conditions are needed.
bool debugfs_positive(dentry *de) { return de->d_inode && !d_unhashed(de); }

int debug_fill_super(super_block *sb, void *, int)
{
	static const tree_descr debug_files[] = {{""}};
	return simple_fill_super(sb, DEBUGFS_MAGIC, debug_files);
}

int debug_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	// All mounts share one superblock, so a mount made from user space shows the entries that
	// kernel code created.
	return get_sb_single(fs_type, flags, data, debug_fill_super, mnt);
}

dentry *debugfs_create_by_name(const char *name, umode_t mode, dentry *parent, void *data,
			       const file_operations *fops)
{
	// A null parent means the root of the instance. The mount is read here, so the caller must
	// have pinned it first.
	if (!parent)
		parent = debugfs_mount->mnt_sb ? debugfs_mount->mnt_sb->s_root : nullptr;
	if (!parent)
		return nullptr;
	inode *dir = parent->d_inode;
	// Held across lookup and creation: of two creators of the same name, the second finds the
	// inode in place and gets null.
	mutex_lock(&dir->i_mutex);
	dentry *de = lookup_one_len(name, parent, (int)strlen(name));
	int error = 0;
	if (!IS_ERR(de)) {
		switch (mode & S_IFMT) {
		case S_IFDIR:
			error = debugfs_mkdir(dir, de, mode, data, fops);
			break;
		case S_IFLNK:
			error = debugfs_link(dir, de, mode, data, fops);
			break;
		default:
			error = debugfs_create(dir, de, mode, data, fops);
			break;
		}
		// Gives back the lookup reference. On success the one taken in debugfs_mknod remains, so
		// the returned pointer stays valid; on failure the dentry is not handed out.
		dput(de);
	} else {
		error = (int)PTR_ERR(de);
	}
	mutex_unlock(&dir->i_mutex);
	return error ? nullptr : de;
}

// Entries are charged to the host, whichever container creates them.
struct host_charge {
	// Being a scope object, it restores the previous beancounter on every return path of
	// debugfs_create_file, including the early one.
	user_beancounter *saved;
	host_charge() : saved(current->exec_ub) { current->exec_ub = &ub0; }
	~host_charge() { current->exec_ub = saved; }
};

void __debugfs_remove(dentry *de, dentry *parent)
{
	if (!debugfs_positive(de))
		return;
	// simple_unlink and simple_rmdir drop the reference taken at creation; this one keeps the
	// dentry alive for d_delete.
	dget(de);
	int ret = 0;
	switch (de->d_inode->i_mode & S_IFMT) {
	case S_IFDIR:
		// Fails on a directory that still has entries; the dentry then stays hashed and in its
		// parent's list.
		ret = simple_rmdir(parent->d_inode, de);
		break;
	case S_IFLNK:
		kfree(de->d_inode->i_private);
		de->d_inode->i_private = nullptr;
		ret = simple_unlink(parent->d_inode, de);
		break;
	default:
		ret = simple_unlink(parent->d_inode, de);
		break;
	}
	if (!ret)
		d_delete(de);
	dput(de);
}

// The result carries no reference, so the caller must hold dir's i_mutex while using it.
dentry *first_child(dentry *dir)
{
	if (list_empty(&dir->d_subdirs))
		return nullptr;
	return container_of(dir->d_subdirs.next, struct dentry, d_u.d_child);
}

}  // namespace

extern "C" {

// kill_litter_super drops the creation references of entries that are left when the superblock
// goes away.
file_system_type debug_fs_type = {
	.name = "debugfs",
	.get_sb = debug_get_sb,
	.kill_sb = kill_litter_super,
};

dentry *debugfs_create_file(const char *name, umode_t mode, dentry *parent, void *data,
			    const file_operations *fops)
{
	host_charge charge;
	// Each live entry holds one pin: a directory with two files accounts for three. A failed
	// creation returns its pin below.
	if (simple_pin_fs(&debug_fs_type, &debugfs_mount, &debugfs_mount_count))
		return nullptr;
	dentry *de = debugfs_create_by_name(name, mode, parent, data, fops);
	if (!de)
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	return de;
}
EXPORT_SYMBOL(debugfs_create_file);

dentry *debugfs_create_dir(const char *name, dentry *parent)
{
	return debugfs_create_file(name, S_IFDIR | S_IRWXU | S_IRUGO | S_IXUGO, parent, nullptr, nullptr);
}
EXPORT_SYMBOL(debugfs_create_dir);

dentry *debugfs_create_symlink(const char *name, dentry *parent, const char *target)
{
	// The target is copied with its NUL, so the caller's string may go away. Once the creation
	// succeeds the copy belongs to the inode, and __debugfs_remove frees it.
	size_t len = strlen(target) + 1;
	char *link = static_cast<char *>(kmalloc(len, GFP_KERNEL));
	if (!link)
		return nullptr;
	memcpy(link, target, len);
	dentry *result = debugfs_create_file(name, S_IFLNK | S_IRWXUGO, parent, link, nullptr);
	if (!result)
		kfree(link);
	return result;
}
EXPORT_SYMBOL(debugfs_create_symlink);

void debugfs_remove(dentry *de)
{
	if (!de)
		return;
	dentry *parent = de->d_parent;
	if (!parent || !parent->d_inode)
		return;
	mutex_lock(&parent->d_inode->i_mutex);
	__debugfs_remove(de, parent);
	mutex_unlock(&parent->d_inode->i_mutex);
	simple_release_fs(&debugfs_mount, &debugfs_mount_count);
}
EXPORT_SYMBOL(debugfs_remove);

void debugfs_remove_recursive(dentry *de)
{
	if (!de)
		return;
	dentry *parent = de->d_parent;
	if (!parent || !parent->d_inode)
		return;

	// From here on parent is the directory being emptied, starting with de itself.
	parent = de;
	mutex_lock(&parent->d_inode->i_mutex);
	for (;;) {
		// Down to the first leaf, one directory lock at a time.
		dentry *child = first_child(parent);
		while (child && !list_empty(&child->d_subdirs)) {
			// The old lock is dropped before the child's is taken, so the walk never holds two
			// directory locks.
			mutex_unlock(&parent->d_inode->i_mutex);
			parent = child;
			mutex_lock(&parent->d_inode->i_mutex);
			child = first_child(parent);
		}
		// Remove the leaves of this level; a leaf that stays makes the walk try its sibling.
		while (child) {
			// Read before the removal, which may free child; afterwards only the address of child
			// is compared until it proves to be still linked.
			list_head *next_link = child->d_u.d_child.next;
			__debugfs_remove(child, parent);
			if (parent->d_subdirs.next == &child->d_u.d_child) {
				// It is still there: on to its next sibling, or give up on this level.
				if (next_link == &parent->d_subdirs) {
					child = nullptr;
					break;
				}
				child = container_of(next_link, struct dentry, d_u.d_child);
				if (!list_empty(&child->d_subdirs))
					break;
				continue;
			}
			simple_release_fs(&debugfs_mount, &debugfs_mount_count);
			child = first_child(parent);
			if (child && !list_empty(&child->d_subdirs))
				break;
		}
		if (child)
			continue;  // a subdirectory to descend into
		mutex_unlock(&parent->d_inode->i_mutex);
		if (parent == de)
			break;
		// This level is finished: step up and remove the directory just emptied, under the lock of
		// its own parent.
		child = parent;
		parent = parent->d_parent;
		mutex_lock(&parent->d_inode->i_mutex);
		__debugfs_remove(child, parent);
		if (parent->d_subdirs.next == &child->d_u.d_child) {
			// A directory that could not go: stop here rather than loop over it.
			mutex_unlock(&parent->d_inode->i_mutex);
			return;
		}
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	}
	// de goes last, once the walk below it is over.
	parent = de->d_parent;
	mutex_lock(&parent->d_inode->i_mutex);
	__debugfs_remove(de, parent);
	mutex_unlock(&parent->d_inode->i_mutex);
	simple_release_fs(&debugfs_mount, &debugfs_mount_count);
}

dentry *debugfs_rename(dentry *old_dir, dentry *old_dentry, dentry *new_dir, const char *new_name)
{
	// Locks both directories and returns the entry, if there is one, whose move would put a
	// directory beneath itself; source and target are both compared with it.
	dentry *trap = lock_rename(new_dir, old_dir);
	dentry *result = nullptr;
	if (!old_dir->d_inode || !new_dir->d_inode)
		goto exit;
	if (!old_dentry->d_inode || old_dentry == trap || d_mountpoint(old_dentry))
		goto exit;
	{
		dentry *de = lookup_one_len(new_name, new_dir, (int)strlen(new_name));
		// An existing target is refused, not replaced.
		if (IS_ERR(de) || de == trap || de->d_inode) {
			if (!IS_ERR(de))
				dput(de);
			goto exit;
		}
		if (!simple_rename(old_dir->d_inode, old_dentry, new_dir->d_inode, de)) {
			// simple_rename updates the inodes and d_move the name and position. old_dentry itself
			// moves, so the caller's pointer stays valid and the pin count does not change.
			d_move(old_dentry, de);
			result = old_dentry;
		}
		dput(de);
	}
exit:
	unlock_rename(new_dir, old_dir);
	return result;
}
EXPORT_SYMBOL(debugfs_rename);

bool debugfs_initialized(void) { return debugfs_registered; }

int debugfs_init(void)
{
	debug_kobj = kobject_create_and_add("debug", kernel_kobj);
	if (!debug_kobj)
		return -EINVAL;
	int retval = register_filesystem(&debug_fs_type);
	// Without a registered file system the kobject serves nothing, so its reference is returned
	// and debugfs_initialized keeps reporting false.
	if (retval)
		kobject_put(debug_kobj);
	else
		debugfs_registered = true;
	return retval;
}

void debugfs_exit(void)
{
	debugfs_registered = false;
	simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	unregister_filesystem(&debug_fs_type);
	kobject_put(debug_kobj);
}

// After the kernel object that holds its mount point.
postcore_initcall(debugfs_init);

}  // extern "C"
