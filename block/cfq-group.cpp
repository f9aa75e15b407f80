// The fair-queueing scheduler's groups: one per control group that sends I/O to a disk, ordered
// by a virtual disk time that advances by the disk time a group used, scaled by its weight.
#include "cfq.h"

#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

namespace {

// Keeps the groups that have busy queues in a red-black tree ordered by vdisktime and hands out
// the leftmost as the next to serve. cfq_group_service_tree_add counts a group's busy queues and
// inserts the group with the first one; cfq_group_service_tree_del takes it out with the last.
// When a queue's slice ends, cfq_group_served charges its group and moves it to the right, further
// for a low weight than for a high one. cfq_get_cfqg finds or makes the current task's group,
// which lives until its registration and its queues have dropped their references.
cfq_group *rb_entry_cfqg(rb_node *n) { return container_of(n, cfq_group, rb_node); }

// Keys are signed distances from min_vdisktime, so the order survives a wrap of the 64-bit counter
// as long as the groups lie within half its range.
s64 cfqg_key(cfq_rb_root *st, cfq_group *cfqg) { return (s64)(cfqg->vdisktime - st->min_vdisktime); }

cfq_group *cfq_rb_first_group(cfq_rb_root *root)
{
	if (!root->left)
		root->left = rb_first(&root->rb);
	return root->left ? rb_entry_cfqg(root->left) : nullptr;
}

void __cfq_group_service_tree_add(cfq_rb_root *st, cfq_group *cfqg)
{
	rb_node **node = &st->rb.rb_node;
	rb_node *parent = nullptr;
	s64 key = cfqg_key(st, cfqg);
	bool left = true;
	while (*node) {
		parent = *node;
		// Equal keys go right, so a group queues up behind those already there with the same time.
		if (key < cfqg_key(st, rb_entry_cfqg(parent))) {
			node = &parent->rb_left;
		} else {
			node = &parent->rb_right;
			left = false;
		}
	}
	if (left)
		st->left = &cfqg->rb_node;
	rb_link_node(&cfqg->rb_node, parent, node);
	rb_insert_color(&cfqg->rb_node, &st->rb);
}

u64 max_vdisktime(u64 a, u64 b) { return (s64)(b - a) > 0 ? b : a; }
u64 min_vdisktime(u64 a, u64 b) { return (s64)(b - a) < 0 ? b : a; }

void update_min_vdisktime(cfq_rb_root *st)
{
	u64 vdisktime = st->min_vdisktime;
	if (st->active)
		vdisktime = rb_entry_cfqg(st->active)->vdisktime;
	if (st->left)
		vdisktime = min_vdisktime(vdisktime, rb_entry_cfqg(st->left)->vdisktime);
	// Taking the maximum keeps min_vdisktime from moving back, even if the leftmost group's time
	// lies behind it.
	st->min_vdisktime = max_vdisktime(st->min_vdisktime, vdisktime);
}

// Disk time charged at the group's weight, in the tree's scaled units.
u64 cfq_scale_slice(unsigned long delta, unsigned int weight)
{
	// At the default weight a charge of 10 jiffies costs 10 << CFQ_SERVICE_SHIFT; at twice that
	// weight it costs half as much, so the group is back at the left end sooner.
	u64 d = (u64)delta << CFQ_SERVICE_SHIFT;
	d *= BLKIO_WEIGHT_DEFAULT;
	return div_u64(d, weight ? weight : 1);
}

cfq_data *cfqd_of_key(void *key) { return (cfq_data *)key; }

void cfq_destroy_cfqg(cfq_data *cfqd, cfq_group *cfqg)
{
	// An unhashed node would mean that the registration's reference was already dropped.
	BUG_ON(hlist_unhashed(&cfqg->cfqd_node));
	hlist_del_init(&cfqg->cfqd_node);
	// The registration's reference; the group's queues may still hold it.
	cfq_put_cfqg(cfqg);
	(void)cfqd;
}

void cfq_unlink_blkio_group(void *key, blkio_group *blkg)
{
	cfq_data *cfqd = cfqd_of_key(key);
	unsigned long flags;
	spin_lock_irqsave(cfqd->queue->queue_lock, flags);
	cfq_destroy_cfqg(cfqd, container_of(blkg, cfq_group, blkg));
	spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
}

void cfq_update_blkio_group_weight(blkio_group *blkg, unsigned int weight)
{
	// Called without the queue's lock: the tree's sum follows at the group's next charge.
	__atomic_store_n(&container_of(blkg, cfq_group, blkg)->weight, weight, __ATOMIC_RELAXED);
}

// The disk's number from its backing device's name ("major:minor"); 0 before it has one.
u32 queue_dev(request_queue *q)
{
	unsigned int major = 0, minor = 0;
	if (q->backing_dev_info.dev && sscanf(dev_name(q->backing_dev_info.dev), "%u:%u", &major, &minor) != 2)
		return 0;
	// The name "8:16" gives 8 << 20 | 16, which is 8388624.
	return (u32)((major << 20) | minor);
}

}  // namespace

extern "C" {

blkio_policy_type blkio_policy_cfq = {
	.list = {nullptr, nullptr},
	.ops = {.blkio_unlink_group_fn = cfq_unlink_blkio_group,
		.blkio_update_group_weight_fn = cfq_update_blkio_group_weight},
};

void cfq_init_cfqg_base(cfq_group *cfqg)
{
	for (auto &by_class : cfqg->service_trees)
		for (cfq_rb_root &st : by_class)
			st = cfq_rb_root{RB_ROOT, nullptr, 0, 0, nullptr, 0};
	cfqg->service_tree_idle = cfq_rb_root{RB_ROOT, nullptr, 0, 0, nullptr, 0};
	RB_CLEAR_NODE(&cfqg->rb_node);
	INIT_HLIST_NODE(&cfqg->cfqd_node);
	INIT_HLIST_NODE(&cfqg->blkg.blkcg_node);
}

cfq_group *cfq_get_cfqg(cfq_data *cfqd)
{
	blkio_cgroup *blkcg = task_blkio_cgroup(current);
	if (!blkiocg_css_tryget(blkcg))
		return &cfqd->root_group;
	cfq_group *cfqg = nullptr;
	blkio_group *blkg = blkiocg_lookup_group(blkcg, cfqd);
	if (blkg) {
		cfqg = container_of(blkg, cfq_group, blkg);
		goto done;
	}
	// The queue's lock is held here, so the allocation must not sleep; if it fails, the task's I/O
	// goes to the root group.
	cfqg = (cfq_group *)kzalloc(sizeof(*cfqg), GFP_ATOMIC);
	if (!cfqg)
		goto done;
	cfq_init_cfqg_base(cfqg);
	cfqg->weight = blkcg->weight;
	// This reference belongs to the registration and is dropped by cfq_destroy_cfqg. The caller
	// gets none of its own; a queue takes one in cfq_link_cfqq_cfqg.
	cfqg->ref = 1;
	blkiocg_add_blkio_group(blkcg, &cfqg->blkg, cfqd, queue_dev(cfqd->queue));
	hlist_add_head(&cfqg->cfqd_node, &cfqd->cfqg_list);
done:
	blkiocg_css_put(blkcg);
	return cfqg ? cfqg : &cfqd->root_group;
}

void cfq_put_cfqg(cfq_group *cfqg)
{
	BUG_ON(__atomic_load_n(&cfqg->ref, __ATOMIC_SEQ_CST) <= 0);
	if (__atomic_sub_fetch(&cfqg->ref, 1, __ATOMIC_SEQ_CST))
		return;
	for (auto &by_class : cfqg->service_trees)
		for (cfq_rb_root &st : by_class)
			BUG_ON(!RB_EMPTY_ROOT(&st.rb) || st.active);
	BUG_ON(!RB_EMPTY_ROOT(&cfqg->service_tree_idle.rb));
	kfree(cfqg);
}

void cfq_release_cfq_groups(cfq_data *cfqd)
{
	hlist_node *n = cfqd->cfqg_list.first;
	while (n) {
		// Read first, because cfq_destroy_cfqg may free the group that holds n.
		hlist_node *next = n->next;
		cfq_group *cfqg = container_of(n, cfq_group, cfqd_node);
		// A group its control group already let go of is not ours to drop twice.
		if (!blkiocg_del_blkio_group(&cfqg->blkg))
			cfq_destroy_cfqg(cfqd, cfqg);
		n = next;
	}
}

unsigned int cfq_group_slice(cfq_data *cfqd, cfq_group *cfqg)
{
	unsigned int total = cfqd->grp_service_tree.total_weight;
	// With weights 1000 and 500 in the tree, the second group gets a third of CFQ_TARGET_LATENCY.
	return total ? CFQ_TARGET_LATENCY * cfqg->weight / total : CFQ_TARGET_LATENCY;
}

void cfq_group_service_tree_add(cfq_data *cfqd, cfq_group *cfqg)
{
	cfq_rb_root *st = &cfqd->grp_service_tree;
	cfqg->nr_cfqq++;
	if (cfqg->on_st)
		return;
	// A newly busy group goes behind those already waiting.
	rb_node *n = rb_last(&st->rb);
	cfqg->vdisktime = n ? rb_entry_cfqg(n)->vdisktime + CFQ_IDLE_DELAY : st->min_vdisktime;
	__cfq_group_service_tree_add(st, cfqg);
	cfqg->on_st = true;
	// Remembers what was added to total_weight, so a weight changed in the meantime does not
	// unbalance the later subtraction.
	cfqg->st_weight = cfqg->weight;
	st->total_weight += cfqg->st_weight;
}

void cfq_group_service_tree_del(cfq_data *cfqd, cfq_group *cfqg)
{
	cfq_rb_root *st = &cfqd->grp_service_tree;
	if (st->active == &cfqg->rb_node)
		st->active = nullptr;
	BUG_ON(cfqg->nr_cfqq < 1);
	if (--cfqg->nr_cfqq)
		return;
	cfqg->on_st = false;
	st->total_weight -= cfqg->st_weight;
	if (!RB_EMPTY_NODE(&cfqg->rb_node))
		cfq_rb_erase(&cfqg->rb_node, st);
	cfqg->saved_workload_slice = 0;
}

unsigned int cfq_slice_usage(const cfq_queue *cfqq)
{
	unsigned long now = jiffies;
	// slice_start is 0 until the first completion starts the slice. A queue expired before that,
	// or within the same jiffy, is billed from its activation and for at least 1 jiffy.
	if (!cfqq->slice_start || cfqq->slice_start == now) {
		unsigned long used = now - cfqq->dispatch_start;
		return used ? (unsigned int)used : 1;
	}
	unsigned long used = now - cfqq->slice_start;
	return used > cfqq->allocated_slice ? cfqq->allocated_slice : (unsigned int)used;
}

void cfq_group_served(cfq_data *cfqd, cfq_group *cfqg, cfq_queue *cfqq)
{
	cfq_rb_root *st = &cfqd->grp_service_tree;
	unsigned int used_sl = cfq_slice_usage(cfqq), charge = used_sl;
	int nr_sync = (int)cfqg->nr_cfqq - (int)cfqg->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count -
		      (int)cfqg->service_trees[RT_WORKLOAD][ASYNC_WORKLOAD].count -
		      (int)cfqg->service_tree_idle.count;
	BUG_ON(nr_sync < 0);
	// An async queue alone in its group is charged its whole slice.
	if (!cfqq_flag(cfqq, CFQ_CFQQ_FLAG_sync) && !nr_sync)
		charge = cfqq->allocated_slice;
	cfq_log_cfqq(cfqd, cfqq, "sl_used=%u sect=%lu", used_sl, cfqq->nr_sectors);
	// The key must not change while the group is in the tree, or the order breaks; hence erase,
	// charge and insert.
	if (cfqg->on_st) {
		st->total_weight += cfqg->weight - cfqg->st_weight;
		cfqg->st_weight = cfqg->weight;
		cfq_rb_erase(&cfqg->rb_node, st);
		cfqg->vdisktime += cfq_scale_slice(charge, cfqg->weight);
		__cfq_group_service_tree_add(st, cfqg);
	} else {
		cfqg->vdisktime += cfq_scale_slice(charge, cfqg->weight);
	}
	// Time the workload has left is saved, and cfq_choose_cfqg resumes the same workload for that
	// long when the group's turn comes again.
	if (time_after(cfqd->workload_expires, jiffies)) {
		cfqg->saved_workload_slice = cfqd->workload_expires - jiffies;
		cfqg->saved_workload = cfqd->serving_type;
		cfqg->saved_serving_prio = cfqd->serving_prio;
	} else {
		cfqg->saved_workload_slice = 0;
	}
	blkiocg_update_blkio_group_stats(&cfqg->blkg, used_sl, cfqq->nr_sectors);
}

cfq_group *cfq_get_next_cfqg(cfq_data *cfqd)
{
	cfq_rb_root *st = &cfqd->grp_service_tree;
	if (RB_EMPTY_ROOT(&st->rb))
		return nullptr;
	cfq_group *cfqg = cfq_rb_first_group(st);
	st->active = &cfqg->rb_node;
	update_min_vdisktime(st);
	return cfqg;
}
}
