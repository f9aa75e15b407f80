// The file calls start-up makes (placeholder until the file system layer exists: no path
// names a file, no descriptor is open).
#include <asm/stat.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/syscalls.h>

extern "C" {
long sys_newstat(const char *, struct stat *) { return -ENOENT; }
long sys_newlstat(const char *, struct stat *) { return -ENOENT; }
}
