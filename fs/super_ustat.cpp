// The ustat call: free counts of the instance on a device the caller's container was given.
#include <quorv/dcache.h>
#include <quorv/device_cgroup.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/statfs.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

extern "C" long sys_ustat(unsigned dev, ustat __user *ubuf)
{
	u32 kdev = MKDEV((dev & 0xfff00) >> 8, (dev & 0xff) | ((dev >> 12) & 0xfff00));
	// Checked before any instance is looked up, so a container learns nothing of the others.
	int err = get_device_perms_ve(S_IFBLK, kdev, 1);
	if (err)
		return err;
	super_block *s = user_get_super(kdev);
	if (!s)
		return -EINVAL;
	kstatfs sbuf;
	err = vfs_statfs(s->s_root, &sbuf);
	drop_super(s);
	if (err)
		return err;

	ustat tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_tfree = (s32)sbuf.f_bfree;
	tmp.f_tinode = (u32)sbuf.f_ffree;
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}
