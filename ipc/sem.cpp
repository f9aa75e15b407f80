// System V semaphore sets: all-or-nothing operation groups, the queue of blocked groups and
// the order they are retried in, per-process undo records applied at exit, and semctl.
#include "ctl.h"
#include "set_perm.h"
#include <asm/system.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/ipc.h>
#include <quorv/sem.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/nsproxy.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>


namespace {

// Runs semaphore groups against a set under that set's lock: try_atomic_semop either applies a
// group or reports that it would block, and a blocked caller queues itself on sem_pending and
// sleeps. Whatever changes values (a finished group, SETVAL, SETALL, exit_sem) then calls
// update_queue, which retries the sleepers and wakes those that are done. Undo records sit on two
// lists, one of the process and one of the set, so either side can find them when it goes away.
// Where both locks are needed, the set's lock is taken before the undo list's.
ipc_ids *sem_ids(ipc_namespace *ns) { return &ns->ids[IPC_SEM_IDS]; }
sem_array *sem_from_perm(kern_ipc_perm *p) { return container_of(p, sem_array, sem_perm); }

sem_array *sem_lock(ipc_namespace *ns, int id)
{
	kern_ipc_perm *p = ipc_lock(sem_ids(ns), id);
	// An error pointer is cast as it is; container_of could shift its value, and callers test the
	// result with IS_ERR.
	return IS_ERR(p) ? (sem_array *)p : sem_from_perm(p);
}

sem_array *sem_lock_check(ipc_namespace *ns, int id)
{
	kern_ipc_perm *p = ipc_lock_check(sem_ids(ns), id);
	return IS_ERR(p) ? (sem_array *)p : sem_from_perm(p);
}

void sem_unlock(sem_array *sma) { ipc_unlock(&sma->sem_perm); }

// Applied to a set that already exists: asking for fewer semaphores than it has is fine, asking
// for more is not. Against a set of 4, requests for 0 or 3 pass and 5 gives -EINVAL.
int sem_more_checks(kern_ipc_perm *ipcp, ipc_params *params)
{
	return params->u.nsems > sem_from_perm(ipcp)->sem_nsems ? -EINVAL : 0;
}

int sem_associate(kern_ipc_perm *, int) { return 0; }

int newary(ipc_namespace *ns, ipc_params *params)
{
	int nsems = params->u.nsems;
	// sys_semget lets a count of 0 through, since that is a valid way to look up an existing set;
	// creating one with no semaphores is refused here.
	if (!nsems)
		return -EINVAL;
	// The sum is made in 64 bits, so a large request cannot wrap past the limit.
	if ((long long)ns->used_sems + nsems > ns->sc_semmns)
		return -ENOSPC;
	// semmsl is the administrator's: keep the set's size from overflowing whatever it says.
	if (nsems > (0x7fffffff - (int)sizeof(sem_array) - 64) / (int)sizeof(sem))
		return -ENOMEM;
	// The set and its semaphores share one allocation, with the array right behind the struct.
	// Clearing it below gives the semaphores a starting value of 0 and the set a sem_otime of 0.
	int size = (int)sizeof(sem_array) + nsems * (int)sizeof(sem);
	auto *sma = static_cast<sem_array *>(ipc_rcu_alloc(size));
	if (!sma)
		return -ENOMEM;
	memset(sma, 0, (size_t)size);
	sma->sem_perm.mode = (u16)(params->flg & S_IRWXUGO);
	sma->sem_perm.key = params->key;
	// On success the set comes back locked, which is why the fields below can still be filled in
	// after it has an id. On failure there is nothing to unlock, only the allocation to drop, and
	// used_sems has not been touched yet.
	int id = ipc_addid(sem_ids(ns), &sma->sem_perm, ns->sc_semmni, params->id);
	if (id < 0) {
		ipc_rcu_putref(sma);
		return id;
	}
	ns->used_sems += nsems;
	sma->sem_base = reinterpret_cast<sem *>(sma + 1);
	INIT_LIST_HEAD(&sma->sem_pending);
	INIT_LIST_HEAD(&sma->list_id);
	sma->sem_nsems = nsems;
	sma->sem_ctime = (long)get_seconds();
	id = sma->sem_perm.id;
	sem_unlock(sma);
	return id;
}

const ipc_ops sem_ops = {.getnew = newary, .associate = sem_associate, .more_checks = sem_more_checks};

// Completes a blocked group: the status protocol lets the woken task finish without the lock.
void wake_up_sem_queue(sem_queue *q, int error)
{
	// Status 1 means a wake-up is under way. The queue entry lives on the sleeper's stack, so the
	// sleeper spins while it sees 1 and does not return before the final store. After that store
	// the entry may be gone, and the waker must not touch it again.
	__atomic_store_n(&q->status, 1, __ATOMIC_SEQ_CST);
	wake_up_process(q->sleeper);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&q->status, error, __ATOMIC_RELEASE);
}

// Retries blocked groups in queue order; the caller holds the set's lock. Say a semaphore rises
// from 0 to 1 with groups of -2 and -1 waiting: the first still blocks and is skipped, the second
// succeeds and is removed. As it altered the set, the scan restarts at the head, where -2 blocks
// again and the scan ends. Each restart follows a removal, so the loop is finite.
void update_queue(sem_array *sma)
{
	sem_queue *q = sma->sem_pending.next == &sma->sem_pending
			       ? nullptr
			       : container_of(sma->sem_pending.next, sem_queue, list);
	while (q) {
		int error = try_atomic_semop(sma, q->sops, q->nsops, q->undo, q->pid);
		if (error == 0)
			sma->sem_otime = (long)get_seconds();
		// Only a positive result leaves the group queued. A negative one, such as -ERANGE,
		// completes it as well and is handed to the sleeper as its error.
		if (error > 0) {
			list_head *n = q->list.next;
			q = n == &sma->sem_pending ? nullptr : container_of(n, sem_queue, list);
			continue;
		}
		// The follower is taken before the entry is unlinked; a completed altering group
		// may let earlier waiters go, so it restarts from the head instead.
		list_head *n = q->list.next;
		list_del(&q->list);
		if (q->alter)
			n = sma->sem_pending.next;
		wake_up_sem_queue(q, error);
		q = n == &sma->sem_pending ? nullptr : container_of(n, sem_queue, list);
	}
}

void free_un(rcu_head *head) { kfree(container_of(head, sem_undo, rcu)); }

// Removal: undo records forget the set, sleepers get EIDRM. Registry write-locked, set locked.
void freeary(ipc_namespace *ns, kern_ipc_perm *ipcp)
{
	sem_array *sma = sem_from_perm(ipcp);
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &sma->list_id) {
		sem_undo *un = container_of(pos, sem_undo, list_id);
		list_del(&un->list_id);
		// The process's list has its own lock, taken inside the set's lock. The id is set to -1
		// and the record unlinked in one locked step, so lookup_undo does not find a record of a
		// removed set.
		spin_lock(&un->ulp->lock);
		un->semid = -1;
		list_del(&un->list_proc);
		spin_unlock(&un->ulp->lock);
		call_rcu(&un->rcu, free_un);
	}
	list_for_each_safe(pos, tmp, &sma->sem_pending) {
		sem_queue *q = container_of(pos, sem_queue, list);
		list_del(&q->list);
		wake_up_sem_queue(q, -EIDRM);
	}
	ipc_rmid(sem_ids(ns), &sma->sem_perm);
	sem_unlock(sma);
	// The set is already unlocked, but its reference still keeps the memory readable. That
	// reference must therefore be dropped last.
	ns->used_sems -= sma->sem_nsems;
	ipc_rcu_putref(sma);
}

// Counts operations, not tasks: a single blocked group that lowers this semaphore twice adds 2. An
// operation counts even if another one in its group is what holds the group up. Those marked
// IPC_NOWAIT are left out.
int count_semncnt(sem_array *sma, unsigned short semnum)
{
	int semncnt = 0;
	list_head *pos;
	list_for_each(pos, &sma->sem_pending) {
		sem_queue *q = container_of(pos, sem_queue, list);
		for (int i = 0; i < q->nsops; i++)
			if (q->sops[i].sem_num == semnum && q->sops[i].sem_op < 0 &&
			    !(q->sops[i].sem_flg & IPC_NOWAIT))
				semncnt++;
	}
	return semncnt;
}

// The same count for operations that wait for zero.
int count_semzcnt(sem_array *sma, unsigned short semnum)
{
	int semzcnt = 0;
	list_head *pos;
	list_for_each(pos, &sma->sem_pending) {
		sem_queue *q = container_of(pos, sem_queue, list);
		for (int i = 0; i < q->nsops; i++)
			if (q->sops[i].sem_num == semnum && q->sops[i].sem_op == 0 &&
			    !(q->sops[i].sem_flg & IPC_NOWAIT))
				semzcnt++;
	}
	return semzcnt;
}

// The columns must stay in step with the header string that sem_init registers. The object is
// already locked by the iterator, so no lock is taken here.
int sysvipc_sem_proc_show(seq_file *s, void *it)
{
	sem_array *sma = sem_from_perm(static_cast<kern_ipc_perm *>(it));
	return seq_printf(s, "%10d %10d  %4o %10lu %5u %5u %5u %5u %10lu %10lu\n", sma->sem_perm.key,
			  sma->sem_perm.id, sma->sem_perm.mode, (unsigned long)sma->sem_nsems, sma->sem_perm.uid,
			  sma->sem_perm.gid, sma->sem_perm.cuid, sma->sem_perm.cgid, (unsigned long)sma->sem_otime,
			  (unsigned long)sma->sem_ctime);
}

long copy_semid_to_user(void __user *buf, semid64_ds *in, int version)
{
	if (version == IPC_64)
		return copy_to_user(buf, in, sizeof(*in)) ? -EFAULT : 0;
	// The older layout has narrower fields: times are cut to 32 bits and the semaphore count to
	// 16. Starting from zeroes keeps members that are not assigned from carrying stale stack
	// contents.
	semid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->sem_perm, &out.sem_perm);
	out.sem_otime = (s32)in->sem_otime;
	out.sem_ctime = (s32)in->sem_ctime;
	out.sem_nsems = (u16)in->sem_nsems;
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long copy_semid_from_user(ipc64_perm *out, void __user *buf, int version)
{
	return copy_set_perm_from_user(out, buf, version, &semid64_ds::sem_perm, &semid_ds::sem_perm);
}

long semctl_nolock(ipc_namespace *ns, int semid, int cmd, int version, void __user *arg)
{
	ipc_ids *ids = sem_ids(ns);
	switch (cmd) {
	case IPC_INFO:
	case SEM_INFO: {
		seminfo info = {};
		info.semmni = ns->sc_semmni;
		info.semmns = ns->sc_semmns;
		info.semmsl = ns->sc_semmsl;
		info.semopm = ns->sc_semopm;
		info.semvmx = SEMVMX;
		info.semmnu = SEMMNU;
		info.semmap = SEMMAP;
		info.semume = SEMUME;
		long max_id = ipcctl_info(ids, [&] {
			// SEM_INFO reuses two of the limit fields for live figures, the sets in use and the
			// semaphores they hold; IPC_INFO reports constants in the same places.
			if (cmd == SEM_INFO) {
				info.semusz = ids->in_use;
				info.semaem = ns->used_sems;
			} else {
				info.semusz = SEMUSZ;
				info.semaem = SEMAEM;
			}
		});
		if (copy_to_user(arg, &info, sizeof(info)))
			return -EFAULT;
		return max_id;
	}
	case IPC_STAT:
	case SEM_STAT: {
		auto fill = [](kern_ipc_perm *ipcp, semid64_ds *tbuf) {
			sem_array *sma = sem_from_perm(ipcp);
			tbuf->sem_otime = (u32)sma->sem_otime;
			tbuf->sem_ctime = (u32)sma->sem_ctime;
			tbuf->sem_nsems = (u32)sma->sem_nsems;
		};
		return ipcctl_stat(ids, semid, cmd, SEM_STAT, arg, version, &semid64_ds::sem_perm, fill,
				   copy_semid_to_user);
	}
	default:
		return -EINVAL;
	}
}

// Clears the adjustments of one semaphore (or all, with semnum -1) in every undo record.
void sem_clear_undo(sem_array *sma, int semnum)
{
	// The caller holds the set's lock, which guards list_id. Old adjustments must not outlive an
	// explicit assignment: if a process took 1 with SEM_UNDO, its adjustment is +1, and after a
	// SETVAL of 5 its exit would otherwise turn the value into 6.
	list_head *pos;
	list_for_each(pos, &sma->list_id) {
		sem_undo *un = container_of(pos, sem_undo, list_id);
		if (semnum < 0)
			memset(un->semadj, 0, sizeof(short) * (size_t)sma->sem_nsems);
		else
			un->semadj[semnum] = 0;
	}
}

// Handles the commands that need the set locked. GETALL and SETALL drop the lock part way and
// return by themselves; the others leave through out_unlock with the lock held. The count read
// into nsems stays valid across the gaps, as it is fixed when the set is created.
long semctl_main(ipc_namespace *ns, int semid, int semnum, int cmd, unsigned long arg)
{
	sem_array *sma = sem_lock_check(ns, semid);
	if (IS_ERR(sma))
		return PTR_ERR(sma);
	int nsems = sma->sem_nsems;
	long err = -EACCES;
	if (ipcperms(&sma->sem_perm, (cmd == SETVAL || cmd == SETALL) ? S_IWUGO : S_IRUGO))
		goto out_unlock;

	switch (cmd) {
	case GETALL: {
		u16 fast[SEMMSL_FAST];
		u16 *vals = fast;
		u16 __user *array = reinterpret_cast<u16 __user *>(arg);
		if (nsems > SEMMSL_FAST) {
			// A large set needs an allocated buffer, and allocating may sleep, so the spinlock is
			// dropped first. The extra reference keeps sma in memory meanwhile, but does not stop
			// its removal; hence the test of deleted once the lock is back.
			ipc_rcu_getref(sma);
			sem_unlock(sma);
			vals = static_cast<u16 *>(ipc_alloc((int)sizeof(u16) * nsems));
			ipc_lock_by_ptr(&sma->sem_perm);
			ipc_rcu_putref(sma);
			if (!vals) {
				err = -ENOMEM;
				goto out_unlock;
			}
			if (sma->sem_perm.deleted) {
				sem_unlock(sma);
				ipc_free(vals, (int)sizeof(u16) * nsems);
				return -EIDRM;
			}
		}
		// The values are gathered under the lock, so they form one consistent snapshot. The copy
		// to user space waits until after the unlock because it may fault and sleep.
		for (int i = 0; i < nsems; i++)
			vals[i] = (u16)sma->sem_base[i].semval;
		sem_unlock(sma);
		err = copy_to_user(array, vals, (unsigned long)nsems * sizeof(u16)) ? -EFAULT : 0;
		if (vals != fast)
			ipc_free(vals, (int)sizeof(u16) * nsems);
		return err;
	}
	case SETALL: {
		u16 fast[SEMMSL_FAST];
		u16 *vals = fast;
		// Here the lock is dropped for small sets too, since reading the user's array may sleep.
		ipc_rcu_getref(sma);
		sem_unlock(sma);
		if (nsems > SEMMSL_FAST) {
			vals = static_cast<u16 *>(ipc_alloc((int)sizeof(u16) * nsems));
			if (!vals) {
				ipc_lock_by_ptr(&sma->sem_perm);
				ipc_rcu_putref(sma);
				sem_unlock(sma);
				return -ENOMEM;
			}
		}
		err = 0;
		if (copy_from_user(vals, reinterpret_cast<u16 __user *>(arg), (unsigned long)nsems * sizeof(u16)))
			err = -EFAULT;
		// The whole array is checked before anything is stored, so one value above SEMVMX leaves
		// the set as it was.
		for (int i = 0; !err && i < nsems; i++)
			if (vals[i] > SEMVMX)
				err = -ERANGE;
		ipc_lock_by_ptr(&sma->sem_perm);
		ipc_rcu_putref(sma);
		if (!err && sma->sem_perm.deleted)
			err = -EIDRM;
		if (!err) {
			for (int i = 0; i < nsems; i++)
				sma->sem_base[i].semval = vals[i];
			// Waiters are retried last, once all new values are in place and the old adjustments
			// are gone. Running update_queue earlier would judge groups against a half-written
			// set.
			sem_clear_undo(sma, -1);
			sma->sem_ctime = (long)get_seconds();
			update_queue(sma);
		}
		sem_unlock(sma);
		if (vals != fast)
			ipc_free(vals, (int)sizeof(u16) * nsems);
		return err;
	}
	default:
		break;
	}

	// The remaining commands act on one semaphore, so the index is checked before sem_base is
	// touched. A set of 3 accepts 0 to 2.
	err = -EINVAL;
	if (semnum < 0 || semnum >= nsems)
		goto out_unlock;
	{
		sem *curr = &sma->sem_base[semnum];
		switch (cmd) {
		case GETVAL:
			err = curr->semval;
			break;
		case GETPID:
			err = curr->sempid;
			break;
		case GETNCNT:
			err = count_semncnt(sma, (unsigned short)semnum);
			break;
		case GETZCNT:
			err = count_semzcnt(sma, (unsigned short)semnum);
			break;
		case SETVAL: {
			int val = (int)arg;
			err = -ERANGE;
			if (val > SEMVMX || val < 0)
				break;
			sem_clear_undo(sma, semnum);
			curr->semval = val;
			curr->sempid = task_tgid_vnr(current);
			sma->sem_ctime = (long)get_seconds();
			update_queue(sma);
			err = 0;
			break;
		}
		default:
			err = -EINVAL;
		}
	}
out_unlock:
	sem_unlock(sma);
	return err;
}

// The user's structure is read first, before ipcctl_down is given the callbacks that work on the
// set. For IPC_RMID perm simply stays zero. The remove callback goes through freeary, which
// unlocks the set and drops it, whereas set leaves the set in place.
long semctl_down(ipc_namespace *ns, int semid, int cmd, int version, void __user *arg)
{
	ipc64_perm perm = {};
	if (cmd == IPC_SET && copy_semid_from_user(&perm, arg, version))
		return -EFAULT;
	auto remove = [ns](kern_ipc_perm *ipcp) { freeary(ns, ipcp); };
	auto set = [&perm](kern_ipc_perm *ipcp) -> long {
		ipc_update_perm(&perm, ipcp);
		sem_from_perm(ipcp)->sem_ctime = (long)get_seconds();
		return 0;
	};
	return ipcctl_down(sem_ids(ns), semid, cmd, &perm, 0, remove, set);
}

// Gives the current task's undo list and creates it on first use with a count of 1 for that task.
// When memory runs out it returns null and leaves *out unwritten.
sem_undo_list *get_undo_list(sem_undo_list **out)
{
	sem_undo_list *ulp = current->sysvsem.undo_list;
	if (!ulp) {
		ulp = static_cast<sem_undo_list *>(kzalloc(sizeof(*ulp), GFP_KERNEL | GFP_UBC));
		if (!ulp)
			return nullptr;
		spin_lock_init(&ulp->lock);
		ulp->refcnt.counter = 1;
		INIT_LIST_HEAD(&ulp->list_proc);
		current->sysvsem.undo_list = ulp;
	}
	*out = ulp;
	return ulp;
}

// The caller must hold ulp->lock. Callers pass ids of 0 or more, so a record marked -1 does not
// match.
sem_undo *lookup_undo(sem_undo_list *ulp, int semid)
{
	list_head *pos;
	list_for_each(pos, &ulp->list_proc) {
		sem_undo *un = container_of(pos, sem_undo, list_proc);
		if (un->semid == semid)
			return un;
	}
	return nullptr;
}

// Finds the process's undo record for a set or adds one, returning an error pointer on failure.
// The allocation happens with no lock held, so both the set and the list have to be examined again
// afterwards.
sem_undo *find_alloc_undo(ipc_namespace *ns, int semid)
{
	sem_undo_list *ulp;
	if (!get_undo_list(&ulp))
		return (sem_undo *)ERR_PTR(-ENOMEM);

	spin_lock(&ulp->lock);
	sem_undo *un = lookup_undo(ulp, semid);
	spin_unlock(&ulp->lock);
	if (un)
		return un;

	sem_array *sma = sem_lock_check(ns, semid);
	if (IS_ERR(sma))
		return (sem_undo *)sma;
	int nsems = sma->sem_nsems;
	// Keeps the set's memory in place while it is unlocked for the allocation. Each path below
	// relocks the set before giving the reference back.
	ipc_rcu_getref(sma);
	sem_unlock(sma);

	size_t size = sizeof(sem_undo) + sizeof(short) * (size_t)nsems;
	auto *new_un = static_cast<sem_undo *>(kzalloc(size, GFP_KERNEL | GFP_UBC));
	if (!new_un) {
		ipc_lock_by_ptr(&sma->sem_perm);
		ipc_rcu_putref(sma);
		sem_unlock(sma);
		return (sem_undo *)ERR_PTR(-ENOMEM);
	}

	ipc_lock_by_ptr(&sma->sem_perm);
	ipc_rcu_putref(sma);
	if (sma->sem_perm.deleted) {
		sem_unlock(sma);
		kfree(new_un);
		return (sem_undo *)ERR_PTR(-EIDRM);
	}
	spin_lock(&ulp->lock);
	// Another task sharing this undo list may have added a record for the set in the meantime.
	// Then that one is used and the new one is freed, so a list holds one record per set.
	un = lookup_undo(ulp, semid);
	if (un) {
		kfree(new_un);
	} else {
		// The adjustments lie right behind the record, one short per semaphore, and kzalloc has
		// already set them to 0.
		new_un->semadj = reinterpret_cast<short *>(new_un + 1);
		new_un->ulp = ulp;
		new_un->semid = semid;
		list_add(&new_un->list_proc, &ulp->list_proc);
		list_add(&new_un->list_id, &sma->list_id);
		un = new_un;
	}
	spin_unlock(&ulp->lock);
	sem_unlock(sma);
	return un;
}

}  // namespace

extern "C" {

void sem_init_ns(ipc_namespace *ns)
{
	ns->sc_semmsl = SEMMSL;
	ns->sc_semmns = SEMMNS;
	ns->sc_semopm = SEMOPM;
	ns->sc_semmni = SEMMNI;
	ns->used_sems = 0;
	ipc_init_ids(sem_ids(ns));
}

void sem_exit_ns(ipc_namespace *ns)
{
	// The sets have to go first: freeary removes each from the registry, which is destroyed only
	// after that.
	free_ipcs(ns, sem_ids(ns), freeary);
	idr_destroy(&sem_ids(ns)->ipcs_idr);
}

void sem_init(void)
{
	sem_init_ns(&init_ipc_ns);
	ipc_init_proc_interface("sysvipc/sem",
				"       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n",
				IPC_SEM_IDS, sysvipc_sem_proc_show);
}

long sys_semget(int key, int nsems, int semflg)
{
	ipc_namespace *ns = current_ipc_ns();
	// 0 is allowed for looking up an existing set; newary rejects it if a set would have to be
	// created.
	if (nsems < 0 || nsems > ns->sc_semmsl)
		return -EINVAL;
	ipc_params params = {};
	params.key = key;
	params.flg = semflg;
	params.u.nsems = nsems;
	params.id = -1;
	return ipcget(ns, sem_ids(ns), &sem_ops, &params);
}

long sys_semctl(int semid, int semnum, int cmd, unsigned long arg)
{
	if (semid < 0 || cmd < 0)
		return -EINVAL;
	// This takes cmd by address and may change it, so it has to run before the switch.
	int version = ipc_parse_version(&cmd);
	ipc_namespace *ns = current_ipc_ns();
	void __user *p = reinterpret_cast<void __user *>(arg);
	switch (cmd) {
	case IPC_INFO:
	case SEM_INFO:
	case IPC_STAT:
	case SEM_STAT:
		return semctl_nolock(ns, semid, cmd, version, p);
	case GETALL:
	case GETVAL:
	case GETPID:
	case GETNCNT:
	case GETZCNT:
	case SETVAL:
	case SETALL:
		return semctl_main(ns, semid, semnum, cmd, arg);
	case IPC_RMID:
	case IPC_SET:
		return semctl_down(ns, semid, cmd, version, p);
	default:
		return -EINVAL;
	}
}

long sys_semtimedop(int semid, void __user *tsops, unsigned nsops, const struct timespec __user *timeout)
{
	ipc_namespace *ns = current_ipc_ns();
	if (nsops < 1 || semid < 0)
		return -EINVAL;
	if (nsops > (unsigned)ns->sc_semopm)
		return -E2BIG;
	// So is semopm: the copy's size must not wrap.
	if (nsops > 0x7fffffffU / sizeof(sembuf))
		return -ENOMEM;
	// Small groups stay on the stack and larger ones are allocated. From here on, exits go through
	// out_free, which tells the two apart by comparing pointers.
	sembuf fast_sops[SEMOPM_FAST];
	sembuf *sops = fast_sops;
	if (nsops > SEMOPM_FAST) {
		sops = static_cast<sembuf *>(kmalloc(sizeof(*sops) * nsops, GFP_KERNEL | GFP_UBC));
		if (!sops)
			return -ENOMEM;
	}
	long error;
	long jiffies_left = 0;
	int undos = 0, alter = 0, max = 0;
	sem_undo *un = nullptr;
	sem_array *sma;
	sem_queue queue;

	if (copy_from_user(sops, tsops, nsops * sizeof(*sops))) {
		error = -EFAULT;
		goto out_free;
	}
	if (timeout) {
		timespec to;
		if (copy_from_user(&to, timeout, sizeof(to))) {
			error = -EFAULT;
			goto out_free;
		}
		if (to.tv_sec < 0 || to.tv_nsec < 0 || to.tv_nsec >= 1000000000L) {
			error = -EINVAL;
			goto out_free;
		}
		jiffies_left = (long)timespec_to_jiffies(&to);
	}
	// One pass gathers what is needed later: the highest semaphore number, whether undo is wanted,
	// and whether the group changes values. A group made up of waits for zero has alter at 0.
	for (unsigned i = 0; i < nsops; i++) {
		if (sops[i].sem_num >= max)
			max = sops[i].sem_num;
		if (sops[i].sem_flg & SEM_UNDO)
			undos = 1;
		if (sops[i].sem_op != 0)
			alter = 1;
	}

	if (undos) {
		// Must come before the set is locked, because it may allocate and takes the set's lock
		// itself.
		un = find_alloc_undo(ns, semid);
		if (IS_ERR(un)) {
			error = PTR_ERR(un);
			goto out_free;
		}
	}

	sma = sem_lock_check(ns, semid);
	if (IS_ERR(sma)) {
		error = PTR_ERR(sma);
		goto out_free;
	}
	error = -EIDRM;
	if (un && un->semid == -1)
		goto out_unlock;
	error = -EFBIG;
	// Numbers start at 0, so a set of 3 rejects a highest number of 3. This must precede
	// try_atomic_semop, which indexes the array without a check.
	if (max >= sma->sem_nsems)
		goto out_unlock;
	error = -EACCES;
	if (ipcperms(&sma->sem_perm, alter ? S_IWUGO : S_IRUGO))
		goto out_unlock;

	error = try_atomic_semop(sma, sops, (int)nsops, un, task_tgid_vnr(current));
	if (error == 0)
		sma->sem_otime = (long)get_seconds();
	// 0 means done and a negative value means failed with nothing changed; either way the call
	// ends here. Others are retried only if this group altered a value, since a mere wait for zero
	// cannot unblock them.
	if (error <= 0) {
		if (alter && error == 0)
			update_queue(sma);
		goto out_unlock;
	}

	// Would block: wait-for-zero groups go first, altering groups wait in arrival order.
	queue.sops = sops;
	queue.nsops = (int)nsops;
	queue.undo = un;
	queue.pid = task_tgid_vnr(current);
	queue.alter = alter;
	if (alter)
		list_add_tail(&queue.list, &sma->sem_pending);
	else
		list_add(&queue.list, &sma->sem_pending);
	// -EINTR is the resting status: if it is still there after the sleep, no waker has completed
	// the group.
	queue.status = -EINTR;
	queue.sleeper = current;
	// Set while the set is still locked. A waker needs that lock, so a wake-up arriving between
	// the unlock and the sleep makes the task runnable again and is not lost.
	set_current_state(TASK_INTERRUPTIBLE);
	sem_unlock(sma);

	if (timeout)
		jiffies_left = schedule_timeout(jiffies_left);
	else
		schedule();

	// The acquire load pairs with the release store in wake_up_sem_queue. It runs without the
	// set's lock, so it can catch the waker half way, at status 1.
	error = __atomic_load_n(&queue.status, __ATOMIC_ACQUIRE);
	while (error == 1) {
		cpu_relax();
		error = __atomic_load_n(&queue.status, __ATOMIC_ACQUIRE);
	}
	if (error != -EINTR)
		goto out_free;  // the waker finished the work and took the entry off the queue

	sma = sem_lock(ns, semid);
	if (IS_ERR(sma)) {
		error = -EIDRM;
		goto out_free;
	}
	// A waker may have completed the group while this task was waiting for the lock. Wakers store
	// the final status before they unlock the set, so the value read here is settled and needs no
	// spinning.
	error = __atomic_load_n(&queue.status, __ATOMIC_ACQUIRE);
	if (error != -EINTR)
		goto out_unlock;
	// With no time left the result is -EAGAIN; otherwise the sleep was cut short and -EINTR
	// stands. Either way the entry is still queued and must be unlinked before its stack frame
	// goes.
	if (timeout && jiffies_left == 0)
		error = -EAGAIN;
	list_del(&queue.list);

out_unlock:
	sem_unlock(sma);
out_free:
	if (sops != fast_sops)
		kfree(sops);
	return error;
}

long sys_semop(int semid, void __user *tsops, unsigned nsops)
{
	return sys_semtimedop(semid, tsops, nsops, nullptr);
}

// With sharing, parent and child use one list, created now if the parent had none, and the count
// makes the adjustments wait for the last of them to exit. Otherwise the child starts without a
// list.
int copy_semundo(unsigned long clone_flags, task_struct *tsk)
{
	if (clone_flags & FORK_SHARE_SEMUNDO) {
		sem_undo_list *ulp;
		if (!get_undo_list(&ulp))
			return -ENOMEM;
		__atomic_add_fetch(&ulp->refcnt.counter, 1, __ATOMIC_SEQ_CST);
		tsk->sysvsem.undo_list = ulp;
	} else {
		tsk->sysvsem.undo_list = nullptr;
	}
	return 0;
}

void exit_sem(task_struct *tsk)
{
	sem_undo_list *ulp = tsk->sysvsem.undo_list;
	if (!ulp)
		return;
	tsk->sysvsem.undo_list = nullptr;
	// Other tasks still share the list, so its adjustments are not due yet.
	if (__atomic_sub_fetch(&ulp->refcnt.counter, 1, __ATOMIC_SEQ_CST) > 0)
		return;

	ipc_namespace *ns = tsk->nsproxy && tsk->nsproxy->ipc_ns ? tsk->nsproxy->ipc_ns : &init_ipc_ns;
	for (;;) {
		spin_lock(&ulp->lock);
		if (list_empty(&ulp->list_proc)) {
			spin_unlock(&ulp->lock);
			break;
		}
		sem_undo *un = container_of(ulp->list_proc.next, sem_undo, list_proc);
		int semid = un->semid;
		spin_unlock(&ulp->lock);
		if (semid == -1)
			continue;  // being removed with its set: freeary unlinks it

		sem_array *sma = sem_lock_check(ns, semid);
		if (IS_ERR(sma))
			continue;
		// The undo list was unlocked while the set's lock was taken, so freeary may have removed
		// the record. It is looked up again now that the set is locked.
		spin_lock(&ulp->lock);
		un = lookup_undo(ulp, semid);
		spin_unlock(&ulp->lock);
		if (!un) {
			sem_unlock(sma);
			continue;
		}
		list_del(&un->list_id);
		spin_lock(&ulp->lock);
		list_del(&un->list_proc);
		spin_unlock(&ulp->lock);
		for (int i = 0; i < sma->sem_nsems; i++) {
			sem *semaphore = &sma->sem_base[i];
			if (!un->semadj[i])
				continue;
			// The adjustment is the opposite of what the process did: after raising a semaphore by
			// 3 it is -3. If others have since brought the value down to 1, the sum is -2 and
			// becomes 0.
			semaphore->semval += un->semadj[i];
			// An adjustment can push a value out of range; clamp it.
			if (semaphore->semval < 0)
				semaphore->semval = 0;
			if (semaphore->semval > SEMVMX)
				semaphore->semval = SEMVMX;
			semaphore->sempid = task_tgid_vnr(tsk);
		}
		sma->sem_otime = (long)get_seconds();
		// Runs after all adjustments for this set are in, as they may let blocked groups go.
		update_queue(sma);
		sem_unlock(sma);
		call_rcu(&un->rcu, free_un);
	}
	kfree(ulp);
}
EXPORT_SYMBOL(exit_sem);

// Calls func for the sets of the caller's name space, with the registry write-locked and the set
// locked, so func must not sleep and must leave the set locked. A nonzero return stops the walk
// and becomes the result.
int sysvipc_walk_sem(int (*func)(int id, kern_ipc_perm *perm, void *arg), void *arg)
{
	ipc_ids *ids = sem_ids(current_ipc_ns());
	int err = 0;
	down_write(&ids->rw_mutex);
	for (int slot = 0; !err; slot++) {
		// This moves slot to the one it found, so the loop's increment continues just behind it.
		kern_ipc_perm *perm = ipc_lock_next(ids, &slot);
		if (!perm)
			break;
		err = func(perm->id, perm, arg);
		ipc_unlock(perm);
	}
	up_write(&ids->rw_mutex);
	return err;
}
EXPORT_SYMBOL(sysvipc_walk_sem);

// Like sys_semget, but it passes on a requested id where that call passes -1, and adds IPC_CREAT
// so that a missing set is created.
int sysvipc_setup_sem(s32 key, int id, int nsems, int flags)
{
	ipc_namespace *ns = current_ipc_ns();
	if (nsems < 0 || nsems > ns->sc_semmsl)
		return -EINVAL;
	ipc_params params = {};
	params.key = key;
	params.flg = flags | IPC_CREAT;
	params.u.nsems = nsems;
	params.id = id;
	return ipcget(ns, sem_ids(ns), &sem_ops, &params);
}
EXPORT_SYMBOL(sysvipc_setup_sem);

}
