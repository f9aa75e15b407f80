// Host twin of the flusher side the dirty-page code calls (inode write-back and the device
// threads): it records what it was asked, so throttling is tested without running flushers.
#pragma once

struct writeback_control;
struct backing_dev_info;

// Calls of writeback_inodes_wbc and bdi_start_writeback in this test.
int host_inode_writebacks(void);
int host_started_writebacks(void);
// Runs in place of writing a device's inodes (none: nothing is written).
void host_set_inode_writeback(void (*fn)(writeback_control *wbc));
