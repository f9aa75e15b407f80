// Page-side write-out services inode write-back and sync call before their owners exist: no
// page cache holds dirty pages yet, so there is nothing to write or to wait for.
#include <quorv/fs.h>
#include <quorv/pagemap.h>
#include <quorv/writeback.h>

extern "C" {
unsigned int dirty_writeback_interval = 5 * 100;
unsigned int dirty_expire_interval = 30 * 100;
int block_dump;
int laptop_mode;

int do_writepages(address_space *, writeback_control *) { return 0; }
int mapping_tagged(address_space *, int) { return 0; }
void get_dirty_limits(unsigned long *pbackground, unsigned long *pdirty, unsigned long *pbdi_dirty,
		      backing_dev_info *)
{
	*pbackground = 0;
	*pdirty = 0;
	if (pbdi_dirty)
		*pbdi_dirty = 0;
}
void laptop_sync_completion(void) {}

int __filemap_fdatawrite_range(address_space *, loff_t, loff_t, int) { return 0; }
int filemap_fdatawait(address_space *) { return 0; }
int wait_on_page_writeback_range(address_space *, pgoff_t, pgoff_t) { return 0; }
int filemap_write_and_wait_range(address_space *, loff_t, loff_t) { return 0; }
}
