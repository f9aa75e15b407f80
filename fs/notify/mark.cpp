// Marks: a group's interest in one inode, linked on both. A mark is live while it has an inode
// and a group; destroying it clears both, so a second destroy finds it dead and does nothing.
// Lock order: the mark's lock, the group's mark_lock, the inode's i_lock.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/gfp.h>
#include <quorv/slab.h>

namespace {

// Attaches marks to inodes and groups, and takes them off again. A new mark carries one reference
// for its creator; fsnotify_add_mark adds one for the two lists, and
// fsnotify_destroy_mark_by_entry gives that one back, so free_mark runs when the last holder puts
// the mark. The inode's i_fsnotify_mask caches the OR of its marks' masks, and is rebuilt under
// i_lock on attach and destroy. The two bulk clears gather marks on a private list first, then
// destroy them one by one.
fsnotify_mark_entry *i_entry(hlist_node *n) { return container_of(n, fsnotify_mark_entry, i_list); }

// The caller holds i_lock. The mask is rebuilt from the whole list because marks can share bits:
// with masks 0x3 and 0x6 the result is 0x7, and once the first is gone 0x6 remains, with the
// shared 0x2 still set.
u32 inode_marks_mask(inode *inode)
{
	u32 mask = 0;
	for (hlist_node *n = inode->i_fsnotify_mark_entries.first; n; n = n->next)
		mask |= i_entry(n)->mask;
	return mask;
}

}  // namespace

extern "C" {

void fsnotify_init_mark(fsnotify_mark_entry *entry, void (*free_mark)(fsnotify_mark_entry *))
{
	spin_lock_init(&entry->lock);
	entry->refcnt.counter = 1;
	INIT_HLIST_NODE(&entry->i_list);
	INIT_LIST_HEAD(&entry->g_list);
	INIT_LIST_HEAD(&entry->free_i_list);
	INIT_LIST_HEAD(&entry->free_g_list);
	entry->group = nullptr;
	entry->mask = 0;
	entry->inode = nullptr;
	entry->free_mark = free_mark;
}

void fsnotify_get_mark(fsnotify_mark_entry *entry)
{
	__atomic_add_fetch(&entry->refcnt.counter, 1, __ATOMIC_SEQ_CST);
}

void fsnotify_put_mark(fsnotify_mark_entry *entry)
{
	if (__atomic_sub_fetch(&entry->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		entry->free_mark(entry);
}

void fsnotify_recalc_inode_mask(inode *inode)
{
	spin_lock(&inode->i_lock);
	inode->i_fsnotify_mask = inode_marks_mask(inode);
	spin_unlock(&inode->i_lock);
	// Called after i_lock is dropped, as in fsnotify_add_mark.
	__fsnotify_update_child_dentry_flags(inode);
}

// The caller holds i_lock, which keeps the list still and the entry present until its reference is
// taken. A non-null result must be put by the caller.
fsnotify_mark_entry *fsnotify_find_mark_entry(fsnotify_group *group, inode *inode)
{
	for (hlist_node *n = inode->i_fsnotify_mark_entries.first; n; n = n->next) {
		fsnotify_mark_entry *entry = i_entry(n);
		if (entry->group == group) {
			fsnotify_get_mark(entry);
			return entry;
		}
	}
	return nullptr;
}

int fsnotify_add_mark(fsnotify_mark_entry *entry, fsnotify_group *group, inode *to)
{
	// This inode reference belongs to the mark once it is attached; the iput in
	// fsnotify_destroy_mark_by_entry returns it.
	inode *inode = igrab(to);
	if (!inode)
		return -EINVAL;  // being freed
	spin_lock(&entry->lock);
	spin_lock(&group->mark_lock);
	spin_lock(&inode->i_lock);
	// Search and insertion share one hold of i_lock, so two callers cannot both give the same
	// group a mark on this inode.
	fsnotify_mark_entry *found = fsnotify_find_mark_entry(group, inode);
	if (!found) {
		entry->group = group;
		entry->inode = inode;
		hlist_add_head(&entry->i_list, &inode->i_fsnotify_mark_entries);
		list_add(&entry->g_list, &group->mark_entries);
		fsnotify_get_mark(entry);  // for both lists
		__atomic_add_fetch(&group->num_marks.counter, 1, __ATOMIC_SEQ_CST);
		inode->i_fsnotify_mask = inode_marks_mask(inode);
	}
	spin_unlock(&inode->i_lock);
	spin_unlock(&group->mark_lock);
	spin_unlock(&entry->lock);
	if (found) {
		// The entry was never attached, so the inode reference is surplus, as is the one the
		// search took on the existing mark. Both are dropped with no spin lock held, since iput
		// may sleep.
		iput(inode);
		fsnotify_put_mark(found);
		return -EEXIST;
	}
	__fsnotify_update_child_dentry_flags(inode);
	return 0;
}

void fsnotify_destroy_mark_by_entry(fsnotify_mark_entry *entry)
{
	spin_lock(&entry->lock);
	fsnotify_group *group = entry->group;
	if (!group) {
		spin_unlock(&entry->lock);
		return;
	}
	inode *inode = entry->inode;
	spin_lock(&group->mark_lock);
	spin_lock(&inode->i_lock);
	// The init forms of the deletes matter: a bulk clear may already have unlinked the entry from
	// one list, and deleting it again must then do nothing.
	hlist_del_init(&entry->i_list);
	entry->inode = nullptr;
	list_del_init(&entry->g_list);
	entry->group = nullptr;
	// The caller holds its own reference, so the lists' one is never the last.
	__atomic_sub_fetch(&entry->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	inode->i_fsnotify_mask = inode_marks_mask(inode);
	spin_unlock(&inode->i_lock);
	spin_unlock(&group->mark_lock);
	spin_unlock(&entry->lock);

	if (group->ops->freeing_mark)
		group->ops->freeing_mark(entry, group);
	// The mark's inode pointer is already cleared, so the local copy is what carries the reference
	// to this point. The group is used last in the call below.
	iput(inode);
	fsnotify_group_mark_gone(group);
}

void fsnotify_clear_marks_by_inode(inode *inode)
{
	LIST_HEAD(free_list);
	spin_lock(&inode->i_lock);
	while (hlist_node *n = inode->i_fsnotify_mark_entries.first) {
		fsnotify_mark_entry *entry = i_entry(n);
		list_add(&entry->free_i_list, &free_list);
		hlist_del_init(&entry->i_list);
		// Keeps the mark alive between the two loops, where a concurrent destroy may drop the
		// reference of the lists. Destroying it right here would take the mark's lock inside
		// i_lock, against the lock order.
		fsnotify_get_mark(entry);
	}
	spin_unlock(&inode->i_lock);
	while (!list_empty(&free_list)) {
		auto *entry = list_first_entry(&free_list, fsnotify_mark_entry, free_i_list);
		list_del_init(&entry->free_i_list);
		fsnotify_destroy_mark_by_entry(entry);
		fsnotify_put_mark(entry);
	}
}

void fsnotify_clear_marks_by_group(fsnotify_group *group)
{
	LIST_HEAD(free_list);
	spin_lock(&group->mark_lock);
	while (!list_empty(&group->mark_entries)) {
		auto *entry = list_first_entry(&group->mark_entries, fsnotify_mark_entry, g_list);
		// Uses its own link, free_g_list, so a clear by inode running at the same time can hold
		// the same mark through free_i_list.
		list_add(&entry->free_g_list, &free_list);
		list_del_init(&entry->g_list);
		fsnotify_get_mark(entry);
	}
	spin_unlock(&group->mark_lock);
	while (!list_empty(&free_list)) {
		auto *entry = list_first_entry(&free_list, fsnotify_mark_entry, free_g_list);
		list_del_init(&entry->free_g_list);
		fsnotify_destroy_mark_by_entry(entry);
		fsnotify_put_mark(entry);
	}
}

}  // extern "C"
