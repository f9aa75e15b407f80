// The file status record the "newstat" calls fill in (user ABI, 64 bytes).
#pragma once

#include <cstddef>
#include <quorv/types.h>

// A host translation unit that also includes the C library's <sys/stat.h> cannot take this
// header: its record of the same name has another layout.
extern "C" {
struct stat {
	unsigned long st_dev;  // 16-bit device encoding
	unsigned long st_ino;
	unsigned short st_mode;
	unsigned short st_nlink;
	unsigned short st_uid;
	unsigned short st_gid;
	unsigned long st_rdev;  // 16-bit device encoding
	unsigned long st_size;
	unsigned long st_blksize;
	unsigned long st_blocks;
	unsigned long st_atime;
	unsigned long st_atime_nsec;
	unsigned long st_mtime;
	unsigned long st_mtime_nsec;
	unsigned long st_ctime;
	unsigned long st_ctime_nsec;
	unsigned long __unused4;
	unsigned long __unused5;
};
}
static_assert(sizeof(struct stat) == 64);
static_assert(offsetof(struct stat, st_mode) == 8);
static_assert(offsetof(struct stat, st_rdev) == 16);
static_assert(offsetof(struct stat, st_blocks) == 28);
static_assert(offsetof(struct stat, st_mtime) == 40);
static_assert(offsetof(struct stat, st_ctime_nsec) == 52);
