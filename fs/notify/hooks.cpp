// The VFS's report points: each names its event bits and hands them to the core, for the
// inode and, through the child-watched flag, for its parent directory.
#include <quorv/dcache.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/stat.h>

namespace {

u32 with_isdir(inode *inode, u32 mask)
{
	return S_ISDIR(inode->i_mode) ? mask | FS_IN_ISDIR : mask;
}

// An event about the dentry's inode, to the inode and to its parent.
void notify_both(dentry *d, u32 mask)
{
	inode *inode = d->d_inode;
	mask = with_isdir(inode, mask);
	__fsnotify_parent(d, mask);
	fsnotify(inode, mask, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

const char *name_of(dentry *d) { return (const char *)d->d_name.name; }

}  // namespace

extern "C" {

void fsnotify_access(dentry *d) { notify_both(d, FS_ACCESS); }

void fsnotify_modify(dentry *d) { notify_both(d, FS_MODIFY); }

void fsnotify_xattr(dentry *d) { notify_both(d, FS_ATTRIB); }

void fsnotify_open(dentry *d) { notify_both(d, FS_OPEN); }

void fsnotify_close(file *f)
{
	dentry *d = f->f_path.dentry;
	inode *inode = d->d_inode;
	u32 mask = with_isdir(inode, (f->f_mode & FMODE_WRITE) ? FS_CLOSE_WRITE : FS_CLOSE_NOWRITE);
	__fsnotify_parent(d, mask);
	fsnotify(inode, mask, f, FSNOTIFY_EVENT_FILE, nullptr, 0);
}

void fsnotify_change(dentry *d, unsigned int ia_valid)
{
	u32 mask = 0;
	if (ia_valid & (ATTR_UID | ATTR_GID | ATTR_MODE))
		mask |= FS_ATTRIB;
	if (ia_valid & ATTR_SIZE)
		mask |= FS_MODIFY;
	// Both times at once is a touch; one alone reads or writes.
	if ((ia_valid & ATTR_ATIME) && (ia_valid & ATTR_MTIME))
		mask |= FS_ATTRIB;
	else if (ia_valid & ATTR_ATIME)
		mask |= FS_ACCESS;
	else if (ia_valid & ATTR_MTIME)
		mask |= FS_MODIFY;
	if (mask)
		notify_both(d, mask);
}

void fsnotify_create(inode *dir, dentry *d)
{
	fsnotify(dir, FS_CREATE, d->d_inode, FSNOTIFY_EVENT_INODE, name_of(d), 0);
}

void fsnotify_mkdir(inode *dir, dentry *d)
{
	fsnotify(dir, FS_CREATE | FS_IN_ISDIR, d->d_inode, FSNOTIFY_EVENT_INODE, name_of(d), 0);
}

void fsnotify_link(inode *dir, inode *inode, dentry *new_dentry)
{
	fsnotify(inode, FS_ATTRIB, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
	fsnotify(dir, FS_CREATE, inode, FSNOTIFY_EVENT_INODE, name_of(new_dentry), 0);
}

void fsnotify_nameremove(dentry *d, int isdir)
{
	__fsnotify_parent(d, isdir ? FS_DELETE | FS_IN_ISDIR : FS_DELETE);
}

void fsnotify_inoderemove(inode *inode)
{
	fsnotify(inode, FS_DELETE_SELF, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
	__fsnotify_inode_delete(inode);
}

void fsnotify_move(inode *old_dir, inode *new_dir, const char *old_name, const char *new_name,
		   int isdir, inode *target, dentry *moved)
{
	inode *source = moved->d_inode;
	u32 fs_cookie = fsnotify_get_cookie();
	u32 old_mask = FS_EVENT_ON_CHILD | FS_MOVED_FROM;
	u32 new_mask = FS_EVENT_ON_CHILD | FS_MOVED_TO;
	if (old_dir == new_dir)
		old_mask |= FS_DN_RENAME;
	if (isdir) {
		old_mask |= FS_IN_ISDIR;
		new_mask |= FS_IN_ISDIR;
	}
	fsnotify(old_dir, old_mask, old_dir, FSNOTIFY_EVENT_INODE, old_name, fs_cookie);
	fsnotify(new_dir, new_mask, old_dir, FSNOTIFY_EVENT_INODE, new_name, fs_cookie);
	if (target)
		fsnotify(target, FS_ATTRIB, target, FSNOTIFY_EVENT_INODE, nullptr, 0);  // link count
	if (source)
		fsnotify(source, FS_MOVE_SELF, moved->d_inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

void fsnotify_inode_delete(inode *inode) { __fsnotify_inode_delete(inode); }

void fsnotify_d_instantiate(dentry *d, inode *)
{
	spin_lock(&d->d_lock);
	__fsnotify_d_instantiate(d);
	spin_unlock(&d->d_lock);
}

void fsnotify_d_move(dentry *d) { __fsnotify_d_instantiate(d); }

}  // extern "C"
