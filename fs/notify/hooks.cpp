// The VFS's report points: each names its event bits and hands them to the in-kernel watch
// layer, then to the core, for the inode and, through the child-watched flags, for its parent
// directory.
#include <quorv/audit.h>
#include <quorv/dcache.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/inotify.h>
#include <quorv/sched.h>
#include <quorv/stat.h>

namespace {

const char *name_of(dentry *d) { return (const char *)d->d_name.name; }

// The call's audit record names the new or moved entry.
void audit_child(const char *name, dentry *d, inode *dir)
{
	// Tasks without an audit context leave no record.
	if (current->audit_context)
		__audit_inode_child(name, d, dir);
}

u32 with_isdir(inode *inode, u32 mask)
{
	return S_ISDIR(inode->i_mode) ? mask | FS_IN_ISDIR : mask;
}

// An event about the dentry's inode, to the inode and to its parent.
void notify_both(dentry *d, u32 mask)
{
	// The dentry must be positive, as the inode's mode is read at once. The parent is told first
	// and gets the entry's name; the inode's own watchers get none.
	inode *inode = d->d_inode;
	mask = with_isdir(inode, mask);
	inotify_dentry_parent_queue_event(d, mask, 0, name_of(d));
	inotify_inode_queue_event(inode, mask, 0, nullptr, nullptr);
	__fsnotify_parent(d, mask);
	fsnotify(inode, mask, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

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
	// The open mode decides, not what was done: a file opened for writing and never written still
	// reports FS_CLOSE_WRITE.
	u32 mask = with_isdir(inode, (f->f_mode & FMODE_WRITE) ? FS_CLOSE_WRITE : FS_CLOSE_NOWRITE);
	inotify_dentry_parent_queue_event(d, mask, 0, name_of(d));
	inotify_inode_queue_event(inode, mask, 0, nullptr, nullptr);
	__fsnotify_parent(d, mask);
	// Follows the steps of notify_both, except that the inode's listeners receive the open file as
	// data instead of the inode.
	fsnotify(inode, mask, f, FSNOTIFY_EVENT_FILE, nullptr, 0);
}

// Folds one attribute change into a single report. ATTR_SIZE with ATTR_MTIME gives just FS_MODIFY;
// ATTR_MODE with ATTR_ATIME gives FS_ATTRIB | FS_ACCESS.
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
	// A change with none of these bits is not reported.
	if (mask)
		notify_both(d, mask);
}

void fsnotify_create(inode *dir, dentry *d)
{
	audit_child(name_of(d), d, dir);
	inotify_inode_queue_event(dir, IN_CREATE, 0, name_of(d), d->d_inode);
	// Sent straight to the directory, so the child-watched flag of the new dentry plays no part.
	fsnotify(dir, FS_CREATE, d->d_inode, FSNOTIFY_EVENT_INODE, name_of(d), 0);
}

void fsnotify_mkdir(inode *dir, dentry *d)
{
	audit_child(name_of(d), d, dir);
	inotify_inode_queue_event(dir, IN_CREATE | IN_ISDIR, 0, name_of(d), d->d_inode);
	fsnotify(dir, FS_CREATE | FS_IN_ISDIR, d->d_inode, FSNOTIFY_EVENT_INODE, name_of(d), 0);
}

void fsnotify_link_count(inode *inode)
{
	inotify_inode_queue_event(inode, IN_ATTRIB, 0, nullptr, nullptr);
	fsnotify(inode, FS_ATTRIB, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

// Two parties are told: the inode, whose link count changed, and the directory, which gained a
// name.
void fsnotify_link(inode *dir, inode *inode, dentry *new_dentry)
{
	audit_child(name_of(new_dentry), new_dentry, dir);
	inotify_inode_queue_event(inode, IN_ATTRIB, 0, nullptr, nullptr);
	inotify_inode_queue_event(dir, IN_CREATE, 0, name_of(new_dentry), inode);
	fsnotify(inode, FS_ATTRIB, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
	fsnotify(dir, FS_CREATE, inode, FSNOTIFY_EVENT_INODE, name_of(new_dentry), 0);
}

void fsnotify_nameremove(dentry *d, int isdir)
{
	u32 mask = isdir ? FS_DELETE | FS_IN_ISDIR : FS_DELETE;
	inotify_dentry_parent_queue_event(d, mask, 0, name_of(d));
	// Only the parent hears that the name is gone; the inode's own watchers are served by
	// fsnotify_inoderemove.
	__fsnotify_parent(d, mask);
}

void fsnotify_inoderemove(inode *inode)
{
	inotify_inode_queue_event(inode, IN_DELETE_SELF, 0, nullptr, nullptr);
	inotify_inode_is_dead(inode);
	// Must precede the clearing of the marks: without them the inode has no listeners left for
	// FS_DELETE_SELF.
	fsnotify(inode, FS_DELETE_SELF, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
	__fsnotify_inode_delete(inode);
}

void fsnotify_move(inode *old_dir, inode *new_dir, const char *old_name, const char *new_name,
		   int isdir, inode *target, dentry *moved)
{
	inode *source = moved->d_inode;
	// Both halves of a move share a cookie so that a listener can pair them. The two layers number
	// their cookies separately.
	u32 in_cookie = inotify_get_cookie();
	u32 in_isdir = isdir ? IN_ISDIR : 0;
	inotify_inode_queue_event(old_dir, in_isdir | IN_MOVED_FROM, in_cookie, old_name, source);
	inotify_inode_queue_event(new_dir, in_isdir | IN_MOVED_TO, in_cookie, new_name, source);
	u32 fs_cookie = fsnotify_get_cookie();
	u32 old_mask = FS_EVENT_ON_CHILD | FS_MOVED_FROM;
	u32 new_mask = FS_EVENT_ON_CHILD | FS_MOVED_TO;
	// A rename within one directory carries FS_DN_RENAME on the first half only, so a DN_RENAME
	// request is signalled once. Between directories it is absent, and DN_DELETE on the old one
	// and DN_CREATE on the new one match instead.
	if (old_dir == new_dir)
		old_mask |= FS_DN_RENAME;
	if (isdir) {
		old_mask |= FS_IN_ISDIR;
		new_mask |= FS_IN_ISDIR;
	}
	fsnotify(old_dir, old_mask, old_dir, FSNOTIFY_EVENT_INODE, old_name, fs_cookie);
	fsnotify(new_dir, new_mask, old_dir, FSNOTIFY_EVENT_INODE, new_name, fs_cookie);
	// The inode that the move replaced, null if the new name was free.
	if (target) {
		inotify_inode_queue_event(target, IN_DELETE_SELF, 0, nullptr, nullptr);
		inotify_inode_is_dead(target);
		fsnotify(target, FS_ATTRIB, target, FSNOTIFY_EVENT_INODE, nullptr, 0);  // link count
	}
	audit_child(old_name, moved, old_dir);
	audit_child(new_name, moved, new_dir);
	// A negative dentry has no inode to tell.
	if (source) {
		inotify_inode_queue_event(source, IN_MOVE_SELF, 0, nullptr, nullptr);
		fsnotify(source, FS_MOVE_SELF, moved->d_inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
	}
}

void fsnotify_inode_delete(inode *inode) { __fsnotify_inode_delete(inode); }

void fsnotify_d_instantiate(dentry *d, inode *inode)
{
	inotify_d_instantiate(d, inode);
	// The flag update reads and rewrites d_flags, so d_lock keeps other changes to them from being
	// lost.
	spin_lock(&d->d_lock);
	__fsnotify_d_instantiate(d);
	spin_unlock(&d->d_lock);
}

void fsnotify_d_move(dentry *d)
{
	inotify_d_move(d);
	// Works from d_parent, so the dentry must already hang under its new parent.
	__fsnotify_d_instantiate(d);
}

}  // extern "C"
