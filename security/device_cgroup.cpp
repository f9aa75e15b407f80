// Device access whitelist of container control groups: what the path walk, device-node
// creation and the quota and statistics calls consult, and the container management code's
// grants and listing in the old permission-mask form.
#include <quorv/capability.h>
#include <quorv/device_cgroup.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/ve.h>

// Keeps a device whitelist for each control group and answers access and node-creation requests
// from it. A new group below the root starts with copies of the default items, while the root gets
// one item that matches everything. Checks walk the current task's list under the RCU read lock
// and stop at the first item that both matches and permits; rights are not summed over items.
// Grants hold devcgroup_mutex and publish new items with release stores, since readers do not take
// the mutex. Items marked ACC_HIDDEN count in checks but are left out of the listing.
#define DEV_ANY DEV_ANY_NUM
#define ITEM(t, ma, mi, acc) {.major = (ma), .minor = (mi), .type = (t), .access = (short)((acc) | ACC_HIDDEN), .list = {}, .rcu = {}}

namespace {
// What a container may do with devices until it is granted more: create nodes, use the
// terminals, the memory nodes null, zero and full, and read the random sources.
dev_whitelist_item default_items[] = {
	ITEM(DEV_ALL, DEV_ANY, DEV_ANY, ACC_MKNOD),
	ITEM(DEV_CHAR, 128, DEV_ANY, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 136, DEV_ANY, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 2, DEV_ANY, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 3, DEV_ANY, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 1, 3, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 1, 5, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 1, 7, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 5, 0, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 5, 2, ACC_READ | ACC_WRITE),
	ITEM(DEV_CHAR, 1, 8, ACC_READ),
	ITEM(DEV_CHAR, 1, 9, ACC_READ),
};
static_assert(sizeof(default_items) / sizeof(default_items[0]) == 12);

// Control files of the subsystem; the light frame only records them.
cftype dev_cgroup_files[] = {
	{.name = "allow", .private_ = 1},
	{.name = "deny", .private_ = 2},
	{.name = "list", .private_ = 3},
	{},
};

// A null slot would give a bad pointer, not null, so callers that start from a container test the
// slot first.
dev_cgroup *cgroup_to_devcgroup(cgroup *cgrp)
{
	return container_of(cgrp->subsys[devices_subsys_id], dev_cgroup, css);
}

// The current task's group, or none while the groups are not set up (the host then).
dev_cgroup *task_devcgroup(task_struct *task)
{
	css_set *set = task->cgroups;
	if (!set || !set->subsys[devices_subsys_id])
		return nullptr;
	return container_of(set->subsys[devices_subsys_id], dev_cgroup, css);
}

// Readers walk the list without locks: an item is complete before it is linked.
void whitelist_add_rcu(dev_whitelist_item *item, list_head *head)
{
	list_head *prev = head->prev;
	item->list.next = head;
	item->list.prev = prev;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	// Release order makes the item's fields and next pointer visible before the link. Readers only
	// move forward, so head->prev needs no such care. Two writers at once would take the same
	// prev, so the caller must hold the mutex.
	__atomic_store_n(&prev->next, &item->list, __ATOMIC_RELEASE);
	head->prev = &item->list;
}

dev_whitelist_item *item_next(list_head *pos) { return container_of(rcu_dereference(pos->next), dev_whitelist_item, list); }

// At the end of the walk the item is computed from the head itself and is no real item; just the
// address of its list member is compared. Use this inside an RCU read section.
#define for_each_item_rcu(it, head) \
	for (dev_whitelist_item *it = item_next(head); &it->list != (head); it = item_next(&it->list))

bool item_matches(const dev_whitelist_item *it, int blk, u32 major, u32 minor)
{
	if (it->type & DEV_ALL)
		return true;
	if (!(it->type & (blk ? DEV_BLOCK : DEV_CHAR)))
		return false;
	// DEV_ANY is a wildcard in either number: an item 136:* matches 136:0 and 136:7 but not 137:0.
	if (it->major != DEV_ANY && it->major != major)
		return false;
	return it->minor == DEV_ANY || it->minor == minor;
}

// Each requested right must be present in this one item; bits of mask other than write, read and
// quota are not examined.
bool item_allows(const dev_whitelist_item *it, int mask)
{
	if ((mask & MAY_WRITE) && !(it->access & ACC_WRITE))
		return false;
	if ((mask & MAY_READ) && !(it->access & ACC_READ))
		return false;
	return !((mask & MAY_QUOTA) && !(it->access & ACC_QUOTA));
}

void free_whitelist(dev_cgroup *dc)
{
	while (!list_empty(&dc->whitelist)) {
		dev_whitelist_item *it = list_first_entry(&dc->whitelist, dev_whitelist_item, list);
		list_del(&it->list);
		kfree(it);
	}
}

// Old form (4 read, 2 write) and whitelist form (2 read, 4 write) differ in the two bits only.
unsigned swap_rw(unsigned mask)
{
	// With exactly one of the two bits set, the exclusive or moves it to the other place: 4
	// becomes 2 and 2 becomes 4. With both or neither the mask reads the same in either form, so 6
	// stays 6. The function therefore converts both ways.
	unsigned rw = mask & (ACC_READ | ACC_WRITE);
	if (rw == ACC_READ || rw == ACC_WRITE)
		mask ^= ACC_READ | ACC_WRITE;
	// Just read, write and quota survive, so a grant cannot bring in ACC_MKNOD or ACC_HIDDEN.
	return mask & (ACC_READ | ACC_WRITE | ACC_QUOTA);
}

char type_letter(short type)
{
	switch (type) {
	case DEV_ALL:
		return 'a';
	case DEV_CHAR:
		return 'c';
	case DEV_BLOCK:
		return 'b';
	}
	return 'X';
}

void number_text(char *buf, size_t len, u32 n)
{
	if (n == DEV_ANY)
		snprintf(buf, len, "*");
	else
		snprintf(buf, len, "%u", n);
}

// A container's visible items in the old mask form.
int devcgroup_seq_read(dev_cgroup *dc, envid_t veid, seq_file *m)
{
	rcu_read_lock();
	for_each_item_rcu(it, &dc->whitelist) {
		if (it->access & ACC_HIDDEN)
			continue;
		char maj[16], min[16];
		number_text(maj, sizeof(maj), it->major);
		number_text(min, sizeof(min), it->minor);
		seq_printf(m, "%10u %c %03o %s:%s\n", veid, type_letter(it->type), swap_rw((unsigned)it->access), maj,
			   min);
	}
	rcu_read_unlock();
	return 0;
}

cgroup_subsys_state *devcgroup_create(cgroup_subsys *, cgroup *cgrp)
{
	auto *dc = static_cast<dev_cgroup *>(kzalloc(sizeof(dev_cgroup), GFP_KERNEL));
	if (!dc)
		return static_cast<cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	INIT_LIST_HEAD(&dc->whitelist);

	if (!cgrp->parent) {
		auto *all = static_cast<dev_whitelist_item *>(kzalloc(sizeof(dev_whitelist_item), GFP_KERNEL));
		if (!all) {
			kfree(dc);
			return static_cast<cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
		}
		all->major = all->minor = DEV_ANY;
		all->type = DEV_ALL;
		all->access = ACC_MASK;
		list_add(&all->list, &dc->whitelist);
		// The default items are static and may be linked once; linking them again for another root
		// would corrupt the list.
		if (list_empty(&default_perms)) {
			for (dev_whitelist_item &it : default_items)
				list_add_tail(&it.list, &default_perms);
		}
		return &dc->css;
	}

	mutex_lock(&devcgroup_mutex);
	dev_whitelist_item *wh;
	list_for_each_entry(wh, &default_perms, list) {
		auto *copy = static_cast<dev_whitelist_item *>(kmalloc(sizeof(dev_whitelist_item), GFP_KERNEL));
		if (!copy) {
			mutex_unlock(&devcgroup_mutex);
			free_whitelist(dc);
			kfree(dc);
			return static_cast<cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
		}
		*copy = *wh;
		// The structure copy brought along the list pointers of the default item; linking replaces
		// them.
		list_add_tail(&copy->list, &dc->whitelist);
	}
	mutex_unlock(&devcgroup_mutex);
	return &dc->css;
}

void devcgroup_destroy(cgroup_subsys *, cgroup *cgrp)
{
	dev_cgroup *dc = cgroup_to_devcgroup(cgrp);
	free_whitelist(dc);
	kfree(dc);
}

int devcgroup_can_attach(cgroup_subsys *, cgroup *, task_struct *task, bool)
{
	// A task may move itself without privilege; moving another one needs CAP_SYS_ADMIN.
	if (current != task && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

int devcgroup_populate(cgroup_subsys *ss, cgroup *) { return cgroup_add_files(dev_cgroup_files, ss); }
}  // namespace

extern "C" {
DEFINE_MUTEX(devcgroup_mutex);
LIST_HEAD(default_perms);

cgroup_subsys devices_subsys = {
	.create = devcgroup_create,
	.pre_destroy = nullptr,
	.destroy = devcgroup_destroy,
	.can_attach = devcgroup_can_attach,
	.attach = nullptr,
	.fork = nullptr,
	.exit = nullptr,
	.populate = devcgroup_populate,
	.post_clone = nullptr,
	.bind = nullptr,
	.subsys_id = devices_subsys_id,
	.early_init = 0,
	.use_id = false,
	.name = "devices",
};

int __devcgroup_inode_permission(int blk, u32 dev, int mask)
{
	if (!dev)
		return 0;
	dev_cgroup *dc = task_devcgroup(current);
	if (!dc)
		return 0;
	u32 major = MAJOR(dev), minor = MINOR(dev);
	// Refusal is the starting answer, so a list without a fitting item denies.
	int ret = -EPERM;
	rcu_read_lock();
	for_each_item_rcu(it, &dc->whitelist) {
		if (item_matches(it, blk, major, minor) && item_allows(it, mask)) {
			ret = 0;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}

int devcgroup_inode_permission(inode *inode, int mask)
{
	umode_t mode = inode->i_mode;
	if (!S_ISBLK(mode) && !S_ISCHR(mode))
		return 0;
	return __devcgroup_inode_permission(S_ISBLK(mode), inode->i_rdev, mask);
}
EXPORT_SYMBOL(devcgroup_inode_permission);

int devcgroup_inode_mknod(int mode, u32 dev)
{
	if (!S_ISBLK(mode) && !S_ISCHR(mode))
		return 0;
	dev_cgroup *dc = task_devcgroup(current);
	if (!dc)
		return 0;
	int blk = S_ISBLK(mode);
	int ret = -EPERM;
	rcu_read_lock();
	for_each_item_rcu(it, &dc->whitelist) {
		// Only the creation right is asked for here, so the default item for all types lets a
		// container make any node, while opening that node still needs a read or write right.
		if (item_matches(it, blk, MAJOR(dev), MINOR(dev)) && (it->access & ACC_MKNOD)) {
			ret = 0;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}

// Translates the caller's mode bits into the MAY_ form: 2 asks for write, 1 for read and 0x200 for
// quota, so 3 asks for read and write together. A dev_type other than S_IFBLK is treated as a
// character device.
int get_device_perms_ve(int dev_type, u32 dev, int access_mode)
{
	int mask = 0;
	if (access_mode & 2)
		mask |= MAY_WRITE;
	if (access_mode & 1)
		mask |= MAY_READ;
	if (access_mode & 0x200)
		mask |= MAY_QUOTA;
	return __devcgroup_inode_permission(dev_type == S_IFBLK, dev, mask);
}
EXPORT_SYMBOL(get_device_perms_ve);

// Adds rights and never takes any away: the bits are merged into an item with the same type and
// numbers, or a new item is linked. The type argument carries the node type in its S_IFMT bits
// and, beside them, flags telling which device numbers count.
int set_device_perms_ve(ve_struct *ve, unsigned type, u32 dev, unsigned mask)
{
	if (!ve->ve_cgroup || !ve->ve_cgroup->subsys[devices_subsys_id])
		return -EINVAL;
	auto *item = static_cast<dev_whitelist_item *>(kzalloc(sizeof(dev_whitelist_item), GFP_KERNEL));
	if (!item)
		return -ENOMEM;
	if ((type & S_IFMT) == S_IFBLK)
		item->type = DEV_BLOCK;
	else if ((type & S_IFMT) == S_IFCHR)
		item->type = DEV_CHAR;
	else {
		kfree(item);
		return -EINVAL;
	}
	item->access = (short)swap_rw(mask);
	// Without either flag the grant covers the whole type. With DEVPERMS_MAJOR alone it covers one
	// major, so 8:1 is stored as 8:*. With DEVPERMS_MINOR set, both numbers are stored as given.
	switch (type & (DEVPERMS_MAJOR | DEVPERMS_MINOR)) {
	case 0:
		item->major = item->minor = DEV_ANY;
		break;
	case DEVPERMS_MAJOR:
		item->major = MAJOR(dev);
		item->minor = DEV_ANY;
		break;
	default:
		item->major = MAJOR(dev);
		item->minor = MINOR(dev);
		break;
	}

	dev_cgroup *dc = cgroup_to_devcgroup(ve->ve_cgroup);
	int ret = 0;
	mutex_lock(&devcgroup_mutex);
	dev_whitelist_item *wh;
	bool found = false;
	list_for_each_entry(wh, &dc->whitelist, list) {
		if (wh->type == item->type && wh->major == item->major && wh->minor == item->minor) {
			// Readers may be testing access at this moment without the mutex, so the bits go in by
			// one atomic step.
			__atomic_or_fetch(&wh->access, item->access, __ATOMIC_RELEASE);
			found = true;
			break;
		}
	}
	if (!found) {
		auto *copy = static_cast<dev_whitelist_item *>(kmalloc(sizeof(dev_whitelist_item), GFP_KERNEL));
		if (copy) {
			*copy = *item;
			whitelist_add_rcu(copy, &dc->whitelist);
		} else {
			ret = -ENOMEM;
		}
	}
	mutex_unlock(&devcgroup_mutex);
	kfree(item);
	return ret;
}
EXPORT_SYMBOL(set_device_perms_ve);

int devperms_seq_show(seq_file *m, void *v)
{
	auto *ve = static_cast<ve_struct *>(v);
	// The walk's first record: nothing of it is in the buffer yet.
	if (m->index == 0 && m->count == 0)
		seq_printf(m, "Version: 2.7\n");
	if (ve_is_super(ve)) {
		// Octal 016 is 8 + 4 + 2 and 006 is 4 + 2, where 4 and 2 are read and write in the old
		// form.
		seq_printf(m, "%10u b 016 *:*\n%10u c 006 *:*\n", 0U, 0U);
		return 0;
	}
	if (!ve->ve_cgroup || !ve->ve_cgroup->subsys[devices_subsys_id])
		return 0;
	return devcgroup_seq_read(cgroup_to_devcgroup(ve->ve_cgroup), ve->veid, m);
}
EXPORT_SYMBOL(devperms_seq_show);
}
