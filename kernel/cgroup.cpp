// Light control groups: the host's group and set, a group per container with one state of
// each subsystem, task sets at fork and exit, and group ids.
#include <quorv/blk-cgroup.h>
#include <quorv/bug.h>
#include <quorv/cgroup.h>
#include <quorv/device_cgroup.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/idr.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/ve.h>

extern "C" {
// The host's group and the parent of every container group. It is static, like its set, so neither
// may go through fini_ve_cgroups, which frees both.
cgroup init_cgroup;
css_set init_css_set = {.refcount = ATOMIC_INIT(1), .subsys = {}};
// The position here must equal the subsystem's subsys_id: states are stored by position, but
// css_lookup finds them by subsys_id. Loops skip null entries.
cgroup_subsys *cgroup_subsys_list[CGROUP_SUBSYS_COUNT] = {&devices_subsys, &net_cls_subsys, &blkio_subsys};
}

namespace {
DEFINE_IDR(cgroup_idr);
// Guards cgroup_idr, both changes and lookups.
DEFINE_SPINLOCK(cgroup_idr_lock);
DEFINE_SPINLOCK(cgroup_cft_lock);
cftype *subsys_cftypes[CGROUP_SUBSYS_COUNT];

int init_cgroup_id(cgroup *cg)
{
	// Memory is reserved before the lock is taken, because a GFP_KERNEL allocation may sleep and a
	// spinlock holder may not.
	if (!idr_pre_get(&cgroup_idr, GFP_KERNEL))
		return -ENOMEM;
	int id;
	spin_lock(&cgroup_idr_lock);
	int err = idr_get_new_above(&cgroup_idr, cg, 1, &id);
	// Ids start at 1 and must fit the unsigned short that css_id returns. 65535 is accepted; 65536
	// would be cut to 0, so it is given back and reported as -ENOSPC.
	if (!err && id > 0xffff) {
		idr_remove(&cgroup_idr, id);
		err = -ENOSPC;
	}
	spin_unlock(&cgroup_idr_lock);
	if (err)
		return err;
	cg->cgroup_lite_id = id;
	return 0;
}

void fini_cgroup_id(cgroup *cg)
{
	spin_lock(&cgroup_idr_lock);
	idr_remove(&cgroup_idr, cg->cgroup_lite_id);
	spin_unlock(&cgroup_idr_lock);
}

// Creates one state per subsystem and enters it in both the group and the set. All or nothing: if
// the third create fails, the second and then the first are destroyed and their slots cleared.
int init_css_set_subsystems(cgroup *cg, css_set *set)
{
	int i;
	for (i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		cgroup_subsys *ss = cgroup_subsys_list[i];
		if (!ss)
			continue;
		cgroup_subsys_state *state = ss->create(ss, cg);
		if (IS_ERR(state))
			goto err;
		cg->subsys[i] = state;
		set->subsys[i] = state;
		// This one reference belongs to the group; fini_ve_cgroups expects to find just it.
		state->refcnt.counter = 1;
		state->cgroup = cg;
		continue;
err:
		int ret = (int)PTR_ERR(state);
		while (--i >= 0) {
			cgroup_subsys *done = cgroup_subsys_list[i];
			if (done)
				done->destroy(done, cg);
			cg->subsys[i] = nullptr;
			set->subsys[i] = nullptr;
		}
		return ret;
	}
	return 0;
}
}  // namespace

extern "C" {

// Only the pointer to the host set is put in place here. The states come later in cgroup_init, so
// a subsystem that asks for early setup cannot be served.
void cgroup_init_early(void)
{
	init_task.cgroups = &init_css_set;
	for (cgroup_subsys *ss : cgroup_subsys_list)
		BUG_ON(ss && ss->early_init);
}

int cgroup_init(void)
{
	ve0.ve_cgroup = &init_cgroup;
	ve0.ve_css_set = &init_css_set;
	idr_init(&cgroup_idr);
	// The idr is still empty, so the host group gets id 1.
	if (init_cgroup_id(&init_cgroup))
		panic("CG: Can't init initial cgroup id");
	if (init_css_set_subsystems(&init_cgroup, &init_css_set))
		panic("CG: Can't init initial set");
	return 0;
}

// The container's pointers are set only after everything has succeeded, so a failure leaves ve as
// it was. One exit serves all failures, since kfree ignores null; the id alone needs its own undo.
int init_ve_cgroups(ve_struct *ve)
{
	cgroup *cg = static_cast<cgroup *>(kzalloc(sizeof(cgroup), GFP_KERNEL));
	css_set *set = static_cast<css_set *>(kzalloc(sizeof(css_set), GFP_KERNEL));
	int err = -ENOMEM;
	if (!cg || !set)
		goto fail;
	err = init_cgroup_id(cg);
	if (err)
		goto fail;
	cg->parent = &init_cgroup;
	set->refcount.counter = 1;
	err = init_css_set_subsystems(cg, set);
	if (err) {
		fini_cgroup_id(cg);
		goto fail;
	}
	ve->ve_cgroup = cg;
	ve->ve_css_set = set;
	return 0;
fail:
	kfree(cg);
	kfree(set);
	return err;
}
EXPORT_SYMBOL(init_ve_cgroups);

void fini_ve_cgroups(ve_struct *ve)
{
	cgroup *cg = ve->ve_cgroup;
	css_set *set = ve->ve_css_set;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		cgroup_subsys *ss = cgroup_subsys_list[i];
		if (!ss)
			continue;
		cgroup_subsys_state *state = cg->subsys[i];
		BUG_ON(set->subsys[i] != state);
		// Runs before the count is read, so references that the callback drops are taken into
		// account.
		if (ss->pre_destroy)
			ss->pre_destroy(ss, cg);
		// A count above 1 means someone still uses the state. It is then left allocated and
		// reported instead of being destroyed under its user.
		if (__atomic_load_n(&state->refcnt.counter, __ATOMIC_SEQ_CST) == 1)
			ss->destroy(ss, cg);
		else
			printk(KERN_ERR "CG: leaking %d/%s subsys\n", (int)ve->veid, ss->name);
	}
	fini_cgroup_id(cg);
	kfree(cg);
	kfree(set);
	ve->ve_cgroup = nullptr;
	ve->ve_css_set = nullptr;
}
EXPORT_SYMBOL(fini_ve_cgroups);

// Two passes: every subsystem is asked before anything changes, so a refusal leaves the task in
// its old set. Attach callbacks run after the switch and get both the new and the old group. No
// reference on either set is taken or dropped.
int cgroup_set_task_css(task_struct *tsk, css_set *css)
{
	css_set *old = tsk->cgroups;
	if (old == css)
		return 0;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		cgroup_subsys *ss = cgroup_subsys_list[i];
		if (!ss || !ss->can_attach)
			continue;
		int err = ss->can_attach(ss, css->subsys[i]->cgroup, tsk, false);
		if (err)
			return err;
	}
	tsk->cgroups = css;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		cgroup_subsys *ss = cgroup_subsys_list[i];
		if (!ss || !ss->attach)
			continue;
		ss->attach(ss, css->subsys[i]->cgroup, old->subsys[i]->cgroup, tsk, false);
	}
	return 0;
}
EXPORT_SYMBOL(cgroup_set_task_css);

void cgroup_fork(task_struct *child) { child->cgroups = current->cgroups; }
// Falls back to the static host set, so an exiting task no longer points to a container set that
// fini_ve_cgroups will free.
void cgroup_exit(task_struct *tsk, int) { tsk->cgroups = &init_css_set; }
void cgroup_fork_callbacks(task_struct *) {}
void cgroup_post_fork(task_struct *) {}
// Takes no lock at all, so callers get no exclusion from it.
void cgroup_lock(void) {}
void cgroup_unlock(void) {}
void free_css_id(cgroup_subsys *, cgroup_subsys_state *) {}
bool cgroup_lock_live_group(cgroup *) { return true; }
int cgroup_is_removed(const cgroup *) { return 0; }
int cgroupstats_build(cgroupstats *, dentry *) { return -ENODATA; }

unsigned short css_id(cgroup_subsys_state *css) { return (unsigned short)css->cgroup->cgroup_lite_id; }

// The tree has two levels: the host group at 0 and all container groups directly below it.
unsigned short css_depth(cgroup_subsys_state *css) { return css->cgroup == &init_cgroup ? 0 : 1; }

// Just lowers the count; reaching zero frees nothing here.
void __css_put(cgroup_subsys_state *css) { __atomic_sub_fetch(&css->refcnt.counter, 1, __ATOMIC_SEQ_CST); }

// Gives null for an unknown id, and also for a group whose state is not created yet, because the
// id is handed out before the states.
cgroup_subsys_state *css_lookup(cgroup_subsys *ss, int id)
{
	BUG_ON(!ss->use_id);
	spin_lock(&cgroup_idr_lock);
	cgroup *cg = static_cast<cgroup *>(idr_find(&cgroup_idr, id));
	spin_unlock(&cgroup_idr_lock);
	return cg ? cg->subsys[ss->subsys_id] : nullptr;
}

int cgroup_path(const cgroup *cgrp, char *buf, int buflen)
{
	snprintf(buf, buflen, "/%d", cgrp->cgroup_lite_id);
	return 0;
}

// One table per subsystem: repeating the call with the same table is accepted, a different one is
// a bug.
int cgroup_add_files(cftype *cft, cgroup_subsys *ss)
{
	spin_lock(&cgroup_cft_lock);
	if (!subsys_cftypes[ss->subsys_id])
		subsys_cftypes[ss->subsys_id] = cft;
	BUG_ON(subsys_cftypes[ss->subsys_id] != cft);
	spin_unlock(&cgroup_cft_lock);
	return 0;
}

}
