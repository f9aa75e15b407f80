// The points where the VFS reports what happened to files: each turns an operation into event
// bits for the notification core, which hands them to the listening groups.
#pragma once

#include <quorv/fsnotify_backend.h>

extern "C" {
struct dentry;
struct file;
struct inode;

// Data was read from the dentry's inode.
void fsnotify_access(dentry *dentry);
// Data was written to the dentry's inode.
void fsnotify_modify(dentry *dentry);
// An extended attribute of the dentry's inode changed (FS_ATTRIB).
void fsnotify_xattr(dentry *dentry);
// The dentry's inode was opened.
void fsnotify_open(dentry *dentry);
// The last reference of the file is gone (FS_CLOSE_WRITE or FS_CLOSE_NOWRITE).
void fsnotify_close(file *file);
// notify_change altered the attributes named by ia_valid.
void fsnotify_change(dentry *dentry, unsigned int ia_valid);
// A name was made in dir: a file, node or link (create) or a directory (mkdir).
void fsnotify_create(inode *dir, dentry *dentry);
void fsnotify_mkdir(inode *dir, dentry *dentry);
// A hard link to inode was made as new_dentry in dir.
void fsnotify_link(inode *dir, inode *inode, dentry *new_dentry);
// The inode's link count changed (FS_ATTRIB): a name of it was removed or replaced.
void fsnotify_link_count(inode *inode);
// The dentry's name was removed from its directory.
void fsnotify_nameremove(dentry *dentry, int isdir);
// The inode's last link is gone.
void fsnotify_inoderemove(inode *inode);
// A rename from old_dir/old_name to new_dir/new_name; target is a replaced inode, moved the
// dentry of what moved.
void fsnotify_move(inode *old_dir, inode *new_dir, const char *old_name, const char *new_name,
		   int isdir, inode *target, dentry *moved);
// The inode is being destroyed.
void fsnotify_inode_delete(inode *inode);
// A dentry became positive or moved: its child-watched flag follows its parent.
void fsnotify_d_instantiate(dentry *dentry, inode *inode);
void fsnotify_d_move(dentry *dentry);
}
