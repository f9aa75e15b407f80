// What the tmpfs files share among themselves and no one else uses.
#pragma once

#include <quorv/mutex.h>

extern "C" {
// Guards shmem_swaplist.
extern mutex shmem_swaplist_mutex;

struct inode;
// Gives the last page of a new file of i_size its slot, charging the whole extent at once.
int shmem_charge_extent(inode *inode);
}
