// securityfs: a small in-memory file system in which security code publishes control files.
// Entries may be made before user space mounts it; an internal mount is pinned while any exists.
#pragma once

#include <quorv/types.h>

#define SECURITYFS_MAGIC 0x73636673

extern "C" {
struct dentry;
struct file_operations;
struct kobject;

// The "security" object under the kernel object.
extern kobject *security_kobj;

// The new entry (held once), or an error value: -EEXIST for a name already there, -EFAULT
// without a root, -EPERM when no inode could be had. A directory mode makes a directory.
dentry *securityfs_create_file(const char *name, umode_t mode, dentry *parent, void *data,
			       const file_operations *fops);
dentry *securityfs_create_dir(const char *name, dentry *parent);
// Removes an entry made above; none or an error value is ignored.
void securityfs_remove(dentry *dentry);
int securityfs_init(void);
}
