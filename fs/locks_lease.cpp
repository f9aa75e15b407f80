// Leases: a holder is told by SIGIO before another open conflicts with it, and the opener
// waits until the holder gives the lease up or the break time runs out.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/jiffies.h>
#include <quorv/locks.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/smp_lock.h>
#include <quorv/time.h>
#include <quorv/wait.h>

extern "C" {
// At zero, generic_setlease refuses new leases, but a lease already held can still be changed or
// given up.
int leases_enable = 1;
int lease_break_time = 45;
}

namespace {

bool is_lease(const file_lock *fl) { return fl->fl_flags & FL_LEASE; }

}  // namespace

extern "C" {

void lease_break_callback(file_lock *fl) { kill_fasync(&fl->fl_fasync, SIGIO, POLL_MSG); }

// Clears the signal owner and signal number of the file. A breaker record has no file, so there is
// nothing to undo for it.
void lease_release_private_callback(file_lock *fl)
{
	if (!fl->fl_file)
		return;
	f_delown(fl->fl_file);
	fl->fl_file->f_owner.signum = 0;
}

int lease_mylease_callback(file_lock *fl, file_lock *try_fl) { return fl->fl_file == try_fl->fl_file; }

}  // extern "C"

namespace {

const lock_manager_operations lease_manager_ops = {
	.fl_release_private = lease_release_private_callback,
	.fl_break = lease_break_callback,
	.fl_mylease = lease_mylease_callback,
	.fl_change = lease_modify,
};

// Fills a lease record for filp; its numflock unit was taken at allocation.
void lease_init(file *filp, int type, file_lock *fl)
{
	fl->fl_owner = current->files;
	fl->fl_pid = (unsigned int)current->tgid;
	fl->fl_file = filp;
	fl->fl_flags = FL_LEASE;
	fl->fl_type = (unsigned char)type;
	fl->fl_start = 0;
	fl->fl_end = OFFSET_MAX;
	fl->fl_ops = nullptr;
	// locks_copy_lock passes this table on to the inserted record, and through it the callbacks
	// follow the lease.
	fl->fl_lmops = &lease_manager_ops;
}

// A breaker record: charged, with no file, so freeing it runs no file callback.
file_lock *lease_alloc(file *filp, int type)
{
	file_lock *fl = locks_alloc_lock(1);
	if (fl)
		lease_init(filp, type, fl);
	return fl;
}

inode *file_inode_of(file *filp) { return filp->f_path.dentry->d_inode; }

// Deadline of a break starting now: 0 seconds means none; a deadline of 0 becomes 1.
unsigned long break_deadline()
{
	if (lease_break_time <= 0)
		return 0;
	unsigned long t = jiffies + (unsigned long)lease_break_time * HZ;
	return t ? t : 1;
}

}  // namespace

extern "C" {

// arg has to be a plain type; one that still carries F_INPROGRESS is above F_UNLCK and is refused.
// Waiters are woken on a downgrade too, as it may be all they need. With F_UNLCK the record is
// freed and *before then names its successor.
int lease_modify(file_lock **before, int arg)
{
	if (arg < 0 || arg > F_UNLCK)
		return -EINVAL;
	file_lock *fl = *before;
	fl->fl_type = (unsigned char)arg;
	locks_wake_up_blocks(fl);
	if (arg == F_UNLCK)
		locks_delete_lock(before);
	return 0;
}

void time_out_leases(inode *inode)
{
	file_lock **before = &inode->i_flock;
	file_lock *fl;
	while ((fl = *before) && is_lease(fl) && (fl->fl_type & F_INPROGRESS)) {
		if (fl->fl_break_time && time_before(jiffies, fl->fl_break_time)) {
			before = &fl->fl_next;
			continue;
		}
		// Removing F_INPROGRESS leaves the type the break aimed at: F_RDLCK downgrades the lease,
		// F_UNLCK deletes it.
		lease_modify(before, fl->fl_type & ~F_INPROGRESS);
		if (fl == *before)  // not deleted
			before = &fl->fl_next;
	}
}

// Runs under the big kernel lock. On entry *flp is a template; after a lease is set it names the
// record in the inode's list, which is where fcntl_setlease must attach the fasync entry.
int generic_setlease(file *filp, long arg, file_lock **flp)
{
	dentry *dentry = filp->f_path.dentry;
	inode *inode = dentry->d_inode;
	file_lock *fl, **before, **my_before = nullptr, *lease = nullptr, *new_fl = nullptr;
	int error, rdlease_count = 0, wrlease_count = 0;

	if (current->cred->fsuid != inode->i_uid && !capable(CAP_LEASE))
		return -EACCES;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;

	time_out_leases(inode);

	if (arg != F_UNLCK) {
		lease = *flp;
		// Allocated before the counters and the list are examined, because the allocation may
		// sleep and let them change.
		new_fl = locks_alloc_lock(1);
		if (!new_fl)
			return -ENOMEM;
		error = -EAGAIN;
		// A read lease cannot start while the file is open for writing. A write lease needs the
		// file to itself, and a further reference to the dentry or inode counts as another user.
		if (arg == F_RDLCK && __atomic_load_n(&inode->i_writecount.counter, __ATOMIC_SEQ_CST) > 0)
			goto out;
		if (arg == F_WRLCK && (__atomic_load_n(&dentry->d_count.counter, __ATOMIC_SEQ_CST) > 1 ||
				       __atomic_load_n(&inode->i_count.counter, __ATOMIC_SEQ_CST) > 1))
			goto out;
	}

	// The caller's own lease, leases being broken to nothing, and the others.
	for (before = &inode->i_flock; (fl = *before) && is_lease(fl); before = &fl->fl_next) {
		// A lease being broken to F_UNLCK shows that a writer is coming, so it counts against new
		// read leases as well.
		if (fl->fl_file == filp)
			my_before = before;
		else if (fl->fl_type == (F_INPROGRESS | F_UNLCK))
			wrlease_count++;
		else
			rdlease_count++;
	}

	error = -EAGAIN;
	if ((arg == F_RDLCK && wrlease_count > 0) || (arg == F_WRLCK && (rdlease_count + wrlease_count) > 0))
		goto out;

	// A lease this file already holds is changed in place, and the spare record is freed at out.
	if (my_before) {
		if (arg != F_UNLCK)
			*flp = *my_before;
		error = lease_modify(my_before, (int)arg);
		goto out;
	}
	error = 0;
	if (arg == F_UNLCK)
		goto out;
	error = -EINVAL;
	if (!leases_enable)
		goto out;

	// The copy brings the file and the callbacks, while new_fl keeps the unit taken when it was
	// allocated.
	locks_copy_lock(new_fl, lease);
	locks_insert_lock(&inode->i_flock, new_fl);
	*flp = new_fl;
	return 0;
out:
	// A blank record: freeing it runs no lease callback.
	if (new_fl)
		locks_free_lock(new_fl);
	return error;
}

// One hold of the kernel lock covers the checks and the insertion, which generic_setlease relies
// on.
int vfs_setlease(file *filp, long arg, file_lock **lease)
{
	lock_kernel();
	int error;
	if (filp->f_op && filp->f_op->setlease)
		error = filp->f_op->setlease(filp, arg, lease);
	else
		error = generic_setlease(filp, arg, lease);
	unlock_kernel();
	return error;
}
EXPORT_SYMBOL(vfs_setlease);

int fcntl_setlease(unsigned int fd, file *filp, long arg)
{
	if (arg != F_RDLCK && arg != F_WRLCK && arg != F_UNLCK)
		return -EINVAL;
	inode *inode = file_inode_of(filp);
	// A template on the stack. flp is redirected to the listed record, or to the lease already
	// held.
	file_lock fl, *flp = &fl;
	locks_init_lock(&fl);
	lease_init(filp, (int)arg, &fl);

	lock_kernel();
	int error;
	if (filp->f_op && filp->f_op->setlease)
		error = filp->f_op->setlease(filp, arg, &flp);
	else
		error = generic_setlease(filp, arg, &flp);
	if (error || arg == F_UNLCK)
		goto out_unlock;

	error = fasync_helper((int)fd, filp, 1, &flp->fl_fasync);
	if (error < 0) {
		// Not reachable by SIGIO: broken to nothing at once.
		flp->fl_type = F_INPROGRESS | F_UNLCK;
		// A time already past, so the call below treats the break as expired.
		flp->fl_break_time = jiffies - 10;
		time_out_leases(inode);
		goto out_unlock;
	}
	// The zero means an owner set earlier is kept; otherwise the calling task receives the SIGIO.
	error = __f_setown(filp, task_pid(current), PIDTYPE_PID, 0);
out_unlock:
	unlock_kernel();
	return error;
}

// For a lease being broken this gives the type it has to fall to, so a holder that was signalled
// can tell whether a downgrade to F_RDLCK is enough or the lease must go.
int fcntl_getlease(file *filp)
{
	int type = F_UNLCK;
	lock_kernel();
	time_out_leases(file_inode_of(filp));
	for (file_lock *fl = file_inode_of(filp)->i_flock; fl && is_lease(fl); fl = fl->fl_next) {
		if (fl->fl_file == filp) {
			type = fl->fl_type & ~F_INPROGRESS;
			break;
		}
	}
	unlock_kernel();
	return type;
}

// Marks the leases with the type they must fall to, signals their holders and sleeps until no
// break is in progress. mode carries both the access bits and O_NONBLOCK. The result is 0 once the
// open may proceed, including when nothing had to be broken.
int __break_lease(inode *inode, unsigned int mode)
{
	int error = 0, future;
	file_lock *new_fl, *flock, *fl;
	unsigned long break_time;
	bool i_have_this_lease = false;

	// Allocated before the kernel lock is taken. A failure matters only once it is clear that the
	// caller has to wait, so it is judged further down.
	new_fl = lease_alloc(nullptr, (mode & FMODE_WRITE) ? F_WRLCK : F_RDLCK);

	lock_kernel();
	time_out_leases(inode);

	flock = inode->i_flock;
	if (!flock || !is_lease(flock))
		goto out;

	for (fl = flock; fl && is_lease(fl); fl = fl->fl_next) {
		// A caller that waited for its own lease would be waiting for itself, so it gets
		// -EWOULDBLOCK below.
		if (fl->fl_owner == current->files)
			i_have_this_lease = true;
	}

	if (mode & FMODE_WRITE) {
		// A writer needs every lease gone, while a reader only needs a write lease reduced to a
		// read lease.
		future = F_UNLCK | F_INPROGRESS;
	} else if (flock->fl_type & F_INPROGRESS) {
		// A break already under way keeps its target, so a reader does not weaken one started for
		// a writer.
		future = flock->fl_type;
	} else if (flock->fl_type & F_WRLCK) {
		future = F_RDLCK | F_INPROGRESS;
	} else {
		// Read leases do not break for readers.
		goto out;
	}

	if (!new_fl && !i_have_this_lease && !(mode & O_NONBLOCK)) {
		error = -ENOMEM;
		goto out;
	}

	break_time = break_deadline();
	for (fl = flock; fl && is_lease(fl); fl = fl->fl_next) {
		// A lease already aimed at this type keeps its first deadline and is not signalled again,
		// so repeated opens cannot postpone the end of the break.
		if (fl->fl_type != future) {
			fl->fl_type = (unsigned char)future;
			fl->fl_break_time = break_time;
			if (fl->fl_lmops && fl->fl_lmops->fl_break)
				fl->fl_lmops->fl_break(fl);
		}
	}

	if (i_have_this_lease || (mode & O_NONBLOCK)) {
		// The break has been started all the same, so a later attempt may succeed.
		error = -EWOULDBLOCK;
		goto out;
	}
	if (!new_fl) {
		error = -ENOMEM;
		goto out;
	}

restart:
	break_time = flock->fl_break_time;
	if (break_time != 0) {
		// The unsigned difference read as signed survives a wrap of jiffies: deadline 1000 at
		// jiffies 1010 gives -10. It is raised to 1, because 0 would select the wait without a
		// timeout.
		break_time -= jiffies;
		if (break_time == 0 || (long)break_time < 0)
			break_time = 1;
	}
	// Queued while the kernel lock is still held, so a lease given up right afterwards finds this
	// waiter and wakes it.
	locks_insert_block(flock, new_fl);
	unlock_kernel();
	{
		long ret;
		if (break_time)
			ret = wait_event_interruptible_timeout(new_fl->fl_wait, !new_fl->fl_next, (long)break_time);
		else
			ret = wait_event_interruptible(new_fl->fl_wait, !new_fl->fl_next);
		lock_kernel();
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		// Still queued, so the wait ended by timeout or signal. The record must come off before it
		// is freed or queued again.
		if (new_fl->fl_next) {
			list_del_init(&new_fl->fl_block);
			list_del_init(&new_fl->fl_link);
			new_fl->fl_next = nullptr;
		}
		if (ret < 0) {
			error = (int)ret;
			goto out;
		}
		if (ret == 0)
			time_out_leases(inode);
	}
	// Wait again while any lease is still being broken.
	for (flock = inode->i_flock; flock && is_lease(flock); flock = flock->fl_next) {
		// The lease waited for may have been freed during the sleep, so the scan starts from the
		// inode's list and not from the old pointer.
		if (flock->fl_type & F_INPROGRESS)
			goto restart;
	}
	error = 0;
out:
	unlock_kernel();
	if (new_fl)
		locks_free_lock(new_fl);
	return error;
}
EXPORT_SYMBOL(__break_lease);

// While a write lease is held the current time is reported, because the holder may have changes
// that the stored time does not show yet.
void lease_get_mtime(inode *inode, timespec *time)
{
	file_lock *flock = inode->i_flock;
	if (flock && is_lease(flock) && (flock->fl_type & F_WRLCK))
		*time = current_fs_time(inode->i_sb);
	else
		*time = inode->i_mtime;
}
EXPORT_SYMBOL(lease_get_mtime);

}  // extern "C"
