// DMA pools: small, equally sized blocks of coherent DMA memory carved from whole pages, each
// aligned and never crossing the pool's boundary. The free blocks of a page form a chain of
// offsets kept in their own first bytes. A device's pools are listed in its "pools" file.
#include <quorv/device.h>
#include <quorv/devres.h>
#include <quorv/dma-mapping.h>
#include <quorv/dmapool.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/wait.h>

struct dma_pool {
	list_head page_list;
	spinlock_t lock;
	size_t size;
	device *dev;
	size_t allocation;
	size_t boundary;
	char name[32];
	wait_queue_head_t waitq;
	list_head pools;
};

namespace {

struct dma_page {
	list_head page_list;
	void *vaddr;
	dma_addr_t dma;
	unsigned int in_use;
	unsigned int offset;
};

constexpr long POOL_TIMEOUT_JIFFIES = 100 * HZ / 1000;

DEFINE_MUTEX(pools_lock);

ssize_t show_pools(device *dev, device_attribute *, char *buf)
{
	size_t size = PAGE_SIZE;
	char *next = buf;
	int temp = scnprintf(next, size, "poolinfo - 0.1\n");
	size -= temp;
	next += temp;

	mutex_lock(&pools_lock);
	dma_pool *pool;
	list_for_each_entry(pool, &dev->dma_pools, pools) {
		unsigned pages = 0, blocks = 0;
		unsigned long flags;
		spin_lock_irqsave(&pool->lock, flags);
		dma_page *pg;
		list_for_each_entry(pg, &pool->page_list, page_list) {
			pages++;
			blocks += pg->in_use;
		}
		spin_unlock_irqrestore(&pool->lock, flags);
		temp = scnprintf(next, size, "%-16s %4u %4zu %4zu %2u\n", pool->name, blocks,
				 pages * (pool->allocation / pool->size), pool->size, pages);
		size -= temp;
		next += temp;
	}
	mutex_unlock(&pools_lock);
	return PAGE_SIZE - size;
}

device_attribute dev_attr_pools = {{"pools", nullptr, 0444}, show_pools, nullptr};

bool is_power_of_2(size_t n) { return n && !(n & (n - 1)); }

// Threads the page's free chain: each block names the next, skipping to the next boundary
// where a block would reach it.
void pool_initialise_page(dma_pool *pool, dma_page *pg)
{
	unsigned int offset = 0;
	unsigned int next_boundary = pool->boundary;
	do {
		unsigned int next = offset + pool->size;
		if (unlikely(next + pool->size >= next_boundary)) {
			next = next_boundary;
			next_boundary += pool->boundary;
		}
		*(unsigned int *)((char *)pg->vaddr + offset) = next;
		offset = next;
	} while (offset < pool->allocation);
}

dma_page *pool_alloc_page(dma_pool *pool, gfp_t mem_flags)
{
	auto *pg = (dma_page *)kmalloc(sizeof(dma_page), mem_flags);
	if (!pg)
		return nullptr;
	pg->vaddr = dma_alloc_coherent(pool->dev, pool->allocation, &pg->dma, mem_flags);
	if (!pg->vaddr) {
		kfree(pg);
		return nullptr;
	}
	pool_initialise_page(pool, pg);
	list_add(&pg->page_list, &pool->page_list);
	pg->in_use = 0;
	pg->offset = 0;
	return pg;
}

void pool_free_page(dma_pool *pool, dma_page *pg)
{
	dma_free_coherent(pool->dev, pool->allocation, pg->vaddr, pg->dma);
	list_del(&pg->page_list);
	kfree(pg);
}

dma_page *pool_find_page(dma_pool *pool, dma_addr_t dma)
{
	dma_page *pg;
	list_for_each_entry(pg, &pool->page_list, page_list) {
		if (dma < pg->dma)
			continue;
		if (dma < pg->dma + pool->allocation)
			return pg;
	}
	return nullptr;
}

void report_bad_dma(dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	if (pool->dev)
		printk(KERN_ERR "%s %s: dma_pool_free %s, %p/%lx (bad dma)\n", dev_driver_string(pool->dev),
		       dev_name(pool->dev), pool->name, vaddr, (unsigned long)dma);
	else
		printk(KERN_ERR "dma_pool_free %s, %p/%lx (bad dma)\n", pool->name, vaddr, (unsigned long)dma);
}

// Whether the block at offset is on the page's free chain already.
bool block_is_free(dma_pool *pool, dma_page *pg, unsigned int offset)
{
	unsigned int chain = pg->offset;
	while (chain < pool->allocation) {
		if (chain == offset)
			return true;
		chain = *(unsigned int *)((char *)pg->vaddr + chain);
	}
	return false;
}

// Whether offset is where the page threading put a block: blocks follow each other by size
// within a boundary segment, a block that would reach the next boundary is skipped.
bool block_start(dma_pool *pool, unsigned int offset)
{
	unsigned int in_segment = offset % pool->boundary;
	return offset < pool->allocation && in_segment % pool->size == 0 &&
	       (in_segment == 0 || in_segment + pool->size < pool->boundary);
}

void dmam_pool_release(device *, void *res) { dma_pool_destroy(*(dma_pool **)res); }

int dmam_pool_match(device *, void *res, void *match_data) { return *(dma_pool **)res == match_data; }

}  // namespace

extern "C" {

dma_pool *dma_pool_create(const char *name, device *dev, size_t size, size_t align, size_t boundary)
{
	if (align == 0)
		align = 1;
	else if (!is_power_of_2(align))
		return nullptr;
	if (size == 0)
		return nullptr;
	if (size < 4)
		size = 4;
	if (size % align)
		size = ALIGN(size, align);
	size_t allocation = max_t(size_t, size, PAGE_SIZE);
	if (!boundary)
		boundary = allocation;
	else if (boundary < size || !is_power_of_2(boundary))
		return nullptr;

	auto *retval = (dma_pool *)kmalloc(sizeof(dma_pool), GFP_KERNEL);
	if (!retval)
		return nullptr;
	strlcpy(retval->name, name, sizeof(retval->name));
	retval->dev = dev;
	INIT_LIST_HEAD(&retval->page_list);
	spin_lock_init(&retval->lock);
	retval->size = size;
	retval->boundary = boundary;
	retval->allocation = allocation;
	init_waitqueue_head(&retval->waitq);
	INIT_LIST_HEAD(&retval->pools);

	if (dev) {
		mutex_lock(&pools_lock);
		int ret = 0;
		if (list_empty(&dev->dma_pools))
			ret = device_create_file(dev, &dev_attr_pools);
		if (ret) {
			kfree(retval);
			retval = nullptr;
		} else {
			list_add(&retval->pools, &dev->dma_pools);
		}
		mutex_unlock(&pools_lock);
	}
	return retval;
}
EXPORT_SYMBOL(dma_pool_create);

void dma_pool_destroy(dma_pool *pool)
{
	mutex_lock(&pools_lock);
	list_del(&pool->pools);
	if (pool->dev && list_empty(&pool->dev->dma_pools))
		device_remove_file(pool->dev, &dev_attr_pools);
	mutex_unlock(&pools_lock);

	while (!list_empty(&pool->page_list)) {
		dma_page *pg = list_entry(pool->page_list.next, dma_page, page_list);
		if (pg->in_use) {
			if (pool->dev)
				printk(KERN_ERR "%s %s: dma_pool_destroy %s, %p busy\n", dev_driver_string(pool->dev),
				       dev_name(pool->dev), pool->name, pg->vaddr);
			else
				printk(KERN_ERR "dma_pool_destroy %s, %p busy\n", pool->name, pg->vaddr);
			// Somebody still uses the memory: leave it allocated.
			list_del(&pg->page_list);
			kfree(pg);
		} else {
			pool_free_page(pool, pg);
		}
	}
	kfree(pool);
}
EXPORT_SYMBOL(dma_pool_destroy);

void *dma_pool_alloc(dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle)
{
	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	dma_page *pg;
	for (;;) {
		bool found = false;
		list_for_each_entry(pg, &pool->page_list, page_list) {
			if (pg->offset < pool->allocation) {
				found = true;
				break;
			}
		}
		if (found)
			break;
		pg = pool_alloc_page(pool, GFP_ATOMIC);
		if (pg)
			break;
		if (!(mem_flags & GFP_WAIT)) {
			spin_unlock_irqrestore(&pool->lock, flags);
			return nullptr;
		}
		DECLARE_WAITQUEUE(wait, current);
		__set_current_state(TASK_INTERRUPTIBLE);
		__add_wait_queue(&pool->waitq, &wait);
		spin_unlock_irqrestore(&pool->lock, flags);
		schedule_timeout(POOL_TIMEOUT_JIFFIES);
		spin_lock_irqsave(&pool->lock, flags);
		__remove_wait_queue(&pool->waitq, &wait);
	}
	unsigned int offset = pg->offset;
	pg->in_use++;
	pg->offset = *(unsigned int *)((char *)pg->vaddr + offset);
	void *retval = (char *)pg->vaddr + offset;
	*handle = pg->dma + offset;
	spin_unlock_irqrestore(&pool->lock, flags);
	return retval;
}
EXPORT_SYMBOL(dma_pool_alloc);

void dma_pool_free(dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	unsigned long flags;
	spin_lock_irqsave(&pool->lock, flags);
	dma_page *pg = pool_find_page(pool, dma);
	unsigned long offset = pg ? (unsigned long)(dma - pg->dma) : 0;
	// A block the pool never handed out, or one already back, would corrupt the free chain.
	if (!pg || (char *)vaddr != (char *)pg->vaddr + offset || !block_start(pool, offset) ||
	    block_is_free(pool, pg, offset)) {
		spin_unlock_irqrestore(&pool->lock, flags);
		report_bad_dma(pool, vaddr, dma);
		return;
	}
	pg->in_use--;
	*(unsigned int *)vaddr = pg->offset;
	pg->offset = offset;
	if (waitqueue_active(&pool->waitq))
		wake_up_locked(&pool->waitq);
	spin_unlock_irqrestore(&pool->lock, flags);
}
EXPORT_SYMBOL(dma_pool_free);

dma_pool *dmam_pool_create(const char *name, device *dev, size_t size, size_t align, size_t allocation)
{
	auto *ptr = (dma_pool **)devres_alloc(dmam_pool_release, sizeof(dma_pool *), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	dma_pool *pool = *ptr = dma_pool_create(name, dev, size, align, allocation);
	if (pool)
		devres_add(dev, ptr);
	else
		devres_free(ptr);
	return pool;
}
EXPORT_SYMBOL(dmam_pool_create);

void dmam_pool_destroy(dma_pool *pool)
{
	device *dev = pool->dev;
	dma_pool_destroy(pool);
	WARN_ON(devres_destroy(dev, dmam_pool_release, dmam_pool_match, pool));
}
EXPORT_SYMBOL(dmam_pool_destroy);
}
