// File system statistics: the in-kernel record a super block fills, the two user records the
// statfs calls copy out, and the calls.
#pragma once

#include <cstddef>
#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct dentry;
struct super_block;
struct vfsmount;

struct kstatfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	struct {
		int val[2];
	} f_fsid;
	long f_namelen;
	long f_frsize;
	long f_spare[5];
};

// The 32-bit user record.
struct statfs {
	u32 f_type;
	u32 f_bsize;
	u32 f_blocks;
	u32 f_bfree;
	u32 f_bavail;
	u32 f_files;
	u32 f_ffree;
	struct {
		int val[2];
	} f_fsid;
	u32 f_namelen;
	u32 f_frsize;
	u32 f_spare[5];
};

// The 64-bit user record: the in-kernel layout.
struct statfs64 {
	u32 f_type;
	u32 f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	struct {
		int val[2];
	} f_fsid;
	u32 f_namelen;
	u32 f_frsize;
	u32 f_spare[5];
};

// What the container hook chain is offered for each statfs (type VITYPE_FAUDIT, event 1).
#define VIRTINFO_FAUDIT_STATFS 1
struct faudit_statfs_arg {
	int err;
	super_block *sb;
	kstatfs *stat;
};

int vfs_statfs(dentry *dentry, kstatfs *buf);
int faudit_statfs(super_block *sb, kstatfs *buf);
int vfs_statfs_native(dentry *dentry, vfsmount *mnt, statfs *buf);
int vfs_statfs64(dentry *dentry, vfsmount *mnt, statfs64 *buf);
long sys_statfs(const char __user *pathname, statfs __user *buf);
long sys_fstatfs(unsigned int fd, statfs __user *buf);
long sys_statfs64(const char __user *pathname, size_t sz, statfs64 __user *buf);
long sys_fstatfs64(unsigned int fd, size_t sz, statfs64 __user *buf);
}

static_assert(sizeof(statfs) == 64);
static_assert(offsetof(statfs, f_fsid) == 28 && offsetof(statfs, f_namelen) == 36);
static_assert(offsetof(statfs, f_frsize) == 40 && offsetof(statfs, f_spare) == 44);
static_assert(sizeof(statfs64) == 84);
static_assert(offsetof(statfs64, f_blocks) == 8 && offsetof(statfs64, f_ffree) == 40);
static_assert(offsetof(statfs64, f_fsid) == 48 && offsetof(statfs64, f_namelen) == 56);
static_assert(offsetof(statfs64, f_frsize) == 60 && offsetof(statfs64, f_spare) == 64);
static_assert(sizeof(kstatfs) == 84);
static_assert(offsetof(kstatfs, f_fsid) == 48 && offsetof(kstatfs, f_spare) == 64);
