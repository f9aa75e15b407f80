// The block-I/O controller: a weight per control group (the host's root group and one group per
// container), handed to every scheduler policy's groups, and the disk time and sectors those
// groups were charged.
#include <quorv/blk-cgroup.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

namespace {

// Passes weights down from control groups to the policies' groups and collects their usage for
// reading. A policy registers its hooks, links its groups with blkiocg_add_blkio_group and finds
// them again by key; changing a weight or destroying a control group walks the linked groups and
// calls the hooks. blkio_list_lock guards the policy list and, where both are held, is taken
// before a control group's own lock, which guards changes to its group list. Lookups and
// statistics walk the group list without that lock.
DEFINE_SPINLOCK(blkio_list_lock);
LIST_HEAD(blkio_list);

blkio_cgroup *css_to_blkcg(cgroup_subsys_state *css) { return container_of(css, blkio_cgroup, css); }

blkio_group *blkg_of(hlist_node *n) { return container_of(n, blkio_group, blkcg_node); }

cgroup_subsys_state *blkiocg_create(cgroup_subsys *, cgroup *cg)
{
	// The root's state is a static object, which is why blkiocg_destroy returns early for it.
	if (!cg->parent)
		return &blkio_root_cgroup.css;
	// Only the root's children: the light frame has one level of groups.
	if (cg->parent->parent)
		return (cgroup_subsys_state *)ERR_PTR(-EINVAL);
	blkio_cgroup *blkcg = (blkio_cgroup *)kzalloc(sizeof(*blkcg), GFP_KERNEL);
	if (!blkcg)
		return (cgroup_subsys_state *)ERR_PTR(-ENOMEM);
	blkcg->weight = BLKIO_WEIGHT_DEFAULT;
	spin_lock_init(&blkcg->lock);
	blkcg->blkg_list.first = nullptr;
	return &blkcg->css;
}

void blkiocg_destroy(cgroup_subsys *ss, cgroup *cg)
{
	blkio_cgroup *blkcg = cgroup_to_blkio_cgroup(cg);
	if (blkcg == &blkio_root_cgroup)
		return;
	// Each pass takes the first group afresh, because the lock is dropped before the policies are
	// called. blkiocg_set_weight takes blkio_list_lock first, so taking it here with the group
	// lock held would invert the order.
	for (;;) {
		unsigned long flags;
		spin_lock_irqsave(&blkcg->lock, flags);
		hlist_node *n = blkcg->blkg_list.first;
		if (!n) {
			spin_unlock_irqrestore(&blkcg->lock, flags);
			break;
		}
		blkio_group *blkg = blkg_of(n);
		void *key = blkg->key;
		hlist_del_init(&blkg->blkcg_node);
		// A zero id tells blkiocg_del_blkio_group that the group is already unlinked, so it
		// returns 1 and leaves the list alone.
		blkg->blkcg_id = 0;
		spin_unlock_irqrestore(&blkcg->lock, flags);
		// The policies drop their groups; a group's queues may keep it a while longer.
		spin_lock(&blkio_list_lock);
		for (blkio_policy_type *p : list_entries(&blkio_list, &blkio_policy_type::list))
			p->ops.blkio_unlink_group_fn(key, blkg);
		spin_unlock(&blkio_list_lock);
	}
	free_css_id(ss, &blkcg->css);
	kfree(blkcg);
}

int blkiocg_can_attach(cgroup_subsys *, cgroup *, task_struct *tsk, bool)
{
	int ret = 0;
	task_lock(tsk);
	io_context *ioc = tsk->io_context;
	// If one of several tasks sharing a context moved alone, the context would belong to two
	// groups, so the move is refused.
	if (ioc && __atomic_load_n(&ioc->nr_tasks, __ATOMIC_SEQ_CST) > 1)
		ret = -EINVAL;
	task_unlock(tsk);
	return ret;
}

void blkiocg_attach(cgroup_subsys *, cgroup *, cgroup *, task_struct *tsk, bool)
{
	task_lock(tsk);
	// The move is just flagged on the context; its existing groups and queues are not touched
	// here.
	if (tsk->io_context)
		tsk->io_context->cgroup_changed = 1;
	task_unlock(tsk);
}

enum { BLKIO_FILE_WEIGHT = 1, BLKIO_FILE_TIME = 2, BLKIO_FILE_SECTORS = 3 };
cftype blkio_files[] = {
	{.name = "weight", .private_ = BLKIO_FILE_WEIGHT},
	{.name = "time", .private_ = BLKIO_FILE_TIME},
	{.name = "sectors", .private_ = BLKIO_FILE_SECTORS},
};

int blkiocg_populate(cgroup_subsys *ss, cgroup *) { return cgroup_add_files(blkio_files, ss); }

// One "major:minor value" line per group that belongs to a disk.
int blkiocg_stat_read(cgroup *cg, char *buf, size_t size, unsigned long blkio_group::*field)
{
	if (!cgroup_lock_live_group(cg))
		return -ENODEV;
	blkio_cgroup *blkcg = cgroup_to_blkio_cgroup(cg);
	size_t len = 0;
	rcu_read_lock();
	for (hlist_node *n = blkcg->blkg_list.first; n; n = n->next) {
		blkio_group *blkg = blkg_of(n);
		if (!blkg->dev)
			continue;
		int w = snprintf(buf + len, size - len, "%u:%u %lu\n", MAJOR(blkg->dev), MINOR(blkg->dev),
				 blkg->*field);
		// snprintf returns the length it wanted. A line that does not fit together with its
		// terminator ends the output and is not counted: with 10 bytes left, a line of 10
		// characters is dropped.
		if (w < 0 || (size_t)w >= size - len)
			break;
		len += (size_t)w;
	}
	rcu_read_unlock();
	cgroup_unlock();
	return (int)len;
}

}  // namespace

extern "C" {

blkio_cgroup blkio_root_cgroup = {
	.css = {},
	.weight = 2 * BLKIO_WEIGHT_DEFAULT,
	.lock = __SPIN_LOCK_UNLOCKED(blkio_root_cgroup.lock),
	.blkg_list = HLIST_HEAD_INIT,
};

// use_id is needed because a group stores its owner as a css id, which blkiocg_del_blkio_group
// looks up again.
cgroup_subsys blkio_subsys = {
	.create = blkiocg_create,
	.pre_destroy = nullptr,
	.destroy = blkiocg_destroy,
	.can_attach = blkiocg_can_attach,
	.attach = blkiocg_attach,
	.fork = nullptr,
	.exit = nullptr,
	.populate = blkiocg_populate,
	.post_clone = nullptr,
	.bind = nullptr,
	.subsys_id = blkio_subsys_id,
	.early_init = 0,
	.use_id = true,
	.name = "blkio",
};

blkio_cgroup *cgroup_to_blkio_cgroup(cgroup *cg) { return css_to_blkcg(cg->subsys[blkio_subsys_id]); }

// A task without cgroup state counts as a member of the root, so the result is not null.
blkio_cgroup *task_blkio_cgroup(task_struct *tsk)
{
	cgroup_subsys_state *css = tsk->cgroups ? tsk->cgroups->subsys[blkio_subsys_id] : nullptr;
	return css ? css_to_blkcg(css) : &blkio_root_cgroup;
}

// Takes a reference only while the count is above zero, so a group on its way out is not revived:
// 2 becomes 3, 0 gives false. A failed exchange reloads c and the loop tests it again. The root is
// not counted, and blkiocg_css_put skips it to match.
bool blkiocg_css_tryget(blkio_cgroup *blkcg)
{
	if (blkcg == &blkio_root_cgroup)
		return true;
	int c = __atomic_load_n(&blkcg->css.refcnt.counter, __ATOMIC_SEQ_CST);
	while (c > 0) {
		if (__atomic_compare_exchange_n(&blkcg->css.refcnt.counter, &c, c + 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			return true;
	}
	return false;
}

void blkiocg_css_put(blkio_cgroup *blkcg)
{
	if (blkcg != &blkio_root_cgroup)
		__css_put(&blkcg->css);
}

void blkio_policy_register(blkio_policy_type *blkiop)
{
	spin_lock(&blkio_list_lock);
	list_add_tail(&blkiop->list, &blkio_list);
	spin_unlock(&blkio_list_lock);
}

void blkio_policy_unregister(blkio_policy_type *blkiop)
{
	spin_lock(&blkio_list_lock);
	list_del_init(&blkiop->list);
	spin_unlock(&blkio_list_lock);
}
EXPORT_SYMBOL(blkio_policy_unregister);

// The key and id are stored before the fence, so a reader that finds the node sees them. dev comes
// last; until then blkiocg_stat_read skips the group, as it does for any group whose dev is zero.
void blkiocg_add_blkio_group(blkio_cgroup *blkcg, blkio_group *blkg, void *key, u32 dev)
{
	unsigned long flags;
	spin_lock_irqsave(&blkcg->lock, flags);
	blkg->key = key;
	blkg->blkcg_id = css_id(&blkcg->css);
	__atomic_thread_fence(__ATOMIC_RELEASE);  // readers walk the list without the lock
	hlist_add_head(&blkg->blkcg_node, &blkcg->blkg_list);
	spin_unlock_irqrestore(&blkcg->lock, flags);
	blkg->dev = dev;
}

int blkiocg_del_blkio_group(blkio_group *blkg)
{
	int ret = 1;
	rcu_read_lock();
	unsigned short id = blkg->blkcg_id;
	cgroup_subsys_state *css = id ? css_lookup(&blkio_subsys, id) : nullptr;
	if (css) {
		blkio_cgroup *blkcg = css_to_blkcg(css);
		unsigned long flags;
		spin_lock_irqsave(&blkcg->lock, flags);
		// Tested again under the lock, because blkiocg_destroy may have unlinked the group after
		// its id was read. A return of 0 means that this call did the unlinking.
		if (!hlist_unhashed(&blkg->blkcg_node)) {
			hlist_del_init(&blkg->blkcg_node);
			blkg->blkcg_id = 0;
			ret = 0;
		}
		spin_unlock_irqrestore(&blkcg->lock, flags);
	}
	rcu_read_unlock();
	return ret;
}

// Takes no lock, so the caller must keep the groups from being freed during the walk and while it
// uses the result.
blkio_group *blkiocg_lookup_group(blkio_cgroup *blkcg, void *key)
{
	for (hlist_node *n = __atomic_load_n(&blkcg->blkg_list.first, __ATOMIC_ACQUIRE); n;
	     n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE)) {
		blkio_group *blkg = blkg_of(n);
		if (blkg->key == key)
			return blkg;
	}
	return nullptr;
}

// The additions are plain, so callers must serialise updates to the same group.
void blkiocg_update_blkio_group_stats(blkio_group *blkg, unsigned long time, unsigned long sectors)
{
	blkg->time += time;
	blkg->sectors += sectors;
}

int blkiocg_set_weight(cgroup *cg, u64 val)
{
	if (val < BLKIO_WEIGHT_MIN || val > BLKIO_WEIGHT_MAX)
		return -EINVAL;
	blkio_cgroup *blkcg = cgroup_to_blkio_cgroup(cg);
	// Both locks are held across the walk, so no group joins or leaves and no policy unregisters
	// while the weight is handed out. The hooks therefore run with interrupts off and must not
	// sleep.
	spin_lock(&blkio_list_lock);
	spin_lock_irq(&blkcg->lock);
	blkcg->weight = (unsigned int)val;
	for (hlist_node *n = blkcg->blkg_list.first; n; n = n->next)
		for (blkio_policy_type *p : list_entries(&blkio_list, &blkio_policy_type::list))
			p->ops.blkio_update_group_weight_fn(blkg_of(n), blkcg->weight);
	spin_unlock_irq(&blkcg->lock);
	spin_unlock(&blkio_list_lock);
	return 0;
}
EXPORT_SYMBOL(blkiocg_set_weight);

u64 blkiocg_weight_read(cgroup *cg) { return cgroup_to_blkio_cgroup(cg)->weight; }
EXPORT_SYMBOL(blkiocg_weight_read);

int blkiocg_time_read(cgroup *cg, char *buf, size_t size)
{
	return blkiocg_stat_read(cg, buf, size, &blkio_group::time);
}
EXPORT_SYMBOL(blkiocg_time_read);

int blkiocg_sectors_read(cgroup *cg, char *buf, size_t size)
{
	return blkiocg_stat_read(cg, buf, size, &blkio_group::sectors);
}
EXPORT_SYMBOL(blkiocg_sectors_read);
}
