// The ring buffer's readers: the reader page swapped with the head page, consuming reads,
// iterators, whole-page reads, counters, reset, resize and the per-CPU swap between buffers.
#include "ring_buffer_internal.h"

#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/kernel.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/string.h>

using namespace rb;

namespace {

// True when *ptr held old and now holds neu. The exchange is the strong form, so a failure means
// that the value really differed; what was found there is dropped with the local copy.
template <typename T>
bool cas(T *ptr, T old, T neu)
{
	return __atomic_compare_exchange_n(ptr, &old, neu, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Guards each index into buffers[]. The sign test comes first because the cast would turn a
// negative cpu into a huge bit number.
bool in_mask(ring_buffer *buffer, int cpu)
{
	return cpu >= 0 && cpu < buffer->cpus && cpumask_test_cpu((unsigned)cpu, &buffer->cpumask);
}

// Swaps the head page for the reader page; true when the prior link was still the head.
bool rb_head_page_replace(buffer_page *old, buffer_page *neu)
{
	unsigned long *ptr = (unsigned long *)&old->list.prev->next;
	// The expected value carries the head flag whatever the link holds now. If a writer has
	// changed the flag to RB_PAGE_UPDATE or moved the head on, the exchange fails and nothing is
	// altered.
	unsigned long val = (__atomic_load_n(ptr, __ATOMIC_SEQ_CST) & ~RB_FLAG_MASK) | RB_PAGE_HEAD;
	// The new link carries no flag: neu takes the head's place but is not the head itself. The
	// page after it is.
	return cas(ptr, val, (unsigned long)&neu->list);
}

// Called once reader_page names the new page. The page's own time stamp is the base that its
// records' deltas add to.
void rb_reset_reader_page(ring_buffer_per_cpu *cpu_buffer)
{
	cpu_buffer->read_stamp = cpu_buffer->reader_page->page->time_stamp;
	cpu_buffer->reader_page->read = 0;
}

// Returns a page with committed, unread data, or null when there is none. A drained reader page is
// traded for the head: with ring A-B-C, head A and reader R, the ring becomes R-B-C with head B,
// and A belongs to the reader. The next pass then checks A the same way.
buffer_page *rb_get_reader_page(ring_buffer_per_cpu *cpu_buffer)
{
	buffer_page *reader = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&cpu_buffer->lock);
	for (int nr_loops = 0;; nr_loops++) {
		// One pass finds the old page drained and a second returns the new one, so a fourth pass
		// means that the ring is inconsistent.
		if (RB_WARN_ON(cpu_buffer, nr_loops >= 3)) {
			reader = nullptr;
			break;
		}
		reader = cpu_buffer->reader_page;
		if (reader->read < rb_page_commit(reader))
			break;
		if (RB_WARN_ON(cpu_buffer, reader->read > rb_page_commit(reader))) {
			reader = nullptr;
			break;
		}
		reader = nullptr;
		// Writers are still on the reader page, so nothing newer exists elsewhere and the page
		// cannot go back into the ring yet.
		if (cpu_buffer->commit_page == cpu_buffer->reader_page)
			break;

		buffer_page *r = cpu_buffer->reader_page;
		// Emptied before it is linked in, because a writer can reach the page as soon as the
		// exchange succeeds.
		r->write = 0;
		r->entries = 0;
		r->page->commit = 0;

		buffer_page *head;
		for (;;) {
			head = rb_set_head_page(cpu_buffer);
			if (!head)
				goto out;
			// The reader page takes the head's place in the ring.
			r->list.next = rb_list_head(head->list.next);
			r->list.prev = head->list.prev;
			// The entry pointer must name a page that stays in the ring. The head is about to
			// leave; its predecessor is not.
			cpu_buffer->pages = r->list.prev;
			// Marks the page after r as the new head. This has to be in place before r becomes
			// reachable, or the ring would briefly have no head.
			rb_set_list_to_head(&r->list);
			barrier();
			// A writer pushing the head makes this fail: look for the head again.
			if (rb_head_page_replace(head, r))
				break;
		}
		// Done only after the exchange is won. The back link must lead to r, since the next swap
		// finds the link to replace through the head's prev.
		rb_list_head(r->list.next)->prev = &r->list;
		rb_inc_page(cpu_buffer, &cpu_buffer->head_page);
		// The old head keeps its own links although its neighbours no longer lead back to it,
		// which is what rb_is_reader_page tests.
		cpu_buffer->reader_page = head;
		rb_reset_reader_page(cpu_buffer);
	}
out:
	spin_unlock(&cpu_buffer->lock);
	local_irq_restore(flags);
	return reader;
}

// A record moves a reader's clock by its delta; a time extend by its whole value.
void rb_update_read_stamp(u64 *stamp, const ring_buffer_event *event)
{
	switch (event->type_len) {
	case RINGBUF_TYPE_PADDING:
	case RINGBUF_TYPE_TIME_STAMP:
		return;
	// The value is split in two: array[0] holds the bits above TS_SHIFT. With array[0] = 2 and
	// time_delta = 5 the clock moves by 2 * 2^27 + 5 = 268435461.
	case RINGBUF_TYPE_TIME_EXTEND:
		*stamp += ((u64)event->array[0] << TS_SHIFT) + event->time_delta;
		return;
	default:
		*stamp += event->time_delta;
	}
}

// Consumes the event at the read position. Call it only when data is known to be there, as after a
// successful peek; an empty buffer here counts as a fault and stops recording.
void rb_advance_reader(ring_buffer_per_cpu *cpu_buffer)
{
	buffer_page *reader = rb_get_reader_page(cpu_buffer);
	if (RB_WARN_ON(cpu_buffer, !reader))
		return;
	ring_buffer_event *event = rb_reader_event(cpu_buffer);
	// Type lengths from 0 up to the maximum are data records. Padding and time events are not
	// counted, because ring_buffer_entries_cpu subtracts this number from the records written.
	if (event->type_len <= RINGBUF_TYPE_DATA_TYPE_LEN_MAX)
		cpu_buffer->read++;
	rb_update_read_stamp(&cpu_buffer->read_stamp, event);
	cpu_buffer->reader_page->read += rb_event_length(event);
}

// The reader page's own next link dates from the swap and may be stale, since writers can have
// moved the head since then; hence the fresh lookup.
void rb_inc_iter(ring_buffer_iter *iter)
{
	ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	// From the reader page the next page is the head page.
	if (iter->head_page == cpu_buffer->reader_page)
		iter->head_page = rb_set_head_page(cpu_buffer);
	else
		rb_inc_page(cpu_buffer, &iter->head_page);
	// The lookup can fail and leave head_page null. rb_iter_peek tests for that before it reads an
	// event.
	iter->read_stamp = iter->head_page ? iter->head_page->page->time_stamp : 0;
	iter->head = 0;
}

// Moves the iterator by one event without touching the reader's position, so iterating consumes
// nothing.
void rb_advance_iter(ring_buffer_iter *iter)
{
	ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	if (iter->head >= rb_page_commit(iter->head_page)) {
		if (iter->head_page == cpu_buffer->commit_page)
			return;
		rb_inc_iter(iter);
		return;
	}
	ring_buffer_event *event = rb_iter_head_event(iter);
	unsigned length = rb_event_length(event);
	// On the commit page an event must end at or before the commit index; stepping past it would
	// read bytes that are not committed.
	if (RB_WARN_ON(cpu_buffer, iter->head_page == cpu_buffer->commit_page &&
					   iter->head + length > rb_commit_index(cpu_buffer)))
		return;
	rb_update_read_stamp(&iter->read_stamp, event);
	iter->head += length;
	// A used-up page is left at once. The nested call takes the first branch and returns, so the
	// recursion is one level deep.
	if (iter->head >= rb_page_commit(iter->head_page) && iter->head_page != cpu_buffer->commit_page)
		rb_advance_iter(iter);
}

bool rb_per_cpu_empty(ring_buffer_per_cpu *cpu_buffer)
{
	buffer_page *head = rb_set_head_page(cpu_buffer);
	if (!head)
		return true;
	buffer_page *reader = cpu_buffer->reader_page;
	buffer_page *commit = cpu_buffer->commit_page;
	// A drained reader page is not enough. The commit page must be that page, or be the head with
	// nothing unread; if it lies further on, there are filled pages in between.
	return reader->read == rb_page_commit(reader) &&
	       (commit == reader || (commit == head && head->read == rb_page_commit(commit)));
}

// Returns the next event without consuming it, though time events on the way are consumed for
// good. Their value is kept in read_stamp, so a plain peek can move the reader and still lose no
// record.
ring_buffer_event *rb_buffer_peek(ring_buffer_per_cpu *cpu_buffer, u64 *ts)
{
	for (int nr_loops = 0;; nr_loops++) {
		// A page has room for at most this many time extends, so a longer run of them means
		// corruption.
		if (RB_WARN_ON(cpu_buffer, nr_loops > RB_TIMESTAMPS_PER_PAGE))
			return nullptr;
		buffer_page *reader = rb_get_reader_page(cpu_buffer);
		if (!reader)
			return nullptr;
		ring_buffer_event *event = rb_reader_event(cpu_buffer);
		switch (event->type_len) {
		case RINGBUF_TYPE_PADDING:
			RB_WARN_ON(cpu_buffer, rb_null_event(event));
			// Padding goes back to the caller, which steps over it and may release the lock before
			// trying again.
			return event;
		case RINGBUF_TYPE_TIME_EXTEND:
		case RINGBUF_TYPE_TIME_STAMP:
			rb_advance_reader(cpu_buffer);
			continue;
		default:
			// read_stamp does not include this record's delta until rb_advance_reader passes it:
			// with a stamp of 1000 and a delta of 5 the record is at 1005, however often it is
			// peeked.
			if (ts)
				*ts = cpu_buffer->read_stamp + event->time_delta;
			return event;
		}
	}
}

ring_buffer_event *rb_iter_peek(ring_buffer_iter *iter, u64 *ts)
{
	ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	if (ring_buffer_iter_empty(iter))
		return nullptr;
	for (int nr_loops = 0;; nr_loops++) {
		if (RB_WARN_ON(cpu_buffer, nr_loops > RB_TIMESTAMPS_PER_PAGE))
			return nullptr;
		// Looks at the buffer rather than the iterator: consuming reads may have drained it since
		// the iterator was set up.
		if (rb_per_cpu_empty(cpu_buffer))
			return nullptr;
		if (!iter->head_page)
			return nullptr;
		ring_buffer_event *event = rb_iter_head_event(iter);
		switch (event->type_len) {
		case RINGBUF_TYPE_PADDING:
			// Padding with no delta fills the rest of a page, so the iterator goes to the next
			// page. Other padding has a length of its own and is stepped over singly.
			if (rb_null_event(event)) {
				rb_inc_iter(iter);
				continue;
			}
			rb_advance_iter(iter);
			return event;
		case RINGBUF_TYPE_TIME_EXTEND:
		case RINGBUF_TYPE_TIME_STAMP:
			rb_advance_iter(iter);
			continue;
		default:
			if (ts)
				*ts = iter->read_stamp + event->time_delta;
			return event;
		}
	}
}

void rb_iter_reset(ring_buffer_iter *iter)
{
	ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	// The reader page counts while it is linked into the ring.
	if (list_empty(&cpu_buffer->reader_page->list)) {
		iter->head_page = rb_set_head_page(cpu_buffer);
		if (unlikely(!iter->head_page))
			return;
	} else {
		iter->head_page = cpu_buffer->reader_page;
	}
	iter->head = iter->head_page->read;
	// In the middle of a page the running clock already includes the deltas that were read; at
	// offset 0 the page's own stamp is the base.
	iter->read_stamp = iter->head ? cpu_buffer->read_stamp : iter->head_page->page->time_stamp;
}

// An NMI reader takes no lock and ends recording for good: one dump is all it gets.
bool rb_ok_to_lock(void)
{
	// An NMI may have interrupted the holder of reader_lock on this very CPU, and spinning for it
	// would never end.
	if (likely(!in_nmi()))
		return true;
	tracing_off_permanent();
	return false;
}

// Holds reader_lock for a scope, except in an NMI. The decision is stored in locked so that the
// destructor releases exactly what the constructor took.
struct reader_guard {
	ring_buffer_per_cpu *cpu_buffer;
	bool locked;
	unsigned long flags;
	explicit reader_guard(ring_buffer_per_cpu *c) : cpu_buffer(c), locked(rb_ok_to_lock()), flags(0)
	{
		if (locked)
			spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	}
	~reader_guard()
	{
		if (locked)
			spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	}
};

// Raises the count first, then waits for the sections already running with preemption off. Writers
// must run in such sections for the wait to cover them. It sleeps, so call it with no spinlock
// held. Each call needs one rb_enable.
void rb_disable_and_wait(ring_buffer_per_cpu *cpu_buffer)
{
	__atomic_add_fetch(&cpu_buffer->record_disabled, 1, __ATOMIC_SEQ_CST);
	synchronize_sched();
}

void rb_enable(ring_buffer_per_cpu *cpu_buffer)
{
	__atomic_sub_fetch(&cpu_buffer->record_disabled, 1, __ATOMIC_SEQ_CST);
}

// Pages move between the ring and a list while recording is stopped and the reader locked
// out; pages taken from the ring are freed.
int rb_move_pages(ring_buffer_per_cpu *cpu_buffer, list_head *from, unsigned nr_pages, bool to_ring)
{
	int ret = 0;
	rb_disable_and_wait(cpu_buffer);
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	// The list helpers follow raw pointers. A link with a flag in its low bits would send them to
	// a wrong address, so the flags come off first.
	rb_head_page_deactivate(cpu_buffer);
	for (unsigned i = 0; i < nr_pages; i++) {
		// When removing, from is itself a page of the ring, so its successors go and it stays. An
		// empty list then means that one page is left.
		if (RB_WARN_ON(cpu_buffer, list_empty(from))) {
			ret = -1;
			goto out;
		}
		buffer_page *bpage = page_of(from->next);
		list_del_init(&bpage->list);
		if (to_ring)
			list_add_tail(&bpage->list, cpu_buffer->pages);
		else
			rb_free_page(bpage);
	}
	if (RB_WARN_ON(cpu_buffer, list_empty(cpu_buffer->pages))) {
		ret = -1;
		goto out;
	}
	// Pages were cut out or spliced in without regard to record order, so the contents are given
	// up and the ring starts over.
	rb_reset_cpu(cpu_buffer);
out:
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	// The ring is checked before recording resumes, and only if the move was completed.
	if (!ret)
		rb_check_pages(cpu_buffer);
	rb_enable(cpu_buffer);
	return ret;
}

int rb_remove_pages(ring_buffer_per_cpu *cpu_buffer, unsigned nr_pages)
{
	return rb_move_pages(cpu_buffer, cpu_buffer->pages, nr_pages, false);
}

// The list is shared by all CPUs of a resize; each call takes nr_pages from its front and leaves
// the rest for the next CPU.
int rb_insert_pages(ring_buffer_per_cpu *cpu_buffer, list_head *pages, unsigned nr_pages)
{
	return rb_move_pages(cpu_buffer, pages, nr_pages, true);
}

void free_page_list(list_head *pages)
{
	while (!list_empty(pages)) {
		buffer_page *bpage = page_of(pages->next);
		list_del_init(&bpage->list);
		rb_free_page(bpage);
	}
}

// The next record of a CPU; padding is stepped over, and a consuming read steps over the
// record it returns as well.
ring_buffer_event *rb_read_event(ring_buffer *buffer, int cpu, u64 *ts, bool consume)
{
	if (!in_mask(buffer, cpu))
		return nullptr;
	ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	for (;;) {
		ring_buffer_event *event;
		{
			// The guard covers one attempt, so a long run of discarded records does not keep the
			// lock held and interrupts off throughout.
			reader_guard g(cpu_buffer);
			event = rb_buffer_peek(cpu_buffer, ts);
			// Padding is consumed even for a peek; otherwise the loop would find the same padding
			// again.
			if (event && (consume || event->type_len == RINGBUF_TYPE_PADDING))
				rb_advance_reader(cpu_buffer);
		}
		if (!event || event->type_len != RINGBUF_TYPE_PADDING)
			return event;
	}
}

// The iterator's next record; the iterator moves past it when asked to.
ring_buffer_event *rb_iter_next(ring_buffer_iter *iter, u64 *ts, bool advance)
{
	ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	for (;;) {
		ring_buffer_event *event;
		{
			spin_irqsave_guard g(&cpu_buffer->reader_lock);
			event = rb_iter_peek(iter, ts);
			// Padding was already passed inside rb_iter_peek, so advancing here would skip a real
			// record.
			if (advance && event && event->type_len != RINGBUF_TYPE_PADDING)
				rb_advance_iter(iter);
		}
		if (!event || event->type_len != RINGBUF_TYPE_PADDING)
			return event;
	}
}

}  // namespace

extern "C" {

ring_buffer_event *ring_buffer_peek(ring_buffer *buffer, int cpu, u64 *ts)
{
	return rb_read_event(buffer, cpu, ts, false);
}
EXPORT_SYMBOL(ring_buffer_peek);

// The result points into the reader page and is no copy. It stays put until a later read drains
// that page and returns it to the ring, so callers must keep other readers of this CPU away while
// using it.
ring_buffer_event *ring_buffer_consume(ring_buffer *buffer, int cpu, u64 *ts)
{
	return rb_read_event(buffer, cpu, ts, true);
}
EXPORT_SYMBOL(ring_buffer_consume);

// On success recording on this CPU stays off until ring_buffer_read_finish. The failures all come
// before the count is raised, so a null result needs no finish.
ring_buffer_iter *ring_buffer_read_start(ring_buffer *buffer, int cpu)
{
	if (!in_mask(buffer, cpu))
		return nullptr;
	ring_buffer_iter *iter = static_cast<ring_buffer_iter *>(kmalloc(sizeof(*iter), GFP_KERNEL));
	if (!iter)
		return nullptr;
	ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	iter->cpu_buffer = cpu_buffer;
	// No writer is inside the buffer while an iterator walks it.
	rb_disable_and_wait(cpu_buffer);
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	spin_lock(&cpu_buffer->lock);
	rb_iter_reset(iter);
	spin_unlock(&cpu_buffer->lock);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	return iter;
}
EXPORT_SYMBOL(ring_buffer_read_start);

void ring_buffer_read_finish(ring_buffer_iter *iter)
{
	rb_enable(iter->cpu_buffer);
	kfree(iter);
}
EXPORT_SYMBOL(ring_buffer_read_finish);

ring_buffer_event *ring_buffer_iter_peek(ring_buffer_iter *iter, u64 *ts)
{
	return rb_iter_next(iter, ts, false);
}
EXPORT_SYMBOL(ring_buffer_iter_peek);

ring_buffer_event *ring_buffer_read(ring_buffer_iter *iter, u64 *ts)
{
	return rb_iter_next(iter, ts, true);
}
EXPORT_SYMBOL(ring_buffer_read);

void ring_buffer_iter_reset(ring_buffer_iter *iter)
{
	if (!iter)
		return;
	spin_irqsave_guard g(&iter->cpu_buffer->reader_lock);
	rb_iter_reset(iter);
}
EXPORT_SYMBOL(ring_buffer_iter_reset);

// True at the commit index of the commit page, the end of what has been written.
int ring_buffer_iter_empty(ring_buffer_iter *iter)
{
	ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	return iter->head_page == cpu_buffer->commit_page && iter->head == rb_commit_index(cpu_buffer);
}
EXPORT_SYMBOL(ring_buffer_iter_empty);

// Only the header is cleared. The data area is meaningful up to commit bytes, which is 0 here.
void *ring_buffer_alloc_read_page(ring_buffer *)
{
	buffer_data_page *bpage = static_cast<buffer_data_page *>(kmalloc(4096, GFP_KERNEL));
	if (!bpage)
		return nullptr;
	bpage->time_stamp = 0;
	bpage->commit = 0;
	return bpage;
}
EXPORT_SYMBOL(ring_buffer_alloc_read_page);

void ring_buffer_free_read_page(ring_buffer *, void *data) { kfree(data); }
EXPORT_SYMBOL(ring_buffer_free_read_page);

size_t ring_buffer_page_len(void *page) { return static_cast<buffer_data_page *>(page)->commit + BUF_PAGE_HDR_SIZE; }
EXPORT_SYMBOL(ring_buffer_page_len);

// Fills or replaces the caller's page and returns 0, or -1 if nothing was delivered. On return
// *data_page may be a different page; the caller owns that one, and the buffer keeps the one
// passed in.
int ring_buffer_read_page(ring_buffer *buffer, void **data_page, size_t len, int cpu, int full)
{
	if (!in_mask(buffer, cpu) || len <= BUF_PAGE_HDR_SIZE || !data_page || !*data_page)
		return -1;
	ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	len -= BUF_PAGE_HDR_SIZE;
	buffer_data_page *bpage = static_cast<buffer_data_page *>(*data_page);
	int ret = -1;
	spin_irqsave_guard g(&cpu_buffer->reader_lock);

	buffer_page *reader = rb_get_reader_page(cpu_buffer);
	if (!reader)
		return -1;
	ring_buffer_event *event = rb_reader_event(cpu_buffer);
	unsigned read = reader->read;
	unsigned commit = rb_page_commit(reader);

	// A page can be handed over only if it is unread, fits in len and is no longer being written.
	// Otherwise records are copied, which a caller asking for full pages refuses.
	if (read || len < commit - read || cpu_buffer->reader_page == cpu_buffer->commit_page) {
		// Part of a page: copy whole records while they fit.
		if (full)
			return -1;
		if (len > commit - read)
			len = commit - read;
		unsigned size = rb_event_length(event);
		if (len < size)
			return -1;
		// Saved before the loop, because rb_advance_reader moves read_stamp and the first copied
		// record's delta counts from the old value.
		u64 save_timestamp = cpu_buffer->read_stamp;
		unsigned pos = 0;
		// With read 40, commit 100 and room for 30, a record of 16 is copied and 14 bytes remain;
		// a next record of 20 ends the loop and the page's commit becomes 16.
		do {
			memcpy(bpage->data + pos, rb_reader_event(cpu_buffer), size);
			len -= size;
			rb_advance_reader(cpu_buffer);
			read = reader->read;
			pos += size;
			// Nothing is left on this page, so there is no next event whose length could be read.
			if (read >= commit)
				break;
			event = rb_reader_event(cpu_buffer);
			size = rb_event_length(event);
		} while (len >= size);
		bpage->commit = pos;
		bpage->time_stamp = save_timestamp;
		ret = 0;
	} else {
		// A whole committed page: hand it over and keep the caller's.
		cpu_buffer->read += rb_page_entries(reader);
		// The caller's page becomes the reader's storage and must look empty, so that the next
		// rb_get_reader_page fetches a new head.
		bpage->commit = 0;
		bpage->time_stamp = 0;
		buffer_data_page *full_page = reader->page;
		reader->page = bpage;
		reader->write = 0;
		reader->entries = 0;
		reader->read = 0;
		*data_page = full_page;
		ret = 0;
	}
	return ret;
}
EXPORT_SYMBOL(ring_buffer_read_page);

void ring_buffer_reset_cpu(ring_buffer *buffer, int cpu)
{
	if (!in_mask(buffer, cpu))
		return;
	ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	__atomic_add_fetch(&cpu_buffer->record_disabled, 1, __ATOMIC_SEQ_CST);
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	// There is no wait for running writers here. If one is in the middle of a commit, the reset is
	// skipped and the failed check leaves recording off for the whole buffer.
	if (!RB_WARN_ON(cpu_buffer, cpu_buffer->committing)) {
		spin_lock(&cpu_buffer->lock);
		rb_reset_cpu(cpu_buffer);
		spin_unlock(&cpu_buffer->lock);
	}
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	__atomic_sub_fetch(&cpu_buffer->record_disabled, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(ring_buffer_reset_cpu);

void ring_buffer_reset(ring_buffer *buffer)
{
	int cpu;
	for_each_cpu (cpu, &buffer->cpumask)
		ring_buffer_reset_cpu(buffer, cpu);
}
EXPORT_SYMBOL(ring_buffer_reset);

int ring_buffer_empty_cpu(ring_buffer *buffer, int cpu)
{
	if (!in_mask(buffer, cpu))
		return 1;
	reader_guard g(buffer->buffers[cpu]);
	return rb_per_cpu_empty(buffer->buffers[cpu]);
}
EXPORT_SYMBOL(ring_buffer_empty_cpu);

int ring_buffer_empty(ring_buffer *buffer)
{
	int cpu;
	for_each_cpu (cpu, &buffer->cpumask)
		if (!ring_buffer_empty_cpu(buffer, cpu))
			return 0;
	return 1;
}
EXPORT_SYMBOL(ring_buffer_empty);

unsigned long ring_buffer_entries_cpu(ring_buffer *buffer, int cpu)
{
	if (!in_mask(buffer, cpu))
		return 0;
	ring_buffer_per_cpu *c = buffer->buffers[cpu];
	// With 100 records written, 30 overwritten and 20 read, 50 remain. No lock is taken, so the
	// result is a snapshot while writers run.
	return c->entries - (c->overrun + c->read);
}
EXPORT_SYMBOL(ring_buffer_entries_cpu);

unsigned long ring_buffer_overrun_cpu(ring_buffer *buffer, int cpu)
{
	return in_mask(buffer, cpu) ? buffer->buffers[cpu]->overrun : 0;
}
EXPORT_SYMBOL(ring_buffer_overrun_cpu);

unsigned long ring_buffer_commit_overrun_cpu(ring_buffer *buffer, int cpu)
{
	return in_mask(buffer, cpu) ? buffer->buffers[cpu]->commit_overrun : 0;
}
EXPORT_SYMBOL(ring_buffer_commit_overrun_cpu);

unsigned long ring_buffer_entries(ring_buffer *buffer)
{
	unsigned long entries = 0;
	int cpu;
	for_each_cpu (cpu, &buffer->cpumask)
		entries += ring_buffer_entries_cpu(buffer, cpu);
	return entries;
}
EXPORT_SYMBOL(ring_buffer_entries);

unsigned long ring_buffer_overruns(ring_buffer *buffer)
{
	unsigned long overruns = 0;
	int cpu;
	for_each_cpu (cpu, &buffer->cpumask)
		overruns += buffer->buffers[cpu]->overrun;
	return overruns;
}
EXPORT_SYMBOL(ring_buffer_overruns);

// Exchanges one CPU's ring between two buffers without copying records. Both must have the same
// page count, because pages describes every CPU of a buffer.
int ring_buffer_swap_cpu(ring_buffer *buffer_a, ring_buffer *buffer_b, int cpu)
{
	if (!in_mask(buffer_a, cpu) || !in_mask(buffer_b, cpu))
		return -EINVAL;
	if (buffer_a->pages != buffer_b->pages)
		return -EINVAL;
	ring_buffer_per_cpu *a = buffer_a->buffers[cpu], *b = buffer_b->buffers[cpu];
	// If recording is already off at any level the swap is refused with -EAGAIN.
	if (!tracing_is_on() || __atomic_load_n(&buffer_a->record_disabled, __ATOMIC_SEQ_CST) ||
	    __atomic_load_n(&buffer_b->record_disabled, __ATOMIC_SEQ_CST) ||
	    __atomic_load_n(&a->record_disabled, __ATOMIC_SEQ_CST) ||
	    __atomic_load_n(&b->record_disabled, __ATOMIC_SEQ_CST))
		return -EAGAIN;
	// Writers that start from here find the back pointer changed and give up.
	__atomic_add_fetch(&a->record_disabled, 1, __ATOMIC_SEQ_CST);
	__atomic_add_fetch(&b->record_disabled, 1, __ATOMIC_SEQ_CST);
	int ret = -EBUSY;
	// A writer in the middle of a commit still relies on its ring's owner, so the swap gives up
	// with -EBUSY and the caller may try again.
	if (!a->committing && !b->committing) {
		buffer_a->buffers[cpu] = b;
		buffer_b->buffers[cpu] = a;
		// The back pointers change along with the slots, since RB_WARN_ON finds the buffer to
		// disable through them.
		b->buffer = buffer_a;
		a->buffer = buffer_b;
		ret = 0;
	}
	__atomic_sub_fetch(&a->record_disabled, 1, __ATOMIC_SEQ_CST);
	__atomic_sub_fetch(&b->record_disabled, 1, __ATOMIC_SEQ_CST);
	return ret;
}
EXPORT_SYMBOL(ring_buffer_swap_cpu);

// Sets the size per CPU and returns it in bytes, rounded up to whole pages with a minimum of two:
// one byte more than two pages gives three, and 0 gives two. A change discards what the resized
// rings held.
int ring_buffer_resize(ring_buffer *buffer, unsigned long size)
{
	if (!buffer)
		return (int)size;
	size = (size + BUF_PAGE_SIZE - 1) / BUF_PAGE_SIZE;
	if (size < 2)
		size = 2;
	unsigned nr_pages = (unsigned)size;
	size = (unsigned long)nr_pages * BUF_PAGE_SIZE;
	if (size == ring_buffer_size(buffer))
		return (int)size;

	mutex_lock(&buffer->mutex);
	// Keeps CPUs from coming or going, so that the loops below agree on which rings exist.
	get_online_cpus();
	int cpu;
	if (nr_pages < buffer->pages) {
		unsigned rm = buffer->pages - nr_pages;
		for_each_cpu (cpu, &buffer->cpumask)
			if (rb_remove_pages(buffer->buffers[cpu], rm))
				goto out_fail;
	} else {
		// The list holds pages for all CPUs together: growing from 4 to 6 pages on 3 CPUs takes 6
		// new ones.
		unsigned add = nr_pages - buffer->pages;
		LIST_HEAD(pages);
		// Every page first: a shortage leaves the buffer as it was.
		for_each_cpu (cpu, &buffer->cpumask) {
			for (unsigned i = 0; i < add; i++) {
				buffer_page *bpage = rb_alloc_page(cpu);
				if (!bpage) {
					free_page_list(&pages);
					put_online_cpus();
					mutex_unlock(&buffer->mutex);
					return -ENOMEM;
				}
				list_add(&bpage->list, &pages);
			}
		}
		for_each_cpu (cpu, &buffer->cpumask)
			if (rb_insert_pages(buffer->buffers[cpu], &pages, add)) {
				free_page_list(&pages);
				goto out_fail;
			}
		// Each ring took exactly its share, so a leftover page means that the counts disagree.
		if (RB_WARN_ON(buffer, !list_empty(&pages))) {
			free_page_list(&pages);
			goto out_fail;
		}
	}
	// Updated only after every ring has the new length, since this one number stands for all of
	// them.
	buffer->pages = nr_pages;
	put_online_cpus();
	mutex_unlock(&buffer->mutex);
	return (int)size;

out_fail:
	put_online_cpus();
	mutex_unlock(&buffer->mutex);
	return -1;
}
EXPORT_SYMBOL(ring_buffer_resize);

}  // extern "C"
