// Opening a looked-up dentry as a file, the open and close calls, and the access check.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/dnotify.h>
#include <quorv/export.h>
#include <quorv/locks.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fsnotify.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>
#include <quorv/tty.h>

extern "C" {
// Turns a dentry and mount into an open file, and manages the descriptors that refer to it. The
// open calls go through do_sys_open, which reserves a descriptor, has the path opened and only
// then publishes the file; dentry_open starts from an already looked-up dentry and ends in
// __dentry_open. Closing reverses this: sys_close empties the slot under file_lock, and filp_close
// then flushes and drops the reference.
int odirect_enable = 0;

// The opener's credentials are for a security module's open check; this system has none.
file *__dentry_open(dentry *dentry, vfsmount *mnt, int flags, file *f, int (*open)(inode *, file *),
		    const cred *)
{
	inode *inode = dentry->d_inode;
	int error;

	f->f_flags = (unsigned)flags;
	// Adding one turns the access mode into read and write bits: O_RDONLY 0 becomes 1 (read),
	// O_WRONLY 1 becomes 2 (write) and O_RDWR 2 becomes 3 (both). Seeking is granted to start
	// with; an open method can take it away through nonseekable_open.
	f->f_mode = (((unsigned)flags + 1) & O_ACCMODE) | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
	if (f->f_mode & FMODE_WRITE) {
		error = get_write_access(inode);
		if (error)
			goto cleanup_file;
		// Writing to a device node, pipe or socket does not change the file system it sits on, so
		// no write hold on the mount is needed.
		if (!special_file(inode->i_mode)) {
			error = mnt_want_write(mnt);
			if (error) {
				put_write_access(inode);
				goto cleanup_file;
			}
		}
	}

	f->f_mapping = inode->i_mapping;
	f->f_path.dentry = dentry;
	f->f_path.mnt = mnt;
	f->f_pos = 0;
	f->f_op = inode->i_fop && try_module_get(inode->i_fop->owner) ? inode->i_fop : nullptr;
	file_move(f, &inode->i_sb->s_files);

	// An open function passed in takes precedence over the one in f_op. With neither, the open
	// simply succeeds.
	if (!open && f->f_op)
		open = f->f_op->open;
	if (open) {
		error = open(inode, f);
		if (error)
			goto cleanup_all;
	}

	// These flags matter only while opening. They are cleared after the open method has run, so it
	// can still see them.
	f->f_flags &= ~(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);
	// Goes through f_mapping, not the inode, because an open method may have pointed the file at
	// another mapping, as block devices do.
	file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping);
	if (f->f_flags & O_DIRECT) {
		const address_space_operations *a = f->f_mapping ? f->f_mapping->a_ops : nullptr;
		if (!a || (!a->direct_IO && !a->get_xip_mem)) {
			// The open method has already succeeded, so the file needs the full release of fput,
			// not the unwinding below.
			fput(f);
			return static_cast<file *>(ERR_PTR(-EINVAL));
		}
	}
	return f;

// Undoes the steps in turn, then falls through to cleanup_file, which a failed write grant enters
// directly. The dentry and mount references passed in are dropped there.
cleanup_all:
	if (f->f_op)
		module_put(f->f_op->owner);
	if (f->f_mode & FMODE_WRITE) {
		put_write_access(inode);
		if (!special_file(inode->i_mode)) {
			// Clear write before the file is freed, so nothing else drops the hold again.
			f->f_mode &= ~FMODE_WRITE;
			mnt_drop_write(mnt);
		}
	}
	file_kill(f);
	f->f_path.dentry = nullptr;
	f->f_path.mnt = nullptr;
cleanup_file:
	put_filp(f);
	dput(dentry);
	mntput(mnt);
	return static_cast<file *>(ERR_PTR(error));
}

file *dentry_open(dentry *dentry, vfsmount *mnt, int flags, const cred *cred)
{
	if (!mnt) {
		printk(KERN_WARNING "%s called with NULL vfsmount\n", "dentry_open");
		dump_stack();
		return static_cast<file *>(ERR_PTR(-EINVAL));
	}
	// O_DIRECT is dropped silently, not refused, unless odirect_enable is set or the caller has
	// CAP_SYS_RAWIO.
	if (!odirect_enable && !capable(CAP_SYS_RAWIO))
		flags &= ~O_DIRECT;
	file *f = get_empty_filp();
	if (!f) {
		dput(dentry);
		mntput(mnt);
		return static_cast<file *>(ERR_PTR(-ENFILE));
	}
	return __dentry_open(dentry, mnt, flags, f, nullptr, cred);
}

file *filp_open(const char *filename, int flags, int mode)
{
	return do_filp_open(AT_FDCWD, filename, flags, mode, 0);
}

long do_sys_open(int dfd, const char __user *filename, int flags, int mode)
{
	char *tmp = getname(filename);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	// Reserved before the path is opened, so running out of descriptors fails before O_CREAT or
	// O_TRUNC can touch anything.
	long fd = alloc_fd(0, (unsigned)flags);
	if (fd >= 0) {
		file *f = do_filp_open(dfd, tmp, flags, mode, 0);
		if (IS_ERR(f)) {
			put_unused_fd((unsigned)fd);
			fd = PTR_ERR(f);
		} else {
			// Must come before fd_install: once the file is in the table, another thread can close
			// it and f may be gone.
			fsnotify_open(f->f_path.dentry);
			fd_install((unsigned)fd, f);
		}
	}
	putname(tmp);
	return fd;
}

long sys_open(const char *filename, int flags, int mode) { return do_sys_open(AT_FDCWD, filename, flags, mode); }

long sys_openat(int dfd, const char __user *filename, int flags, int mode)
{
	return do_sys_open(dfd, filename, flags, mode);
}

long sys_creat(const char __user *pathname, int mode) { return sys_open(pathname, O_CREAT | O_WRONLY | O_TRUNC, mode); }

// Drops one reference, so the file stays open while others remain. An error from flush is
// returned, but the close goes ahead regardless.
int filp_close(file *filp, files_struct *id)
{
	if (!__atomic_load_n(&filp->f_count.counter, __ATOMIC_RELAXED)) {
		printk(KERN_ERR "VFS: Close: file count is 0\n");
		return 0;
	}
	int retval = 0;
	if (filp->f_op && filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);
	dnotify_flush(filp, id);
	locks_remove_posix(filp, id);
	fput(filp);
	return retval;
}

long sys_close(unsigned int fd)
{
	files_struct *files = current->files;
	if (!files)
		return -EBADF;
	spin_lock(&files->file_lock);
	fdtable *fdt = files->fdt;
	if (fd >= fdt->max_fds || !fdt->fd[fd]) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	file *filp = fdt->fd[fd];
	// Emptied under file_lock before the file is closed, so a second close of the same number gets
	// -EBADF instead of dropping the reference twice.
	rcu_assign_pointer(fdt->fd[fd], nullptr);
	__clear_bit(fd, fdt->close_on_exec->fds_bits);
	__clear_bit(fd, fdt->open_fds->fds_bits);
	// Keeps next_fd no higher than the freed slot: with next_fd 7, closing 3 lowers it to 3, while
	// closing 9 leaves it at 7.
	if ((int)fd < files->next_fd)
		files->next_fd = (int)fd;
	spin_unlock(&files->file_lock);
	int retval = filp_close(filp, files);
	// The descriptor is already gone: the call cannot be restarted.
	if (retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND ||
	    retval == -ERESTART_RESTARTBLOCK)
		retval = -EINTR;
	return retval;
}

long sys_vhangup(void)
{
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	tty_vhangup_self();
	return 0;
}

int generic_file_open(inode *inode, file *filp)
{
	// Without O_LARGEFILE, a size of 2147483647 bytes still opens and 2147483648 is refused.
	if (!(filp->f_flags & O_LARGEFILE) && i_size_read(inode) > 0x7fffffffLL)
		return -EOVERFLOW;
	return 0;
}
EXPORT_SYMBOL(generic_file_open);

// Meant to run inside an open method, after __dentry_open has granted these bits. It cannot fail,
// so a method can return its result directly.
int nonseekable_open(inode *, file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	return 0;
}
EXPORT_SYMBOL(nonseekable_open);
}
