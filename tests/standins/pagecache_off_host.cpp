// Host twin of truncation and invalidation for tests of the file-system core that never touch
// file data: files hold no pages, so there is nothing to find. Whole-mapping invalidations
// (what cache dropping asks for) are counted.
#include "host_kernel.h"
#include "pagecache_off_host.h"

#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/pagemap.h>

namespace {
int invalidated;
address_space *last_mapping;

void pagecache_off_host_reset()
{
	invalidated = 0;
	last_mapping = nullptr;
}
HOST_RESET_HOOK(pagecache_off_host_reset);
}  // namespace

int host_invalidated_mappings() { return invalidated; }
address_space *host_last_invalidated() { return last_mapping; }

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
unsigned long invalidate_mapping_pages(address_space *mapping, pgoff_t start, pgoff_t end)
{
	if (start == 0 && end == (pgoff_t)-1) {
		invalidated++;
		last_mapping = mapping;
	}
	return 0;
}
int invalidate_inode_pages2_range(address_space *, pgoff_t, pgoff_t) { return 0; }
int invalidate_inode_pages2(address_space *) { return 0; }
}
