// The lock lists: lock records and their numflock units, POSIX byte-range locking with
// merging, splitting and deadlock detection, whole-file flock locking, and the queueing of
// waiting requests. Every list is guarded by the big kernel lock.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/locks.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/smp_lock.h>
#include <quorv/string.h>

extern "C" {
// Holds the records that are in some inode's list, linked through fl_link.
LIST_HEAD(file_lock_list);
}

namespace {

// Holds waiters blocked by a POSIX lock, through the same fl_link. Waiters on flock locks and
// leases are not entered, so deadlock detection does not follow them.
LIST_HEAD(blocked_list);
kmem_cache *filelock_cache;

// Beyond this many steps along the waits-for chain no deadlock is assumed.
constexpr int MAX_DEADLK_ITERATIONS = 10;

bool is_posix(const file_lock *fl) { return fl->fl_flags & FL_POSIX; }
bool is_flock(const file_lock *fl) { return fl->fl_flags & FL_FLOCK; }
bool is_lease(const file_lock *fl) { return fl->fl_flags & FL_LEASE; }

inode *file_inode_of(file *filp) { return filp->f_path.dentry->d_inode; }

// One more numflock unit on the beancounter of the record's memory, without marking it.
int charge_unit(file_lock *fl, ub_severity strict)
{
	// Memory without a beancounter has nothing to charge, which counts as success.
	user_beancounter *ub = slab_ub(fl);
	if (!ub)
		return 0;
	return charge_beancounter(ub, UB_NUMFLOCK, 1, strict);
}

void locks_ctor(void *obj) { locks_init_lock(static_cast<file_lock *>(obj)); }

// Both ends are inclusive: 0..9 and 9..20 overlap, 0..9 and 10..20 do not.
bool locks_overlap(const file_lock *a, const file_lock *b)
{
	return a->fl_end >= b->fl_start && b->fl_end >= a->fl_start;
}

// A lock manager may define ownership itself, and then both records must carry the same fl_lmops
// before its hook is asked. Otherwise the owner pointers decide.
bool posix_same_owner(file_lock *a, file_lock *b)
{
	if (a->fl_lmops && a->fl_lmops->fl_compare_owner)
		return b->fl_lmops == a->fl_lmops && a->fl_lmops->fl_compare_owner(a, b);
	return a->fl_owner == b->fl_owner;
}

bool locks_conflict(const file_lock *a, const file_lock *b)
{
	return a->fl_type == F_WRLCK || b->fl_type == F_WRLCK;
}

// Leaves both links pointing to themselves and fl_next null, so a repeated call changes nothing.
// The null fl_next is the condition sleepers wait for. The caller holds the big kernel lock.
void __locks_delete_block(file_lock *waiter)
{
	list_del_init(&waiter->fl_block);
	list_del_init(&waiter->fl_link);
	waiter->fl_next = nullptr;
}

// The lock the owner of block_fl is waiting for, if it waits.
file_lock *what_owner_is_waiting_for(file_lock *block_fl)
{
	for (file_lock *fl : list_entries(&blocked_list, &file_lock::fl_link)) {
		if (posix_same_owner(fl, block_fl))
			return fl->fl_next;
	}
	return nullptr;
}

// Follows the chain from the blocker's owner to the lock that owner waits for, then to its owner,
// and so on. If A waits for a lock of B and B now asks for one held by A, the first step from A's
// lock reaches B's own lock, and waiting would never end.
bool posix_locks_deadlock(file_lock *caller, file_lock *block_fl)
{
	int i = 0;
	while ((block_fl = what_owner_is_waiting_for(block_fl))) {
		// The bound stops a walk caught in a cycle that does not include the caller. With the
		// post-increment eleven links are compared and the twelfth gives up.
		if (i++ > MAX_DEADLK_ITERATIONS)
			return false;
		if (posix_same_owner(caller, block_fl))
			return true;
	}
	return false;
}

// Either table may lack a copy hook; the table pointer is then carried over alone.
void locks_copy_private(file_lock *new_fl, file_lock *fl)
{
	if (fl->fl_ops) {
		if (fl->fl_ops->fl_copy_lock)
			fl->fl_ops->fl_copy_lock(new_fl, fl);
		new_fl->fl_ops = fl->fl_ops;
	}
	if (fl->fl_lmops) {
		if (fl->fl_lmops->fl_copy_lock)
			fl->fl_lmops->fl_copy_lock(new_fl, fl);
		new_fl->fl_lmops = fl->fl_lmops;
	}
}

// An inode's list holds leases first, then flock locks, then POSIX locks, so both walks can stop
// at the first POSIX record. Changing the type of a held lock is not atomic: the old lock is
// deleted before conflicts are checked, so a request that is refused or must wait has already
// given it up.
int flock_lock_file(file *filp, file_lock *request)
{
	inode *inode = file_inode_of(filp);
	file_lock *new_fl = nullptr;
	file_lock **before = &inode->i_flock;
	file_lock *fl;
	int error = 0;
	bool found = false;

	if (!(request->fl_flags & FL_ACCESS) && request->fl_type != F_UNLCK) {
		new_fl = locks_alloc_lock(0);
		if (!new_fl)
			return -ENOMEM;
	}

	lock_kernel();
	if (request->fl_flags & FL_ACCESS)
		goto find_conflict;

	for (; (fl = *before); before = &fl->fl_next) {
		if (is_posix(fl))
			break;
		if (is_lease(fl) || filp != fl->fl_file)
			continue;
		// The file already holds this type, so the call succeeds without a change and the unused
		// new_fl is freed at out.
		if (request->fl_type == fl->fl_type)
			goto out;
		found = true;
		locks_delete_lock(before);
		break;
	}

	if (request->fl_type == F_UNLCK) {
		if ((request->fl_flags & FL_EXISTS) && !found)
			error = -ENOENT;
		goto out;
	}

find_conflict:
	for (fl = inode->i_flock; fl; fl = fl->fl_next) {
		if (is_posix(fl))
			break;
		if (is_lease(fl))
			continue;
		if (!flock_locks_conflict(request, fl))
			continue;
		error = -EAGAIN;
		if (!(request->fl_flags & FL_SLEEP))
			goto out;
		error = FILE_LOCK_DEFERRED;
		// The request itself is queued, not a copy, so it must be taken off the queue again before
		// its owner frees it.
		locks_insert_block(fl, request);
		goto out;
	}
	if (request->fl_flags & FL_ACCESS)
		goto out;
	locks_copy_lock(new_fl, request);
	// The request's numflock unit moves to the inserted record.
	if (request->fl_charged) {
		new_fl->fl_charged = 1;
		request->fl_charged = 0;
	} else {
		printk(KERN_WARNING "flock: inserting a lock without a numflock unit\n");
		dump_stack();
	}
	// before still marks the place found by the first walk: where the old lock was, or the end of
	// the flock part of the list.
	locks_insert_lock(before, new_fl);
	new_fl = nullptr;
	error = 0;

out:
	unlock_kernel();
	if (new_fl)
		locks_free_lock(new_fl);
	return error;
}

}  // namespace

extern "C" int __init filelock_init(void)
{
	// SLAB_PANIC halts the boot if the cache cannot be created, so the result is not tested.
	filelock_cache = kmem_cache_create("file_lock_cache", sizeof(file_lock), 0, SLAB_PANIC | SLAB_UBC,
					   locks_ctor);
	return 0;
}
core_initcall(filelock_init);

extern "C" {

// Zeroing is not enough, because an empty list head points to itself and the wait queue needs its
// own setup. A record that is still linked must not be passed in, as its links would be wiped.
void locks_init_lock(file_lock *fl)
{
	memset(fl, 0, sizeof(*fl));
	INIT_LIST_HEAD(&fl->fl_link);
	INIT_LIST_HEAD(&fl->fl_block);
	init_waitqueue_head(&fl->fl_wait);
}

// With charge set, the record comes with one numflock unit or not at all. Null covers both lack of
// memory and a refused charge, and the caller picks the error: sys_flock returns -ENOMEM, setlk
// returns -ENOLCK.
file_lock *locks_alloc_lock(int charge)
{
	if (!filelock_cache)
		return nullptr;
	auto *fl = static_cast<file_lock *>(kmem_cache_alloc(filelock_cache, GFP_KERNEL));
	if (!fl)
		return nullptr;
	locks_init_lock(fl);
	if (charge && ub_flock_charge(fl, 1)) {
		kmem_cache_free(filelock_cache, fl);
		return nullptr;
	}
	return fl;
}

// Each pointer is cleared after its hook has run, so a second release finds nothing to do.
void locks_release_private(file_lock *fl)
{
	if (fl->fl_ops) {
		if (fl->fl_ops->fl_release_private)
			fl->fl_ops->fl_release_private(fl);
		fl->fl_ops = nullptr;
	}
	if (fl->fl_lmops) {
		if (fl->fl_lmops->fl_release_private)
			fl->fl_lmops->fl_release_private(fl);
		fl->fl_lmops = nullptr;
	}
}

// The record must be off every queue and list by now. Its unit and private state are given up
// while its memory is still valid.
void locks_free_lock(file_lock *fl)
{
	WARN_ON(!list_empty(&fl->fl_block));
	WARN_ON(!list_empty(&fl->fl_link));
	ub_flock_uncharge(fl);
	locks_release_private(fl);
	kmem_cache_free(filelock_cache, fl);
}

// Copies the description only. With the file and both operation tables cleared, a copy made to
// report a conflict holds no private state, and releasing it runs no hook.
void __locks_copy_lock(file_lock *new_fl, const file_lock *fl)
{
	new_fl->fl_owner = fl->fl_owner;
	new_fl->fl_pid = fl->fl_pid;
	new_fl->fl_file = nullptr;
	new_fl->fl_flags = fl->fl_flags;
	new_fl->fl_type = fl->fl_type;
	new_fl->fl_start = fl->fl_start;
	new_fl->fl_end = fl->fl_end;
	new_fl->fl_ops = nullptr;
	new_fl->fl_lmops = nullptr;
}

// The full copy, for records about to enter an inode's list. Private state that new_fl already had
// is released first. fl_charged is not copied, because a unit belongs to one record and the caller
// must account for it.
void locks_copy_lock(file_lock *new_fl, file_lock *fl)
{
	locks_release_private(new_fl);
	__locks_copy_lock(new_fl, fl);
	new_fl->fl_file = fl->fl_file;
	new_fl->fl_ops = fl->fl_ops;
	new_fl->fl_lmops = fl->fl_lmops;
	locks_copy_private(new_fl, fl);
}

// Locks of the same owner do not conflict; __posix_lock_file merges or replaces them instead.
int posix_locks_conflict(file_lock *caller_fl, file_lock *sys_fl)
{
	if (!is_posix(sys_fl) || posix_same_owner(caller_fl, sys_fl))
		return 0;
	if (!locks_overlap(caller_fl, sys_fl))
		return 0;
	return locks_conflict(caller_fl, sys_fl);
}

// The open file is the owner here, so two separate opens conflict even within one process. A
// LOCK_MAND record on either side is not treated as a conflict.
int flock_locks_conflict(file_lock *caller_fl, file_lock *sys_fl)
{
	if (!is_flock(sys_fl) || caller_fl->fl_file == sys_fl->fl_file)
		return 0;
	if ((caller_fl->fl_type & LOCK_MAND) || (sys_fl->fl_type & LOCK_MAND))
		return 0;
	return locks_conflict(caller_fl, sys_fl);
}

void locks_insert_block(file_lock *blocker, file_lock *waiter)
{
	// A waiter can stand on one queue at a time, so it leaves its old one first.
	if (!list_empty(&waiter->fl_block))
		__locks_delete_block(waiter);
	list_add_tail(&waiter->fl_block, &blocker->fl_block);
	waiter->fl_next = blocker;
	if (is_posix(blocker))
		list_add(&waiter->fl_link, &blocked_list);
}

void locks_delete_block(file_lock *waiter)
{
	lock_kernel();
	__locks_delete_block(waiter);
	unlock_kernel();
}

// Wakes all waiters, and none is handed the lock: each has to ask again. Unlinking comes before
// the wake-up, because a sleeper goes on only once fl_next is null.
void locks_wake_up_blocks(file_lock *blocker)
{
	while (!list_empty(&blocker->fl_block)) {
		file_lock *waiter = list_first_entry(&blocker->fl_block, file_lock, fl_block);
		__locks_delete_block(waiter);
		if (waiter->fl_lmops && waiter->fl_lmops->fl_notify)
			waiter->fl_lmops->fl_notify(waiter);
		else
			wake_up(&waiter->fl_wait);
	}
}

void locks_insert_lock(file_lock **pos, file_lock *fl)
{
	list_add(&fl->fl_link, &file_lock_list);
	// This pid reference is dropped in locks_delete_lock. It lets posix_test_lock give the
	// holder's number as seen from the asker's pid namespace.
	fl->fl_nspid = get_pid(task_tgid(current));
	fl->fl_next = *pos;
	*pos = fl;
}

// Takes the address of the link that leads to the record. Afterwards that link names the next
// record, so a walking caller continues without advancing, and the deleted record is freed and
// must not be touched.
void locks_delete_lock(file_lock **thisfl_p)
{
	file_lock *fl = *thisfl_p;
	*thisfl_p = fl->fl_next;
	fl->fl_next = nullptr;
	list_del_init(&fl->fl_link);

	if (fl->fl_fasync) {
		fasync_helper(0, fl->fl_file, 0, &fl->fl_fasync);
		if (fl->fl_fasync) {
			printk(KERN_ERR "locks_delete_lock: fasync == %p\n", fl->fl_fasync);
			fl->fl_fasync = nullptr;
		}
	}
	if (fl->fl_nspid) {
		put_pid(fl->fl_nspid);
		fl->fl_nspid = nullptr;
	}
	// Waiters point at this record through fl_next, so they have to be released before it is
	// freed.
	locks_wake_up_blocks(fl);
	locks_free_lock(fl);
}

// fl is both question and answer: a blocking lock overwrites its range, type and pid, while a free
// range changes only the type.
void posix_test_lock(file *filp, file_lock *fl)
{
	file_lock *cfl;
	lock_kernel();
	for (cfl = file_inode_of(filp)->i_flock; cfl; cfl = cfl->fl_next) {
		if (!is_posix(cfl))
			continue;
		if (posix_locks_conflict(fl, cfl))
			break;
	}
	if (cfl) {
		__locks_copy_lock(fl, cfl);
		if (cfl->fl_nspid)
			fl->fl_pid = pid_vnr(cfl->fl_nspid);
	} else {
		fl->fl_type = F_UNLCK;
	}
	unlock_kernel();
}

int vfs_test_lock(file *filp, file_lock *fl)
{
	if (filp->f_op && filp->f_op->lock)
		return filp->f_op->lock(filp, F_GETLK, fl);
	posix_test_lock(filp, fl);
	return 0;
}

// The first lock of another owner in the way of request: copied to conflock, and either
// refused (-EAGAIN, or -EDEADLK if waiting would close a cycle) or waited on. 0 if none.
static int posix_lock_conflict(inode *inode, file_lock *request, file_lock *conflock)
{
	for (file_lock *fl = inode->i_flock; fl; fl = fl->fl_next) {
		if (!is_posix(fl) || !posix_locks_conflict(request, fl))
			continue;
		if (conflock)
			__locks_copy_lock(conflock, fl);
		if (!(request->fl_flags & FL_SLEEP))
			return -EAGAIN;
		// Only a request prepared to sleep can close a cycle, so this test follows the FL_SLEEP
		// one.
		if (posix_locks_deadlock(request, fl))
			return -EDEADLK;
		locks_insert_block(fl, request);
		return FILE_LOCK_DEFERRED;
	}
	return 0;
}

// Applies a lock or unlock to one owner's ranges. Conflicts with other owners are settled first;
// the walk then merges, replaces or deletes the owner's records, and the last part trims those
// that stick out of the request. An owner's records stand together, ordered by start and without
// overlap, which the early breaks rely on.
int __posix_lock_file(inode *inode, file_lock *request, file_lock *conflock)
{
	file_lock *fl, **before;
	file_lock *new_fl = nullptr;   // spare A
	file_lock *new_fl2 = nullptr;  // spare B
	// left starts before the request and right ends after it. When both name the same record, it
	// has to be split.
	file_lock *left = nullptr, *right = nullptr;
	bool added = false, placed_in_walk = false;
	int error = 0;

	// Spare records before the big kernel lock: none for a test or a whole-file unlock.
	if (!(request->fl_flags & FL_ACCESS) &&
	    (request->fl_type != F_UNLCK || request->fl_start != 0 || request->fl_end != OFFSET_MAX)) {
		if (request->fl_type != F_UNLCK)
			new_fl = locks_alloc_lock(1);
		// A failed allocation is not an error yet, since a merge or a simple trim needs no spare.
		new_fl2 = locks_alloc_lock(0);
	}

	lock_kernel();
	if (request->fl_type != F_UNLCK) {
		error = posix_lock_conflict(inode, request, conflock);
		if (error)
			goto out;
	}

	// A test request that found no conflict ends here.
	if (request->fl_flags & FL_ACCESS)
		goto out;

	// The caller's own locks, in order.
	before = &inode->i_flock;
	while ((fl = *before) && (!is_posix(fl) || !posix_same_owner(request, fl)))
		before = &fl->fl_next;

	while ((fl = *before) && posix_same_owner(request, fl)) {
		if (request->fl_type == fl->fl_type) {
			// Overlapping or touching ranges of one type merge; end + 1 could overflow.
			if (fl->fl_end < request->fl_start - 1)
				goto next_lock;
			if (fl->fl_start - 1 > request->fl_end)
				break;
			// Both records grow to the union: 0..9 held and 10..19 requested become 0..19. Later
			// records are then compared with the wider range.
			if (fl->fl_start > request->fl_start)
				fl->fl_start = request->fl_start;
			else
				request->fl_start = fl->fl_start;
			if (fl->fl_end < request->fl_end)
				fl->fl_end = request->fl_end;
			else
				request->fl_end = fl->fl_end;
			// The merged range already lives in an earlier record, so this one is redundant.
			if (added) {
				locks_delete_lock(before);
				continue;
			}
			request = fl;
			added = true;
		} else {
			if (fl->fl_end < request->fl_start)
				goto next_lock;
			if (fl->fl_start > request->fl_end)
				break;
			// An unlock inserts nothing; added only notes that it met a lock, which avoids the
			// -ENOENT below.
			if (request->fl_type == F_UNLCK)
				added = true;
			if (fl->fl_start < request->fl_start)
				left = fl;
			if (fl->fl_end > request->fl_end) {
				right = fl;
				break;
			}
			if (fl->fl_start >= request->fl_start) {
				// Entirely inside the request: the first is reused, the rest go.
				if (added) {
					locks_delete_lock(before);
					continue;
				}
				// The new type may admit the waiters, for instance when a write lock turns into a
				// read lock.
				locks_wake_up_blocks(fl);
				fl->fl_start = request->fl_start;
				fl->fl_end = request->fl_end;
				fl->fl_type = request->fl_type;
				locks_release_private(fl);
				locks_copy_private(fl, request);
				request = fl;
				added = true;
			}
		}
next_lock:
		before = &fl->fl_next;
	}
	// Saved before the insertion below sets its own state, so the split can tell whether its unit
	// has been taken yet.
	placed_in_walk = added;

	// One lock split in two needs the second record; nothing has changed yet in that case.
	error = -ENOLCK;
	if (right && left == right && !new_fl2)
		goto out;

	error = 0;
	if (!added) {
		if (request->fl_type == F_UNLCK) {
			if (request->fl_flags & FL_EXISTS)
				error = -ENOENT;
			goto out;
		}
		error = -ENOLCK;
		if (!new_fl)
			goto out;
		// A read request for 40..49 inside a write lock on 0..99 leaves three records. The spare
		// brought one unit; the other is taken here, while the list is still unchanged.
		if (right && left == right && charge_unit(new_fl, UB_HARD))
			goto out;
		locks_copy_lock(new_fl, request);
		locks_insert_lock(before, new_fl);
		new_fl = nullptr;
		error = 0;
	}
	if (right) {
		if (left == right) {
			// Unlocking 40..49 out of 0..99 leaves 0..39 and 50..99, so one record becomes two and
			// needs another unit.
			if (placed_in_walk &&
			    charge_unit(new_fl2, request->fl_type == F_UNLCK ? UB_SOFT : UB_HARD)) {
				error = -ENOLCK;
				goto out;
			}
			// Carries the unit just taken, or the second one taken for the new lock.
			new_fl2->fl_charged = 1;
			left = new_fl2;
			new_fl2 = nullptr;
			locks_copy_lock(left, right);
			// Inserting at before puts the left part ahead of right, and ahead of the new lock if
			// one was just added, which keeps the order by start.
			locks_insert_lock(before, left);
		}
		// The sum cannot overflow, because right ends beyond the request. Waiters are woken since
		// the bytes given up may be what they want.
		right->fl_start = request->fl_end + 1;
		locks_wake_up_blocks(right);
	}
	if (left) {
		left->fl_end = request->fl_start - 1;
		locks_wake_up_blocks(left);
	}
out:
	unlock_kernel();
	if (new_fl)
		locks_free_lock(new_fl);
	if (new_fl2)
		locks_free_lock(new_fl2);
	return error;
}

int posix_lock_file(file *filp, file_lock *fl, file_lock *conflock)
{
	return __posix_lock_file(file_inode_of(filp), fl, conflock);
}

// conf is filled by the local code only; a filesystem's own lock method does not receive it.
int vfs_lock_file(file *filp, unsigned int cmd, file_lock *fl, file_lock *conf)
{
	if (filp->f_op && filp->f_op->lock)
		return filp->f_op->lock(filp, (int)cmd, fl);
	return posix_lock_file(filp, fl, conf);
}

// Works on the local lists directly, so a filesystem's lock method can use it without being called
// back through vfs_lock_file.
int posix_lock_file_wait(file *filp, file_lock *fl)
{
	int error;
	for (;;) {
		error = posix_lock_file(filp, fl, nullptr);
		if (error != FILE_LOCK_DEFERRED)
			break;
		error = wait_event_interruptible(fl->fl_wait, !fl->fl_next);
		if (!error)
			continue;
		locks_delete_block(fl);
		break;
	}
	return error;
}
EXPORT_SYMBOL(posix_lock_file_wait);

// The request keeps its numflock unit across the waits, as the unit moves only when a record is
// inserted.
int flock_lock_file_wait(file *filp, file_lock *fl)
{
	int error;
	for (;;) {
		error = flock_lock_file(filp, fl);
		if (error != FILE_LOCK_DEFERRED)
			break;
		error = wait_event_interruptible(fl->fl_wait, !fl->fl_next);
		if (!error)
			continue;
		locks_delete_block(fl);
		break;
	}
	return error;
}

// -ENOENT means the waiter was no longer queued, for example because it had already been woken, so
// the caller has to allow for that wake-up.
int posix_unblock_lock(file *, file_lock *waiter)
{
	int status = 0;
	lock_kernel();
	if (waiter->fl_next)
		__locks_delete_block(waiter);
	else
		status = -ENOENT;
	unlock_kernel();
	return status;
}
EXPORT_SYMBOL(posix_unblock_lock);

// Without a filesystem method nothing is cancelled here; a waiter on the local lists is removed
// with posix_unblock_lock.
int vfs_cancel_lock(file *filp, file_lock *fl)
{
	if (filp->f_op && filp->f_op->lock)
		return filp->f_op->lock(filp, F_CANCELLK, fl);
	return 0;
}
EXPORT_SYMBOL(vfs_cancel_lock);

}  // extern "C"
