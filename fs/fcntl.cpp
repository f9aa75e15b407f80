// File descriptors (placeholder until the file system layer exists: no descriptor is open).
#include <quorv/errno.h>
#include <quorv/syscalls.h>

extern "C" long sys_dup(unsigned int) { return -EBADF; }
