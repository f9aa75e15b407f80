// The file calls start-up makes (placeholder until the file system layer exists: no path
// names a file, no descriptor is open).
#include <asm/stat.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/syscalls.h>

extern "C" {
long do_utimes(int, const char *, timespec *, int) { return -ENOENT; }
}
