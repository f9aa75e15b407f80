// File locks as the descriptor calls reach them: the fcntl record-lock commands, flock, and
// the removal of a file's locks at close and at its last release.
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/locks.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {

inode *file_inode_of(file *filp) { return filp->f_path.dentry->d_inode; }

// The base a user range counts from: 0 file start, 1 current position, 2 current size.
int lock_base(file *filp, short whence, loff_t *base)
{
	switch (whence) {
	case 0:
		*base = 0;
		return 0;
	case 1:
		*base = filp->f_pos;
		return 0;
	case 2:
		*base = i_size_read(file_inode_of(filp));
		return 0;
	default:
		return -EINVAL;
	}
}

// Builds the request for both record sizes from an absolute start and a signed length. The stored
// range includes both ends: start 100 with length 10 becomes 100..109, length -10 becomes 90..99,
// and length 0 runs to OFFSET_MAX. A start below zero, on entry or after a negative length is
// added, gives -EINVAL.
int fill_posix_lock(file *filp, file_lock *fl, loff_t start, loff_t len, short type)
{
	if (start < 0)
		return -EINVAL;
	if (len > 0) {
		loff_t end;
		// Adding len - 1 rather than len lets a range end exactly on the largest offset; an end
		// past it gives -EOVERFLOW.
		if (__builtin_add_overflow(start, len - 1, &end))
			return -EOVERFLOW;
		fl->fl_end = end;
	} else if (len < 0) {
		fl->fl_end = start - 1;
		start += len;
		if (start < 0)
			return -EINVAL;
	} else {
		fl->fl_end = OFFSET_MAX;
	}
	fl->fl_start = start;
	if (fl->fl_end < fl->fl_start)
		return -EOVERFLOW;

	// The owner is the descriptor table, so threads that share it also share their record locks.
	// The tgid is what a holder is reported by.
	fl->fl_owner = current->files;
	fl->fl_pid = (unsigned int)current->tgid;
	fl->fl_file = filp;
	fl->fl_flags = FL_POSIX;
	fl->fl_ops = nullptr;
	fl->fl_lmops = nullptr;
	switch (type) {
	case F_RDLCK:
	case F_WRLCK:
	case F_UNLCK:
		fl->fl_type = (unsigned char)type;
		return 0;
	default:
		return -EINVAL;
	}
}

int flock_to_posix_lock(file *filp, file_lock *fl, const flock *l)
{
	loff_t base;
	int error = lock_base(filp, l->l_whence, &base);
	if (error)
		return error;
	// The 32-bit record counts its start in 32 bits.
	long start = (long)((unsigned long)base + (unsigned long)l->l_start);
	return fill_posix_lock(filp, fl, start, l->l_len, l->l_type);
}

int flock64_to_posix_lock(file *filp, file_lock *fl, const flock64 *l)
{
	loff_t base, start;
	int error = lock_base(filp, l->l_whence, &base);
	if (error)
		return error;
	if (__builtin_add_overflow(base, l->l_start, &start))
		return -EINVAL;
	return fill_posix_lock(filp, fl, start, l->l_len, l->l_type);
}

// Repeats the request until it is granted, refused or interrupted. A deferred request sits on its
// blocker's queue with fl_next set; the waker clears fl_next, and the lock is then asked for
// afresh, since another owner may have taken the range first.
int do_lock_file_wait(file *filp, unsigned int cmd, file_lock *fl)
{
	int error;
	for (;;) {
		error = vfs_lock_file(filp, cmd, fl, nullptr);
		if (error != FILE_LOCK_DEFERRED)
			break;
		error = wait_event_interruptible(fl->fl_wait, !fl->fl_next);
		if (!error)
			continue;
		// After a signal the request must leave the blocker's queue before the caller frees it, or
		// the queue would point at freed memory.
		locks_delete_block(fl);
		break;
	}
	return error;
}

// The slot is read under file_lock, which orders the read against a concurrent close. No reference
// is taken, so the result serves for comparing pointers and must not be dereferenced.
file *fd_file_now(unsigned int fd)
{
	files_struct *files = current->files;
	spin_lock(&files->file_lock);
	file *f = fcheck_files(files, fd);
	spin_unlock(&files->file_lock);
	return f;
}

bool writably_mapped(file *filp)
{
	address_space *mapping = filp->f_mapping;
	return mapping && mapping->i_mmap_writable;
}

int check_open_mode(file *filp, short type)
{
	switch (type) {
	case F_RDLCK:
		return (filp->f_mode & FMODE_READ) ? 0 : -EBADF;
	case F_WRLCK:
		return (filp->f_mode & FMODE_WRITE) ? 0 : -EBADF;
	case F_UNLCK:
		return 0;
	default:
		return -EINVAL;
	}
}

// F_SETLK and F_SETLKW for either record size. The user record is read once; fl is a private
// request that is freed at out on success as well, because the POSIX code keeps the granted range
// in another record.
template <typename Rec>
int setlk(unsigned int fd, file *filp, bool wait, Rec __user *l,
	  int (*convert)(file *, file_lock *, const Rec *))
{
	file_lock *fl = locks_alloc_lock(0);
	if (!fl)
		return -ENOLCK;
	Rec rec;
	int error = -EFAULT;
	inode *inode = file_inode_of(filp);
	unsigned int cmd = wait ? F_SETLKW : F_SETLK;
	if (copy_from_user(&rec, l, sizeof(rec)))
		goto out;
	error = -EAGAIN;
	// Writes through a shared mapping would bypass mandatory locking, so the two are not allowed
	// together.
	if (mandatory_lock(inode) && writably_mapped(filp))
		goto out;
again:
	// Also the entry for the undo pass. The request has to be rebuilt from rec, because merging in
	// __posix_lock_file may have widened its range.
	error = convert(filp, fl, &rec);
	if (error)
		goto out;
	if (wait)
		fl->fl_flags |= FL_SLEEP;
	error = check_open_mode(filp, rec.l_type);
	if (error)
		goto out;
	error = do_lock_file_wait(filp, cmd, fl);
	// A close of fd while the lock was being set must not leave the lock behind.
	if (!error && rec.l_type != F_UNLCK && fd_file_now(fd) != filp) {
		// The close may have removed the owner's locks before this one went in, so it is unlocked
		// here. With the type now F_UNLCK the test above fails next time, which ends the loop.
		rec.l_type = F_UNLCK;
		goto again;
	}
out:
	locks_free_lock(fl);
	return error;
}

// F_GETLK in either record size: the lock that would block the one described, or F_UNLCK.
template <typename Rec>
int getlk(file *filp, Rec __user *l, int (*to_posix)(file *, file_lock *, const Rec *))
{
	Rec rec;
	file_lock fl;
	locks_init_lock(&fl);
	if (copy_from_user(&rec, l, sizeof(rec)))
		return -EFAULT;
	if (rec.l_type != F_RDLCK && rec.l_type != F_WRLCK)
		return -EINVAL;
	int error = to_posix(filp, &fl, &rec);
	if (error)
		return error;
	error = vfs_test_lock(filp, &fl);
	if (error)
		return error;
	// With nothing in the way l_type becomes F_UNLCK and the other fields go back as the caller
	// gave them.
	rec.l_type = fl.fl_type;
	if (fl.fl_type != F_UNLCK) {
		// The 32-bit record cannot show a range beyond 2 GB.
		if (sizeof(rec.l_start) < sizeof(loff_t) &&
		    (fl.fl_start > OFFT_OFFSET_MAX || (fl.fl_end != OFFSET_MAX && fl.fl_end > OFFT_OFFSET_MAX)))
			return -EOVERFLOW;
		rec.l_pid = (int)fl.fl_pid;
		rec.l_start = (decltype(rec.l_start))fl.fl_start;
		// Reverses the conversion: 100..109 gives length 10, and an end of OFFSET_MAX gives 0,
		// which stands for "to the end". The start is absolute, hence whence 0 below.
		rec.l_len = fl.fl_end == OFFSET_MAX ? 0 : (decltype(rec.l_len))(fl.fl_end - fl.fl_start + 1);
		rec.l_whence = 0;
	}
	return copy_to_user(l, &rec, sizeof(rec)) ? -EFAULT : 0;
}

}  // namespace

extern "C" {

int fcntl_getlk(file *filp, flock __user *l) { return getlk<flock>(filp, l, flock_to_posix_lock); }

int fcntl_getlk64(file *filp, flock64 __user *l) { return getlk<flock64>(filp, l, flock64_to_posix_lock); }

int fcntl_setlk(unsigned int fd, file *filp, unsigned int cmd, flock __user *l)
{
	return setlk<flock>(fd, filp, cmd == F_SETLKW, l, flock_to_posix_lock);
}

// The 64-bit command is reduced to a wait flag, so that lower layers see F_SETLK or F_SETLKW for
// both record sizes.
int fcntl_setlk64(unsigned int fd, file *filp, unsigned int cmd, flock64 __user *l)
{
	return setlk<flock64>(fd, filp, cmd == F_SETLKW64, l, flock64_to_posix_lock);
}

// The lock belongs to the open file, so duplicated descriptors share it. The record built here is
// only a request; it is freed below even on success, since flock_lock_file inserts a copy.
long sys_flock(unsigned int fd, unsigned int cmd)
{
	file *filp = fget(fd);
	if (!filp)
		return -EBADF;
	bool can_sleep = !(cmd & LOCK_NB);
	// LOCK_NB has to be stripped first, as the comparisons below match cmd exactly.
	cmd &= ~LOCK_NB;
	bool unlock = cmd == LOCK_UN;
	long error;
	file_lock *lock;
	unsigned char type;

	if (cmd & LOCK_MAND)
		type = (unsigned char)(cmd & (LOCK_MAND | LOCK_READ | LOCK_WRITE));
	else if (cmd == LOCK_SH)
		type = F_RDLCK;
	else if (cmd == LOCK_EX)
		type = F_WRLCK;
	else if (cmd == LOCK_UN)
		type = F_UNLCK;
	else {
		error = -EINVAL;
		goto out_put;
	}
	error = -EBADF;
	if (!unlock && !(cmd & LOCK_MAND) && !(filp->f_mode & (FMODE_READ | FMODE_WRITE)))
		goto out_put;

	error = -ENOMEM;
	// An unlock takes no numflock unit and so cannot be refused for want of one.
	lock = locks_alloc_lock(unlock ? 0 : 1);
	if (!lock)
		goto out_put;
	lock->fl_file = filp;
	lock->fl_pid = (unsigned int)current->tgid;
	lock->fl_flags = FL_FLOCK;
	lock->fl_type = type;
	lock->fl_start = 0;
	lock->fl_end = OFFSET_MAX;
	if (can_sleep)
		lock->fl_flags |= FL_SLEEP;

	if (filp->f_op && filp->f_op->flock)
		error = filp->f_op->flock(filp, can_sleep ? F_SETLKW : F_SETLK, lock);
	else
		error = flock_lock_file_wait(filp, lock);
	locks_free_lock(lock);
out_put:
	fput(filp);
	return error;
}

// Drops the POSIX locks of owner on this file, whichever descriptor set them. A whole-range unlock
// cannot split a record, so __posix_lock_file needs no spare memory for it.
void locks_remove_posix(file *filp, fl_owner_t owner)
{
	if (!file_inode_of(filp)->i_flock)
		return;
	file_lock lock;
	locks_init_lock(&lock);
	lock.fl_type = F_UNLCK;
	lock.fl_flags = FL_POSIX | FL_CLOSE;
	lock.fl_start = 0;
	lock.fl_end = OFFSET_MAX;
	lock.fl_owner = owner;
	lock.fl_pid = (unsigned int)current->tgid;
	lock.fl_file = filp;
	vfs_lock_file(filp, F_SETLK, &lock, nullptr);
	// This record lives on the stack and does not pass through locks_free_lock, so private state
	// attached by a filesystem is released by hand.
	if (lock.fl_ops && lock.fl_ops->fl_release_private)
		lock.fl_ops->fl_release_private(&lock);
}

void locks_remove_flock(file *filp)
{
	inode *inode = file_inode_of(filp);
	if (!inode || !inode->i_flock)
		return;
	// A filesystem with its own flock method is asked to unlock first; the walk below then removes
	// what is still in the inode's list.
	if (filp->f_op && filp->f_op->flock) {
		file_lock fl;
		locks_init_lock(&fl);
		fl.fl_pid = (unsigned int)current->tgid;
		fl.fl_file = filp;
		fl.fl_flags = FL_FLOCK;
		fl.fl_type = F_UNLCK;
		fl.fl_end = OFFSET_MAX;
		filp->f_op->flock(filp, F_SETLKW, &fl);
		if (fl.fl_ops && fl.fl_ops->fl_release_private)
			fl.fl_ops->fl_release_private(&fl);
	}

	lock_kernel();
	file_lock **before = &inode->i_flock;
	file_lock *fl;
	while ((fl = *before)) {
		if (fl->fl_file == filp) {
			if (fl->fl_flags & FL_LEASE) {
				// The entry is unlinked, so *before already names the next one and must not be
				// advanced.
				lease_modify(before, F_UNLCK);
				continue;
			}
			// Close removed this file's POSIX locks already; one left over would
			// point at a freed file, so it goes too.
			WARN_ON(fl->fl_flags & FL_POSIX);
			locks_delete_lock(before);
			continue;
		}
		before = &fl->fl_next;
	}
	unlock_kernel();
}

}  // extern "C"
