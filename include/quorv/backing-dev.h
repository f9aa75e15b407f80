// Backing-device congestion, as the allocators wait on it.
#pragma once

#define BLK_RW_ASYNC 0
#define BLK_RW_SYNC 1

extern "C" {
// Waits up to timeout jiffies for a congested queue of the kind to clear; the time left.
long congestion_wait(int sync, long timeout);
}
