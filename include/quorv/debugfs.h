// debugfs: the in-memory file system in which kernel code publishes debugging and tracing files.
#pragma once

#include <quorv/fs_file.h>
#include <quorv/types.h>

#define DEBUGFS_MAGIC 0x64626720

extern "C" {
struct dentry;

// A file that serves size bytes from data.
struct debugfs_blob_wrapper {
	void *data;
	unsigned long size;
};

extern const file_operations debugfs_file_operations;
extern file_system_type debug_fs_type;

dentry *debugfs_create_file(const char *name, umode_t mode, dentry *parent, void *data,
			    const file_operations *fops);
dentry *debugfs_create_dir(const char *name, dentry *parent);
dentry *debugfs_create_symlink(const char *name, dentry *parent, const char *target);
void debugfs_remove(dentry *dentry);
void debugfs_remove_recursive(dentry *dentry);
dentry *debugfs_rename(dentry *old_dir, dentry *old_dentry, dentry *new_dir, const char *new_name);
bool debugfs_initialized(void);
int debugfs_init(void);
void debugfs_exit(void);

dentry *debugfs_create_u8(const char *name, umode_t mode, dentry *parent, u8 *value);
dentry *debugfs_create_u16(const char *name, umode_t mode, dentry *parent, u16 *value);
dentry *debugfs_create_u32(const char *name, umode_t mode, dentry *parent, u32 *value);
dentry *debugfs_create_u64(const char *name, umode_t mode, dentry *parent, u64 *value);
dentry *debugfs_create_x8(const char *name, umode_t mode, dentry *parent, u8 *value);
dentry *debugfs_create_x16(const char *name, umode_t mode, dentry *parent, u16 *value);
dentry *debugfs_create_x32(const char *name, umode_t mode, dentry *parent, u32 *value);
dentry *debugfs_create_size_t(const char *name, umode_t mode, dentry *parent, size_t *value);
dentry *debugfs_create_bool(const char *name, umode_t mode, dentry *parent, u32 *value);
dentry *debugfs_create_blob(const char *name, umode_t mode, dentry *parent,
			    debugfs_blob_wrapper *blob);
}
