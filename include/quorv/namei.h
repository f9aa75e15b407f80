// Looking names up: the path walk, its walk state and lookup flags, permission checks and the
// name operations built on them.
#pragma once

#include <quorv/dcache.h>
#include <quorv/file.h>
#include <quorv/fs_inode.h>
#include <quorv/path.h>
#include <quorv/syscalls.h>

#define LOOKUP_FOLLOW 0x1
#define LOOKUP_DIRECTORY 0x2
#define LOOKUP_CONTINUE 0x4
#define LOOKUP_PARENT 0x10
#define LOOKUP_REVAL 0x40
#define LOOKUP_OPEN 0x100
#define LOOKUP_CREATE 0x200
#define LOOKUP_EXCL 0x400
#define LOOKUP_RENAME_TARGET 0x800
#define LOOKUP_NOAREACHECK 0x1000
#define LOOKUP_STRICT 0x2000

enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT, LAST_BIND };

#define MAX_NESTED_LINKS 8
#define MAX_TOTAL_LINKS 40

#define MAY_EXEC 1
#define MAY_WRITE 2
#define MAY_READ 4
#define MAY_APPEND 8
#define MAY_ACCESS 0x10
#define MAY_OPEN 0x20

#define AT_SYMLINK_NOFOLLOW 0x100
// With an empty path, the status calls describe the descriptor itself.
#define AT_EMPTY_PATH 0x1000
#define AT_REMOVEDIR 0x200
#define AT_SYMLINK_FOLLOW 0x400


extern "C" {
struct file;

struct open_intent {
	int flags;
	int create_mode;
	file *file;
};

struct nameidata {
	path path;
	qstr last;
	struct path root;
	unsigned int flags;
	int last_type;
	unsigned depth;
	char *saved_names[MAX_NESTED_LINKS + 1];
	union {
		open_intent open;
	} intent;
};

// Name buffers.
char *getname(const char __user *filename);
void putname(const char *name);
// Frees a name buffer, bypassing the audit record that may keep it.
void __putname(const char *name);

// Walks: 0 and references held by the result, or a negative error.
int path_init(int dfd, const char *name, unsigned int flags, nameidata *nd);
int path_walk(const char *name, nameidata *nd);
int do_path_lookup(int dfd, const char *name, unsigned int flags, nameidata *nd);
int path_lookup(const char *name, unsigned int flags, nameidata *nd);
// Resolves a kernel-space name relative to the working directory; 0 and a referenced path, or
// a negative error.
int kern_path(const char *name, unsigned int flags, path *result);
int user_path_at(int dfd, const char __user *name, unsigned flags, path *result);
int vfs_path_lookup(dentry *dentry, vfsmount *mnt, const char *name, unsigned int flags,
		    nameidata *nd);
int vfs_follow_link(nameidata *nd, const char *link);

// One component under a parent whose i_mutex the caller holds.
dentry *lookup_hash(nameidata *nd);
dentry *lookup_one_len(const char *name, dentry *base, int len);
dentry *lookup_one_noperm(const char *name, dentry *base);

// Mount crossing: 1 when the path moved.
int follow_down(path *p);
int follow_up(path *p);

// Permission.
int acl_permission_check(inode *inode, int mask, int (*check_acl)(struct inode *, int));
int generic_permission(inode *inode, int mask, int (*check_acl)(struct inode *, int));
int inode_permission(inode *inode, int mask);
int file_permission(file *file, int mask);
int get_write_access(inode *inode);
int deny_write_access(file *file);
void path_put_conditional(path *p, nameidata *nd);

// Opening by name and the name operations; the caller holds the parent's i_mutex (both, for
// rename) and write access to the mount.
file *do_filp_open(int dfd, const char *pathname, int open_flag, int mode, int acc_mode);
int may_open(path *p, int acc_mode, int flag);
void release_open_intent(nameidata *nd);
// Finishes an open prepared through the walk's intent; the intent's file, or an error pointer.
file *nameidata_to_filp(nameidata *nd, int flags);
file *lookup_instantiate_filp(nameidata *nd, dentry *dentry, int (*open)(inode *, file *));
int vfs_create(inode *dir, dentry *dentry, int mode, nameidata *nd);
int vfs_mknod(inode *dir, dentry *dentry, int mode, u32 dev);
int vfs_mkdir(inode *dir, dentry *dentry, int mode);
int vfs_symlink(inode *dir, dentry *dentry, const char *oldname);
int vfs_link(dentry *old_dentry, inode *dir, dentry *new_dentry);
int vfs_unlink(inode *dir, dentry *dentry);
int vfs_rmdir(inode *dir, dentry *dentry);
int vfs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);
void dentry_unhash(dentry *dentry);
// The dentry to create, returned with the parent's i_mutex held (also on failure).
dentry *lookup_create(nameidata *nd, int is_dir);
dentry *lock_rename(dentry *p1, dentry *p2);
void unlock_rename(dentry *p1, dentry *p2);
int vfs_readlink(dentry *dentry, char __user *buffer, int buflen, const char *link);
int generic_readlink(dentry *dentry, char __user *buffer, int buflen);

long sys_mknodat(int dfd, const char __user *filename, int mode, unsigned dev);
long sys_mkdirat(int dfd, const char __user *pathname, int mode);
long sys_unlinkat(int dfd, const char __user *pathname, int flag);
long sys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname);
long sys_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname,
		int flags);
long sys_renameat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname);
long sys_rename(const char __user *oldname, const char __user *newname);
long sys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz);
long sys_readlink(const char __user *path, char __user *buf, int bufsiz);
void put_write_access(inode *inode);

// Symbolic links whose target text lives in the first page of the inode's page cache.
extern const inode_operations page_symlink_inode_operations;
int __page_symlink(inode *inode, const char *symname, int len, int nofs);
int page_symlink(inode *inode, const char *symname, int len);
void *page_follow_link_light(dentry *dentry, nameidata *nd);
void page_put_link(dentry *dentry, nameidata *nd, void *cookie);
int page_readlink(dentry *dentry, char __user *buffer, int buflen);
}

// The link text a follow_link operation hands to the walk, one slot per nesting level.
inline void nd_set_link(nameidata *nd, char *path) { nd->saved_names[nd->depth] = path; }
inline char *nd_get_link(nameidata *nd) { return nd->saved_names[nd->depth]; }

// Gives back the write denial deny_write_access took.
inline void allow_write_access(file *file)
{
	if (file)
		__atomic_add_fetch(&file->f_path.dentry->d_inode->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
}
