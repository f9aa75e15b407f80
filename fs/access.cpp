// File attribute and directory calls that only look a file up: access.
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/syscalls.h>
#include <quorv/task_state.h>

extern "C" {
// Whether the real user may reach a file in the asked way: checked with file-system ids set to
// the real ones and, unless set-user-ID fix-ups are off, with the capabilities of the real user.
long sys_faccessat(int dfd, const char __user *filename, int mode)
{
	if (mode & ~7)
		return -EINVAL;
	cred *override = prepare_creds();
	if (!override)
		return -ENOMEM;
	override->fsuid = override->uid;
	override->fsgid = override->gid;
	if (!(override->securebits & (1u << 2))) {
		if (override->uid)
			override->cap_effective = kernel_cap_t{};
		else
			override->cap_effective = override->cap_permitted;
	}
	const cred *old = override_creds(override);

	path p;
	long res = user_path_at(dfd, filename, LOOKUP_FOLLOW, &p);
	if (res)
		goto out;
	{
		inode *in = p.dentry->d_inode;
		if ((mode & MAY_EXEC) && S_ISREG(in->i_mode) && (p.mnt->mnt_flags & MNT_NOEXEC)) {
			res = -EACCES;
			goto out_path;
		}
		res = inode_permission(in, mode | MAY_ACCESS);
		if (res || !(mode & MAY_WRITE) || special_file(in->i_mode))
			goto out_path;
		if (__mnt_is_readonly(p.mnt))
			res = -EROFS;
	}
out_path:
	path_put(&p);
out:
	revert_creds(old);
	put_cred(override);
	return res;
}

long sys_access(const char __user *filename, int mode) { return sys_faccessat(AT_FDCWD, filename, mode); }
}
