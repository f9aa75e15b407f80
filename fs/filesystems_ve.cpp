// Private copies of a file system type for one container, made and dropped by the container
// management code; apart from the registry because dropping a copy unmounts its instances.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

extern "C" {

int register_ve_fs_type(ve_struct *ve, file_system_type *templ, file_system_type **p_fs_type,
			vfsmount **p_mnt)
{
	auto *local = static_cast<file_system_type *>(kzalloc(sizeof(file_system_type), GFP_KERNEL));
	if (!local)
		return -ENOMEM;
	local->name = templ->name;
	local->fs_flags = templ->fs_flags;
	local->get_sb = templ->get_sb;
	local->kill_sb = templ->kill_sb;
	local->owner = templ->owner;
	local->proto = templ;
	local->owner_env = ve;

	get_filesystem(local);
	int ret = register_filesystem(local);
	if (ret)
		goto reg_err;
	if (p_mnt) {
		vfsmount *mnt = vfs_kern_mount(local, 0, local->name, nullptr);
		if (IS_ERR(mnt)) {
			ret = PTR_ERR(mnt);
			unregister_filesystem(local);
			goto reg_err;
		}
		*p_mnt = mnt;
	}
	*p_fs_type = local;
	return 0;

reg_err:
	put_filesystem(local);
	kfree(local);
	printk(KERN_DEBUG "register_ve_fs_type(\"%s\") err=%d\n", templ->name, ret);
	return ret;
}
EXPORT_SYMBOL(register_ve_fs_type);

void unregister_ve_fs_type(file_system_type *local_fs_type, vfsmount *local_fs_mount)
{
	if (!local_fs_type) {
		// A mount always comes with its type: nothing registered to undo.
		if (local_fs_mount)
			mntput(local_fs_mount);
		return;
	}
	unregister_filesystem(local_fs_type);
	umount_ve_fs_type(local_fs_type);
	if (local_fs_mount)
		mntput(local_fs_mount);
	// Drops the container reference the copy held; the record itself stays with its maker.
	put_filesystem(local_fs_type);
}
EXPORT_SYMBOL(unregister_ve_fs_type);

}  // extern "C"
