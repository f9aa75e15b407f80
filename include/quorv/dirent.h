// Directory listing: the three user record formats the listing calls pack entries into.
#pragma once

#include <cstddef>
#include <quorv/compiler.h>
#include <quorv/fs_types.h>
#include <quorv/types.h>

extern "C" {
struct file;

// getdents64: aligned to 8 bytes; the name ends with a zero byte.
struct quorv_dirent64 {
	u64 d_ino;
	s64 d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[];
} __attribute__((aligned(8)));

// getdents: aligned to 4 bytes; the entry type is the record's last byte.
struct quorv_dirent {
	unsigned long d_ino;
	unsigned long d_off;
	unsigned short d_reclen;
	char d_name[];
};

// readdir: one entry per call.
struct old_quorv_dirent {
	unsigned long d_ino;
	unsigned long d_offset;
	unsigned short d_namlen;
	char d_name[];
};

int vfs_readdir(file *file, filldir_t filler, void *buf);
long sys_getdents64(unsigned int fd, quorv_dirent64 __user *dirent, unsigned int count);
long sys_getdents(unsigned int fd, quorv_dirent __user *dirent, unsigned int count);
long sys_old_readdir(unsigned int fd, old_quorv_dirent __user *dirent, unsigned int count);
}

static_assert(offsetof(quorv_dirent64, d_off) == 8);
static_assert(offsetof(quorv_dirent64, d_reclen) == 16);
static_assert(offsetof(quorv_dirent64, d_type) == 18);
static_assert(offsetof(quorv_dirent64, d_name) == 19);
static_assert(offsetof(quorv_dirent, d_reclen) == 8);
static_assert(offsetof(quorv_dirent, d_name) == 10);
static_assert(offsetof(old_quorv_dirent, d_namlen) == 8);
static_assert(offsetof(old_quorv_dirent, d_name) == 10);
