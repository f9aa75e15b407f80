// The trace ring buffer's creation, global switches and lock-free writers.
#include "ring_buffer_internal.h"

#include <asm/irqflags.h>
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>

using namespace rb;

namespace {

// Returns what was in memory before: the builtin stores the value it found into old when the
// exchange fails and leaves old alone when it succeeds. A result equal to the expected value
// therefore means the swap took place.
template <typename T>
T cmpxchg(T *ptr, T old, T neu)
{
	__atomic_compare_exchange_n(ptr, &old, neu, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	return old;
}

// A page's write and entry counters change only on their own CPU: single instructions, which
// interrupts and NMIs on that CPU see whole, without the bus lock other CPUs would need.
u32 local_add_return(u32 v, u32 *p)
{
	// xadd leaves the counter's former value in the register, so adding v gives the new one. With
	// *p at 100 and v at 24, memory becomes 124, old is 100 and 124 is returned.
	u32 old = v;
	__asm__ __volatile__("xaddl %0, %1" : "+r"(old), "+m"(*p) : : "memory");
	return old + v;
}
void local_sub(u32 v, u32 *p)
{
	__asm__ __volatile__("subl %1, %0" : "+m"(*p) : "ir"(v) : "memory");
}
void local_inc(u32 *p) { __asm__ __volatile__("incl %0" : "+m"(*p) : : "memory"); }
void local_dec(u32 *p) { __asm__ __volatile__("decl %0" : "+m"(*p) : : "memory"); }
int atomic_read_int(int *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }

// The head state lives in the low bits of a next pointer. They must be cleared before the pointer
// is followed as a plain link.
void rb_list_head_clear(list_head *list)
{
	unsigned long *ptr = (unsigned long *)&list->next;
	*ptr &= ~RB_FLAG_MASK;
}

// Moves the flag on the link prev -> head from old_flag to new_flag; the prior state.
unsigned long rb_head_page_set(buffer_page *head, buffer_page *prev, unsigned long old_flag,
			       unsigned long new_flag)
{
	list_head *list = &prev->list;
	unsigned long val = (unsigned long)&head->list;
	// Pointer and flag are compared and swapped as one word, so a page swapped out of the ring and
	// a changed flag are both noticed. A different pointer gives RB_PAGE_MOVED; a different flag
	// is returned as found, with nothing changed.
	unsigned long ret = cmpxchg((unsigned long *)&list->next, val | old_flag, val | new_flag);
	if ((ret & ~RB_FLAG_MASK) != val)
		return RB_PAGE_MOVED;
	return ret & RB_FLAG_MASK;
}

unsigned long rb_head_page_set_update(buffer_page *head, buffer_page *prev, unsigned long old_flag)
{
	return rb_head_page_set(head, prev, old_flag, RB_PAGE_UPDATE);
}

unsigned long rb_head_page_set_head(buffer_page *head, buffer_page *prev, unsigned long old_flag)
{
	return rb_head_page_set(head, prev, old_flag, RB_PAGE_HEAD);
}

unsigned long rb_head_page_set_normal(buffer_page *head, buffer_page *prev, unsigned long old_flag)
{
	return rb_head_page_set(head, prev, old_flag, RB_PAGE_NORMAL);
}

// Turns a payload size into the space a record takes, header and padding included. With a header
// and an alignment of 4 bytes each, 13 bytes become 17 and are rounded up to 20.
unsigned rb_calculate_event_length(unsigned length)
{
	// An empty payload counts as one byte, because a type_len of 0 would mark a long record whose
	// size stands in array[0].
	if (!length)
		length = 1;
	// A size too big for type_len needs an extra word in front of the data to hold it.
	if (length > RB_MAX_SMALL_DATA)
		length += sizeof(u32);
	length += RB_EVNT_HDR_SIZE;
	return (length + RB_ALIGNMENT - 1) & ~(RB_ALIGNMENT - 1);
}

// Writes the header of a freshly reserved record. For data, type 0, the size goes into type_len in
// alignment units or, when too big, into array[0]. Other types keep their type here and their
// caller fills in the rest.
void rb_update_event(ring_buffer_event *event, unsigned type, unsigned length)
{
	u32 type_len = type;
	switch (type) {
	case RINGBUF_TYPE_PADDING:
	case RINGBUF_TYPE_TIME_EXTEND:
	case RINGBUF_TYPE_TIME_STAMP:
		break;
	case 0:
		length -= RB_EVNT_HDR_SIZE;
		if (length > RB_MAX_SMALL_DATA)
			event->array[0] = length;
		else
			type_len = (length + RB_ALIGNMENT - 1) / RB_ALIGNMENT;
		break;
	default:
		BUG();
	}
	// The header word is stored whole from a register, its delta still 0 (the type is the
	// word's low 5 bits): the record's fresh cache line is written without being read first,
	// and no narrower store of a copy on the stack stalls the word's reload.
	u32 header = type_len;
	__builtin_memcpy(event, &header, sizeof(header));
}

bool in_page(buffer_page *bpage, ring_buffer_event *event)
{
	unsigned char *p = (unsigned char *)event;
	return p >= bpage->page->data && p < bpage->page->data + BUF_PAGE_SIZE;
}

// The offset from the start of the page's data; it means something only for a record that in_page
// has placed on this page.
unsigned rb_event_index(buffer_page *bpage, ring_buffer_event *event)
{
	return (unsigned)((unsigned char *)event - bpage->page->data);
}

// The record sits at the commit point: its writer is the one that moves the commit.
bool rb_event_is_commit(ring_buffer_per_cpu *cpu_buffer, ring_buffer_event *event)
{
	buffer_page *commit = cpu_buffer->commit_page;
	return in_page(commit, event) && rb_event_index(commit, event) == rb_commit_index(cpu_buffer);
}

// True when the delta has bits that call for a time extend record; rb_reserve_next_event then
// writes one ahead of the data.
bool test_time_stamp(u64 delta) { return delta & TS_DELTA_TEST; }

u64 rb_time_stamp(ring_buffer *buffer) { return buffer->clock(); }

// Undoes a reservation that ran over the page end and makes the unused rest readable as padding.
// TAIL is where the failed record would have begun.
void rb_reset_tail(buffer_page *tail_page, unsigned long tail, unsigned long length)
{
	// An earlier reservation already ran past the end, so the padding is that writer's job and
	// only our own length is taken back.
	if (tail >= BUF_PAGE_SIZE) {
		local_sub(length, &tail_page->write);
		return;
	}
	ring_buffer_event *event = rb_page_index(tail_page, tail);
	if (tail > BUF_PAGE_SIZE - RB_EVNT_MIN_SIZE) {
		// No room for a length: a null padding ends the page.
		event->type_len = RINGBUF_TYPE_PADDING;
		event->time_delta = 0;
		local_sub(length, &tail_page->write);
		return;
	}
	// The padding covers the rest of the page, and a delta of 1 tells it from the null form above.
	// If the page held 4080 bytes, tail 4000 and length 100 would give 80 bytes of padding, and
	// taking back 20 leaves write at exactly 4080.
	event->array[0] = (BUF_PAGE_SIZE - tail) - RB_EVNT_HDR_SIZE;
	event->type_len = RINGBUF_TYPE_PADDING;
	event->time_delta = 1;
	local_sub((tail + length) - BUF_PAGE_SIZE, &tail_page->write);
}

// Pushes the head one page on so that the writer can take the old head page.
int rb_handle_head_page(ring_buffer_per_cpu *cpu_buffer, buffer_page *tail_page, buffer_page *next_page)
{
	// Read before the head moves: these are the records about to be overwritten, and they are
	// added to overrun.
	u32 entries = rb_page_entries(next_page);
	// Going from HEAD to UPDATE claims the page. rb_set_head_page accepts only HEAD, so it cannot
	// settle on this page while the writer is taking it.
	unsigned long type = rb_head_page_set_update(next_page, tail_page, RB_PAGE_HEAD);
	switch (type) {
	case RB_PAGE_HEAD:
		cpu_buffer->overrun += entries;
		break;
	case RB_PAGE_UPDATE:
		break;  // an interrupted writer was doing this: we finish it
	case RB_PAGE_NORMAL:
	case RB_PAGE_MOVED:
		return 1;  // an interrupt or a reader moved the head
	default:
		RB_WARN_ON(cpu_buffer, 1);
		return -1;
	}

	buffer_page *new_head = next_page;
	rb_inc_page(cpu_buffer, &new_head);
	// The new head is flagged before the old flag is cleared, so the mark is never missing from
	// the ring. Finding HEAD already there is fine: a nested writer set it.
	unsigned long ret = rb_head_page_set_head(new_head, next_page, RB_PAGE_NORMAL);
	switch (ret) {
	case RB_PAGE_HEAD:
	case RB_PAGE_NORMAL:
		break;
	default:
		RB_WARN_ON(cpu_buffer, 1);
		return -1;
	}

	// An interrupt that moved the tail beyond us pushed the head on already: undo ours.
	if (ret == RB_PAGE_NORMAL) {
		buffer_page *tail = __atomic_load_n(&cpu_buffer->tail_page, __ATOMIC_SEQ_CST);
		if (tail != tail_page && tail != next_page)
			rb_head_page_set_normal(new_head, next_page, RB_PAGE_HEAD);
	}

	// Only the writer that turned HEAD into UPDATE clears it. One that found UPDATE leaves that to
	// the writer it interrupted.
	if (type == RB_PAGE_HEAD) {
		ret = rb_head_page_set_normal(next_page, tail_page, RB_PAGE_UPDATE);
		if (RB_WARN_ON(cpu_buffer, ret != RB_PAGE_UPDATE))
			return -1;
	}
	return 0;
}

int rb_tail_page_update(ring_buffer_per_cpu *cpu_buffer, buffer_page *tail_page, buffer_page *next_page)
{
	// The bits above RB_WRITE_MASK count the writers that tried to move onto this page. An
	// interrupt doing the same changes the count, so the interrupted writer's swaps below fail
	// instead of wiping out newer records.
	u32 old_entries = local_add_return(RB_WRITE_INTCNT, &next_page->entries);
	u32 old_write = local_add_return(RB_WRITE_INTCNT, &next_page->write);
	barrier();
	// A nested writer already moved the tail, so the page is in use and must not be reset.
	if (tail_page != __atomic_load_n(&cpu_buffer->tail_page, __ATOMIC_SEQ_CST))
		return 0;
	// Only the writer that still sees the counts it set clears the index parts.
	cmpxchg(&next_page->write, old_write, old_write & ~RB_WRITE_MASK);
	cmpxchg(&next_page->entries, old_entries, old_entries & ~RB_WRITE_MASK);
	__atomic_store_n(&next_page->page->commit, 0u, __ATOMIC_SEQ_CST);
	return cmpxchg(&cpu_buffer->tail_page, tail_page, next_page) == tail_page;
}

// Called when a reservation crossed the page end. Null means the record is dropped; -EAGAIN means
// the tail has moved, here or in a nested writer, and the caller should reserve again. Either way
// the failed reservation is turned into padding or taken back first.
ring_buffer_event *rb_move_tail(ring_buffer_per_cpu *cpu_buffer, unsigned long length, unsigned long tail,
				buffer_page *tail_page, u64 *ts)
{
	ring_buffer *buffer = cpu_buffer->buffer;
	buffer_page *commit_page = cpu_buffer->commit_page;
	buffer_page *next_page = tail_page;
	rb_inc_page(cpu_buffer, &next_page);

	// The writer caught up with the commit point of a writer it interrupted.
	if (unlikely(next_page == commit_page)) {
		// Going on would overwrite records not yet committed, so the new one is dropped and
		// counted.
		cpu_buffer->commit_overrun++;
		goto out_reset;
	}

	if (rb_is_head_page(cpu_buffer, next_page, &tail_page->list)) {
		// Without RB_FL_OVERWRITE a full ring keeps its old records and refuses new ones. With it,
		// the head is pushed on and the oldest page is lost.
		if (!rb_is_reader_page(cpu_buffer->commit_page)) {
			if (!(buffer->flags & RB_FL_OVERWRITE))
				goto out_reset;
			int ret = rb_handle_head_page(cpu_buffer, tail_page, next_page);
			if (ret < 0)
				goto out_reset;
			if (ret)
				goto out_again;
		} else if (unlikely(cpu_buffer->commit_page != tail_page &&
				    cpu_buffer->commit_page == cpu_buffer->reader_page)) {
			cpu_buffer->commit_overrun++;
			goto out_reset;
		}
	}

	if (rb_tail_page_update(cpu_buffer, tail_page, next_page)) {
		*ts = rb_time_stamp(buffer);
		next_page->page->time_stamp = *ts;
	}

out_again:
	rb_reset_tail(tail_page, tail, length);
	return static_cast<ring_buffer_event *>(ERR_PTR(-EAGAIN));

out_reset:
	rb_reset_tail(tail_page, tail, length);
	return nullptr;
}

// Claims space with a single add, so an interrupt arriving right after gets the bytes behind ours
// and needs no lock. With write at 100 and length 24 the add gives 124, and the record owns bytes
// 100 to 123.
ring_buffer_event *__rb_reserve_next(ring_buffer_per_cpu *cpu_buffer, unsigned type, unsigned long length, u64 *ts)
{
	buffer_page *tail_page = __atomic_load_n(&cpu_buffer->tail_page, __ATOMIC_SEQ_CST);
	u32 write = local_add_return(length, &tail_page->write) & RB_WRITE_MASK;
	unsigned long tail = write - length;
	// A record ending exactly at the page end still fits.
	if (write > BUF_PAGE_SIZE)
		return rb_move_tail(cpu_buffer, length, tail, tail_page, ts);

	ring_buffer_event *event = rb_page_index(tail_page, tail);
	rb_update_event(event, type, length);
	// Only data records are counted; time extends have a type other than 0.
	if (likely(!type))
		local_inc(&tail_page->entries);
	// The first record on a page gives it its time stamp, from which readers add up the deltas.
	if (!tail)
		tail_page->page->time_stamp = *ts;
	return event;
}

// The record becomes padding that readers step over, its whole length kept: a long record's
// length word counts too, or readers would land inside it.
void rb_event_discard(ring_buffer_event *event)
{
	// The length is worked out before type_len changes, because rb_event_length depends on the
	// type.
	event->array[0] = rb_event_length(event) - RB_EVNT_HDR_SIZE;
	event->type_len = RINGBUF_TYPE_PADDING;
	// A delta of 0 would make this the null padding, which stands for the whole rest of the page.
	if (!event->time_delta)
		event->time_delta = 1;
}

// A record that is last on the tail page is taken back; 1 when that worked.
int rb_try_to_discard(ring_buffer_per_cpu *cpu_buffer, ring_buffer_event *event)
{
	buffer_page *bpage = __atomic_load_n(&cpu_buffer->tail_page, __ATOMIC_SEQ_CST);
	if (!in_page(bpage, event))
		return 0;
	u32 new_index = rb_event_index(bpage, event);
	u32 old_index = new_index + rb_event_length(event);
	u32 write = __atomic_load_n(&bpage->write, __ATOMIC_SEQ_CST);
	// Anything reserved after this record makes the write index differ, and the space can no
	// longer be given back.
	if ((write & RB_WRITE_MASK) != old_index)
		return 0;
	// The upper count bits are kept and only the index moves. A record at 100 with length 24 takes
	// write from 124 back to 100, unless an interrupt changed it in between.
	u32 old = (write & ~RB_WRITE_MASK) | old_index;
	u32 neu = (write & ~RB_WRITE_MASK) | new_index;
	return cmpxchg(&bpage->write, old, neu) == old;
}

// Writes a record that carries a delta too large for a data record's own field. It returns 0 with
// the delta cleared, -EBUSY when there is no room, or -EAGAIN when the page changed and the caller
// has to start over with a new time.
int rb_add_time_stamp(ring_buffer_per_cpu *cpu_buffer, u64 *ts, u64 *delta)
{
	if (unlikely(*delta > (1ULL << 59) && !(ring_buffer_flags & RB_BUFFERS_DISABLED))) {
		static bool shown;
		if (!shown) {
			shown = true;
			printk(KERN_WARNING "Delta way too big! %llu ts=%llu write stamp = %llu\n", *delta, *ts,
			       cpu_buffer->write_stamp);
			WARN_ON(1);
		}
	}

	ring_buffer_event *event = __rb_reserve_next(cpu_buffer, RINGBUF_TYPE_TIME_EXTEND, RB_LEN_TIME_EXTEND, ts);
	if (!event)
		return -EBUSY;
	if (IS_ERR(event))
		return (int)PTR_ERR(event);

	// Only a record at the commit point may carry the time. Behind an unfinished writer the extend
	// is taken back or, failing that, zeroed so that it adds nothing.
	if (rb_event_is_commit(cpu_buffer, event)) {
		// At a page start the page's own stamp does the job.
		if (rb_event_index(cpu_buffer->commit_page, event)) {
			// The delta is split in two: the low bits go into the header and the rest, shifted
			// down by TS_SHIFT, into array[0].
			event->time_delta = (u32)(*delta & TS_MASK);
			event->array[0] = (u32)(*delta >> TS_SHIFT);
		} else if (!rb_try_to_discard(cpu_buffer, event)) {
			event->time_delta = 0;
			event->array[0] = 0;
		}
		// The stamp now stands at the present, so the data record that follows gets a delta of 0.
		cpu_buffer->write_stamp = *ts;
	} else if (!rb_try_to_discard(cpu_buffer, event)) {
		event->time_delta = 0;
		event->array[0] = 0;
	}
	*delta = 0;
	return 0;
}

// committing is the number of writers now nested on this CPU, while commits only counts up.
// rb_end_commit needs both to notice a writer that came in late.
void rb_start_commit(ring_buffer_per_cpu *cpu_buffer)
{
	cpu_buffer->committing++;
	cpu_buffer->commits++;
}

// Run by the outermost writer. It walks the commit point up to the tail and so publishes its own
// records and those of the interrupts nested in it.
void rb_set_commit_to_write(ring_buffer_per_cpu *cpu_buffer)
{
	unsigned long max_count = cpu_buffer->buffer->pages * 100;
again:
	while (cpu_buffer->commit_page != __atomic_load_n(&cpu_buffer->tail_page, __ATOMIC_SEQ_CST)) {
		if (RB_WARN_ON(cpu_buffer, rb_is_reader_page(cpu_buffer->tail_page)))
			return;
		// An allowance of 100 steps per page ends the walk with a warning if it never catches up
		// with the tail.
		if (RB_WARN_ON(cpu_buffer, !max_count--))
			return;
		// The release store makes the record's bytes visible before the index that tells readers
		// on other CPUs about them.
		__atomic_store_n(&cpu_buffer->commit_page->page->commit, rb_page_write(cpu_buffer->commit_page),
				 __ATOMIC_RELEASE);
		rb_inc_page(cpu_buffer, &cpu_buffer->commit_page);
		// The write stamp restarts from the new page's own time, as readers do when they enter a
		// page.
		cpu_buffer->write_stamp = cpu_buffer->commit_page->page->time_stamp;
		barrier();
	}
	// The commit is now on the tail page; this brings its index up to the last reserved byte.
	while (rb_commit_index(cpu_buffer) != rb_page_write(cpu_buffer->commit_page)) {
		__atomic_store_n(&cpu_buffer->commit_page->page->commit, rb_page_write(cpu_buffer->commit_page),
				 __ATOMIC_RELEASE);
		if (RB_WARN_ON(cpu_buffer, rb_commit_index(cpu_buffer) & ~RB_WRITE_MASK))
			return;
		barrier();
	}
	// An interrupt may have moved the tail meanwhile.
	if (unlikely(cpu_buffer->commit_page != __atomic_load_n(&cpu_buffer->tail_page, __ATOMIC_SEQ_CST)))
		goto again;
}

ring_buffer_event *rb_reserve_next_event(ring_buffer *buffer, ring_buffer_per_cpu *cpu_buffer, unsigned long length)
{
	rb_start_commit(cpu_buffer);
	// A swap of this CPU's buffer may have happened before the count went up.
	barrier();
	// The record would land in a buffer the caller did not ask for, so both counts are taken back
	// and the write is refused.
	if (unlikely(__atomic_load_n(&cpu_buffer->buffer, __ATOMIC_SEQ_CST) != buffer)) {
		cpu_buffer->committing--;
		cpu_buffer->commits--;
		return nullptr;
	}

	length = rb_calculate_event_length(length);
	for (int nr_loops = 0;; nr_loops++) {
		// Each retry follows a page change, so many in a row point to a broken ring or to
		// interrupts without end.
		if (RB_WARN_ON(cpu_buffer, nr_loops >= RESERVE_RETRIES))
			goto out_fail;
		u64 ts = rb_time_stamp(cpu_buffer->buffer);
		u64 delta = 0;
		// A delta makes sense only when nothing is reserved beyond the commit point, because
		// write_stamp is the time of the last committed record. Otherwise it stays 0.
		if (cpu_buffer->tail_page == cpu_buffer->commit_page &&
		    rb_page_write(cpu_buffer->tail_page) == rb_commit_index(cpu_buffer)) {
			delta = ts - cpu_buffer->write_stamp;
			if (ts >= cpu_buffer->write_stamp && test_time_stamp(delta)) {
				int ret = rb_add_time_stamp(cpu_buffer, &ts, &delta);
				if (ret == -EBUSY)
					goto out_fail;
				if (ret == -EAGAIN)
					continue;
			}
			// The clock went backwards, and an unsigned difference would be huge; the record takes
			// the time of the one before it.
			if (ts < cpu_buffer->write_stamp)
				delta = 0;
		}
		ring_buffer_event *event = __rb_reserve_next(cpu_buffer, 0, length, &ts);
		if (IS_ERR(event) && PTR_ERR(event) == -EAGAIN)
			continue;
		if (!event)
			goto out_fail;
		// An interrupt may have reserved between the test above and our reservation. The record is
		// then no longer at the commit point and the computed delta does not apply.
		if (!rb_event_is_commit(cpu_buffer, event))
			delta = 0;
		event->time_delta = (u32)delta;
		return event;
	}
out_fail:
	// Balances rb_start_commit and also publishes whatever nested writers left for this one.
	rb_end_commit(cpu_buffer);
	return nullptr;
}

bool trace_recursive_lock(void)
{
	task_struct *tsk = current;
	// The depth is kept per task; an interrupt adds to the count of the task it interrupted.
	if (likely(++tsk->trace_recursion < TRACE_RECURSIVE_DEPTH))
		return true;
	// A tracer calls itself without end: switch tracing off for good.
	tracing_off_permanent();
	static bool shown;
	if (!shown) {
		shown = true;
		printk(KERN_WARNING "Tracing recursion: depth[%ld]:HC[%lu]:SC[%lu]:NMI[%lu]\n",
		       tsk->trace_recursion, (unsigned long)(hardirq_count() / HARDIRQ_OFFSET),
		       (unsigned long)(softirq_count() / SOFTIRQ_OFFSET), (unsigned long)in_nmi());
		WARN_ON(1);
	}
	return false;
}

void trace_recursive_unlock(void)
{
	// An unbalanced unlock stops at zero rather than wrap.
	task_struct *tsk = current;
	if (WARN_ON_ONCE(!tsk->trace_recursion))
		return;
	tsk->trace_recursion--;
}

// Adds the delta only for a record at the commit point; others were given a delta of 0 or are
// covered by the writer they interrupted.
void rb_update_write_stamp(ring_buffer_per_cpu *cpu_buffer, ring_buffer_event *event)
{
	if (rb_event_is_commit(cpu_buffer, event))
		cpu_buffer->write_stamp += event->time_delta;
}

void rb_commit(ring_buffer_per_cpu *cpu_buffer, ring_buffer_event *event)
{
	cpu_buffer->entries++;
	// This must come before rb_end_commit, which moves the commit point past the record, after
	// which the test would no longer match.
	rb_update_write_stamp(cpu_buffer, event);
	rb_end_commit(cpu_buffer);
}

void rb_free_cpu_buffer(ring_buffer_per_cpu *cpu_buffer)
{
	list_head *head = cpu_buffer->pages;
	if (cpu_buffer->reader_page)
		rb_free_page(cpu_buffer->reader_page);
	// Flags in the low bits would spoil the next pointers followed below.
	rb_head_page_deactivate(cpu_buffer);
	if (head) {
		list_head *l = head->next;
		while (l != head) {
			// Read before the page is freed, since the link lives inside it. The first page goes
			// last because the loop compares against its address.
			list_head *next = l->next;
			rb_free_page(page_of(l));
			l = next;
		}
		rb_free_page(page_of(head));
	}
	kfree(cpu_buffer);
}

int rb_allocate_pages(ring_buffer_per_cpu *cpu_buffer, unsigned nr_pages)
{
	if (WARN_ON(!nr_pages))
		return -ENOMEM;
	LIST_HEAD(pages);
	for (unsigned i = 0; i < nr_pages; i++) {
		buffer_page *bpage = rb_alloc_page(cpu_buffer->cpu);
		if (!bpage) {
			// All or nothing: the pages gathered so far are freed before the failure is reported.
			while (!list_empty(&pages)) {
				list_head *l = pages.next;
				list_del(l);
				rb_free_page(page_of(l));
			}
			return -ENOMEM;
		}
		// The low address bits must be zero, because links to this page carry the head flag there.
		RB_WARN_ON(cpu_buffer, (unsigned long)bpage & RB_FLAG_MASK);
		list_add(&bpage->list, &pages);
	}
	// The ring has no head element: the first page stands for it.
	cpu_buffer->pages = pages.next;
	// Taking the list head off the stack out of the chain leaves the pages linked in a circle
	// among themselves.
	list_del(&pages);
	rb_check_pages(cpu_buffer);
	return 0;
}

ring_buffer_per_cpu *rb_allocate_cpu_buffer(ring_buffer *buffer, int cpu)
{
	ring_buffer_per_cpu *cpu_buffer = static_cast<ring_buffer_per_cpu *>(kzalloc(sizeof(*cpu_buffer), GFP_KERNEL));
	if (!cpu_buffer)
		return nullptr;
	cpu_buffer->cpu = cpu;
	cpu_buffer->buffer = buffer;
	spin_lock_init(&cpu_buffer->reader_lock);
	spin_lock_init(&cpu_buffer->lock);
	// The reader page is extra and lies outside the ring, so a CPU holds one page more than
	// buffer->pages.
	cpu_buffer->reader_page = rb_alloc_page(cpu);
	if (!cpu_buffer->reader_page)
		goto fail;
	INIT_LIST_HEAD(&cpu_buffer->reader_page->list);
	if (rb_allocate_pages(cpu_buffer, buffer->pages) < 0)
		goto fail;
	cpu_buffer->head_page = page_of(cpu_buffer->pages);
	cpu_buffer->tail_page = cpu_buffer->commit_page = cpu_buffer->head_page;
	// Done last, once head_page is set; the check in rb_allocate_pages ran without a head and so
	// set no flag.
	rb_head_page_activate(cpu_buffer);
	return cpu_buffer;
fail:
	if (cpu_buffer->reader_page)
		rb_free_page(cpu_buffer->reader_page);
	kfree(cpu_buffer);
	return nullptr;
}

int rb_cpu_notify(notifier_block *self, unsigned long action, void *hcpu)
{
	ring_buffer *buffer = container_of(self, ring_buffer, cpu_notify);
	long cpu = (long)hcpu;
	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE_FROZEN:
		// A CPU coming back finds its old buffer with the records still in it.
		if (cpumask_test_cpu((unsigned)cpu, &buffer->cpumask))
			return NOTIFY_OK;
		buffer->buffers[cpu] = rb_allocate_cpu_buffer(buffer, (int)cpu);
		if (!buffer->buffers[cpu]) {
			WARN(1, "failed to allocate ring buffer on CPU %ld\n", cpu);
			// The CPU still comes up, but it is left out of the mask, so writes on it are refused.
			return NOTIFY_OK;
		}
		barrier();
		// The bit is set after the pointer, because this_cpu_buffer follows the pointer as soon as
		// it sees the bit.
		cpumask_set_cpu((unsigned)cpu, &buffer->cpumask);
		break;
	default:
		break;  // a CPU going down keeps its buffer and its records
	}
	return NOTIFY_OK;
}

ring_buffer_per_cpu *this_cpu_buffer(ring_buffer *buffer)
{
	int cpu = raw_smp_processor_id();
	if (!cpumask_test_cpu((unsigned)cpu, &buffer->cpumask))
		return nullptr;
	ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	if (atomic_read_int(&cpu_buffer->record_disabled))
		return nullptr;
	return cpu_buffer;
}

// Writing needs the global flags to be exactly RB_BUFFERS_ON, so any further flag stops it, and no
// outstanding disable on this buffer.
bool may_write(ring_buffer *buffer)
{
	return atomic_read_int(&ring_buffer_flags) == RB_BUFFERS_ON && !atomic_read_int(&buffer->record_disabled);
}

}  // namespace

namespace rb {

unsigned rb_event_length(ring_buffer_event *event)
{
	switch (event->type_len) {
	case RINGBUF_TYPE_PADDING:
		if (rb_null_event(event))
			return (unsigned)-1;  // the rest of the page
		return event->array[0] + RB_EVNT_HDR_SIZE;
	case RINGBUF_TYPE_TIME_EXTEND:
		return RB_LEN_TIME_EXTEND;
	case RINGBUF_TYPE_TIME_STAMP:
		return RB_LEN_TIME_STAMP;
	case 0:
		// array[0] counts itself as well as the data, so only the header is added.
		return event->array[0] + RB_EVNT_HDR_SIZE;
	default:
		// With a header and an alignment of 4 bytes, a type_len of 3 means 12 bytes of data space
		// and a record of 16.
		return event->type_len * RB_ALIGNMENT + RB_EVNT_HDR_SIZE;
	}
}

// The flag marking the head sits in the next pointer of the page before it, not in the head page
// itself.
void rb_head_page_activate(ring_buffer_per_cpu *cpu_buffer)
{
	buffer_page *head = cpu_buffer->head_page;
	if (head)
		rb_set_list_to_head(head->list.prev);
}

void rb_head_page_deactivate(ring_buffer_per_cpu *cpu_buffer)
{
	list_head *first = cpu_buffer->pages;
	if (!first)
		return;
	// The first link is cleared before the walk and each later one before it is followed, so the
	// walk uses plain pointers. These are ordinary writes, so no writer may be active.
	rb_list_head_clear(first);
	for (list_head *l = first->next; l != first; l = l->next)
		rb_list_head_clear(l);
}

// Writers move only the flag and leave head_page behind, so the search starts at the last known
// head and stores what it finds.
buffer_page *rb_set_head_page(ring_buffer_per_cpu *cpu_buffer)
{
	if (RB_WARN_ON(cpu_buffer, !cpu_buffer->head_page))
		return nullptr;
	buffer_page *head = cpu_buffer->head_page;
	// A writer may push the head meanwhile: a few rounds find it.
	for (int i = 0; i < 3; i++) {
		buffer_page *page = head;
		do {
			if (rb_is_head_page(cpu_buffer, page, page->list.prev) == RB_PAGE_HEAD) {
				cpu_buffer->head_page = page;
				return page;
			}
			rb_inc_page(cpu_buffer, &page);
		} while (page != head);
	}
	RB_WARN_ON(cpu_buffer, 1);
	return nullptr;
}

int rb_check_pages(ring_buffer_per_cpu *cpu_buffer)
{
	list_head *head = cpu_buffer->pages;
	// The neighbours are compared as plain pointers, and a head flag left in a link would look
	// like damage.
	rb_head_page_deactivate(cpu_buffer);
	if (RB_WARN_ON(cpu_buffer, head->next->prev != head))
		return -1;
	if (RB_WARN_ON(cpu_buffer, head->prev->next != head))
		return -1;
	for (list_head *l = head->next; l != head; l = l->next) {
		if (RB_WARN_ON(cpu_buffer, l->next->prev != l))
			return -1;
		if (RB_WARN_ON(cpu_buffer, l->prev->next != l))
			return -1;
	}
	rb_head_page_activate(cpu_buffer);
	return 0;
}

// Only the first ring page and the reader page are cleared; the others are reset by
// rb_tail_page_update when the tail reaches them. No writer may be active, since the commit counts
// are zeroed too. record_disabled is left as it is.
void rb_reset_cpu(ring_buffer_per_cpu *cpu_buffer)
{
	rb_head_page_deactivate(cpu_buffer);
	cpu_buffer->head_page = page_of(cpu_buffer->pages);
	buffer_page *h = cpu_buffer->head_page;
	h->write = 0;
	h->entries = 0;
	h->page->commit = 0;
	h->read = 0;
	cpu_buffer->tail_page = cpu_buffer->commit_page = h;

	buffer_page *r = cpu_buffer->reader_page;
	INIT_LIST_HEAD(&r->list);
	r->write = 0;
	r->entries = 0;
	r->page->commit = 0;
	r->read = 0;

	cpu_buffer->commit_overrun = 0;
	cpu_buffer->overrun = 0;
	cpu_buffer->entries = 0;
	cpu_buffer->committing = 0;
	cpu_buffer->commits = 0;
	cpu_buffer->read = 0;
	cpu_buffer->write_stamp = 0;
	cpu_buffer->read_stamp = 0;
	rb_head_page_activate(cpu_buffer);
}

// A buffer size is whatever the administrator asked for: a size the memory cannot hold fails
// the request, without retries, without a warning and without waking the OOM killer.
static constexpr gfp_t RB_PAGE_GFP = GFP_KERNEL | GFP_NORETRY | GFP_NOWARN;

buffer_page *rb_alloc_page(int)
{
	buffer_page *bpage = static_cast<buffer_page *>(kzalloc(sizeof(buffer_page), RB_PAGE_GFP));
	if (!bpage)
		return nullptr;
	// Data pages go to page readers and come back from them: one allocator for both.
	bpage->page = static_cast<buffer_data_page *>(kmalloc(4096, RB_PAGE_GFP));
	if (!bpage->page) {
		kfree(bpage);
		return nullptr;
	}
	bpage->page->time_stamp = 0;
	// Only the page's header is set. The data stays uninitialised, which is why nothing beyond the
	// commit index may be read.
	bpage->page->commit = 0;
	return bpage;
}

void rb_free_page(buffer_page *bpage)
{
	kfree(bpage->page);
	kfree(bpage);
}

void rb_end_commit(ring_buffer_per_cpu *cpu_buffer)
{
	if (RB_WARN_ON(cpu_buffer, !cpu_buffer->committing))
		return;
	for (;;) {
		unsigned long commits = __atomic_load_n(&cpu_buffer->commits, __ATOMIC_SEQ_CST);
		// Only the outermost writer publishes; a nested one leaves its record to the writer it
		// interrupted.
		if (cpu_buffer->committing == 1)
			rb_set_commit_to_write(cpu_buffer);
		cpu_buffer->committing--;
		barrier();
		// An interrupt that reserved after our last look left its commit to us.
		if (likely(commits == __atomic_load_n(&cpu_buffer->commits, __ATOMIC_SEQ_CST)))
			break;
		// Another writer is still open further out and will publish the rest.
		if (cpu_buffer->committing)
			break;
		// The missed record has no one else to publish it. If commits went from 5 to 6 between the
		// publishing and the decrement, the nested writer saw a depth of 2 and left; this one
		// counts itself in again and repeats the pass.
		cpu_buffer->committing++;
	}
}

}  // namespace rb

extern "C" {

// Gives the payload size of a data record, rounded up as it was reserved: with an alignment of 4,
// 13 bytes are reported as 16. For padding and time records it is the full record length.
unsigned ring_buffer_event_length(ring_buffer_event *event)
{
	unsigned length = rb_event_length(event);
	if (event->type_len > RINGBUF_TYPE_DATA_TYPE_LEN_MAX)
		return length;
	length -= RB_EVNT_HDR_SIZE;
	// Only a long record can be this large, and its length word is not payload.
	if (length > RB_MAX_SMALL_DATA + sizeof(event->array[0]))
		length -= sizeof(event->array[0]);
	return length;
}
EXPORT_SYMBOL(ring_buffer_event_length);

void *ring_buffer_event_data(ring_buffer_event *event)
{
	// Padding and time records have no payload to point at.
	BUG_ON(event->type_len > RINGBUF_TYPE_DATA_TYPE_LEN_MAX);
	if (event->type_len)
		return &event->array[0];
	return &event->array[1];
}
EXPORT_SYMBOL(ring_buffer_event_data);

ring_buffer *__ring_buffer_alloc(unsigned long size, unsigned flags, lock_class_key *)
{
	ring_buffer *buffer = static_cast<ring_buffer *>(kzalloc(sizeof(*buffer), GFP_KERNEL));
	if (!buffer)
		return nullptr;
	// The size is rounded up to whole pages, at least two, so that the tail has a different page
	// to move to. If a page held 4080 bytes, 10000 would give 3 pages.
	buffer->pages = (unsigned)((size + BUF_PAGE_SIZE - 1) / BUF_PAGE_SIZE);
	if (buffer->pages < 2)
		buffer->pages = 2;
	buffer->flags = flags;
	buffer->clock = trace_clock_local;
	mutex_init(&buffer->mutex);
	buffer->cpus = nr_cpu_ids;
	buffer->buffers = static_cast<ring_buffer_per_cpu **>(kzalloc(sizeof(void *) * buffer->cpus, GFP_KERNEL));
	if (!buffer->buffers) {
		kfree(buffer);
		return nullptr;
	}

	// CPU hotplug is held off until the notifier is registered, so no CPU can come up unseen
	// between the copy of the mask and the registration.
	get_online_cpus();
	cpumask_copy(&buffer->cpumask, cpu_online_mask);
	int cpu;
	for_each_cpu (cpu, &buffer->cpumask) {
		buffer->buffers[cpu] = rb_allocate_cpu_buffer(buffer, cpu);
		if (!buffer->buffers[cpu]) {
			// The array came zeroed, so CPUs not reached yet are null and are skipped.
			for_each_cpu (cpu, &buffer->cpumask)
				if (buffer->buffers[cpu])
					rb_free_cpu_buffer(buffer->buffers[cpu]);
			put_online_cpus();
			kfree(buffer->buffers);
			kfree(buffer);
			return nullptr;
		}
	}
	buffer->cpu_notify.notifier_call = rb_cpu_notify;
	buffer->cpu_notify.priority = 0;
	register_cpu_notifier(&buffer->cpu_notify);
	put_online_cpus();
	return buffer;
}
EXPORT_SYMBOL(__ring_buffer_alloc);

void ring_buffer_free(ring_buffer *buffer)
{
	get_online_cpus();
	// The notifier goes first, so that no new CPU buffer is added while the others are being
	// freed.
	unregister_cpu_notifier(&buffer->cpu_notify);
	int cpu;
	for_each_cpu (cpu, &buffer->cpumask)
		rb_free_cpu_buffer(buffer->buffers[cpu]);
	put_online_cpus();
	kfree(buffer->buffers);
	kfree(buffer);
}
EXPORT_SYMBOL(ring_buffer_free);

// The data space of one CPU's ring, without the reader page; rounding can make it larger than the
// size asked for.
unsigned long ring_buffer_size(ring_buffer *buffer) { return (unsigned long)BUF_PAGE_SIZE * buffer->pages; }
EXPORT_SYMBOL(ring_buffer_size);

void ring_buffer_set_clock(ring_buffer *buffer, u64 (*clock)(void)) { buffer->clock = clock; }
EXPORT_SYMBOL(ring_buffer_set_clock);

u64 ring_buffer_time_stamp(ring_buffer *buffer, int) { return rb_time_stamp(buffer); }
EXPORT_SYMBOL(ring_buffer_time_stamp);

// The stamps need no conversion, so the value is left as it is.
void ring_buffer_normalize_time_stamp(ring_buffer *, int, u64 *) {}
EXPORT_SYMBOL(ring_buffer_normalize_time_stamp);

// On success the caller holds a recursion level and an open commit, and must end both with
// ring_buffer_unlock_commit or ring_buffer_discard_commit. Null means that nothing is held.
ring_buffer_event *ring_buffer_lock_reserve(ring_buffer *buffer, unsigned long length)
{
	if (!may_write(buffer))
		return nullptr;
	if (!trace_recursive_lock())
		return nullptr;
	// Every refusal past the guard gives the level back: leaked levels would end tracing.
	ring_buffer_per_cpu *cpu_buffer = this_cpu_buffer(buffer);
	if (cpu_buffer && length <= BUF_MAX_DATA_SIZE) {
		ring_buffer_event *event = rb_reserve_next_event(buffer, cpu_buffer, length);
		if (event)
			return event;
	}
	trace_recursive_unlock();
	return nullptr;
}
EXPORT_SYMBOL(ring_buffer_lock_reserve);

// Must run on the CPU that made the reservation, because the buffer is looked up again by the
// current CPU.
int ring_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event)
{
	rb_commit(buffer->buffers[raw_smp_processor_id()], event);
	trace_recursive_unlock();
	return 0;
}
EXPORT_SYMBOL(ring_buffer_unlock_commit);

void ring_buffer_discard_commit(ring_buffer *buffer, ring_buffer_event *event)
{
	// Made into padding first, so that readers can step over the record even if its space cannot
	// be taken back.
	rb_event_discard(event);

	ring_buffer_per_cpu *cpu_buffer = buffer->buffers[raw_smp_processor_id()];
	RB_WARN_ON(buffer, !cpu_buffer->committing);

	buffer_page *bpage = cpu_buffer->commit_page;
	// With writers nested, the record may lie on a page after the commit page, so the ring is
	// searched once round.
	if (!in_page(bpage, event)) {
		buffer_page *start = bpage;
		do {
			rb_inc_page(cpu_buffer, &bpage);
		} while (bpage != start && !in_page(bpage, event));
		if (!in_page(bpage, event)) {
			RB_WARN_ON(buffer, 1);
			goto out;
		}
	}
	local_dec(&bpage->entries);
	// If the padding stays in the page its delta still counts for readers, so the write stamp has
	// to include it.
	if (!rb_try_to_discard(cpu_buffer, event))
		rb_update_write_stamp(cpu_buffer, event);
out:
	rb_end_commit(cpu_buffer);
	trace_recursive_unlock();
}
EXPORT_SYMBOL(ring_buffer_discard_commit);

// Reserves, copies and commits in one call. It takes no recursion level, so it ends with rb_commit
// rather than ring_buffer_unlock_commit.
int ring_buffer_write(ring_buffer *buffer, unsigned long length, void *data)
{
	if (!may_write(buffer))
		return -EBUSY;
	ring_buffer_per_cpu *cpu_buffer = this_cpu_buffer(buffer);
	if (!cpu_buffer || length > BUF_MAX_DATA_SIZE)
		return -EBUSY;
	ring_buffer_event *event = rb_reserve_next_event(buffer, cpu_buffer, length);
	if (!event)
		return -EBUSY;
	memcpy(ring_buffer_event_data(event), data, length);
	rb_commit(cpu_buffer, event);
	return 0;
}
EXPORT_SYMBOL(ring_buffer_write);

// The disables are counted, so each one needs its own enable. A writer that already holds a
// reservation is not stopped and can still commit.
void ring_buffer_record_disable(ring_buffer *buffer)
{
	__atomic_add_fetch(&buffer->record_disabled, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(ring_buffer_record_disable);

void ring_buffer_record_enable(ring_buffer *buffer)
{
	__atomic_sub_fetch(&buffer->record_disabled, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(ring_buffer_record_enable);

// A CPU number out of range or without a buffer is ignored. The count belongs to that CPU alone
// and adds to the buffer-wide one.
void ring_buffer_record_disable_cpu(ring_buffer *buffer, int cpu)
{
	if (cpu >= 0 && cpu < buffer->cpus && cpumask_test_cpu((unsigned)cpu, &buffer->cpumask))
		__atomic_add_fetch(&buffer->buffers[cpu]->record_disabled, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(ring_buffer_record_disable_cpu);

void ring_buffer_record_enable_cpu(ring_buffer *buffer, int cpu)
{
	if (cpu >= 0 && cpu < buffer->cpus && cpumask_test_cpu((unsigned)cpu, &buffer->cpumask))
		__atomic_sub_fetch(&buffer->buffers[cpu]->record_disabled, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(ring_buffer_record_enable_cpu);

}  // extern "C"
