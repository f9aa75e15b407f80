// Mandatory locking: the checks read, write, truncate, open and shared writable mappings make
// against the POSIX locks of other owners.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/locks.h>
#include <quorv/sched.h>
#include <quorv/smp_lock.h>
#include <quorv/wait.h>

extern "C" {

// Answers whether an access would collide with the locks on an inode's i_flock list.
// locks_mandatory_locked looks for a POSIX lock of another owner anywhere in the file, while
// locks_mandatory_area submits a probe request for one byte range and may sleep until it clears.
// The two lock_may_ functions walk the list without regard to owner and answer 1 or 0 at once.
int locks_mandatory_locked(inode *inode)
{
	fl_owner_t owner = current->files;
	file_lock *fl;
	lock_kernel();
	for (fl = inode->i_flock; fl; fl = fl->fl_next) {
		if (!(fl->fl_flags & FL_POSIX))
			continue;
		if (fl->fl_owner != owner)
			break;
	}
	unlock_kernel();
	return fl ? -EAGAIN : 0;
}

int locks_mandatory_area(int read_write, inode *inode, file *filp, loff_t offset, size_t count)
{
	file_lock fl;
	locks_init_lock(&fl);
	fl.fl_owner = current->files;
	fl.fl_pid = (unsigned int)current->tgid;
	fl.fl_file = filp;
	fl.fl_flags = FL_POSIX | FL_ACCESS;
	if (filp && !(filp->f_flags & O_NONBLOCK))
		fl.fl_flags |= FL_SLEEP;
	fl.fl_type = read_write == FLOCK_VERIFY_WRITE ? F_WRLCK : F_RDLCK;
	fl.fl_start = offset;
	// The end is inclusive: offset 100 with count 50 covers bytes 100 to 149.
	fl.fl_end = offset + (loff_t)count - 1;

	int error;
	for (;;) {
		error = __posix_lock_file(inode, &fl, nullptr);
		if (error != FILE_LOCK_DEFERRED)
			break;
		// A null fl_next means the blocker has let go, but another owner may have got in first, so
		// the request is tried again.
		error = wait_event_interruptible(fl.fl_wait, !fl.fl_next);
		if (!error) {
			// The file may have left mandatory locking while we slept.
			if (mandatory_lock(inode))
				continue;
		}
		// fl lives in this stack frame and must be off the waiter lists before the return.
		locks_delete_block(&fl);
		break;
	}
	return error;
}

int lock_may_read(inode *inode, loff_t start, unsigned long len)
{
	int result = 1;
	lock_kernel();
	for (file_lock *fl = inode->i_flock; fl; fl = fl->fl_next) {
		if (fl->fl_flags & FL_POSIX) {
			if (fl->fl_type == F_RDLCK)
				continue;
			if (fl->fl_end < start || fl->fl_start > start + (loff_t)len)
				continue;
		} else if (fl->fl_flags & FL_FLOCK) {
			// A LOCK_MAND flock refuses reads unless it carries LOCK_READ; a plain flock is
			// advisory and is skipped.
			if (!(fl->fl_type & LOCK_MAND) || (fl->fl_type & LOCK_READ))
				continue;
		} else {
			continue;
		}
		result = 0;
		break;
	}
	unlock_kernel();
	return result;
}
EXPORT_SYMBOL(lock_may_read);

int lock_may_write(inode *inode, loff_t start, unsigned long len)
{
	int result = 1;
	lock_kernel();
	for (file_lock *fl = inode->i_flock; fl; fl = fl->fl_next) {
		if (fl->fl_flags & FL_POSIX) {
			// Type is not tested here: an overlapping read lock also stops a write.
			if (fl->fl_end < start || fl->fl_start > start + (loff_t)len)
				continue;
		} else if (fl->fl_flags & FL_FLOCK) {
			if (!(fl->fl_type & LOCK_MAND) || (fl->fl_type & LOCK_WRITE))
				continue;
		} else {
			continue;
		}
		result = 0;
		break;
	}
	unlock_kernel();
	return result;
}
EXPORT_SYMBOL(lock_may_write);

}  // extern "C"
