// Extended attributes: the checked operations, the system calls and the dispatcher that routes a
// name to its file system's handler by prefix.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

// Declares the layers an extended-attribute call passes through. The sys_ entry points take user
// pointers and name the file by path or descriptor, while the vfs_ functions take a dentry and
// kernel pointers. The generic_ functions share the shape of the vfs_ ones and rest on
// xattr_handler records, each covering one name prefix.
struct dentry;
struct inode;

// With neither flag a set creates the attribute or replaces its value.
#define XATTR_CREATE 0x1   // fail if the attribute exists
#define XATTR_REPLACE 0x2  // fail if it does not

// The limit leaves out the terminating null, so a buffer for a full-length name needs 256 bytes.
#define XATTR_NAME_MAX 255
#define XATTR_SIZE_MAX 65536
#define XATTR_LIST_MAX 65536

#define XATTR_SECURITY_PREFIX "security."
// sizeof counts the string's terminating null, and the subtraction drops it: "security." gives 10
// - 1 = 9, the length a prefix comparison needs.
#define XATTR_SECURITY_PREFIX_LEN (sizeof(XATTR_SECURITY_PREFIX) - 1)
#define XATTR_SYSTEM_PREFIX "system."
#define XATTR_SYSTEM_PREFIX_LEN (sizeof(XATTR_SYSTEM_PREFIX) - 1)
#define XATTR_TRUSTED_PREFIX "trusted."
#define XATTR_TRUSTED_PREFIX_LEN (sizeof(XATTR_TRUSTED_PREFIX) - 1)
#define XATTR_USER_PREFIX "user."
#define XATTR_USER_PREFIX_LEN (sizeof(XATTR_USER_PREFIX) - 1)

// Access masks of xattr_permission.
#define XATTR_MAY_READ 4
#define XATTR_MAY_WRITE 2

extern "C" {

// list returns an unsigned size and so has no negative range for errors, unlike get and set, which
// return int.
struct xattr_handler {
	const char *prefix;
	size_t (*list)(inode *inode, char *list, size_t list_size, const char *name, size_t name_len);
	int (*get)(inode *inode, const char *name, void *buffer, size_t size);
	int (*set)(inode *inode, const char *name, const void *buffer, size_t size, int flags);
};

// What a container may store: 0 checks normally, 1 accepts and drops every set, 2 refuses it.
#define VE_XATTR_POLICY_ACCEPT 0
// Under this value the caller sees success although nothing was stored, so a successful set does
// not prove that the attribute exists.
#define VE_XATTR_POLICY_IGNORE 1
#define VE_XATTR_POLICY_REJECT 2
// ve_xattr_policy itself belongs to the container code (ve.h).

int xattr_permission(inode *inode, const char *name, int mask);
int vfs_setxattr(dentry *dentry, const char *name, const void *value, size_t size, int flags);
// The signed result carries either a length or a negative error, so test the sign before using it
// as a size.
ssize_t vfs_getxattr(dentry *dentry, const char *name, void *value, size_t size);
ssize_t vfs_listxattr(dentry *dentry, char *list, size_t size);
int vfs_removexattr(dentry *dentry, const char *name);
int __vfs_setxattr_noperm(dentry *dentry, const char *name, const void *value, size_t size, int flags);
ssize_t xattr_getsecurity(inode *inode, const char *name, void *value, size_t size);

ssize_t generic_getxattr(dentry *dentry, const char *name, void *buffer, size_t size);
ssize_t generic_listxattr(dentry *dentry, char *buffer, size_t buffer_size);
int generic_setxattr(dentry *dentry, const char *name, const void *value, size_t size, int flags);
int generic_removexattr(dentry *dentry, const char *name);

long sys_setxattr(const char __user *pathname, const char __user *name, const void __user *value,
		  size_t size, int flags);
// The l variants act on a symbolic link itself instead of following it; the f variants start from
// an open descriptor and need no path lookup.
long sys_lsetxattr(const char __user *pathname, const char __user *name, const void __user *value,
		   size_t size, int flags);
long sys_fsetxattr(int fd, const char __user *name, const void __user *value, size_t size, int flags);
long sys_getxattr(const char __user *pathname, const char __user *name, void __user *value, size_t size);
long sys_lgetxattr(const char __user *pathname, const char __user *name, void __user *value, size_t size);
long sys_fgetxattr(int fd, const char __user *name, void __user *value, size_t size);
long sys_listxattr(const char __user *pathname, char __user *list, size_t size);
long sys_llistxattr(const char __user *pathname, char __user *list, size_t size);
long sys_flistxattr(int fd, char __user *list, size_t size);
long sys_removexattr(const char __user *pathname, const char __user *name);
long sys_lremovexattr(const char __user *pathname, const char __user *name);
long sys_fremovexattr(int fd, const char __user *name);
}
