// ramfs and rootfs: files that live only in memory.
#pragma once

#include <quorv/fs_types.h>

#define RAMFS_MAGIC 0x858458f6
// In octal, the owner gets 7 (read, write, search) and group and others get 5 (read and search, no
// write).
#define RAMFS_DEFAULT_MODE 0755

extern "C" {
struct ramfs_mount_opts {
	umode_t mode;
};

// The options are embedded by value, so they live exactly as long as this record and need no
// separate free.
struct ramfs_fs_info {
	ramfs_mount_opts mount_opts;
};

extern file_system_type ramfs_fs_type;
extern file_system_type rootfs_fs_type;

inode *ramfs_get_inode(super_block *sb, int mode, u32 dev);
int ramfs_mknod(inode *dir, dentry *dentry, int mode, u32 dev);
int ramfs_mkdir(inode *dir, dentry *dentry, int mode);
int ramfs_create(inode *dir, dentry *dentry, int mode, nameidata *nd);
int ramfs_symlink(inode *dir, dentry *dentry, const char *symname);
int ramfs_fill_super(super_block *sb, void *data, int silent);
// The return value is only a status, so the mounted tree has to reach the caller through mnt.
int ramfs_get_sb(file_system_type *fs_type, int flags, const char *dev_name, void *data,
		 vfsmount *mnt);
int rootfs_get_sb(file_system_type *fs_type, int flags, const char *dev_name, void *data,
		  vfsmount *mnt);
void ramfs_kill_sb(super_block *sb);
int init_rootfs(void);
int init_ramfs_fs(void);
void exit_ramfs_fs(void);

struct backing_dev_info;
// The type is only declared here, so a user of this header can take the object's address but not
// touch its members.
extern backing_dev_info ramfs_backing_dev_info;
// Regular files: page-cache data, never written back.
extern const address_space_operations ramfs_aops;
extern const file_operations ramfs_file_operations;
extern const inode_operations ramfs_file_inode_operations;
}
