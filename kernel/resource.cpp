// The port and memory resource trees: who claims which range, nested by containment.
#include <quorv/export.h>
#include <quorv/ioport.h>

#include <quorv/bug.h>
#include <quorv/devres.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/wait.h>

namespace {

constexpr unsigned int res_page_shift = 12;
constexpr u64 res_page_size = 1ULL << res_page_shift;

constexpr u64 res_pfn(u64 addr) { return addr >> res_page_shift; }

// The pre-order successor: first child, else the next sibling of the nearest ancestor.
resource *next_resource(resource *p)
{
	if (p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

// Unlinks old from its parent's list; its children go with it.
int unlink_resource(resource *old)
{
	if (!old->parent)
		return -EINVAL;
	for (resource **p = &old->parent->child; *p; p = &(*p)->sibling) {
		if (*p == old) {
			*p = old->sibling;
			old->parent = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}

// Fits new into a gap of root's children between min and max; sets new's bounds.
int find_resource(resource *root, resource *new_res, resource_size_t size, resource_size_t min,
		  resource_size_t max, resource_size_t align, resource_alignf alignf,
		  void *alignf_data)
{
	resource *next = root->child;

	new_res->start = root->start;
	// A child at 0 would make the gap before it end at -1.
	if (next && next->start == 0) {
		new_res->start = next->end + 1;
		next = next->sibling;
	}
	for (;;) {
		new_res->end = next ? next->start - 1 : root->end;
		if (new_res->start < min)
			new_res->start = min;
		if (new_res->end > max)
			new_res->end = max;
		resource_size_t aligned = ALIGN(new_res->start, align);
		// Rounding past the top of the space leaves no room in this gap.
		bool wrapped = aligned < new_res->start;
		new_res->start = aligned;
		if (!wrapped && alignf)
			alignf(alignf_data, new_res, size, align);
		if (!wrapped && new_res->start < new_res->end &&
		    new_res->end - new_res->start >= size - 1) {
			new_res->end = new_res->start + size - 1;
			return 0;
		}
		if (!next)
			return -EBUSY;
		new_res->start = next->end + 1;
		next = next->sibling;
	}
}

} // namespace

extern "C" {

resource ioport_resource = {
	.start = 0,
	.end = 0xffff,
	.name = "PCI IO",
	.flags = RES_TYPE_IO,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};
EXPORT_SYMBOL(ioport_resource);

resource iomem_resource = {
	.start = 0,
	.end = ~0ULL,
	.name = "PCI mem",
	.flags = RES_TYPE_MEM,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};

DEFINE_RWLOCK(resource_lock);
DECLARE_WAIT_QUEUE_HEAD(muxed_resource_wait);
int strict_iomem_checks = 1;

resource *__request_resource(resource *root, resource *new_res)
{
	resource_size_t start = new_res->start, end = new_res->end;

	if (end < start || start < root->start || end > root->end)
		return root;
	for (resource **p = &root->child;; p = &(*p)->sibling) {
		resource *tmp = *p;
		if (!tmp || tmp->start > end) {
			new_res->sibling = tmp;
			*p = new_res;
			new_res->parent = root;
			return nullptr;
		}
		if (tmp->end >= start)
			return tmp;
	}
}

int request_resource(resource *root, resource *new_res)
{
	write_lock(&resource_lock);
	resource *conflict = __request_resource(root, new_res);
	write_unlock(&resource_lock);
	return conflict ? -EBUSY : 0;
}

int release_resource(resource *old)
{
	write_lock(&resource_lock);
	int ret = unlink_resource(old);
	write_unlock(&resource_lock);
	return ret;
}

int allocate_resource(resource *root, resource *new_res, resource_size_t size,
		      resource_size_t min, resource_size_t max, resource_size_t align,
		      resource_alignf alignf, void *alignf_data)
{
	write_lock(&resource_lock);
	int err = find_resource(root, new_res, size, min, max, align, alignf, alignf_data);
	if (!err && __request_resource(root, new_res))
		err = -EBUSY;
	write_unlock(&resource_lock);
	return err;
}

resource *__insert_resource(resource *parent, resource *new_res)
{
	resource *first, *next;

	// Descend while one child holds new entirely.
	for (;; parent = first) {
		first = __request_resource(parent, new_res);
		if (!first || first == parent)
			return first;
		if (first->start > new_res->start || first->end < new_res->end)
			break;
		if (first->start == new_res->start && first->end == new_res->end)
			break;
	}

	// new swallows first and every following sibling it reaches, each wholly inside it.
	for (next = first;; next = next->sibling) {
		if (next->start < new_res->start || next->end > new_res->end)
			return next;
		if (!next->sibling || next->sibling->start > new_res->end)
			break;
	}

	new_res->parent = parent;
	new_res->sibling = next->sibling;
	new_res->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_res;

	if (parent->child == first) {
		parent->child = new_res;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_res;
	}
	return nullptr;
}

int insert_resource(resource *parent, resource *new_res)
{
	write_lock(&resource_lock);
	resource *conflict = __insert_resource(parent, new_res);
	write_unlock(&resource_lock);
	return conflict ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(resource *root, resource *new_res)
{
	if (new_res->parent)
		return;

	write_lock(&resource_lock);
	for (;;) {
		resource *conflict = __insert_resource(root, new_res);
		if (!conflict || conflict == root)
			break;
		// A partial overlap: widen new to cover it and try again.
		if (conflict->start < new_res->start)
			new_res->start = conflict->start;
		if (conflict->end > new_res->end)
			new_res->end = conflict->end;
		printk("Expanded resource %s due to conflict with %s\n", new_res->name,
		       conflict->name);
	}
	write_unlock(&resource_lock);
}

int adjust_resource(resource *res, resource_size_t start, resource_size_t size)
{
	resource *parent = res->parent;
	resource_size_t end = start + size - 1;
	int result = -EBUSY;

	// An empty or wrapped range, or a node outside any tree, cannot be moved.
	if (!parent || end < start)
		return -EBUSY;

	write_lock(&resource_lock);
	if (start < parent->start || end > parent->end)
		goto out;
	for (resource *tmp = res->child; tmp; tmp = tmp->sibling) {
		if (tmp->start < start || tmp->end > end)
			goto out;
	}
	if (res->sibling && res->sibling->start <= end)
		goto out;
	if (parent->child != res) {
		resource *prev = parent->child;
		while (prev->sibling != res)
			prev = prev->sibling;
		if (start <= prev->end)
			goto out;
	}
	res->start = start;
	res->end = end;
	result = 0;
out:
	write_unlock(&resource_lock);
	return result;
}

resource_size_t resource_alignment(resource *res)
{
	switch (res->flags & (RES_SIZEALIGN | RES_STARTALIGN)) {
	case RES_SIZEALIGN:
		return res->end - res->start + 1;
	case RES_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

resource *__request_region(resource *parent, resource_size_t start, resource_size_t n,
			   const char *name, int flags)
{
	resource *res = (resource *)kzalloc(sizeof(*res), GFP_KERNEL);
	if (!res)
		return nullptr;

	res->name = name;
	res->start = start;
	res->end = start + n - 1;
	res->flags = RES_BUSY | (unsigned long)flags;

	write_lock(&resource_lock);
	for (;;) {
		resource *conflict = __request_resource(parent, res);
		if (!conflict)
			break;
		// A container takes the request one level down.
		if (conflict != parent && !(conflict->flags & RES_BUSY)) {
			parent = conflict;
			continue;
		}
		if (conflict->flags & (unsigned long)flags & RES_MUXED) {
			// The owner gives it back with __release_region, which frees it and wakes
			// us; the retry starts again below the container, not the freed owner.
			DECLARE_WAITQUEUE(wait, current);
			add_wait_queue(&muxed_resource_wait, &wait);
			set_current_state(TASK_UNINTERRUPTIBLE);
			write_unlock(&resource_lock);
			schedule();
			remove_wait_queue(&muxed_resource_wait, &wait);
			write_lock(&resource_lock);
			continue;
		}
		kfree(res);
		res = nullptr;
		break;
	}
	write_unlock(&resource_lock);
	return res;
}
EXPORT_SYMBOL(__request_region);

void __release_region(resource *parent, resource_size_t start, resource_size_t n)
{
	resource_size_t end = start + n - 1;
	resource **p = &parent->child;

	write_lock(&resource_lock);
	for (resource *res; (res = *p);) {
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & RES_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			write_unlock(&resource_lock);
			if (res->flags & RES_MUXED)
				wake_up(&muxed_resource_wait);
			kfree(res);
			return;
		}
		p = &res->sibling;
	}
	write_unlock(&resource_lock);
	printk(KERN_WARNING "Trying to free nonexistent resource <%016llx-%016llx>\n",
	       (unsigned long long)start, (unsigned long long)end);
}
EXPORT_SYMBOL(__release_region);

int __check_region(resource *parent, resource_size_t start, resource_size_t n)
{
	resource *res = __request_region(parent, start, n, "check-region", 0);
	if (!res)
		return -EBUSY;
	release_resource(res);
	kfree(res);
	return 0;
}

int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	resource_size_t last = addr + size - 1;
	int err = 0;

	read_lock(&resource_lock);
	for (resource *p = iomem_resource.child; p; p = next_resource(p)) {
		if (p->start > last || p->end < addr)
			continue;
		// A node whose pages hold the whole request maps it in any case.
		if (res_pfn(p->start) <= res_pfn(addr) && res_pfn(p->end) >= res_pfn(last))
			continue;
		if (p->flags & RES_BUSY)
			continue;
		printk(KERN_WARNING "resource map sanity check conflict: 0x%llx 0x%llx 0x%llx "
				    "0x%llx %s\n",
		       (unsigned long long)addr, (unsigned long long)last,
		       (unsigned long long)p->start, (unsigned long long)p->end, p->name);
		err = -1;
		break;
	}
	read_unlock(&resource_lock);
	return err;
}

int iomem_is_exclusive(u64 addr)
{
	if (!strict_iomem_checks)
		return 0;

	u64 page = addr & ~(res_page_size - 1);
	u64 page_end = page + res_page_size - 1;
	int err = 0;

	read_lock(&resource_lock);
	for (resource *p = iomem_resource.child; p; p = next_resource(p)) {
		if (p->start > page_end)
			break;
		if (p->end < page)
			continue;
		if ((p->flags & RES_BUSY) && (p->flags & RES_EXCLUSIVE)) {
			err = 1;
			break;
		}
	}
	read_unlock(&resource_lock);
	return err;
}

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long pfn, unsigned long nr_pages, void *arg))
{
	u64 start = (u64)start_pfn << res_page_shift;
	u64 end = (((u64)start_pfn + nr_pages) << res_page_shift) - 1;
	int ret = -1;

	// No frames asked for; at frame 0 the end would wrap to the top of the space.
	if (!nr_pages)
		return -1;
	while (start < end) {
		resource *ram = nullptr;
		read_lock(&resource_lock);
		for (resource *p = iomem_resource.child; p; p = p->sibling) {
			if (p->flags != (RES_TYPE_MEM | RES_BUSY) || !p->name ||
			    strcmp(p->name, "System RAM") != 0)
				continue;
			if (p->start > end)
				break;
			if (p->end >= start) {
				ram = p;
				break;
			}
		}
		u64 piece_start = ram ? max(start, ram->start) : 0;
		u64 piece_end = ram ? min(end, ram->end) : 0;
		read_unlock(&resource_lock);
		if (!ram)
			break;

		unsigned long pfn = (unsigned long)((piece_start + res_page_size - 1) >> res_page_shift);
		unsigned long end_pfn = (unsigned long)((piece_end + 1) >> res_page_shift);
		// A RAM piece smaller than one whole frame has nothing to hand out.
		if (end_pfn > pfn) {
			ret = func(pfn, end_pfn - pfn, arg);
			if (ret)
				break;
		}
		if (piece_end == ~0ULL)
			break;
		start = piece_end + 1;
	}
	return ret;
}

// Claims what is free of [start, end] under root as busy nodes, around the children
// already there.
void __reserve_region_with_split(resource *root, resource_size_t start, resource_size_t end,
				 const char *name)
{
	// Only the part inside the root can be claimed; outside it the root itself would be
	// the conflict on every split.
	start = max(start, root->start);
	end = min(end, root->end);
	if (end < start)
		return;

	resource *res = (resource *)kzalloc(sizeof(*res), GFP_ATOMIC);
	if (!res)
		return;
	res->name = name;
	res->start = start;
	res->end = end;
	res->flags = RES_BUSY;

	resource *conflict = __request_resource(root, res);
	if (!conflict)
		return;
	kfree(res);
	if (conflict->start <= start && conflict->end >= end)
		return;
	if (conflict->start > start)
		__reserve_region_with_split(root, start, conflict->start - 1, name);
	if (conflict->end < end)
		__reserve_region_with_split(root, conflict->end + 1, end, name);
}

void reserve_region_with_split(resource *root, resource_size_t start, resource_size_t end,
			       const char *name)
{
	write_lock(&resource_lock);
	__reserve_region_with_split(root, start, end, name);
	write_unlock(&resource_lock);
}

} // extern "C"


namespace {

// "reserve=start,count[,start,count...]": up to four ranges kept away from drivers.
constexpr int max_reserved = 4;
resource reserved_ranges[max_reserved];
int reserved_used;

int reserve_setup(char *str)
{
	for (;;) {
		int start, count;
		if (get_option(&str, &start) != 2)
			break;
		if (get_option(&str, &count) == 0)
			break;
		if (reserved_used >= max_reserved)
			continue;
		resource *res = &reserved_ranges[reserved_used];
		res->name = "reserved";
		res->start = (unsigned int)start;
		res->end = res->start + (unsigned int)count - 1;
		res->flags = RES_BUSY;
		res->child = nullptr;
		resource *root = res->start >= 0x10000 ? &iomem_resource : &ioport_resource;
		// A failed request leaves the slot for the next pair.
		if (request_resource(root, res) == 0)
			reserved_used++;
	}
	return 1;
}
__setup("reserve=", reserve_setup);

// "iomem=relaxed" lets user space map busy ranges; "strict" wins when both appear.
int iomem_setup(char *str)
{
	if (strstr(str, "relaxed"))
		strict_iomem_checks = 0;
	if (strstr(str, "strict"))
		strict_iomem_checks = 1;
	return 1;
}
__setup("iomem=", iomem_setup);

} // namespace

// Managed regions: requested for a device and released with its other managed resources.
namespace {

struct region_devres {
	resource *parent;
	resource_size_t start;
	resource_size_t n;
};

void devm_region_release(device *, void *res)
{
	auto *this_ = (region_devres *)res;
	__release_region(this_->parent, this_->start, this_->n);
}

int devm_region_match(device *, void *res, void *match_data)
{
	auto *this_ = (region_devres *)res, *match = (region_devres *)match_data;
	return this_->parent == match->parent && this_->start == match->start && this_->n == match->n;
}

} // namespace

extern "C" {

resource *__devm_request_region(device *dev, resource *parent, resource_size_t start, resource_size_t n,
				const char *name)
{
	auto *dr = (region_devres *)devres_alloc(devm_region_release, sizeof(region_devres), GFP_KERNEL);
	if (!dr)
		return nullptr;
	dr->parent = parent;
	dr->start = start;
	dr->n = n;
	resource *res = __request_region(parent, start, n, name, 0);
	if (res)
		devres_add(dev, dr);
	else
		devres_free(dr);
	return res;
}

void __devm_release_region(device *dev, resource *parent, resource_size_t start, resource_size_t n)
{
	region_devres match_data = {parent, start, n};
	__release_region(parent, start, n);
	WARN_ON(devres_destroy(dev, devm_region_release, devm_region_match, &match_data));
}

} // extern "C"
