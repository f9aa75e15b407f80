// devpts: the slave ends of the pseudo-terminals as character nodes named by their index.
// Every container has its own instance (its devpts_mnt): indices start at 0 in each, and
// the limit applies to each separately.
#include "devpts.h"

#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/devpts_fs.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/parser.h>
#include <quorv/printk.h>
#include <quorv/pty.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/ve.h>

namespace {

// Implements the devpts file system: mount options, the superblock and the nodes for slave
// terminals. devpts_pty_new picks the instance of the calling task's container, builds a character
// node named after the terminal's index and ties the two together: the inode's i_private points to
// the terminal and the terminal's driver_data to the inode. devpts_get_tty follows the first link
// and devpts_pty_kill the second, removing the node again. Nodes are added and removed under the
// i_mutex of the instance's root.
enum { Opt_uid, Opt_gid, Opt_mode, Opt_err };

const struct match_token tokens[] = {
	{Opt_uid, "uid=%u"},
	{Opt_gid, "gid=%u"},
	{Opt_mode, "mode=%o"},
	{Opt_err, nullptr},
};

// Later options win; on a bad one what came before it stays applied.
int parse_mount_options(char *data, pts_mount_opts *opts)
{
	// Everything returns to its default first, so a remount that leaves an option out resets it.
	opts->setuid = 0;
	opts->setgid = 0;
	opts->uid = 0;
	opts->gid = 0;
	opts->mode = DEVPTS_DEFAULT_MODE;
	opts->ptmxmode = 0;

	char *p;
	// With "gid=5,mode=620" the first round sets gid 5 and setgid, and the second stores octal
	// 0620. Empty pieces, as between two commas, are skipped.
	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		substring_t args[MAX_OPT_ARGS];
		int option;
		switch (match_token(p, tokens, args)) {
		case Opt_uid:
			if (match_int(&args[0], &option))
				return -EINVAL;
			opts->uid = (uid_t)option;
			opts->setuid = 1;
			break;
		case Opt_gid:
			if (match_int(&args[0], &option))
				return -EINVAL;
			opts->gid = (gid_t)option;
			opts->setgid = 1;
			break;
		case Opt_mode:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			opts->mode = (umode_t)(option & S_IALLUGO);
			break;
		default:
			printk(KERN_ERR "devpts: called with bogus options\n");
			return -EINVAL;
		}
	}
	return 0;
}

int devpts_remount(super_block *sb, int *, char *data)
{
	return parse_mount_options(data, &devpts_sb_info(sb)->mount_opts);
}

int devpts_show_options(seq_file *seq, vfsmount *vfs)
{
	const pts_mount_opts *opts = &devpts_sb_info(vfs->mnt_sb)->mount_opts;
	// An owner is shown only if it was set by option, since otherwise each node takes the ids of
	// its creator. The mode is always shown, in octal: 0620 prints as 620.
	if (opts->setuid)
		seq_printf(seq, ",uid=%u", (unsigned)opts->uid);
	if (opts->setgid)
		seq_printf(seq, ",gid=%u", (unsigned)opts->gid);
	seq_printf(seq, ",mode=%03o", (unsigned)opts->mode);
	return 0;
}

const super_operations devpts_sops = {
	.statfs = simple_statfs,
	.remount_fs = devpts_remount,
	.show_options = devpts_show_options,
};

int devpts_fill_super(super_block *s, void *, int)
{
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = DEVPTS_SUPER_MAGIC;
	s->s_op = &devpts_sops;
	s->s_time_gran = 1;

	auto *fsi = (pts_fs_info *)kzalloc(sizeof(pts_fs_info), GFP_KERNEL);
	if (!fsi)
		return -ENOMEM;
	ida_init(&fsi->allocated_ptys);
	fsi->mount_opts.mode = DEVPTS_DEFAULT_MODE;
	// Attached before the root is built, so that devpts_kill_sb can free it if a later step fails.
	s->s_fs_info = fsi;

	inode *root = new_inode(s);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mtime = root->i_atime = root->i_ctime = current_fs_time(s);
	root->i_mode = S_IFDIR | 0755;
	root->i_op = &simple_dir_inode_operations;
	root->i_fop = &simple_dir_operations;
	root->i_nlink = 2;

	s->s_root = d_alloc_root(root);
	if (s->s_root)
		return 0;
	printk(KERN_ERR "devpts: get root dentry failed\n");
	// No dentry took the inode over, so its reference is dropped here.
	iput(root);
	return -ENOMEM;
}

int devpts_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	return get_sb_single(fs_type, flags, data, devpts_fill_super, mnt);
}

void devpts_kill_sb(super_block *sb)
{
	pts_fs_info *fsi = devpts_sb_info(sb);
	// fsi is null when devpts_fill_super failed at its first allocation.
	if (fsi)
		ida_destroy(&fsi->allocated_ptys);
	kfree(fsi);
	sb->s_fs_info = nullptr;
	kill_litter_super(sb);
}

}  // namespace

extern "C" {

file_system_type devpts_fs_type = {
	.name = "devpts",
	.fs_flags = 0,
	.get_sb = devpts_get_sb,
	.kill_sb = devpts_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = {nullptr, nullptr},
	.proto = nullptr,
	.owner_env = nullptr,
};
EXPORT_SYMBOL(devpts_fs_type);

int devpts_pty_new(inode *, tty_struct *tty)
{
	tty_driver *driver = tty->driver;
	BUG_ON(driver->type != TTY_DRIVER_TYPE_PTY);
	BUG_ON(driver->subtype != PTY_TYPE_SLAVE);

	super_block *sb = pts_sb_from_env();
	if (!sb)
		return -ENODEV;
	const pts_mount_opts *opts = &devpts_sb_info(sb)->mount_opts;
	int number = tty->index;
	// The index counts on from the driver's first minor: with minor_start 0, terminal 5 gets minor
	// 5.
	u32 device = MKDEV((u32)driver->major, (u32)driver->minor_start + (u32)number);

	inode *inode = new_inode(sb);
	if (!inode)
		return -ENOMEM;
	// The root is inode 1, so the offset keeps the numbers apart: terminal 0 gets 3, terminal 5
	// gets 8.
	inode->i_ino = (unsigned long)number + 3;
	inode->i_uid = opts->setuid ? opts->uid : current->cred->fsuid;
	inode->i_gid = opts->setgid ? opts->gid : current->cred->fsgid;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	init_special_inode(inode, (umode_t)(S_IFCHR | opts->mode), device);
	// Both links are in place before d_add makes the node reachable, as devpts_get_tty reads
	// i_private.
	inode->i_private = tty;
	tty->driver_data = inode;

	// Room for any int: eleven characters for the most negative value, plus the NUL.
	char s[12];
	snprintf(s, sizeof(s), "%d", number);
	dentry *root = sb->s_root;
	mutex_lock(&root->d_inode->i_mutex);
	dentry *dentry = d_alloc_name(root, s);
	if (dentry) {
		// The dentry takes over the inode reference, and its own reference is kept to hold the
		// node in the tree until devpts_pty_kill.
		d_add(dentry, inode);
		fsnotify_create(root->d_inode, dentry);
	}
	mutex_unlock(&root->d_inode->i_mutex);
	if (dentry)
		return 0;
	// A node nobody can reach would hold the terminal forever.
	tty->driver_data = nullptr;
	inode->i_private = nullptr;
	iput(inode);
	return -ENOMEM;
}

tty_struct *devpts_get_tty(inode *pts_inode, int)
{
	// On other file systems i_private has another meaning and must not be taken for a terminal.
	if (pts_inode->i_sb->s_magic != DEVPTS_SUPER_MAGIC)
		return nullptr;
	// devpts_pty_kill leaves i_private set, so a missing dentry is the sign that the node is gone.
	if (list_empty(&pts_inode->i_dentry))
		return nullptr;
	return (tty_struct *)pts_inode->i_private;
}

void devpts_pty_kill(tty_struct *tty)
{
	auto *inode = (struct inode *)tty->driver_data;
	if (!inode)
		return;
	BUG_ON(inode->i_rdev == MKDEV(5U, 2U));
	// Taken from the inode and not from the caller's container, so the node is removed from the
	// instance that holds it.
	super_block *sb = inode->i_sb;
	dentry *root = sb->s_root;

	mutex_lock(&root->d_inode->i_mutex);
	dentry *dentry = d_find_alias(inode);
	if (dentry && !IS_ERR(dentry)) {
		drop_nlink(inode);
		d_delete(dentry);
		dput(dentry);  // the reference that kept the node in the tree
	}
	// Drops the reference that d_find_alias took; dput accepts null when no alias was found.
	dput(dentry);
	mutex_unlock(&root->d_inode->i_mutex);
}

int init_devpts_fs(void)
{
	int err = register_filesystem(&devpts_fs_type);
	if (err)
		return err;
	vfsmount *mnt = kern_mount_data(&devpts_fs_type, nullptr);
	if (IS_ERR(mnt)) {
		unregister_filesystem(&devpts_fs_type);
		return (int)PTR_ERR(mnt);
	}
	// From now on pts_sb_from_env finds an instance for tasks that run in ve0.
	ve0.devpts_mnt = mnt;
	return 0;
}

}  // extern "C"

fs_initcall(init_devpts_fs);
