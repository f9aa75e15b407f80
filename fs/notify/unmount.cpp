// A file system going away: every watched inode hears FS_UNMOUNT and loses its marks; a pinned
// mount losing its last reference lets the marks drop what they hold on it.
#include <quorv/fs.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/gfp.h>
#include <quorv/mount.h>
#include <quorv/slab.h>

namespace {

bool usable(inode *inode)
{
	return !(inode->i_state & (I_CLEAR | I_FREEING | I_WILL_FREE | I_NEW)) &&
	       __atomic_load_n(&inode->i_count.counter, __ATOMIC_SEQ_CST);
}

inode *sb_inode(list_head *l) { return container_of(l, inode, i_sb_list); }

// Walks the inodes of a super block's list with inode_lock held on entry and on return,
// calling fn with a reference and without the lock; the next inode is held meanwhile so
// that it stays on the list.
template <typename Fn> void for_each_live_inode(list_head *list, Fn fn)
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

// References on every mark of the inode, taken under its lock; none on allocation failure.
fsnotify_mark_entry **grab_marks(inode *inode, int *nr)
{
	for (;;) {
		int n = 0;
		spin_lock(&inode->i_lock);
		for (hlist_node *h = inode->i_fsnotify_mark_entries.first; h; h = h->next)
			n++;
		spin_unlock(&inode->i_lock);
		if (!n)
			return nullptr;
		auto **marks = (fsnotify_mark_entry **)kmalloc(n * sizeof(fsnotify_mark_entry *), GFP_KERNEL);
		if (!marks)
			return nullptr;
		int got = 0;
		spin_lock(&inode->i_lock);
		for (hlist_node *h = inode->i_fsnotify_mark_entries.first; h; h = h->next) {
			if (got == n) {
				got = -1;
				break;
			}
			marks[got] = container_of(h, fsnotify_mark_entry, i_list);
			fsnotify_get_mark(marks[got++]);
		}
		spin_unlock(&inode->i_lock);
		if (got >= 0) {
			*nr = got;
			return marks;
		}
		for (int i = 0; i < n; i++)
			fsnotify_put_mark(marks[i]);
		kfree(marks);
	}
}

}  // namespace

extern "C" {

void fsnotify_unmount_inodes(list_head *list)
{
	for_each_live_inode(list, [](inode *in) {
		fsnotify(in, FS_UNMOUNT, in, FSNOTIFY_EVENT_INODE, nullptr, 0);
		__fsnotify_inode_delete(in);
	});
}

void fsnotify_unmount_mnt(vfsmount *mnt)
{
	spin_lock(&inode_lock);
	for_each_live_inode(&mnt->mnt_sb->s_inodes, [](inode *in) {
		int nr = 0;
		fsnotify_mark_entry **marks = grab_marks(in, &nr);
		for (int i = 0; i < nr; i++) {
			fsnotify_group *group = marks[i]->group;
			if (group && group->ops->detach_mnt)
				group->ops->detach_mnt(marks[i]);
			fsnotify_put_mark(marks[i]);
		}
		kfree(marks);
	});
	spin_unlock(&inode_lock);
}

}  // extern "C"
