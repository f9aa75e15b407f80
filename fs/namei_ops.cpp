// Opening by name and the operations that change directories: the checked vfs_ operations,
// rename locking and the system calls behind them.
#include <quorv/audit.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/device_cgroup.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/kdev_t.h>
#include <quorv/locks.h>
#include <quorv/fs_struct.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/quota.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

// A dentry its file system marked as renamed away.
#define DCACHE_NFSFS_RENAMED 0x0002
// The test is count++ == 32, made after a link has been followed and found to end in an ordinary
// name. So 32 such links pass (count 0 to 31) and the 33rd gives -ELOOP.
#define MAX_TRAILING_LINKS 32

namespace {

bool is_dead(inode *dir) { return dir->i_flags & S_DEAD; }

// The caller must hold dir's i_mutex, or child could gain an inode between these tests and the
// file system's call. Existence is tested first, so a taken name gives -EEXIST even in a directory
// the caller cannot write.
int may_create(inode *dir, dentry *child)
{
	if (child->d_inode)
		return -EEXIST;
	// A removed directory can still be reached through an open descriptor or a working directory.
	// vfs_rmdir and vfs_rename set S_DEAD under that directory's own i_mutex, so a creator that
	// waited for the mutex sees the flag here.
	if (is_dead(dir))
		return -ENOENT;
	return inode_permission(dir, MAY_WRITE | MAY_EXEC);
}

// True means the sticky bit forbids the removal. In a sticky directory owned by uid 0, uid 1000
// may remove its own file but not one of uid 1001, unless it has CAP_FOWNER.
bool check_sticky(inode *dir, inode *inode)
{
	uid_t fsuid = current->cred->fsuid;
	if (!(dir->i_mode & S_ISVTX))
		return false;
	if (inode->i_uid == fsuid || dir->i_uid == fsuid)
		return false;
	return !capable(CAP_FOWNER);
}

int may_delete(inode *dir, dentry *victim, bool isdir)
{
	if (!victim->d_inode)
		return -ENOENT;
	// The checks below judge dir, so they mean nothing unless victim really is an entry of dir.
	// The caller's hold on dir's i_mutex keeps that true.
	BUG_ON(victim->d_parent->d_inode != dir);
	if (current->audit_context)
		__audit_inode_child((const char *)victim->d_name.name, victim, dir);
	int error = inode_permission(dir, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	if (IS_APPEND(dir))
		return -EPERM;
	inode *in = victim->d_inode;
	// Permission refusals come before the type checks, so a protected file named in an rmdir gives
	// -EPERM, not -ENOTDIR.
	if (check_sticky(dir, in) || IS_APPEND(in) || IS_IMMUTABLE(in) || IS_SWAPFILE(in))
		return -EPERM;
	if (isdir) {
		if (!S_ISDIR(in->i_mode))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (S_ISDIR(in->i_mode)) {
		return -EISDIR;
	}
	if (is_dead(dir))
		return -ENOENT;
	if (victim->d_flags & DCACHE_NFSFS_RENAMED)
		return -EBUSY;
	return 0;
}

int apply_umask(inode *dir, int mode)
{
	// Mode 0666 with umask 022 becomes 0644. On a file system with POSIX ACLs the mode passes
	// through whole, because a default ACL on the directory replaces the umask and only the file
	// system can tell whether there is one.
	if (!(dir->i_sb->s_flags & MS_POSIXACL))
		mode &= ~current_umask();
	return mode;
}

// getname plus a walk to the parent of the final component.
int user_path_parent(int dfd, const char __user *p, nameidata *nd, char **name)
{
	// On success the caller owns both nd->path and *name. The string must outlive the use of
	// nd->last, which points into it, so callers do putname last. On failure neither is left to
	// release.
	char *s = getname(p);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	int error = do_path_lookup(dfd, s, LOOKUP_PARENT, nd);
	if (error) {
		putname(s);
		return error;
	}
	*name = s;
	return 0;
}

int do_rmdir(int dfd, const char __user *pathname)
{
	nameidata nd;
	char *name;
	int error = user_path_parent(dfd, pathname, &nd, &name);
	if (error)
		return error;
	// These endings name no entry that could be removed: "a/.." holds at least a, so it is not
	// empty, "a/." is invalid, and "/" is in use. An ordinary name falls through to the lookup.
	switch (nd.last_type) {
	case LAST_DOTDOT:
		error = -ENOTEMPTY;
		goto exit1;
	case LAST_DOT:
		error = -EINVAL;
		goto exit1;
	case LAST_ROOT:
		error = -EBUSY;
		goto exit1;
	}
	nd.flags &= ~LOOKUP_PARENT;
	{
		inode *dir = nd.path.dentry->d_inode;
		mutex_lock(&dir->i_mutex);
		dentry *d = lookup_hash(&nd);
		// The cast means something only when d is an error pointer. Otherwise the result of
		// mnt_want_write replaces it before error is read.
		error = (int)PTR_ERR(d);
		if (!IS_ERR(d)) {
			error = mnt_want_write(nd.path.mnt);
			if (!error) {
				error = vfs_rmdir(dir, d);
				mnt_drop_write(nd.path.mnt);
			}
			dput(d);
		}
		mutex_unlock(&dir->i_mutex);
	}
exit1:
	path_put(&nd.path);
	putname(name);
	return error;
}

int do_unlinkat(int dfd, const char __user *pathname)
{
	nameidata nd;
	char *name;
	inode *victim = nullptr;
	int error = user_path_parent(dfd, pathname, &nd, &name);
	if (error)
		return error;
	// Stays the result for a path ending in ".", ".." or "/", since those are directories.
	error = -EISDIR;
	if (nd.last_type == LAST_NORM) {
		nd.flags &= ~LOOKUP_PARENT;
		inode *dir = nd.path.dentry->d_inode;
		mutex_lock(&dir->i_mutex);
		dentry *d = lookup_hash(&nd);
		error = (int)PTR_ERR(d);
		if (!IS_ERR(d)) {
			// The byte after the last component tells "f" from "f/": with len 1, name[1] is the
			// terminator in the first and a slash in the second.
			if (nd.last.name[nd.last.len]) {
				// a name followed by slashes
				error = !d->d_inode ? -ENOENT : S_ISDIR(d->d_inode->i_mode) ? -EISDIR : -ENOTDIR;
			} else {
				// The extra reference keeps the inode alive past vfs_unlink and dput. Without it
				// the last reference could go there, and freeing a large file's blocks would hold
				// up everyone waiting for this directory.
				victim = d->d_inode;
				if (victim)
					__atomic_add_fetch(&victim->i_count.counter, 1, __ATOMIC_SEQ_CST);
				error = mnt_want_write(nd.path.mnt);
				if (!error) {
					error = vfs_unlink(dir, d);
					mnt_drop_write(nd.path.mnt);
				}
			}
			dput(d);
		}
		mutex_unlock(&dir->i_mutex);
		// the last reference goes outside the directory lock
		if (victim)
			iput(victim);
	}
	path_put(&nd.path);
	putname(name);
	return error;
}

// Follows a trailing link of an open in parent mode, without the nesting counters.
int open_follow_link(path *link, nameidata *nd)
{
	dentry *d = link->dentry;
	nd_set_link(nd, nullptr);
	// The link owns its dentry reference, but a mount reference only when its mount differs from
	// nd's. In that case nd takes over both and dget gives the link a new one. With the mntget
	// below, the link then holds one of each in both cases, which the final path_put drops.
	if (link->mnt != nd->path.mnt) {
		dput(nd->path.dentry);
		if (nd->path.mnt != link->mnt)
			mntput(nd->path.mnt);
		nd->path = *link;
		dget(d);
	}
	mntget(link->mnt);
	touch_atime(link->mnt, d);
	void *cookie = d->d_inode->i_op->follow_link(d, nd);
	int error;
	if (IS_ERR(cookie)) {
		// nd->path is released here on failure, so after an error do_filp_open gives back only the
		// intent and the root.
		path_put(&nd->path);
		error = (int)PTR_ERR(cookie);
	} else {
		// No text means follow_link has already moved nd->path to the target itself. put_link must
		// wait until vfs_follow_link has walked the text, since it may free it.
		char *s = nd_get_link(nd);
		error = s ? vfs_follow_link(nd, s) : 0;
		if (d->d_inode->i_op->put_link)
			d->d_inode->i_op->put_link(d, nd, cookie);
	}
	path_put(link);
	return error;
}

// Turns the access mode into separate read and write bits: O_RDONLY 0 becomes 1, O_WRONLY 1
// becomes 2, O_RDWR 2 becomes 3. A mode of 3 stays, as (3 + 1) & 3 is 0. may_open can then test
// the flag against FMODE_WRITE.
int open_to_namei_flags(int flag)
{
	if ((flag + 1) & O_ACCMODE)
		flag++;
	return flag;
}

// Two names of one directory are one parent: /proc shows a directory of the network
// name space under every process that shares it, and its mutex can be taken only once.
bool same_rename_parent(dentry *p1, dentry *p2) { return p1->d_inode == p2->d_inode; }

}  // namespace

extern "C" {

// As for the other vfs_ calls that add a name, the caller holds dir's i_mutex and write access to
// the mount.
int vfs_create(inode *dir, dentry *dentry, int mode, nameidata *nd)
{
	int error = may_create(dir, dentry);
	if (error)
		return error;
	if (!dir->i_op || !dir->i_op->create)
		return -EACCES;
	// Whatever type the caller's mode carried is dropped and replaced by a regular file, so
	// sys_mknodat may pass a mode with type 0.
	mode &= S_IALLUGO;
	mode |= S_IFREG;
	vfs_dq_init(dir);
	error = dir->i_op->create(dir, dentry, mode, nd);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_mknod(inode *dir, dentry *dentry, int mode, u32 dev)
{
	int error = may_create(dir, dentry);
	if (error)
		return error;
	// Only device nodes need the capability. FIFOs and sockets get by with write permission on the
	// directory.
	if ((S_ISCHR(mode) || S_ISBLK(mode)) && !capable(CAP_MKNOD))
		return -EPERM;
	error = devcgroup_inode_mknod(mode, dev);
	if (error)
		return error;
	if (!dir->i_op || !dir->i_op->mknod)
		return -EPERM;
	vfs_dq_init(dir);
	error = dir->i_op->mknod(dir, dentry, mode, dev);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_mkdir(inode *dir, dentry *dentry, int mode)
{
	int error = may_create(dir, dentry);
	if (error)
		return error;
	if (!dir->i_op || !dir->i_op->mkdir)
		return -EPERM;
	vfs_dq_init(dir);
	error = dir->i_op->mkdir(dir, dentry, mode & (S_IRWXUGO | S_ISVTX));
	if (!error)
		fsnotify_mkdir(dir, dentry);
	return error;
}

int vfs_symlink(inode *dir, dentry *dentry, const char *oldname)
{
	int error = may_create(dir, dentry);
	if (error)
		return error;
	if (!dir->i_op || !dir->i_op->symlink)
		return -EPERM;
	vfs_dq_init(dir);
	error = dir->i_op->symlink(dir, dentry, oldname);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_link(dentry *old_dentry, inode *dir, dentry *new_dentry)
{
	inode *in = old_dentry->d_inode;
	if (!in)
		return -ENOENT;
	int error = may_create(dir, new_dentry);
	if (error)
		return error;
	if (dir->i_sb != in->i_sb)
		return -EXDEV;
	if (IS_APPEND(in) || IS_IMMUTABLE(in))
		return -EPERM;
	if (!dir->i_op || !dir->i_op->link)
		return -EPERM;
	// A directory has one "..", and a second name could make a loop in the tree, which the
	// ancestor checks of a rename rely on not existing.
	if (S_ISDIR(in->i_mode))
		return -EPERM;
	vfs_dq_init(dir);
	// vfs_unlink takes the same mutex on its victim, so a link and an unlink of one file cannot
	// change its link count at once. The directory's mutex is already held, which gives the order
	// parent first, then the entry's inode.
	mutex_lock(&in->i_mutex);
	error = dir->i_op->link(old_dentry, dir, new_dentry);
	mutex_unlock(&in->i_mutex);
	if (!error)
		fsnotify_link(dir, in, new_dentry);
	return error;
}

int vfs_unlink(inode *dir, dentry *dentry)
{
	int error = may_delete(dir, dentry, false);
	if (error)
		return error;
	if (!dir->i_op || !dir->i_op->unlink)
		return -EPERM;
	vfs_dq_init(dir);
	mutex_lock(&dentry->d_inode->i_mutex);
	if (d_mountpoint(dentry))
		error = -EBUSY;
	else
		error = dir->i_op->unlink(dir, dentry);
	mutex_unlock(&dentry->d_inode->i_mutex);
	// A file its file system renamed aside still exists, so its dentry is left alone. Otherwise
	// the listeners are told before d_delete, which may detach the inode that the notification
	// reads.
	if (!error && !(dentry->d_flags & DCACHE_NFSFS_RENAMED)) {
		fsnotify_link_count(dentry->d_inode);
		d_delete(dentry);
	}
	return error;
}

// Leaves a reference that the caller must drop. Once unused children are pruned, a count of 2 is
// the caller's reference plus this one, so nobody else uses the directory and it can leave the
// hash. With another user, such as a process working in it, the count is higher and it stays
// hashed.
void dentry_unhash(dentry *d)
{
	dget(d);
	shrink_dcache_parent(d);
	spin_lock(&dcache_lock);
	spin_lock(&d->d_lock);
	if (__atomic_load_n(&d->d_count.counter, __ATOMIC_SEQ_CST) == 2)
		__d_drop(d);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
}

int vfs_rmdir(inode *dir, dentry *d)
{
	int error = may_delete(dir, d, true);
	if (error)
		return error;
	if (!dir->i_op || !dir->i_op->rmdir)
		return -EPERM;
	vfs_dq_init(dir);
	mutex_lock(&d->d_inode->i_mutex);
	dentry_unhash(d);
	if (d_mountpoint(d)) {
		error = -EBUSY;
	} else {
		// S_DEAD is set before the mutex is released. A create waiting for this directory then
		// fails in may_create instead of adding a name to a removed directory.
		error = dir->i_op->rmdir(dir, d);
		if (!error)
			d->d_inode->i_flags |= S_DEAD;
	}
	mutex_unlock(&d->d_inode->i_mutex);
	if (!error)
		d_delete(d);
	dput(d);
	return error;
}

// Both parents must be locked through lock_rename, and old_dentry must have an inode, since it is
// read at once. new_dentry may be negative, which means nothing is replaced.
int vfs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	inode *source = old_dentry->d_inode;
	inode *target = new_dentry->d_inode;
	bool is_dir = S_ISDIR(source->i_mode);
	const struct dquot_operations *dq_op = source->i_sb->dq_op;
	// A move the quota owner of the inode cannot follow.
	if (dq_op && dq_op->rename && dq_op->rename(source, old_dir, new_dir) == 1)
		return -EXDEV;
	// Two hard links to one file: the rename succeeds and both names stay.
	if (source == target)
		return 0;
	int error = may_delete(old_dir, old_dentry, is_dir);
	if (error)
		return error;
	// An existing target must be removable and of the source's kind, because is_dir comes from the
	// source. A file over a directory gives -EISDIR, a directory over a file -ENOTDIR.
	error = target ? may_delete(new_dir, new_dentry, is_dir) : may_create(new_dir, new_dentry);
	if (error)
		return error;
	if (!old_dir->i_op || !old_dir->i_op->rename)
		return -EPERM;
	vfs_dq_init(old_dir);
	vfs_dq_init(new_dir);

	// Moving a directory rewrites its "..".
	if (is_dir && new_dir != old_dir) {
		error = inode_permission(source, MAY_WRITE);
		if (error)
			return error;
	}
	// The name the listeners hear as moved from; d_move gives the dentry the new one.
	char *old_name = kstrdup((const char *)old_dentry->d_name.name, GFP_KERNEL);
	if (!old_name)
		return -ENOMEM;
	if (is_dir) {
		if (target) {
			// A replaced directory is treated as in vfs_rmdir: unhashed under its own mutex and
			// marked dead on success. The dput below drops the reference dentry_unhash took.
			mutex_lock(&target->i_mutex);
			dentry_unhash(new_dentry);
		}
		if (d_mountpoint(old_dentry) || d_mountpoint(new_dentry))
			error = -EBUSY;
		else
			error = old_dir->i_op->rename(old_dir, old_dentry, new_dir, new_dentry);
		if (target) {
			if (!error)
				target->i_flags |= S_DEAD;
			mutex_unlock(&target->i_mutex);
			// dentry_unhash may have taken the target out of the hash. It goes back before the
			// reference is dropped, so that after a failed rename the name is still found in the
			// cache.
			if (d_unhashed(new_dentry))
				d_rehash(new_dentry);
			dput(new_dentry);
		}
	} else {
		dget(new_dentry);
		if (target)
			mutex_lock(&target->i_mutex);
		if (d_mountpoint(old_dentry) || d_mountpoint(new_dentry))
			error = -EBUSY;
		else
			error = old_dir->i_op->rename(old_dir, old_dentry, new_dir, new_dentry);
		if (target)
			mutex_unlock(&target->i_mutex);
		dput(new_dentry);
	}
	if (!error && !(old_dir->i_sb->s_type->fs_flags & FS_RENAME_DOES_D_MOVE))
		d_move(old_dentry, new_dentry);
	// This must follow d_move: old_dentry now carries the new name, which is passed as the name
	// moved to.
	if (!error)
		fsnotify_move(old_dir, new_dir, old_name, (const char *)old_dentry->d_name.name, is_dir,
			      new_dentry->d_inode, old_dentry);
	kfree(old_name);
	return error;
}

// Locks two parents and returns the child of one that leads down to the other, or null if neither
// lies above the other. With p1 = /a/b/c and p2 = /a it returns /a/b and locks /a first, keeping
// the order ancestor before descendant.
dentry *lock_rename(dentry *p1, dentry *p2)
{
	if (same_rename_parent(p1, p2)) {
		mutex_lock(&p1->d_inode->i_mutex);
		return nullptr;
	}
	// Held until unlock_rename, so that no other rename between directories of this file system
	// changes the ancestry after d_ancestor has read it. It also stops two such renames of
	// unrelated directories from taking the pair in opposite orders.
	mutex_lock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
	dentry *p = d_ancestor(p2, p1);
	if (p) {
		mutex_lock(&p2->d_inode->i_mutex);
		mutex_lock(&p1->d_inode->i_mutex);
		return p;
	}
	p = d_ancestor(p1, p2);
	mutex_lock(&p1->d_inode->i_mutex);
	mutex_lock(&p2->d_inode->i_mutex);
	return p;
}

void unlock_rename(dentry *p1, dentry *p2)
{
	mutex_unlock(&p1->d_inode->i_mutex);
	if (!same_rename_parent(p1, p2)) {
		mutex_unlock(&p2->d_inode->i_mutex);
		mutex_unlock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
	}
}

// Returns with the parent's i_mutex held even on error, so callers unlock whatever comes back. On
// success the result is a negative dentry with a reference to drop.
dentry *lookup_create(nameidata *nd, int is_dir)
{
	dentry *d = static_cast<dentry *>(ERR_PTR(-EEXIST));
	mutex_lock(&nd->path.dentry->d_inode->i_mutex);
	if (nd->last_type != LAST_NORM)
		return d;
	nd->flags &= ~LOOKUP_PARENT;
	nd->flags |= LOOKUP_CREATE | LOOKUP_EXCL;
	nd->intent.open.flags = O_EXCL;
	d = lookup_hash(nd);
	if (IS_ERR(d))
		return d;
	if (d->d_inode) {
		dput(d);
		return static_cast<dentry *>(ERR_PTR(-EEXIST));
	}
	// A trailing slash asks for a directory. Making "x/" is fine for mkdir, while other kinds of
	// file get -ENOENT.
	if (!is_dir && nd->last.name[nd->last.len]) {
		dput(d);
		return static_cast<dentry *>(ERR_PTR(-ENOENT));
	}
	return d;
}

void release_open_intent(nameidata *nd)
{
	file *f = nd->intent.open.file;
	if (!f || IS_ERR(f))
		return;
	// A file without a dentry was never opened, so it is only given back. One that a file system
	// opened during the lookup needs the full close of fput.
	if (f->f_path.dentry == nullptr)
		put_filp(f);
	else
		fput(f);
}

int may_open(path *p, int acc_mode, int flag)
{
	dentry *d = p->dentry;
	inode *in = d->d_inode;
	if (!in)
		return -ENOENT;
	switch (in->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (acc_mode & MAY_WRITE)
			return -EISDIR;
		break;
	case S_IFBLK:
	case S_IFCHR:
		if (p->mnt->mnt_flags & MNT_NODEV)
			return -EACCES;
		// Devices, FIFOs and sockets have no length to cut, so the flag is dropped and the
		// truncation below is not reached. This agrees with open_found, which takes no write
		// access to the mount for them.
		flag &= ~O_TRUNC;
		break;
	case S_IFIFO:
	case S_IFSOCK:
		flag &= ~O_TRUNC;
		break;
	}
	int error = inode_permission(in, acc_mode);
	if (error)
		return error;
	// Writing to an append-only file needs O_APPEND, and O_TRUNC is refused even with it, since it
	// would destroy existing data.
	if (IS_APPEND(in)) {
		if ((flag & FMODE_WRITE) && !(flag & O_APPEND))
			return -EPERM;
		if (flag & O_TRUNC)
			return -EPERM;
	}
	if ((flag & O_NOATIME) && current->cred->fsuid != in->i_uid && !capable(CAP_FOWNER))
		return -EPERM;
	// Others' leases are broken before the open goes on.
	error = break_lease(in, (unsigned int)flag);
	if (error)
		return error;
	if (flag & O_TRUNC) {
		// Fails while the file is being executed. Once it succeeds, the count taken in
		// i_writecount must be given back on each way out of this branch.
		error = get_write_access(in);
		if (error)
			return error;
		if (mandatory_lock(in)) {
			error = locks_mandatory_locked(in);
			if (error) {
				spin_lock(&in->i_lock);
				__atomic_sub_fetch(&in->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
				spin_unlock(&in->i_lock);
				return error;
			}
		}
		vfs_dq_init(in);
		iattr newattrs = {};
		newattrs.ia_size = 0;
		newattrs.ia_valid = ATTR_SIZE | ATTR_MTIME | ATTR_CTIME | ATTR_OPEN;
		mutex_lock(&in->i_mutex);
		error = notify_change(d, &newattrs);
		mutex_unlock(&in->i_mutex);
		spin_lock(&in->i_lock);
		__atomic_sub_fetch(&in->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
		spin_unlock(&in->i_lock);
	} else if (flag & FMODE_WRITE) {
		// An inode read in without its owners' records would write uncharged.
		vfs_dq_init(in);
	}
	return error;
}

// The access an open asks for: from the flags unless the caller gave it, with truncation a
// write and O_APPEND its own right.
static int open_access_mode(int flag, int acc_mode)
{
	if (!acc_mode) {
		// Indexed by the converted bits, so 1 is read, 2 write and 3 both. O_RDONLY with O_TRUNC
		// gives index 1 and MAY_READ, and the test below adds MAY_WRITE.
		static const int masks[] = {0, MAY_READ, MAY_WRITE, MAY_READ | MAY_WRITE};
		acc_mode = MAY_OPEN | masks[flag & O_ACCMODE];
	}
	if (flag & O_TRUNC)
		acc_mode |= MAY_WRITE;
	if (flag & O_APPEND)
		acc_mode |= MAY_APPEND;
	return acc_mode;
}

// An open without O_CREAT: the whole path looked up with the open intent. On failure nothing
// stays held.
static int lookup_existing_for_open(int dfd, const char *pathname, int flag, nameidata *nd)
{
	file *filp = get_empty_filp();
	if (!filp)
		return -ENFILE;
	nd->intent.open.file = filp;
	nd->intent.open.flags = flag;
	nd->intent.open.create_mode = 0;
	unsigned lf = LOOKUP_OPEN;
	if (!(flag & O_NOFOLLOW))
		lf |= LOOKUP_FOLLOW;
	if (flag & O_DIRECTORY)
		lf |= LOOKUP_DIRECTORY;
	int error = do_path_lookup(dfd, pathname, lf, nd);
	// A file system may try to open the file during the lookup and leave an error in the intent.
	// The lookup itself can still have succeeded, and then nd->path holds references that must go.
	if (IS_ERR(nd->intent.open.file)) {
		if (!error)
			path_put(&nd->path);
		return (int)PTR_ERR(nd->intent.open.file);
	}
	if (error) {
		release_open_intent(nd);
		return error;
	}
	return 0;
}

// Creates the missing final name d in dir (whose lock the caller holds; it is released here)
// and opens it. On failure the caller still releases the intent and nd's paths.
static int create_for_open(nameidata *nd, dentry *dir, dentry *d, int mode, int flag, int open_flag, file **filp)
{
	// Held until the file is open, so the mount cannot turn read-only between the creation and an
	// open for writing.
	int error = mnt_want_write(nd->path.mnt);
	if (error) {
		mutex_unlock(&dir->d_inode->i_mutex);
		dput(d);
		return error;
	}
	error = vfs_create(dir->d_inode, d, apply_umask(dir->d_inode, mode), nd);
	mutex_unlock(&dir->d_inode->i_mutex);
	// The reference on d moves into nd->path even when the creation failed, so the caller's
	// release of nd->path drops it.
	dput(nd->path.dentry);
	nd->path.dentry = d;
	// Access 0 skips the check against the new file's own mode: creating with mode 0444 and
	// opening for writing works. A file just made has nothing to truncate.
	if (!error)
		error = may_open(&nd->path, 0, flag & ~O_TRUNC);
	if (error) {
		mnt_drop_write(nd->path.mnt);
		return error;
	}
	*filp = nameidata_to_filp(nd, open_flag);
	mnt_drop_write(nd->path.mnt);
	return 0;
}

// Opens the file the lookup found, checking the access asked for; truncation holds write
// access to the mount meanwhile. On failure the caller releases the intent and paths.
static int open_found(nameidata *nd, int acc_mode, int flag, int open_flag, file **filp)
{
	bool will_write = false;
	if ((flag & O_TRUNC) && !special_file(nd->path.dentry->d_inode->i_mode)) {
		int error = mnt_want_write(nd->path.mnt);
		if (error)
			return error;
		will_write = true;
	}
	int error = may_open(&nd->path, acc_mode, flag);
	if (!error)
		*filp = nameidata_to_filp(nd, open_flag);
	if (will_write)
		mnt_drop_write(nd->path.mnt);
	return error;
}

// Steps down through the mounts on the final name. True if it crossed one.
static bool cross_final_mounts(path *p)
{
	// The first mount's reference belongs to nd.path and is not dropped here. Only mounts gained
	// from lookup_mnt are put as the loop passes them, which it does when mounts are stacked.
	path q = *p;
	vfsmount *before = q.mnt;
	while (d_mountpoint(q.dentry)) {
		vfsmount *m = lookup_mnt(&q);
		if (!m)
			break;
		dput(q.dentry);
		if (q.mnt != before)
			mntput(q.mnt);
		q.mnt = m;
		q.dentry = dget(m->mnt_root);
	}
	*p = q;
	return p->mnt != before;
}

// Without O_CREAT the whole path is looked up at once. With it, the walk stops at the parent and
// the last name is looked up under the parent's mutex, so that it can be created there. A trailing
// link leads back to do_last with a new parent. The converted flag drives the checks, while the
// open itself gets open_flag.
file *do_filp_open(int dfd, const char *pathname, int open_flag, int mode, int acc_mode)
{
	nameidata nd;
	file *filp;
	dentry *d, *dir;
	path p;
	int error;
	int count = 0;
	int flag = open_to_namei_flags(open_flag);

	acc_mode = open_access_mode(flag, acc_mode);

	if (!(flag & O_CREAT)) {
		error = lookup_existing_for_open(dfd, pathname, flag, &nd);
		if (error)
			return static_cast<file *>(ERR_PTR(error));
		goto ok;
	}

	error = path_init(dfd, pathname, LOOKUP_PARENT, &nd);
	if (error)
		return static_cast<file *>(ERR_PTR(error));
	error = path_walk(pathname, &nd);
	if (error) {
		if (nd.root.mnt)
			path_put(&nd.root);
		return static_cast<file *>(ERR_PTR(error));
	}
	if (current->audit_context)
		__audit_inode(pathname, nd.path.dentry);
	error = -EISDIR;
	// With O_CREAT, a path ending in a slash, "." or ".." can only mean a directory, which this
	// call does not make.
	if (nd.last_type != LAST_NORM || nd.last.name[nd.last.len])
		goto exit_parent;
	error = -ENFILE;
	filp = get_empty_filp();
	if (!filp)
		goto exit_parent;
	nd.intent.open.file = filp;
	nd.intent.open.flags = flag;
	nd.intent.open.create_mode = mode;
	dir = nd.path.dentry;
	nd.flags &= ~LOOKUP_PARENT;
	nd.flags |= LOOKUP_CREATE | LOOKUP_OPEN;
	if (flag & O_EXCL)
		nd.flags |= LOOKUP_EXCL;
	mutex_lock(&dir->d_inode->i_mutex);
	d = lookup_hash(&nd);
	p.mnt = nd.path.mnt;

do_last:
	// Entered with dir's mutex held, both from the first lookup and after each followed link.
	error = (int)PTR_ERR(d);
	if (IS_ERR(d)) {
		mutex_unlock(&dir->d_inode->i_mutex);
		goto exit;
	}
	p.dentry = d;
	p.mnt = nd.path.mnt;
	if (IS_ERR(nd.intent.open.file)) {
		error = (int)PTR_ERR(nd.intent.open.file);
		goto exit_mutex_unlock;
	}

	if (!d->d_inode) {
		error = create_for_open(&nd, dir, d, mode, flag, open_flag, &filp);
		if (error)
			goto exit;
		if (nd.root.mnt)
			path_put(&nd.root);
		return filp;
	}

	mutex_unlock(&dir->d_inode->i_mutex);
	if (current->audit_context)
		__audit_inode(pathname, d);
	error = -EEXIST;
	// Tested before mounts and links, so an existing symbolic link gives -EEXIST even when its
	// target is missing.
	if (flag & O_EXCL)
		goto exit_dput;
	if (cross_final_mounts(&p)) {
		error = -ELOOP;
		if (flag & O_NOFOLLOW)
			goto exit_dput;
	}
	error = -ENOENT;
	if (!p.dentry->d_inode)
		goto exit_dput;
	if (p.dentry->d_inode->i_op && p.dentry->d_inode->i_op->follow_link)
		goto do_link;
	// nd takes over p. While the mounts are equal they share one reference, so the old mount is
	// put only if a mount was crossed.
	dput(nd.path.dentry);
	if (nd.path.mnt != p.mnt)
		mntput(nd.path.mnt);
	nd.path = p;
	// With O_CREAT an existing directory is refused even for reading. An open without O_CREAT goes
	// straight to ok and may read it.
	error = -EISDIR;
	if (S_ISDIR(p.dentry->d_inode->i_mode))
		goto exit;

ok:
	error = open_found(&nd, acc_mode, flag, open_flag, &filp);
	if (error)
		goto exit;
	if (nd.root.mnt)
		path_put(&nd.root);
	return filp;

// The labels fall through, each releasing what was gained one stage earlier. p.mnt is put only
// when it holds a reference apart from nd's.
exit_mutex_unlock:
	mutex_unlock(&dir->d_inode->i_mutex);
exit_dput:
	dput(p.dentry);
	if (p.mnt != nd.path.mnt)
		mntput(p.mnt);
exit:
	if (!IS_ERR(nd.intent.open.file))
		release_open_intent(&nd);
exit_parent:
	if (nd.root.mnt)
		path_put(&nd.root);
	path_put(&nd.path);
	return static_cast<file *>(ERR_PTR(error));

do_link:
	error = -ELOOP;
	if (flag & O_NOFOLLOW)
		goto exit_dput;
	nd.flags |= LOOKUP_PARENT;
	error = open_follow_link(&p, &nd);
	if (error) {
		release_open_intent(&nd);
		if (nd.root.mnt)
			path_put(&nd.root);
		return static_cast<file *>(ERR_PTR(error));
	}
	nd.flags &= ~LOOKUP_PARENT;
	// The link led straight to an object, so there is no last name to look up and nd.path is
	// already the file to open.
	if (nd.last_type == LAST_BIND)
		goto ok;
	error = -EISDIR;
	if (nd.last_type != LAST_NORM)
		goto exit;
	if (nd.last.name[nd.last.len]) {
		// After a followed link the last name lies in a buffer that is freed here. The refusals
		// free it at once, the normal way only after lookup_hash has read it.
		putname(reinterpret_cast<const char *>(nd.last.name));
		goto exit;
	}
	error = -ELOOP;
	if (count++ == MAX_TRAILING_LINKS) {
		putname(reinterpret_cast<const char *>(nd.last.name));
		goto exit;
	}
	dir = nd.path.dentry;
	mutex_lock(&dir->d_inode->i_mutex);
	d = lookup_hash(&nd);
	putname(reinterpret_cast<const char *>(nd.last.name));
	goto do_last;
}

// Finishes an open prepared through the walk's intent: the file is opened on the walk's result
// unless a file system already opened it during lookup.
file *nameidata_to_filp(nameidata *nd, int flags)
{
	file *filp = nd->intent.open.file;
	// The path references in nd are used up in both cases: __dentry_open takes them for the new
	// file, while a file opened earlier has its own and nd's are put.
	if (!filp->f_path.dentry)
		return __dentry_open(nd->path.dentry, nd->path.mnt, flags, filp, nullptr, current->cred);
	path_put(&nd->path);
	return filp;
}

// Lets a file system open the file during lookup or create; the result stays in the intent.
file *lookup_instantiate_filp(nameidata *nd, dentry *dentry, int (*open)(inode *, file *))
{
	if (IS_ERR(nd->intent.open.file))
		return nd->intent.open.file;
	// The error is stored in the place of the file, where the open finds it after the lookup. The
	// unused file must be released first, or its pointer would be lost.
	if (IS_ERR(dentry)) {
		release_open_intent(nd);
		nd->intent.open.file = static_cast<file *>(static_cast<void *>(dentry));
		return nd->intent.open.file;
	}
	// Subtracting 1 undoes open_to_namei_flags: 1, 2 and 3 become 0, 1 and 2 again. The file gets
	// its own references because nd keeps those it has.
	nd->intent.open.file = __dentry_open(dget(dentry), mntget(nd->path.mnt), nd->intent.open.flags - 1,
					     nd->intent.open.file, open, current->cred);
	return nd->intent.open.file;
}
EXPORT_SYMBOL(lookup_instantiate_filp);

long sys_mknodat(int dfd, const char __user *filename, int mode, unsigned dev)
{
	if (S_ISDIR(mode))
		return -EPERM;
	nameidata nd;
	char *tmp;
	int error = user_path_parent(dfd, filename, &nd, &tmp);
	if (error)
		return error;
	dentry *d = lookup_create(&nd, 0);
	if (IS_ERR(d)) {
		error = (int)PTR_ERR(d);
		goto out_unlock;
	}
	mode = apply_umask(nd.path.dentry->d_inode, mode);
	error = mnt_want_write(nd.path.mnt);
	if (!error) {
		// A mode without a type means a regular file. The device number is decoded only for device
		// nodes, and FIFOs and sockets pass 0.
		switch (mode & S_IFMT) {
		case 0:
		case S_IFREG:
			error = vfs_create(nd.path.dentry->d_inode, d, mode, &nd);
			break;
		case S_IFCHR:
		case S_IFBLK:
			error = vfs_mknod(nd.path.dentry->d_inode, d, mode, new_decode_dev(dev));
			break;
		case S_IFIFO:
		case S_IFSOCK:
			error = vfs_mknod(nd.path.dentry->d_inode, d, mode, 0);
			break;
		default:
			error = -EINVAL;
		}
		mnt_drop_write(nd.path.mnt);
	}
	dput(d);
out_unlock:
	mutex_unlock(&nd.path.dentry->d_inode->i_mutex);
	path_put(&nd.path);
	putname(tmp);
	return error;
}

long sys_mknod(const char __user *filename, int mode, unsigned dev)
{
	return sys_mknodat(AT_FDCWD, filename, mode, dev);
}

long sys_mkdirat(int dfd, const char __user *pathname, int mode)
{
	nameidata nd;
	char *tmp;
	int error = user_path_parent(dfd, pathname, &nd, &tmp);
	if (error)
		return error;
	dentry *d = lookup_create(&nd, 1);
	error = (int)PTR_ERR(d);
	if (!IS_ERR(d)) {
		mode = apply_umask(nd.path.dentry->d_inode, mode);
		error = mnt_want_write(nd.path.mnt);
		if (!error) {
			error = vfs_mkdir(nd.path.dentry->d_inode, d, mode);
			mnt_drop_write(nd.path.mnt);
		}
		dput(d);
	}
	mutex_unlock(&nd.path.dentry->d_inode->i_mutex);
	path_put(&nd.path);
	putname(tmp);
	return error;
}

long sys_mkdir(const char __user *pathname, int mode) { return sys_mkdirat(AT_FDCWD, pathname, mode); }

long sys_rmdir(const char __user *pathname) { return do_rmdir(AT_FDCWD, pathname); }

long sys_unlinkat(int dfd, const char __user *pathname, int flag)
{
	if (flag & ~AT_REMOVEDIR)
		return -EINVAL;
	if (flag & AT_REMOVEDIR)
		return do_rmdir(dfd, pathname);
	return do_unlinkat(dfd, pathname);
}

long sys_unlink(const char __user *pathname) { return do_unlinkat(AT_FDCWD, pathname); }

long sys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname)
{
	// The target is stored as text and not looked up, so it need not exist.
	char *from = getname(oldname);
	if (IS_ERR(from))
		return PTR_ERR(from);
	nameidata nd;
	char *to;
	int error = user_path_parent(newdfd, newname, &nd, &to);
	if (error) {
		putname(from);
		return error;
	}
	dentry *d = lookup_create(&nd, 0);
	error = (int)PTR_ERR(d);
	if (!IS_ERR(d)) {
		error = mnt_want_write(nd.path.mnt);
		if (!error) {
			error = vfs_symlink(nd.path.dentry->d_inode, d, from);
			mnt_drop_write(nd.path.mnt);
		}
		dput(d);
	}
	mutex_unlock(&nd.path.dentry->d_inode->i_mutex);
	path_put(&nd.path);
	putname(to);
	putname(from);
	return error;
}

long sys_symlink(const char __user *oldname, const char __user *newname)
{
	return sys_symlinkat(oldname, AT_FDCWD, newname);
}

long sys_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname,
		int flags)
{
	if (flags & ~AT_SYMLINK_FOLLOW)
		return -EINVAL;
	path old_path;
	// Without the flag a trailing symbolic link is not followed, and the new name is a hard link
	// to the link itself.
	int error = user_path_at(olddfd, oldname, (flags & AT_SYMLINK_FOLLOW) ? LOOKUP_FOLLOW : 0, &old_path);
	if (error)
		return error;
	nameidata nd;
	char *to;
	error = user_path_parent(newdfd, newname, &nd, &to);
	if (error)
		goto out;
	error = -EXDEV;
	// Compares mounts, not file systems, so two bind mounts of one file system also give -EXDEV.
	// The check in vfs_link covers only the file system.
	if (old_path.mnt != nd.path.mnt)
		goto out_release;
	{
		dentry *d = lookup_create(&nd, 0);
		error = (int)PTR_ERR(d);
		if (!IS_ERR(d)) {
			error = mnt_want_write(nd.path.mnt);
			if (!error) {
				error = vfs_link(old_path.dentry, nd.path.dentry->d_inode, d);
				mnt_drop_write(nd.path.mnt);
			}
			dput(d);
		}
		mutex_unlock(&nd.path.dentry->d_inode->i_mutex);
	}
out_release:
	path_put(&nd.path);
	putname(to);
out:
	path_put(&old_path);
	return error;
}

long sys_link(const char __user *oldname, const char __user *newname)
{
	return sys_linkat(AT_FDCWD, oldname, AT_FDCWD, newname, 0);
}

long sys_renameat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname)
{
	nameidata oldnd, newnd;
	char *from, *to;
	dentry *old_dir, *new_dir, *old_dentry, *new_dentry, *trap;
	int error = user_path_parent(olddfd, oldname, &oldnd, &from);
	if (error)
		return error;
	error = user_path_parent(newdfd, newname, &newnd, &to);
	if (error)
		goto exit1;
	error = -EXDEV;
	// One mount also means one file system, which lock_rename needs, as it takes the rename mutex
	// of only one of the two.
	if (oldnd.path.mnt != newnd.path.mnt)
		goto exit2;
	old_dir = oldnd.path.dentry;
	error = -EBUSY;
	if (oldnd.last_type != LAST_NORM)
		goto exit2;
	new_dir = newnd.path.dentry;
	if (newnd.last_type != LAST_NORM)
		goto exit2;
	oldnd.flags &= ~LOOKUP_PARENT;
	newnd.flags &= ~LOOKUP_PARENT;
	newnd.flags |= LOOKUP_RENAME_TARGET;

	trap = lock_rename(new_dir, old_dir);
	old_dentry = lookup_hash(&oldnd);
	error = (int)PTR_ERR(old_dentry);
	if (IS_ERR(old_dentry))
		goto exit3;
	error = -ENOENT;
	if (!old_dentry->d_inode)
		goto exit4;
	if (!S_ISDIR(old_dentry->d_inode->i_mode)) {
		error = -ENOTDIR;
		// A trailing slash on either name demands a directory, so renaming a plain file to "g/"
		// fails.
		if (oldnd.last.name[oldnd.last.len] || newnd.last.name[newnd.last.len])
			goto exit4;
	}
	error = -EINVAL;
	// The source lies above the destination. Moving /a to /a/b/c locks / and /a/b, the trap is /a,
	// and the move would cut the tree loose from its root.
	if (old_dentry == trap)
		goto exit4;
	new_dentry = lookup_hash(&newnd);
	error = (int)PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto exit4;
	error = -ENOTEMPTY;
	// The reverse case: moving /a/b/c onto /a makes /a both trap and target, and it cannot be
	// empty because it holds the source.
	if (new_dentry == trap)
		goto exit5;
	error = mnt_want_write(oldnd.path.mnt);
	if (error)
		goto exit5;
	error = vfs_rename(old_dir->d_inode, old_dentry, new_dir->d_inode, new_dentry);
	mnt_drop_write(oldnd.path.mnt);
exit5:
	dput(new_dentry);
exit4:
	dput(old_dentry);
exit3:
	unlock_rename(new_dir, old_dir);
exit2:
	path_put(&newnd.path);
	putname(to);
exit1:
	path_put(&oldnd.path);
	putname(from);
	return error;
}

long sys_rename(const char __user *oldname, const char __user *newname)
{
	return sys_renameat(AT_FDCWD, oldname, AT_FDCWD, newname);
}

int vfs_readlink(dentry *, char __user *buffer, int buflen, const char *link)
{
	if (IS_ERR(link))
		return (int)PTR_ERR(link);
	int len = (int)strlen(link);
	// A long target is cut without an error and no terminator is written: "abcdef" into 4 bytes
	// copies "abcd" and returns 4.
	if (len > buflen)
		len = buflen;
	if (copy_to_user(buffer, link, (unsigned long)len))
		return -EFAULT;
	return len;
}

int generic_readlink(dentry *d, char __user *buffer, int buflen)
{
	nameidata nd;
	// The rest of nd stays unset. The depth selects the slot where follow_link leaves its text and
	// nd_get_link finds it.
	nd.depth = 0;
	void *cookie = d->d_inode->i_op->follow_link(d, &nd);
	if (IS_ERR(cookie))
		return (int)PTR_ERR(cookie);
	int res = vfs_readlink(d, buffer, buflen, nd_get_link(&nd));
	// Called only after the copy, since the text may live in memory that put_link releases, and
	// called even if the copy failed.
	if (d->d_inode->i_op->put_link)
		d->d_inode->i_op->put_link(d, &nd, cookie);
	return res;
}

}
