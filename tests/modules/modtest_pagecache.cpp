// The page cache's interface from a module: lookups in an empty mapping of its own, write-out
// of it, the page lock on a page of its own and the user-vector helpers. Every answer is
// checked; a wrong one fails the load.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>

namespace {
address_space mapping;

bool empty_mapping_has_nothing()
{
	INIT_RADIX_TREE(&mapping.page_tree, GFP_ATOMIC);
	spin_lock_init(&mapping.tree_lock);
	page *batch[4];
	pgoff_t index = 0;
	return !find_get_page(&mapping, 0) && !find_lock_page(&mapping, 3) &&
	       !find_get_pages_contig(&mapping, 0, 4, batch) &&
	       !find_get_pages_tag(&mapping, &index, PAGECACHE_TAG_DIRTY, 4, batch) &&
	       !filemap_write_and_wait(&mapping) && !filemap_fdatawait_range(&mapping, 0, 1 << 20);
}

bool page_lock_holds_and_lets_go()
{
	unsigned long addr = __get_free_pages(GFP_KERNEL, 0);
	if (!addr)
		return false;
	page *pg = virt_to_page((void *)addr);
	lock_page(pg);
	bool held = PageLocked(pg) && !trylock_page(pg);
	unlock_page(pg);
	wait_on_page_locked(pg);
	bool released = !PageLocked(pg);
	free_pages(addr, 0);
	return held && released;
}

bool vector_helpers_step_over_segments()
{
	static char buf[8];
	iovec iov[2] = {{buf, 3}, {buf + 3, 5}};
	iov_iter it;
	iov_iter_init(&it, iov, 2, 8, 0);
	iov_iter_advance(&it, 4);
	return iov_iter_count(&it) == 4 && iov_iter_single_seg_count(&it) == 4;
}

int modtest_init()
{
	if (!empty_mapping_has_nothing() || !page_lock_holds_and_lets_go() || !vector_helpers_step_over_segments())
		return -EIO;
	printk(KERN_INFO "modtest_pagecache: loaded\n");
	return 0;
}

void modtest_exit() {}
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
