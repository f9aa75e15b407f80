// The file status records the stat calls fill in (user ABI): old, new and large-file.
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

// The oldest status record (32 bytes): 16-bit fields, seconds only.
extern "C" {
struct __old_kernel_stat {
	unsigned short st_dev;  // 16-bit device encoding
	unsigned short st_ino;
	unsigned short st_mode;
	unsigned short st_nlink;
	unsigned short st_uid;
	unsigned short st_gid;
	unsigned short st_rdev;  // 16-bit device encoding
	unsigned short __pad;
	unsigned long st_size;
	unsigned long st_atime;
	unsigned long st_mtime;
	unsigned long st_ctime;
};

// The large-file status record (96 bytes; 64-bit fields on 4-byte alignment, as the 32-bit ABI lays them).
struct stat64 {
	unsigned long long st_dev;  // 32-bit device encoding
	unsigned char __pad0[4];
	unsigned long __st_ino;  // low half of st_ino
	unsigned int st_mode;
	unsigned int st_nlink;
	unsigned long st_uid;
	unsigned long st_gid;
	unsigned long long st_rdev;  // 32-bit device encoding
	unsigned char __pad3[4];
	long long st_size;
	unsigned long st_blksize;
	unsigned long long st_blocks;  // 512-byte units
	unsigned long st_atime;
	unsigned long st_atime_nsec;
	unsigned long st_mtime;
	unsigned long st_mtime_nsec;
	unsigned long st_ctime;
	unsigned long st_ctime_nsec;
	unsigned long long st_ino;
};
}
static_assert(sizeof(__old_kernel_stat) == 32);
static_assert(offsetof(__old_kernel_stat, st_rdev) == 12);
static_assert(offsetof(__old_kernel_stat, st_size) == 16);
static_assert(offsetof(__old_kernel_stat, st_ctime) == 28);
static_assert(sizeof(stat64) == 96);
static_assert(offsetof(stat64, __st_ino) == 12);
static_assert(offsetof(stat64, st_mode) == 16);
static_assert(offsetof(stat64, st_rdev) == 32);
static_assert(offsetof(stat64, st_size) == 44);
static_assert(offsetof(stat64, st_blksize) == 52);
static_assert(offsetof(stat64, st_blocks) == 56);
static_assert(offsetof(stat64, st_atime) == 64);
static_assert(offsetof(stat64, st_ctime_nsec) == 84);
static_assert(offsetof(stat64, st_ino) == 88);
