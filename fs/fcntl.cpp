// Descriptor control: duplicating descriptors, the close-on-exec bit and the changeable open
// flags, the owner that signal-driven I/O signals and the notification lists that signal it.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/dnotify.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/init.h>
#include <quorv/locks.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

// Handles descriptor system calls and delivers the signals of asynchronous I/O. The fcntl entry
// points look up the file, hold a reference across do_fcntl and drop it afterwards. A file's
// f_owner, under its own lock, says whom to signal, while fasync lists, under the shared
// fasync_lock, say which files want a signal. kill_fasync walks such a list and passes each
// entry's owner to send_sigio, which finds the tasks and checks permission for each one.
// Registration takes f_lock before fasync_lock; delivery takes fasync_lock, then the owner lock,
// then tasklist_lock.
#define SETFL_MASK (O_APPEND | O_NONBLOCK | O_NOATIME | O_DIRECT)

namespace {
// The soft limit on open descriptors, compared unsigned: unlimited never refuses.
unsigned long nofile_limit() { return task_rlimit(current, RLIMIT_NOFILE); }

// A descriptor beyond the table reads as clear. The RCU section keeps the table in memory if
// another thread replaces it with a larger one meanwhile. With 32-bit longs, descriptor 37 is bit
// 5 of word 1.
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
		// The table's reference must be counted before fd_install: once the file is visible,
		// another thread may close the descriptor and drop that reference.
		__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_RELAXED);
		fd_install((unsigned)fd, f);
	}
	return fd;
}

// Checks that can refuse come first and the fasync hook last, because the hook changes state: a
// refusal after it would report failure with notification already switched.
int setfl(int fd, file *filp, unsigned long arg)
{
	inode *inode = filp->f_path.dentry->d_inode;

	// Without the capability the direct I/O request is dropped silently; the call goes on and can
	// still succeed.
	if (!odirect_enable && !capable(CAP_SYS_RAWIO))
		arg &= ~(unsigned long)O_DIRECT;
	// The exclusive or picks out a changed bit, so an append-only inode refuses both setting and
	// clearing O_APPEND but accepts a call that leaves it alone.
	if (((arg ^ filp->f_flags) & O_APPEND) && IS_APPEND(inode))
		return -EPERM;
	// Only turning O_NOATIME on needs ownership or the capability; keeping or clearing it does
	// not.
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
	if (((arg ^ filp->f_flags) & FASYNC) && filp->f_op && filp->f_op->fasync) {
		// Runs before f_lock is taken, since fasync_helper takes that lock itself. That helper
		// returns 1 for a changed list, so only a negative result is a failure.
		int error = filp->f_op->fasync(fd, filp, (arg & FASYNC) != 0);
		if (error < 0)
			return error;
	}
	spin_lock(&filp->f_lock);
	// Bits outside the mask keep their current value: O_NONBLOCK asked of an O_RDWR | O_APPEND
	// file gives O_RDWR | O_NONBLOCK. FASYNC is outside it too, so the hook's change survives.
	filp->f_flags = (unsigned)((arg & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK));
	spin_unlock(&filp->f_lock);
	return 0;
}
// Poll bands reported with a queued signal, by reason POLL_IN to POLL_HUP.
constexpr long band_table[6] = {0x41, 0x304, 0x441, 0x8, 0x82, 0x18};

// Whoever set the owner may signal the target: as root, or as its real or saved user.
bool sigio_perm(task_struct *p, fown_struct *fown)
{
	const cred *c = p->real_cred;
	// The ids in fown were stored by f_modown when the owner was set; the task running at delivery
	// may have nothing to do with the file.
	return fown->euid == 0 || fown->euid == c->suid || fown->euid == c->uid || fown->uid == c->suid ||
	       fown->uid == c->uid;
}

void send_sigio_to_task(task_struct *p, fown_struct *fown, int fd, int reason, int group)
{
	if (!sigio_perm(p, fown))
		return;
	// Loaded once, because F_SETSIG stores it without the owner lock; the test and the signal sent
	// then agree on one value.
	int signum = __atomic_load_n(&fown->signum, __ATOMIC_RELAXED);
	if (signum) {
		siginfo_t si{};
		si.si_signo = signum;
		si.si_errno = 0;
		si.si_code = reason;
		WARN_ON_ONCE(((unsigned)reason & __SI_MASK) != __SI_POLL);
		// Unsigned on purpose: a reason below POLL_IN wraps to a huge index, fails the range test
		// and reports ~0. POLL_IN itself gives index 0 and band 0x41.
		unsigned idx = (unsigned)reason - POLL_IN;
		si._sifields._sigpoll._band = idx < 6 ? band_table[idx] : ~0L;
		si._sifields._sigpoll._fd = fd;
		if (!do_send_sig_info(signum, &si, p, group))
			return;
		// The queue is full: plain SIGIO still tells the owner something happened.
	}
	// Also the normal path when no signal was chosen with F_SETSIG.
	do_send_sig_info(SIGIO, SEND_SIG_PRIV, p, group);
}

void send_sigurg_to_task(task_struct *p, fown_struct *fown, int group)
{
	if (sigio_perm(p, fown))
		do_send_sig_info(SIGURG, SEND_SIG_PRIV, p, group);
}

// Calls fn for each task the owner names: one thread, one process, or each process of a group.
template <typename Fn> void for_each_owner_task(struct pid *pid, int type, Fn fn)
{
	// Held across the calls so that tasks can't leave the group list or vanish during the walk; fn
	// must therefore not sleep.
	read_lock(&tasklist_lock);
	if (type == PIDTYPE_PGID) {
		for (hlist_node *n = pid->tasks[PIDTYPE_PGID].first; n; n = n->next)
			fn(container_of(n, task_struct, pids[PIDTYPE_PGID].node), 1);
	} else if (task_struct *p = pid_task(pid, PIDTYPE_PID)) {
		// PIDTYPE_MAX marks a single thread and is no list index, hence the lookup by PIDTYPE_PID
		// for both kinds. Group 0 signals that thread alone, 1 its whole process.
		fn(p, type == PIDTYPE_MAX ? 0 : 1);
	}
	read_unlock(&tasklist_lock);
}

long f_setown_ex(file *filp, unsigned long arg)
{
	f_owner_ex owner;
	if (copy_from_user(&owner, reinterpret_cast<const void __user *>(arg), sizeof(owner)))
		return -EFAULT;
	enum pid_type type;
	switch (owner.type) {
	case F_OWNER_TID:
		type = PIDTYPE_MAX;
		break;
	case F_OWNER_PID:
		type = PIDTYPE_PID;
		break;
	case F_OWNER_PGRP:
		type = PIDTYPE_PGID;
		break;
	default:
		return -EINVAL;
	}
	// Keeps the pid found below alive until f_modown has taken its own reference. The copy from
	// user memory is done earlier because it may sleep.
	rcu_read_lock();
	struct pid *pid = owner.pid ? find_vpid(owner.pid) : nullptr;
	long ret = 0;
	// Unlike f_setown, a number that names nobody is an error here and leaves the old owner in
	// place; only an explicit 0 clears it.
	if (owner.pid && !pid)
		ret = -ESRCH;
	else
		ret = __f_setown(filp, pid, type, 1);
	rcu_read_unlock();
	return ret;
}

long f_getown_ex(file *filp, unsigned long arg)
{
	f_owner_ex owner;
	read_lock(&filp->f_owner.lock);
	owner.pid = pid_vnr(filp->f_owner.pid);
	switch (filp->f_owner.pid_type) {
	case PIDTYPE_MAX:
		owner.type = F_OWNER_TID;
		break;
	case PIDTYPE_PGID:
		owner.type = F_OWNER_PGRP;
		break;
	default:
		owner.type = F_OWNER_PID;
		break;
	}
	// Unlocked before the copy out, which may fault and sleep.
	read_unlock(&filp->f_owner.lock);
	if (copy_to_user(reinterpret_cast<void __user *>(arg), &owner, sizeof(owner)))
		return -EFAULT;
	return 0;
}

long do_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg, file *filp)
{
	// The answer for unknown commands and for cases that break out early on a bad argument.
	long err = -EINVAL;
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC:
		// Compared at full width before the cast. A start at or above the limit is -EINVAL,
		// whereas a valid start with no descriptor left gives -EMFILE from alloc_fd.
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
	case F_GETLK:
		err = fcntl_getlk(filp, reinterpret_cast<flock __user *>(arg));
		break;
	case F_SETLK:
	case F_SETLKW:
		err = fcntl_setlk(fd, filp, cmd, reinterpret_cast<flock __user *>(arg));
		break;
	case F_GETOWN:
		// A group comes back negative, and so may look like an error to the caller.
		err = f_getown(filp);
		break;
	case F_SETOWN:
		err = f_setown(filp, arg, 1);
		break;
	case F_GETOWN_EX:
		err = f_getown_ex(filp, arg);
		break;
	case F_SETOWN_EX:
		err = f_setown_ex(filp, arg);
		break;
	case F_GETSIG:
		err = filp->f_owner.signum;
		break;
	case F_SETSIG:
		// Being unsigned, arg also fails this test when the caller passed a negative number. Zero
		// is accepted and brings back plain SIGIO.
		if (arg > 64)
			break;
		filp->f_owner.signum = (int)arg;
		err = 0;
		break;
	case F_GETLEASE:
		err = fcntl_getlease(filp);
		break;
	case F_SETLEASE:
		err = fcntl_setlease(fd, filp, (long)arg);
		break;
	case F_NOTIFY:
		err = fcntl_dirnotify((int)fd, filp, arg);
		break;
	default:
		// The 64-bit record-lock commands come only through fcntl64.
		break;
	}
	return err;
}

}  // namespace

extern "C" {
rwlock_t fasync_lock = __RW_LOCK_UNLOCKED(fasync_lock);
kmem_cache *fasync_cache;

int fasync_init(void)
{
	fasync_cache = kmem_cache_create("fasync_cache", sizeof(fasync_struct), 0, SLAB_PANIC | SLAB_UBC, nullptr);
	return 0;
}

// Without force, an existing owner is kept. The file holds a counted reference to the pid, so
// replacing it drops the old one.
void f_modown(file *filp, struct pid *pid, enum pid_type type, int force)
{
	unsigned long flags;
	write_lock_irqsave(&filp->f_owner.lock, flags);
	if (force || !filp->f_owner.pid) {
		put_pid(filp->f_owner.pid);
		filp->f_owner.pid = get_pid(pid);
		filp->f_owner.pid_type = type;
		// Clearing the owner leaves the old ids behind; they are not consulted, as the senders
		// test pid first.
		if (pid) {
			const cred *c = current->cred;
			filp->f_owner.uid = c->uid;
			filp->f_owner.euid = c->euid;
		}
	}
	write_unlock_irqrestore(&filp->f_owner.lock, flags);
}

int __f_setown(file *filp, struct pid *pid, enum pid_type type, int force)
{
	f_modown(filp, pid, type, force);
	return 0;
}

int f_setown(file *filp, unsigned long arg, int force)
{
	// A negative number names a process group: -500 becomes group 500.
	int who = (int)arg;
	enum pid_type type = PIDTYPE_PID;
	if (who < 0) {
		type = PIDTYPE_PGID;
		who = -who;
	}
	rcu_read_lock();
	// A number that names nobody clears the owner.
	struct pid *pid = who ? find_vpid(who) : nullptr;
	int result = __f_setown(filp, pid, type, force);
	rcu_read_unlock();
	return result;
}

void f_delown(file *filp) { f_modown(filp, nullptr, PIDTYPE_PID, 1); }

pid_t f_getown(file *filp)
{
	read_lock(&filp->f_owner.lock);
	pid_t pid = pid_vnr(filp->f_owner.pid);
	if (filp->f_owner.pid_type == PIDTYPE_PGID)
		pid = -pid;
	read_unlock(&filp->f_owner.lock);
	return pid;
}

void send_sigio(fown_struct *fown, int fd, int band)
{
	// Held through delivery, so pid and type belong together and f_modown can't drop the pid
	// reference while it is in use.
	read_lock(&fown->lock);
	int type = fown->pid_type;
	struct pid *pid = fown->pid;
	if (pid)
		for_each_owner_task(pid, type,
				    [&](task_struct *p, int group) { send_sigio_to_task(p, fown, fd, band, group); });
	read_unlock(&fown->lock);
}

int send_sigurg(fown_struct *fown)
{
	// Becomes 1 as soon as an owner is set, even if sigio_perm then refuses every task.
	int ret = 0;
	read_lock(&fown->lock);
	int type = fown->pid_type;
	struct pid *pid = fown->pid;
	if (pid) {
		ret = 1;
		for_each_owner_task(pid, type, [&](task_struct *p, int group) { send_sigurg_to_task(p, fown, group); });
	}
	read_unlock(&fown->lock);
	return ret;
}

// Returns 1 if the list changed, 0 if it did not (an entry only got a new descriptor, or there was
// none to remove), or -ENOMEM.
int fasync_helper(int fd, file *filp, int on, fasync_struct **fapp)
{
	fasync_struct *new_fa = nullptr;
	// Allocated before the spinlocks because GFP_KERNEL may sleep; the entry is given back if the
	// file turns out to be listed already.
	if (on) {
		new_fa = static_cast<fasync_struct *>(kmem_cache_alloc(fasync_cache, GFP_KERNEL));
		if (!new_fa)
			return -ENOMEM;
	}
	int result = 0;
	// FASYNC shares f_flags with the bits setfl rewrites under this lock; without it one update
	// could undo the other.
	spin_lock(&filp->f_lock);
	// Interrupts are off because kill_fasync may run in an interrupt handler, which would spin
	// forever on a lock its own CPU holds for writing.
	write_lock_irq(&fasync_lock);
	fasync_struct **fp;
	for (fp = fapp; *fp; fp = &(*fp)->fa_next) {
		fasync_struct *fa = *fp;
		if (fa->fa_file != filp)
			continue;
		if (on) {
			fa->fa_fd = fd;
			kmem_cache_free(fasync_cache, new_fa);
			new_fa = nullptr;
			goto out;
		}
		*fp = fa->fa_next;
		// Can be freed at once: kill_fasync walks the list under the read lock, so no walker still
		// holds the entry.
		kmem_cache_free(fasync_cache, fa);
		filp->f_flags &= ~FASYNC;
		result = 1;
		goto out;
	}
	if (on) {
		new_fa->magic = FASYNC_MAGIC;
		new_fa->fa_file = filp;
		new_fa->fa_fd = fd;
		new_fa->fa_next = *fapp;
		*fapp = new_fa;
		filp->f_flags |= FASYNC;
		result = 1;
	}
out:
	write_unlock_irq(&fasync_lock);
	spin_unlock(&filp->f_lock);
	return result;
}

// The caller holds fasync_lock. A bad magic ends the walk, since the next pointer of such an entry
// can't be relied on either.
void __kill_fasync(fasync_struct *fa, int sig, int band)
{
	for (; fa; fa = fa->fa_next) {
		if (fa->magic != FASYNC_MAGIC) {
			printk(KERN_ERR "kill_fasync: bad magic number in fasync_struct!\n");
			return;
		}
		fown_struct *fown = &fa->fa_file->f_owner;
		// SIGURG has its own path unless the owner asked for a queued signal.
		if (!(sig == SIGURG && fown->signum == 0))
			send_sigio(fown, fa->fa_fd, band);
	}
}

void kill_fasync(fasync_struct **fp, int sig, int band)
{
	// A list that is empty now needs no lock: nothing registered can be missed.
	if (!__atomic_load_n(fp, __ATOMIC_RELAXED))
		return;
	read_lock(&fasync_lock);
	__kill_fasync(*fp, sig, band);
	read_unlock(&fasync_lock);
}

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
	// May drop file_lock to grow the table, so oldfd is looked up only afterwards; a file found
	// earlier could have been closed by then.
	int err = expand_files(files, (int)newfd);
	file *f = fcheck_files(files, oldfd);
	if (!f) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (err < 0) {
		spin_unlock(&files->file_lock);
		// A newfd beyond the limit counts as a bad descriptor here, not as a shortage of them.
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
	// Closed only after unlocking, as closing may sleep.
	if (tofree)
		filp_close(tofree, files);
	return newfd;
}

long sys_dup2(unsigned int oldfd, unsigned int newfd)
{
	// Equal numbers succeed if the descriptor is open and change nothing, not even close-on-exec;
	// sys_dup3 would refuse them.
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
	// On success this reference passes to the table, so only the failure path calls fput.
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
	long err = do_fcntl(fd, cmd, arg, filp);
	fput(filp);
	return err;
}

long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	file *filp = fget(fd);
	if (!filp)
		return -EBADF;
	long err;
	switch (cmd) {
	case F_GETLK64:
		err = fcntl_getlk64(filp, reinterpret_cast<flock64 __user *>(arg));
		break;
	case F_SETLK64:
	case F_SETLKW64:
		err = fcntl_setlk64(fd, filp, cmd, reinterpret_cast<flock64 __user *>(arg));
		break;
	default:
		err = do_fcntl(fd, cmd, arg, filp);
		break;
	}
	fput(filp);
	return err;
}
}

device_initcall(fasync_init);
