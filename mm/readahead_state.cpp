// The read-ahead state a file starts with, apart from the read-ahead itself: opening a file
// needs only this, not the page cache.
#include <quorv/backing-dev.h>
#include <quorv/fs.h>
#include <quorv/pagemap.h>

extern "C" {
// Every mapping has its device: inode set-up gives it the default one.
void file_ra_state_init(file_ra_state *ra, address_space *mapping)
{
	ra->ra_pages = (unsigned)mapping->backing_dev_info->ra_pages;
	ra->prev_pos = -1;
}
}
