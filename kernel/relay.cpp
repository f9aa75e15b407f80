// Relay channels: their per-CPU buffers, the sub-buffer switch and the channel-wide operations.
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/relay.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

namespace {

// Every successfully opened channel until relay_close, so that relay_hotcpu_callback can find
// them. The mutex below guards the list and is also held while buffers are opened, closed, flushed
// or reset.
LIST_HEAD(relay_channels);
DEFINE_MUTEX(relay_channels_mutex);

// Switch only while some sub-buffer holds no unread data.
int subbuf_start_default_callback(rchan_buf *buf, void *, void *, size_t)
{
	return !relay_buf_full(buf);
}
void buf_mapped_default_callback(rchan_buf *, file *) {}
void buf_unmapped_default_callback(rchan_buf *, file *) {}
dentry *create_buf_file_default_callback(const char *, dentry *, int, rchan_buf *, int *)
{
	// No file, which relay_create_buf_file's callers treat as failure. A channel with a base name
	// therefore needs a client callback here.
	return nullptr;
}
int remove_buf_file_default_callback(dentry *) { return -EINVAL; }

rchan_callbacks default_channel_callbacks = {
	.subbuf_start = subbuf_start_default_callback,
	.buf_mapped = buf_mapped_default_callback,
	.buf_unmapped = buf_unmapped_default_callback,
	.create_buf_file = create_buf_file_default_callback,
	.remove_buf_file = remove_buf_file_default_callback,
};

// Fills the client's empty slots with the defaults (the client's record is its own to fill).
void setup_callbacks(rchan *chan, rchan_callbacks *cb)
{
	if (!cb) {
		chan->cb = &default_channel_callbacks;
		return;
	}
	// The defaults are written into the client's own structure, so it must be writable and outlive
	// the channel and its buffers.
	if (!cb->subbuf_start)
		cb->subbuf_start = subbuf_start_default_callback;
	if (!cb->buf_mapped)
		cb->buf_mapped = buf_mapped_default_callback;
	if (!cb->buf_unmapped)
		cb->buf_unmapped = buf_unmapped_default_callback;
	if (!cb->create_buf_file)
		cb->create_buf_file = create_buf_file_default_callback;
	if (!cb->remove_buf_file)
		cb->remove_buf_file = remove_buf_file_default_callback;
	chan->cb = cb;
}

// The size must be the one used at allocation, as it alone tells kmalloc memory from vmalloc
// memory. With 4096-byte pages and 8-byte pointers, up to 512 entries come from kmalloc.
void free_page_array(page **array, size_t bytes)
{
	if (bytes <= PAGE_SIZE)
		kfree(array);
	else
		vfree(array);
}

// The buffer's pages, each pointing back at the buffer, mapped contiguously and zeroed.
void *relay_alloc_buf(rchan_buf *buf, size_t size)
{
	unsigned int n_pages = (unsigned int)(size >> PAGE_SHIFT);
	size_t array_size = n_pages * sizeof(page *);
	if (array_size <= PAGE_SIZE)
		buf->page_array = (page **)kzalloc(array_size, GFP_KERNEL);
	else {
		buf->page_array = (page **)vmalloc(array_size);
		if (buf->page_array)
			memset(buf->page_array, 0, array_size);
	}
	if (!buf->page_array)
		return nullptr;
	unsigned int i = 0;
	for (; i < n_pages; i++) {
		buf->page_array[i] = alloc_page(GFP_KERNEL);
		if (!buf->page_array[i])
			break;
		set_page_private(buf->page_array[i], (unsigned long)buf);
	}
	// i falls short of n_pages only when a page allocation failed; a failed vmap gives the same
	// null, so one cleanup path serves both. It frees just the i pages obtained.
	void *mem = i == n_pages ? vmap(buf->page_array, n_pages, VM_MAP, PAGE_KERNEL) : nullptr;
	if (!mem) {
		for (unsigned int j = 0; j < i; j++) {
			set_page_private(buf->page_array[j], 0);
			__free_page(buf->page_array[j]);
		}
		free_page_array(buf->page_array, array_size);
		buf->page_array = nullptr;
		return nullptr;
	}
	memset(mem, 0, size);
	buf->page_count = n_pages;
	return mem;
}

rchan_buf *relay_create_buf(rchan *chan)
{
	auto *buf = (rchan_buf *)kzalloc(sizeof(rchan_buf), GFP_KERNEL);
	if (!buf)
		return nullptr;
	// One slot per sub-buffer for the unused bytes at its end. The contents are undefined until
	// __relay_reset clears them.
	buf->padding = (size_t *)kmalloc(chan->n_subbufs * sizeof(size_t), GFP_KERNEL);
	if (buf->padding) {
		buf->start = relay_alloc_buf(buf, chan->alloc_size);
		if (buf->start) {
			buf->chan = chan;
			// Each buffer holds a reference on its channel, dropped at the end of
			// relay_destroy_buf, so the channel outlives all its buffers.
			kref_get(&buf->chan->kref);
			return buf;
		}
	}
	kfree(buf->padding);
	kfree(buf);
	return nullptr;
}

void relay_destroy_channel(kref *kref)
{
	kfree(container_of(kref, rchan, kref));
}

// Takes the buffer apart whatever its own count says. It is called directly for a buffer whose
// file could not be made, whose kref is not yet set up, and otherwise through relay_remove_buf.
void relay_destroy_buf(rchan_buf *buf)
{
	rchan *chan = buf->chan;
	if (buf->start) {
		vunmap(buf->start);
		for (unsigned int i = 0; i < buf->page_count; i++) {
			set_page_private(buf->page_array[i], 0);
			__free_page(buf->page_array[i]);
		}
		free_page_array(buf->page_array, buf->page_count * sizeof(page *));
	}
	// Every CPU of a global channel points at its one buffer.
	for (unsigned int i = 0; i < NR_CPUS; i++)
		if (chan->buf[i] == buf)
			chan->buf[i] = nullptr;
	kfree(buf->padding);
	kfree(buf);
	// Comes last because this may free the channel, whose buf array is used above.
	kref_put(&chan->kref, relay_destroy_channel);
}

// The last reference to a buffer went: its file goes, then the buffer.
void relay_remove_buf(kref *kref)
{
	rchan_buf *buf = container_of(kref, rchan_buf, kref);
	if (buf->dentry)
		buf->chan->cb->remove_buf_file(buf->dentry);
	relay_destroy_buf(buf);
}

void wakeup_readers(unsigned long data)
{
	auto *buf = (rchan_buf *)data;
	wake_up_interruptible(&buf->read_wait);
}

// With init set, prepares a new buffer's wait queue, reference count and timer. Otherwise those
// stay, and a pending wake-up is cancelled, waiting for a running one to end, before the counters
// are cleared.
void __relay_reset(rchan_buf *buf, unsigned int init)
{
	if (init) {
		init_waitqueue_head(&buf->read_wait);
		kref_init(&buf->kref);
		setup_timer(&buf->timer, wakeup_readers, (unsigned long)buf);
	} else
		del_timer_sync(&buf->timer);
	buf->subbufs_produced = 0;
	buf->subbufs_consumed = 0;
	buf->bytes_consumed = 0;
	buf->finalized = 0;
	// The callback at the end gets this first sub-buffer with a null previous one, and its answer
	// is ignored. It runs after the offset is zeroed, so any space it reserves at the front stays
	// reserved.
	buf->data = buf->start;
	buf->offset = 0;
	for (size_t i = 0; i < buf->chan->n_subbufs; i++)
		buf->padding[i] = 0;
	buf->chan->cb->subbuf_start(buf, buf->data, nullptr, 0);
}

dentry *relay_create_buf_file(rchan *chan, rchan_buf *buf, unsigned int cpu)
{
	char *name = kasprintf(GFP_KERNEL, "%s%u", chan->base_filename, cpu);
	if (!name)
		return nullptr;
	// The callback may set is_global through the last argument, which turns the channel into one
	// with a single shared buffer.
	dentry *d = chan->cb->create_buf_file(name, chan->parent, S_IRUSR, buf, &chan->is_global);
	kfree(name);
	return d;
}

void relay_set_buf_dentry(rchan_buf *buf, dentry *d)
{
	buf->dentry = d;
	// Bytes from sub-buffers completed before the file existed show up at once as its size.
	buf->dentry->d_inode->i_size = (loff_t)buf->early_bytes;
}

// A buffer for CPU, with its file when the channel has a base name; for a global channel the
// one it has.
rchan_buf *relay_open_buf(rchan *chan, unsigned int cpu)
{
	// Holds from the second CPU on: the first CPU's create callback sets the flag, and its buffer
	// is stored in slot 0 below. No extra reference is taken, as for_each_buf closes a shared
	// buffer only once.
	if (chan->is_global)
		return chan->buf[0];
	rchan_buf *buf = relay_create_buf(chan);
	if (!buf)
		return nullptr;
	if (chan->has_base_filename) {
		dentry *d = relay_create_buf_file(chan, buf, cpu);
		if (!d) {
			relay_destroy_buf(buf);
			return nullptr;
		}
		relay_set_buf_dentry(buf, d);
	}
	buf->cpu = cpu;
	__relay_reset(buf, 1);
	if (chan->is_global) {
		chan->buf[0] = buf;
		buf->cpu = 0;
	}
	return buf;
}

void relay_close_buf(rchan_buf *buf)
{
	// Marks the end of the data, then stops the timer before the reference goes, since the timer
	// handler uses the buffer. The buffer itself lasts until its final reference is put.
	buf->finalized = 1;
	del_timer_sync(&buf->timer);
	relay_buf_put(buf);
}

// Calls FN on each distinct buffer of the channel.
template <typename Fn>
void for_each_buf(rchan *chan, Fn fn)
{
	if (chan->is_global) {
		if (chan->buf[0])
			fn(chan->buf[0]);
		return;
	}
	for (unsigned int i = 0; i < NR_CPUS; i++)
		if (chan->buf[i])
			fn(chan->buf[i]);
}

struct rchan_percpu_buf_dispatcher {
	rchan_buf *buf;
	struct dentry *dent;
};

// Run on the buffer's own CPU: the writer there updates the same fields.
void __relay_set_buf_dentry(void *info)
{
	auto *p = (rchan_percpu_buf_dispatcher *)info;
	relay_set_buf_dentry(p->buf, p->dent);
}

// Limits the missing-buffer message to one per boot.
bool warned_no_buffer;

}  // namespace

extern "C" {

void relay_buf_put(rchan_buf *buf) { kref_put(&buf->kref, relay_remove_buf); }

int relay_buf_full(rchan_buf *buf)
{
	// Both counters only grow between resets, and the unsigned difference stays right across a
	// wrap. With 4 sub-buffers, 6 produced and 2 consumed leave 4 unread, which is full.
	size_t ready = buf->subbufs_produced - buf->subbufs_consumed;
	return ready >= buf->chan->n_subbufs;
}
EXPORT_SYMBOL(relay_buf_full);

rchan *relay_open(const char *base_filename, dentry *parent, size_t subbuf_size, size_t n_subbufs,
		  rchan_callbacks *cb, void *private_data)
{
	if (!subbuf_size || !n_subbufs)
		return nullptr;
	// A size that wraps is no size at all.
	if (subbuf_size > ((size_t)-1 - PAGE_SIZE) / n_subbufs)
		return nullptr;
	auto *chan = (rchan *)kzalloc(sizeof(rchan), GFP_KERNEL);
	if (!chan)
		return nullptr;
	chan->version = RELAYFS_CHANNEL_VERSION;
	chan->n_subbufs = n_subbufs;
	chan->subbuf_size = subbuf_size;
	// Five sub-buffers of 1000 bytes need 5000 bytes, which become 8192 with 4096-byte pages.
	chan->alloc_size = PAGE_ALIGN(subbuf_size * n_subbufs);
	chan->parent = parent;
	chan->private_data = private_data;
	if (base_filename) {
		chan->has_base_filename = 1;
		strlcpy(chan->base_filename, base_filename, sizeof(chan->base_filename));
	}
	setup_callbacks(chan, cb);
	// This first reference is the opener's, given up by relay_close or by the failure path below.
	kref_init(&chan->kref);

	mutex_lock(&relay_channels_mutex);
	unsigned int i;
	for_each_online_cpu(i) {
		chan->buf[i] = relay_open_buf(chan, i);
		if (!chan->buf[i])
			goto free_bufs;
	}
	// Listed only when every online CPU has its buffer. The mutex spans the loop and this step, so
	// relay_hotcpu_callback cannot run in between and miss the channel.
	list_add(&chan->list, &relay_channels);
	mutex_unlock(&relay_channels_mutex);
	return chan;

free_bufs:
	// Closes the buffers made so far; the CPU that failed left its slot null and is skipped. The
	// channel is not on the list yet, so there is no list_del.
	for_each_buf(chan, relay_close_buf);
	kref_put(&chan->kref, relay_destroy_channel);
	mutex_unlock(&relay_channels_mutex);
	return nullptr;
}
EXPORT_SYMBOL(relay_open);

// Gives files to a channel opened without a base name. An error part way through leaves the
// earlier CPUs' files and the new base name in place, so a second call gets -EEXIST.
int relay_late_setup_files(rchan *chan, const char *base_filename, dentry *parent)
{
	if (!chan || !base_filename)
		return -EINVAL;
	mutex_lock(&relay_channels_mutex);
	if (unlikely(chan->has_base_filename)) {
		mutex_unlock(&relay_channels_mutex);
		return -EEXIST;
	}
	strlcpy(chan->base_filename, base_filename, sizeof(chan->base_filename));
	chan->has_base_filename = 1;
	chan->parent = parent;
	int err = 0;
	// Pins this thread to its CPU, so the comparison with curr_cpu stays true through the loop.
	unsigned int curr_cpu = get_cpu();
	unsigned int i;
	for_each_online_cpu(i) {
		if (unlikely(!chan->buf[i])) {
			if (!warned_no_buffer) {
				warned_no_buffer = true;
				printk(KERN_ERR "CPU has no buffer!\n");
				WARN_ON(1);
			}
			err = -EINVAL;
			break;
		}
		dentry *d = relay_create_buf_file(chan, chan->buf[i], i);
		if (unlikely(!d)) {
			err = -EINVAL;
			break;
		}
		rchan_percpu_buf_dispatcher disp = {chan->buf[i], d};
		if (curr_cpu == i) {
			unsigned long flags;
			// Matches the remote case, where the function runs in an interrupt: nothing on this
			// CPU can switch sub-buffers between the dentry and size updates.
			local_irq_save(flags);
			__relay_set_buf_dentry(&disp);
			local_irq_restore(flags);
		} else {
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			// The last argument waits for completion, which is required because disp lives on this
			// stack.
			err = smp_call_function_single((int)i, __relay_set_buf_dentry, &disp, 1);
		}
		if (unlikely(err))
			break;
	}
	put_cpu();
	mutex_unlock(&relay_channels_mutex);
	return err;
}
EXPORT_SYMBOL(relay_late_setup_files);

// Ends the current sub-buffer and starts the next one for an item of length bytes. Returns length
// when the item fits there, or 0 when it must be dropped.
size_t relay_switch_subbuf(rchan_buf *buf, size_t length)
{
	rchan *chan = buf->chan;
	if (length > chan->subbuf_size) {
		chan->last_toobig = length;
		return 0;
	}
	// An offset of size + 1 marks a switch that was refused earlier. That sub-buffer has already
	// been counted, so only the attempt to start a new one is repeated.
	if (buf->offset != chan->subbuf_size + 1) {
		// With a size of 4096 and an offset of 4000, the padding is 96 and the file grows by 4000.
		// If 5 were produced out of 4 slots, slot 1 is closed, the count becomes 6 and slot 2 is
		// next.
		buf->prev_padding = chan->subbuf_size - buf->offset;
		size_t old_subbuf = buf->subbufs_produced % chan->n_subbufs;
		buf->padding[old_subbuf] = buf->prev_padding;
		buf->subbufs_produced++;
		size_t used = chan->subbuf_size - buf->padding[old_subbuf];
		if (buf->dentry)
			buf->dentry->d_inode->i_size += (loff_t)used;
		else
			buf->early_bytes += used;
		// Makes the new count visible before the check for waiters, so a reader going to sleep is
		// not overlooked.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		// Readers are woken a tick later: this writer may hold the scheduler's locks.
		if (waitqueue_active(&buf->read_wait))
			mod_timer(&buf->timer, jiffies + 1);
	}
	void *old = buf->data;
	size_t new_subbuf = buf->subbufs_produced % chan->n_subbufs;
	void *fresh = (char *)buf->start + new_subbuf * chan->subbuf_size;
	buf->offset = 0;
	if (!chan->cb->subbuf_start(buf, fresh, old, buf->prev_padding)) {
		// No length fits after this offset, so nothing is written until a later switch is
		// accepted.
		buf->offset = chan->subbuf_size + 1;
		return 0;
	}
	buf->data = fresh;
	buf->padding[new_subbuf] = 0;
	// The offset was 0 and length was already checked, so this can fail only if the callback
	// reserved space. With 4096 bytes, a 16-byte header and a 4090-byte item, 4106 is too much.
	if (length + buf->offset > chan->subbuf_size) {
		chan->last_toobig = length;
		return 0;
	}
	return length;
}
EXPORT_SYMBOL(relay_switch_subbuf);

void relay_subbufs_consumed(rchan *chan, unsigned int cpu, size_t subbufs_consumed)
{
	if (!chan || cpu >= NR_CPUS || !chan->buf[cpu] || subbufs_consumed > chan->n_subbufs)
		return;
	rchan_buf *buf = chan->buf[cpu];
	// A reader claiming more than is outstanding is held to what was produced, so consumed never
	// passes produced.
	if (subbufs_consumed > buf->subbufs_produced - buf->subbufs_consumed)
		buf->subbufs_consumed = buf->subbufs_produced;
	else
		buf->subbufs_consumed += subbufs_consumed;
}
EXPORT_SYMBOL(relay_subbufs_consumed);

void relay_close(rchan *chan)
{
	if (!chan)
		return;
	mutex_lock(&relay_channels_mutex);
	// A buffer with other references survives this and keeps the channel alive through its own
	// reference, even after the put below.
	for_each_buf(chan, relay_close_buf);
	if (chan->last_toobig)
		printk(KERN_WARNING
		       "relay: one or more items not logged [item size (%zd) > sub-buffer size (%zd)]\n",
		       chan->last_toobig, chan->subbuf_size);
	list_del(&chan->list);
	kref_put(&chan->kref, relay_destroy_channel);
	mutex_unlock(&relay_channels_mutex);
}
EXPORT_SYMBOL(relay_close);

void relay_flush(rchan *chan)
{
	if (!chan)
		return;
	mutex_lock(&relay_channels_mutex);
	// A length of 0 passes the size check and closes the sub-buffer as it stands. An untouched one
	// is closed too, with its whole size as padding.
	for_each_buf(chan, [](rchan_buf *buf) { relay_switch_subbuf(buf, 0); });
	mutex_unlock(&relay_channels_mutex);
}
EXPORT_SYMBOL(relay_flush);

void relay_reset(rchan *chan)
{
	if (!chan)
		return;
	mutex_lock(&relay_channels_mutex);
	for_each_buf(chan, [](rchan_buf *buf) { __relay_reset(buf, 0); });
	mutex_unlock(&relay_channels_mutex);
}
EXPORT_SYMBOL(relay_reset);

// A CPU coming up gets a buffer in every channel, or does not come up.
int relay_hotcpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	unsigned int hotcpu = (unsigned int)(unsigned long)hcpu;
	if (action != CPU_UP_PREPARE && action != CPU_UP_PREPARE_FROZEN)
		return NOTIFY_OK;
	if (hotcpu >= NR_CPUS)
		return NOTIFY_OK;
	mutex_lock(&relay_channels_mutex);
	rchan *chan;
	list_for_each_entry(chan, &relay_channels, list) {
		// Already has a buffer, for instance from an earlier time online or from an attempt that
		// failed at a later channel, so it is reused.
		if (chan->buf[hotcpu])
			continue;
		chan->buf[hotcpu] = relay_open_buf(chan, hotcpu);
		if (!chan->buf[hotcpu]) {
			printk(KERN_ERR "relay_hotcpu_callback: cpu %d buffer creation failed\n", hotcpu);
			mutex_unlock(&relay_channels_mutex);
			// Refuses the CPU. Buffers made for channels earlier in the list stay for the next
			// attempt.
			return NOTIFY_BAD;
		}
	}
	mutex_unlock(&relay_channels_mutex);
	return NOTIFY_OK;
}

int __init relay_init(void)
{
	// Static because the notifier chain keeps a pointer to this block after the function returns.
	static notifier_block relay_hotcpu_nb = {.notifier_call = relay_hotcpu_callback};
	register_cpu_notifier(&relay_hotcpu_nb);
	return 0;
}
early_initcall(relay_init);

}  // extern "C"
