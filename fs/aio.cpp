// Asynchronous I/O contexts: owned by an address space, each with a ring of completions mapped
// into the process, which reads them through io_getevents or straight from the ring.
#include <asm/kmap_types.h>
#include <quorv/aio.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/timer.h>
#include <quorv/uaccess.h>

#include "aio_internal.h"

// Largest event count a context may ask for: its requests' records must stay within 256 MB.
#define AIO_MAX_EVENTS 2033601U

extern "C" {
// Creates, looks up, drains and destroys asynchronous I/O contexts. sys_io_setup goes through
// ioctx_alloc, which maps and pins a ring and links the context to the caller's address space;
// lookup_ioctx later turns the ring's address back into a counted reference. Completions enter
// through aio_post_event and leave through read_events, with the kernel's own tail in ring_info
// marking where the events end. Teardown has a fixed order: mark dead and unlink, cancel, wait for
// the requests to drain, drop the references. The last put frees the ring at once and the context
// after an RCU grace period.
kmem_cache *kiocb_cachep;
workqueue_struct *aio_wq;
}

namespace {
kmem_cache *kioctx_cachep;

// Takes a user of the address space unless it has none left (its mappings are going anyway).
bool mm_get_live(mm_struct *mm)
{
	// A context holds only mm_count, which keeps the mm_struct but not its mappings. The swap
	// never raises mm_users from zero; when it fails it reloads users, so the loop tests the fresh
	// value.
	int users = __atomic_load_n(&mm->mm_users.counter, __ATOMIC_RELAXED);
	while (users > 0)
		if (__atomic_compare_exchange_n(&mm->mm_users.counter, &users, users + 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	return false;
}

void aio_free_ring(kioctx *ctx)
{
	aio_ring_info *info = &ctx->ring_info;
	// nr_pages counts the pages really pinned, so this also undoes a setup that stopped halfway.
	for (long i = 0; i < info->nr_pages; i++)
		put_page(info->ring_pages[i]);
	info->nr_pages = 0;
	// A context released after its space's last user left (an exit's parked file release)
	// must not unmap from page tables exit_mmap is freeing.
	if (info->mmap_size && mm_get_live(ctx->mm)) {
		down_write(&ctx->mm->mmap_sem);
		do_munmap(ctx->mm, info->mmap_base, info->mmap_size);
		up_write(&ctx->mm->mmap_sem);
		mmput(ctx->mm);
	}
	info->mmap_size = 0;
	// Small rings use the array inside the context, which must not go to kfree.
	if (info->ring_pages && info->ring_pages != info->internal_pages)
		kfree(info->ring_pages);
	info->ring_pages = nullptr;
	info->nr = 0;
}

int aio_setup_ring(kioctx *ctx)
{
	aio_ring_info *info = &ctx->ring_info;
	// Two spare slots: one always stays empty, so that a full ring differs from an empty one.
	unsigned long size = sizeof(aio_ring) + sizeof(io_event) * ((unsigned long)ctx->max_reqs + 2);
	long nr_pages = (long)((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
	// Gives the ring every slot its whole pages can hold. With 4096-byte pages and 32 bytes each
	// for the header and an event, 128 requests need 32 + 130 * 32 = 4192 bytes, hence two pages
	// and (8192 - 32) / 32 = 255 slots.
	unsigned nr_events = (unsigned)((PAGE_SIZE * nr_pages - sizeof(aio_ring)) / sizeof(io_event));

	info->nr = 0;
	info->ring_pages = info->internal_pages;
	if (nr_pages > AIO_RING_PAGES) {
		info->ring_pages = (page **)kcalloc(nr_pages, sizeof(page *), GFP_KERNEL);
		if (!info->ring_pages)
			return -ENOMEM;
	}
	info->mmap_size = nr_pages * PAGE_SIZE;
	down_write(&ctx->mm->mmap_sem);
	info->mmap_base = do_mmap(nullptr, 0, info->mmap_size, PROT_READ | PROT_WRITE,
				  MAP_ANONYMOUS | MAP_PRIVATE, 0);
	if (IS_ERR((void *)info->mmap_base)) {
		up_write(&ctx->mm->mmap_sem);
		// Nothing was mapped; a zero size keeps aio_free_ring from unmapping at the error value.
		info->mmap_size = 0;
		aio_free_ring(ctx);
		return -ENOMEM;
	}
	// Pinned pages let aio_post_event write with interrupts off, without the owner's page tables
	// or a page fault.
	info->nr_pages = get_user_pages(current, ctx->mm, info->mmap_base, (int)nr_pages, 1, 0,
					info->ring_pages, nullptr);
	up_write(&ctx->mm->mmap_sem);
	if (info->nr_pages != nr_pages) {
		if (info->nr_pages < 0)
			info->nr_pages = 0;
		aio_free_ring(ctx);
		return -ENOMEM;
	}

	// The ring's address doubles as the handle that lookup_ioctx compares against.
	ctx->user_id = info->mmap_base;
	info->nr = nr_events;
	aio_ring *ring = (aio_ring *)kmap_atomic(info->ring_pages[0], KM_USER0);
	ring->id = (unsigned)ctx->user_id;
	ring->nr = nr_events;
	ring->head = ring->tail = 0;
	ring->magic = AIO_RING_MAGIC;
	ring->compat_features = AIO_RING_COMPAT_FEATURES;
	ring->incompat_features = AIO_RING_INCOMPAT_FEATURES;
	ring->header_length = sizeof(aio_ring);
	kunmap_atomic(ring, KM_USER0);
	return 0;
}

void ctx_rcu_free(rcu_head *head)
{
	kioctx *ctx = container_of(head, kioctx, rcu_head);
	// Read before the free, as ctx is gone afterwards. Zero means the size was never added to
	// aio_nr.
	unsigned nr = ctx->max_reqs;
	kmem_cache_free(kioctx_cachep, ctx);
	if (nr) {
		spin_lock(&aio_nr_lock);
		BUG_ON(aio_nr < nr);
		aio_nr -= nr;
		spin_unlock(&aio_nr_lock);
	}
}

void __put_ioctx(kioctx *ctx)
{
	BUG_ON(ctx->reqs_active);
	// The retry work must be finished before the ring and the mm reference go, because its handler
	// uses both.
	cancel_delayed_work_sync(&ctx->wq);
	aio_free_ring(ctx);
	mmdrop(ctx->mm);
	ctx->mm = nullptr;
	call_rcu(&ctx->rcu_head, ctx_rcu_free);
}

bool aio_count(unsigned nr)
{
	bool counted = false;
	// Bottom halves are off because ctx_rcu_free takes this lock from an RCU callback, which would
	// spin forever if it interrupted the holder on its own CPU. The second test rejects a sum that
	// wrapped around.
	spin_lock_bh(&aio_nr_lock);
	if (aio_nr + nr <= aio_max_nr && aio_nr + nr >= aio_nr) {
		aio_nr += nr;
		counted = true;
	}
	spin_unlock_bh(&aio_nr_lock);
	return counted;
}

kioctx *ioctx_alloc(unsigned nr_events)
{
	if (nr_events > AIO_MAX_EVENTS)
		return (kioctx *)ERR_PTR(-EINVAL);
	if (nr_events > aio_max_nr)
		return (kioctx *)ERR_PTR(-EAGAIN);

	kioctx *ctx = (kioctx *)kmem_cache_zalloc(kioctx_cachep, GFP_KERNEL);
	if (!ctx)
		return (kioctx *)ERR_PTR(-ENOMEM);
	mm_struct *mm = current->mm;
	ctx->max_reqs = nr_events;
	ctx->mm = mm;
	__atomic_add_fetch(&mm->mm_count.counter, 1, __ATOMIC_SEQ_CST);
	ctx->users.counter = 1;
	spin_lock_init(&ctx->ctx_lock);
	spin_lock_init(&ctx->ring_info.ring_lock);
	init_waitqueue_head(&ctx->wait);
	INIT_LIST_HEAD(&ctx->active_reqs);
	INIT_LIST_HEAD(&ctx->run_list);
	INIT_DELAYED_WORK(&ctx->wq, aio_kick_handler);

	if (aio_setup_ring(ctx) < 0) {
		// Neither the list nor aio_nr knows the context yet, so it is freed directly, with no
		// grace period.
		mmdrop(mm);
		kmem_cache_free(kioctx_cachep, ctx);
		return (kioctx *)ERR_PTR(-ENOMEM);
	}

	// Destroyed contexts give their count back only after a grace period: wait for those.
	if (!aio_count(nr_events)) {
		rcu_barrier();
		if (!aio_count(nr_events)) {
			// Tells ctx_rcu_free that there is no count to give back.
			ctx->max_reqs = 0;
			put_ioctx(ctx);
			return (kioctx *)ERR_PTR(-EAGAIN);
		}
	}

	// Linked last: from here other threads of the process can find the context by its handle.
	spin_lock(&mm->ioctx_lock);
	hlist_add_head(&ctx->list, &mm->ioctx_list);
	spin_unlock(&mm->ioctx_lock);
	return ctx;
}

// Consumes the caller's reference as well as the list's. The wait comes before the final put,
// since __put_ioctx insists that no request is active, and the wake-up lets sleepers in
// read_events notice dead.
void io_destroy(kioctx *ctx)
{
	mm_struct *mm = ctx->mm;
	spin_lock(&mm->ioctx_lock);
	int was_dead = ctx->dead;
	ctx->dead = 1;
	// A second destroyer found it before the first marked it: it is already off the list.
	if (!was_dead)
		__hlist_del(&ctx->list);
	spin_unlock(&mm->ioctx_lock);

	if (!was_dead)
		put_ioctx(ctx);
	aio_cancel_all(ctx);
	wait_for_all_aios(ctx);
	wake_up_all(&ctx->wait);
	put_ioctx(ctx);
}

// Takes the event at the ring's head, wherever user space left it.
int aio_read_evt(kioctx *ctx, io_event *ent)
{
	aio_ring_info *info = &ctx->ring_info;
	int ret = 0;
	aio_ring *ring = (aio_ring *)kmap_atomic(info->ring_pages[0], KM_USER0);
	// A first look that spares the lock on an empty ring; the test under ring_lock decides.
	if (ring->head == ring->tail)
		goto out;
	spin_lock(&info->ring_lock);
	{
		// User space can store any head, so the remainder keeps the index inside the ring.
		unsigned head = ring->head % info->nr;
		if (head != ACCESS_ONCE(info->tail)) {
			unsigned slot = head + AIO_EVENTS_OFFSET;
			io_event *events = (io_event *)kmap_atomic(info->ring_pages[slot / AIO_EVENTS_PER_PAGE],
								   KM_USER1);
			*ent = events[slot % AIO_EVENTS_PER_PAGE];
			kunmap_atomic(events, KM_USER1);
			// The event is copied out before the head moves, because the new head offers the slot
			// for reuse.
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			ring->head = (head + 1) % info->nr;
			ret = 1;
		}
	}
	spin_unlock(&info->ring_lock);
out:
	kunmap_atomic(ring, KM_USER0);
	return ret;
}

// Lives on the stack of read_events. The wait loop tests timed_out because a wake-up alone can
// have other causes.
struct aio_timeout {
	timer_list timer;
	int timed_out;
	task_struct *p;
};

void timeout_func(unsigned long data)
{
	aio_timeout *to = (aio_timeout *)data;
	to->timed_out = 1;
	wake_up_process(to->p);
}

// Drains what is ready, runs queued retries once, and only then arms the timer and sleeps. Events
// in hand win over an error: with min_nr 4 and a signal after two events the caller gets 2, with
// no events -EINTR.
long read_events(kioctx *ctx, long min_nr, long nr, io_event __user *event, timespec __user *timeout)
{
	unsigned long start_jiffies = jiffies;
	task_struct *tsk = current;
	DECLARE_WAITQUEUE(wait, tsk);
	long ret = 0, i = 0;
	bool retried = false, timer_set = false;
	io_event ent = {};
	aio_timeout to = {};

again:
	while (i < nr) {
		ret = aio_read_evt(ctx, &ent);
		if (ret <= 0)
			break;
		ret = -EFAULT;
		if (copy_to_user(event, &ent, sizeof(ent)))
			break;
		ret = 0;
		event++;
		i++;
	}
	// With min_nr 0 the call always ends here, so it never sleeps.
	if (min_nr <= i)
		return i;
	// Events already stored are returned even when a later copy faulted.
	if (ret)
		return i ? i : ret;
	if (!retried && !list_empty(&ctx->run_list)) {
		retried = true;
		aio_run_all_iocbs(ctx);
		goto again;
	}

	if (timeout) {
		timespec ts;
		if (copy_from_user(&ts, timeout, sizeof(ts)))
			return i ? i : -EFAULT;
		to.p = tsk;
		// Counted from entry, so draining and retrying use up the timeout too. A zero timeout has
		// already expired, and the wait loop looks at the ring once more before giving up.
		unsigned long expires = start_jiffies + timespec_to_jiffies(&ts);
		if (time_after(expires, jiffies)) {
			setup_timer(&to.timer, timeout_func, (unsigned long)&to);
			to.timer.expires = expires;
			add_timer(&to.timer);
			timer_set = true;
		} else {
			to.timed_out = 1;
		}
	}

	while (i < nr) {
		add_wait_queue_exclusive(&ctx->wait, &wait);
		for (;;) {
			// Set before the ring is read, so a wake-up between that check and the sleep makes the
			// task runnable again.
			set_current_state(TASK_INTERRUPTIBLE);
			ret = aio_read_evt(ctx, &ent);
			if (ret)
				break;
			// Enough events are in hand: more are taken while the ring has them, but not slept
			// for.
			if (min_nr <= i)
				break;
			if (ctx->dead) {
				ret = -EINVAL;
				break;
			}
			if (ACCESS_ONCE(to.timed_out))
				break;
			if (ctx->reqs_active)
				io_schedule();
			else
				schedule();
			if (signal_pending(tsk)) {
				ret = -EINTR;
				break;
			}
		}
		__set_current_state(TASK_RUNNING);
		remove_wait_queue(&ctx->wait, &wait);
		if (ret <= 0)
			break;
		ret = -EFAULT;
		if (copy_to_user(event, &ent, sizeof(ent)))
			break;
		event++;
		i++;
	}
	// The timer points into this stack frame, so its handler must be done before the return.
	if (timer_set)
		del_timer_sync(&to.timer);
	return i ? i : ret;
}
}  // namespace

extern "C" {

void put_ioctx(kioctx *ctx)
{
	if (!__atomic_sub_fetch(&ctx->users.counter, 1, __ATOMIC_SEQ_CST))
		__put_ioctx(ctx);
}

kioctx *lookup_ioctx(unsigned long ctx_id)
{
	mm_struct *mm = current->mm;
	kioctx *found = nullptr;
	rcu_read_lock();
	for (hlist_node *n = rcu_dereference(mm->ioctx_list.first); n; n = rcu_dereference(n->next)) {
		kioctx *ctx = container_of(n, kioctx, list);
		if (ctx->user_id == ctx_id && !ctx->dead) {
			get_ioctx(ctx);
			found = ctx;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

void aio_post_event(kioctx *ctx, kiocb *iocb, long res, long res2)
{
	aio_ring_info *info = &ctx->ring_info;
	unsigned tail = info->tail;
	// Skips the header's place. With 128 events to a page, tail 127 gives slot 128, the first
	// event of the second page. A full ring is not checked for here, as __aio_get_req limits the
	// requests admitted.
	unsigned slot = tail + AIO_EVENTS_OFFSET;
	aio_ring *ring = (aio_ring *)kmap_atomic(info->ring_pages[0], KM_IRQ0);
	io_event *events = (io_event *)kmap_atomic(info->ring_pages[slot / AIO_EVENTS_PER_PAGE], KM_IRQ1);
	io_event *event = &events[slot % AIO_EVENTS_PER_PAGE];
	event->obj = (u64)(unsigned long)iocb->ki_obj.user;
	event->data = iocb->ki_user_data;
	event->res = res;
	event->res2 = res2;
	// The record is complete before a consumer can see the new tail.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	if (++tail >= info->nr)
		tail = 0;
	// The kernel takes its indexes from this copy; the mapped one serves user space and the quick
	// test in aio_read_evt.
	info->tail = tail;
	ring->tail = tail;
	kunmap_atomic(events, KM_IRQ1);
	kunmap_atomic(ring, KM_IRQ0);
}

void exit_aio(mm_struct *mm)
{
	while (!hlist_empty(&mm->ioctx_list)) {
		kioctx *ctx = container_of(mm->ioctx_list.first, kioctx, list);
		__hlist_del(&ctx->list);
		aio_cancel_all(ctx);
		wait_for_all_aios(ctx);
		cancel_delayed_work_sync(&ctx->wq);
		// More than one user means somebody still holds the context; that is logged, not waited
		// for.
		if (__atomic_load_n(&ctx->users.counter, __ATOMIC_SEQ_CST) != 1)
			printk(KERN_DEBUG "exit_aio:ioctx still alive: %d %d %d\n", ctx->users.counter,
			       ctx->dead, ctx->reqs_active);
		put_ioctx(ctx);
	}
}

long sys_io_setup(unsigned nr_events, unsigned long __user *ctxp)
{
	unsigned long ctx;
	long ret = get_user(ctx, ctxp);
	if (ret)
		return ret;
	if (ctx || !nr_events)
		return -EINVAL;
	kioctx *ioctx = ioctx_alloc(nr_events);
	if (IS_ERR(ioctx))
		return PTR_ERR(ioctx);
	ret = put_user(ioctx->user_id, ctxp);
	if (!ret)
		return 0;
	get_ioctx(ioctx);
	io_destroy(ioctx);
	return ret;
}

long sys_io_destroy(unsigned long ctx)
{
	kioctx *ioctx = lookup_ioctx(ctx);
	if (!ioctx)
		return -EINVAL;
	io_destroy(ioctx);
	return 0;
}

long sys_io_getevents(unsigned long ctx_id, long min_nr, long nr, io_event __user *events,
		      timespec __user *timeout)
{
	kioctx *ioctx = lookup_ioctx(ctx_id);
	long ret = -EINVAL;
	if (ioctx) {
		// Together the two tests also rule out a negative nr.
		if (min_nr >= 0 && min_nr <= nr)
			ret = read_events(ioctx, min_nr, nr, events, timeout);
		put_ioctx(ioctx);
	}
	return ret;
}

}  // extern "C"

namespace {
int __init aio_setup(void)
{
	kiocb_cachep = kmem_cache_create("kiocb", sizeof(kiocb), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	kioctx_cachep = kmem_cache_create("kioctx", sizeof(kioctx), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	aio_wq = create_workqueue("aio");
	return 0;
}
}  // namespace
__initcall(aio_setup);

// The system-wide bound on the contexts, which fs.aio-max-nr sets and fs.aio-nr shows.
extern "C" {
unsigned long aio_nr;  // sum of the live contexts' sizes
EXPORT_SYMBOL(aio_nr);
unsigned long aio_max_nr = 0x10000;
DEFINE_SPINLOCK(aio_nr_lock);
EXPORT_SYMBOL(aio_nr_lock);
}
