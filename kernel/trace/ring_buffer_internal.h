// The ring buffer's own structures and the page-link helpers its writers and readers share.
#pragma once

#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/ring_buffer.h>
#include <quorv/spinlock.h>

namespace rb {

constexpr unsigned RB_EVNT_HDR_SIZE = 4;
constexpr unsigned RB_ALIGNMENT = 4;
constexpr unsigned RB_MAX_SMALL_DATA = RB_ALIGNMENT * RINGBUF_TYPE_DATA_TYPE_LEN_MAX;
constexpr unsigned RB_EVNT_MIN_SIZE = 8;
constexpr unsigned RB_LEN_TIME_EXTEND = 8;
constexpr unsigned RB_LEN_TIME_STAMP = 16;
constexpr unsigned TS_SHIFT = 27;
constexpr u64 TS_MASK = (1ULL << TS_SHIFT) - 1;
constexpr u64 TS_DELTA_TEST = ~TS_MASK;
constexpr unsigned RB_WRITE_MASK = 0xFFFFF;
constexpr unsigned RB_WRITE_INTCNT = 1u << 20;
constexpr int RESERVE_RETRIES = 1000;
constexpr int TRACE_RECURSIVE_DEPTH = 16;
constexpr int RB_TIMESTAMPS_PER_PAGE = BUF_PAGE_SIZE / RB_LEN_TIME_EXTEND;

// Flags in the low bits of a page link: the state of the page the link leads to.
constexpr unsigned long RB_PAGE_NORMAL = 0;
constexpr unsigned long RB_PAGE_HEAD = 1;
constexpr unsigned long RB_PAGE_UPDATE = 2;
constexpr unsigned long RB_FLAG_MASK = 3;
constexpr unsigned long RB_PAGE_MOVED = 4;  // the link no longer leads to the page

struct buffer_page {
	list_head list;
	u32 write;  // next free byte in bits 0-19, takeover count above
	u32 read;
	u32 entries;  // data records in bits 0-19, takeover count above
	buffer_data_page *page;
} __attribute__((aligned(64)));

}  // namespace rb

extern "C" {

struct ring_buffer_per_cpu {
	int cpu;
	ring_buffer *buffer;
	spinlock_t reader_lock;
	spinlock_t lock;
	list_head *pages;  // some page of the ring: the ring has no head element
	rb::buffer_page *head_page;
	rb::buffer_page *tail_page;
	rb::buffer_page *commit_page;
	rb::buffer_page *reader_page;
	unsigned long commit_overrun;
	unsigned long overrun;
	unsigned long entries;
	unsigned long committing;
	unsigned long commits;
	unsigned long read;
	u64 write_stamp;
	u64 read_stamp;
	int record_disabled;
} __attribute__((aligned(64)));

struct ring_buffer {
	unsigned pages;
	unsigned flags;
	int cpus;
	int record_disabled;
	struct cpumask cpumask;
	struct mutex mutex;
	ring_buffer_per_cpu **buffers;
	notifier_block cpu_notify;
	u64 (*clock)(void);
};

struct ring_buffer_iter {
	ring_buffer_per_cpu *cpu_buffer;
	unsigned long head;
	rb::buffer_page *head_page;
	u64 read_stamp;
};
}

namespace rb {

// A failed consistency check: this buffer records nothing more, and the fault is shown.
#define RB_WARN_ON(b, cond) ({                                                      \
	int _rb_fail = !!(cond);                                                    \
	if (unlikely(_rb_fail)) {                                                   \
		__atomic_add_fetch(&rb::owner(b)->record_disabled, 1, __ATOMIC_SEQ_CST); \
		WARN_ON(1);                                                         \
	}                                                                           \
	_rb_fail;                                                                   \
})
inline ring_buffer *owner(ring_buffer *b) { return b; }
inline ring_buffer *owner(ring_buffer_per_cpu *b) { return b->buffer; }

inline list_head *rb_list_head(list_head *list) { return (list_head *)((unsigned long)list & ~RB_FLAG_MASK); }
inline buffer_page *page_of(list_head *list) { return container_of(rb_list_head(list), buffer_page, list); }

inline void rb_inc_page(ring_buffer_per_cpu *, buffer_page **bpage) { *bpage = page_of((*bpage)->list.next); }

inline void rb_set_list_to_head(list_head *list)
{
	unsigned long *ptr = (unsigned long *)&list->next;
	*ptr = (*ptr | RB_PAGE_HEAD) & ~RB_PAGE_UPDATE;
}

// The state of page as seen through the link list (a page's next).
inline unsigned long rb_is_head_page(ring_buffer_per_cpu *, buffer_page *page, list_head *list)
{
	unsigned long val = (unsigned long)__atomic_load_n(&list->next, __ATOMIC_SEQ_CST);
	if ((val & ~RB_FLAG_MASK) != (unsigned long)&page->list)
		return RB_PAGE_MOVED;
	return val & RB_FLAG_MASK;
}

// The reader page's neighbours do not lead back to it.
inline bool rb_is_reader_page(buffer_page *page)
{
	list_head *list = page->list.prev;
	return rb_list_head(list->next) != &page->list;
}

inline u32 rb_page_write(buffer_page *bpage) { return __atomic_load_n(&bpage->write, __ATOMIC_SEQ_CST) & RB_WRITE_MASK; }
inline u32 rb_page_commit(buffer_page *bpage) { return __atomic_load_n(&bpage->page->commit, __ATOMIC_SEQ_CST); }
inline u32 rb_page_entries(buffer_page *bpage) { return __atomic_load_n(&bpage->entries, __ATOMIC_SEQ_CST) & RB_WRITE_MASK; }
inline u32 rb_commit_index(ring_buffer_per_cpu *cpu_buffer) { return rb_page_commit(cpu_buffer->commit_page); }
inline ring_buffer_event *rb_page_index(buffer_page *bpage, unsigned index)
{
	return (ring_buffer_event *)(bpage->page->data + index);
}
inline ring_buffer_event *rb_reader_event(ring_buffer_per_cpu *cpu_buffer)
{
	return rb_page_index(cpu_buffer->reader_page, cpu_buffer->reader_page->read);
}
inline ring_buffer_event *rb_iter_head_event(ring_buffer_iter *iter) { return rb_page_index(iter->head_page, iter->head); }

inline bool rb_null_event(ring_buffer_event *event)
{
	return event->type_len == RINGBUF_TYPE_PADDING && !event->time_delta;
}

unsigned rb_event_length(ring_buffer_event *event);
void rb_head_page_activate(ring_buffer_per_cpu *cpu_buffer);
void rb_head_page_deactivate(ring_buffer_per_cpu *cpu_buffer);
buffer_page *rb_set_head_page(ring_buffer_per_cpu *cpu_buffer);
int rb_check_pages(ring_buffer_per_cpu *cpu_buffer);
void rb_reset_cpu(ring_buffer_per_cpu *cpu_buffer);
buffer_page *rb_alloc_page(int cpu);
void rb_free_page(buffer_page *bpage);
void rb_end_commit(ring_buffer_per_cpu *cpu_buffer);

}  // namespace rb
