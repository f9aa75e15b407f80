// Dentry charges: a dentry is charged when it is allocated and while it is in use, released
// when its last use ends, and its parent's use goes with it.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/fs_inode.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/errno.h>
#include <quorv/spinlock.h>

namespace {
rw_semaphore ub_dentry_alloc_sem;
bool ub_dentry_alloc_sem_ready;

int inuse_add(dentry *d, int n)
{
	return __atomic_add_fetch(&d->dentry_bc.d_inuse.counter, n, __ATOMIC_SEQ_CST);
}

// Charges the dentry's size to the current beancounter, which it keeps a reference on; a
// task without one (early boot) charges nothing.
int ub_dentry_take_charge(dentry *d, enum ub_severity strict)
{
	user_beancounter *ub = current->exec_ub;
	d->dentry_bc.d_ub = nullptr;
	if (!ub)
		return 0;
	get_beancounter(ub);
	if (charge_dcache(ub, d->dentry_bc.d_ubsize, strict)) {
		put_beancounter(ub);
		return -ENOMEM;
	}
	d->dentry_bc.d_ub = ub;
	return 0;
}

void ub_dentry_parent_use(dentry *d)
{
	if (IS_ROOT(d))
		return;
	BUG_ON(inuse_add(d->d_parent, 1) == 0);
}
}  // namespace

extern "C" {
void ub_dentry_drop_charge(dentry *d)
{
	user_beancounter *ub = d->dentry_bc.d_ub;
	if (!ub)
		return;
	uncharge_dcache(ub, d->dentry_bc.d_ubsize);
	put_beancounter(ub);
	d->dentry_bc.d_ub = nullptr;
}

int __ub_dentry_alloc(dentry *d)
{
	// the inode the dentry will pin, the dentry, and an outside name
	d->dentry_bc.d_ubsize = sizeof(inode) + sizeof(dentry);
	if (d->d_name.name != d->d_iname)
		d->dentry_bc.d_ubsize += ksize(d->d_name.name);
	if (ub_dentry_take_charge(d, UB_HARD))
		return -ENOMEM;
	d->dentry_bc.d_inuse.counter = 0;
	return 0;
}

int __ub_dentry_charge(dentry *d)
{
	if (inuse_add(d, 1) != 0)
		return 0;
	if (ub_dentry_take_charge(d, UB_SOFT) == 0) {
		ub_dentry_parent_use(d);
		return 0;
	}
	// Over the soft limit the use is charged by force. If nobody else holds the dentry it is
	// dropped from the hash instead, so that the caller looks the name up again through the
	// file system, whose new dentry meets the hard limit.
	ub_dentry_take_charge(d, UB_FORCE);
	ub_dentry_parent_use(d);
	if (!spin_trylock(&dcache_lock))
		return 0;
	if (!list_empty(&d->d_subdirs)) {
		// The caller's reference keeps the dentry while its unused children go.
		spin_unlock(&d->d_lock);
		spin_unlock(&dcache_lock);
		shrink_dcache_parent(d);
		spin_lock(&dcache_lock);
		spin_lock(&d->d_lock);
	}
	if (__atomic_load_n(&d->d_count.counter, __ATOMIC_SEQ_CST) == 1) {
		__d_drop(d);
		spin_unlock(&dcache_lock);
		return -1;
	}
	spin_unlock(&dcache_lock);
	return 0;
}

void __ub_dentry_charge_nofail(dentry *d)
{
	for (;;) {
		if (inuse_add(d, 1) != 0)
			return;
		(void)ub_dentry_take_charge(d, UB_FORCE);
		if (IS_ROOT(d))
			return;
		d = d->d_parent;
	}
}

void __ub_dentry_uncharge(dentry *d)
{
	for (;;) {
		if (inuse_add(d, -1) >= 0)
			return;
		ub_dentry_drop_charge(d);
		if (IS_ROOT(d))
			return;
		d = d->d_parent;
	}
}

void __ub_dentry_alloc_start(void)
{
	if (!ub_dentry_alloc_sem_ready) {
		init_rwsem(&ub_dentry_alloc_sem);
		ub_dentry_alloc_sem_ready = true;
	}
	down_read(&ub_dentry_alloc_sem);
	current->task_bc.dentry_alloc = 1;
}

void __ub_dentry_alloc_end(void)
{
	current->task_bc.dentry_alloc = 0;
	up_read(&ub_dentry_alloc_sem);
}

// Waits for the dentry allocations that started before the call.
void ub_dentry_alloc_sync(void)
{
	if (!ub_dentry_alloc_sem_ready) {
		init_rwsem(&ub_dentry_alloc_sem);
		ub_dentry_alloc_sem_ready = true;
	}
	down_write(&ub_dentry_alloc_sem);
	up_write(&ub_dentry_alloc_sem);
}
}
