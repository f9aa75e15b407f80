// Access-pattern advice for a range of a file.
#pragma once

#include <quorv/types.h>

#define POSIX_FADV_NORMAL 0
#define POSIX_FADV_RANDOM 1
#define POSIX_FADV_SEQUENTIAL 2
#define POSIX_FADV_WILLNEED 3
#define POSIX_FADV_DONTNEED 4
#define POSIX_FADV_NOREUSE 5

extern "C" {
long sys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice);
long sys_fadvise64(int fd, loff_t offset, size_t len, int advice);
}
