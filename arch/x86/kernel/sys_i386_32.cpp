// Running a program from the kernel (placeholder until programs can be loaded).
#include <quorv/errno.h>
#include <quorv/syscalls.h>

extern "C" int kernel_execve(const char *, const char *const[], const char *const[]) { return -ENOSYS; }
