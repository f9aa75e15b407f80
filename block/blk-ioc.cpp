// I/O contexts: what the request allocator and the schedulers remember about a submitter
// (priority, batching allowance), created on first use and shared by threads that ask for it.
#include "as.h"
#include "cfq.h"

#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>

namespace {

// Gives each task an io_context on first use, hands out counted references and frees the record
// when the last is dropped. Two counters do different jobs: refcount keeps the memory alive, while
// nr_tasks reaching zero runs the schedulers' exit hooks. Both start at 1 for the creating task,
// and exit_io_context gives both back; other holders pair get_io_context with put_io_context.
// blk_ioc_init must run first, since it creates the cache the records come from.
kmem_cache *iocontext_cachep;

// The fair-queueing scheduler's links: all carry the same hooks, reached through the first.
cfq_io_context *cic_of(hlist_node *n) { return container_of(n, cfq_io_context, cic_list); }

}  // namespace

extern "C" {

io_context *alloc_io_context(gfp_t gfp, int)
{
	io_context *ioc = (io_context *)kmem_cache_alloc(iocontext_cachep, gfp);
	if (!ioc)
		return nullptr;
	// The cache has no constructor, so a field added to the record needs its start value here.
	__atomic_store_n(&ioc->refcount, 1, __ATOMIC_RELAXED);
	__atomic_store_n(&ioc->nr_tasks, 1, __ATOMIC_RELAXED);
	spin_lock_init(&ioc->lock);
	ioc->ioprio_changed = 0;
	ioc->ioprio = 0;
	ioc->cgroup_changed = 0;
	ioc->last_waited = jiffies;
	ioc->nr_batch_requests = 0;
	ioc->aic = nullptr;
	INIT_RADIX_TREE(&ioc->radix_root, GFP_ATOMIC);
	ioc->cic_list.first = nullptr;
	ioc->ioc_data = nullptr;
	return ioc;
}

// Takes no reference: the result holds only while the current task keeps its context.
io_context *current_io_context(gfp_t gfp, int node)
{
	task_struct *tsk = current;
	io_context *ret = tsk->io_context;
	if (ret)
		return ret;
	ret = alloc_io_context(gfp, node);
	if (ret) {
		// Publish only a filled record: others may read it (priority setting).
		__atomic_thread_fence(__ATOMIC_RELEASE);
		tsk->io_context = ret;
	}
	return ret;
}

io_context *get_io_context(gfp_t gfp, int node)
{
	for (;;) {
		io_context *ret = current_io_context(gfp, node);
		if (!ret)
			return nullptr;
		long c = __atomic_load_n(&ret->refcount, __ATOMIC_SEQ_CST);
		// The count is never raised from zero, since such a record is being freed. A failed
		// exchange reloads c; at zero the outer loop looks the context up again.
		while (c) {
			if (__atomic_compare_exchange_n(&ret->refcount, &c, c + 1, false, __ATOMIC_SEQ_CST,
							__ATOMIC_SEQ_CST))
				return ret;
		}
	}
}

// Returns 1 when ioc is null or was freed, 0 while references remain.
int put_io_context(io_context *ioc)
{
	if (!ioc)
		return 1;
	BUG_ON(__atomic_load_n(&ioc->refcount, __ATOMIC_SEQ_CST) == 0);
	if (__atomic_sub_fetch(&ioc->refcount, 1, __ATOMIC_SEQ_CST) == 0) {
		rcu_read_lock();
		if (ioc->aic && ((as_io_context *)ioc->aic)->dtor)
			((as_io_context *)ioc->aic)->dtor((as_io_context *)ioc->aic);
		if (ioc->cic_list.first)
			cic_of(ioc->cic_list.first)->dtor(ioc);
		rcu_read_unlock();
		kmem_cache_free(iocontext_cachep, ioc);
		return 1;
	}
	return 0;
}

void copy_io_context(io_context **pdst, io_context **psrc)
{
	io_context *src = *psrc;
	io_context *dst = *pdst;
	if (src) {
		BUG_ON(__atomic_load_n(&src->refcount, __ATOMIC_SEQ_CST) == 0);
		// Taken before dst is dropped, so copying a context onto itself cannot free it.
		__atomic_add_fetch(&src->refcount, 1, __ATOMIC_SEQ_CST);
		put_io_context(dst);
		*pdst = src;
	}
}

void exit_io_context(void)
{
	task_struct *tsk = current;
	task_lock(tsk);
	io_context *ioc = tsk->io_context;
	tsk->io_context = nullptr;
	task_unlock(tsk);
	if (!ioc)
		return;
	if (__atomic_sub_fetch(&ioc->nr_tasks, 1, __ATOMIC_SEQ_CST) == 0) {
		if (ioc->aic && ((as_io_context *)ioc->aic)->exit)
			((as_io_context *)ioc->aic)->exit((as_io_context *)ioc->aic);
		if (ioc->cic_list.first)
			cic_of(ioc->cic_list.first)->exit(ioc);
	}
	put_io_context(ioc);
}

int __init blk_ioc_init(void)
{
	iocontext_cachep = kmem_cache_create("blkdev_ioc", sizeof(io_context), 0, SLAB_PANIC, nullptr);
	return 0;
}
}
