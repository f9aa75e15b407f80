// Page-cache write-out services the sync calls use before the page cache exists: no page
// cache holds dirty pages yet, so there is nothing to write or to wait for.
#include <quorv/fs.h>
#include <quorv/pagemap.h>
#include <quorv/writeback.h>

extern "C" {
int __filemap_fdatawrite_range(address_space *, loff_t, loff_t, int) { return 0; }
int filemap_fdatawait(address_space *) { return 0; }
int wait_on_page_writeback_range(address_space *, pgoff_t, pgoff_t) { return 0; }
int filemap_write_and_wait_range(address_space *, loff_t, loff_t) { return 0; }
}
