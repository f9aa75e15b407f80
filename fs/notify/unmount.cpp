// A file system going away: every watched inode hears FS_UNMOUNT and loses its marks; a pinned
// mount losing its last reference lets the marks drop what they hold on it.
#include "inode_walk.h"

#include <quorv/fs.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/gfp.h>
#include <quorv/mount.h>
#include <quorv/slab.h>

namespace {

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
	fsnotify_walk_inodes(list, [](inode *in) {
		fsnotify(in, FS_UNMOUNT, in, FSNOTIFY_EVENT_INODE, nullptr, 0);
		__fsnotify_inode_delete(in);
	});
}

void fsnotify_unmount_mnt(vfsmount *mnt)
{
	spin_lock(&inode_lock);
	fsnotify_walk_inodes(&mnt->mnt_sb->s_inodes, [](inode *in) {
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
