// Performance events: the user's attribute record, one counter and its back end, the sample
// data the overflow path fills, and what the core offers the counter back ends.
#pragma once

#include <asm/atomic64.h>
#include <quorv/hrtimer.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/wait.h>

extern "C" {
struct pt_regs;
struct task_struct;
struct file;
struct fasync_struct;
struct pid_namespace;
struct vm_area_struct;

enum perf_type_id {
	PERF_TYPE_HARDWARE = 0,
	PERF_TYPE_SOFTWARE = 1,
	PERF_TYPE_TRACEPOINT = 2,
	PERF_TYPE_HW_CACHE = 3,
	PERF_TYPE_RAW = 4,
	PERF_TYPE_MAX,
};

// Software events (the config of a PERF_TYPE_SOFTWARE event).
enum perf_sw_ids {
	PERF_COUNT_SW_CPU_CLOCK = 0,
	PERF_COUNT_SW_TASK_CLOCK = 1,
	PERF_COUNT_SW_PAGE_FAULTS = 2,
	PERF_COUNT_SW_CONTEXT_SWITCHES = 3,
	PERF_COUNT_SW_CPU_MIGRATIONS = 4,
	PERF_COUNT_SW_PAGE_FAULTS_MIN = 5,
	PERF_COUNT_SW_PAGE_FAULTS_MAJ = 6,
	PERF_COUNT_SW_MAX,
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
#define PERF_SAMPLE_MAX 0x800ULL

#define PERF_FORMAT_TOTAL_TIME_ENABLED 0x1ULL
#define PERF_FORMAT_TOTAL_TIME_RUNNING 0x2ULL
#define PERF_FORMAT_ID 0x4ULL
#define PERF_FORMAT_GROUP 0x8ULL
#define PERF_FORMAT_MAX 0x10ULL

#define PERF_ATTR_SIZE_VER0 64

// perf_event_open's flags.
#define PERF_FLAG_FD_NO_GROUP 0x1UL
#define PERF_FLAG_FD_OUTPUT 0x2UL

// The event file's ioctls.
#define PERF_EVENT_IOC_ENABLE 0x2400
#define PERF_EVENT_IOC_DISABLE 0x2401
#define PERF_EVENT_IOC_REFRESH 0x2402
#define PERF_EVENT_IOC_RESET 0x2403
#define PERF_EVENT_IOC_PERIOD 0x40082404
#define PERF_EVENT_IOC_SET_OUTPUT 0x2405
#define PERF_IOC_FLAG_GROUP 0x1

enum perf_event_type {
	PERF_RECORD_MMAP = 1,
	PERF_RECORD_LOST = 2,
	PERF_RECORD_COMM = 3,
	PERF_RECORD_EXIT = 4,
	PERF_RECORD_THROTTLE = 5,
	PERF_RECORD_UNTHROTTLE = 6,
	PERF_RECORD_FORK = 7,
	PERF_RECORD_READ = 8,
};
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
	u64 interrupts;  // overflows since the last tick; all ones while throttled
	u64 freq_count;
	u64 freq_interrupts;
	u64 freq_stamp;
	s64 remaining;  // clock events: ns left on the timer when it stopped
	hrtimer timer;  // clock events
};
#define PERF_THROTTLED (~0ULL)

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

struct perf_mmap_data;
struct perf_event_context;

// One counter.
struct perf_event {
	list_head group_entry;  // in the context's group list, or the leader's sibling list
	list_head event_entry;  // in the context's event list (read under RCU)
	list_head sibling_list;  // a leader's members
	int nr_siblings;
	perf_event *group_leader;
	perf_event *output;  // the event whose ring takes this one's records
	const struct pmu *pmu;
	int state;
	atomic64_t count;
	u64 total_time_enabled;
	u64 total_time_running;
	u64 tstamp_enabled;
	u64 tstamp_running;
	u64 tstamp_stopped;
	perf_event_attr attr;
	hw_perf_event hw;
	perf_event_context *ctx;
	file *filp;
	atomic64_t child_total_time_enabled;
	atomic64_t child_total_time_running;
	mutex child_mutex;
	list_head child_list;  // inherited copies, or the link in the parent's list
	perf_event *parent;
	int oncpu;
	int cpu;
	list_head owner_entry;
	task_struct *owner;
	mutex mmap_mutex;
	atomic_t mmap_count;
	perf_mmap_data *data;
	wait_queue_head_t waitq;
	fasync_struct *fasync;
	int pending_wakeup;
	int pending_kill;
	int pending_disable;
	perf_pending_entry pending;
	atomic_t event_limit;  // overflows left before the event stops itself; 0: no limit
	void (*destroy)(perf_event *event);  // the back end's release
	rcu_head rcu_head;
	pid_namespace *ns;
	u64 id;
};

// The events of one task or one CPU.
struct perf_event_context {
	spinlock_t lock;  // interrupts off; innermost
	mutex mutex;  // additions and removals
	list_head group_list;
	list_head event_list;  // newest first
	int nr_events;
	int nr_active;
	int is_active;
	int nr_stat;
	atomic_t refcount;
	task_struct *task;  // null for a CPU context
	u64 time;
	u64 timestamp;
	perf_event_context *parent_ctx;
	u64 parent_gen;
	u64 generation;
	int pin_count;
	rcu_head rcu_head;
};

// One CPU's own context and the task context scheduled in beside it.
struct perf_cpu_context {
	perf_event_context ctx;
	perf_event_context *task_ctx;
	int active_oncpu;
	int max_pertask;
	int exclusive;
	int recursion[4];
};
DECLARE_PER_CPU(perf_cpu_context, perf_cpu_context);

// A call chain: the count, then addresses with context markers between kernel and user parts.
struct perf_callchain_entry {
	u64 nr;
	u64 ip[PERF_MAX_STACK_DEPTH];
};

// What one sample records.
struct perf_raw_record {
	u32 size;
	void *data;
};

struct perf_sample_data {
	u64 type;
	u64 ip;
	struct {
		u32 pid;
		u32 tid;
	} tid_entry;
	u64 time;
	u64 addr;
	u64 id;
	u64 stream_id;
	struct {
		u32 cpu;
		u32 reserved;
	} cpu_entry;
	u64 period;
	perf_callchain_entry *callchain;
	perf_raw_record *raw;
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


// The control page at the head of a mapped event (a user interface).
struct perf_event_mmap_page {
	u32 version;
	u32 compat_version;
	u32 lock;  // sequence count around the fields up to time_running
	u32 index;
	s64 offset;
	u64 time_enabled;
	u64 time_running;
	u64 __reserved[123];
	u64 data_head;
	u64 data_tail;
};
static_assert(__builtin_offsetof(perf_event_mmap_page, data_head) == 1024);

// Tunables (/proc/sys/kernel).
extern int sysctl_perf_event_paranoid;
extern int sysctl_perf_event_mlock;
extern int sysctl_perf_event_sample_rate;

long sys_perf_event_open(perf_event_attr __user *attr_uptr, int pid, int cpu, int group_fd,
			 unsigned long flags);

// ---- Hooks of the scheduler, fork, exit, exec, the mappers and the fault handler ----------
void perf_event_task_sched_out(task_struct *task, task_struct *next, int cpu);
void perf_event_task_sched_in(task_struct *task, int cpu);
void perf_event_task_tick(task_struct *task, int cpu);
int perf_event_init_task(task_struct *child);
void perf_event_free_task(task_struct *child);
void perf_event_exit_task(task_struct *child);
void perf_event_fork(task_struct *child);
void perf_event_comm(task_struct *task);
void __perf_event_mmap(vm_area_struct *vma);
// Events that want mapping records (not inherited copies).
extern atomic_t nr_mmap_events;
// Software events ids 2 to 6 in existence (not inherited copies), by id.
extern atomic_t perf_swevent_enabled[PERF_COUNT_SW_MAX];
void __perf_sw_event(u32 event_id, u64 nr, int nmi, pt_regs *regs, u64 addr);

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
// The count with the counts of the event's inherited copies.
u64 perf_event_read_value(perf_event *event);
// Hardware counters a CPU has, as the back end found them.
extern int perf_max_events;

// ---- The counter back end, for the core -----------------------------------------------------
// The back end of a hardware, cache or raw event, or an error pointer.
const struct pmu *hw_perf_event_init(perf_event *event);
void hw_perf_disable(void);
void hw_perf_enable(void);
void hw_perf_event_setup(int cpu);
void hw_perf_event_setup_online(int cpu);
// The kernel and user call chain of REGS, in a per-CPU buffer.
perf_callchain_entry *perf_callchain(pt_regs *regs);
// Raises the self-interrupt that runs the pending work of this CPU.
void set_perf_event_pending(void);
void perf_event_print_debug(void);
}

// A back end may place a whole group at once: negative is an error, positive means the group
// was placed, 0 leaves it to the core, member by member. The x86 counters take events one at a
// time; inline, as the core asks on every switch to a task with events.
inline int hw_perf_group_sched_in(perf_event *, perf_cpu_context *, perf_event_context *, int) { return 0; }

// An executable mapping made or changed (the cost is one test while no event wants it).
inline void perf_event_mmap(vm_area_struct *vma, bool exec)
{
	if (exec && __atomic_load_n(&nr_mmap_events.counter, __ATOMIC_RELAXED))
		__perf_event_mmap(vma);
}

inline void perf_sw_event(u32 event_id, u64 nr, int nmi, pt_regs *regs, u64 addr)
{
	if (__atomic_load_n(&perf_swevent_enabled[event_id].counter, __ATOMIC_RELAXED))
		__perf_sw_event(event_id, nr, nmi, regs, addr);
}
