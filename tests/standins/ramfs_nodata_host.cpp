// Host twin of what ramfs reaches beyond the file-system core, for tests that never touch
// file data: regular files without page-cache operations, and symlinks that cannot be stored.
#include <quorv/errno.h>
#include <quorv/libfs.h>
#include <quorv/namei.h>
#include <quorv/ramfs.h>

extern "C" {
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
