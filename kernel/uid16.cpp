// The 16-bit user- and group-id calls: ids of 65536 or more read as the overflow id, and
// 0xffff asks for "leave unchanged" (-1) in the 32-bit calls.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/highuid.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

#include "groups_calls.h"

namespace {
// Adapts the 16-bit id calls to the 32-bit ones. Setters widen each argument and pass it on, so
// the change itself happens in the 32-bit call; getters read the caller's own credentials and
// narrow each id. Group lists go through getgroups_as and setgroups_as, which are handed a copy
// routine for 16-bit elements. Widening must treat 0xffff apart, as a plain conversion would give
// 65535 instead of -1.
uid_t low2highuid(old_uid_t uid) { return uid == (old_uid_t)-1 ? (uid_t)-1 : (uid_t)uid; }
// Gid 100 stays 100, while 0xffff becomes 0xffffffff.
gid_t low2highgid(old_gid_t gid) { return gid == (old_gid_t)-1 ? (gid_t)-1 : (gid_t)gid; }

// One 16-bit store: 0 or -EFAULT.
int put_old(old_uid_t __user *where, old_uid_t value)
{
	return copy_to_user(where, &value, sizeof(value)) ? -EFAULT : 0;
}

// The three ids into three user locations; the first failing store's error.
long put_three(old_uid_t __user *a, old_uid_t __user *b, old_uid_t __user *c, old_uid_t x, old_uid_t y,
	       old_uid_t z)
{
	// Stores run in order and stop at the first failure without undoing earlier ones: if b faults,
	// a has already been written and c is not touched.
	int ret = put_old(a, x);
	if (!ret)
		ret = put_old(b, y);
	if (!ret)
		ret = put_old(c, z);
	return ret;
}

// Each entry is narrowed by itself, so a group id of 70000 reaches the caller as the overflow id.
// A fault part way leaves the earlier entries written.
int groups16_to_user(old_gid_t __user *grouplist, const group_info *gi)
{
	for (int i = 0; i < gi->ngroups; i++) {
		old_gid_t group = high2lowgid(GROUP_AT(gi, i));
		if (copy_to_user(grouplist + i, &group, sizeof(group)))
			return -EFAULT;
		cond_resched();
	}
	return 0;
}

// gi->ngroups must be set, with storage for that many ids, before the call, as it bounds the loop.
// On -EFAULT gi is left partly filled and is not released here.
int groups16_from_user(group_info *gi, const old_gid_t __user *grouplist)
{
	for (int i = 0; i < gi->ngroups; i++) {
		old_gid_t group;
		if (copy_from_user(&group, grouplist + i, sizeof(group)))
			return -EFAULT;
		GROUP_AT(gi, i) = low2highgid(group);
		cond_resched();
	}
	return 0;
}
}  // namespace

extern "C" {

long sys_setregid16(old_gid_t rgid, old_gid_t egid) { return sys_setregid(low2highgid(rgid), low2highgid(egid)); }

long sys_setgid16(old_gid_t gid) { return sys_setgid(low2highgid(gid)); }

long sys_setreuid16(old_uid_t ruid, old_uid_t euid) { return sys_setreuid(low2highuid(ruid), low2highuid(euid)); }

long sys_setuid16(old_uid_t uid) { return sys_setuid(low2highuid(uid)); }

long sys_setresuid16(old_uid_t ruid, old_uid_t euid, old_uid_t suid)
{
	return sys_setresuid(low2highuid(ruid), low2highuid(euid), low2highuid(suid));
}

long sys_getresuid16(old_uid_t __user *ruid, old_uid_t __user *euid, old_uid_t __user *suid)
{
	const cred *c = current->cred;
	return put_three(ruid, euid, suid, high2lowuid(c->uid), high2lowuid(c->euid), high2lowuid(c->suid));
}

long sys_setresgid16(old_gid_t rgid, old_gid_t egid, old_gid_t sgid)
{
	return sys_setresgid(low2highgid(rgid), low2highgid(egid), low2highgid(sgid));
}

long sys_getresgid16(old_gid_t __user *rgid, old_gid_t __user *egid, old_gid_t __user *sgid)
{
	const cred *c = current->cred;
	return put_three(rgid, egid, sgid, high2lowgid(c->gid), high2lowgid(c->egid), high2lowgid(c->sgid));
}

long sys_setfsuid16(old_uid_t uid) { return sys_setfsuid(low2highuid(uid)); }

long sys_setfsgid16(old_gid_t gid) { return sys_setfsgid(low2highgid(gid)); }

long sys_getgroups16(int gidsetsize, old_gid_t __user *grouplist)
{
	return getgroups_as(gidsetsize, grouplist, groups16_to_user);
}

long sys_setgroups16(int gidsetsize, old_gid_t __user *grouplist)
{
	return setgroups_as(gidsetsize, grouplist, groups16_from_user);
}

long sys_getuid16(void) { return high2lowuid(current->cred->uid); }
long sys_geteuid16(void) { return high2lowuid(current->cred->euid); }
long sys_getgid16(void) { return high2lowgid(current->cred->gid); }
long sys_getegid16(void) { return high2lowgid(current->cred->egid); }

}
