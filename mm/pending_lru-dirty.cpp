// Flusher services the dirty-page code calls before their own code is here: a flusher side
// with no dirty inode lists (so nothing is ever queued or written by it).
#include <quorv/backing-dev.h>
#include <quorv/writeback.h>

extern "C" {
DEFINE_SPINLOCK(bdi_lock);

void writeback_inodes_wbc(writeback_control *) {}
void wakeup_flusher_threads(long) {}
int writeback_in_progress(backing_dev_info *) { return 0; }
void bdi_start_writeback(backing_dev_info *, super_block *, long) {}
}
