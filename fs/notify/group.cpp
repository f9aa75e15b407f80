// Listening groups: listed for delivery while referenced, alive until their last mark goes.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/gfp.h>
#include <quorv/slab.h>
#include <quorv/srcu.h>

namespace {

// Readers walk the list under SRCU without a lock: the new entry is complete before it is
// reachable, and a removed entry keeps its forward link until the readers are gone.
void group_list_add(fsnotify_group *group)
{
	list_head *head = &fsnotify_groups;
	group->group_list.next = head->next;
	group->group_list.prev = head;
	head->next->prev = &group->group_list;
	__atomic_store_n(&head->next, &group->group_list, __ATOMIC_RELEASE);
}

void group_list_del(fsnotify_group *group)
{
	list_head *e = &group->group_list;
	e->prev->next = e->next;
	e->next->prev = e->prev;
}

// Drops one of the marks' references (or the list's); the last frees the group.
void put_num_marks(fsnotify_group *group)
{
	if (__atomic_sub_fetch(&group->num_marks.counter, 1, __ATOMIC_SEQ_CST) == 0)
		fsnotify_final_destroy_group(group);
}

}  // namespace

extern "C" {

void fsnotify_recalc_global_mask(void)
{
	u32 mask = 0;
	int idx = srcu_read_lock(&fsnotify_grp_srcu);
	for (list_head *l = fsnotify_groups.next; l != &fsnotify_groups; l = l->next)
		mask |= container_of(l, fsnotify_group, group_list)->mask;
	srcu_read_unlock(&fsnotify_grp_srcu, idx);
	fsnotify_mask = mask;
}

void fsnotify_recalc_group_mask(fsnotify_group *group)
{
	u32 mask = 0;
	u32 old = group->mask;
	spin_lock(&group->mark_lock);
	for (list_head *l = group->mark_entries.next; l != &group->mark_entries; l = l->next)
		mask |= container_of(l, fsnotify_mark_entry, g_list)->mask;
	spin_unlock(&group->mark_lock);
	group->mask = mask;
	if (old != mask)
		fsnotify_recalc_global_mask();
}

void fsnotify_final_destroy_group(fsnotify_group *group)
{
	fsnotify_flush_notify(group);
	if (group->ops->free_group_priv)
		group->ops->free_group_priv(group);
	kfree(group);
}

void fsnotify_evict_group(fsnotify_group *group)
{
	mutex_lock(&fsnotify_grp_mutex);
	if (group->on_group_list) {
		group_list_del(group);
		group->on_group_list = false;
	}
	mutex_unlock(&fsnotify_grp_mutex);
}

void fsnotify_put_group(fsnotify_group *group)
{
	// The last reference is dropped with the list's mutex held, so no lookup revives it.
	mutex_lock(&fsnotify_grp_mutex);
	if (__atomic_sub_fetch(&group->refcnt.counter, 1, __ATOMIC_SEQ_CST)) {
		mutex_unlock(&fsnotify_grp_mutex);
		return;
	}
	bool listed = group->on_group_list;
	if (listed) {
		group_list_del(group);
		group->on_group_list = false;
	}
	mutex_unlock(&fsnotify_grp_mutex);
	synchronize_srcu(&fsnotify_grp_srcu);
	fsnotify_recalc_global_mask();
	fsnotify_clear_marks_by_group(group);
	if (listed)
		put_num_marks(group);
}

fsnotify_group *fsnotify_obtain_group(unsigned int group_num, u32 mask, const fsnotify_ops *ops)
{
	auto *group = (fsnotify_group *)kzalloc(sizeof(fsnotify_group), GFP_KERNEL);
	if (!group)
		return (fsnotify_group *)ERR_PTR(-ENOMEM);
	group->refcnt.counter = 1;
	group->group_num = group_num;
	group->mask = mask;
	group->ops = ops;
	mutex_init(&group->notification_mutex);
	INIT_LIST_HEAD(&group->notification_list);
	init_waitqueue_head(&group->notification_waitq);
	group->max_events = ~0U;
	spin_lock_init(&group->mark_lock);
	INIT_LIST_HEAD(&group->mark_entries);

	mutex_lock(&fsnotify_grp_mutex);
	for (list_head *l = fsnotify_groups.next; l != &fsnotify_groups; l = l->next) {
		fsnotify_group *old = container_of(l, fsnotify_group, group_list);
		if (old->group_num != group_num)
			continue;
		fsnotify_group *res = (fsnotify_group *)ERR_PTR(-EEXIST);
		if (old->mask == mask && old->ops == ops) {
			__atomic_add_fetch(&old->refcnt.counter, 1, __ATOMIC_SEQ_CST);
			res = old;
		}
		mutex_unlock(&fsnotify_grp_mutex);
		kfree(group);
		return res;
	}
	group_list_add(group);
	group->on_group_list = true;
	__atomic_add_fetch(&group->num_marks.counter, 1, __ATOMIC_SEQ_CST);
	mutex_unlock(&fsnotify_grp_mutex);
	if (mask)
		fsnotify_recalc_global_mask();
	return group;
}

void fsnotify_group_mark_gone(fsnotify_group *group)
{
	put_num_marks(group);
}

}  // extern "C"
