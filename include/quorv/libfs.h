// The simple file system library: operations from which in-memory file systems are built.
#pragma once

#include <quorv/fs_types.h>
#include <quorv/mutex.h>
#include <quorv/statfs.h>

extern "C" {
// One entry of a file table for simple_fill_super; an empty name ends the table.
struct tree_descr {
	const char *name;
	const file_operations *ops;
	int mode;
};

extern const super_operations simple_super_operations;
extern const file_operations simple_dir_operations;
extern const inode_operations simple_dir_inode_operations;

int simple_statfs(dentry *dentry, kstatfs *buf);
dentry *simple_lookup(inode *dir, dentry *dentry, nameidata *nd);
int simple_sync_file(file *file, dentry *dentry, int datasync);
// Writes the inode of a dirty file (with datasync only when its data changed); 0 or the error.
int simple_fsync(file *file, dentry *dentry, int datasync);
ssize_t generic_read_dir(file *filp, char *buf, size_t siz, loff_t *ppos);
int dcache_dir_open(inode *inode, file *file);
int dcache_dir_close(inode *inode, file *file);
loff_t dcache_dir_lseek(file *file, loff_t offset, int origin);
int dcache_readdir(file *filp, void *dirent, filldir_t filldir);
int simple_getattr(vfsmount *mnt, dentry *dentry, kstat *stat);
int simple_empty(dentry *dentry);
int simple_link(dentry *old_dentry, inode *dir, dentry *dentry);
int simple_unlink(inode *dir, dentry *dentry);
int simple_rmdir(inode *dir, dentry *dentry);
int simple_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);
int simple_fill_super(super_block *s, int magic, const tree_descr *files);
ssize_t simple_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from,
				size_t available);
// An open attribute file: one number shown with fmt and set by parsing.
struct simple_attr {
	int (*get)(void *, u64 *);
	int (*set)(void *, u64);
	char get_buf[24];
	char set_buf[24];
	void *data;
	const char *fmt;
	struct mutex mutex;
};
int simple_attr_open(inode *inode, file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt);
int simple_attr_release(inode *inode, file *file);
ssize_t simple_attr_read(file *file, char *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(file *file, const char *buf, size_t len, loff_t *ppos);

// One page per open transaction file: the result length, then the request or result.
struct simple_transaction_argresp {
	size_t size;
	char data[];
};
#define SIMPLE_TRANSACTION_LIMIT (4096 - sizeof(size_t))
char *simple_transaction_get(file *file, const char *buf, size_t size);
void simple_transaction_set(file *file, size_t n);
ssize_t simple_transaction_read(file *file, char *buf, size_t size, loff_t *pos);
int simple_transaction_release(inode *inode, file *file);

// File handles of types 1 (number, generation) and 2 (the same and the parent's).
#define FILEID_INO32_GEN 1
#define FILEID_INO32_GEN_PARENT 2
struct fid {
	union {
		struct {
			u32 ino;
			u32 gen;
			u32 parent_ino;
			u32 parent_gen;
		} i32;
		u32 raw[4];
	};
};
dentry *generic_fh_to_dentry(super_block *sb, fid *fid, int fh_len, int fh_type,
			     inode *(*get_inode)(super_block *sb, u64 ino, u32 gen));
dentry *generic_fh_to_parent(super_block *sb, fid *fid, int fh_len, int fh_type,
			     inode *(*get_inode)(super_block *sb, u64 ino, u32 gen));

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from,
				size_t available);

// Page-cache operations of in-memory file systems.
int simple_readpage(file *file, page *page);
int simple_prepare_write(file *file, page *page, unsigned from, unsigned to);
int simple_write_begin(file *file, address_space *mapping, loff_t pos, unsigned len,
		       unsigned flags, page **pagep, void **fsdata);
int simple_write_end(file *file, address_space *mapping, loff_t pos, unsigned len,
		     unsigned copied, page *page, void *fsdata);

// Internal instances and pinned internal mounts.
int get_sb_pseudo(file_system_type *fs_type, const char *name, const super_operations *ops,
		  unsigned long magic, vfsmount *mnt);
int simple_pin_fs(file_system_type *type, vfsmount **mount, int *count);
void simple_release_fs(vfsmount **mount, int *count);
}
