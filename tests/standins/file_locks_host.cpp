// Host twin of the file locks (fs/locks.cpp, fs/locks_lease.cpp, fs/locks_mandatory.cpp) for
// programs that do not test locking: no file ever holds a record lock or a lease, so a test
// finds the range free, a set is granted without being kept, a new lease is refused as with
// leases switched off, and no mandatory-lock check waits.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/locks.h>
#include <quorv/time.h>
#include <quorv/uaccess.h>

namespace {

template <typename Rec> int test_free(Rec __user *l)
{
	Rec rec;
	if (copy_from_user(&rec, l, sizeof(rec)))
		return -EFAULT;
	if (rec.l_type != F_RDLCK && rec.l_type != F_WRLCK)
		return -EINVAL;
	if (rec.l_whence < 0 || rec.l_whence > 2)
		return -EINVAL;
	rec.l_type = F_UNLCK;
	return copy_to_user(l, &rec, sizeof(rec)) ? -EFAULT : 0;
}

template <typename Rec> int set_free(file *filp, Rec __user *l)
{
	Rec rec;
	if (copy_from_user(&rec, l, sizeof(rec)))
		return -EFAULT;
	if (rec.l_whence < 0 || rec.l_whence > 2)
		return -EINVAL;
	switch (rec.l_type) {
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

}  // namespace

extern "C" {
int leases_enable = 0;
int lease_break_time = 45;

int fcntl_getlk(file *, flock __user *l) { return test_free(l); }
int fcntl_setlk(unsigned int, file *filp, unsigned int, flock __user *l) { return set_free(filp, l); }
int fcntl_getlk64(file *, flock64 __user *l) { return test_free(l); }
int fcntl_setlk64(unsigned int, file *filp, unsigned int, flock64 __user *l) { return set_free(filp, l); }
long sys_flock(unsigned int, unsigned int) { return 0; }
void locks_remove_posix(file *, fl_owner_t) {}
void locks_remove_flock(file *) {}

void lease_break_callback(file_lock *) {}
void lease_release_private_callback(file_lock *) {}
int lease_mylease_callback(file_lock *fl, file_lock *try_fl) { return fl->fl_file == try_fl->fl_file; }
int lease_modify(file_lock **, int) { return -EINVAL; }
void time_out_leases(inode *) {}
int generic_setlease(file *, long arg, file_lock **) { return arg == F_UNLCK ? 0 : -EINVAL; }
int vfs_setlease(file *, long arg, file_lock **) { return arg == F_UNLCK ? 0 : -EINVAL; }
int fcntl_setlease(unsigned int, file *, long arg) { return arg == F_UNLCK ? 0 : -EINVAL; }
int fcntl_getlease(file *) { return F_UNLCK; }
int __break_lease(inode *, unsigned int) { return 0; }
void lease_get_mtime(inode *inode, timespec *time) { *time = inode->i_mtime; }

int locks_mandatory_locked(inode *) { return 0; }
int locks_mandatory_area(int, inode *, file *, loff_t, size_t) { return 0; }
int lock_may_read(inode *, loff_t, unsigned long) { return 1; }
int lock_may_write(inode *, loff_t, unsigned long) { return 1; }
}
