// Host twin of the flusher side for the dirty-page tests (see flusher_record_host.h).
#include "host_kernel.h"
#include "flusher_record_host.h"

#include <quorv/backing-dev.h>
#include <quorv/writeback.h>

namespace {
// Counts the dirty-page code's write-back requests and passes each inode write-back to a function
// the test may install. Counters and function pointer are globals that the reset hook sets back to
// zero and null.
int inode_writebacks;
int started_writebacks;
void (*inode_writeback_fn)(writeback_control *);

void flusher_record_reset()
{
	inode_writebacks = 0;
	started_writebacks = 0;
	inode_writeback_fn = nullptr;
}
HOST_RESET_HOOK(flusher_record_reset);
}  // namespace

int host_inode_writebacks(void) { return inode_writebacks; }
int host_started_writebacks(void) { return started_writebacks; }
void host_set_inode_writeback(void (*fn)(writeback_control *)) { inode_writeback_fn = fn; }

extern "C" {
DEFINE_SPINLOCK(bdi_lock);

void writeback_inodes_wbc(writeback_control *wbc)
{
	// Counted before the test's function runs, so on the first call that function already reads 1.
	inode_writebacks++;
	if (inode_writeback_fn)
		inode_writeback_fn(wbc);
}
void wakeup_flusher_threads(long) {}
int writeback_in_progress(backing_dev_info *) { return 0; }
void bdi_start_writeback(backing_dev_info *, super_block *, long) { started_writebacks++; }
}
