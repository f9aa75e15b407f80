// Timer descriptors: a high-resolution timer whose expiries accumulate in a count that reads
// return and reset; a periodic timer is re-armed by its reader, never by its callback.
#include <asm/system.h>
#include <quorv/anon_inodes.h>
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/hrtimer.h>
#include <quorv/poll.h>
#include <quorv/slab.h>
#include <quorv/task_state.h>
#include <quorv/time.h>
#include <quorv/timerfd.h>
#include <quorv/uaccess.h>

namespace {

// Counts timer expiries for a descriptor and hands the count to readers. The callback only adds a
// tick and wakes waiters; a periodic timer stays stopped until a read or gettime moves it past now
// and credits the periods it missed. The flag expired means the timer fired and has not been
// restarted since, while ticks is the count not yet read. Both are changed under the wait queue's
// lock, which the callback also takes, so cancelling must not wait for the callback with that lock
// held.
struct timerfd_ctx {
	hrtimer tmr;
	ktime_t tintv;  // period; 0 for one-shot
	wait_queue_head_t wqh;  // its lock guards the rest
	u64 ticks;
	int expired;
	int clockid;
};

hrtimer_restart timerfd_tmrproc(hrtimer *htmr)
{
	timerfd_ctx *ctx = container_of(htmr, timerfd_ctx, tmr);
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	ctx->expired = 1;
	ctx->ticks++;
	// The caller-locked wake-up variant is needed because the queue's own lock is already held
	// here.
	__wake_up_common(&ctx->wqh, TASK_NORMAL, 0, 0, nullptr);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return HRTIMER_NORESTART;
}

ktime_t timerfd_get_remaining(timerfd_ctx *ctx)
{
	ktime_t remaining = hrtimer_get_remaining(&ctx->tmr);
	// A timer that has fired or was set to zero has an expiry in the past; user space sees 0
	// instead of a negative time.
	return remaining < 0 ? 0 : remaining;
}

u64 timerfd_forward_now(timerfd_ctx *ctx)
{
	return hrtimer_forward(&ctx->tmr, hrtimer_cb_get_time(&ctx->tmr), ctx->tintv);
}

// A periodic timer that fired is moved past now and started again; the skipped periods
// count as expiries.
void timerfd_rearm_locked(timerfd_ctx *ctx)
{
	// Only a timer that really fired may be forwarded: for one still pending the forward returns
	// 0, and the minus one would take away a tick.
	if (ctx->expired && ctx->tintv) {
		// The callback already counted the first expiry, hence the minus one. With a 10 ms period,
		// an expiry at 10 and a read at 35, the forward moves the expiry to 40 and returns 3, so
		// ticks becomes 1 + 3 - 1 = 3, for 10, 20 and 30.
		ctx->ticks += timerfd_forward_now(ctx) - 1;
		hrtimer_start_expires(&ctx->tmr, HRTIMER_MODE_ABS);
	}
}

// Runs with the lock held and the timer cancelled, since it initialises the timer anew and drops
// any unread count.
void timerfd_setup(timerfd_ctx *ctx, int flags, const itimerspec *ktmr)
{
	hrtimer_mode htmode = (flags & TFD_TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	ktime_t texp = timespec_to_ktime(ktmr->it_value);
	ctx->expired = 0;
	ctx->ticks = 0;
	ctx->tintv = timespec_to_ktime(ktmr->it_interval);
	hrtimer_init(&ctx->tmr, ctx->clockid, htmode);
	hrtimer_set_expires(&ctx->tmr, texp);
	ctx->tmr.function = timerfd_tmrproc;
	// A zero it_value leaves the timer disarmed, even when an interval was given.
	if (texp != 0)
		hrtimer_start(&ctx->tmr, texp, htmode);
}

int timerfd_release(inode *, file *file)
{
	timerfd_ctx *ctx = (timerfd_ctx *)file->private_data;
	// Waits for a running callback to finish, so the context is not freed under it. No lock is
	// held, as the callback needs it to finish.
	hrtimer_cancel(&ctx->tmr);
	kfree(ctx);
	return 0;
}

unsigned int timerfd_poll(file *file, poll_table *wait)
{
	timerfd_ctx *ctx = (timerfd_ctx *)file->private_data;
	// Registers on the queue before looking at the count, so an expiry between the two still wakes
	// the poller.
	poll_wait(file, &ctx->wqh, wait);
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	unsigned int events = ctx->ticks ? POLLIN : 0;
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return events;
}

ssize_t timerfd_read(file *file, char __user *buf, size_t count, loff_t *)
{
	timerfd_ctx *ctx = (timerfd_ctx *)file->private_data;
	if (count < sizeof(u64))
		return -EINVAL;
	ssize_t res = 0;
	u64 ticks = 0;
	spin_lock_irq(&ctx->wqh.lock);
	if (!ctx->ticks) {
		if (file->f_flags & O_NONBLOCK) {
			res = -EAGAIN;
		} else {
			DECLARE_WAITQUEUE(wait, current);
			__add_wait_queue(&ctx->wqh, &wait);
			for (;;) {
				// The state is set before the count is tested: an expiry after the unlock makes
				// the task runnable again, and schedule() then does not sleep through it.
				set_current_state(TASK_INTERRUPTIBLE);
				if (ctx->ticks)
					break;
				// Tested after the count, so a reader with expiries waiting gets them even if a
				// signal is pending.
				if (signal_pending(current)) {
					res = -ERESTARTSYS;
					break;
				}
				spin_unlock_irq(&ctx->wqh.lock);
				schedule();
				spin_lock_irq(&ctx->wqh.lock);
			}
			__remove_wait_queue(&ctx->wqh, &wait);
			__set_current_state(TASK_RUNNING);
		}
	}
	if (ctx->ticks) {
		// Must come before the count is taken, because it adds the missed periods to it.
		timerfd_rearm_locked(ctx);
		ticks = ctx->ticks;
		ctx->expired = 0;
		ctx->ticks = 0;
	}
	spin_unlock_irq(&ctx->wqh.lock);
	// The copy may fault and sleep, so it waits until the spinlock is released. With ticks still
	// 0, res keeps the -EAGAIN or -ERESTARTSYS set above.
	if (ticks)
		res = copy_to_user(buf, &ticks, sizeof(ticks)) ? -EFAULT : (ssize_t)sizeof(ticks);
	return res;
}

const file_operations timerfd_fops = {
	.read = timerfd_read,
	.poll = timerfd_poll,
	.release = timerfd_release,
};

// Returns the file with a reference the caller must drop, or an error pointer. Comparing f_op
// proves that private_data is a timerfd_ctx before callers cast it.
file *timerfd_fget(int fd)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return (file *)ERR_PTR(-EBADF);
	if (f->f_op != &timerfd_fops) {
		fput(f);
		return (file *)ERR_PTR(-EINVAL);
	}
	return f;
}

}  // namespace

extern "C" {

long sys_timerfd_create(int clockid, int flags)
{
	if ((flags & ~(TFD_CLOEXEC | TFD_NONBLOCK)) || (clockid != CLOCK_MONOTONIC && clockid != CLOCK_REALTIME))
		return -EINVAL;
	timerfd_ctx *ctx = (timerfd_ctx *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	init_waitqueue_head(&ctx->wqh);
	ctx->clockid = clockid;
	// Prepares the timer though nothing is armed yet, so that a settime or release can cancel it.
	hrtimer_init(&ctx->tmr, clockid, HRTIMER_MODE_ABS);
	// Once this succeeds the file owns ctx and release frees it; on failure it is still ours to
	// free.
	int ufd = anon_inode_getfd("[timerfd]", &timerfd_fops, ctx, flags & (O_CLOEXEC | O_NONBLOCK));
	if (ufd < 0)
		kfree(ctx);
	return ufd;
}

long sys_timerfd_settime(int ufd, int flags, const itimerspec __user *utmr, itimerspec __user *otmr)
{
	itimerspec ktmr;
	if (copy_from_user(&ktmr, utmr, sizeof(ktmr)))
		return -EFAULT;
	if ((flags & ~TFD_TIMER_ABSTIME) || !timespec_valid(&ktmr.it_value) || !timespec_valid(&ktmr.it_interval))
		return -EINVAL;
	file *f = timerfd_fget(ufd);
	if (IS_ERR(f))
		return PTR_ERR(f);
	timerfd_ctx *ctx = (timerfd_ctx *)f->private_data;

	// The callback may be running on another CPU: let it finish without holding our lock.
	for (;;) {
		spin_lock_irq(&ctx->wqh.lock);
		// A negative result means the callback is running and may be spinning on our lock, so the
		// lock is dropped and the cancel retried. The loop ends with the lock held and the timer
		// idle.
		if (hrtimer_try_to_cancel(&ctx->tmr) >= 0)
			break;
		spin_unlock_irq(&ctx->wqh.lock);
		cpu_relax();
	}
	// Forward a fired periodic timer so that the old value reads right.
	if (ctx->expired && ctx->tintv)
		timerfd_forward_now(ctx);
	itimerspec kotmr;
	// The old setting is taken before timerfd_setup overwrites it, and under the same lock hold.
	kotmr.it_value = ktime_to_timespec(timerfd_get_remaining(ctx));
	kotmr.it_interval = ktime_to_timespec(ctx->tintv);
	timerfd_setup(ctx, flags, &ktmr);
	spin_unlock_irq(&ctx->wqh.lock);
	fput(f);
	if (otmr && copy_to_user(otmr, &kotmr, sizeof(kotmr)))
		return -EFAULT;
	return 0;
}

long sys_timerfd_gettime(int ufd, itimerspec __user *otmr)
{
	file *f = timerfd_fget(ufd);
	if (IS_ERR(f))
		return PTR_ERR(f);
	timerfd_ctx *ctx = (timerfd_ctx *)f->private_data;
	itimerspec kotmr;
	spin_lock_irq(&ctx->wqh.lock);
	if (ctx->expired && ctx->tintv) {
		// Restarts the timer but leaves the count for the next read; clearing expired keeps that
		// read from forwarding the running timer again.
		timerfd_rearm_locked(ctx);
		ctx->expired = 0;
	}
	kotmr.it_value = ktime_to_timespec(timerfd_get_remaining(ctx));
	kotmr.it_interval = ktime_to_timespec(ctx->tintv);
	spin_unlock_irq(&ctx->wqh.lock);
	fput(f);
	return copy_to_user(otmr, &kotmr, sizeof(kotmr)) ? -EFAULT : 0;
}

}  // extern "C"
