// Event descriptors: a 64-bit counter that writers and the kernel add to and readers drain
// (or take one at a time in semaphore mode); the counter's wait queue lock guards it.
#include <quorv/anon_inodes.h>
#include <quorv/err.h>
#include <quorv/eventfd.h>
#include <quorv/export.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kref.h>
#include <quorv/poll.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

// Keeps a 64-bit count in a reference-counted context that the file's private_data points to.
// Reads and writes test the count under the queue lock and, unless the file is non-blocking, sleep
// on that same queue until the other side makes room or adds something. Each change then wakes the
// queue with the poll bit it made true. Kernel callers can take their own reference, which lets
// them signal after the file is closed, until they put it. Writes stop one short of this limit, so
// only eventfd_signal can reach it.
#define EVENTFD_MAX ((u64)~0ULL)

struct eventfd_ctx {
	struct kref kref;
	wait_queue_head_t wqh;  // its lock guards count
	u64 count;
	unsigned int flags;
};

namespace {

void eventfd_free(struct kref *kref)
{
	kfree(container_of(kref, eventfd_ctx, kref));
}

int eventfd_release(inode *, file *file)
{
	eventfd_ctx *ctx = (eventfd_ctx *)file->private_data;
	// The wakeup has to come before the put, which may free the context and the queue inside it.
	wake_up_poll(&ctx->wqh, POLLHUP);
	eventfd_ctx_put(ctx);
	return 0;
}

unsigned int eventfd_poll(file *file, poll_table *wait)
{
	eventfd_ctx *ctx = (eventfd_ctx *)file->private_data;
	poll_wait(file, &ctx->wqh, wait);
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	unsigned int events = 0;
	if (ctx->count > 0)
		events |= POLLIN;
	if (ctx->count == EVENTFD_MAX)
		events |= POLLERR;
	// Writable means that a write of 1 would fit: it does at EVENTFD_MAX - 2 but not at
	// EVENTFD_MAX - 1.
	if (EVENTFD_MAX - 1 > ctx->count)
		events |= POLLOUT;
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return events;
}

// Sleeps until ready() holds; called and returns with the queue lock held, interrupts off.
template <typename Ready>
ssize_t eventfd_wait_locked(eventfd_ctx *ctx, Ready ready)
{
	DECLARE_WAITQUEUE(wait, current);
	ssize_t res = 0;
	__add_wait_queue(&ctx->wqh, &wait);
	for (;;) {
		// The state is set before the test, so a wakeup that arrives between the unlock and
		// schedule() makes the task runnable again instead of being lost.
		set_current_state(TASK_INTERRUPTIBLE);
		if (ready()) {
			res = sizeof(u64);
			break;
		}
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
	return res;
}

ssize_t eventfd_read(file *file, char __user *buf, size_t count, loff_t *)
{
	eventfd_ctx *ctx = (eventfd_ctx *)file->private_data;
	if (count < sizeof(u64))
		return -EINVAL;
	u64 ucnt = 0;
	spin_lock_irq(&ctx->wqh.lock);
	ssize_t res = -EAGAIN;
	if (ctx->count > 0)
		res = sizeof(u64);
	else if (!(file->f_flags & O_NONBLOCK))
		res = eventfd_wait_locked(ctx, [ctx] { return ctx->count > 0; });
	if (res > 0) {
		// A count of 5 reads as 1 and leaves 4 in semaphore mode; otherwise it reads as 5 and
		// leaves 0.
		ucnt = (ctx->flags & EFD_SEMAPHORE) ? 1 : ctx->count;
		ctx->count -= ucnt;
		if (waitqueue_active(&ctx->wqh))
			__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, (void *)POLLOUT);
	}
	spin_unlock_irq(&ctx->wqh.lock);
	if (res > 0 && copy_to_user(buf, &ucnt, sizeof(ucnt)))
		return -EFAULT;
	return res;
}

ssize_t eventfd_write(file *file, const char __user *buf, size_t count, loff_t *)
{
	eventfd_ctx *ctx = (eventfd_ctx *)file->private_data;
	if (count < sizeof(u64))
		return -EINVAL;
	u64 ucnt;
	if (copy_from_user(&ucnt, buf, sizeof(ucnt)))
		return -EFAULT;
	// This value would not fit even at a count of 0, so a blocking writer would sleep for ever.
	if (ucnt == EVENTFD_MAX)
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	ssize_t res = -EAGAIN;
	// Subtracting avoids the wrap that count + ucnt could suffer.
	if (EVENTFD_MAX - ctx->count > ucnt)
		res = sizeof(u64);
	else if (!(file->f_flags & O_NONBLOCK))
		res = eventfd_wait_locked(ctx, [ctx, ucnt] { return EVENTFD_MAX - ctx->count > ucnt; });
	if (res > 0) {
		ctx->count += ucnt;
		if (waitqueue_active(&ctx->wqh))
			__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, (void *)POLLIN);
	}
	spin_unlock_irq(&ctx->wqh.lock);
	return res;
}

const file_operations eventfd_fops = {
	.read = eventfd_read,
	.write = eventfd_write,
	.poll = eventfd_poll,
	.release = eventfd_release,
};

}  // namespace

extern "C" {

// Adds n without sleeping and returns how much was really added. With 3 left below the limit, an n
// of 5 adds 3 and returns 3.
int eventfd_signal(eventfd_ctx *ctx, int n)
{
	if (n < 0)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	if (EVENTFD_MAX - ctx->count < (u64)n)
		n = (int)(EVENTFD_MAX - ctx->count);
	ctx->count += (u64)n;
	if (waitqueue_active(&ctx->wqh))
		__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, (void *)POLLIN);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return n;
}
EXPORT_SYMBOL(eventfd_signal);

eventfd_ctx *eventfd_ctx_get(eventfd_ctx *ctx)
{
	kref_get(&ctx->kref);
	return ctx;
}
EXPORT_SYMBOL(eventfd_ctx_get);

void eventfd_ctx_put(eventfd_ctx *ctx)
{
	kref_put(&ctx->kref, eventfd_free);
}
EXPORT_SYMBOL(eventfd_ctx_put);

// On success the caller owns a file reference and must fput it; failures come back as error
// pointers, not null.
file *eventfd_fget(int fd)
{
	file *file = fget((unsigned)fd);
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &eventfd_fops) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}
EXPORT_SYMBOL(eventfd_fget);

eventfd_ctx *eventfd_ctx_fdget(int fd)
{
	file *file = eventfd_fget(fd);
	if (IS_ERR(file))
		return (eventfd_ctx *)file;
	// The context reference is taken before the file is let go, since that fput may be the one
	// that releases the file's own.
	eventfd_ctx *ctx = eventfd_ctx_get((eventfd_ctx *)file->private_data);
	fput(file);
	return ctx;
}
EXPORT_SYMBOL(eventfd_ctx_fdget);

eventfd_ctx *eventfd_ctx_fileget(file *file)
{
	if (file->f_op != &eventfd_fops)
		return (eventfd_ctx *)ERR_PTR(-EINVAL);
	return eventfd_ctx_get((eventfd_ctx *)file->private_data);
}
EXPORT_SYMBOL(eventfd_ctx_fileget);

file *eventfd_file_create(unsigned int count, int flags)
{
	if (flags & ~EFD_FLAGS_SET)
		return (file *)ERR_PTR(-EINVAL);
	eventfd_ctx *ctx = (eventfd_ctx *)kmalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return (file *)ERR_PTR(-ENOMEM);
	// This first reference belongs to the file and is dropped by eventfd_release. If no file is
	// made, nobody else has seen the context and it is freed directly.
	kref_init(&ctx->kref);
	init_waitqueue_head(&ctx->wqh);
	ctx->count = count;
	ctx->flags = (unsigned)flags;
	file *file = anon_inode_getfile("[eventfd]", &eventfd_fops, ctx, flags & EFD_SHARED_FCNTL_FLAGS);
	if (IS_ERR(file))
		kfree(ctx);
	return file;
}

long sys_eventfd2(unsigned int count, int flags)
{
	if (flags & ~EFD_FLAGS_SET)
		return -EINVAL;
	int fd = alloc_fd(0, (unsigned)(flags & O_CLOEXEC));
	if (fd < 0)
		return fd;
	file *file = eventfd_file_create(count, flags);
	if (IS_ERR(file)) {
		put_unused_fd((unsigned)fd);
		return PTR_ERR(file);
	}
	// Installing comes last because other threads can use the descriptor from then on.
	fd_install((unsigned)fd, file);
	return fd;
}

long sys_eventfd(unsigned int count)
{
	return sys_eventfd2(count, 0);
}

}  // extern "C"
