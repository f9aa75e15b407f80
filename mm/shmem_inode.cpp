// tmpfs name space: inode creation, directories that live only in the dentry cache, inline and
// page-based symbolic links, inode deletion and file-system statistics.
#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/libfs.h>
#include <quorv/mm.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/percpu_counter.h>
#include <quorv/posix_acl.h>
#include <quorv/sched.h>
#include <quorv/shmem_fs.h>
#include <quorv/statfs.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/timekeeping.h>
#include <quorv/writeback.h>
#include <quorv/xattr.h>

#include "shmem_internal.h"

namespace {

// Every directory entry adds this much to its directory's size; an empty directory has two.
constexpr loff_t BOGO_DIRENT_SIZE = 20;

void touch_dir(inode *dir)
{
	dir->i_ctime = dir->i_mtime = current_fs_time(dir->i_sb);
}

// The target lies in the inode itself, so no page is held and the cookie is null.
void *shmem_follow_link_inline(dentry *dentry, nameidata *nd)
{
	nd_set_link(nd, SHMEM_I(dentry->d_inode)->symlink_inline);
	return nullptr;
}

// Maps page 0, which holds the target, and returns it as the cookie. The page is unlocked at once,
// but its mapping and reference last while the link is followed, until shmem_put_link drops them.
// An error travels as an error pointer in place of the target.
void *shmem_follow_link(dentry *dentry, nameidata *nd)
{
	page *pg = nullptr;
	int res = shmem_getpage(dentry->d_inode, 0, &pg, SGP_READ, nullptr);
	if (!res && !pg)
		res = -EIO;  // the target page is gone: nothing to follow
	nd_set_link(nd, res ? static_cast<char *>(ERR_PTR(res)) : static_cast<char *>(kmap(pg)));
	if (pg)
		unlock_page(pg);
	return pg;
}

void shmem_put_link(dentry *, nameidata *nd, void *cookie)
{
	// With an error pointer nothing was mapped, so there is nothing to undo.
	if (!IS_ERR(nd_get_link(nd))) {
		auto *pg = static_cast<page *>(cookie);
		kunmap(pg);
		mark_page_accessed(pg);
		page_cache_release(pg);
	}
}

// A new subdirectory inherits the set-group-ID bit along with the group, so the rule carries on
// down the tree.
void set_gid_from_dir(inode *dir, inode *inode)
{
	if (dir->i_mode & S_ISGID) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(inode->i_mode))
			inode->i_mode |= S_ISGID;
	}
}

}  // namespace

extern "C" {

// Makes an inode of the type given in mode, counted against the mount's inode limit. Null means
// that the limit is reached or that allocation failed. On a later error the caller only needs
// iput, since deletion returns the slot and the beancounter reference.
inode *shmem_get_inode(super_block *sb, int mode, u32 dev, unsigned long flags)
{
	if (shmem_reserve_inode(sb))
		return nullptr;

	inode *inode = new_inode(sb);
	if (!inode) {
		// There is no inode whose deletion could return the slot, so it is returned here.
		shmem_free_inode(sb);
		return nullptr;
	}
	inode->i_mode = (umode_t)mode;
	inode->i_uid = current->cred->fsuid;
	inode->i_gid = current->cred->fsgid;
	inode->i_blocks = 0;
	inode->i_mapping->backing_dev_info = &shmem_backing_dev_info;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	inode->i_generation = (u32)get_seconds();

	shmem_inode_info *info = SHMEM_I(inode);
	// Clears only the fields in front of the embedded vfs_inode, which new_inode has already set
	// up. It must come before the lock, flags and list are initialised.
	memset(info, 0, offsetof(shmem_inode_info, vfs_inode));
	spin_lock_init(&info->lock);
	if (flags & VM_NORESERVE)
		info->flags |= VM_NORESERVE;
	INIT_LIST_HEAD(&info->swaplist);
	inode->i_acl = inode->i_default_acl = nullptr;
	info->shmi_ub = get_beancounter(current->exec_ub);

	switch (mode & S_IFMT) {
	default:
		inode->i_op = &shmem_special_inode_operations;
		init_special_inode(inode, (umode_t)mode, dev);
		break;
	case S_IFREG:
		inode->i_mapping->a_ops = &shmem_aops;
		inode->i_op = &shmem_inode_operations;
		inode->i_fop = &shmem_file_operations;
		break;
	case S_IFDIR:
		// A directory starts with two links, its name and its own "."; its size starts at 2 * 20 =
		// 40 bytes.
		inc_nlink(inode);
		inode->i_size = 2 * BOGO_DIRENT_SIZE;
		inode->i_op = &shmem_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		break;
	// shmem_symlink sets the operations once it knows how long the target is.
	case S_IFLNK:
		break;
	}
	return inode;
}

void shmem_delete_inode(inode *inode)
{
	shmem_inode_info *info = SHMEM_I(inode);

	// The truncate operation tells inodes that may own pages from those that cannot, such as
	// inline links and device nodes.
	if (inode->i_op->truncate == shmem_truncate) {
		truncate_inode_pages(inode->i_mapping, 0);
		// The commitment is derived from i_size, so it must be returned before the size is zeroed.
		// With 4096-byte pages, 10000 bytes give back 3 pages.
		if (!(info->flags & VM_NORESERVE)) {
			long pages = (long)((inode->i_size + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT);
			percpu_counter_add(&vm_committed_as, -pages);
		}
		inode->i_size = 0;
		shmem_truncate(inode);
		// The list head is part of the inode's own memory, so it must be unlinked before that
		// memory is freed.
		if (!list_empty(&info->swaplist)) {
			mutex_lock(&shmem_swaplist_mutex);
			list_del_init(&info->swaplist);
			mutex_unlock(&shmem_swaplist_mutex);
		}
	}
	BUG_ON(inode->i_blocks);
	if (info->shmi_ub) {
		put_beancounter(info->shmi_ub);
		info->shmi_ub = nullptr;
	}
	shmem_free_inode(inode->i_sb);
	clear_inode(inode);
}

// Common path of mknod, mkdir and create. The directory is not touched until the ACL step has
// succeeded, so iput alone undoes a failure.
int shmem_mknod(inode *dir, dentry *dentry, int mode, u32 dev)
{
	inode *inode = shmem_get_inode(dir->i_sb, mode, dev, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;
	int error = shmem_acl_init(inode, dir);
	if (error) {
		iput(inode);
		return error;
	}
	set_gid_from_dir(dir, inode);
	dir->i_size += BOGO_DIRENT_SIZE;
	touch_dir(dir);
	d_instantiate(dentry, inode);
	dget(dentry);  // tmpfs entries live in the dentry cache only
	return 0;
}

int shmem_mkdir(inode *dir, dentry *dentry, int mode)
{
	int error = shmem_mknod(dir, dentry, mode | S_IFDIR, 0);
	if (error)
		return error;
	// The child's ".." is one more link to dir.
	inc_nlink(dir);
	return 0;
}

int shmem_create(inode *dir, dentry *dentry, int mode, nameidata *)
{
	return shmem_mknod(dir, dentry, mode | S_IFREG, 0);
}

int shmem_link(dentry *old_dentry, inode *dir, dentry *dentry)
{
	inode *inode = old_dentry->d_inode;
	// An extra name takes a slot of the inode limit although no inode is made. A file with three
	// names holds three slots: the first two unlinks return one each, and deletion of the inode
	// returns the last.
	if (shmem_reserve_inode(inode->i_sb))
		return -ENOSPC;
	dir->i_size += BOGO_DIRENT_SIZE;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_fs_time(dir->i_sb);
	inc_nlink(inode);
	// d_instantiate takes over a reference to the inode without adding one, so the count is raised
	// for it first.
	__atomic_add_fetch(&inode->i_count.counter, 1, __ATOMIC_SEQ_CST);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int shmem_unlink(inode *dir, dentry *dentry)
{
	inode *inode = dentry->d_inode;
	// The last name's slot stays with the inode until deletion. Directories are left out because
	// their extra links are not extra names and took no slot.
	if (inode->i_nlink > 1 && !S_ISDIR(inode->i_mode))
		shmem_free_inode(inode->i_sb);
	dir->i_size -= BOGO_DIRENT_SIZE;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_fs_time(dir->i_sb);
	drop_nlink(inode);
	dput(dentry);  // the reference taken at creation
	return 0;
}

int shmem_rmdir(inode *dir, dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	// An empty directory has two links: one goes here, the other in shmem_unlink. The parent loses
	// the link that was the child's "..".
	drop_nlink(dentry->d_inode);
	drop_nlink(dir);
	return shmem_unlink(dir, dentry);
}

int shmem_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	inode *inode = old_dentry->d_inode;
	bool they_are_dirs = S_ISDIR(inode->i_mode);

	// A target that does not exist or is not a directory has no children and passes.
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;

	// When a directory replaces another, new_dir loses one child directory and gains one, so only
	// old_dir's link count falls. With no target, the ".." link moves from old_dir to new_dir.
	if (new_dentry->d_inode) {
		(void)shmem_unlink(new_dir, new_dentry);
		if (they_are_dirs)
			drop_nlink(old_dir);
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}

	// If a target was replaced, shmem_unlink already took 20 bytes from new_dir and the addition
	// restores them. Within one directory the two lines cancel out.
	old_dir->i_size -= BOGO_DIRENT_SIZE;
	new_dir->i_size += BOGO_DIRENT_SIZE;
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime =
		current_fs_time(old_dir->i_sb);
	return 0;
}

int shmem_symlink(inode *dir, dentry *dentry, const char *symname)
{
	// len includes the terminating zero, which is stored too, while i_size leaves it out. With
	// 4096-byte pages a target of 4095 characters just fits and one of 4096 is refused.
	size_t len = strlen(symname) + 1;
	if (len > PAGE_CACHE_SIZE)
		return -ENAMETOOLONG;

	inode *inode = shmem_get_inode(dir->i_sb, S_IFLNK | S_IRWXUGO, 0, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;
	int error = shmem_acl_init(inode, dir);
	if (error) {
		iput(inode);
		return error;
	}

	shmem_inode_info *info = SHMEM_I(inode);
	inode->i_size = (loff_t)(len - 1);
	if (len <= SHMEM_SYMLINK_INLINE_LEN) {
		memcpy(info->symlink_inline, symname, len);
		inode->i_op = &shmem_symlink_inline_operations;
	} else {
		page *pg = nullptr;
		error = shmem_getpage(inode, 0, &pg, SGP_WRITE, nullptr);
		if (error) {
			iput(inode);
			return error;
		}
		inode->i_mapping->a_ops = &shmem_aops;
		inode->i_op = &shmem_symlink_inode_operations;
		void *kaddr = kmap_atomic(pg, KM_USER0);
		memcpy(kaddr, symname, len);
		kunmap_atomic(kaddr, KM_USER0);
		// The page holds the only copy of the target; marked dirty, it is not dropped by reclaim
		// as if it could be read again.
		set_page_dirty(pg);
		unlock_page(pg);
		page_cache_release(pg);
	}
	if (dir->i_mode & S_ISGID)
		inode->i_gid = dir->i_gid;
	dir->i_size += BOGO_DIRENT_SIZE;
	touch_dir(dir);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

int shmem_statfs(dentry *dentry, kstatfs *buf)
{
	shmem_sb_info *sbinfo = SHMEM_SB(dentry->d_sb);
	buf->f_type = TMPFS_MAGIC;
	buf->f_bsize = PAGE_CACHE_SIZE;
	buf->f_namelen = 255;
	spin_lock(&sbinfo->stat_lock);
	// A limit of zero means unlimited, and the matching fields are then left as the caller passed
	// them. Holding the lock keeps totals and free counts consistent with each other.
	if (sbinfo->max_blocks) {
		buf->f_blocks = sbinfo->max_blocks;
		buf->f_bavail = buf->f_bfree = sbinfo->free_blocks;
	}
	if (sbinfo->max_inodes) {
		buf->f_files = sbinfo->max_inodes;
		buf->f_ffree = sbinfo->free_inodes;
	}
	spin_unlock(&sbinfo->stat_lock);
	return 0;
}

const inode_operations shmem_dir_inode_operations = {
	.create = shmem_create,
	.lookup = simple_lookup,
	.link = shmem_link,
	.unlink = shmem_unlink,
	.symlink = shmem_symlink,
	.mkdir = shmem_mkdir,
	.rmdir = shmem_rmdir,
	.mknod = shmem_mknod,
	.rename = shmem_rename,
	.check_acl = shmem_check_acl,
	.setattr = shmem_notify_change,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
};

const inode_operations shmem_special_inode_operations = {
	.check_acl = shmem_check_acl,
	.setattr = shmem_notify_change,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
};

// There is no truncate operation, so deletion skips the page clean-up for these links.
const inode_operations shmem_symlink_inline_operations = {
	.readlink = generic_readlink,
	.follow_link = shmem_follow_link_inline,
};

const inode_operations shmem_symlink_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = shmem_follow_link,
	.put_link = shmem_put_link,
	.truncate = shmem_truncate,
};

// generic_delete_inode deletes an inode as soon as its last reference goes, instead of caching it.
// A named file survives because its pinned dentry holds one.
const super_operations shmem_ops = {
	.alloc_inode = shmem_alloc_inode,
	.destroy_inode = shmem_destroy_inode,
	.drop_inode = generic_delete_inode,
	.delete_inode = shmem_delete_inode,
	.put_super = shmem_put_super,
	.statfs = shmem_statfs,
	.remount_fs = shmem_remount_fs,
	.show_options = shmem_show_options,
};

}  // extern "C"
