// The handler of every system-call number without a system call behind it.
#include <quorv/errno.h>
#include <quorv/syscall.h>

extern "C" long sys_ni_syscall(void) { return -ENOSYS; }
