// sysfs inodes and dentries, made on demand from the tree's nodes in the calling task's
// container's super block; lookup and listing from the child lists; owner and mode changes kept
// in the node so that they outlive the inode.
#include "sysfs.h"

#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>

extern "C" {
// Turns tree nodes into inodes and dentries on demand, and gives the VFS the operation tables that
// lead back here. sysfs_lookup finds a child node under sysfs_mutex, gets its inode through
// sysfs_get_inode and stores the node in d_fsdata, where the later calls on that dentry find it.
// Inode and dentry each hold their own node reference, dropped in sysfs_delete_inode and
// sysfs_d_iput. Changed attributes are kept in the node's s_iattr, from which a rebuilt inode is
// filled.
const address_space_operations sysfs_aops = {
	.readpage = simple_readpage,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

backing_dev_info sysfs_backing_dev_info = {
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK,
};

const inode_operations sysfs_inode_operations = {
	.setattr = sysfs_setattr,
	.setxattr = sysfs_setxattr,
};

const inode_operations sysfs_dir_inode_operations = {
	.lookup = sysfs_lookup,
	.setattr = sysfs_setattr,
	.setxattr = sysfs_setxattr,
};

const dentry_operations sysfs_dentry_ops = {
	.d_iput = sysfs_d_iput,
};

const file_operations sysfs_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = sysfs_readdir,
};
}

namespace {
// Counts subdirectories only, plus two for the directory's own "." and its entry in the parent:
// three subdirectories and five files give 5. It walks the child list, so sysfs_mutex must be
// held, as sysfs_lookup and sysfs_fill_super do.
unsigned int sysfs_count_nlink(sysfs_dirent *sd)
{
	unsigned int nr = 0;
	for (sysfs_dirent *child = sd->s_dir.children; child; child = child->s_sibling)
		if (sysfs_type(child) == SYSFS_DIR)
			nr++;
	return nr + 2;
}

void set_default_inode_attr(inode *inode, umode_t mode)
{
	inode->i_mode = mode;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_kernel_time();
}

void set_inode_attr(inode *inode, const iattr *iattr)
{
	inode->i_mode = iattr->ia_mode;
	inode->i_uid = iattr->ia_uid;
	inode->i_gid = iattr->ia_gid;
	inode->i_atime = iattr->ia_atime;
	inode->i_mtime = iattr->ia_mtime;
	inode->i_ctime = iattr->ia_ctime;
}

// Runs once per inode, while it is still locked as new. The node reference taken here belongs to
// the inode until sysfs_delete_inode.
void sysfs_init_inode(sysfs_dirent *sd, inode *inode)
{
	inode->i_private = sysfs_get(sd);
	inode->i_mapping->a_ops = &sysfs_aops;
	inode->i_mapping->backing_dev_info = &sysfs_backing_dev_info;
	inode->i_op = &sysfs_inode_operations;
	inode->i_ino = sd->s_ino;

	// Saved attributes win over the node's creation mode, so a chmod or chown survives the inode
	// being evicted and built again.
	if (sd->s_iattr)
		set_inode_attr(inode, &sd->s_iattr->ia_iattr);
	else
		set_default_inode_attr(inode, sd->s_mode);

	switch (sysfs_type(sd)) {
	case SYSFS_DIR:
		inode->i_op = &sysfs_dir_inode_operations;
		inode->i_fop = &sysfs_dir_operations;
		inode->i_nlink = sysfs_count_nlink(sd);
		break;
	case SYSFS_KOBJ_ATTR:
		inode->i_size = PAGE_SIZE;
		inode->i_fop = &sysfs_file_operations;
		break;
	case SYSFS_KOBJ_BIN_ATTR:
		inode->i_size = (loff_t)sd->s_bin_attr.bin_attr->size;
		inode->i_fop = &bin_fops;
		break;
	case SYSFS_KOBJ_LINK:
		inode->i_op = &sysfs_symlink_inode_operations;
		break;
	default:
		BUG();
	}
	// Must stay last: it wakes tasks waiting for this inode, which may use all its fields at once.
	unlock_new_inode(inode);
}

sysfs_dirent *dentry_sd(dentry *d) { return static_cast<sysfs_dirent *>(d->d_fsdata); }
}  // namespace

extern "C" {
sysfs_inode_attrs *sysfs_init_inode_attrs(sysfs_dirent *sd)
{
	auto *attrs = static_cast<sysfs_inode_attrs *>(kzalloc(sizeof(sysfs_inode_attrs), GFP_KERNEL));
	if (!attrs)
		return nullptr;
	iattr *iattrs = &attrs->ia_iattr;
	iattrs->ia_mode = sd->s_mode;
	iattrs->ia_uid = 0;
	iattrs->ia_gid = 0;
	iattrs->ia_atime = iattrs->ia_mtime = iattrs->ia_ctime = current_kernel_time();
	return attrs;
}

int sysfs_setattr(dentry *dentry, iattr *iattr)
{
	inode *inode = dentry->d_inode;
	sysfs_dirent *sd = dentry_sd(dentry);
	if (!sd)
		return -EINVAL;

	// The permission check comes before any change to the inode or the node.
	int error = inode_change_ok(inode, iattr);
	if (error)
		return error;
	// Attribute files keep their nominal size.
	iattr->ia_valid &= ~ATTR_SIZE;
	error = inode_setattr(inode, iattr);
	if (error)
		return error;

	if (!sd->s_iattr) {
		sd->s_iattr = sysfs_init_inode_attrs(sd);
		if (!sd->s_iattr)
			return -ENOMEM;
	}
	struct iattr *iattrs = &sd->s_iattr->ia_iattr;
	unsigned int ia_valid = iattr->ia_valid;
	u32 gran = inode->i_sb->s_time_gran;
	if (ia_valid & ATTR_UID)
		iattrs->ia_uid = iattr->ia_uid;
	if (ia_valid & ATTR_GID)
		iattrs->ia_gid = iattr->ia_gid;
	if (ia_valid & ATTR_ATIME)
		iattrs->ia_atime = timespec_trunc(iattr->ia_atime, gran);
	if (ia_valid & ATTR_MTIME)
		iattrs->ia_mtime = timespec_trunc(iattr->ia_mtime, gran);
	if (ia_valid & ATTR_CTIME)
		iattrs->ia_ctime = timespec_trunc(iattr->ia_ctime, gran);
	if (ia_valid & ATTR_MODE) {
		umode_t mode = iattr->ia_mode;
		// inode_setattr has already run, so i_gid is the new group if this call changes both. A
		// caller outside that group without CAP_FSETID gets 02755 stored as 0755.
		if (!in_group_p(inode->i_gid) && !capable(CAP_FSETID))
			mode &= (umode_t)~S_ISGID;
		// Both copies change together: sysfs_readdir takes the entry type from s_mode, a rebuilt
		// inode its mode from ia_mode.
		iattrs->ia_mode = sd->s_mode = mode;
	}
	return 0;
}

int sysfs_setxattr(dentry *dentry, const char *name, const void *, size_t, int)
{
	sysfs_dirent *sd = dentry_sd(dentry);
	if (!sd)
		return -EINVAL;
	if (!sd->s_iattr) {
		sd->s_iattr = sysfs_init_inode_attrs(sd);
		if (!sd->s_iattr)
			return -ENOMEM;
	}
	// No security module takes the security names.
	if (!strncmp(name, "security.", 9))
		return -EOPNOTSUPP;
	return -EINVAL;
}

inode *sysfs_get_inode(sysfs_dirent *sd)
{
	super_block *sb = sysfs_ve_sb();
	if (!sb)
		return nullptr;
	// Inodes are keyed by node number within one super block, so a cached inode comes back as it
	// is and only a new one is filled in.
	inode *inode = iget_locked(sb, sd->s_ino);
	if (inode && (inode->i_state & I_NEW))
		sysfs_init_inode(sd, inode);
	return inode;
}

void sysfs_delete_inode(inode *inode)
{
	// Read the node before the inode is torn down; its reference goes last.
	auto *sd = static_cast<sysfs_dirent *>(inode->i_private);
	truncate_inode_pages(&inode->i_data, 0);
	clear_inode(inode);
	sysfs_put(sd);
}

void sysfs_d_iput(dentry *dentry, inode *inode)
{
	// Drops the reference sysfs_lookup took for d_fsdata. The root dentry holds none and is not
	// given these dentry operations.
	sysfs_put(dentry_sd(dentry));
	iput(inode);
}

dentry *sysfs_lookup(inode *, dentry *d, nameidata *)
{
	dentry *ret = nullptr;
	sysfs_dirent *parent_sd = dentry_sd(d->d_parent);

	mutex_lock(&sysfs_mutex);
	sysfs_dirent *sd = sysfs_find_dirent(parent_sd, reinterpret_cast<const char *>(d->d_name.name));
	if (!sd) {
		// No negative dentry: the tree changes without the dentry cache hearing of it.
		ret = static_cast<dentry *>(ERR_PTR(-ENOENT));
		goto out;
	}
	{
		inode *inode = sysfs_get_inode(sd);
		if (!inode) {
			ret = static_cast<dentry *>(ERR_PTR(-ENOMEM));
			goto out;
		}
		d->d_op = &sysfs_dentry_ops;
		d->d_fsdata = sysfs_get(sd);
		// The inode is attached before hashing, so a dentry found in the cache already has its
		// node and inode.
		d_instantiate(d, inode);
		d_rehash(d);
	}
out:
	mutex_unlock(&sysfs_mutex);
	return ret;
}

int sysfs_readdir(file *filp, void *dirent, filldir_t filldir)
{
	sysfs_dirent *parent_sd = dentry_sd(filp->f_path.dentry);

	if (filp->f_pos == 0) {
		if (filldir(dirent, ".", 1, filp->f_pos, parent_sd->s_ino, DT_DIR) == 0)
			filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		unsigned int ino = parent_sd->s_parent ? parent_sd->s_parent->s_ino : parent_sd->s_ino;
		if (filldir(dirent, "..", 2, filp->f_pos, ino, DT_DIR) == 0)
			filp->f_pos++;
	}
	// Entered only once both dot entries are out. From here f_pos is a node number, and 0x7fffffff
	// marks the end.
	if (filp->f_pos > 1 && filp->f_pos < 0x7fffffff) {
		mutex_lock(&sysfs_mutex);
		sysfs_dirent *pos = parent_sd->s_dir.children;
		// Relies on children being sorted by s_ino. With children 5, 9 and 12 and a buffer that
		// filled at 9, the next call skips 5 and resumes at 9, or at 12 if 9 has been removed.
		while (pos && pos->s_ino < filp->f_pos)
			pos = pos->s_sibling;
		for (; pos; pos = pos->s_sibling) {
			filp->f_pos = pos->s_ino;
			// The file type bits of the mode, shifted down, are the DT_ values: 0x4000 gives 4,
			// DT_DIR.
			unsigned int type = (pos->s_mode >> 12) & 15;
			int ret = filldir(dirent, pos->s_name, (int)strlen(pos->s_name), filp->f_pos, pos->s_ino, type);
			if (ret < 0)
				break;
		}
		mutex_unlock(&sysfs_mutex);
		if (!pos)
			filp->f_pos = 0x7fffffff;
	}
	return 0;
}

// sysfs_init calls this before registering the file system, so the backing device is ready before
// any inode points to it.
int sysfs_inode_init(void) { return bdi_init(&sysfs_backing_dev_info); }
}
