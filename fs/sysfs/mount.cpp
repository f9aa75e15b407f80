// The sysfs super block and file system type, and setting sysfs up at boot with its internal
// mount. Each file system type (the host's and each container's copy) has one super block.
#include "sysfs.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

// The super block operations; this name is also the attribute operations' record type.
static const super_operations sysfs_ops = {
	.drop_inode = generic_delete_inode,
	.delete_inode = sysfs_delete_inode,
	.statfs = simple_statfs,
};

namespace {

// The container whose sysfs a super block of this type is.
ve_struct *sysfs_sb_owner(super_block *sb)
{
	return sb->s_type->owner_env ? sb->s_type->owner_env : &ve0;
}

// The container's sysfs ends with its super block; nothing may keep naming it.
void sysfs_kill_sb(super_block *sb)
{
	ve_struct *ve = sysfs_sb_owner(sb);
	if (ve->sysfs_sb == sb)
		ve->sysfs_sb = nullptr;
	kill_anon_super(sb);
}
}  // namespace

extern "C" {
file_system_type sysfs_fs_type = {
	.name = "sysfs",
	.fs_flags = 0,
	.get_sb = sysfs_get_sb,
	.kill_sb = sysfs_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = {nullptr, nullptr},
	.proto = nullptr,
	.owner_env = nullptr,
};
EXPORT_SYMBOL(sysfs_fs_type);

int sysfs_fill_super(super_block *sb, void *, int)
{
	ve_struct *ve = get_exec_env();
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = SYSFS_MAGIC;
	sb->s_op = &sysfs_ops;
	sb->s_time_gran = 1;
	// The root inode is made in this super block.
	ve->sysfs_sb = sb;

	mutex_lock(&sysfs_mutex);
	inode *inode = sysfs_get_inode(ve->_sysfs_root);
	mutex_unlock(&sysfs_mutex);
	if (!inode) {
		printk(KERN_DEBUG "sysfs: could not get root inode\n");
		ve->sysfs_sb = nullptr;
		return -ENOMEM;
	}

	dentry *root = d_alloc_root(inode);
	if (!root) {
		printk(KERN_DEBUG "%s: could not get root dentry!\n", __func__);
		iput(inode);
		ve->sysfs_sb = nullptr;
		return -ENOMEM;
	}
	root->d_fsdata = ve->_sysfs_root;
	sb->s_root = root;
	return 0;
}

int sysfs_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	return get_sb_single(fs_type, flags, data, sysfs_fill_super, mnt);
}

int sysfs_init(void)
{
	int err = -ENOMEM;
	ve_struct *ve = get_exec_env();

	ve0._sysfs_root = &sysfs_root;
	ve0.sysfs_fstype = &sysfs_fs_type;
	sysfs_dir_cachep = kmem_cache_create("sysfs_dir_cache", sizeof(sysfs_dirent), 0, 0, nullptr);
	if (!sysfs_dir_cachep)
		goto out;

	err = sysfs_inode_init();
	if (err)
		goto out_err;

	err = register_filesystem(&sysfs_fs_type);
	if (err)
		goto out_err;
	ve->sysfs_mnt = vfs_kern_mount(&sysfs_fs_type, MS_KERNMOUNT, sysfs_fs_type.name, nullptr);
	if (IS_ERR(ve->sysfs_mnt)) {
		printk(KERN_ERR "sysfs: could not mount!\n");
		err = (int)PTR_ERR(ve->sysfs_mnt);
		ve->sysfs_mnt = nullptr;
		unregister_filesystem(&sysfs_fs_type);
		goto out_err;
	}
	return 0;

out_err:
	kmem_cache_destroy(sysfs_dir_cachep);
	sysfs_dir_cachep = nullptr;
out:
	return err;
}
}
