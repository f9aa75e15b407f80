// The read-ahead state a file starts with, apart from the read-ahead itself: opening a file
// needs only this, not the page cache.
#include <quorv/backing-dev.h>
#include <quorv/fs.h>
#include <quorv/pagemap.h>

extern "C" {
// Inode set-up gives every mapping a device; one without reads ahead nothing.
void file_ra_state_init(file_ra_state *ra, address_space *mapping)
{
	const backing_dev_info *bdi = mapping->backing_dev_info;
	ra->ra_pages = bdi ? (unsigned)bdi->ra_pages : 0;
	ra->prev_pos = -1;
}
}
