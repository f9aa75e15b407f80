// The tracing core's own view: the trace arrays, tracers, the fixed record kinds and the
// services the tracing files and producers share.
#pragma once

#include <quorv/cpumask.h>
#include <quorv/fs_file.h>
#include <quorv/fs_inode.h>
#include <quorv/ftrace.h>
#include <quorv/ftrace_event.h>
#include <quorv/ring_buffer.h>
#include <quorv/rwsem.h>
#include <quorv/wait.h>

// A record's field written raw or as hex into a text sequence; a full sequence ends the line.
#define SEQ_PUT_FIELD_RET(s, x)                                                              \
	do {                                                                                 \
		if (!trace_seq_putmem(s, &(x), sizeof(x)))                                   \
			return TRACE_TYPE_PARTIAL_LINE;                                      \
	} while (0)
#define SEQ_PUT_HEX_FIELD_RET(s, x)                                                          \
	do {                                                                                 \
		if (!trace_seq_putmem_hex(s, &(x), sizeof(x)))                               \
			return TRACE_TYPE_PARTIAL_LINE;                                      \
	} while (0)

extern "C" {
struct dentry;
struct task_struct;
struct pipe_inode_info;

enum trace_type {
	__TRACE_FIRST_TYPE = 0,
	TRACE_FN,
	TRACE_CTX,
	TRACE_WAKE,
	TRACE_STACK,
	TRACE_PRINT,
	TRACE_BPRINT,
	TRACE_SPECIAL,
	TRACE_MMIO_RW,
	TRACE_MMIO_MAP,
	TRACE_BRANCH,
	TRACE_BOOT_CALL,
	TRACE_BOOT_RET,
	TRACE_GRAPH_RET,
	TRACE_GRAPH_ENT,
	TRACE_USER_STACK,
	TRACE_HW_BRANCHES,
	TRACE_KMEM_ALLOC,
	TRACE_KMEM_FREE,
	TRACE_BLK,
	__TRACE_LAST_TYPE,
};

#define FTRACE_STACK_ENTRIES 8

// The bodies of the fixed record kinds, each after the common header.
struct ftrace_entry {
	trace_entry ent;
	unsigned long ip;
	unsigned long parent_ip;
};
struct ctx_switch_entry {
	trace_entry ent;
	unsigned int prev_pid;
	unsigned char prev_prio;
	unsigned char prev_state;
	unsigned int next_pid;
	unsigned char next_prio;
	unsigned char next_state;
	unsigned int next_cpu;
};
struct special_entry {
	trace_entry ent;
	unsigned long arg1, arg2, arg3;
};
struct stack_entry {
	trace_entry ent;
	unsigned long caller[FTRACE_STACK_ENTRIES];
};
struct userstack_entry {
	trace_entry ent;
	unsigned int tgid;
	unsigned long caller[FTRACE_STACK_ENTRIES];
};
struct bprint_entry {
	trace_entry ent;
	unsigned long ip;
	const char *fmt;
	u32 buf[];
};
struct print_entry {
	trace_entry ent;
	unsigned long ip;
	char buf[];
};
static_assert(sizeof(ftrace_entry) == 20 && sizeof(ctx_switch_entry) == 32);
static_assert(sizeof(special_entry) == 24 && sizeof(stack_entry) == 44);
static_assert(sizeof(userstack_entry) == 48 && sizeof(bprint_entry) == 20);
static_assert(sizeof(print_entry) == 16);

// The boot tracer's records hold its call and return reports whole; the kinds whose tracers
// this system does not have keep their layouts for the format files.
#define TRACE_FUNC_SIZE 30
#define TRACE_FILE_SIZE 20
struct ftrace_graph_ent_entry {
	trace_entry ent;
	unsigned long func;
	int depth;
};
struct ftrace_graph_ret_entry {
	trace_entry ent;
	unsigned long func;
	unsigned long long calltime;
	unsigned long long rettime;
	unsigned long overrun;
	int depth;
};
struct trace_mmiotrace_rw {
	trace_entry ent;
	resource_size_t phys;
	unsigned long value;
	unsigned long pc;
	int map_id;
	unsigned char opcode;
	unsigned char width;
};
struct trace_mmiotrace_map {
	trace_entry ent;
	resource_size_t phys;
	unsigned long virt;
	unsigned long len;
	int map_id;
	unsigned char opcode;
};
struct boot_call_record {
	trace_entry ent;
	boot_trace_call boot_call;
};
struct boot_ret_record {
	trace_entry ent;
	boot_trace_ret boot_ret;
};
struct trace_branch {
	trace_entry ent;
	unsigned int line;
	char func[TRACE_FUNC_SIZE + 1];
	char file[TRACE_FILE_SIZE + 1];
	char correct;
};
struct hw_branch_entry {
	trace_entry ent;
	u64 from;
	u64 to;
};
struct kmemtrace_alloc_entry {
	trace_entry ent;
	u32 type_id;  // the allocator kind
	unsigned long call_site;
	const void *ptr;
	size_t bytes_req;
	size_t bytes_alloc;
	gfp_t gfp_flags;
	int node;
};
struct kmemtrace_free_entry {
	trace_entry ent;
	u32 type_id;
	unsigned long call_site;
	const void *ptr;
};
static_assert(sizeof(ftrace_graph_ent_entry) == 20 && sizeof(ftrace_graph_ret_entry) == 40);
static_assert(sizeof(trace_mmiotrace_rw) == 36 && sizeof(trace_mmiotrace_map) == 36);
static_assert(sizeof(boot_call_record) == 240 && sizeof(boot_ret_record) == 248);
static_assert(sizeof(trace_branch) == 72);
static_assert(sizeof(hw_branch_entry) == 28 && sizeof(kmemtrace_alloc_entry) == 40);
static_assert(sizeof(kmemtrace_free_entry) == 24);

// Core trace options.
enum trace_iterator_flags {
	TRACE_ITER_PRINT_PARENT = 0x1,
	TRACE_ITER_SYM_OFFSET = 0x2,
	TRACE_ITER_SYM_ADDR = 0x4,
	TRACE_ITER_VERBOSE = 0x8,
	TRACE_ITER_RAW = 0x10,
	TRACE_ITER_HEX = 0x20,
	TRACE_ITER_BIN = 0x40,
	TRACE_ITER_BLOCK = 0x80,
	TRACE_ITER_STACKTRACE = 0x100,
	TRACE_ITER_SCHED_TREE = 0x200,
	TRACE_ITER_PRINTK = 0x400,
	TRACE_ITER_PREEMPTONLY = 0x800,
	TRACE_ITER_BRANCH = 0x1000,
	TRACE_ITER_ANNOTATE = 0x2000,
	TRACE_ITER_USERSTACKTRACE = 0x4000,
	TRACE_ITER_SYM_USEROBJ = 0x8000,
	TRACE_ITER_PRINTK_MSGONLY = 0x10000,
	TRACE_ITER_CONTEXT_INFO = 0x20000,
	TRACE_ITER_LATENCY_FMT = 0x40000,
	TRACE_ITER_SLEEP_TIME = 0x80000,
	TRACE_ITER_GRAPH_TIME = 0x100000,
};
#define TRACE_ITER_SYM_MASK (TRACE_ITER_PRINT_PARENT | TRACE_ITER_SYM_OFFSET | TRACE_ITER_SYM_ADDR)
#define TRACE_OPTIONS_COUNT 21
extern const char *const trace_options[TRACE_OPTIONS_COUNT + 1];
extern unsigned long trace_flags;

struct trace_array_cpu {
	int disabled;  // producers skip this CPU while non-zero
	void *buffer_page;
	unsigned long saved_latency;
	unsigned long critical_start;
	unsigned long critical_end;
	unsigned long critical_sequence;
	unsigned long nice;
	unsigned long policy;
	unsigned long rt_priority;
	unsigned long skipped_entries;
	u64 preempt_timestamp;
	pid_t pid;
	uid_t uid;
	char comm[16];
};

struct trace_array {
	ring_buffer *buffer;
	unsigned long entries;
	int cpu;
	u64 time_start;
	task_struct *waiter;
	trace_array_cpu *data[NR_CPUS];
};
extern trace_array global_trace;
extern trace_array max_tr;

struct tracer_opt {
	const char *name;
	u32 bit;
};
struct tracer_flags {
	u32 val;
	tracer_opt *opts;
};

struct tracer {
	const char *name;
	int (*init)(trace_array *tr);
	void (*reset)(trace_array *tr);
	void (*start)(trace_array *tr);
	void (*stop)(trace_array *tr);
	void (*open)(trace_iterator *iter);
	void (*pipe_open)(trace_iterator *iter);
	void (*wait_pipe)(trace_iterator *iter);
	void (*close)(trace_iterator *iter);
	ssize_t (*read)(trace_iterator *iter, file *filp, char __user *ubuf, size_t cnt,
			loff_t *ppos);
	ssize_t (*splice_read)(trace_iterator *iter, file *filp, loff_t *ppos,
			       pipe_inode_info *pipe, size_t len, unsigned int flags);
	void (*print_header)(seq_file *m);
	print_line_t (*print_line)(trace_iterator *iter);
	int (*set_flag)(u32 old_flags, u32 bit, int set);
	tracer *next;
	int print_max;
	tracer_flags *flags;
};

#define TRACER_NAME_MAX 100

extern tracer *trace_types;
extern tracer *current_trace;
extern tracer nop_trace;
extern tracer boot_tracer;
extern mutex trace_types_lock;
extern int tracer_enabled;
extern int tracing_disabled;
extern unsigned long trace_buf_size;
extern int ring_buffer_expanded;
extern cpumask_t tracing_buffer_mask;
extern cpumask_t tracing_cpumask;
extern int trace_clock_id;
extern int ftrace_dump_on_oops;
extern int tracing_selftest_running;
extern int tracing_selftest_disabled;
extern int ftrace_cpu_disabled[NR_CPUS];
// The output types' registry: readers that print records hold it for reading.
extern rw_semaphore trace_event_mutex;

int register_tracer(tracer *type);
void unregister_tracer(tracer *type);
int tracing_set_tracer(const char *buf);
int tracer_alloc_buffers(void);

ring_buffer_event *trace_buffer_lock_reserve(ring_buffer *buffer, int type, unsigned long len,
					     unsigned long flags, int pc);
ring_buffer_event *trace_current_buffer_lock_reserve(ring_buffer **current_rb, int type,
						     unsigned long len, unsigned long flags,
						     int pc);
void trace_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event,
				unsigned long flags, int pc);
void trace_current_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event,
					unsigned long flags, int pc);
void trace_nowake_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event,
				       unsigned long flags, int pc);
void trace_current_buffer_discard_commit(ring_buffer *buffer, ring_buffer_event *event);
void trace_wake_up(void);

void __trace_stack(trace_array *tr, unsigned long flags, int skip, int pc);
void ftrace_trace_stack(ring_buffer *buffer, unsigned long flags, int skip, int pc);
void ftrace_trace_userstack(ring_buffer *buffer, unsigned long flags, int pc);
void trace_function(trace_array *tr, unsigned long ip, unsigned long parent_ip,
		    unsigned long flags, int pc);
void ftrace(trace_array *tr, trace_array_cpu *data, unsigned long ip, unsigned long parent_ip,
	    unsigned long flags, int pc);
void ftrace_trace_special(trace_array *tr, unsigned long arg1, unsigned long arg2,
			  unsigned long arg3, int pc);
void __trace_special(trace_array *tr, trace_array_cpu *data, unsigned long arg1,
		     unsigned long arg2, unsigned long arg3);
void ftrace_special(unsigned long arg1, unsigned long arg2, unsigned long arg3);
int trace_array_vprintk(trace_array *tr, unsigned long ip, const char *fmt, va_list args)
	__printf(3, 0);
int trace_array_printk(trace_array *tr, unsigned long ip, const char *fmt, ...) __printf(3, 4);
int trace_vprintk(unsigned long ip, const char *fmt, va_list args) __printf(2, 0);
int trace_vbprintk(unsigned long ip, const char *fmt, va_list args) __printf(2, 0);
int mark_printk(const char *fmt, ...) __printf(1, 2);
// "printk_formats" (a file-system initcall) and the keeping of modules' formats (early).
int init_trace_printk_function_export(void);
int init_trace_printk(void);

void tracing_stop(void);
void tracing_start(void);
void tracing_reset(trace_array *tr, int cpu);
void tracing_reset_online_cpus(trace_array *tr);
void tracing_reset_current(int cpu);
void tracing_reset_current_online_cpus(void);
int tracing_resize_ring_buffer(unsigned long size);
int tracing_update_buffers(void);
void ftrace_off_permanent(void);
int tracing_is_enabled(void);
int is_tracing_stopped(void);
u64 ftrace_now(int cpu);
unsigned long nsecs_to_usecs(unsigned long nsecs);

void tracing_record_cmdline(task_struct *tsk);
void trace_find_cmdline(int pid, char comm[]);
void trace_cmdlines_reset(void);
// The pid of a cache slot (its name in comm), or -1 for an unused slot.
int trace_saved_cmdline(unsigned slot, char comm[]);
extern int trace_record_cmdline_disabled;

void ftrace_dump(void);

// Switches one event (event_mutex held): 0, or the error of attaching its probe.
int ftrace_event_enable_disable(ftrace_event_call *call, int enable);
// Switches the events a selector names ("group:event", "group:", ":event", a bare word).
int ftrace_set_clr_event(char *buf, int set);
int __ftrace_set_clr_event(const char *match, const char *sub, const char *event, int set);
// Builds "available_events", "set_event" and the events directory (an initcall).
int event_trace_init(void);
// The events of the sched group.
extern ftrace_event_call event_sched_switch, event_sched_wakeup, event_sched_wakeup_new,
	event_sched_kthread_stop, event_sched_kthread_stop_ret, event_sched_wait_task,
	event_sched_migrate_task, event_sched_process_free, event_sched_process_exit,
	event_sched_process_wait, event_sched_process_fork, event_sched_signal_send,
	event_sched_stat_wait, event_sched_stat_runtime, event_sched_stat_sleep,
	event_sched_stat_iowait;
// The events of the timer, module and power groups.
extern ftrace_event_call event_timer_init, event_timer_start, event_timer_expire_entry,
	event_timer_expire_exit, event_timer_cancel, event_hrtimer_init, event_hrtimer_start,
	event_hrtimer_expire_entry, event_hrtimer_expire_exit, event_hrtimer_cancel,
	event_itimer_state, event_itimer_expire;
extern ftrace_event_call event_module_load, event_module_free, event_module_get, event_module_put,
	event_module_request;
extern ftrace_event_call event_power_start, event_power_end, event_power_frequency;
// The events of the kmem, syscalls, workqueue, irq, skb and block groups.
extern ftrace_event_call event_kmalloc, event_kmem_cache_alloc, event_kmalloc_node,
	event_kmem_cache_alloc_node, event_kfree, event_kmem_cache_free, event_mm_page_free_direct,
	event_mm_pagevec_free, event_mm_page_alloc, event_mm_page_alloc_zone_locked,
	event_mm_page_pcpu_drain, event_mm_page_alloc_extfrag;
extern ftrace_event_call event_sys_enter, event_sys_exit;
extern ftrace_event_call event_workqueue_insertion, event_workqueue_execution,
	event_workqueue_creation, event_workqueue_destruction;
extern ftrace_event_call event_irq_handler_entry, event_irq_handler_exit, event_softirq_entry,
	event_softirq_exit;
extern ftrace_event_call event_kfree_skb, event_skb_copy_datagram_iovec;
extern ftrace_event_call event_block_rq_abort, event_block_rq_insert, event_block_rq_issue,
	event_block_rq_requeue, event_block_rq_complete, event_block_bio_bounce,
	event_block_bio_complete, event_block_bio_backmerge, event_block_bio_frontmerge,
	event_block_bio_queue, event_block_getrq, event_block_sleeprq, event_block_plug,
	event_block_unplug_timer, event_block_unplug_io, event_block_split, event_block_remap,
	event_block_rq_remap;
// The tracers' own record kinds as events of the ftrace group.
extern ftrace_event_call event_function, event_funcgraph_entry, event_funcgraph_exit,
	event_context_switch, event_wakeup, event_special, event_kernel_stack, event_user_stack,
	event_bprint, event_print, event_mmiotrace_rw, event_mmiotrace_map, event_boot_call,
	event_boot_ret, event_branch, event_hw_branch, event_kmem_alloc, event_kmem_free;
// Discards a reserved record its event's filter rejects: 1 when discarded.
int filter_check_discard(ftrace_event_call *call, void *rec, ring_buffer *buffer,
			 ring_buffer_event *event);

// Context-switch recording: the probes alone (command names), or the probes and records.
void tracing_start_cmdline_record(void);
void tracing_stop_cmdline_record(void);
void tracing_start_sched_switch_record(void);
void tracing_stop_sched_switch_record(void);
void tracing_sched_switch_assign_trace(trace_array *tr);
// Registers the "sched_switch" tracer (a device initcall).
int init_sched_switch_trace(void);
void tracing_sched_switch_trace(trace_array *tr, task_struct *prev, task_struct *next,
				unsigned long flags, int pc);
void tracing_sched_wakeup_trace(trace_array *tr, task_struct *wakee, task_struct *curr,
				unsigned long flags, int pc);

// The user-stack printer (the executable and offset of each address where the option asks).
int seq_print_userip_objs(const userstack_entry *entry, trace_seq *s, unsigned long sym_flags);
// Registers the printers of the built-in record kinds.
int init_events(void);

// A user's text of cnt bytes copied and terminated, or an error pointer.
char *trace_text_from_user(const char __user *ubuf, size_t cnt);
// Word parser of the control files that take lists of words.
struct trace_parser {
	bool cont;
	char *buffer;
	unsigned idx;
	unsigned size;
};
int trace_parser_get_init(trace_parser *parser, int size);
void trace_parser_put(trace_parser *parser);
int trace_get_user(trace_parser *parser, const char __user *ubuf, size_t cnt, loff_t *ppos);
inline bool trace_parser_loaded(trace_parser *parser) { return parser->idx != 0; }
inline bool trace_parser_cont(trace_parser *parser) { return parser->cont; }
inline void trace_parser_clear(trace_parser *parser) { parser->cont = false, parser->idx = 0; }

// The "tracing" directory at the debugfs root, made on first use; null before debugfs exists.
dentry *tracing_init_dentry(void);
// A file in the tracing tree; a failure is reported and gives null.
dentry *trace_create_file(const char *name, umode_t mode, dentry *parent, void *data,
			  const file_operations *fops);
// Opening a tracing file: the inode's data becomes the file's, refused once tracing is broken.
int tracing_open_generic(inode *inode, file *filp);
// A written decimal number of at most 63 bytes.
ssize_t tracing_read_number(const char __user *ubuf, size_t cnt, unsigned long *val);
// A written switch: 0 or 1, anything else -EINVAL.
ssize_t tracing_read_switch(const char __user *ubuf, size_t cnt, unsigned long *val);
// The text of a switch file: "1" or "0" and a newline.
ssize_t tracing_switch_read(char __user *ubuf, size_t cnt, loff_t *ppos, bool on);
// Creates "tracing_on" (an initcall after debugfs).
int rb_init_debugfs(void);

// The line printer and the reader's walk over the records of every CPU.
print_line_t print_trace_line(trace_iterator *iter);
void *trace_find_next_entry_inc(trace_iterator *iter);
trace_entry *trace_find_next_entry(trace_iterator *iter, int *ent_cpu, u64 *ent_ts);
void trace_consume(trace_iterator *iter);
int trace_empty(trace_iterator *iter);
void trace_init_global_iter(trace_iterator *iter);
// The column lines (or latency header) of the snapshot, after its tracer line.
void trace_default_header(seq_file *m, trace_iterator *iter);
extern wait_queue_head_t trace_wait;
// The option files of the current tracer, made again when it changes.
void destroy_trace_option_files(void);
void create_trace_option_files(tracer *t);
// The tracing files (an initcall after debugfs); the reading files and per-CPU directories.
int tracer_init_debugfs(void);
void tracer_init_read_files(dentry *d_tracer);
// "trace_pipe_raw" of one CPU: whole ring-buffer pages, read or spliced.
extern const file_operations tracing_buffers_fops;
// A consuming reader's wait that polls every 100 ms.
void poll_wait_pipe(trace_iterator *iter);
}

// A task's command name copied into a record or the name cache, or compared with a saved one,
// inline: for these few bytes the string routines' start-up costs more than the work itself.
template <size_t N>
inline void trace_copy_comm(char (&to)[N], const char (&from)[N])
{
	__builtin_memcpy(to, from, N);
}

template <size_t N>
inline bool trace_same_comm(const char (&a)[N], const char (&b)[N])
{
	return !__builtin_memcmp(a, b, N);
}
