// The stat calls: each looks a file up and copies its attributes out in one of the three user
// records. A host translation unit that also includes the C library's <sys/stat.h> cannot take
// this header (its records of the same names have other layouts).
#pragma once

#include <asm/stat.h>
#include <quorv/compiler.h>
#include <quorv/fs_types.h>
#include <quorv/syscalls.h>

// The container hook's stat event (VITYPE_FAUDIT): a non-zero chain answer makes err the result.
#define VIRTINFO_FAUDIT_STAT 0

extern "C" {
struct faudit_stat_arg {
	int err;
	vfsmount *mnt;
	dentry *dentry;
	kstat *stat;
};

long sys_stat(const char __user *filename, __old_kernel_stat __user *statbuf);
long sys_lstat(const char __user *filename, __old_kernel_stat __user *statbuf);
long sys_fstat(unsigned int fd, __old_kernel_stat __user *statbuf);
long sys_newfstat(unsigned int fd, struct stat __user *statbuf);
long sys_stat64(const char __user *filename, stat64 __user *statbuf);
long sys_lstat64(const char __user *filename, stat64 __user *statbuf);
long sys_fstat64(unsigned long fd, stat64 __user *statbuf);
long sys_fstatat64(int dfd, const char __user *filename, stat64 __user *statbuf, int flag);
}
