// Memory pools: the backing allocator first without waiting, then the reserve, then a wait
// for an element to come back. Pool allocations are never charged to a beancounter.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/mempool.h>
#include <quorv/mm.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>

namespace {

// Keeps a reserve of up to min_nr elements per pool, so that callers able to sleep can get memory
// even while the backing allocator fails. The reserve is a stack in elements with curr_nr as its
// height, changed under pool->lock once the pool is in use. mempool_alloc draws on it after the
// alloc callback fails; mempool_free tops it up before using the free callback, and wakes waiters.
// pool_data is passed to both callbacks, as a cache, a size or a page order for those at the end.
void add_element(mempool_t *pool, void *element)
{
	BUG_ON(pool->curr_nr >= pool->min_nr);
	pool->elements[pool->curr_nr++] = element;
}

void *remove_element(mempool_t *pool)
{
	BUG_ON(pool->curr_nr <= 0);
	return pool->elements[--pool->curr_nr];
}

// Also clears up a half-filled pool from mempool_create_node, since curr_nr counts just the
// elements added so far.
void free_pool(mempool_t *pool)
{
	while (pool->curr_nr) {
		void *element = remove_element(pool);
		pool->free(element, pool->pool_data);
	}
	kfree(pool->elements);
	kfree(pool);
}

}  // namespace

extern "C" {

mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			  void *pool_data)
{
	return mempool_create_node(min_nr, alloc_fn, free_fn, pool_data, -1);
}

// One node: the node id only names where the records would live.
mempool_t *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			       void *pool_data, int)
{
	// The upper bound keeps min_nr * sizeof(void *) from overflowing.
	if (min_nr < 0 || (size_t)min_nr > (size_t)-1 / sizeof(void *))
		return nullptr;
	// Zeroed memory matters: curr_nr has to start at 0 for the filling loop.
	mempool_t *pool = (mempool_t *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	pool->elements = (void **)kmalloc(min_nr * sizeof(void *), GFP_KERNEL);
	if (!pool->elements) {
		kfree(pool);
		return nullptr;
	}
	spin_lock_init(&pool->lock);
	pool->min_nr = min_nr;
	pool->pool_data = pool_data;
	init_waitqueue_head(&pool->wait);
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	if (alloc_fn == mempool_alloc_slab)
		kmem_mark_nocharge((kmem_cache *)pool_data);

	while (pool->curr_nr < pool->min_nr) {
		void *element = pool->alloc(GFP_KERNEL, pool->pool_data);
		if (!element) {
			free_pool(pool);
			return nullptr;
		}
		add_element(pool, element);
	}
	return pool;
}

int mempool_resize(mempool_t *pool, int new_min_nr, gfp_t gfp_mask)
{
	BUG_ON(new_min_nr <= 0);
	gfp_mask &= ~GFP_UBC;
	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	if (new_min_nr <= pool->min_nr) {
		// The free callback runs unlocked, and mempool_free may add an element meanwhile, so
		// curr_nr is read again each round. min_nr drops only once the stack fits.
		while (new_min_nr < pool->curr_nr) {
			void *element = remove_element(pool);
			spin_unlock_irqrestore(&pool->lock, flags);
			pool->free(element, pool->pool_data);
			spin_lock_irqsave(&pool->lock, flags);
		}
		pool->min_nr = new_min_nr;
		goto out_unlock;
	}
	spin_unlock_irqrestore(&pool->lock, flags);

	{
		if ((size_t)new_min_nr > (size_t)-1 / sizeof(void *))
			return -ENOMEM;
		// Allocated without the lock because it may sleep; the sizes are therefore compared again
		// below.
		void **new_elements = (void **)kmalloc(new_min_nr * sizeof(void *), gfp_mask);
		if (!new_elements)
			return -ENOMEM;
		spin_lock_irqsave(&pool->lock, flags);
		if (unlikely(new_min_nr <= pool->min_nr)) {
			// A concurrent resize got there first.
			spin_unlock_irqrestore(&pool->lock, flags);
			kfree(new_elements);
			return 0;
		}
		for (int i = 0; i < pool->curr_nr; i++)
			new_elements[i] = pool->elements[i];
		kfree(pool->elements);
		pool->elements = new_elements;
		pool->min_nr = new_min_nr;

		while (pool->curr_nr < pool->min_nr) {
			spin_unlock_irqrestore(&pool->lock, flags);
			// A failure here still returns 0: the larger min_nr stands, and later mempool_free
			// calls fill the gap.
			void *element = pool->alloc(gfp_mask, pool->pool_data);
			if (!element)
				return 0;
			spin_lock_irqsave(&pool->lock, flags);
			// mempool_free may have filled the last slot while the lock was free; the surplus
			// element then goes back.
			if (pool->curr_nr < pool->min_nr) {
				add_element(pool, element);
			} else {
				spin_unlock_irqrestore(&pool->lock, flags);
				pool->free(element, pool->pool_data);
				return 0;
			}
		}
	}
out_unlock:
	spin_unlock_irqrestore(&pool->lock, flags);
	return 0;
}

void mempool_destroy(mempool_t *pool)
{
	// The reserve must be full again: 3 elements out of 4 stop the kernel here.
	BUG_ON(pool->curr_nr != pool->min_nr);
	free_pool(pool);
}

void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	if (gfp_mask & GFP_WAIT)
		cond_resched();
	gfp_mask &= ~GFP_UBC;
	// The allocator should fail early and quietly and leave the system's emergency memory alone,
	// as the pool has its own reserve.
	gfp_mask |= GFP_NOMEMALLOC | GFP_NORETRY | GFP_NOWARN;
	gfp_t gfp_temp = gfp_mask & ~(GFP_WAIT | GFP_IO);

	for (;;) {
		void *element = pool->alloc(gfp_temp, pool->pool_data);
		if (likely(element))
			return element;

		unsigned long flags;
		spin_lock_irqsave(&pool->lock, flags);
		if (likely(pool->curr_nr)) {
			element = remove_element(pool);
			spin_unlock_irqrestore(&pool->lock, flags);
			return element;
		}
		spin_unlock_irqrestore(&pool->lock, flags);

		// Null is returned only to callers that cannot wait; with GFP_WAIT the loop runs until it
		// has an element.
		if (!(gfp_mask & GFP_WAIT))
			return nullptr;

		// Wait for an element to come back, at most 5 s, then try the allocator again.
		gfp_temp = gfp_mask;
		DEFINE_WAIT(wait);
		// Queueing comes before the check of curr_nr. An element returned in between is either
		// seen there or wakes this task; the other order could miss the wake-up and sleep the full
		// time.
		prepare_to_wait(&pool->wait, &wait, TASK_UNINTERRUPTIBLE);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (!ACCESS_ONCE(pool->curr_nr))
			io_schedule_timeout(5 * HZ);
		finish_wait(&pool->wait, &wait);
	}
}

void mempool_free(void *element, mempool_t *pool)
{
	if (unlikely(!element))
		return;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	// A cheap test without the lock, repeated under it because another free may take the last
	// slot.
	if (pool->curr_nr < pool->min_nr) {
		unsigned long flags;
		spin_lock_irqsave(&pool->lock, flags);
		if (pool->curr_nr < pool->min_nr) {
			add_element(pool, element);
			spin_unlock_irqrestore(&pool->lock, flags);
			wake_up(&pool->wait);
			return;
		}
		spin_unlock_irqrestore(&pool->lock, flags);
	}
	pool->free(element, pool->pool_data);
}

void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc((kmem_cache *)pool_data, gfp_mask);
}

void mempool_free_slab(void *element, void *pool_data) { kmem_cache_free((kmem_cache *)pool_data, element); }

// pool_data is the size itself, not a pointer to it.
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data) { return kmalloc((size_t)pool_data, gfp_mask); }

void mempool_kfree(void *element, void *) { kfree(element); }

// pool_data carries the page order, so 2 asks for four pages.
void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data)
{
	return alloc_pages(gfp_mask, (unsigned int)(unsigned long)pool_data);
}

void mempool_free_pages(void *element, void *pool_data)
{
	__free_pages((page *)element, (unsigned int)(unsigned long)pool_data);
}
}
