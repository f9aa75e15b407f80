// An inotify descriptor's side of the notification core: which events it takes, how they are
// queued with their watch descriptor, and what a removed watch leaves behind.
#include "inotify.h"

#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

namespace {

// Answers the notification core for groups that stand behind an inotify descriptor. An event is
// first tested against the group's mark on the inode, then queued with a small private record that
// carries the watch descriptor; each step looks the mark up afresh, since it may go in between.
// Tearing a mark down queues IN_IGNORED, takes its number out of the group's table and lowers the
// user's watch count. The table is guarded by idr_lock, the path a mark holds by the mark's own
// lock.
bool inotify_should_send_event(fsnotify_group *group, inode *inode, u32 mask)
{
	spin_lock(&inode->i_lock);
	fsnotify_mark_entry *entry = fsnotify_find_mark_entry(group, inode);
	spin_unlock(&inode->i_lock);
	if (!entry)
		return false;
	bool send = (entry->mask & mask & ~FS_EVENT_ON_CHILD) != 0;
	fsnotify_put_mark(entry);
	return send;
}

int inotify_handle_event(fsnotify_group *group, fsnotify_event *event)
{
	inode *to_tell = event->to_tell;
	spin_lock(&to_tell->i_lock);
	fsnotify_mark_entry *entry = fsnotify_find_mark_entry(group, to_tell);
	spin_unlock(&to_tell->i_lock);
	if (!entry)
		return 0;  // removed meanwhile
	auto *ientry = container_of(entry, inotify_inode_mark_entry, fsn_entry);
	// One event can sit in the queues of several groups, so the descriptor number travels in a
	// record per group and not in the event.
	auto *priv = (inotify_event_private_data *)kmem_cache_alloc(event_priv_cachep, GFP_KERNEL);
	if (!priv) {
		fsnotify_put_mark(entry);
		return -ENOMEM;
	}
	priv->fsnotify_event_priv_data.group = group;
	priv->wd = ientry->wd;
	int ret = fsnotify_add_notify_event(group, event, &priv->fsnotify_event_priv_data);
	// A non-zero result means the record was not attached to the event, so it is still ours to
	// free. A merge with a queued event gives -EEXIST and ends as 0; other errors reach the
	// caller.
	if (ret) {
		kmem_cache_free(event_priv_cachep, priv);
		if (ret == -EEXIST || ret == -EOVERFLOW)
			ret = 0;  // merged, or the overflow event says it
	}
	// Destroyed after queueing, so that its IN_IGNORED follows the event.
	if (entry->mask & FS_IN_ONESHOT)
		fsnotify_destroy_mark_by_entry(entry);
	fsnotify_put_mark(entry);
	return ret;
}

void inotify_freeing_mark(fsnotify_mark_entry *entry, fsnotify_group *group)
{
	auto *ientry = container_of(entry, inotify_inode_mark_entry, fsn_entry);
	// IN_IGNORED is queued before the number leaves the table, so a new watch cannot take the
	// number first. If either allocation fails the event is dropped, but the table and the count
	// below are still brought up to date.
	fsnotify_event *ignored = fsnotify_create_event(nullptr, FS_IN_IGNORED, nullptr,
							FSNOTIFY_EVENT_NONE, nullptr, 0, GFP_NOFS);
	if (ignored) {
		auto *priv = (inotify_event_private_data *)kmem_cache_alloc(event_priv_cachep, GFP_NOFS);
		if (priv) {
			priv->fsnotify_event_priv_data.group = group;
			priv->wd = ientry->wd;
			if (fsnotify_add_notify_event(group, ignored, &priv->fsnotify_event_priv_data))
				kmem_cache_free(event_priv_cachep, priv);
		}
		// Drops the creation reference; a queued event lives on through the queue's own.
		fsnotify_put_event(ignored);
	}
	inotify_remove_from_idr(group, ientry);
	__atomic_sub_fetch(&group->inotify_data.user->inotify_watches.counter, 1, __ATOMIC_SEQ_CST);
}

int idr_callback(int id, void *p, void *data)
{
	auto *entry = (fsnotify_mark_entry *)p;
	WARN(1, "inotify closing but id=%d for entry=%p in group=%p still in idr.  Probably "
		"leaking memory\n",
	     id, p, data);
	if (entry)
		printk(KERN_WARNING "entry->group=%p inode=%p wd=%d\n", entry->group, entry->inode,
		       container_of(entry, inotify_inode_mark_entry, fsn_entry)->wd);
	return 1;  // one report per descriptor
}

void inotify_free_group_priv(fsnotify_group *group)
{
	// The marks should be gone by now, so an entry found here is reported as a leak before the
	// table is emptied.
	idr_for_each(&group->inotify_data.idr, idr_callback, group);
	idr_remove_all(&group->inotify_data.idr);
	idr_destroy(&group->inotify_data.idr);
	// The reference taken when the descriptor was created.
	free_uid(group->inotify_data.user);
}

void inotify_free_event_priv(fsnotify_event_private_data *fsn_priv)
{
	kmem_cache_free(event_priv_cachep,
			container_of(fsn_priv, inotify_event_private_data, fsnotify_event_priv_data));
}

void inotify_detach_mnt(fsnotify_mark_entry *entry)
{
	inotify_release_watch_path(container_of(entry, inotify_inode_mark_entry, fsn_entry));
}

}  // namespace

extern "C" {

const fsnotify_ops inotify_fsnotify_ops = {
	.should_send_event = inotify_should_send_event,
	.handle_event = inotify_handle_event,
	.free_group_priv = inotify_free_group_priv,
	.freeing_mark = inotify_freeing_mark,
	.free_event_priv = inotify_free_event_priv,
	.detach_mnt = inotify_detach_mnt,
};

void inotify_release_watch_path(inotify_inode_mark_entry *ientry)
{
	// The path is moved out under the lock and released after it, since dput and mntput may sleep.
	// A second call, such as the final free after a mount was detached, finds null pointers and
	// releases nothing.
	spin_lock(&ientry->fsn_entry.lock);
	path held = ientry->path;
	ientry->path.dentry = nullptr;
	ientry->path.mnt = nullptr;
	spin_unlock(&ientry->fsn_entry.lock);
	// The dentry goes before the mount that keeps its filesystem.
	if (held.dentry)
		dput(held.dentry);
	if (held.mnt) {
		mnt_unpin(held.mnt);
		mntput(held.mnt);  // the reference the unpinning gave back
	}
}

void inotify_remove_from_idr(fsnotify_group *group, inotify_inode_mark_entry *ientry)
{
	int wd = ientry->wd;
	// The mark never got a number, or a mismatch has reset it.
	if (wd == -1)
		return;
	spinlock_t *lock = &group->inotify_data.idr_lock;
	spin_lock(lock);
	void *found = idr_find(&group->inotify_data.idr, wd);
	// The number maps to nothing or to another mark; that entry is left alone and the table's
	// reference is not put.
	if (found != &ientry->fsn_entry) {
		spin_unlock(lock);
		WARN_ON(1);
		ientry->wd = -1;
		return;
	}
	idr_remove(&group->inotify_data.idr, wd);
	spin_unlock(lock);
	// Put after the unlock, because the last put frees the mark. A caller that goes on using the
	// entry needs a reference of its own.
	fsnotify_put_mark(&ientry->fsn_entry);  // the table's reference
}

}  // extern "C"
