// Opening files (placeholder until the file system layer exists: no path names a file).
#include <quorv/errno.h>
#include <quorv/syscalls.h>

extern "C" {
long sys_access(const char *, int) { return -ENOENT; }
long sys_open(const char *, int, int) { return -ENOENT; }
}
