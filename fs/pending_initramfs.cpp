// The file calls start-up makes (placeholder until the file system layer exists: no path
// names a file, no descriptor is open).
#include <asm/stat.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/syscalls.h>

extern "C" {
long sys_fchown(unsigned int, uid_t, gid_t) { return -EBADF; }
long sys_fchmod(unsigned int, umode_t) { return -EBADF; }
long sys_ftruncate(unsigned int, unsigned long) { return -EBADF; }
long sys_chown(const char *, uid_t, gid_t) { return -ENOENT; }
long sys_lchown(const char *, uid_t, gid_t) { return -ENOENT; }
long sys_chmod(const char *, umode_t) { return -ENOENT; }
long sys_newstat(const char *, struct stat *) { return -ENOENT; }
long sys_newlstat(const char *, struct stat *) { return -ENOENT; }
long sys_chdir(const char *) { return -ENOENT; }
long sys_chroot(const char *) { return -ENOENT; }
}
