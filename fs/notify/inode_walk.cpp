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

inode *sb_inode(list_head *l) { return container_of(l, inode, i_sb_list); }

}  // namespace

extern "C" {

void fsnotify_walk_inodes(list_head *list, void (*fn)(inode *inode))
{
	inode *held_next = nullptr;
	list_head *l = list->next;
	while (l != list) {
		inode *in = sb_inode(l);
		list_head *next = l->next;
		if (!usable(in)) {
			l = next;
			continue;
		}
		inode *drop = nullptr;
		if (in == held_next)
			held_next = nullptr;  // its reference is the one we use
		else
			__iget(in);
		if (held_next)
			drop = held_next;
		held_next = nullptr;
		if (next != list && usable(sb_inode(next))) {
			__iget(sb_inode(next));
			held_next = sb_inode(next);
		}
		spin_unlock(&inode_lock);
		if (drop)
			iput(drop);
		fn(in);
		iput(in);
		spin_lock(&inode_lock);
		l = next;
	}
	if (held_next) {
		spin_unlock(&inode_lock);
		iput(held_next);
		spin_lock(&inode_lock);
	}
}

}  // extern "C"
