// The DMA engine: registering controllers and their channels (class "dma"), the public pool
// shared by clients through a per-CPU table of channels per operation type, private
// channels, asynchronous copies and waiting for them.
#include <asm/processor.h>
#include <asm/system.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/dma-mapping.h>
#include <quorv/dmaengine.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>

namespace {

// Keeps the registered DMA controllers in a list and hands out their channels in two ways. Public
// clients raise a shared count with dmaengine_get, which references the public channels, and then
// find one in a table by operation type and CPU; a private client takes a channel for itself
// through __dma_request_channel. dma_list_mutex guards list changes, client counts and ids, while
// the table is read without it. A copy is mapped, prepared, submitted and counted, and the wait
// functions poll its cookie. device_unregister must be called without the mutex, since the release
// callback takes it.
DEFINE_MUTEX(dma_list_mutex);
// Only hands out device numbers: a null pointer is stored under each id, so nothing can be looked
// up through it.
DEFINE_IDR(dma_idr);
LIST_HEAD(dma_device_list);
// Calls of dmaengine_get not yet matched by dmaengine_put. A public channel in use carries one
// client reference for each of them. Changed under dma_list_mutex.
long dmaengine_ref_count;

// The types with a channel table: all but interrupt, private and slave.
constexpr unsigned long dma_cap_mask_all = 0x13f;
// Each CPU's channel per type.
dma_chan *channel_table[DMA_TX_TYPE_END][NR_CPUS];

// Applied separately to each wait: dma_wait_for_async_tx can spend 5000 ms on the submission and
// another 5000 ms in dma_sync_wait.
constexpr unsigned int wait_ms = 5000;

// The channel of a class device, or null once it is being removed; under dma_list_mutex.
dma_chan *dev_to_dma_chan(device *dev)
{
	return container_of(dev, dma_chan_dev, device)->chan;
}

// Adds up one per-CPU counter, chosen by the member pointer. All possible CPUs are visited, not
// just the online ones, so that copies counted on a CPU since taken offline are kept. The mutex
// keeps chan->local alive: unregistering clears the channel pointer under it before freeing the
// counters.
ssize_t sum_field(device *dev, char *buf, unsigned long dma_chan_percpu::*field)
{
	mutex_lock(&dma_list_mutex);
	dma_chan *chan = dev_to_dma_chan(dev);
	ssize_t err = -ENODEV;
	if (chan) {
		unsigned long count = 0;
		int i;
		for_each_possible_cpu(i) count += per_cpu_ptr(chan->local, i)->*field;
		err = sprintf(buf, "%lu\n", count);
	}
	mutex_unlock(&dma_list_mutex);
	return err;
}

ssize_t memcpy_count_show(device *dev, device_attribute *, char *buf)
{
	return sum_field(dev, buf, &dma_chan_percpu::memcpy_count);
}

ssize_t bytes_transferred_show(device *dev, device_attribute *, char *buf)
{
	return sum_field(dev, buf, &dma_chan_percpu::bytes_transferred);
}

ssize_t in_use_show(device *dev, device_attribute *, char *buf)
{
	mutex_lock(&dma_list_mutex);
	dma_chan *chan = dev_to_dma_chan(dev);
	ssize_t err = chan ? sprintf(buf, "%d\n", chan->client_count) : -ENODEV;
	mutex_unlock(&dma_list_mutex);
	return err;
}

device_attribute dma_attrs[] = {
	__ATTR(memcpy_count, 0444, memcpy_count_show, nullptr),
	__ATTR(bytes_transferred, 0444, bytes_transferred_show, nullptr),
	__ATTR(in_use, 0444, in_use_show, nullptr),
	__ATTR_NULL,
};

// Runs when the last reference to a channel's class device goes. The counter behind idr_ref is
// shared by one controller's channels: with three registered it stands at 3, and the release that
// brings it to 0 gives back the id and frees the counter.
void chan_dev_release(device *dev)
{
	dma_chan_dev *chan_dev = container_of(dev, dma_chan_dev, device);
	// A device whose registration failed was never counted: the registration gives the id back.
	if (chan_dev->idr_ref && __atomic_sub_fetch(&chan_dev->idr_ref->counter, 1, __ATOMIC_SEQ_CST) == 0) {
		mutex_lock(&dma_list_mutex);
		idr_remove(&dma_idr, chan_dev->dev_id);
		mutex_unlock(&dma_list_mutex);
		kfree(chan_dev->idr_ref);
	}
	kfree(chan_dev);
}

class_ dma_devclass = {
	.name = "dma",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = dma_attrs,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = chan_dev_release,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

// Null for a device without a driver; the module reference calls accept null and then count
// nothing.
module *dma_chan_to_owner(dma_chan *chan)
{
	return chan->device->dev->driver ? chan->device->dev->driver->owner : nullptr;
}

// Raises the channel's references to the public pool's count.
void balance_ref_count(dma_chan *chan)
{
	module *owner = dma_chan_to_owner(chan);
	// With three pool users and a channel just opened, the count goes from 1 to 3 and takes two
	// more module references, so three calls of dmaengine_put bring it back to 0.
	while (chan->client_count < dmaengine_ref_count) {
		__module_get(owner);
		chan->client_count++;
	}
}

// Adds one client; the caller holds dma_list_mutex. Only the first client can find the module
// unloading, hence try_module_get; later ones build on a reference already held. The first client
// also has the driver allocate the channel's resources.
int dma_chan_get(dma_chan *chan)
{
	module *owner = dma_chan_to_owner(chan);
	if (chan->client_count)
		__module_get(owner);
	else if (!try_module_get(owner))
		return -ENODEV;
	chan->client_count++;

	if (chan->client_count == 1) {
		int desc_cnt = chan->device->device_alloc_chan_resources(chan);
		// A negative result undoes both the count and the module reference, leaving the channel as
		// it was. Zero descriptors is not an error.
		if (desc_cnt < 0) {
			chan->client_count = 0;
			module_put(owner);
			return desc_cnt;
		}
		// A private channel stays at its single client, which dma_release_channel expects to find.
		if (!dma_has_cap(DMA_PRIVATE, chan->device->cap_mask))
			balance_ref_count(chan);
	}
	return 0;
}

void dma_chan_put(dma_chan *chan)
{
	// dmaengine_put also visits channels whose resources could not be allocated. They stand at
	// zero, and without this return their count would go negative and a module reference never
	// taken would be dropped.
	if (!chan->client_count)
		return;
	chan->client_count--;
	module_put(dma_chan_to_owner(chan));
	if (chan->client_count == 0)
		chan->device->device_free_chan_resources(chan);
}

bool device_has_all_tx_types(dma_device *device)
{
	return dma_has_cap(DMA_INTERRUPT, device->cap_mask) && dma_has_cap(DMA_MEMCPY, device->cap_mask) &&
	       dma_has_cap(DMA_XOR, device->cap_mask) && dma_has_cap(DMA_PQ, device->cap_mask);
}

// Calls fn for every channel of every public device.
template <typename Fn> void for_each_public_chan(Fn fn)
{
	dma_device *device;
	// The RCU form of the walk serves both kinds of caller: dma_issue_pending_all, which holds
	// just the RCU read lock, and those that hold dma_list_mutex.
	list_for_each_entry_rcu(device, &dma_device_list, global_node) {
		if (dma_has_cap(DMA_PRIVATE, device->cap_mask))
			continue;
		dma_chan *chan;
		list_for_each_entry(chan, &device->channels, device_node)
			fn(chan);
	}
}

// The n-th public channel with clients of that type, or the least used one; null when none.
dma_chan *nth_chan(enum dma_transaction_type cap, int n)
{
	dma_chan *ret = nullptr, *min = nullptr;
	dma_device *device;
	list_for_each_entry(device, &dma_device_list, global_node) {
		if (!dma_has_cap(cap, device->cap_mask) || dma_has_cap(DMA_PRIVATE, device->cap_mask))
			continue;
		dma_chan *chan;
		list_for_each_entry(chan, &device->channels, device_node) {
			if (!chan->client_count)
				continue;
			// Strictly less, so the first of equally used channels wins.
			if (!min || chan->table_count < min->table_count)
				min = chan;
			// Counts down only on channels that qualify. With n = -1 this never matches, so the
			// whole list is scanned and the least used channel is returned.
			if (n-- == 0) {
				ret = chan;
				break;
			}
		}
		if (ret)
			break;
	}
	if (!ret)
		ret = min;
	if (ret)
		ret->table_count++;
	return ret;
}

// Rebuilds the whole table from nothing; needs dma_list_mutex for the list and the table_count
// values. CPUs that are offline keep a null entry, and without pool users the table stays empty.
void dma_channel_rebalance(void)
{
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++)
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			channel_table[cap][cpu] = nullptr;
	for_each_public_chan([](dma_chan *chan) { chan->table_count = 0; });
	if (!dmaengine_ref_count)
		return;

	// Runs on across types instead of restarting. With two channels A and B serving the first type
	// and four CPUs, n = 0 and 1 pick A and B; n = 2 and 3 run off the list and fall back to the
	// least used, again A and B. Later types then continue by use alone.
	int n = 0;
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++) {
		if (!(dma_cap_mask_all & (1UL << cap)))
			continue;
		int cpu;
		for_each_online_cpu(cpu) {
			dma_chan *chan = num_possible_cpus() > 1 ? nth_chan((enum dma_transaction_type)cap, n++)
							     : nth_chan((enum dma_transaction_type)cap, -1);
			channel_table[cap][cpu] = chan;
		}
	}
}

bool private_candidate_usable(dma_cap_mask_t *mask, dma_device *dev)
{
	if ((mask->bits[0] & dev->cap_mask.bits[0]) != mask->bits[0])
		return false;
	// A public device with several channels can turn private only while none has clients, since
	// the mark covers the whole device. With a single channel the check is left to
	// private_candidate, which skips a channel in use.
	if (dev->chancnt > 1 && !dma_has_cap(DMA_PRIVATE, dev->cap_mask)) {
		dma_chan *chan;
		list_for_each_entry(chan, &dev->channels, device_node)
			if (chan->client_count)
				return false;
	}
	return true;
}

dma_chan *private_candidate(dma_cap_mask_t *mask, dma_device *dev, dma_filter_fn fn, void *fn_param)
{
	if (!private_candidate_usable(mask, dev))
		return nullptr;
	dma_chan *chan;
	list_for_each_entry(chan, &dev->channels, device_node) {
		if (chan->client_count)
			continue;
		// The filter sees only free channels and runs under dma_list_mutex, so it must not call
		// functions here that take that mutex. Without a filter the first free channel wins.
		if (fn && !fn(chan, fn_param))
			continue;
		return chan;
	}
	return nullptr;
}

// Undoes one private claim. The device becomes public again when the last claim goes, unless it
// was registered as private, in which case registration holds a claim of its own.
void drop_private(dma_device *device, dma_chan *chan)
{
	if (--device->privatecnt == 0)
		dma_cap_clear(DMA_PRIVATE, &device->cap_mask);
	chan->private_ = nullptr;
}

// Mapping for the device: the platform's operations, or the physical address without any.
dma_addr_t map_page(device *dev, page *pg, unsigned long offset, size_t size, dma_data_direction dir)
{
	const dma_map_ops *ops = get_dma_ops(dev);
	if (ops && ops->map_page)
		return ops->map_page(dev, pg, offset, size, dir, nullptr);
	// With 4 KiB pages, frame 0x12 and offset 0x34 give 0x12034.
	return ((dma_addr_t)page_to_pfn(pg) << PAGE_SHIFT) + offset;
}

void unmap_page(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir)
{
	const dma_map_ops *ops = get_dma_ops(dev);
	if (ops && ops->unmap_page)
		ops->unmap_page(dev, addr, size, dir, nullptr);
}

// Passes on only the first page and the offset in it, so a buffer longer than that has to be
// physically contiguous and in the kernel's linear mapping.
dma_addr_t map_buf(device *dev, void *buf, size_t size, dma_data_direction dir)
{
	return map_page(dev, virt_to_page(buf), (unsigned long)buf & ~PAGE_MASK, size, dir);
}

// Whether the device can reach both ends; when not, what was mapped is released.
bool mapped(device *dev, dma_addr_t dest, dma_addr_t src, size_t len)
{
	bool dest_bad = dma_mapping_error(dev, dest), src_bad = dma_mapping_error(dev, src);
	if (!dest_bad && !src_bad)
		return true;
	// An end is unmapped with the same length and direction it was mapped with, as the DMA API
	// demands.
	if (!src_bad)
		unmap_page(dev, src, len, DMA_TO_DEVICE);
	if (!dest_bad)
		unmap_page(dev, dest, len, DMA_FROM_DEVICE);
	return false;
}

// Submits a prepared copy and counts it; -ENOMEM (after unmapping) without a descriptor.
dma_cookie_t submit_copy(dma_chan *chan, dma_async_tx_descriptor *tx, dma_addr_t dest, dma_addr_t src,
			 size_t len)
{
	device *dev = chan->device->dev;
	if (!tx) {
		unmap_page(dev, src, len, DMA_TO_DEVICE);
		unmap_page(dev, dest, len, DMA_FROM_DEVICE);
		return -ENOMEM;
	}
	// No callback is set, so the caller learns of completion only by polling the cookie.
	tx->callback = nullptr;
	dma_cookie_t cookie = tx->tx_submit(tx);
	// get_cpu disables preemption, so both counters are updated on the same CPU.
	int cpu = get_cpu();
	per_cpu_ptr(chan->local, cpu)->bytes_transferred += len;
	per_cpu_ptr(chan->local, cpu)->memcpy_count++;
	put_cpu();
	return cookie;
}

}  // namespace

extern "C" {

// Reads the table without a lock, for the CPU it runs on. Null means an unknown type or no channel
// for it, and callers have to be ready for that.
dma_chan *dma_find_channel(enum dma_transaction_type tx_type)
{
	if (tx_type < 0 || tx_type >= DMA_TX_TYPE_END)
		return nullptr;
	return channel_table[tx_type][smp_processor_id()];
}
EXPORT_SYMBOL(dma_find_channel);

void dma_issue_pending_all(void)
{
	rcu_read_lock();
	for_each_public_chan([](dma_chan *chan) {
		// Channels without clients have no resources allocated, so their driver is not called.
		if (chan->client_count)
			chan->device->device_issue_pending(chan);
	});
	rcu_read_unlock();
}
EXPORT_SYMBOL(dma_issue_pending_all);

dma_chan *__dma_request_channel(dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param)
{
	dma_chan *chan = nullptr;
	mutex_lock(&dma_list_mutex);
	dma_device *device, *next;
	// The safe walk is needed because a device may be unlinked inside the loop.
	list_for_each_entry_safe(device, next, &dma_device_list, global_node) {
		chan = private_candidate(mask, device, fn, fn_param);
		if (!chan)
			continue;
		// Marked before dma_chan_get, which looks at this bit: on a public device it would raise
		// the new channel to the pool's count, and the client would not be its only user.
		dma_cap_set(DMA_PRIVATE, &device->cap_mask);
		device->privatecnt++;
		int err = dma_chan_get(chan);
		if (err == 0)
			break;
		if (err == -ENODEV)
			list_del_rcu(&device->global_node);
		else
			printk(KERN_ERR "dmaengine: failed to get %s: (%d)\n", dma_chan_name(chan), err);
		// Takes back the mark and the claim made before the attempt, so a failure does not leave a
		// public device private.
		drop_private(device, chan);
		chan = nullptr;
	}
	mutex_unlock(&dma_list_mutex);
	return chan;
}
EXPORT_SYMBOL(__dma_request_channel);

void dma_release_channel(dma_chan *chan)
{
	mutex_lock(&dma_list_mutex);
	// A privately held channel has exactly one client; any other count means it was released twice
	// or did not come from __dma_request_channel.
	WARN_ONCE(chan->client_count != 1, "chan reference count %d != 1\n", chan->client_count);
	dma_chan_put(chan);
	drop_private(chan->device, chan);
	mutex_unlock(&dma_list_mutex);
}
EXPORT_SYMBOL(dma_release_channel);

// Joins the public pool. Errors are not reported to the caller, who finds out from a null
// dma_find_channel that no channel serves a type.
void dmaengine_get(void)
{
	mutex_lock(&dma_list_mutex);
	dmaengine_ref_count++;
	dma_device *device, *next;
	list_for_each_entry_safe(device, next, &dma_device_list, global_node) {
		if (dma_has_cap(DMA_PRIVATE, device->cap_mask))
			continue;
		dma_chan *chan;
		list_for_each_entry(chan, &device->channels, device_node) {
			int err = dma_chan_get(chan);
			if (err == -ENODEV) {
				list_del_rcu(&device->global_node);
				break;
			}
			if (err)
				printk(KERN_ERR "dmaengine: failed to get %s: (%d)\n", dma_chan_name(chan), err);
		}
	}
	// Only the first user has to fill the table; later ones just add references.
	if (dmaengine_ref_count == 1)
		dma_channel_rebalance();
	mutex_unlock(&dma_list_mutex);
}
EXPORT_SYMBOL(dmaengine_get);

void dmaengine_put(void)
{
	mutex_lock(&dma_list_mutex);
	// More puts than gets is the caller's mistake: warned, not counted below zero.
	if (!WARN_ON(dmaengine_ref_count <= 0)) {
		dmaengine_ref_count--;
		for_each_public_chan(dma_chan_put);
	}
	mutex_unlock(&dma_list_mutex);
}
EXPORT_SYMBOL(dmaengine_put);

// Checks the operations, takes an id, creates a class device for each channel, and only then links
// the controller into the list. Clients therefore cannot find it before its channels are complete.
int dma_async_device_register(dma_device *device)
{
	if (!device)
		return -ENODEV;
	// A capability without its operation, or a missing channel operation, is refused.
	struct {
		enum dma_transaction_type cap;
		bool has_op;
	} ops[] = {
		{DMA_MEMCPY, device->device_prep_dma_memcpy != nullptr},
		{DMA_XOR, device->device_prep_dma_xor != nullptr},
		{DMA_XOR_VAL, device->device_prep_dma_xor_val != nullptr},
		{DMA_PQ, device->device_prep_dma_pq != nullptr},
		{DMA_PQ_VAL, device->device_prep_dma_pq_val != nullptr},
		{DMA_MEMSET, device->device_prep_dma_memset != nullptr},
		{DMA_INTERRUPT, device->device_prep_dma_interrupt != nullptr},
		{DMA_SLAVE, device->device_prep_slave_sg && device->device_terminate_all},
	};
	for (auto &o : ops)
		if (WARN_ON(dma_has_cap(o.cap, device->cap_mask) && !o.has_op))
			return -EINVAL;
	if (WARN_ON(!device->device_alloc_chan_resources || !device->device_free_chan_resources ||
		    !device->device_is_tx_complete || !device->device_issue_pending || !device->dev))
		return -EINVAL;

	// A type added here rather than by the driver, once the device offers the four operations
	// tested.
	if (device_has_all_tx_types(device))
		dma_cap_set(DMA_ASYNC_TX, &device->cap_mask);

	// Allocated on its own because the class devices may outlive this call's caller: the last
	// release frees it.
	atomic_t *idr_ref = (atomic_t *)kmalloc(sizeof(*idr_ref), GFP_KERNEL);
	if (!idr_ref)
		return -ENOMEM;
	idr_ref->counter = 0;
	int rc;
	// idr_pre_get may sleep to allocate, so it runs outside the mutex. Another registration can
	// use up that memory before idr_get_new gets it; -EAGAIN then means preload and try again.
	do {
		if (!idr_pre_get(&dma_idr, GFP_KERNEL)) {
			kfree(idr_ref);
			return -ENOMEM;
		}
		mutex_lock(&dma_list_mutex);
		rc = idr_get_new(&dma_idr, nullptr, &device->dev_id);
		mutex_unlock(&dma_list_mutex);
	} while (rc == -EAGAIN);
	if (rc) {
		kfree(idr_ref);
		return -ENOMEM;
	}

	int chancnt = 0;
	dma_chan *chan;
	list_for_each_entry(chan, &device->channels, device_node) {
		// Set anew in each round, because the previous device_register left rc at 0 and the two
		// allocations below report through it.
		rc = -ENOMEM;
		chan->local = alloc_percpu(dma_chan_percpu);
		if (!chan->local)
			goto err_out;
		chan->dev = (dma_chan_dev *)kzalloc(sizeof(*chan->dev), GFP_KERNEL);
		if (!chan->dev) {
			free_percpu(chan->local);
			chan->local = nullptr;
			goto err_out;
		}
		chan->chan_id = chancnt++;
		chan->dev->device.class_ = &dma_devclass;
		chan->dev->device.parent = device->dev;
		// Set before device_register, as are the counters, because the attribute files can be read
		// as soon as the device exists.
		chan->dev->chan = chan;
		chan->dev->dev_id = device->dev_id;
		dev_set_name(&chan->dev->device, "dma%dchan%d", device->dev_id, chan->chan_id);
		rc = device_register(&chan->dev->device);
		if (rc) {
			free_percpu(chan->local);
			chan->local = nullptr;
			// After a failed device_register the structure must be given up through its reference,
			// not with kfree. idr_ref is still null here, so the release callback leaves the id
			// alone.
			put_device(&chan->dev->device);
			chan->dev = nullptr;
			goto err_out;
		}
		// Counted only once registered, so the counter equals the number of release callbacks
		// still to come.
		chan->dev->idr_ref = idr_ref;
		__atomic_add_fetch(&idr_ref->counter, 1, __ATOMIC_SEQ_CST);
		chan->client_count = 0;
	}
	device->chancnt = chancnt;

	mutex_lock(&dma_list_mutex);
	// The pool already has users, so the new public channels must catch up with their references;
	// dma_chan_get does that through balance_ref_count.
	if (dmaengine_ref_count && !dma_has_cap(DMA_PRIVATE, device->cap_mask)) {
		list_for_each_entry(chan, &device->channels, device_node) {
			if (dma_chan_get(chan) == -ENODEV) {
				rc = -ENODEV;
				// Unlocked before the jump, as the cleanup takes the mutex itself.
				mutex_unlock(&dma_list_mutex);
				goto err_out;
			}
		}
	}
	// At the tail, published for the readers that walk the list under RCU.
	list_add_rcu(&device->global_node, dma_device_list.prev);
	// A claim that no client holds: requests take privatecnt from 1 to 2 and back to 1, so
	// drop_private never clears DMA_PRIVATE here. A public device goes from 0 to 1 and back to 0,
	// and is public again.
	if (dma_has_cap(DMA_PRIVATE, device->cap_mask))
		device->privatecnt++;
	dma_channel_rebalance();
	mutex_unlock(&dma_list_mutex);
	return 0;

err_out:
	// No channel was registered, so no release callback will return the id; it has to be done
	// here.
	if (__atomic_load_n(&idr_ref->counter, __ATOMIC_SEQ_CST) == 0) {
		mutex_lock(&dma_list_mutex);
		idr_remove(&dma_idr, device->dev_id);
		mutex_unlock(&dma_list_mutex);
		kfree(idr_ref);
		return rc;
	}
	list_for_each_entry(chan, &device->channels, device_node) {
		// Skips channels that were never set up, which relies on the driver handing them over with
		// a null local pointer. For the others, the last release returns the id.
		if (!chan->local)
			continue;
		mutex_lock(&dma_list_mutex);
		chan->dev->chan = nullptr;
		mutex_unlock(&dma_list_mutex);
		device_unregister(&chan->dev->device);
		free_percpu(chan->local);
		chan->local = nullptr;
	}
	return rc;
}
EXPORT_SYMBOL(dma_async_device_register);

void dma_async_device_unregister(dma_device *device)
{
	mutex_lock(&dma_list_mutex);
	// Unlinked and rebalanced first, so that new lookups no longer find these channels while they
	// are taken apart.
	list_del_rcu(&device->global_node);
	dma_channel_rebalance();
	mutex_unlock(&dma_list_mutex);

	dma_chan *chan;
	list_for_each_entry(chan, &device->channels, device_node) {
		WARN_ONCE(chan->client_count, "%s called while %d clients hold a reference\n", __func__,
			  chan->client_count);
		mutex_lock(&dma_list_mutex);
		// From here on the attribute readers return -ENODEV. The mutex makes sure none is still
		// adding up chan->local when it is freed below.
		chan->dev->chan = nullptr;
		mutex_unlock(&dma_list_mutex);
		// Must run without the mutex: it waits for attribute readers and may run the release
		// callback, and both take that mutex.
		device_unregister(&chan->dev->device);
		free_percpu(chan->local);
		chan->local = nullptr;
	}
}
EXPORT_SYMBOL(dma_async_device_unregister);

void dma_async_tx_descriptor_init(dma_async_tx_descriptor *tx, dma_chan *chan)
{
	tx->chan = chan;
	spin_lock_init(&tx->lock);
}
EXPORT_SYMBOL(dma_async_tx_descriptor_init);

// Submits what was waiting for tx. With A1, A2 and B1 chained behind it, the B on another channel,
// A1 and A2 are submitted now; A2 keeps its link to B1, which follows when A2's own dependencies
// are run.
void dma_run_dependencies(dma_async_tx_descriptor *tx)
{
	dma_async_tx_descriptor *dep = tx->next;
	if (!dep)
		return;
	tx->next = nullptr;
	dma_chan *chan = dep->chan;
	// Submits the dependents on the same channel in turn; one on another channel waits for
	// its own parent.
	for (dma_async_tx_descriptor *dep_next; dep; dep = dep_next) {
		spin_lock_bh(&dep->lock);
		dep->parent = nullptr;
		// Read before tx_submit, after which the descriptor is in the driver's hands.
		dep_next = dep->next;
		if (dep_next && dep_next->chan == chan)
			dep->next = nullptr;
		else
			dep_next = nullptr;
		spin_unlock_bh(&dep->lock);
		dep->tx_submit(dep);
	}
	// Started once for the whole run instead of after each descriptor.
	chan->device->device_issue_pending(chan);
}
EXPORT_SYMBOL(dma_run_dependencies);

// Polls without sleeping for up to 5000 ms. The pending work is issued first, because a descriptor
// that was only submitted may otherwise sit in the queue until the time is up.
enum dma_status dma_sync_wait(dma_chan *chan, dma_cookie_t cookie)
{
	unsigned long dma_sync_wait_timeout = jiffies + msecs_to_jiffies(wait_ms);
	chan->device->device_issue_pending(chan);
	enum dma_status status;
	do {
		status = chan->device->device_is_tx_complete(chan, cookie, nullptr, nullptr);
		if (time_after_eq(jiffies, dma_sync_wait_timeout)) {
			printk(KERN_ERR "dma_sync_wait_timeout!\n");
			return DMA_ERROR;
		}
	} while (status == DMA_IN_PROGRESS);
	return status;
}
EXPORT_SYMBOL(dma_sync_wait);

// A null descriptor means there is nothing to wait for. A cookie of -EBUSY marks one not submitted
// yet; its real cookie has to appear before dma_sync_wait can ask about it.
enum dma_status dma_wait_for_async_tx(dma_async_tx_descriptor *tx)
{
	if (!tx)
		return DMA_SUCCESS;
	unsigned long dma_sync_wait_timeout = jiffies + msecs_to_jiffies(wait_ms);
	while (__atomic_load_n(&tx->cookie, __ATOMIC_ACQUIRE) == -EBUSY) {
		if (time_after_eq(jiffies, dma_sync_wait_timeout)) {
			printk(KERN_ERR "%s timeout waiting for descriptor submission\n", __func__);
			return DMA_ERROR;
		}
		cpu_relax();
	}
	return dma_sync_wait(tx->chan, tx->cookie);
}
EXPORT_SYMBOL(dma_wait_for_async_tx);

// Returns a cookie to wait on, or a negative error. The copy is only queued: it needs
// dma_sync_wait or an issue-pending call to get going, and both buffers must stay in place until
// it is done.
dma_cookie_t dma_async_memcpy_buf_to_buf(dma_chan *chan, void *dest, void *src, size_t len)
{
	device *dev = chan->device->dev;
	dma_addr_t dma_src = map_buf(dev, src, len, DMA_TO_DEVICE);
	dma_addr_t dma_dest = map_buf(dev, dest, len, DMA_FROM_DEVICE);
	if (!mapped(dev, dma_dest, dma_src, len))
		return -EIO;
	// The acknowledge flag lets the driver reuse the descriptor once it is done, as the caller
	// keeps only the cookie. The two unmap flags have both ends released as single mappings.
	dma_async_tx_descriptor *tx = chan->device->device_prep_dma_memcpy(
		chan, dma_dest, dma_src, len, DMA_CTRL_ACK | DMA_COMPL_SRC_UNMAP_SINGLE | DMA_COMPL_DEST_UNMAP_SINGLE);
	return submit_copy(chan, tx, dma_dest, dma_src, len);
}
EXPORT_SYMBOL(dma_async_memcpy_buf_to_buf);

dma_cookie_t dma_async_memcpy_pg_to_pg(dma_chan *chan, page *dest_pg, unsigned int dest_off, page *src_pg,
				       unsigned int src_off, size_t len)
{
	device *dev = chan->device->dev;
	dma_addr_t dma_src = map_page(dev, src_pg, src_off, len, DMA_TO_DEVICE);
	dma_addr_t dma_dest = map_page(dev, dest_pg, dest_off, len, DMA_FROM_DEVICE);
	if (!mapped(dev, dma_dest, dma_src, len))
		return -EIO;
	// Neither end came from a kernel buffer, so no single-unmap flag is given.
	dma_async_tx_descriptor *tx =
		chan->device->device_prep_dma_memcpy(chan, dma_dest, dma_src, len, DMA_CTRL_ACK);
	return submit_copy(chan, tx, dma_dest, dma_src, len);
}
EXPORT_SYMBOL(dma_async_memcpy_pg_to_pg);

dma_cookie_t dma_async_memcpy_buf_to_pg(dma_chan *chan, page *pg, unsigned int offset, void *kdata, size_t len)
{
	device *dev = chan->device->dev;
	dma_addr_t dma_src = map_buf(dev, kdata, len, DMA_TO_DEVICE);
	dma_addr_t dma_dest = map_page(dev, pg, offset, len, DMA_FROM_DEVICE);
	if (!mapped(dev, dma_dest, dma_src, len))
		return -EIO;
	// Only the source is a kernel buffer, so only it carries the single-unmap flag.
	dma_async_tx_descriptor *tx = chan->device->device_prep_dma_memcpy(
		chan, dma_dest, dma_src, len, DMA_CTRL_ACK | DMA_COMPL_SRC_UNMAP_SINGLE);
	return submit_copy(chan, tx, dma_dest, dma_src, len);
}
EXPORT_SYMBOL(dma_async_memcpy_buf_to_pg);

int dma_channel_table_init(void)
{
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++)
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			channel_table[cap][cpu] = nullptr;
	return 0;
}

int dma_bus_init(void)
{
	return class_register(&dma_devclass);
}

}  // extern "C"

// The class has to exist before a controller registers its channels' devices, hence a level that
// runs ahead of ordinary device initcalls.
arch_initcall(dma_bus_init);
arch_initcall(dma_channel_table_init);
