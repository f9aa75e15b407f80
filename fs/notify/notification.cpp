// Events and the per-group queues: an event is built once and shared by every group that
// queues it; the first queue uses the holder inside the event, later ones allocate one.
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/gfp.h>
#include <quorv/path.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/string.h>
#include <quorv/task_state.h>

extern "C" {
// Ends a full queue; its count never drops to zero, so it is never freed.
fsnotify_event q_overflow_event;
}

namespace {

// Both caches are created by fsnotify_notification_init, which must run before an event or a
// separate holder is allocated.
kmem_cache *fsnotify_event_cachep;
kmem_cache *fsnotify_event_holder_cachep;

void init_holder(fsnotify_event_holder *holder)
{
	holder->event = nullptr;
	INIT_LIST_HEAD(&holder->event_list);
}

fsnotify_event_holder *alloc_holder()
{
	auto *h = (fsnotify_event_holder *)kmem_cache_alloc(fsnotify_event_holder_cachep, GFP_KERNEL);
	if (h)
		init_holder(h);
	return h;
}

void free_holder(fsnotify_event_holder *h)
{
	if (h)
		kmem_cache_free(fsnotify_event_holder_cachep, h);
}

// Gives the creator one reference and leaves the embedded holder unlinked, which is how
// fsnotify_add_notify_event sees that it is free. The mask, name and data fields are left for the
// caller to set.
void init_event(fsnotify_event *event)
{
	init_holder(&event->holder);
	event->holder.event = event;
	spin_lock_init(&event->lock);
	INIT_LIST_HEAD(&event->private_data_list);
	event->refcnt.counter = 1;
}

// The queue's last event says the same as the new one.
bool event_compare(fsnotify_event *old, fsnotify_event *n)
{
	if (old->mask != n->mask || old->to_tell != n->to_tell || old->data_type != n->data_type ||
	    old->name_len != n->name_len)
		return false;
	switch (old->data_type) {
	case FSNOTIFY_EVENT_INODE:
		// Equal lengths were checked above, so a zero length means neither event has a name to
		// compare, and strcmp is not handed a null pointer.
		if (!old->name_len || !strcmp(old->file_name, n->file_name))
			return true;
		break;
	case FSNOTIFY_EVENT_PATH:
		if (old->path.mnt == n->path.mnt && old->path.dentry == n->path.dentry)
			return true;
		break;
	case FSNOTIFY_EVENT_NONE:
		// Lets a repeated overflow match the one already at the tail, so they do not pile up.
		if (old->mask & FS_Q_OVERFLOW)
			return true;
		break;
	}
	return false;
}

}  // namespace

extern "C" {

void fsnotify_notification_init(void)
{
	// A second call returns here, since setting up q_overflow_event again would wipe a holder that
	// may be linked in a queue. SLAB_PANIC makes a failed creation panic, so the results are not
	// checked.
	if (fsnotify_event_cachep)
		return;
	fsnotify_event_cachep =
		kmem_cache_create("fsnotify_event", sizeof(fsnotify_event), 0, SLAB_PANIC, nullptr);
	fsnotify_event_holder_cachep = kmem_cache_create(
		"fsnotify_event_holder", sizeof(fsnotify_event_holder), 0, SLAB_PANIC, nullptr);
	init_event(&q_overflow_event);
	q_overflow_event.mask = FS_Q_OVERFLOW;
	q_overflow_event.data_type = FSNOTIFY_EVENT_NONE;
}

void fsnotify_get_event(fsnotify_event *event)
{
	__atomic_add_fetch(&event->refcnt.counter, 1, __ATOMIC_SEQ_CST);
}

void fsnotify_put_event(fsnotify_event *event)
{
	if (!event || __atomic_sub_fetch(&event->refcnt.counter, 1, __ATOMIC_SEQ_CST))
		return;
	if (event->data_type == FSNOTIFY_EVENT_PATH)
		path_put(&event->path);
	// Private data must be taken off before the last put, as fsnotify_flush_notify does; entries
	// left here would point into freed memory.
	BUG_ON(!list_empty(&event->private_data_list));
	kfree(event->file_name);
	kmem_cache_free(fsnotify_event_cachep, event);
}

// Returns an event with one reference for the caller, or null when memory runs out. The name is
// copied and a path is pinned, but no reference is taken on to_tell or on an inode passed as data.
fsnotify_event *fsnotify_create_event(inode *to_tell, u32 mask, void *data, int data_is,
				      const char *name, u32 cookie, gfp_t gfp)
{
	auto *event = (fsnotify_event *)kmem_cache_alloc(fsnotify_event_cachep, gfp);
	if (!event)
		return nullptr;
	init_event(event);
	event->file_name = nullptr;
	event->name_len = 0;
	if (name) {
		event->file_name = kstrdup(name, gfp);
		if (!event->file_name) {
			// Freed directly, because fsnotify_put_event would read data_type, which is not set
			// yet.
			kmem_cache_free(fsnotify_event_cachep, event);
			return nullptr;
		}
		event->name_len = strlen(event->file_name);
	}
	event->sync_cookie = cookie;
	event->to_tell = to_tell;
	event->path.mnt = nullptr;
	event->path.dentry = nullptr;
	switch (data_is) {
	case FSNOTIFY_EVENT_FILE: {
		file *f = (file *)data;
		// A file is recorded as its path, so comparing and freeing need no case for files. The
		// extra reference lets the path outlive the file.
		event->path = f->f_path;
		path_get(&event->path);
		event->data_type = FSNOTIFY_EVENT_PATH;
		break;
	}
	case FSNOTIFY_EVENT_PATH:
		event->path = *(path *)data;
		path_get(&event->path);
		event->data_type = FSNOTIFY_EVENT_PATH;
		break;
	case FSNOTIFY_EVENT_INODE:
		event->inode = (inode *)data;
		event->data_type = FSNOTIFY_EVENT_INODE;
		break;
	case FSNOTIFY_EVENT_NONE:
		event->inode = nullptr;
		event->data_type = FSNOTIFY_EVENT_NONE;
		break;
	default:
		BUG();
	}
	event->mask = mask;
	return event;
}

// Queues the event at the group's tail with a reference of its own; the caller keeps its own. On 0
// the event owns priv; on an error priv stays with the caller. With max_events 2, the third event
// finds q_len 2 and queues the overflow event instead, making q_len 3; a fourth matches that tail
// and gets -EEXIST.
int fsnotify_add_notify_event(fsnotify_group *group, fsnotify_event *event,
			      fsnotify_event_private_data *priv)
{
	fsnotify_event_holder *holder = nullptr;
	list_head *list = &group->notification_list;
	int rc = 0;
alloc_holder:
	// The embedded holder is taken: another group queued the event first.
	if (!list_empty(&event->holder.event_list)) {
		// Allocated before the locks because GFP_KERNEL may sleep. The test above runs without
		// event->lock, so it is only a hint and is repeated below.
		holder = alloc_holder();
		if (!holder)
			return -ENOMEM;
	}
	mutex_lock(&group->notification_mutex);
	if (group->q_len >= group->max_events) {
		event = &q_overflow_event;
		rc = -EOVERFLOW;
		priv = nullptr;  // the caller frees it
	}
	spin_lock(&event->lock);
	if (list_empty(&event->holder.event_list)) {
		// The embedded holder is free after all, so a separately allocated one is not needed;
		// free_holder accepts null.
		free_holder(holder);
		holder = &event->holder;
	} else if (!holder) {
		// The embedded holder was taken since the first test, or the event was switched to the
		// overflow event whose holder is in use. Go back and allocate one without the locks.
		spin_unlock(&event->lock);
		mutex_unlock(&group->notification_mutex);
		goto alloc_holder;
	}
	if (!list_empty(list)) {
		fsnotify_event_holder *last =
			list_entry(list->prev, fsnotify_event_holder, event_list);
		// Only the tail is compared, so order is kept: A, B, A stays three entries, while A, A
		// becomes one.
		if (event_compare(last->event, event)) {
			spin_unlock(&event->lock);
			mutex_unlock(&group->notification_mutex);
			if (holder != &event->holder)
				free_holder(holder);
			return -EEXIST;
		}
	}
	group->q_len++;
	holder->event = event;
	fsnotify_get_event(event);
	list_add_tail(&holder->event_list, list);
	if (priv)
		list_add_tail(&priv->event_list, &event->private_data_list);
	spin_unlock(&event->lock);
	mutex_unlock(&group->notification_mutex);
	wake_up_interruptible(&group->notification_waitq);
	return rc;
}

bool fsnotify_notify_queue_is_empty(fsnotify_group *group)
{
	return list_empty(&group->notification_list);
}

// The queue must not be empty, and no reference is taken: the event is sure to last only while it
// stays queued, so hold notification_mutex.
fsnotify_event *fsnotify_peek_notify_event(fsnotify_group *group)
{
	return list_first_entry(&group->notification_list, fsnotify_event_holder, event_list)->event;
}

// Needs notification_mutex and a queue that is not empty. The queue's reference passes to the
// caller, who must put the event.
fsnotify_event *fsnotify_remove_notify_event(fsnotify_group *group)
{
	fsnotify_event_holder *holder =
		list_first_entry(&group->notification_list, fsnotify_event_holder, event_list);
	fsnotify_event *event = holder->event;
	// Another group may be testing the embedded holder under this lock, so it is unlinked under it
	// too.
	spin_lock(&event->lock);
	holder->event = nullptr;
	list_del_init(&holder->event_list);
	spin_unlock(&event->lock);
	if (holder != &event->holder)
		free_holder(holder);
	group->q_len--;
	return event;
}

// The caller holds event->lock. The entry found is unlinked and handed over; null means this group
// attached none.
fsnotify_event_private_data *fsnotify_remove_priv_from_event(fsnotify_group *group,
							      fsnotify_event *event)
{
	for (list_head *l = event->private_data_list.next; l != &event->private_data_list;
	     l = l->next) {
		auto *priv = list_entry(l, fsnotify_event_private_data, event_list);
		if (priv->group == group) {
			list_del(&priv->event_list);
			return priv;
		}
	}
	return nullptr;
}

void fsnotify_flush_notify(fsnotify_group *group)
{
	mutex_lock(&group->notification_mutex);
	while (!fsnotify_notify_queue_is_empty(group)) {
		fsnotify_event *event = fsnotify_remove_notify_event(group);
		// Private data is released before the put, which would otherwise trip the BUG_ON when this
		// is the last reference. The callback runs outside event->lock but still under
		// notification_mutex, so it must not take that mutex.
		if (group->ops->free_event_priv) {
			spin_lock(&event->lock);
			fsnotify_event_private_data *priv = fsnotify_remove_priv_from_event(group, event);
			spin_unlock(&event->lock);
			if (priv)
				group->ops->free_event_priv(priv);
		}
		fsnotify_put_event(event);
	}
	mutex_unlock(&group->notification_mutex);
}

}  // extern "C"
