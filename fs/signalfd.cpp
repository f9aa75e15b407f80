// Signal descriptors: reading dequeues the reader's pending signals that the descriptor accepts
// and returns them as fixed 128-byte records; polling asks about the polling task.
#include <quorv/anon_inodes.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/poll.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/signalfd.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

struct signalfd_ctx {
	// Kept inverted because dequeue_signal and next_signal take a mask of signals to leave alone.
	// It is changed under the siglock of the task that calls do_signalfd.
	sigset_t sigmask;  // complement of the accepted signals
};

int signalfd_release(inode *, file *file)
{
	kfree(file->private_data);
	return 0;
}

// Looks at the task's own queue and then the one shared by its thread group, removing nothing. The
// caller holds siglock.
bool signalfd_pending_locked(const signalfd_ctx *ctx)
{
	sigset_t mask = ctx->sigmask;
	return next_signal(&current->pending, &mask) || next_signal(&current->signal->shared_pending, &mask);
}

unsigned int signalfd_poll(file *file, poll_table *wait)
{
	signalfd_ctx *ctx = (signalfd_ctx *)file->private_data;
	// The poller is queued before the check, so a signal arriving in between still wakes it.
	poll_wait(file, &current->sighand->signalfd_wqh, wait);
	unsigned int events = 0;
	spin_lock_irq(&current->sighand->siglock);
	if (signalfd_pending_locked(ctx))
		events |= POLLIN;
	spin_unlock_irq(&current->sighand->siglock);
	return events;
}

// One record from a dequeued signal; -EFAULT when the user buffer cannot take it.
int signalfd_copyinfo(signalfd_siginfo __user *uinfo, const siginfo_t *kinfo)
{
	signalfd_siginfo new_info;
	// Fields that the chosen case does not set, and any padding, reach user space as zeros instead
	// of old stack contents.
	memset(&new_info, 0, sizeof(new_info));
	new_info.ssi_signo = (u32)kinfo->si_signo;
	new_info.ssi_errno = kinfo->si_errno;
	new_info.ssi_code = (s32)(short)kinfo->si_code;
	// The class bits in si_code tell which member of the siginfo union is valid, so only those
	// fields are read. The cast to short above strips these bits from the code that the reader
	// sees.
	switch ((unsigned)kinfo->si_code & __SI_MASK) {
	case __SI_KILL:
		new_info.ssi_pid = (u32)kinfo->si_pid;
		new_info.ssi_uid = (u32)kinfo->si_uid;
		break;
	case __SI_TIMER:
		new_info.ssi_tid = (u32)kinfo->si_tid;
		new_info.ssi_overrun = (u32)kinfo->si_overrun;
		new_info.ssi_ptr = (u64)(s64)(long)kinfo->si_value.sival_ptr;
		new_info.ssi_int = kinfo->si_value.sival_int;
		break;
	case __SI_POLL:
		new_info.ssi_band = (u32)kinfo->_sifields._sigpoll._band;
		new_info.ssi_fd = kinfo->_sifields._sigpoll._fd;
		break;
	case __SI_FAULT:
		new_info.ssi_addr = (u64)(s64)(long)kinfo->si_addr;
		break;
	case __SI_CHLD:
		new_info.ssi_pid = (u32)kinfo->si_pid;
		new_info.ssi_uid = (u32)kinfo->si_uid;
		new_info.ssi_status = kinfo->si_status;
		new_info.ssi_utime = (u64)(s64)kinfo->si_utime;
		new_info.ssi_stime = (u64)(s64)kinfo->si_stime;
		break;
	default:  // real-time, message queue and the rest
		new_info.ssi_pid = (u32)kinfo->si_pid;
		new_info.ssi_uid = (u32)kinfo->si_uid;
		new_info.ssi_ptr = (u64)(s64)(long)kinfo->si_value.sival_ptr;
		new_info.ssi_int = kinfo->si_value.sival_int;
		break;
	}
	return copy_to_user(uinfo, &new_info, sizeof(new_info)) ? -EFAULT : 0;
}

// Returns the signal number with info filled in, or a negative error: -EAGAIN if nothing is
// pending and nonblock is set, -ERESTARTSYS if a signal outside the accepted set interrupts the
// wait.
ssize_t signalfd_dequeue(signalfd_ctx *ctx, siginfo_t *info, int nonblock)
{
	spin_lock_irq(&current->sighand->siglock);
	ssize_t ret = dequeue_signal(current, &ctx->sigmask, info);
	if (ret != 0 || nonblock) {
		spin_unlock_irq(&current->sighand->siglock);
		return ret ? ret : -EAGAIN;
	}

	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&current->sighand->signalfd_wqh, &wait);
	for (;;) {
		// The state is set before the queue is checked again, so a wakeup between dropping siglock
		// and schedule() makes the task runnable instead of being lost.
		set_current_state(TASK_INTERRUPTIBLE);
		ret = dequeue_signal(current, &ctx->sigmask, info);
		if (ret != 0)
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		spin_unlock_irq(&current->sighand->siglock);
		schedule();
		spin_lock_irq(&current->sighand->siglock);
	}
	spin_unlock_irq(&current->sighand->siglock);
	remove_wait_queue(&current->sighand->signalfd_wqh, &wait);
	__set_current_state(TASK_RUNNING);
	return ret;
}

ssize_t signalfd_read(file *file, char __user *buf, size_t count, loff_t *)
{
	signalfd_ctx *ctx = (signalfd_ctx *)file->private_data;
	signalfd_siginfo __user *siginfo = (signalfd_siginfo __user *)buf;
	int nonblock = file->f_flags & O_NONBLOCK;
	// Only whole records are returned: a 300-byte buffer holds two, 256 bytes, and one below 128
	// bytes is refused.
	count /= sizeof(signalfd_siginfo);
	if (!count)
		return -EINVAL;
	ssize_t total = 0, ret = 0;
	do {
		siginfo_t info;
		ret = signalfd_dequeue(ctx, &info, nonblock);
		if (ret <= 0)
			break;
		ret = signalfd_copyinfo(siginfo, &info);
		if (ret < 0)
			break;
		siginfo++;
		total += (ssize_t)sizeof(signalfd_siginfo);
		// Only the first record may block; once one is delivered, the loop just takes what is
		// already pending.
		nonblock = 1;
	} while (--count);
	// An error that follows delivered records is hidden by their byte count.
	return total ? total : ret;
}

}  // namespace

extern "C" {

const file_operations signalfd_fops = {
	.read = signalfd_read,
	.poll = signalfd_poll,
	.release = signalfd_release,
};
EXPORT_SYMBOL(signalfd_fops);

// Takes a mask that is already inverted. With ufd -1 it creates a descriptor; otherwise it
// replaces the mask of an existing one, ignores flags and returns the same number.
long do_signalfd(int ufd, sigset_t *mask, int flags)
{
	if (ufd == -1) {
		signalfd_ctx *ctx = (signalfd_ctx *)kmalloc(sizeof(*ctx), GFP_KERNEL);
		if (!ctx)
			return -ENOMEM;
		ctx->sigmask = *mask;
		// On success the file owns ctx and signalfd_release frees it; on failure it is still ours
		// to free.
		int fd = anon_inode_getfd("[signalfd]", &signalfd_fops, ctx, flags & (O_CLOEXEC | O_NONBLOCK));
		if (fd < 0)
			kfree(ctx);
		return fd;
	}
	file *f = fget((unsigned)ufd);
	if (!f)
		return -EBADF;
	// The operations table proves the file type, which must be known before private_data is read
	// as a signalfd_ctx.
	if (f->f_op != &signalfd_fops) {
		fput(f);
		return -EINVAL;
	}
	signalfd_ctx *ctx = (signalfd_ctx *)f->private_data;
	spin_lock_irq(&current->sighand->siglock);
	ctx->sigmask = *mask;
	spin_unlock_irq(&current->sighand->siglock);
	// Sleeping readers dequeue again with the new mask, which may accept a signal that was already
	// pending.
	wake_up(&current->sighand->signalfd_wqh);
	fput(f);
	return ufd;
}
EXPORT_SYMBOL(do_signalfd);

long sys_signalfd4(int ufd, sigset_t __user *user_mask, size_t sizemask, int flags)
{
	if (flags & ~(SFD_CLOEXEC | SFD_NONBLOCK))
		return -EINVAL;
	if (sizemask != sizeof(sigset_t))
		return -EINVAL;
	sigset_t sigmask;
	if (copy_from_user(&sigmask, user_mask, sizeof(sigmask)))
		return -EINVAL;
	// Kernel-only signals leave the accepted set before the inversion, so they end up in the mask
	// of signals never dequeued here. Done afterwards, the removal would have the opposite effect.
	sigdelsetmask(&sigmask, SIG_KERNEL_ONLY_MASK);
	for (unsigned i = 0; i < _NSIG_WORDS; i++)
		sigmask.sig[i] = ~sigmask.sig[i];
	return do_signalfd(ufd, &sigmask, flags);
}

long sys_signalfd(int ufd, sigset_t __user *user_mask, size_t sizemask)
{
	return sys_signalfd4(ufd, user_mask, sizemask, 0);
}

}  // extern "C"
