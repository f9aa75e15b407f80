// Host twin of the page cache for tests of the file-system core that never touch file data
// (truncation, page-cache symlinks and ramfs's file operations): files hold no pages, so
// truncation and invalidation find nothing and symlinks cannot be stored.
#include <quorv/errno.h>
#include <quorv/libfs.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/ramfs.h>

extern "C" {
void do_invalidatepage(page *, unsigned long) {}
void cancel_dirty_page(page *, unsigned int) {}
int truncate_inode_page(address_space *, page *) { return -EIO; }
int generic_error_remove_page(address_space *, page *) { return -EIO; }
int invalidate_inode_page(page *) { return 0; }
void truncate_inode_pages_range(address_space *, loff_t, loff_t) {}
void truncate_inode_pages(address_space *, loff_t) {}
void truncate_pagecache(inode *, loff_t, loff_t) {}
int vmtruncate(inode *inode, loff_t offset)
{
	int error = inode_newsize_ok(inode, offset);
	if (error)
		return error;
	i_size_write(inode, offset);
	if (inode->i_op->truncate)
		inode->i_op->truncate(inode);
	return 0;
}
unsigned long invalidate_mapping_pages(address_space *, pgoff_t, pgoff_t) { return 0; }
int invalidate_inode_pages2_range(address_space *, pgoff_t, pgoff_t) { return 0; }
int invalidate_inode_pages2(address_space *) { return 0; }

int __page_symlink(inode *, const char *, int, int) { return -ENOSYS; }
int page_symlink(inode *, const char *, int) { return -ENOSYS; }
void *page_follow_link_light(dentry *, nameidata *) { return nullptr; }
void page_put_link(dentry *, nameidata *, void *) {}
int page_readlink(dentry *, char __user *, int) { return -EINVAL; }
const inode_operations page_symlink_inode_operations = {};

// ramfs regular files without data: no page-cache operations, nothing read or written.
const address_space_operations ramfs_aops = {};
const file_operations ramfs_file_operations = {};
const inode_operations ramfs_file_inode_operations = {
	.getattr = simple_getattr,
};
}
