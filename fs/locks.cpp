// File locks (placeholder until the lock lists exist): no file ever holds a record lock or a
// lease, so a test finds the range free, a set is granted without being kept, a new lease is
// refused as with leases switched off, no mandatory-lock check ever waits, and a released
// file has no lock to remove.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/locks.h>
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
int fcntl_getlk(file *, flock __user *l) { return test_free(l); }
int fcntl_setlk(unsigned int, file *filp, unsigned int, flock __user *l) { return set_free(filp, l); }
int fcntl_getlk64(file *, flock64 __user *l) { return test_free(l); }
int fcntl_setlk64(unsigned int, file *filp, unsigned int, flock64 __user *l) { return set_free(filp, l); }

int fcntl_setlease(unsigned int, file *, long arg)
{
	if (arg == F_UNLCK)
		return 0;
	return -EINVAL;
}

int fcntl_getlease(file *) { return F_UNLCK; }
int __break_lease(inode *, unsigned int) { return 0; }
int locks_mandatory_area(int, inode *, file *, loff_t, size_t) { return 0; }
void locks_remove_flock(file *) {}
}
