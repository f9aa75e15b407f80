// What every producer and printer of trace records shares: the common record header, the
// page-sized text accumulator, the reader's iterator and the registry of record types.
#pragma once

#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/types.h>

extern "C" {
struct trace_array;
struct tracer;
struct ring_buffer;
struct ring_buffer_iter;
struct ring_buffer_event;
struct seq_file;
struct path;
struct mm_struct;
struct dentry;

#define TRACE_SEQ_SIZE 4096u
// One byte always stays free, so that a formatter has room for its terminator.
#define TRACE_SEQ_MAX (TRACE_SEQ_SIZE - 1)

struct trace_seq {
	unsigned char buffer[TRACE_SEQ_SIZE];
	unsigned int len;
	unsigned int readpos;
};

inline void trace_seq_init(trace_seq *s) { s->len = 0, s->readpos = 0; }

// The first 12 bytes of every record the tracing core writes.
struct trace_entry {
	unsigned short type;
	unsigned char flags;
	unsigned char preempt_count;
	int pid;
	int lock_depth;
};
static_assert(sizeof(trace_entry) == 12);

enum trace_flag_type {
	TRACE_FLAG_IRQS_OFF = 0x01,
	TRACE_FLAG_IRQS_NOSUPPORT = 0x02,
	TRACE_FLAG_NEED_RESCHED = 0x04,
	TRACE_FLAG_HARDIRQ = 0x08,
	TRACE_FLAG_SOFTIRQ = 0x10,
};

enum print_line_t {
	TRACE_TYPE_PARTIAL_LINE = 0,
	TRACE_TYPE_HANDLED = 1,
	TRACE_TYPE_UNHANDLED = 2,
	TRACE_TYPE_NO_CONSUME = 3,
};

#define TRACE_FILE_LAT_FMT 1
#define TRACE_FILE_ANNOTATE 2

// One open reader.
struct trace_iterator {
	trace_array *tr;
	tracer *trace;
	void *private_;
	int cpu_file;  // -1: every CPU
	mutex mutex_;
	ring_buffer_iter *buffer_iter[NR_CPUS];
	unsigned long iter_flags;
	trace_seq seq;
	trace_entry *ent;
	int cpu;
	u64 ts;
	loff_t pos;
	long idx;
	unsigned long started[(NR_CPUS + 31) / 32];
};

typedef print_line_t (*trace_print_func)(trace_iterator *iter, int flags);

// The printers of one record type.
struct trace_event {
	hlist_node node;
	list_head list;
	int type;
	trace_print_func trace;
	trace_print_func raw;
	trace_print_func hex;
	trace_print_func binary;
};

// One row of a flag or symbol table; a row with an empty name ends it.
struct trace_print_flags {
	unsigned long mask;
	const char *name;
};

int trace_seq_printf(trace_seq *s, const char *fmt, ...) __printf(2, 3);
int trace_seq_vprintf(trace_seq *s, const char *fmt, va_list args) __printf(2, 0);
int trace_seq_bprintf(trace_seq *s, const char *fmt, const u32 *binary);
int trace_seq_puts(trace_seq *s, const char *str);
int trace_seq_putc(trace_seq *s, unsigned char c);
int trace_seq_putmem(trace_seq *s, const void *mem, size_t len);
int trace_seq_putmem_hex(trace_seq *s, const void *mem, size_t len);
void *trace_seq_reserve(trace_seq *s, size_t len);
int trace_seq_path(trace_seq *s, path *p);
ssize_t trace_seq_to_user(trace_seq *s, char __user *ubuf, size_t cnt);
void trace_print_seq(seq_file *m, trace_seq *s);

int register_ftrace_event(trace_event *event);
int unregister_ftrace_event(trace_event *event);
int __unregister_ftrace_event(trace_event *event);
trace_event *ftrace_find_event(int type);
void trace_event_read_lock(void);
void trace_event_read_unlock(void);
print_line_t trace_nop_print(trace_iterator *iter, int flags);

int seq_print_ip_sym(trace_seq *s, unsigned long ip, unsigned long sym_flags);
int seq_print_user_ip(trace_seq *s, mm_struct *mm, unsigned long ip, unsigned long sym_flags);
int trace_print_lat_fmt(trace_seq *s, trace_entry *entry);
const char *ftrace_print_flags_seq(trace_seq *p, const char *delim, unsigned long flags,
				   const trace_print_flags *flag_array);
const char *ftrace_print_symbols_seq(trace_seq *p, unsigned long val,
				     const trace_print_flags *symbol_array);
print_line_t trace_print_bprintk_msg_only(trace_iterator *iter);
print_line_t trace_print_printk_msg_only(trace_iterator *iter);
unsigned long long ns2usecs(u64 ns);

void tracing_generic_entry_update(trace_entry *entry, unsigned long flags, int pc);

enum filter_type {
	FILTER_OTHER = 0,
	FILTER_STATIC_STRING,
	FILTER_DYN_STRING,
	FILTER_PTR_STRING,
};

// One field of an event's record, as filters and the format file see it.
struct ftrace_event_field {
	list_head link;
	char *name;
	char *type;
	int filter_type;
	int offset;
	int size;
	int is_signed;
};

struct event_filter;
struct ftrace_event_call;

// A field of an event record as its declaration gives it.
struct ftrace_event_field_desc {
	const char *type;
	const char *name;
	int offset;
	int size;
	int is_signed;
};

// One trace event: a tracepoint, its record, its probe and its text.
struct ftrace_event_call {
	list_head list;
	const char *name;
	const char *system;
	dentry *dir;
	trace_event *event;
	int enabled;
	int (*regfunc)(void *data);
	void (*unregfunc)(void *data);
	int id;
	int (*raw_init)(ftrace_event_call *call);
	int (*show_format)(ftrace_event_call *call, trace_seq *s);
	int (*define_fields)(ftrace_event_call *call);
	list_head fields;
	int filter_active;
	event_filter *filter;
	void *mod;
	void *data;
	int profile_count;
	int (*profile_enable)(void);
	void (*profile_disable)(void);
	// The declaration the generic operations work from.
	const ftrace_event_field_desc *field_descs;
	unsigned nr_fields;
	const char *print_fmt;
	const char *print_args;
};

// The declared part of an event record's initialiser: its fields, print format and arguments.
#define FTRACE_EVENT_DECLARATION(fields_, fmt, args)                                          \
	.field_descs = fields_, .nr_fields = sizeof(fields_) / sizeof((fields_)[0]),          \
	.print_fmt = fmt, .print_args = args
// Lists event_EVNAME among the image's events.
#define FTRACE_EVENT_LISTED(evname)                                                           \
	static ftrace_event_call *const event_ptr_##evname __section("_ftrace_events") __used =  \
		&event_##evname;

int trace_define_field(ftrace_event_call *call, const char *type, const char *name, int offset,
		       int size, int is_signed, int filter_type);
int trace_define_common_fields(ftrace_event_call *call);
// Whether the event's filter lets the record through: 1 when it matches, else 0 (also when
// the event has no filter).
int filter_match_preds(ftrace_event_call *call, void *rec);
// The generic operations of a declared event.
int ftrace_event_raw_init(ftrace_event_call *call);
int ftrace_event_show_format(ftrace_event_call *call, trace_seq *s);
// The field lines of a format text: 0 when they do not fit.
int ftrace_event_show_fields(ftrace_event_call *call, trace_seq *s);
int ftrace_event_define_fields(ftrace_event_call *call);
// The image's events, in the "_ftrace_events" section as pointers.
extern ftrace_event_call *const __start__ftrace_events[] __attribute__((weak));
extern ftrace_event_call *const __stop__ftrace_events[] __attribute__((weak));
extern list_head ftrace_events;
extern mutex event_mutex;
int trace_set_clr_event(const char *system, const char *event, int set);

// The largest performance-event sample of a trace event.
#define FTRACE_MAX_PROFILE_SIZE 2048
// Per-CPU sample areas of that size while any event is profiled, else null; the second for
// probes in NMI context.
extern char *trace_profile_buf;
extern char *trace_profile_buf_nmi;
// Attaches the performance-event probe of the event numbered EVENT_ID while one user or more
// asks: 0, -EINVAL (no such event with profile operations, or its module is going), -ENOMEM or
// the probe's registration error. Each success holds the event's module until its disable.
int ftrace_profile_enable(int event_id);
void ftrace_profile_disable(int event_id);
// The scratch text of event printers, one per CPU.
trace_seq *ftrace_event_seq(void);
}
