// The 16-bit owner-changing calls, apart from the id calls so that those do not pull in the
// file system.
#include <quorv/syscalls.h>

namespace {
uid_t low2highuid(old_uid_t uid) { return uid == (old_uid_t)-1 ? (uid_t)-1 : (uid_t)uid; }
gid_t low2highgid(old_gid_t gid) { return gid == (old_gid_t)-1 ? (gid_t)-1 : (gid_t)gid; }
}  // namespace

extern "C" {

long sys_chown16(const char __user *filename, old_uid_t user, old_gid_t group)
{
	return sys_chown(filename, low2highuid(user), low2highgid(group));
}

long sys_lchown16(const char __user *filename, old_uid_t user, old_gid_t group)
{
	return sys_lchown(filename, low2highuid(user), low2highgid(group));
}

long sys_fchown16(unsigned int fd, old_uid_t user, old_gid_t group)
{
	return sys_fchown(fd, low2highuid(user), low2highgid(group));
}

}
