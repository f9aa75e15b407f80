// In-kernel inotify watches: a handle's watches on inodes, each event handed synchronously to
// the owner's callback under the watch's locks. Auditing watches files and trees through it.
#include "../inode_walk.h"

#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/inotify.h>
#include <quorv/slab.h>

namespace {

// Links watch objects owned by the caller into two lists, one per inode and one per handle, and
// runs the owner's callback directly where an event is raised. The inode's inotify_mutex comes
// before the handle's mutex, so removal that starts from a handle must drop its mutex, pin the
// super block, take both locks in order and look the descriptor up again. The handle's idr decides
// whether a watch is still linked: whoever takes the number out has won the removal. A watch's
// references keep its inode and handle, and a flag on the children of watched directories lets
// other dentries skip the parent lookup.
u32 inotify_cookie;

// The bits a watch may hold.
constexpr u32 watch_bits = IN_ALL_EVENTS | IN_ONESHOT;

// The answer holds only while the inode's inotify_mutex is held; event paths also ask without it,
// as a cheap early exit.
bool inotify_inode_watched(inode *inode) { return !list_empty(&inode->inotify_watches); }

// The owner's reference dates from inotify_init; a watch adds its own once it has a descriptor
// number.
void get_inotify_handle(inotify_handle *ih)
{
	__atomic_add_fetch(&ih->count.counter, 1, __ATOMIC_SEQ_CST);
}

void put_inotify_handle(inotify_handle *ih)
{
	if (__atomic_sub_fetch(&ih->count.counter, 1, __ATOMIC_SEQ_CST))
		return;
	// idr_destroy frees just the idr's spare layers, so the layers in use must go first.
	idr_remove_all(&ih->idr);
	idr_destroy(&ih->idr);
	kfree(ih);
}

// Sets or clears the in-kernel flag on every positive child of the directory's aliases.
void set_dentry_child_flags(inode *dir, bool watched)
{
	// dcache_lock keeps the alias and child lists still for the whole walk; d_lock nests inside it
	// because d_flags is also changed under d_lock.
	spin_lock(&dcache_lock);
	for (list_head *a = dir->i_dentry.next; a != &dir->i_dentry; a = a->next) {
		dentry *alias = container_of(a, dentry, d_alias);
		for (list_head *c = alias->d_subdirs.next; c != &alias->d_subdirs; c = c->next) {
			dentry *child = container_of(c, dentry, d_u.d_child);
			// A negative child is skipped here and gets its flag in inotify_d_instantiate if it
			// later gains an inode.
			if (!child->d_inode)
				continue;
			spin_lock(&child->d_lock);
			if (watched)
				child->d_flags |= DCACHE_INOTIFY_PARENT_WATCHED;
			else
				child->d_flags &= ~DCACHE_INOTIFY_PARENT_WATCHED;
			spin_unlock(&child->d_lock);
		}
	}
	spin_unlock(&dcache_lock);
}

// The lowest free descriptor above the last one handed out; the handle's mutex is held.
int inotify_handle_get_wd(inotify_handle *ih, inotify_watch *watch)
{
	int ret, wd;
	// After descriptor 7 the search starts at 8, even if 3 has been freed, so a number is not
	// reused at once. After __INT_MAX__ it starts again at 1.
	int start = ih->last_wd == __INT_MAX__ ? 1 : ih->last_wd + 1;  // the counter wraps
	do {
		// The layers are allocated ahead, and -EAGAIN below means they did not suffice, so both
		// steps repeat. GFP_NOFS keeps reclaim from entering the filesystem while the inotify
		// mutexes are held.
		if (!idr_pre_get(&ih->idr, GFP_NOFS))
			return -ENOSPC;
		ret = idr_get_new_above(&ih->idr, watch, start, &wd);
	} while (ret == -EAGAIN);
	if (ret)
		return ret;
	ih->last_wd = wd;
	watch->wd = wd;
	return 0;
}

// The handle's watch on the inode; both mutexes are held.
inotify_watch *inode_find_handle(inode *inode, inotify_handle *ih)
{
	// The match is returned without a reference, so a caller that needs it after unlocking must
	// take one first.
	for (list_head *l = inode->inotify_watches.next; l != &inode->inotify_watches; l = l->next) {
		inotify_watch *watch = container_of(l, inotify_watch, i_list);
		if (watch->ih == ih)
			return watch;
	}
	return nullptr;
}

// Unlinks the watch and frees its descriptor; the lists' reference stays with the caller.
void remove_watch_no_event(inotify_watch *watch, inotify_handle *ih)
{
	// Unlinking comes before the emptiness test, so the last watch to go clears the children's
	// flags. inode, ih and wd stay set, since the IN_IGNORED event and the final put still read
	// them.
	list_del(&watch->i_list);
	list_del(&watch->h_list);
	if (!inotify_inode_watched(watch->inode))
		set_dentry_child_flags(watch->inode, false);
	idr_remove(&ih->idr, watch->wd);
}

// How a watch was pinned for removal: not at all (it is dead), through an active reference on
// its super block, or through s_umount held for reading while the last deactivation runs.
enum pin_how { PIN_DEAD = 0, PIN_ACTIVE = 1, PIN_UMOUNT = 2 };

// Keeps the watch's inode from vanishing while the handle's mutex, held on entry and released
// here, is given up for the inode's mutex.
pin_how pin_to_kill(inotify_handle *ih, inotify_watch *watch)
{
	super_block *sb = watch->inode->i_sb;
	// Copied while the mutex still protects the watch; on the slow path the watch may be freed
	// before the number is looked up again.
	s32 wd = watch->wd;

	spin_lock(&sb_lock);
	// S_BIAS stays in s_count until the last active reference goes, so with it present another
	// active one may be taken. sb_lock keeps the final deactivation from slipping between test and
	// increment.
	if (sb->s_count >= S_BIAS) {
		__atomic_add_fetch(&sb->s_active.counter, 1, __ATOMIC_SEQ_CST);
		spin_unlock(&sb_lock);
		// Taken before the handle's mutex is released, as any other removal could otherwise free
		// the watch.
		get_inotify_watch(watch);
		mutex_unlock(&ih->mutex);
		return PIN_ACTIVE;
	}
	// This count keeps just the super_block structure, enough to wait on its s_umount.
	sb->s_count++;
	spin_unlock(&sb_lock);
	mutex_unlock(&ih->mutex);  // s_umount comes before it
	down_read(&sb->s_umount);
	if (!sb->s_root) {
		// shut down already: the unmount removed the watch
		drop_super(sb);
		return PIN_DEAD;
	}
	// raced with the final deactivation, which waits for us
	mutex_lock(&ih->mutex);
	// The descriptor is looked up before the watch is dereferenced, because the pointer may be
	// stale; comparing pointers also catches a number that now belongs to another watch.
	if (idr_find(&ih->idr, wd) != watch || watch->inode->i_sb != sb) {
		mutex_unlock(&ih->mutex);
		drop_super(sb);
		return PIN_DEAD;
	}
	get_inotify_watch(watch);
	mutex_unlock(&ih->mutex);
	return PIN_UMOUNT;
}

void unpin_and_kill(inotify_watch *watch, pin_how how)
{
	// Read first because the put may free the watch. The super block is released last, since that
	// same put may drop the inode, which needs it.
	super_block *sb = watch->inode->i_sb;
	put_inotify_watch(watch);
	if (how == PIN_ACTIVE)
		deactivate_super(sb);
	else if (how == PIN_UMOUNT)
		drop_super(sb);
}

void unmount_inode_watches(inode *inode)
{
	mutex_lock(&inode->inotify_mutex);
	list_head *watches = &inode->inotify_watches;
	// next is saved before the body runs, as removal unlinks the current watch.
	for (list_head *l = watches->next, *next = l->next; l != watches; l = next, next = l->next) {
		inotify_watch *watch = container_of(l, inotify_watch, i_list);
		inotify_handle *ih = watch->ih;
		// The callback may drop the lists' reference on IN_IGNORED; this one keeps the watch, and
		// through it the handle, until the mutex is released.
		get_inotify_watch(watch);
		mutex_lock(&ih->mutex);
		// Sent while the watch is still linked, so the owner sees IN_UNMOUNT first and IN_IGNORED
		// second.
		ih->in_ops->handle_event(watch, (u32)watch->wd, IN_UNMOUNT, 0, nullptr, nullptr);
		inotify_remove_watch_locked(ih, watch);
		mutex_unlock(&ih->mutex);
		put_inotify_watch(watch);
	}
	mutex_unlock(&inode->inotify_mutex);
}

}  // namespace

extern "C" {

inotify_handle *inotify_init(const inotify_operations *ops)
{
	auto *ih = (inotify_handle *)kmalloc(sizeof(inotify_handle), GFP_KERNEL);
	if (!ih)
		return ERR_PTR(-ENOMEM);
	idr_init(&ih->idr);
	INIT_LIST_HEAD(&ih->watches);
	mutex_init(&ih->mutex);
	// The search starts one above this, so the first watch gets descriptor 1.
	ih->last_wd = 0;
	// The table is kept by pointer and must outlive the handle and its watches.
	ih->in_ops = ops;
	ih->count.counter = 1;  // the owner's
	return ih;
}
EXPORT_SYMBOL(inotify_init);

// The initial reference becomes the lists' one when the watch is added. ih and inode are not set
// here, and the final put reads both, so the count must not reach zero before a successful add.
void inotify_init_watch(inotify_watch *watch)
{
	INIT_LIST_HEAD(&watch->h_list);
	INIT_LIST_HEAD(&watch->i_list);
	watch->count.counter = 1;
}
EXPORT_SYMBOL(inotify_init_watch);

void get_inotify_watch(inotify_watch *watch)
{
	__atomic_add_fetch(&watch->count.counter, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(get_inotify_watch);

void put_inotify_watch(inotify_watch *watch)
{
	if (__atomic_sub_fetch(&watch->count.counter, 1, __ATOMIC_SEQ_CST))
		return;
	// Fetched before destroy_watch, which may free the watch; the handle is put last because the
	// callback is reached through it.
	inotify_handle *ih = watch->ih;
	iput(watch->inode);
	ih->in_ops->destroy_watch(watch);
	put_inotify_handle(ih);
}
EXPORT_SYMBOL(put_inotify_watch);

void inotify_destroy(inotify_handle *ih)
{
	// Each round starts again at the list head, because pin_to_kill gives up the mutex and the
	// list may change meanwhile.
	for (;;) {
		mutex_lock(&ih->mutex);
		if (list_empty(&ih->watches)) {
			mutex_unlock(&ih->mutex);
			break;
		}
		inotify_watch *watch = container_of(ih->watches.next, inotify_watch, h_list);
		pin_how how = pin_to_kill(ih, watch);
		if (how == PIN_DEAD)
			continue;
		inode *inode = watch->inode;
		mutex_lock(&inode->inotify_mutex);
		mutex_lock(&ih->mutex);
		// another removal may have won meanwhile
		if (idr_find(&ih->idr, watch->wd) == watch) {
			// No IN_IGNORED is sent on this path, so the callback cannot take over the lists'
			// reference and it is dropped here.
			remove_watch_no_event(watch, ih);
			put_inotify_watch(watch);  // the lists' reference
		}
		mutex_unlock(&ih->mutex);
		mutex_unlock(&inode->inotify_mutex);
		unpin_and_kill(watch, how);
	}
	put_inotify_handle(ih);
}
EXPORT_SYMBOL(inotify_destroy);

s32 inotify_find_watch(inotify_handle *ih, inode *inode, inotify_watch **watchp)
{
	s32 ret = -ENOENT;
	mutex_lock(&inode->inotify_mutex);
	mutex_lock(&ih->mutex);
	inotify_watch *watch = inode_find_handle(inode, ih);
	if (watch) {
		// This reference is the caller's to put; it is taken before the locks go so that a removal
		// cannot free the result.
		get_inotify_watch(watch);
		*watchp = watch;
		ret = watch->wd;
	}
	mutex_unlock(&ih->mutex);
	mutex_unlock(&inode->inotify_mutex);
	return ret;
}
EXPORT_SYMBOL(inotify_find_watch);

s32 inotify_find_update_watch(inotify_handle *ih, inode *inode, u32 mask)
{
	// Read before the next line strips it from the mask.
	bool add = mask & IN_MASK_ADD;
	mask &= watch_bits;
	if (!mask)
		return -EINVAL;
	s32 ret = -ENOENT;
	mutex_lock(&inode->inotify_mutex);
	mutex_lock(&ih->mutex);
	inotify_watch *watch = inode_find_handle(inode, ih);
	if (watch) {
		// For a watch on IN_MODIFY, a request for IN_CREATE leaves just IN_CREATE; with
		// IN_MASK_ADD it leaves both.
		watch->mask = add ? watch->mask | mask : mask;
		ret = watch->wd;
	}
	mutex_unlock(&ih->mutex);
	mutex_unlock(&inode->inotify_mutex);
	return ret;
}
EXPORT_SYMBOL(inotify_find_update_watch);

// Does not look for an earlier watch of this handle on the inode; a caller that wants one per
// inode must ask first and keep others from adding in between.
s32 inotify_add_watch(inotify_handle *ih, inotify_watch *watch, inode *inode, u32 mask)
{
	mask &= watch_bits;
	if (!mask)
		return -EINVAL;
	watch->mask = mask;
	mutex_lock(&inode->inotify_mutex);
	mutex_lock(&ih->mutex);
	// The descriptor is the one step that can fail, so it comes before any reference is taken or
	// list touched.
	s32 ret = inotify_handle_get_wd(ih, watch);
	if (!ret) {
		ret = watch->wd;
		get_inotify_handle(ih);
		watch->ih = ih;
		__iget(inode);  // the caller holds one, so the inode is not going
		watch->inode = inode;
		// Tested before the watch is linked, so just the first watch on an inode pays for the walk
		// over the children.
		if (!inotify_inode_watched(inode))
			set_dentry_child_flags(inode, true);
		list_add(&watch->h_list, &ih->watches);
		list_add(&watch->i_list, &inode->inotify_watches);
	}
	mutex_unlock(&ih->mutex);
	mutex_unlock(&inode->inotify_mutex);
	return ret;
}
EXPORT_SYMBOL(inotify_add_watch);

// Takes the handle's mutex alone although it also links into the inode's list, so the caller must
// hold the inode's inotify_mutex. The old watch must still be linked: its presence is why the
// children's flags need no update.
s32 inotify_clone_watch(inotify_watch *old, inotify_watch *new_watch)
{
	inotify_handle *ih = old->ih;
	new_watch->mask = old->mask;
	new_watch->ih = ih;
	mutex_lock(&ih->mutex);
	s32 ret = inotify_handle_get_wd(ih, new_watch);
	if (!ret) {
		ret = new_watch->wd;
		get_inotify_handle(ih);
		__iget(old->inode);
		new_watch->inode = old->inode;
		list_add(&new_watch->h_list, &ih->watches);
		list_add(&new_watch->i_list, &old->inode->inotify_watches);
	}
	mutex_unlock(&ih->mutex);
	return ret;
}
EXPORT_SYMBOL(inotify_clone_watch);

// Both mutexes must be held. Nothing is put here: the lists' reference passes to the owner with
// IN_IGNORED.
void inotify_remove_watch_locked(inotify_handle *ih, inotify_watch *watch)
{
	remove_watch_no_event(watch, ih);
	ih->in_ops->handle_event(watch, (u32)watch->wd, IN_IGNORED, 0, nullptr, nullptr);
}
EXPORT_SYMBOL(inotify_remove_watch_locked);

void inotify_evict_watch(inotify_watch *watch)
{
	inotify_handle *ih = watch->ih;
	// Keeps the watch and its handle past the callback until the unlock. The inode's inotify_mutex
	// is the caller's to hold.
	get_inotify_watch(watch);
	mutex_lock(&ih->mutex);
	inotify_remove_watch_locked(ih, watch);
	mutex_unlock(&ih->mutex);
	put_inotify_watch(watch);
}
EXPORT_SYMBOL(inotify_evict_watch);

int inotify_rm_wd(inotify_handle *ih, u32 wd)
{
	mutex_lock(&ih->mutex);
	auto *watch = (inotify_watch *)idr_find(&ih->idr, (int)wd);
	if (!watch) {
		mutex_unlock(&ih->mutex);
		return -EINVAL;
	}
	pin_how how = pin_to_kill(ih, watch);
	// The unmount has removed the watch already, which counts as success.
	if (how == PIN_DEAD)
		return 0;
	inode *inode = watch->inode;
	mutex_lock(&inode->inotify_mutex);
	mutex_lock(&ih->mutex);
	if (idr_find(&ih->idr, (int)wd) == watch)
		inotify_remove_watch_locked(ih, watch);
	mutex_unlock(&ih->mutex);
	mutex_unlock(&inode->inotify_mutex);
	unpin_and_kill(watch, how);
	return 0;
}
EXPORT_SYMBOL(inotify_rm_wd);

int inotify_rm_watch(inotify_handle *ih, inotify_watch *watch)
{
	return inotify_rm_wd(ih, (u32)watch->wd);
}
EXPORT_SYMBOL(inotify_rm_watch);

// Unlike pin_to_kill it gives up with 0 when the super block is going down, instead of waiting on
// s_umount. The caller must keep the watch alive during the call.
int pin_inotify_watch(inotify_watch *watch)
{
	super_block *sb = watch->inode->i_sb;
	spin_lock(&sb_lock);
	if (sb->s_count >= S_BIAS) {
		__atomic_add_fetch(&sb->s_active.counter, 1, __ATOMIC_SEQ_CST);
		spin_unlock(&sb_lock);
		get_inotify_watch(watch);
		return 1;
	}
	spin_unlock(&sb_lock);
	return 0;
}
EXPORT_SYMBOL(pin_inotify_watch);

void unpin_inotify_watch(inotify_watch *watch)
{
	super_block *sb = watch->inode->i_sb;
	put_inotify_watch(watch);
	deactivate_super(sb);
}
EXPORT_SYMBOL(unpin_inotify_watch);

void inotify_inode_queue_event(inode *inode, u32 mask, u32 cookie, const char *name,
			       struct inode *named)
{
	// Spares unwatched inodes the mutex; a watch being added at this moment may miss the event.
	if (!inotify_inode_watched(inode))
		return;
	mutex_lock(&inode->inotify_mutex);
	list_head *watches = &inode->inotify_watches;
	for (list_head *l = watches->next, *next = l->next; l != watches; l = next, next = l->next) {
		inotify_watch *watch = container_of(l, inotify_watch, i_list);
		u32 watch_mask = watch->mask;
		if (!(watch_mask & mask))
			continue;
		inotify_handle *ih = watch->ih;
		mutex_lock(&ih->mutex);
		// a one-shot watch goes before its only event, which then hands over its reference
		if (watch_mask & IN_ONESHOT)
			remove_watch_no_event(watch, ih);
		ih->in_ops->handle_event(watch, (u32)watch->wd, mask, cookie, name, named);
		mutex_unlock(&ih->mutex);
	}
	mutex_unlock(&inode->inotify_mutex);
}
EXPORT_SYMBOL(inotify_inode_queue_event);

void inotify_dentry_parent_queue_event(dentry *d, u32 mask, u32 cookie, const char *name)
{
	// The flag is a hint that may be stale; the parent's own list is asked below under d_lock.
	if (!(d->d_flags & DCACHE_INOTIFY_PARENT_WATCHED))
		return;
	spin_lock(&d->d_lock);
	dentry *parent = d->d_parent;
	inode *dir = parent->d_inode;
	if (dir && inotify_inode_watched(dir)) {
		// d_lock keeps d_parent still, but delivery sleeps on mutexes and needs it released; the
		// reference keeps the parent, and so its inode, until then.
		dget(parent);
		spin_unlock(&d->d_lock);
		inotify_inode_queue_event(dir, mask, cookie, name, d->d_inode);
		dput(parent);
	} else {
		spin_unlock(&d->d_lock);
	}
}
EXPORT_SYMBOL(inotify_dentry_parent_queue_event);

u32 inotify_get_cookie(void)
{
	// The first cookie is 1; the events raised here for removal and unmount carry 0.
	return __atomic_add_fetch(&inotify_cookie, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(inotify_get_cookie);

void inotify_inode_is_dead(inode *inode)
{
	mutex_lock(&inode->inotify_mutex);
	list_head *watches = &inode->inotify_watches;
	for (list_head *l = watches->next, *next = l->next; l != watches; l = next, next = l->next) {
		inotify_watch *watch = container_of(l, inotify_watch, i_list);
		inotify_handle *ih = watch->ih;
		mutex_lock(&ih->mutex);
		// The owner gets IN_IGNORED without an IN_UNMOUNT before it.
		inotify_remove_watch_locked(ih, watch);
		mutex_unlock(&ih->mutex);
	}
	mutex_unlock(&inode->inotify_mutex);
}
EXPORT_SYMBOL(inotify_inode_is_dead);

void inotify_unmount_inodes(list_head *list)
{
	// The walk drops inode_lock around this function, which is what lets it sleep on the mutexes.
	fsnotify_walk_inodes(list, [](inode *in) {
		if (inotify_inode_watched(in))
			unmount_inode_watches(in);
	});
}
EXPORT_SYMBOL(inotify_unmount_inodes);

void inotify_d_instantiate(dentry *d, inode *inode)
{
	if (!inode)
		return;
	spin_lock(&d->d_lock);
	dentry *parent = d->d_parent;
	// A root dentry is its own parent and is left alone.
	if (parent && parent != d && parent->d_inode && inotify_inode_watched(parent->d_inode))
		d->d_flags |= DCACHE_INOTIFY_PARENT_WATCHED;
	spin_unlock(&d->d_lock);
}
EXPORT_SYMBOL(inotify_d_instantiate);

// Takes no lock, so the caller must keep d_parent and d_flags stable. The flag is also cleared, as
// the old parent may have been watched and the new one not.
void inotify_d_move(dentry *d)
{
	dentry *parent = d->d_parent;
	if (parent && parent != d && parent->d_inode && inotify_inode_watched(parent->d_inode))
		d->d_flags |= DCACHE_INOTIFY_PARENT_WATCHED;
	else
		d->d_flags &= ~DCACHE_INOTIFY_PARENT_WATCHED;
}
EXPORT_SYMBOL(inotify_d_move);

}  // extern "C"
