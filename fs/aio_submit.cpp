// Asynchronous I/O requests: submission against the ring's free slots, running and retrying
// through the file's asynchronous operations, completion into the ring, cancellation and the
// release of each request's references, file and eventfd.
#include <quorv/aio.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/eventfd.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/mmu_context.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/stat.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>

#include "aio_internal.h"

// The largest count whose pointer array's size stays a positive long.
#define AIO_MAX_SUBMIT (0x7fffffffL / (long)sizeof(void *))
// Retry delay when nobody waits on the context (a tenth of a second).
#define AIO_KICK_DELAY (HZ / 10)

namespace {
// Carries a request from submission to its completion event. io_submit_one checks the control
// block, aio_setup_iocb picks a ki_retry method and aio_run_iocb calls it. The method may finish,
// leave the I/O queued for a later aio_complete, or ask for a retry, which kick_iocb puts on the
// context's run list for aio_kick_handler. ctx_lock guards those lists, ki_users and reqs_active.
// A request starts with two references, one for the submitter and one for the completion; its last
// put frees it or parks it until a worker can release its file.
void aio_fput_routine(work_struct *);

// Nests inside ctx_lock in __aio_put_req, so aio_fput_routine must let go of it before it takes
// ctx_lock.
DEFINE_SPINLOCK(fput_lock);
LIST_HEAD(fput_head);
work_struct fput_work = {0, LIST_HEAD_INIT(fput_work.entry), aio_fput_routine};

bool kiocb_test(kiocb *iocb, int bit) { return __atomic_load_n(&iocb->ki_flags, __ATOMIC_SEQ_CST) & (1UL << bit); }
void kiocb_set(kiocb *iocb, int bit) { __atomic_fetch_or(&iocb->ki_flags, 1UL << bit, __ATOMIC_SEQ_CST); }
void kiocb_clear(kiocb *iocb, int bit) { __atomic_fetch_and(&iocb->ki_flags, ~(1UL << bit), __ATOMIC_SEQ_CST); }
// Sets the bit; true when it was set already.
bool kiocb_test_set(kiocb *iocb, int bit)
{
	return __atomic_fetch_or(&iocb->ki_flags, 1UL << bit, __ATOMIC_SEQ_CST) & (1UL << bit);
}

// Drops a file reference unless it is the last one.
bool fput_not_last(file *f)
{
	// Leaves a count of one untouched, so that the caller can hand the final fput to a worker. A
	// failed swap reloads count and the loop tests it again.
	int count = __atomic_load_n(&f->f_count.counter, __ATOMIC_RELAXED);
	while (count != 1)
		if (__atomic_compare_exchange_n(&f->f_count.counter, &count, count - 1, false,
						__ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
			return true;
	return false;
}

// Under ctx_lock.
void really_put_req(kioctx *ctx, kiocb *req)
{
	if (req->ki_eventfd)
		eventfd_ctx_put(req->ki_eventfd);
	if (req->ki_dtor)
		req->ki_dtor(req);
	// A vector other than the inline one was allocated by rw_copy_check_uvector and belongs to the
	// request.
	if (req->ki_iovec != &req->ki_inline_vec)
		kfree(req->ki_iovec);
	kmem_cache_free(kiocb_cachep, req);
	// A parked request holds its ring slot until this point. The wake-up below is for
	// wait_for_all_aios, which sleeps until the last request is gone.
	ctx->reqs_active--;
	if (!ctx->reqs_active && ctx->dead)
		wake_up_all(&ctx->wait);
}

// Under ctx_lock; 1 when the request was released.
int __aio_put_req(kioctx *ctx, kiocb *req)
{
	req->ki_users--;
	BUG_ON(req->ki_users < 0);
	if (req->ki_users)
		return 0;
	// Takes the request out of reach of both cancel paths, and frees ki_list for use on fput_head.
	list_del_init(&req->ki_list);
	req->ki_cancel = nullptr;
	req->ki_retry = nullptr;
	// A file's final release may sleep: that one waits for process context.
	if (req->ki_filp && !fput_not_last(req->ki_filp)) {
		// The parked request still points to the context; this reference lasts until
		// aio_fput_routine is done with it.
		get_ioctx(ctx);
		spin_lock(&fput_lock);
		list_add(&req->ki_list, &fput_head);
		spin_unlock(&fput_lock);
		queue_work(aio_wq, &fput_work);
	} else {
		req->ki_filp = nullptr;
		really_put_req(ctx, req);
	}
	return 1;
}

// Runs from the workqueue and also directly from aio_get_req. Unlinking under fput_lock keeps two
// runs from taking the same request, and the lock is dropped because fput may sleep. put_ioctx
// comes after ctx_lock is released, since it may tear the context down.
void aio_fput_routine(work_struct *)
{
	spin_lock_irq(&fput_lock);
	while (!list_empty(&fput_head)) {
		kiocb *req = list_entry(fput_head.next, kiocb, ki_list);
		kioctx *ctx = req->ki_ctx;
		list_del(&req->ki_list);
		spin_unlock_irq(&fput_lock);
		fput(req->ki_filp);
		spin_lock_irq(&ctx->ctx_lock);
		really_put_req(ctx, req);
		spin_unlock_irq(&ctx->ctx_lock);
		put_ioctx(ctx);
		spin_lock_irq(&fput_lock);
	}
	spin_unlock_irq(&fput_lock);
}

// The ring's free slots, from the head user space may move and the tail only the kernel does.
unsigned aio_ring_avail(aio_ring_info *info, unsigned head)
{
	// Adding nr first keeps the unsigned sum from wrapping below zero. With nr 8, head 2 and tail
	// 5 the result is (8 + 2 - 5 - 1) % 8 = 4: slots 2 to 4 hold events, and one of the other five
	// stays empty.
	return (info->nr + head - info->tail - 1) % info->nr;
}

kiocb *__aio_get_req(kioctx *ctx)
{
	kiocb *req = (kiocb *)kmem_cache_alloc(kiocb_cachep, GFP_KERNEL);
	if (!req)
		return nullptr;
	*req = kiocb{};
	req->ki_users = 2;
	req->ki_ctx = ctx;
	req->ki_iovec = &req->ki_inline_vec;
	INIT_LIST_HEAD(&req->ki_run_list);
	INIT_LIST_HEAD(&req->ki_list);

	bool admitted = false;
	spin_lock_irq(&ctx->ctx_lock);
	aio_ring *ring = (aio_ring *)kmap_atomic(ctx->ring_info.ring_pages[0], KM_USER0);
	// User space may have stored any head, while aio_ring_avail needs one below nr.
	unsigned head = ring->head % ctx->ring_info.nr;
	kunmap_atomic(ring, KM_USER0);
	// Sets a slot aside for each request in flight: with 4 slots free and 4 requests active, a
	// fifth is refused.
	if ((unsigned)ctx->reqs_active < aio_ring_avail(&ctx->ring_info, head)) {
		list_add(&req->ki_list, &ctx->active_reqs);
		ctx->reqs_active++;
		admitted = true;
	}
	spin_unlock_irq(&ctx->ctx_lock);
	if (!admitted) {
		kmem_cache_free(kiocb_cachep, req);
		req = nullptr;
	}
	return req;
}

kiocb *aio_get_req(kioctx *ctx)
{
	kiocb *req = __aio_get_req(ctx);
	if (!req) {
		// Requests parked for their file's release still hold slots.
		aio_fput_routine(nullptr);
		req = __aio_get_req(ctx);
	}
	return req;
}

// Under ctx_lock; true when it was put on the run list.
bool __queue_kicked_iocb(kiocb *iocb)
{
	// Not empty means queued already, or running with null links; in the second case aio_run_iocb
	// checks KIF_KICKED itself afterwards.
	if (!list_empty(&iocb->ki_run_list))
		return false;
	list_add_tail(&iocb->ki_run_list, &iocb->ki_ctx->run_list);
	return true;
}

void aio_queue_work(kioctx *ctx)
{
	// One tick when somebody waits for events; otherwise the longer delay lets several kicks share
	// one run.
	unsigned long delay = waitqueue_active(&ctx->wait) ? 1 : AIO_KICK_DELAY;
	queue_delayed_work(aio_wq, &ctx->wq, delay);
}

// Called with ctx_lock held, interrupts off; drops it while the request runs.
ssize_t aio_run_iocb(kiocb *iocb)
{
	// The caller must hold a reference of its own, because aio_complete may drop the other one
	// while the lock is off.
	kioctx *ctx = iocb->ki_ctx;
	ssize_t (*retry)(kiocb *) = iocb->ki_retry;
	if (!retry) {
		printk("aio_run_iocb: iocb->ki_retry = NULL\n");
		return 0;
	}
	// Cleared before the method runs, so that a kick arriving during the run is still seen after
	// it.
	kiocb_clear(iocb, KIF_KICKED);
	// Both links empty: a kick meanwhile is recorded but does not queue it.
	iocb->ki_run_list.next = iocb->ki_run_list.prev = nullptr;
	spin_unlock_irq(&ctx->ctx_lock);

	ssize_t ret;
	if (kiocb_test(iocb, KIF_CANCELLED)) {
		ret = -EINTR;
		aio_complete(iocb, ret, 0);
	} else {
		ret = retry(iocb);
		// These two codes leave the I/O open. Any other value, errors included, is the final
		// result.
		if (ret != -EIOCBRETRY && ret != -EIOCBQUEUED) {
			BUG_ON(!list_empty(&iocb->ki_wait.task_list));
			aio_complete(iocb, ret, 0);
		}
	}

	spin_lock_irq(&ctx->ctx_lock);
	if (ret == -EIOCBRETRY) {
		// Makes the request queueable again. A kick during the run could only set the flag, so it
		// is acted on here; otherwise that retry would be lost.
		INIT_LIST_HEAD(&iocb->ki_run_list);
		if (kiocb_test(iocb, KIF_KICKED) && __queue_kicked_iocb(iocb))
			aio_queue_work(ctx);
	}
	return ret;
}

// Under ctx_lock; true when requests were queued again meanwhile.
bool __aio_run_iocbs(kioctx *ctx)
{
	list_head run_list;
	INIT_LIST_HEAD(&run_list);
	// Works on a private list, so requests kicked during this pass wait for the next one instead
	// of prolonging the loop.
	list_splice_init(&ctx->run_list, &run_list);
	while (!list_empty(&run_list)) {
		kiocb *iocb = list_entry(run_list.next, kiocb, ki_run_list);
		list_del(&iocb->ki_run_list);
		// Keeps the request valid until the put below, even if it completes during the run.
		iocb->ki_users++;
		aio_run_iocb(iocb);
		__aio_put_req(ctx, iocb);
	}
	return !list_empty(&ctx->run_list);
}

int aio_wake_function(wait_queue_t *wait, unsigned, int, void *)
{
	kiocb *iocb = container_of(wait, kiocb, ki_wait);
	// Must come before the kick, as kick_iocb insists that the wait entry is on no queue.
	list_del_init(&wait->task_list);
	kick_iocb(iocb);
	return 1;
}

void aio_advance_iovec(kiocb *iocb, ssize_t ret)
{
	// Consumes ret bytes from the current segment onwards. With segments of 100 and 50 bytes and
	// ret 120, the first is used up and the second moves on by 20, leaving 30; the next call to
	// the method starts there.
	iovec *iov = &iocb->ki_iovec[iocb->ki_cur_seg];
	while (iocb->ki_cur_seg < iocb->ki_nr_segs && ret > 0) {
		ssize_t part = (ssize_t)iov->iov_len < ret ? (ssize_t)iov->iov_len : ret;
		iov->iov_base = (char __user *)iov->iov_base + part;
		iov->iov_len -= part;
		iocb->ki_left -= part;
		ret -= part;
		if (!iov->iov_len) {
			iocb->ki_cur_seg++;
			iov++;
		}
	}
	BUG_ON(ret > 0);
}

bool aio_reads(const kiocb *iocb)
{
	return iocb->ki_opcode == IOCB_CMD_PREAD || iocb->ki_opcode == IOCB_CMD_PREADV;
}

ssize_t aio_rw_vect_retry(kiocb *iocb)
{
	file *f = iocb->ki_filp;
	inode *ino = f->f_path.dentry->d_inode;
	bool reading = aio_reads(iocb);
	ssize_t (*rw_op)(kiocb *, const iovec *, unsigned long, loff_t) =
		reading ? f->f_op->aio_read : f->f_op->aio_write;
	if (iocb->ki_pos < 0)
		return -EINVAL;

	ssize_t ret;
	do {
		ret = rw_op(iocb, &iocb->ki_iovec[iocb->ki_cur_seg], iocb->ki_nr_segs - iocb->ki_cur_seg,
			    iocb->ki_pos);
		if (ret > 0)
			aio_advance_iovec(iocb, ret);
		// Partial reads from pipes and sockets are answers of their own.
	} while (ret > 0 && iocb->ki_left > 0 &&
		 (!reading || (!S_ISFIFO(ino->i_mode) && !S_ISSOCK(ino->i_mode))));

	// Covers earlier retries too, as ki_left is kept in the request. A write of 8192 bytes that
	// moves 4096 and then meets -ENOSPC answers 4096; a read stopped by an error likewise answers
	// with the error.
	ssize_t done = (ssize_t)(iocb->ki_nbytes - iocb->ki_left);
	if (!ret || !iocb->ki_left)
		ret = done;
	// A write that moved some bytes reports them rather than the later error.
	if (!reading && ret < 0 && ret != -EIOCBQUEUED && ret != -EIOCBRETRY && done)
		ret = done;
	return ret;
}

ssize_t aio_fsync(kiocb *iocb)
{
	return iocb->ki_filp->f_op->aio_fsync(iocb, 0);
}

ssize_t aio_fdsync(kiocb *iocb)
{
	return iocb->ki_filp->f_op->aio_fsync(iocb, 1);
}

void aio_setup_single_vector(kiocb *iocb)
{
	iocb->ki_iovec = &iocb->ki_inline_vec;
	iocb->ki_iovec->iov_base = iocb->ki_buf;
	iocb->ki_iovec->iov_len = iocb->ki_left;
	iocb->ki_nr_segs = 1;
	iocb->ki_cur_seg = 0;
}

ssize_t aio_setup_vectored_rw(int type, kiocb *iocb)
{
	// On entry ki_buf is the address of the user's iovec array and ki_nbytes the number of its
	// segments.
	ssize_t ret = rw_copy_check_uvector(type, (const iovec __user *)iocb->ki_buf, iocb->ki_nbytes, 1,
					    &iocb->ki_inline_vec, &iocb->ki_iovec);
	if (ret < 0)
		return ret;
	// Saved before ki_nbytes takes on the byte total that aio_rw_vect_retry counts down from.
	iocb->ki_nr_segs = iocb->ki_nbytes;
	iocb->ki_cur_seg = 0;
	iocb->ki_nbytes = iocb->ki_left = (size_t)ret;
	return 0;
}

// Chooses the method that runs the request; its error when there is none.
ssize_t aio_setup_iocb(kiocb *iocb)
{
	file *f = iocb->ki_filp;
	const file_operations *fop = f->f_op;
	ssize_t ret = -EINVAL;
	switch (iocb->ki_opcode) {
	case IOCB_CMD_PREAD:
	case IOCB_CMD_PWRITE: {
		bool reading = iocb->ki_opcode == IOCB_CMD_PREAD;
		if (!(f->f_mode & (reading ? FMODE_READ : FMODE_WRITE)))
			return -EBADF;
		if (!access_ok(reading ? VERIFY_WRITE : VERIFY_READ, iocb->ki_buf, iocb->ki_left))
			return -EFAULT;
		aio_setup_single_vector(iocb);
		if (fop && (reading ? fop->aio_read : fop->aio_write))
			iocb->ki_retry = aio_rw_vect_retry;
		break;
	}
	case IOCB_CMD_PREADV:
	case IOCB_CMD_PWRITEV: {
		bool reading = iocb->ki_opcode == IOCB_CMD_PREADV;
		if (!(f->f_mode & (reading ? FMODE_READ : FMODE_WRITE)))
			return -EBADF;
		ret = aio_setup_vectored_rw(reading ? READ : WRITE, iocb);
		if (ret)
			return ret;
		// The vector setup left zero here; without the reset, a file lacking the method would pass
		// as set up with no ki_retry.
		ret = -EINVAL;
		if (fop && (reading ? fop->aio_read : fop->aio_write))
			iocb->ki_retry = aio_rw_vect_retry;
		break;
	}
	case IOCB_CMD_FSYNC:
		if (fop && fop->aio_fsync)
			iocb->ki_retry = aio_fsync;
		break;
	case IOCB_CMD_FDSYNC:
		if (fop && fop->aio_fsync)
			iocb->ki_retry = aio_fdsync;
		break;
	default:
		break;
	}
	return iocb->ki_retry ? 0 : ret;
}

int io_submit_one(kioctx *ctx, iocb __user *user_iocb, const iocb *cb)
{
	if (cb->aio_reserved1 || cb->aio_reserved2)
		return -EINVAL;
	// The buffer must fit a 32-bit address, and the length must stay positive as a signed 32-bit
	// number.
	if (cb->aio_buf > 0xffffffffULL || cb->aio_nbytes > 0x7fffffffULL)
		return -EINVAL;

	file *f = fget(cb->aio_fildes);
	if (!f)
		return -EBADF;
	kiocb *req = aio_get_req(ctx);
	if (!req) {
		fput(f);
		return -EAGAIN;
	}
	// The request owns the file from here, so the error paths leave its release to the puts.
	req->ki_filp = f;

	int ret;
	if (cb->aio_flags & IOCB_FLAG_RESFD) {
		eventfd_ctx *efd = eventfd_ctx_fdget((int)cb->aio_resfd);
		if (IS_ERR(efd)) {
			ret = (int)PTR_ERR(efd);
			goto out_put_req;
		}
		req->ki_eventfd = efd;
	}
	// sys_io_cancel reads the key back from the control block to find this request.
	ret = put_user(req->ki_key, &user_iocb->aio_key);
	if (ret)
		goto out_put_req;

	req->ki_obj.user = user_iocb;
	req->ki_user_data = cb->aio_data;
	req->ki_pos = cb->aio_offset;
	req->ki_buf = (char __user *)(unsigned long)cb->aio_buf;
	req->ki_left = req->ki_nbytes = (size_t)cb->aio_nbytes;
	req->ki_opcode = cb->aio_lio_opcode;
	init_waitqueue_func_entry(&req->ki_wait, aio_wake_function);
	INIT_LIST_HEAD(&req->ki_wait.task_list);

	ret = (int)aio_setup_iocb(req);
	if (ret)
		goto out_put_req;

	// From here a failed operation is reported through the ring, and the submission itself counts
	// as accepted.
	spin_lock_irq(&ctx->ctx_lock);
	aio_run_iocb(req);
	while (!list_empty(&ctx->run_list) && __aio_run_iocbs(ctx))
		;
	spin_unlock_irq(&ctx->ctx_lock);
	aio_put_req(req);
	return 0;

out_put_req:
	// Nothing has run, so no completion will drop the second reference; both go here.
	aio_put_req(req);
	aio_put_req(req);
	return ret;
}

// Under ctx_lock: the active request submitted from this iocb with this key.
kiocb *lookup_kiocb(kioctx *ctx, iocb __user *uiocb, u32 key)
{
	for (list_head *pos = ctx->active_reqs.next; pos != &ctx->active_reqs; pos = pos->next) {
		kiocb *req = list_entry(pos, kiocb, ki_list);
		if (req->ki_obj.user == uiocb && req->ki_key == key)
			return req;
	}
	return nullptr;
}
}  // namespace

extern "C" {

int aio_put_req(kiocb *req)
{
	kioctx *ctx = req->ki_ctx;
	spin_lock_irq(&ctx->ctx_lock);
	int ret = __aio_put_req(ctx, req);
	spin_unlock_irq(&ctx->ctx_lock);
	return ret;
}
EXPORT_SYMBOL(aio_put_req);

int aio_complete(kiocb *iocb, long res, long res2)
{
	if (is_sync_kiocb(iocb)) {
		BUG_ON(iocb->ki_users != 1);
		// The result is stored before ki_users falls to zero. That release store pairs with the
		// acquiring load in wait_on_sync_kiocb, which then reads the result.
		iocb->ki_user_data = (u64)(s64)res;
		__atomic_store_n(&iocb->ki_users, 0, __ATOMIC_RELEASE);
		wake_up_process(iocb->ki_obj.tsk);
		return 1;
	}

	kioctx *ctx = iocb->ki_ctx;
	unsigned long flags;
	spin_lock_irqsave(&ctx->ctx_lock, flags);
	// prev is null once aio_run_iocb has taken the request off the run list; list_empty alone
	// would mistake the null links for a queued entry.
	if (iocb->ki_run_list.prev && !list_empty(&iocb->ki_run_list))
		list_del_init(&iocb->ki_run_list);
	// A cancelled request posts no event; sys_io_cancel copies its result to the caller directly.
	if (!kiocb_test(iocb, KIF_CANCELLED)) {
		aio_post_event(ctx, iocb, res, res2);
		if (iocb->ki_eventfd)
			eventfd_signal(iocb->ki_eventfd, 1);
	}
	int ret = __aio_put_req(ctx, iocb);
	if (waitqueue_active(&ctx->wait))
		wake_up(&ctx->wait);
	spin_unlock_irqrestore(&ctx->ctx_lock, flags);
	return ret;
}
EXPORT_SYMBOL(aio_complete);

void kick_iocb(kiocb *iocb)
{
	if (is_sync_kiocb(iocb)) {
		kiocb_set(iocb, KIF_KICKED);
		wake_up_process(iocb->ki_obj.tsk);
		return;
	}
	BUG_ON(!list_empty(&iocb->ki_wait.task_list));
	kioctx *ctx = iocb->ki_ctx;
	unsigned long flags;
	spin_lock_irqsave(&ctx->ctx_lock, flags);
	// aio_run_iocb tests the flag under this same lock, so a kick is either queued here or noticed
	// there. A second kick before the next run finds the bit set and queues nothing.
	bool queued = !kiocb_test_set(iocb, KIF_KICKED) && __queue_kicked_iocb(iocb);
	spin_unlock_irqrestore(&ctx->ctx_lock, flags);
	if (queued)
		aio_queue_work(ctx);
}
EXPORT_SYMBOL(kick_iocb);

void aio_kick_handler(work_struct *work)
{
	kioctx *ctx = container_of(work, kioctx, wq.work);
	thread_info *ti = current_thread_info();
	unsigned long old_limit = ti->addr_limit;
	// A worker has no user address space of its own: it borrows the context's, with the user
	// limit, so that the methods can reach the caller's buffers. Both are put back before the
	// worker goes on.
	ti->addr_limit = USER_ADDR_LIMIT;
	use_mm(ctx->mm);
	spin_lock_irq(&ctx->ctx_lock);
	bool requeue = __aio_run_iocbs(ctx);
	spin_unlock_irq(&ctx->ctx_lock);
	unuse_mm(ctx->mm);
	ti->addr_limit = old_limit;
	// One pass per work item; later retries are queued again, which lets other work run in
	// between.
	if (requeue)
		queue_delayed_work(aio_wq, &ctx->wq, 0);
}
EXPORT_SYMBOL(aio_kick_handler);

void aio_run_all_iocbs(kioctx *ctx)
{
	spin_lock_irq(&ctx->ctx_lock);
	while (__aio_run_iocbs(ctx))
		;
	spin_unlock_irq(&ctx->ctx_lock);
}

void aio_cancel_all(kioctx *ctx)
{
	io_event res;
	spin_lock_irq(&ctx->ctx_lock);
	ctx->dead = 1;
	// Starts from the head each time, since the list can change while the lock is off. A request
	// with no cancel method is only flagged and ends by itself.
	while (!list_empty(&ctx->active_reqs)) {
		kiocb *iocb = list_entry(ctx->active_reqs.next, kiocb, ki_list);
		list_del_init(&iocb->ki_list);
		int (*cancel)(kiocb *, io_event *) = iocb->ki_cancel;
		kiocb_set(iocb, KIF_CANCELLED);
		if (cancel) {
			// This reference is for the cancel method, which is called unlocked because completing
			// the request takes ctx_lock.
			iocb->ki_users++;
			spin_unlock_irq(&ctx->ctx_lock);
			cancel(iocb, &res);
			spin_lock_irq(&ctx->ctx_lock);
		}
	}
	spin_unlock_irq(&ctx->ctx_lock);
}

void wait_for_all_aios(kioctx *ctx)
{
	DECLARE_WAITQUEUE(wait, current);
	spin_lock_irq(&ctx->ctx_lock);
	if (ctx->reqs_active) {
		add_wait_queue(&ctx->wait, &wait);
		// dead must be set before this wait, because really_put_req wakes the sleeper only then;
		// the callers run aio_cancel_all first.
		set_current_state(TASK_UNINTERRUPTIBLE);
		while (ctx->reqs_active) {
			spin_unlock_irq(&ctx->ctx_lock);
			io_schedule();
			set_current_state(TASK_UNINTERRUPTIBLE);
			spin_lock_irq(&ctx->ctx_lock);
		}
		__set_current_state(TASK_RUNNING);
		remove_wait_queue(&ctx->wait, &wait);
	}
	spin_unlock_irq(&ctx->ctx_lock);
}
EXPORT_SYMBOL(wait_for_all_aios);

long sys_io_submit(unsigned long ctx_id, long nr, iocb __user *__user *iocbpp)
{
	if (nr < 0)
		return -EINVAL;
	// Keeps the array size below from overflowing; with 4-byte pointers the limit is 536870911.
	if (nr > AIO_MAX_SUBMIT)
		nr = AIO_MAX_SUBMIT;
	if (!access_ok(VERIFY_READ, iocbpp, nr * sizeof(*iocbpp)))
		return -EFAULT;
	kioctx *ctx = lookup_ioctx(ctx_id);
	if (!ctx)
		return -EINVAL;

	long i;
	int ret = 0;
	for (i = 0; i < nr; i++) {
		iocb __user *user_iocb;
		iocb tmp;
		if (get_user(user_iocb, iocbpp + i)) {
			ret = -EFAULT;
			break;
		}
		if (copy_from_user(&tmp, user_iocb, sizeof(tmp))) {
			ret = -EFAULT;
			break;
		}
		ret = io_submit_one(ctx, user_iocb, &tmp);
		if (ret)
			break;
	}
	put_ioctx(ctx);
	// If the fourth of five requests fails, the answer is 3 and its error is not reported; an
	// error shows only when the first one fails.
	return i ? i : ret;
}

long sys_io_cancel(unsigned long ctx_id, iocb __user *uiocb, io_event __user *result)
{
	u32 key;
	if (get_user(key, &uiocb->aio_key))
		return -EFAULT;
	kioctx *ctx = lookup_ioctx(ctx_id);
	if (!ctx)
		return -EINVAL;

	int (*cancel)(kiocb *, io_event *) = nullptr;
	spin_lock_irq(&ctx->ctx_lock);
	kiocb *req = lookup_kiocb(ctx, uiocb, key);
	// Without a cancel method the request runs on undisturbed and the caller gets -EINVAL.
	if (req && req->ki_cancel) {
		cancel = req->ki_cancel;
		req->ki_users++;
		kiocb_set(req, KIF_CANCELLED);
	}
	spin_unlock_irq(&ctx->ctx_lock);

	int ret = -EINVAL;
	if (cancel) {
		io_event tmp = {};
		tmp.obj = (u64)(unsigned long)req->ki_obj.user;
		tmp.data = req->ki_user_data;
		// The method owns the reference taken above.
		ret = cancel(req, &tmp);
		if (!ret && copy_to_user(result, &tmp, sizeof(tmp)))
			ret = -EFAULT;
	}
	put_ioctx(ctx);
	return ret;
}

}  // extern "C"
