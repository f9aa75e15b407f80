// Performance events: the user's attribute record, one counter and its back end, the sample
// data the overflow path fills, and what the core offers the counter back ends.
#pragma once

#include <asm/atomic64.h>
#include <quorv/types.h>

extern "C" {
struct pt_regs;

enum perf_type_id {
	PERF_TYPE_HARDWARE = 0,
	PERF_TYPE_SOFTWARE = 1,
	PERF_TYPE_TRACEPOINT = 2,
	PERF_TYPE_HW_CACHE = 3,
	PERF_TYPE_RAW = 4,
};

enum perf_hw_id {
	PERF_COUNT_HW_CPU_CYCLES = 0,
	PERF_COUNT_HW_INSTRUCTIONS = 1,
	PERF_COUNT_HW_CACHE_REFERENCES = 2,
	PERF_COUNT_HW_CACHE_MISSES = 3,
	PERF_COUNT_HW_BRANCH_INSTRUCTIONS = 4,
	PERF_COUNT_HW_BRANCH_MISSES = 5,
	PERF_COUNT_HW_BUS_CYCLES = 6,
};

// Cache events: config = cache | operation << 8 | result << 16.
enum perf_hw_cache_id {
	PERF_COUNT_HW_CACHE_L1D = 0,
	PERF_COUNT_HW_CACHE_L1I = 1,
	PERF_COUNT_HW_CACHE_LL = 2,
	PERF_COUNT_HW_CACHE_DTLB = 3,
	PERF_COUNT_HW_CACHE_ITLB = 4,
	PERF_COUNT_HW_CACHE_BPU = 5,
	PERF_COUNT_HW_CACHE_MAX = 6,
};
enum perf_hw_cache_op_id {
	PERF_COUNT_HW_CACHE_OP_READ = 0,
	PERF_COUNT_HW_CACHE_OP_WRITE = 1,
	PERF_COUNT_HW_CACHE_OP_PREFETCH = 2,
	PERF_COUNT_HW_CACHE_OP_MAX = 3,
};
enum perf_hw_cache_op_result_id {
	PERF_COUNT_HW_CACHE_RESULT_ACCESS = 0,
	PERF_COUNT_HW_CACHE_RESULT_MISS = 1,
	PERF_COUNT_HW_CACHE_RESULT_MAX = 2,
};

#define PERF_SAMPLE_IP 0x1ULL
#define PERF_SAMPLE_TID 0x2ULL
#define PERF_SAMPLE_TIME 0x4ULL
#define PERF_SAMPLE_ADDR 0x8ULL
#define PERF_SAMPLE_READ 0x10ULL
#define PERF_SAMPLE_CALLCHAIN 0x20ULL
#define PERF_SAMPLE_ID 0x40ULL
#define PERF_SAMPLE_CPU 0x80ULL
#define PERF_SAMPLE_PERIOD 0x100ULL
#define PERF_SAMPLE_STREAM_ID 0x200ULL
#define PERF_SAMPLE_RAW 0x400ULL

#define PERF_RECORD_SAMPLE 9
#define PERF_RECORD_MISC_KERNEL 1
#define PERF_RECORD_MISC_USER 2

// Markers between the parts of a call chain.
#define PERF_CONTEXT_KERNEL ((u64)-128)
#define PERF_CONTEXT_USER ((u64)-512)
#define PERF_MAX_STACK_DEPTH 255

// The user's description of an event (a user interface: 64 bytes, little-endian).
struct perf_event_attr {
	u32 type;
	u32 size;
	u64 config;
	union {
		u64 sample_period;
		u64 sample_freq;
	};
	u64 sample_type;
	u64 read_format;
	u64 disabled : 1, inherit : 1, pinned : 1, exclusive : 1, exclude_user : 1,
		exclude_kernel : 1, exclude_hv : 1, exclude_idle : 1, mmap : 1, comm : 1, freq : 1,
		inherit_stat : 1, enable_on_exec : 1, task : 1, watermark : 1, __reserved_1 : 49;
	union {
		u32 wakeup_events;
		u32 wakeup_watermark;
	};
	u32 __reserved_2;
	u64 __reserved_3;
};
static_assert(sizeof(perf_event_attr) == 64);
static_assert(__builtin_offsetof(perf_event_attr, config) == 8);
static_assert(__builtin_offsetof(perf_event_attr, wakeup_events) == 48);

// The back end's state of one event.
struct hw_perf_event {
	u64 config;
	unsigned long config_base;
	unsigned long event_base;
	int idx;  // counter index, -1 before the first assignment
	atomic64_t prev_count;  // raw counter value last folded into the count
	u64 sample_period;
	u64 last_period;
	atomic64_t period_left;  // signed: the period elapses when it reaches 0
	u64 interrupts;
};

struct perf_event;

// A counter back end; operations in slot order.
struct pmu {
	int (*enable)(perf_event *event);  // non-zero: it cannot count now
	void (*disable)(perf_event *event);
	void (*read)(perf_event *event);
	void (*unthrottle)(perf_event *event);
};

enum perf_event_active_state {
	PERF_EVENT_STATE_ERROR = -2,
	PERF_EVENT_STATE_OFF = -1,
	PERF_EVENT_STATE_INACTIVE = 0,
	PERF_EVENT_STATE_ACTIVE = 1,
};

// Work an event left for outside NMI context, run on the CPU that queued it.
struct perf_pending_entry {
	perf_pending_entry *next;
	void (*func)(perf_pending_entry *entry);
};

// One counter. The members are those the counter back ends and the overflow path use; the
// event scheduling, groups, files and rings come with the system call.
struct perf_event {
	const struct pmu *pmu;
	int state;
	atomic64_t count;
	perf_event_attr attr;
	hw_perf_event hw;
	int oncpu;
	int cpu;
	int pending_wakeup;
	int pending_kill;
	int pending_disable;
	perf_pending_entry pending;
	atomic_t event_limit;  // overflows left before the event stops itself; 0: no limit
	void (*destroy)(perf_event *event);  // the back end's release
	u64 id;
};

// What one sample records.
struct perf_sample_data {
	u64 type;
	u64 ip;
	u64 addr;
	u64 period;
	void *raw;
};

struct perf_event_header {
	u32 type;
	u16 misc;
	u16 size;
};

// One record being written into an event's ring.
struct perf_output_handle {
	perf_event *event;
	void *data;
	unsigned long head;
	unsigned long offset;
	int nmi;
	int sample;
	int locked;
	unsigned long flags;
};

// A call chain: the count, then addresses with context markers between kernel and user parts.
struct perf_callchain_entry {
	u64 nr;
	u64 ip[PERF_MAX_STACK_DEPTH];
};

// Disable or enable every event the calling task opened (with their inherited copies): 0.
int perf_event_task_disable(void);
int perf_event_task_enable(void);
// A sample of trace event EVENT_ID: RECORD of ENTRY_SIZE bytes, counted COUNT times at ADDR.
void perf_tp_event(int event_id, u64 addr, u64 count, void *record, int entry_size);

// ---- The core, for the counter back ends ----------------------------------------------------
// Nestable per-CPU disabling of every counter of this CPU (hw_perf_disable at the first level,
// hw_perf_enable when the last level ends).
void perf_disable(void);
void perf_enable(void);
// A sampling period elapsed (NMI: 1 from NMI context); non-zero when the counter must stop.
int perf_event_overflow(perf_event *event, int nmi, perf_sample_data *data, pt_regs *regs);
void perf_prepare_sample(perf_event_header *header, perf_sample_data *data, perf_event *event,
			 pt_regs *regs);
// Reserves SIZE bytes in the event's ring: 0, or -ENOSPC (no ring, or no room).
int perf_output_begin(perf_output_handle *handle, perf_event *event, unsigned int size, int nmi,
		      int sample);
void perf_output_sample(perf_output_handle *handle, perf_event_header *header,
			perf_sample_data *data, perf_event *event);
void perf_output_end(perf_output_handle *handle);
void perf_event_update_userpage(perf_event *event);
// Runs what NMI context left pending on this CPU (disables, wake-ups).
void perf_event_do_pending(void);
// Sets up the per-CPU state and follows CPUs coming online (the scheduler's start-up calls it).
void perf_event_init(void);
// Hardware counters a CPU has, as the back end found them.
extern int perf_max_events;

// ---- The counter back end, for the core -----------------------------------------------------
// The back end of a hardware, cache or raw event, or an error pointer.
const struct pmu *hw_perf_event_init(perf_event *event);
void hw_perf_disable(void);
void hw_perf_enable(void);
void hw_perf_event_setup_online(int cpu);
// The kernel and user call chain of REGS, in a per-CPU buffer.
perf_callchain_entry *perf_callchain(pt_regs *regs);
// Raises the self-interrupt that runs the pending work of this CPU.
void set_perf_event_pending(void);
void perf_event_print_debug(void);
}
