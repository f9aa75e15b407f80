// Descriptor control: duplicating descriptors, the close-on-exec bit and the changeable open
// flags.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

#define SETFL_MASK (O_APPEND | O_NONBLOCK | O_NOATIME | O_DIRECT)

namespace {
// The soft limit on open descriptors, compared unsigned: unlimited never refuses.
unsigned long nofile_limit() { return task_rlimit(current, RLIMIT_NOFILE); }

int get_close_on_exec(unsigned int fd)
{
	files_struct *files = current->files;
	rcu_read_lock();
	fdtable *fdt = files_fdtable(files);
	int res = fd < fdt->max_fds && ((fdt->close_on_exec->fds_bits[fd / BITS_PER_LONG] >> (fd % BITS_PER_LONG)) & 1);
	rcu_read_unlock();
	return res;
}

// Installs an extra reference of the file at the lowest free descriptor not below start.
long dupfd(file *f, unsigned int start, int flags)
{
	long fd = alloc_fd(start, (unsigned)flags);
	if (fd >= 0) {
		__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_RELAXED);
		fd_install((unsigned)fd, f);
	}
	return fd;
}

int setfl(int, file *filp, unsigned long arg)
{
	inode *inode = filp->f_path.dentry->d_inode;

	if (!odirect_enable && !capable(CAP_SYS_RAWIO))
		arg &= ~(unsigned long)O_DIRECT;
	if (((arg ^ filp->f_flags) & O_APPEND) && IS_APPEND(inode))
		return -EPERM;
	if ((arg & O_NOATIME) && !(filp->f_flags & O_NOATIME))
		if (current->cred->fsuid != inode->i_uid && !capable(CAP_FOWNER))
			return -EPERM;
	if (arg & O_DIRECT) {
		if (!filp->f_mapping || !filp->f_mapping->a_ops || !filp->f_mapping->a_ops->direct_IO)
			return -EINVAL;
	}
	if (filp->f_op && filp->f_op->check_flags) {
		int error = filp->f_op->check_flags((int)arg);
		if (error)
			return error;
	}
	// The asynchronous-notification bit is only changed by the owner of its lists.
	spin_lock(&filp->f_lock);
	filp->f_flags = (unsigned)((arg & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK));
	spin_unlock(&filp->f_lock);
	return 0;
}
}  // namespace

extern "C" {

long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	if (flags & ~O_CLOEXEC)
		return -EINVAL;
	if (oldfd == newfd)
		return -EINVAL;
	files_struct *files = current->files;
	if (!files)
		return -EBADF;

	spin_lock(&files->file_lock);
	int err = expand_files(files, (int)newfd);
	file *f = fcheck_files(files, oldfd);
	if (!f) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (err < 0) {
		spin_unlock(&files->file_lock);
		return err == -EMFILE ? -EBADF : err;
	}
	fdtable *fdt = files_fdtable(files);
	file *tofree = fdt->fd[newfd];
	if (!tofree && fd_is_open(newfd, fdt)) {
		// An open in progress has reserved the slot.
		spin_unlock(&files->file_lock);
		return -EBUSY;
	}
	__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_RELAXED);
	rcu_assign_pointer(fdt->fd[newfd], f);
	__set_bit(newfd, fdt->open_fds->fds_bits);
	if (flags & O_CLOEXEC)
		__set_bit(newfd, fdt->close_on_exec->fds_bits);
	else
		__clear_bit(newfd, fdt->close_on_exec->fds_bits);
	spin_unlock(&files->file_lock);
	if (tofree)
		filp_close(tofree, files);
	return newfd;
}

long sys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (oldfd == newfd) {
		files_struct *files = current->files;
		if (!files)
			return -EBADF;
		rcu_read_lock();
		long ret = fcheck_files(files, oldfd) ? (long)newfd : -EBADF;
		rcu_read_unlock();
		return ret;
	}
	return sys_dup3(oldfd, newfd, 0);
}

long sys_dup(unsigned int fildes)
{
	file *f = fget(fildes);
	if (!f)
		return -EBADF;
	long ret = get_unused_fd();
	if (ret >= 0)
		fd_install((unsigned)ret, f);
	else
		fput(f);
	return ret;
}

long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	file *filp = fget(fd);
	if (!filp)
		return -EBADF;
	long err = -EINVAL;
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC:
		if (arg >= nofile_limit())
			break;
		err = dupfd(filp, (unsigned)arg, cmd == F_DUPFD_CLOEXEC ? O_CLOEXEC : 0);
		break;
	case F_GETFD:
		err = get_close_on_exec(fd) ? FD_CLOEXEC : 0;
		break;
	case F_SETFD:
		err = 0;
		set_close_on_exec(fd, (int)(arg & FD_CLOEXEC));
		break;
	case F_GETFL:
		err = (long)filp->f_flags;
		break;
	case F_SETFL:
		err = setfl((int)fd, filp, arg);
		break;
	case F_SETSIG:
		if (arg > 64)
			break;
		filp->f_owner.signum = (int)arg;
		err = 0;
		break;
	case F_GETSIG:
		err = filp->f_owner.signum;
		break;
	default:
		// Record locks, leases, directory notification and signal-driven I/O owners are
		// not served yet.
		break;
	}
	fput(filp);
	return err;
}
}
