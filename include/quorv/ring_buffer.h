// The trace ring buffer: per-CPU rings of pages that writers in any context fill without a
// lock, and readers drain by consuming, iterating or taking whole pages.
#pragma once

#include <quorv/types.h>

extern "C" {

// The record header word, then the length word or the payload.
struct ring_buffer_event {
	u32 type_len : 5, time_delta : 27;
	u32 array[];
};
static_assert(sizeof(ring_buffer_event) == 4);

enum ring_buffer_type {
	RINGBUF_TYPE_DATA_TYPE_LEN_MAX = 28,
	RINGBUF_TYPE_PADDING,
	RINGBUF_TYPE_TIME_EXTEND,
	RINGBUF_TYPE_TIME_STAMP,  // reserved: never written
};

#define RB_FL_OVERWRITE (1 << 0)

// The page a page reader gets: 12 bytes of header, then the records.
struct buffer_data_page {
	u64 time_stamp;  // absolute time of the first record
	u32 commit;  // bytes of committed data
	unsigned char data[];
} __attribute__((packed, aligned(4)));  // pages are page-aligned: commit is updated atomically
static_assert(sizeof(buffer_data_page) == 12);

#define BUF_PAGE_HDR_SIZE 12u
#define BUF_PAGE_SIZE (4096u - BUF_PAGE_HDR_SIZE)
#define BUF_MAX_DATA_SIZE (BUF_PAGE_SIZE - 8u)

struct ring_buffer;
struct ring_buffer_iter;
struct lock_class_key;

// The global switch: writers run only while it holds exactly RB_BUFFERS_ON.
enum {
	RB_BUFFERS_ON_BIT = 0,
	RB_BUFFERS_DISABLED_BIT = 1,
};
#define RB_BUFFERS_ON (1 << RB_BUFFERS_ON_BIT)
#define RB_BUFFERS_DISABLED (1 << RB_BUFFERS_DISABLED_BIT)
extern int ring_buffer_flags;

unsigned ring_buffer_event_length(ring_buffer_event *event);
void *ring_buffer_event_data(ring_buffer_event *event);

ring_buffer *__ring_buffer_alloc(unsigned long size, unsigned flags, lock_class_key *key);
#define ring_buffer_alloc(size, flags) __ring_buffer_alloc((size), (flags), nullptr)
void ring_buffer_free(ring_buffer *buffer);
unsigned long ring_buffer_size(ring_buffer *buffer);
int ring_buffer_resize(ring_buffer *buffer, unsigned long size);
void ring_buffer_set_clock(ring_buffer *buffer, u64 (*clock)(void));
u64 ring_buffer_time_stamp(ring_buffer *buffer, int cpu);
void ring_buffer_normalize_time_stamp(ring_buffer *buffer, int cpu, u64 *ts);

ring_buffer_event *ring_buffer_lock_reserve(ring_buffer *buffer, unsigned long length);
int ring_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event);
void ring_buffer_discard_commit(ring_buffer *buffer, ring_buffer_event *event);
int ring_buffer_write(ring_buffer *buffer, unsigned long length, void *data);

ring_buffer_event *ring_buffer_peek(ring_buffer *buffer, int cpu, u64 *ts);
ring_buffer_event *ring_buffer_consume(ring_buffer *buffer, int cpu, u64 *ts);
ring_buffer_iter *ring_buffer_read_start(ring_buffer *buffer, int cpu);
void ring_buffer_read_finish(ring_buffer_iter *iter);
ring_buffer_event *ring_buffer_iter_peek(ring_buffer_iter *iter, u64 *ts);
ring_buffer_event *ring_buffer_read(ring_buffer_iter *iter, u64 *ts);
void ring_buffer_iter_reset(ring_buffer_iter *iter);
int ring_buffer_iter_empty(ring_buffer_iter *iter);

void *ring_buffer_alloc_read_page(ring_buffer *buffer);
void ring_buffer_free_read_page(ring_buffer *buffer, void *data);
int ring_buffer_read_page(ring_buffer *buffer, void **data_page, size_t len, int cpu, int full);
size_t ring_buffer_page_len(void *page);

void ring_buffer_reset_cpu(ring_buffer *buffer, int cpu);
void ring_buffer_reset(ring_buffer *buffer);
int ring_buffer_swap_cpu(ring_buffer *buffer_a, ring_buffer *buffer_b, int cpu);
int ring_buffer_empty(ring_buffer *buffer);
int ring_buffer_empty_cpu(ring_buffer *buffer, int cpu);

void ring_buffer_record_disable(ring_buffer *buffer);
void ring_buffer_record_enable(ring_buffer *buffer);
void ring_buffer_record_disable_cpu(ring_buffer *buffer, int cpu);
void ring_buffer_record_enable_cpu(ring_buffer *buffer, int cpu);

unsigned long ring_buffer_entries(ring_buffer *buffer);
unsigned long ring_buffer_overruns(ring_buffer *buffer);
unsigned long ring_buffer_entries_cpu(ring_buffer *buffer, int cpu);
unsigned long ring_buffer_overrun_cpu(ring_buffer *buffer, int cpu);
unsigned long ring_buffer_commit_overrun_cpu(ring_buffer *buffer, int cpu);

void tracing_on(void);
void tracing_off(void);
void tracing_off_permanent(void);
int tracing_is_on(void);

// The clocks a buffer can run on.
u64 trace_clock_local(void);
u64 trace_clock_global(void);
u64 trace_clock(void);
}
