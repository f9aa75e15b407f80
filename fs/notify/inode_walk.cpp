// The unmount walk over a super block's inodes, shared by the notification core and the
// in-kernel watch layer.
#include "inode_walk.h"

#include <quorv/fs.h>

namespace {

bool usable(inode *inode)
{
	return !(inode->i_state & (I_CLEAR | I_FREEING | I_WILL_FREE | I_NEW)) &&
	       __atomic_load_n(&inode->i_count.counter, __ATOMIC_SEQ_CST);
}

// The first usable inode from l on, or none; inode_lock held.
inode *next_usable(list_head *list, list_head *l)
{
	for (; l != list; l = l->next) {
		inode *in = container_of(l, inode, i_sb_list);
		if (usable(in))
			return in;
	}
	return nullptr;
}

}  // namespace

extern "C" {

void fsnotify_walk_inodes(list_head *list, void (*fn)(inode *inode))
{
	// The walk only ever steps to an inode it holds: an unheld neighbour (unused, new or
	// being freed) may leave the list and be freed while the lock is dropped.
	inode *in = next_usable(list, list->next);
	if (in)
		__iget(in);
	while (in) {
		inode *next = next_usable(list, in->i_sb_list.next);
		if (next)
			__iget(next);
		spin_unlock(&inode_lock);
		fn(in);
		iput(in);
		spin_lock(&inode_lock);
		in = next;
	}
}

}  // extern "C"
