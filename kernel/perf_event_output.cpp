// Performance-event rings: the mapping with its control page and locked-memory accounting, the
// lock-free writer with lost records and wake-ups, poll and asynchronous notification, and the
// records: samples, reads, task creation and exit, program names, executable mappings and
// throttling.
#include <asm/ptrace.h>
#include <asm/system.h>
#include <asm/vdso.h>
#include <quorv/capability.h>
#include <quorv/cpumask.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <asm/irqflags.h>
#include <quorv/mm.h>
#include <quorv/path.h>
#include <quorv/perf_event.h>
#include <quorv/pid_namespace.h>
#include <quorv/poll.h>
#include <quorv/rculist.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "perf_event_internal.h"

// The ring of one mapped event.
struct perf_mmap_data {
	// Lets perf_mmap_close hand the ring to call_rcu, so that code which fetched event->data under
	// rcu_read_lock can finish with the pages before they are freed.
	struct rcu_head rcu_head;
	int data_order;
	int nr_pages;  // data pages: 0 or a power of two
	int writable;  // the reader's tail is honoured
	int nr_locked;  // pages charged to the process beyond the user's allowance
	struct user_struct *user;  // charged with the ring's pages; they go back to it
	// Poll bits waiting to be collected: perf_output_unlock stores POLL_IN and perf_poll exchanges
	// it for 0, so one wake-up is reported once.
	atomic_t poll;
	atomic_t events;  // samples since the last wake-up
	// A running byte position that is not wrapped to the ring size; perf_output_copy masks it when
	// it picks a page.
	atomic_t head;  // reservation position
	// Zero stands for nothing to publish, which is how the loops in perf_output_unlock know when
	// to stop.
	atomic_t done_head;  // completed position left for the lock holder to publish
	atomic_t lock;  // the CPU holding the writer lock, or -1
	atomic_t wakeup;
	// Records refused since the last PERF_RECORD_LOST; a later reservation that succeeds writes
	// the number out and resets it.
	atomic_t lost;
	// Unread bytes beyond which a reservation asks for a wake-up; perf_mmap replaces zero with a
	// default.
	long watermark;
	perf_event_mmap_page *user_page;
	void *data_pages[];
};

namespace {

// Virtual-8086 code counts as user mode, but its cs holds a real-mode style segment whose low bits
// say nothing about privilege, hence the separate test of the VM flag.
bool regs_user_mode(const pt_regs *regs)
{
	return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM);
}

// These helpers are sequentially consistent. The hand-over in perf_output_unlock depends on that:
// the lock must be seen as free before done_head is looked at again, or a nested writer's part
// could stay unpublished.
inline int aload(atomic_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_SEQ_CST); }
inline void aset(atomic_t *v, int n) { __atomic_store_n(&v->counter, n, __ATOMIC_SEQ_CST); }
inline int axchg(atomic_t *v, int n) { return __atomic_exchange_n(&v->counter, n, __ATOMIC_SEQ_CST); }

// Zero for a ring of the control page alone. Otherwise a power of two, as perf_mmap accepts no
// other count, so size - 1 serves as a mask: 8 pages of 4 KiB give 32768 and the mask 32767.
unsigned long ring_size(const perf_mmap_data *data) { return (unsigned long)data->nr_pages << PAGE_SHIFT; }

// Translates the id into the pid namespace stored with the event, or the initial one. An inherited
// copy uses its parent's namespace, so copies and their original number tasks alike.
u32 perf_event_pid(perf_event *event, task_struct *p)
{
	if (event->parent)
		event = event->parent;
	return (u32)task_tgid_nr_ns(p, event->ns ? event->ns : &init_pid_ns);
}

u32 perf_event_tid(perf_event *event, task_struct *p)
{
	if (event->parent)
		event = event->parent;
	return (u32)task_pid_nr_ns(p, event->ns ? event->ns : &init_pid_ns);
}

// ---- Mapping --------------------------------------------------------------------------------

void perf_mmap_data_free_rcu(rcu_head *head)
{
	perf_mmap_data *data = container_of(head, perf_mmap_data, rcu_head);
	// The faults recorded the file's mapping in the pages: they leave without it.
	virt_to_page(data->user_page)->mapping = nullptr;
	free_page((unsigned long)data->user_page);
	for (int i = 0; i < data->nr_pages; i++) {
		virt_to_page(data->data_pages[i])->mapping = nullptr;
		free_page((unsigned long)data->data_pages[i]);
	}
	kfree(data);
}

// Allocates the header and its page table as one block, then the pages one by one. On failure it
// returns null and leaves nothing allocated. The pages are zeroed because user space will see
// them.
perf_mmap_data *perf_mmap_data_alloc(int nr_pages)
{
	auto *data = (perf_mmap_data *)kzalloc(sizeof(perf_mmap_data) + nr_pages * sizeof(void *),
					       GFP_KERNEL);
	if (!data)
		return nullptr;
	data->user_page = (perf_event_mmap_page *)get_zeroed_page(GFP_KERNEL);
	if (!data->user_page)
		goto fail;
	for (int i = 0; i < nr_pages; i++) {
		data->data_pages[i] = (void *)get_zeroed_page(GFP_KERNEL);
		if (!data->data_pages[i]) {
			// Tells the cleanup how many pages exist: if the allocation for i = 3 fails, pages 0
			// to 2 are freed. When the control page itself fails, nr_pages is still zero from
			// kzalloc.
			data->nr_pages = i;
			goto fail;
		}
	}
	data->nr_pages = nr_pages;
	return data;
fail:
	for (int i = 0; i < data->nr_pages; i++)
		free_page((unsigned long)data->data_pages[i]);
	if (data->user_page)
		free_page((unsigned long)data->user_page);
	kfree(data);
	return nullptr;
}

int perf_mmap_fault(vm_area_struct *vma, vm_fault *vmf)
{
	// Offset 0 is the control page and offset n is data_pages[n - 1], so with 8 data pages the
	// offsets 0 to 8 are valid and 9 ends in SIGBUS.
	perf_event *event = (perf_event *)vma->vm_file->private_data;
	int ret = VM_FAULT_SIGBUS;
	rcu_read_lock();
	perf_mmap_data *data = rcu_dereference(event->data);
	if (!data)
		goto unlock;
	// A user write to a data page fails here, or in perf_mmap_mkwrite when a read had already
	// mapped the page.
	if (vmf->pgoff && (vmf->flags & FAULT_FLAG_WRITE))
		goto unlock;
	{
		void *addr;
		if (vmf->pgoff == 0)
			addr = data->user_page;
		else if (vmf->pgoff <= (unsigned long)data->nr_pages)
			addr = data->data_pages[vmf->pgoff - 1];
		else
			goto unlock;
		page *pg = virt_to_page(addr);
		// The user mapping needs its own reference, taken while RCU still keeps the ring from
		// being freed.
		get_page(pg);
		pg->mapping = vma->vm_file->f_mapping;
		pg->index = vmf->pgoff;
		vmf->page = pg;
		ret = 0;
	}
unlock:
	rcu_read_unlock();
	return ret;
}

// Only the control page takes the reader's writes (its data_tail).
int perf_mmap_mkwrite(vm_area_struct *, vm_fault *vmf) { return vmf->pgoff == 0 ? 0 : VM_FAULT_SIGBUS; }

// Called when an existing area is duplicated, for example by a split, so that the count matches
// the areas that will later reach perf_mmap_close.
void perf_mmap_open(vm_area_struct *vma)
{
	perf_event *event = (perf_event *)vma->vm_file->private_data;
	__atomic_add_fetch(&event->mmap_count.counter, 1, __ATOMIC_SEQ_CST);
}

// The last area to go returns the charges and retires the ring. The mutex joins the count's fall
// to zero and the clearing of event->data into one step for perf_mmap, which could otherwise
// attach to a ring being torn down.
void perf_mmap_close(vm_area_struct *vma)
{
	perf_event *event = (perf_event *)vma->vm_file->private_data;
	mutex_lock(&event->mmap_mutex);
	if (__atomic_sub_fetch(&event->mmap_count.counter, 1, __ATOMIC_SEQ_CST)) {
		mutex_unlock(&event->mmap_mutex);
		return;
	}
	perf_mmap_data *data = event->data;
	// Whoever unmaps (maybe after a change of user) gives the charge back to its taker.
	__atomic_sub_fetch(&data->user->locked_vm.counter, data->nr_pages + 1, __ATOMIC_SEQ_CST);
	free_uid(data->user);
	if (vma->vm_mm)
		vma->vm_mm->locked_vm -= (unsigned long)data->nr_locked;
	// Unpublished before call_rcu: a writer or poll that starts after this finds no ring, and the
	// callback waits for those that already had it.
	__atomic_store_n(&event->data, nullptr, __ATOMIC_RELEASE);
	call_rcu(&data->rcu_head, perf_mmap_data_free_rcu);
	mutex_unlock(&event->mmap_mutex);
}

const vm_operations_struct perf_mmap_vmops = {
	.open = perf_mmap_open,
	.close = perf_mmap_close,
	.fault = perf_mmap_fault,
	.page_mkwrite = perf_mmap_mkwrite,
	.access = nullptr,
};

}  // namespace

extern "C" {
// Creates the ring on the first mapping and lets later mappings of the same size share it. A
// private mapping is refused because its control page would be copied on write and the reader's
// data_tail would not reach the writer.
int perf_mmap(file *filp, vm_area_struct *vma)
{
	perf_event *event = (perf_event *)filp->private_data;
	if (!(vma->vm_flags & VM_SHARED))
		return -EINVAL;
	unsigned long vma_size = vma->vm_end - vma->vm_start;
	// Leaves one page for the control page: 9 mapped pages give 8, which passes; 8 give 7, which
	// fails because 7 & 6 is 6. A single page gives 0 and a ring that holds no records.
	unsigned long nr_pages = (vma_size / PAGE_SIZE) - 1;
	// One control page, then a power of two of data pages (or none).
	if (vma_size != PAGE_SIZE * (1 + nr_pages) || (nr_pages && (nr_pages & (nr_pages - 1))))
		return -EINVAL;
	if (vma->vm_pgoff != 0)
		return -EINVAL;
	int ret = 0;
	mutex_lock(&event->mmap_mutex);
	// A redirected event has its records written to its target's ring, so it gets none of its own.
	if (event->output) {
		ret = -EINVAL;
		goto unlock;
	}
	// Adding zero is an atomic read of the count. A live ring is shared as it stands, with the
	// charges, watermark and writable setting of the first mapping.
	if (__atomic_add_fetch(&event->mmap_count.counter, 0, __ATOMIC_SEQ_CST) && event->data) {
		if ((unsigned long)event->data->nr_pages == nr_pages)
			__atomic_add_fetch(&event->mmap_count.counter, 1, __ATOMIC_SEQ_CST);
		else
			ret = -EINVAL;
		goto unlock;
	}
	{
		user_struct *user = current->real_cred->user;
		// Pages count against a per-user allowance first, and the excess against the process's
		// RLIMIT_MEMLOCK. With 4 KiB pages, a sysctl of 512 KiB and 4 CPUs the allowance is 128 *
		// 4 = 512 pages; if 510 are taken and 9 are wanted, user_locked is 519 and extra is 7.
		long user_extra = (long)nr_pages + 1;
		long user_lock_limit = (sysctl_perf_event_mlock >> (PAGE_SHIFT - 10)) * (long)num_online_cpus();
		long user_locked = aload(&user->locked_vm) + user_extra;
		long extra = user_locked > user_lock_limit ? user_locked - user_lock_limit : 0;
		unsigned long lock_limit = task_rlimit(current, RLIMIT_MEMLOCK) >> PAGE_SHIFT;
		unsigned long locked = vma->vm_mm->locked_vm + (unsigned long)extra;
		if (locked > lock_limit && sysctl_perf_event_paranoid > -1 && !capable(CAP_IPC_LOCK)) {
			ret = -EPERM;
			goto unlock;
		}
		perf_mmap_data *data = perf_mmap_data_alloc((int)nr_pages);
		if (!data) {
			ret = -ENOMEM;
			goto unlock;
		}
		// kzalloc left 0 here, which would read as held by CPU 0; -1 means free.
		data->lock.counter = -1;
		long max_size = (long)nr_pages * (long)PAGE_SIZE;
		// A requested watermark is capped at the ring size. Without one, or with zero, it is half
		// the ring but at least a page: 8 data pages give 4 pages, 1 gives 1.
		data->watermark = 0;
		if (event->attr.watermark)
			data->watermark = (long)event->attr.wakeup_watermark < max_size
						  ? (long)event->attr.wakeup_watermark : max_size;
		if (!data->watermark)
			data->watermark = max_size / 2 > (long)PAGE_SIZE ? max_size / 2 : (long)PAGE_SIZE;
		// Through a read-only mapping the reader cannot store data_tail, so the writer then
		// overwrites old records instead of refusing new ones.
		data->writable = (vma->vm_flags & VM_WRITE) ? 1 : 0;
		data->nr_locked = (int)extra;
		data->user = get_uid(user);
		event->mmap_count.counter = 1;
		__atomic_add_fetch(&user->locked_vm.counter, (int)user_extra, __ATOMIC_SEQ_CST);
		vma->vm_mm->locked_vm += (unsigned long)extra;
		// Release order makes the ring's fields visible before the pointer, since a writer on
		// another CPU may pick it up at once.
		__atomic_store_n(&event->data, data, __ATOMIC_RELEASE);
		perf_event_update_userpage(event);
	}
unlock:
	mutex_unlock(&event->mmap_mutex);
	vma->vm_flags |= VM_RESERVED | VM_DONTCOPY | VM_DONTEXPAND;
	vma->vm_ops = &perf_mmap_vmops;
	return ret;
}

unsigned int perf_poll(file *filp, poll_table *wait)
{
	// Without a ring the answer is a hang-up. With one, the pending bits are taken and cleared, so
	// a second poll with no wake-up in between returns 0.
	perf_event *event = (perf_event *)filp->private_data;
	unsigned int events = POLL_HUP;
	rcu_read_lock();
	perf_mmap_data *data = rcu_dereference(event->data);
	if (data)
		events = (unsigned int)axchg(&data->poll, 0);
	rcu_read_unlock();
	poll_wait(filp, &event->waitq, wait);
	return events;
}

int perf_fasync(int fd, file *filp, int on)
{
	inode *ino = filp->f_path.dentry->d_inode;
	perf_event *event = (perf_event *)filp->private_data;
	mutex_lock(&ino->i_mutex);
	// fasync_helper returns a positive value when it changed the list; that is folded to 0 below,
	// leaving callers with success or an error.
	int retval = fasync_helper(fd, filp, on, &event->fasync);
	mutex_unlock(&ino->i_mutex);
	return retval < 0 ? retval : 0;
}
}

namespace {
// ---- The writer ------------------------------------------------------------------------------

void perf_output_lock(perf_output_handle *handle)
{
	auto *data = (perf_mmap_data *)handle->data;
	int cpu = smp_processor_id();
	// Stays 0 for a nested writer, which tells perf_output_unlock to leave publishing to the lock
	// holder.
	handle->locked = 0;
	// Writers on other CPUs spin until the lock is free. Interrupts are off by now, so on the
	// holder's own CPU an NMI is what can still get in, and if it spun it would wait for the very
	// code it interrupted.
	for (;;) {
		int unlocked = -1;
		if (__atomic_compare_exchange_n(&data->lock.counter, &unlocked, cpu, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			break;
		// An NMI on the holder's own CPU writes without the lock.
		if (in_nmi() && unlocked == cpu)
			return;
		cpu_relax();
	}
	handle->locked = 1;
}

void perf_output_unlock(perf_output_handle *handle)
{
	auto *data = (perf_mmap_data *)handle->data;
	// Leaves the position for the holder to publish. A nested writer must not publish it itself,
	// because the writer it interrupted may still have an unfinished record in front.
	__atomic_store_n(&data->done_head.counter, aload(&data->head), __ATOMIC_SEQ_CST);
	if (!handle->locked)
		goto out;
	for (;;) {
		int head;
		// Repeats because an NMI may leave a new position after the exchange. data_head is stored
		// while the lock is held, so the reader is not shown records that are still being written.
		while ((head = axchg(&data->done_head, 0)) != 0) {
			data->user_page->data_head = (u32)head;
		}
		axchg(&data->lock, -1);
		// A nested writer finished after our last look: publish its part too.
		if (!aload(&data->done_head))
			break;
		// Take the lock again to publish the rest. If another CPU was faster, its own unlock
		// publishes a position that covers this one.
		int unlocked = -1;
		if (!__atomic_compare_exchange_n(&data->lock.counter, &unlocked, smp_processor_id(), false,
						 __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			break;
	}
out:
	// The exchange lets one writer consume the request, so a single crossing of the threshold does
	// not wake the reader twice.
	if (axchg(&data->wakeup, 0)) {
		aset(&data->poll, POLL_IN);
		perf_event *event = handle->event;
		// Waking takes locks that the code interrupted by an NMI may hold, so there the wake-up is
		// queued instead of done in place.
		if (handle->nmi) {
			event->pending_wakeup = 1;
			perf_pending_queue(&event->pending, perf_pending_event);
		} else {
			perf_event_wakeup(event);
		}
	}
	// Matches the local_irq_save in perf_output_begin, on its failure path as well.
	local_irq_restore(handle->flags);
}

}  // namespace

extern "C" {

void perf_event_wakeup(perf_event *event)
{
	wake_up_all(&event->waitq);
	// Cleared after the signal, so that a later wake-up without a new reason sends none.
	if (event->pending_kill) {
		kill_fasync(&event->fasync, SIGIO, event->pending_kill);
		event->pending_kill = 0;
	}
}

// Reserves size bytes for the perf_output_copy calls that follow. On 0 the caller is inside an RCU
// read section with interrupts off and must finish with perf_output_end; on -ENOSPC both are
// already undone and perf_output_end must not be called.
int perf_output_begin(perf_output_handle *handle, perf_event *event, unsigned int size, int nmi,
		      int sample)
{
	rcu_read_lock();
	// An inherited copy writes into its parent's ring, a redirected event into its target's.
	perf_event *output_event = rcu_dereference(event->output);
	if (output_event)
		event = output_event;
	if (event->parent)
		event = event->parent;
	// Looked up again because the parent reached in the step before may itself be redirected.
	output_event = rcu_dereference(event->output);
	if (output_event)
		event = output_event;
	perf_mmap_data *data = rcu_dereference(event->data);
	if (!data)
		goto out;
	handle->data = data;
	handle->event = event;
	handle->nmi = nmi;
	handle->sample = sample;
	// A ring of the control page alone can take no record; the loss is counted without the lock.
	if (!data->nr_pages)
		goto fail;
	{
		bool have_lost = aload(&data->lost) != 0;
		// A lost record takes 24 bytes, an 8-byte header and two u64. It is reserved together with
		// the caller's record and written in front of it.
		if (have_lost)
			size += sizeof(perf_event_header) + 2 * sizeof(u64);
		local_irq_save(handle->flags);
		perf_output_lock(handle);
		unsigned long rsize = ring_size(data);
		// A record at least as large as the ring never fits: the modular test below would
		// let it through and it would overwrite itself.
		if (size >= rsize)
			goto fail_locked;
		int offset, head;
		do {
			// Positions stay below 4 GiB: the tail's low word is the whole of it.
			unsigned long tail = __atomic_load_n((u32 *)&data->user_page->data_tail,
							     __ATOMIC_ACQUIRE);
			offset = aload(&data->head);
			head = offset + (int)size;
			// Compares both ends as distances from the tail. With rsize 4096, tail 0 and offset
			// 4000, a 200-byte record ends at 4200, which masks to 104; that is below 4000, so it
			// would run into unread data and is refused. A record that would use up the free space
			// exactly masks to 0 and is refused too.
			if (data->writable && (((unsigned long)head - tail) & (rsize - 1)) <
						      (((unsigned long)offset - tail) & (rsize - 1)))
				goto fail_locked;
		} while (!__atomic_compare_exchange_n(&data->head.counter, &offset, head, false,
						      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
		handle->offset = (unsigned long)offset;
		handle->head = (unsigned long)head;
		// The unread bytes include this record. The flag is acted on later, in perf_output_unlock.
		if ((long)((unsigned long)head - (unsigned long)data->user_page->data_tail) > data->watermark)
			aset(&data->wakeup, 1);
		if (have_lost) {
			struct {
				perf_event_header header;
				u64 id;
				u64 lost;
			} lost_event;
			lost_event.header.type = PERF_RECORD_LOST;
			lost_event.header.misc = 0;
			lost_event.header.size = sizeof(lost_event);
			lost_event.id = event->id;
			// Read and cleared in one step, so a loss counted meanwhile goes into a later record
			// instead of disappearing.
			lost_event.lost = (u64)(unsigned)axchg(&data->lost, 0);
			perf_output_copy(handle, &lost_event, sizeof(lost_event));
		}
		return 0;
	fail_locked:
		// A refused writer holds the lock and has interrupts off, so it leaves through the full
		// unlock.
		__atomic_add_fetch(&data->lost.counter, 1, __ATOMIC_SEQ_CST);
		perf_output_unlock(handle);
		rcu_read_unlock();
		return -ENOSPC;
	}
fail:
	__atomic_add_fetch(&data->lost.counter, 1, __ATOMIC_SEQ_CST);
out:
	rcu_read_unlock();
	return -ENOSPC;
}

// Copies one piece, split at page ends, and moves the offset on for the next. There is no bounds
// check: the pieces of a record must add up to the size that was reserved. In a ring of two 4 KiB
// pages, 40 bytes at offset 4080 go as 16 bytes to page 0 and 24 to page 1.
void perf_output_copy(perf_output_handle *handle, const void *buf, unsigned int len)
{
	auto *data = (perf_mmap_data *)handle->data;
	unsigned long mask = ring_size(data) - 1;
	const char *src = (const char *)buf;
	unsigned long offset = handle->offset;
	while (len) {
		unsigned long pos = offset & mask;
		unsigned long page_nr = pos >> PAGE_SHIFT;
		unsigned long page_off = pos & (PAGE_SIZE - 1);
		unsigned long n = PAGE_SIZE - page_off;
		if (n > len)
			n = len;
		memcpy((char *)data->data_pages[page_nr] + page_off, src, n);
		src += n;
		offset += n;
		len -= (unsigned)n;
	}
	handle->offset = offset;
}

void perf_output_end(perf_output_handle *handle)
{
	auto *data = (perf_mmap_data *)handle->data;
	perf_event *event = handle->event;
	int wakeup_events = (int)event->attr.wakeup_events;
	// Counts samples, unless attr.watermark selects waking by bytes. Subtracting wakeup_events
	// instead of storing 0 keeps samples that a nested writer counted in between.
	if (handle->sample && wakeup_events && !event->attr.watermark) {
		int events = __atomic_add_fetch(&data->events.counter, 1, __ATOMIC_SEQ_CST);
		if (events >= wakeup_events) {
			__atomic_sub_fetch(&data->events.counter, wakeup_events, __ATOMIC_SEQ_CST);
			aset(&data->wakeup, 1);
		}
	}
	perf_output_unlock(handle);
	rcu_read_unlock();
}

void perf_event_update_userpage(perf_event *event)
{
	rcu_read_lock();
	perf_mmap_data *data = rcu_dereference(event->data);
	if (data) {
		perf_event_mmap_page *userpg = data->user_page;
		// The lock value is odd while the fields change and even afterwards, so a reader in user
		// space can retry when it sees an odd or a changed value.
		__atomic_add_fetch(&userpg->lock, 1, __ATOMIC_SEQ_CST);
		// The counter number plus one, with 0 for no hardware counter to read directly. While it
		// is set, offset leaves out prev_count and the reader adds the live counter: count 1000
		// and prev_count 400 publish 600.
		userpg->index = event->state == PERF_EVENT_STATE_ACTIVE && event->hw.idx >= 0 &&
					!is_software_event(event)
				? (u32)event->hw.idx + 1
				: 0;
		userpg->offset = (s64)atomic64_read(&event->count);
		if (userpg->index)
			userpg->offset -= (s64)atomic64_read(&event->hw.prev_count);
		userpg->time_enabled = event->total_time_enabled +
				       atomic64_read(&event->child_total_time_enabled);
		userpg->time_running = event->total_time_running +
				       atomic64_read(&event->child_total_time_running);
		__atomic_add_fetch(&userpg->lock, 1, __ATOMIC_SEQ_CST);
	}
	rcu_read_unlock();
}

// The number of words depends on read_format and, for a group, on nr_siblings. It has to agree
// with perf_event_read_size, which callers used for the reservation.
void perf_output_read(perf_output_handle *handle, perf_event *event)
{
	u64 read_format = event->attr.read_format;
	// Five words are enough: the largest batch is the leader's, with the member count, two times,
	// its count and its id, and the buffer is emptied after each member.
	u64 values[5];
	int n = 0;
	if (!(read_format & PERF_FORMAT_GROUP)) {
		values[n++] = atomic64_read(&event->count);
		if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
			values[n++] = event->total_time_enabled +
				      atomic64_read(&event->child_total_time_enabled);
		if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
			values[n++] = event->total_time_running +
				      atomic64_read(&event->child_total_time_running);
		if (read_format & PERF_FORMAT_ID)
			values[n++] = primary_event_id(event);
		perf_output_copy(handle, values, n * sizeof(u64));
		return;
	}
	perf_event *leader = event->group_leader;
	values[n++] = 1 + (u64)leader->nr_siblings;
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		values[n++] = leader->total_time_enabled;
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		values[n++] = leader->total_time_running;
	auto member = [&](perf_event *e) {
		// Other active members are read from their back end to be current; the event that caused
		// the record is taken with the count it has.
		if (e != event && e->state == PERF_EVENT_STATE_ACTIVE)
			e->pmu->read(e);
		values[n++] = atomic64_read(&e->count);
		if (read_format & PERF_FORMAT_ID)
			values[n++] = primary_event_id(e);
		perf_output_copy(handle, values, n * sizeof(u64));
		n = 0;
	};
	member(leader);
	perf_event *sub;
	list_for_each_entry(sub, &leader->sibling_list, group_entry)
		member(sub);
}

void perf_prepare_sample(perf_event_header *header, perf_sample_data *data, perf_event *event,
			 pt_regs *regs)
{
	// Collects the fields and totals their size before space is reserved. perf_output_sample must
	// write the same fields in the same order, so the mask is kept in data->type. addr, period and
	// raw are used as the caller set them.
	u64 sample_type = event->attr.sample_type;
	data->type = sample_type;
	header->type = PERF_RECORD_SAMPLE;
	header->size = sizeof(*header);
	header->misc = regs && regs_user_mode(regs) ? PERF_RECORD_MISC_USER : PERF_RECORD_MISC_KERNEL;
	if (sample_type & PERF_SAMPLE_IP) {
		data->ip = regs ? regs->ip : 0;
		header->size += 8;
	}
	if (sample_type & PERF_SAMPLE_TID) {
		data->tid_entry.pid = perf_event_pid(event, current);
		data->tid_entry.tid = perf_event_tid(event, current);
		header->size += 8;
	}
	if (sample_type & PERF_SAMPLE_TIME) {
		data->time = perf_clock();
		header->size += 8;
	}
	if (sample_type & PERF_SAMPLE_ADDR)
		header->size += 8;
	if (sample_type & PERF_SAMPLE_ID) {
		data->id = primary_event_id(event);
		header->size += 8;
	}
	if (sample_type & PERF_SAMPLE_STREAM_ID) {
		data->stream_id = event->id;
		header->size += 8;
	}
	if (sample_type & PERF_SAMPLE_CPU) {
		data->cpu_entry.cpu = (u32)raw_smp_processor_id();
		data->cpu_entry.reserved = 0;
		header->size += 8;
	}
	if (sample_type & PERF_SAMPLE_PERIOD)
		header->size += 8;
	if (sample_type & PERF_SAMPLE_READ)
		header->size += (u16)perf_event_read_size(event);
	if (sample_type & PERF_SAMPLE_CALLCHAIN) {
		data->callchain = regs ? perf_callchain(regs) : nullptr;
		// One length word plus the entries: a chain of 5 takes 48 bytes. Without a chain a single
		// zero word is written.
		header->size += (u16)(8 * (1 + (data->callchain ? data->callchain->nr : 0)));
	}
	if (sample_type & PERF_SAMPLE_RAW) {
		// A length word and the data, rounded up to 8 so that what follows stays aligned: 13 bytes
		// of data make 17, rounded to 24. Without data, a length of 4 and a zero word take 8.
		int size = sizeof(u32);
		size += data->raw ? (int)data->raw->size : (int)sizeof(u32);
		header->size += (u16)ALIGN(size, sizeof(u64));
	}
}

void perf_output_sample(perf_output_handle *handle, perf_event_header *header,
			perf_sample_data *data, perf_event *event)
{
	u64 sample_type = data->type;
	perf_output_copy(handle, header, sizeof(*header));
	if (sample_type & PERF_SAMPLE_IP)
		perf_output_copy(handle, &data->ip, 8);
	if (sample_type & PERF_SAMPLE_TID)
		perf_output_copy(handle, &data->tid_entry, 8);
	if (sample_type & PERF_SAMPLE_TIME)
		perf_output_copy(handle, &data->time, 8);
	if (sample_type & PERF_SAMPLE_ADDR)
		perf_output_copy(handle, &data->addr, 8);
	if (sample_type & PERF_SAMPLE_ID)
		perf_output_copy(handle, &data->id, 8);
	if (sample_type & PERF_SAMPLE_STREAM_ID)
		perf_output_copy(handle, &data->stream_id, 8);
	if (sample_type & PERF_SAMPLE_CPU)
		perf_output_copy(handle, &data->cpu_entry, 8);
	if (sample_type & PERF_SAMPLE_PERIOD)
		perf_output_copy(handle, &data->period, 8);
	if (sample_type & PERF_SAMPLE_READ)
		perf_output_read(handle, event);
	if (sample_type & PERF_SAMPLE_CALLCHAIN) {
		if (data->callchain) {
			perf_output_copy(handle, data->callchain,
					 (unsigned)(8 * (1 + data->callchain->nr)));
		} else {
			u64 nr = 0;
			perf_output_copy(handle, &nr, 8);
		}
	}
	if (sample_type & PERF_SAMPLE_RAW) {
		if (data->raw) {
			u32 size = data->raw->size;
			perf_output_copy(handle, &size, sizeof(u32));
			perf_output_copy(handle, data->raw->data, size);
			static const u64 zero = 0;
			// The same sum as in perf_prepare_sample: for 13 bytes, 24 - 17 leaves 7 bytes of
			// zeros.
			unsigned pad = (unsigned)(ALIGN(size + 4, 8) - (size + 4));
			if (pad)
				perf_output_copy(handle, &zero, pad);
		} else {
			struct {
				u32 size;
				u32 data;
			} raw = {4, 0};
			perf_output_copy(handle, &raw, sizeof(raw));
		}
	}
}

void perf_event_output(perf_event *event, int nmi, perf_sample_data *data, pt_regs *regs)
{
	perf_event_header header;
	perf_prepare_sample(&header, data, event, regs);
	perf_output_handle handle;
	if (perf_output_begin(&handle, event, header.size, nmi, 1))
		return;
	perf_output_sample(&handle, &header, data, event);
	perf_output_end(&handle);
}

// Lets sync_child_event leave one task's own figures in the ring before they merge into the
// parent's totals. The record lands in the parent's ring because perf_output_begin follows
// event->parent.
void perf_event_read_event(perf_event *event, task_struct *task)
{
	struct {
		perf_event_header header;
		u32 pid;
		u32 tid;
	} read_event;
	read_event.header.type = PERF_RECORD_READ;
	read_event.header.misc = 0;
	read_event.header.size = (u16)(sizeof(read_event) + perf_event_read_size(event));
	read_event.pid = perf_event_pid(event, task);
	read_event.tid = perf_event_tid(event, task);
	perf_output_handle handle;
	if (perf_output_begin(&handle, event, read_event.header.size, 0, 0))
		return;
	perf_output_copy(&handle, &read_event, sizeof(read_event));
	perf_output_read(&handle, event);
	perf_output_end(&handle);
}

void perf_log_throttle(perf_event *event, int enable)
{
	struct {
		perf_event_header header;
		u64 time;
		u64 id;
		u64 stream_id;
	} throttle_event;
	throttle_event.header.type = enable ? PERF_RECORD_UNTHROTTLE : PERF_RECORD_THROTTLE;
	throttle_event.header.misc = 0;
	throttle_event.header.size = sizeof(throttle_event);
	throttle_event.time = perf_clock();
	throttle_event.id = primary_event_id(event);
	throttle_event.stream_id = event->id;
	perf_output_handle handle;
	// nmi is passed as 1, so a wake-up is queued and the function can also be used from an NMI.
	if (perf_output_begin(&handle, event, sizeof(throttle_event), 1, 0))
		return;
	perf_output_copy(&handle, &throttle_event, sizeof(throttle_event));
	perf_output_end(&handle);
}

}  // extern "C"

// ---- Side-band records ------------------------------------------------------------------------

namespace {

bool system_booted() { return system_state == SYSTEM_RUNNING; }

// An event that takes side-band records now: active, on this CPU or any.
bool sideband_event_ok(perf_event *event)
{
	if (event->state != PERF_EVENT_STATE_ACTIVE)
		return false;
	return event->cpu == -1 || event->cpu == smp_processor_id();
}

// Offers a record to the events of this CPU's context and of the task's.
template <typename Fn>
void for_each_sideband_event(perf_event_context *task_ctx, Fn fn)
{
	if (!system_booted())
		return;
	// The callback runs inside this read section and must not sleep.
	rcu_read_lock();
	perf_cpu_context *cpuctx = &__get_cpu_var(perf_cpu_context);
	perf_event *event;
	list_for_each_entry_rcu(event, &cpuctx->ctx.event_list, event_entry)
		if (sideband_event_ok(event))
			fn(event);
	if (task_ctx) {
		list_for_each_entry_rcu(event, &task_ctx->event_list, event_entry)
			if (sideband_event_ok(event))
				fn(event);
	}
	rcu_read_unlock();
}

void perf_event_task(task_struct *task, perf_event_context *task_ctx, bool new_task)
{
	// A cheap way out while no event asks for these records. Comm and mmap events take them too,
	// as the test inside the loop shows.
	if (!aload(&nr_comm_events) && !aload(&nr_mmap_events) && !aload(&nr_task_events))
		return;
	for_each_sideband_event(task_ctx, [&](perf_event *event) {
		if (!event->attr.comm && !event->attr.mmap && !event->attr.task)
			return;
		struct {
			perf_event_header header;
			u32 pid, ppid, tid, ptid;
			u64 time;
		} rec;
		rec.header.type = new_task ? PERF_RECORD_FORK : PERF_RECORD_EXIT;
		rec.header.misc = 0;
		rec.header.size = sizeof(rec);
		// Ids are worked out per event, since events may belong to different pid namespaces.
		rec.pid = perf_event_pid(event, task);
		rec.tid = perf_event_tid(event, task);
		rec.ppid = perf_event_pid(event, current);
		rec.ptid = perf_event_tid(event, current);
		rec.time = perf_clock();
		perf_output_handle handle;
		if (perf_output_begin(&handle, event, sizeof(rec), 0, 0))
			return;
		perf_output_copy(&handle, &rec, sizeof(rec));
		perf_output_end(&handle);
	});
}

void perf_event_name_record(perf_event_context *task_ctx, u32 type, const char *name, u32 size,
			    const void *body, u32 body_size, bool (*wants)(perf_event *))
{
	// The first 8 bytes of body are a place for pid and tid, which are filled in per event below,
	// so callers may leave them unset; body_size must still count them.
	for_each_sideband_event(task_ctx, [&](perf_event *event) {
		if (!wants(event))
			return;
		perf_event_header header;
		header.type = type;
		header.misc = 0;
		header.size = (u16)(sizeof(header) + body_size + size);
		u32 ids[2] = {perf_event_pid(event, current), perf_event_tid(event, current)};
		perf_output_handle handle;
		if (perf_output_begin(&handle, event, header.size, 0, 0))
			return;
		perf_output_copy(&handle, &header, sizeof(header));
		perf_output_copy(&handle, ids, sizeof(ids));
		if (body_size > sizeof(ids))
			perf_output_copy(&handle, (const char *)body + sizeof(ids), body_size - sizeof(ids));
		perf_output_copy(&handle, name, size);
		perf_output_end(&handle);
	});
}

}  // namespace

extern "C" {

void perf_event_fork(task_struct *task) { perf_event_task(task, task->perf_event_ctxp, true); }

void perf_event_task_exit_record(task_struct *task, perf_event_context *ctx)
{
	perf_event_task(task, ctx, false);
}

void perf_event_comm(task_struct *task)
{
	// Done before the record, so that a comm event enabled by this exec can already receive it.
	if (task->perf_event_ctxp)
		perf_event_enable_on_exec(task);
	if (!aload(&nr_comm_events))
		return;
	char comm[16] = {};
	strlcpy(comm, task->comm, sizeof(comm));
	// Rounds up to a multiple of 8 with at least one zero byte: 5 characters take 8, 8 take 16.
	// The longest name, 15 characters, takes 16, which is exactly the size of comm.
	u32 size = (u32)(strlen(comm) & ~(sizeof(u64) - 1)) + sizeof(u64);
	u32 ids[2];
	perf_event_name_record(current->perf_event_ctxp, PERF_RECORD_COMM, comm, size, ids, sizeof(ids),
			       [](perf_event *e) { return (bool)e->attr.comm; });
}

void __perf_event_mmap(vm_area_struct *vma)
{
	if (!aload(&nr_mmap_events))
		return;
	char *buf = nullptr;
	const char *name;
	file *f = vma->vm_file;
	if (f) {
		buf = (char *)kzalloc(PAGE_SIZE + sizeof(u64), GFP_KERNEL);
		if (!buf) {
			// A mapping that cannot be named still gets its record, with a marker in place of the
			// path.
			name = "//enomem";
		} else {
			// The returned name points into buf, so buf is freed last.
			char *p = d_path(&f->f_path, buf, PAGE_SIZE);
			name = IS_ERR(p) ? "//toolong" : p;
		}
	} else {
		name = arch_vma_name(vma);
		if (!name)
			name = vma->vm_mm ? "//anon" : "[vdso]";
	}
	u32 size = (u32)(strlen(name) & ~(sizeof(u64) - 1)) + sizeof(u64);
	// The name zero-padded: d_path wrote at the end of a zeroed buffer.
	char *padded = (char *)kzalloc(size, GFP_KERNEL);
	if (padded) {
		memcpy(padded, name, strlen(name));
		struct {
			u32 pid, tid;
			u64 start, len, pgoff;
		} body = {0, 0, vma->vm_start, vma->vm_end - vma->vm_start, vma->vm_pgoff};
		perf_event_name_record(current->perf_event_ctxp, PERF_RECORD_MMAP, padded, size, &body,
				       sizeof(body), [](perf_event *e) { return (bool)e->attr.mmap; });
		kfree(padded);
	}
	kfree(buf);
}


}  // extern "C"
