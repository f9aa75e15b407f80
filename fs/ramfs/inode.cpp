// ramfs and rootfs: an in-memory file system made of the dentry and inode caches alone.
#include <quorv/backing-dev.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/file.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/parser.h>
#include <quorv/ramfs.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/writeback.h>

namespace {

// Builds a file system with no device behind it: a mount goes through get_sb_nodev to
// ramfs_fill_super, which parses the options and makes the root directory. New inodes, the root's
// included, come from ramfs_get_inode, which picks the operation tables by file type. ramfs_create
// and ramfs_mkdir reach it through ramfs_mknod; ramfs_symlink calls it directly, since it must
// store the target before the name appears. Both file system types share this path and one
// backing_dev_info.
enum { Opt_mode, Opt_err };

// The null pattern ends the table and matches whatever the earlier entries did not.
const struct match_token tokens[] = {
	{Opt_mode, "mode=%o"},
	{Opt_err, nullptr},
};

const super_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = generic_show_options,
};

const inode_operations ramfs_dir_inode_operations = {
	.create = ramfs_create,
	.lookup = simple_lookup,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
};

// strsep cuts data apart in place, so the caller must save the text beforehand. For
// "mode=1777,,size=1m" the mode becomes 01777, the empty piece is skipped and size is ignored.
// Null data leaves the default mode.
int ramfs_parse_options(char *data, ramfs_mount_opts *opts)
{
	substring_t args[MAX_OPT_ARGS];
	char *p;

	opts->mode = RAMFS_DEFAULT_MODE;
	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		int option;
		switch (match_token(p, tokens, args)) {
		case Opt_mode:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			// Only permission, set-id and sticky bits pass: 0100644 becomes 0644, so an option
			// cannot change the file type.
			opts->mode = (umode_t)(option & S_IALLUGO);
			break;
		default:
			// other options are accepted silently
			break;
		}
	}
	return 0;
}

}  // namespace

extern "C" {

// No dirty accounting, no writeback, no readahead; every kind of mapping allowed.
backing_dev_info ramfs_backing_dev_info = {
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_MAP_DIRECT | BDI_CAP_MAP_COPY |
			BDI_CAP_READ_MAP | BDI_CAP_WRITE_MAP | BDI_CAP_EXEC_MAP,
	.name = "ramfs",
};

file_system_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = 0,
	.get_sb = ramfs_get_sb,
	.kill_sb = ramfs_kill_sb,
};

file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.fs_flags = 0,
	.get_sb = rootfs_get_sb,
	.kill_sb = kill_litter_super,
};

inode *ramfs_get_inode(super_block *sb, int mode, u32 dev)
{
	inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_mode = (umode_t)mode;
	inode->i_uid = current->cred->fsuid;
	inode->i_gid = current->cred->fsgid;
	inode->i_mapping->a_ops = &ramfs_aops;
	inode->i_mapping->backing_dev_info = &ramfs_backing_dev_info;
	mapping_set_gfp_mask(inode->i_mapping, GFP_HIGHUSER);
	// The cached pages are the only copy of the data, so reclaim must not try to evict them.
	mapping_set_unevictable(inode->i_mapping);
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	switch (mode & S_IFMT) {
	default:
		init_special_inode(inode, (umode_t)mode, dev);
		break;
	case S_IFREG:
		inode->i_op = &ramfs_file_inode_operations;
		inode->i_fop = &ramfs_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &ramfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		inc_nlink(inode);  // "." counts as a link
		break;
	case S_IFLNK:
		inode->i_op = &page_symlink_inode_operations;
		break;
	}
	return inode;
}

int ramfs_mknod(inode *dir, dentry *dentry, int mode, u32 dev)
{
	inode *inode = ramfs_get_inode(dir->i_sb, mode, dev);
	if (!inode)
		return -ENOSPC;
	// A set-group-ID directory gives its group to new entries, and subdirectories also take the
	// bit, so the rule carries on down the tree.
	if (dir->i_mode & S_ISGID) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			inode->i_mode |= S_ISGID;
	}
	d_instantiate(dentry, inode);
	dget(dentry);  // pins the file until it is unlinked
	dir->i_mtime = dir->i_ctime = current_fs_time(dir->i_sb);
	return 0;
}

int ramfs_mkdir(inode *dir, dentry *dentry, int mode)
{
	int retval = ramfs_mknod(dir, dentry, mode | S_IFDIR, 0);
	// The ".." of the new directory is a link to its parent.
	if (!retval)
		inc_nlink(dir);
	return retval;
}

int ramfs_create(inode *dir, dentry *dentry, int mode, nameidata *)
{
	return ramfs_mknod(dir, dentry, mode | S_IFREG, 0);
}

int ramfs_symlink(inode *dir, dentry *dentry, const char *symname)
{
	inode *inode = ramfs_get_inode(dir->i_sb, S_IFLNK | S_IRWXUGO, 0);
	if (!inode)
		return -ENOSPC;
	// The length includes the terminating zero: "abc" gives 4.
	int l = (int)strlen(symname) + 1;
	int error = page_symlink(inode, symname, l);
	if (error) {
		// No dentry holds the inode yet, so this drops its last reference.
		iput(inode);
		return error;
	}
	if (dir->i_mode & S_ISGID)
		inode->i_gid = dir->i_gid;
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_fs_time(dir->i_sb);
	return 0;
}

int ramfs_fill_super(super_block *sb, void *data, int)
{
	// The mount tables show the text as given; a copy that cannot be made only shows less.
	(void)save_mount_options(sb, static_cast<char *>(data));
	auto *fsi = static_cast<ramfs_fs_info *>(kzalloc(sizeof(ramfs_fs_info), GFP_KERNEL));
	sb->s_fs_info = fsi;
	if (!fsi)
		return -ENOMEM;

	inode *inode = nullptr;
	dentry *root;
	int err = ramfs_parse_options(static_cast<char *>(data), &fsi->mount_opts);
	if (err)
		goto fail;

	sb->s_maxbytes = 0x7ffffffffffLL;
	// The two must agree: 1 << 12 is 4096.
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;

	inode = ramfs_get_inode(sb, S_IFDIR | fsi->mount_opts.mode, 0);
	if (!inode) {
		err = -ENOMEM;
		goto fail;
	}
	root = d_alloc_root(inode);
	sb->s_root = root;
	if (!root) {
		err = -ENOMEM;
		goto fail;
	}
	return 0;
fail:
	// Reached with or without an inode; iput ignores null. s_fs_info is cleared because a failed
	// mount is still torn down through kill_sb, and ramfs_kill_sb would free the same memory
	// again.
	kfree(fsi);
	sb->s_fs_info = nullptr;
	iput(inode);
	return err;
}

int ramfs_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	return get_sb_nodev(fs_type, flags, data, ramfs_fill_super, mnt);
}

int rootfs_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	// MS_NOUSER keeps user space from mounting this type.
	return get_sb_nodev(fs_type, flags | (int)MS_NOUSER, data, ramfs_fill_super, mnt);
}

void ramfs_kill_sb(super_block *sb)
{
	kfree(sb->s_fs_info);
	kill_litter_super(sb);
}

int __init init_rootfs(void)
{
	// Must precede the first mount, as inodes point at this structure. init_ramfs_fs relies on it
	// having been done here.
	int err = bdi_init(&ramfs_backing_dev_info);
	if (err)
		return err;
	err = register_filesystem(&rootfs_fs_type);
	if (err)
		bdi_destroy(&ramfs_backing_dev_info);
	return err;
}

int __init init_ramfs_fs(void) { return register_filesystem(&ramfs_fs_type); }

void exit_ramfs_fs(void) { unregister_filesystem(&ramfs_fs_type); }

}  // extern "C"

device_initcall(init_ramfs_fs);
