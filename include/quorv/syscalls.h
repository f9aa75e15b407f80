// The system calls the kernel itself makes during start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
long sys_access(const char *filename, int mode);
long sys_open(const char *filename, int flags, int mode);
long sys_dup(unsigned int fildes);
// Replaces the caller with a user program; returns only on failure, with a negative error.
int kernel_execve(const char *filename, const char *const argv[], const char *const envp[]);
}
