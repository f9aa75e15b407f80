// Managed device resources: each record sits on its device's list in acquisition order,
// interleaved with group markers, and is released newest first.
#include <quorv/devres.h>

#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include <stddef.h>

namespace {

struct devres {
	devres_node node;
	// The caller's data, aligned for 64-bit values.
	alignas(8) unsigned char data[];
};
static_assert(offsetof(devres, data) % 8 == 0);

struct devres_group {
	devres_node node[2];  // opening and closing markers
	void *id;
	int color;  // scratch while releasing
};

devres *data_to_devres(void *res) { return (devres *)((char *)res - offsetof(devres, data)); }

devres *alloc_dr(dr_release_t release, size_t size, gfp_t gfp)
{
	if (size > (size_t)-1 - sizeof(devres))
		return nullptr;
	auto *dr = (devres *)kzalloc(sizeof(devres) + size, gfp);
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr;
}

void add_dr(device *dev, devres_node *node)
{
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

// Called with devres_lock held: the newest record with this release that matches.
devres *find_dr(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	for (list_head *pos = dev->devres_head.prev; pos != &dev->devres_head; pos = pos->prev) {
		devres *dr = container_of(pos, devres, node.entry);
		if (dr->node.release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

void group_open_release(device *, void *) {}
void group_close_release(device *, void *) {}

devres_group *node_to_group(devres_node *node)
{
	if (node->release == group_open_release)
		return container_of(node, devres_group, node[0]);
	if (node->release == group_close_release)
		return container_of(node - 1, devres_group, node[0]);
	return nullptr;
}

// Newest first, opening markers only: the group with this id, or without one the newest
// group still open.
devres_group *find_group(device *dev, void *id)
{
	for (list_head *pos = dev->devres_head.prev; pos != &dev->devres_head; pos = pos->prev) {
		devres_node *node = container_of(pos, devres_node, entry);
		if (node->release != group_open_release)
			continue;
		devres_group *grp = container_of(node, devres_group, node[0]);
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (list_empty(&grp->node[1].entry)) {
			return grp;
		}
	}
	return nullptr;
}

// Moves the records of [first, end) to todo, and the markers of every group lying wholly
// inside the range; groups that only overlap it keep their markers. Lock held.
int remove_nodes(device *, list_head *first, list_head *end, list_head *todo)
{
	int cnt = 0, nr_groups = 0;

	list_head *cur = first;
	while (cur != end) {
		devres_node *node = container_of(cur, devres_node, entry);
		cur = cur->next;
		devres_group *grp = node_to_group(node);
		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (&node->entry == first)
				first = first->next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}
	if (!nr_groups)
		return cnt;

	// Only markers are left in the range. A group is inside when both its markers are,
	// or its opening one is and it is still open. Unlinked markers always lie before cur.
	cur = first;
	while (cur != end) {
		devres_node *node = container_of(cur, devres_node, entry);
		cur = cur->next;
		devres_group *grp = node_to_group(node);
		BUG_ON(!grp || list_empty(&grp->node[0].entry));
		grp->color++;
		if (list_empty(&grp->node[1].entry))
			grp->color++;
		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
	}
	return cnt;
}

// Entered with devres_lock held (flags from its irqsave); releases it before calling the
// release functions, newest record first.
int release_nodes(device *dev, list_head *first, list_head *end, unsigned long flags)
{
	LIST_HEAD(todo);
	int cnt = remove_nodes(dev, first, end, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);

	while (!list_empty(&todo)) {
		devres *dr = container_of(todo.prev, devres, node.entry);
		list_del(&dr->node.entry);
		dr->node.release(dev, dr->data);
		kfree(dr);
	}
	return cnt;
}

void devm_kzalloc_release(device *, void *) {}

int devm_kzalloc_match(device *, void *res, void *data) { return res == data; }

} // namespace

extern "C" {

void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp)
{
	devres *dr = alloc_dr(release, size, gfp);
	return dr ? dr->data : nullptr;
}

void devres_free(void *res)
{
	if (!res)
		return;
	devres *dr = data_to_devres(res);
	BUG_ON(!list_empty(&dr->node.entry));
	kfree(dr);
}

void devres_add(device *dev, void *res)
{
	devres *dr = data_to_devres(res);
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &dr->node);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

void *devres_find(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	devres *dr = find_dr(dev, release, match, match_data);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}

void *devres_get(device *dev, void *new_res, dr_match_t match, void *match_data)
{
	devres *new_dr = data_to_devres(new_res);
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	devres *dr = find_dr(dev, new_dr->node.release, match, match_data);
	if (!dr) {
		add_dr(dev, &new_dr->node);
		dr = new_dr;
		new_dr = nullptr;
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	if (new_dr)
		devres_free(new_dr->data);
	return dr->data;
}

void *devres_remove(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	devres *dr = find_dr(dev, release, match, match_data);
	if (dr)
		list_del_init(&dr->node.entry);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}

int devres_destroy(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}

void *devres_open_group(device *dev, void *id, gfp_t gfp)
{
	auto *grp = (devres_group *)kmalloc(sizeof(devres_group), gfp);
	if (!grp)
		return nullptr;
	grp->node[0].release = group_open_release;
	grp->node[1].release = group_close_release;
	INIT_LIST_HEAD(&grp->node[0].entry);
	INIT_LIST_HEAD(&grp->node[1].entry);
	grp->id = id ? id : grp;
	grp->color = 0;

	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &grp->node[0]);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return grp->id;
}
EXPORT_SYMBOL(devres_open_group);

void devres_close_group(device *dev, void *id)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	devres_group *grp = find_group(dev, id);
	if (grp)
		add_dr(dev, &grp->node[1]);
	else
		WARN_ON(1);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}
EXPORT_SYMBOL(devres_close_group);

void devres_remove_group(device *dev, void *id)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	devres_group *grp = find_group(dev, id);
	if (grp) {
		list_del_init(&grp->node[0].entry);
		list_del_init(&grp->node[1].entry);
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	if (grp)
		kfree(grp);
	else
		WARN_ON(1);
}
EXPORT_SYMBOL(devres_remove_group);

int devres_release_group(device *dev, void *id)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	devres_group *grp = find_group(dev, id);
	if (!grp) {
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		WARN_ON(1);
		return 0;
	}
	list_head *first = &grp->node[0].entry;
	list_head *end = &dev->devres_head;
	if (!list_empty(&grp->node[1].entry))
		end = grp->node[1].entry.next;
	return release_nodes(dev, first, end, flags);
}
EXPORT_SYMBOL(devres_release_group);

int devres_release_all(device *dev)
{
	// A device that never went through device_initialize has no list to walk.
	if (WARN_ON(dev->devres_head.next == nullptr))
		return -ENODEV;
	unsigned long flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	return release_nodes(dev, dev->devres_head.next, &dev->devres_head, flags);
}

void *devm_kzalloc(device *dev, size_t size, gfp_t gfp)
{
	devres *dr = alloc_dr(devm_kzalloc_release, size, gfp);
	if (!dr)
		return nullptr;
	devres_add(dev, dr->data);
	return dr->data;
}
EXPORT_SYMBOL(devm_kzalloc);

void devm_kfree(device *dev, void *p)
{
	int rc = devres_destroy(dev, devm_kzalloc_release, devm_kzalloc_match, p);
	WARN_ON(rc);
}
EXPORT_SYMBOL(devm_kfree);

} // extern "C"
