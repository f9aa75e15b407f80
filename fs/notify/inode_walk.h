// The unmount walk both watch layers share: every live inode of a super block, one at a time.
#pragma once

#include <quorv/list.h>

extern "C" {
struct inode;

// Called with inode_lock held, which it holds again on return; fn runs without the lock, with
// a reference on the inode, while the next inode to visit is held so that it stays on the list.
void fsnotify_walk_inodes(list_head *list, void (*fn)(inode *inode));
}
