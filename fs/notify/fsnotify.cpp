// Delivery of events to the listening groups, the parent's view of a child's events and the
// child-watched flags that let most operations skip the parent.
#include <quorv/dcache.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/srcu.h>
#include <quorv/stat.h>

extern "C" {
// Changed under fsnotify_grp_mutex, walked for delivery under fsnotify_grp_srcu alone.
LIST_HEAD(fsnotify_groups);
DEFINE_MUTEX(fsnotify_grp_mutex);
srcu_struct fsnotify_grp_srcu;
// Union of the groups' masks, which lets fsnotify drop events nobody wants before it touches the
// list.
u32 fsnotify_mask;
}

namespace {

u32 fsnotify_sync_cookie;

// The parent's marks ask for events about its children.
bool watches_children(inode *dir)
{
	u32 m = dir->i_fsnotify_mask;
	// Both tests matter: the child flag alone names no event, and event bits alone concern only
	// the directory itself.
	return (m & FS_EVENT_ON_CHILD) && (m & FS_EVENTS_POSS_ON_CHILD);
}

dentry *child_of(list_head *l) { return container_of(l, dentry, d_u.d_child); }

}  // namespace

extern "C" {

u32 fsnotify_get_cookie(void)
{
	// The first cookie is 1; events that belong to no pair pass 0.
	return __atomic_add_fetch(&fsnotify_sync_cookie, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(fsnotify_get_cookie);

void __fsnotify_update_child_dentry_flags(inode *dir)
{
	if (!S_ISDIR(dir->i_mode))
		return;
	bool watched = watches_children(dir);
	spin_lock(&dcache_lock);
	for (list_head *a = dir->i_dentry.next; a != &dir->i_dentry; a = a->next) {
		dentry *alias = container_of(a, dentry, d_alias);
		for (list_head *c = alias->d_subdirs.next; c != &alias->d_subdirs; c = c->next) {
			dentry *child = child_of(c);
			// Negative dentries are skipped; they get their flag from __fsnotify_d_instantiate
			// when they gain an inode.
			if (!child->d_inode)
				continue;
			spin_lock(&child->d_lock);
			if (watched)
				child->d_flags |= DCACHE_FSNOTIFY_PARENT_WATCHED;
			else
				child->d_flags &= ~DCACHE_FSNOTIFY_PARENT_WATCHED;
			spin_unlock(&child->d_lock);
		}
	}
	spin_unlock(&dcache_lock);
}

void __fsnotify_d_instantiate(dentry *d)
{
	dentry *parent = d->d_parent;
	// A root dentry is its own parent and must not report to itself. The flag is cleared as well
	// as set because a move can lead to an unwatched parent.
	if (parent && parent != d && parent->d_inode && watches_children(parent->d_inode))
		d->d_flags |= DCACHE_FSNOTIFY_PARENT_WATCHED;
	else
		d->d_flags &= ~DCACHE_FSNOTIFY_PARENT_WATCHED;
}

void __fsnotify_parent(dentry *d, u32 mask)
{
	if (!(d->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED))
		return;
	spin_lock(&d->d_lock);
	dentry *parent = d->d_parent;
	inode *p_inode = parent->d_inode;
	bool send = false, stale = false;
	if (!watches_children(p_inode)) {
		stale = true;
		// The reference taken under d_lock keeps the parent and its inode alive after unlocking.
		// The lock has to go first, as the flag update takes the d_lock of each child, this one
		// included.
		dget(parent);
	} else if (p_inode->i_fsnotify_mask & mask) {
		send = true;
		dget(parent);
	}
	spin_unlock(&d->d_lock);
	if (send) {
		fsnotify(p_inode, mask | FS_EVENT_ON_CHILD, d->d_inode, FSNOTIFY_EVENT_INODE,
			 (const char *)d->d_name.name, 0);
		dput(parent);
	} else if (stale) {
		// Flags are cleared lazily: nobody listens any more, so the children stop asking.
		__fsnotify_update_child_dentry_flags(p_inode);
		dput(parent);
	}
}
EXPORT_SYMBOL(__fsnotify_parent);

void fsnotify(inode *to_tell, u32 mask, void *data, int data_is, const char *name, u32 cookie)
{
	// The child flag is no event; left in, it would match any mask that watches children.
	u32 test = mask & ~FS_EVENT_ON_CHILD;
	if (list_empty(&fsnotify_groups) || !(test & fsnotify_mask) ||
	    !(test & to_tell->i_fsnotify_mask))
		return;
	fsnotify_event *event = nullptr;
	// SRCU rather than a spinlock, because creating the event may sleep.
	int idx = srcu_read_lock(&fsnotify_grp_srcu);
	for (list_head *l = fsnotify_groups.next; l != &fsnotify_groups;
	     l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
		fsnotify_group *group = container_of(l, fsnotify_group, group_list);
		if (!(test & group->mask))
			continue;
		if (!group->ops->should_send_event(group, to_tell, mask))
			continue;
		// Built for the first group that wants it and shared by the later ones, so an unwanted
		// event costs no allocation.
		if (!event) {
			event = fsnotify_create_event(to_tell, mask, data, data_is, name, cookie,
						      GFP_KERNEL);
			if (!event)
				break;  // the remaining groups miss it
		}
		group->ops->handle_event(group, event);
	}
	srcu_read_unlock(&fsnotify_grp_srcu, idx);
	if (event)
		fsnotify_put_event(event);
}
EXPORT_SYMBOL(fsnotify);

void __fsnotify_inode_delete(inode *inode)
{
	fsnotify_clear_marks_by_inode(inode);
}
EXPORT_SYMBOL(__fsnotify_inode_delete);

int fsnotify_init(void)
{
	static bool done;
	if (done)
		return 0;
	// The SRCU state must not be set up twice, so later calls return before reaching it.
	done = true;
	fsnotify_notification_init();
	return init_srcu_struct(&fsnotify_grp_srcu);
}

}  // extern "C"

core_initcall(fsnotify_init);
