// The tracing core: the global trace array, the registry of tracers, the switches and buffer
// sizing, start-up and the boot options.
#include "trace.h"

#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kdebug.h>
#include <quorv/kernel.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

extern "C" {

const char *const trace_options[TRACE_OPTIONS_COUNT + 1] = {
	"print-parent", "sym-offset",	  "sym-addr",	    "verbose",	       "raw",
	"hex",		"bin",		  "block",	    "stacktrace",      "sched-tree",
	"trace_printk", "ftrace_preempt", "branch",	    "annotate",	       "userstacktrace",
	"sym-userobj",	"printk-msg-only", "context-info", "latency-format", "sleep-time",
	"graph-time",	nullptr,
};

unsigned long trace_flags = TRACE_ITER_PRINT_PARENT | TRACE_ITER_PRINTK | TRACE_ITER_ANNOTATE |
			    TRACE_ITER_CONTEXT_INFO | TRACE_ITER_SLEEP_TIME |
			    TRACE_ITER_GRAPH_TIME;

trace_array global_trace;
trace_array max_tr;
tracer *trace_types;
tracer *current_trace = &nop_trace;
DEFINE_MUTEX(trace_types_lock);
int tracer_enabled = 1;
int tracing_disabled = 1;
unsigned long trace_buf_size = 1441792;
int ring_buffer_expanded;
cpumask_t tracing_buffer_mask;
cpumask_t tracing_cpumask;
int trace_clock_id;
int ftrace_dump_on_oops;
int tracing_selftest_running;
int tracing_selftest_disabled;
int ftrace_cpu_disabled[NR_CPUS];

}  // extern "C"

namespace {

DEFINE_PER_CPU(trace_array_cpu, global_trace_cpu);
DEFINE_PER_CPU(trace_array_cpu, max_tr_data);

char bootup_tracer_buf[TRACER_NAME_MAX];
char *default_bootup_tracer;

DEFINE_SPINLOCK(tracing_start_lock);
DEFINE_SPINLOCK(ftrace_max_lock);
int trace_stop_count;

int dummy_set_flag(u32, u32, int) { return 0; }
tracer_opt dummy_tracer_opt[] = {{}};
tracer_flags dummy_tracer_flags = {.val = 0, .opts = dummy_tracer_opt};

void default_wait_pipe(trace_iterator *) {}

int tracer_init(tracer *t, trace_array *tr)
{
	tracing_reset_online_cpus(tr);
	return t->init(tr);
}

int set_cmdline_ftrace(char *str)
{
	strlcpy(bootup_tracer_buf, str, TRACER_NAME_MAX);
	default_bootup_tracer = bootup_tracer_buf;
	// The tracer named here needs its working buffer from the start.
	ring_buffer_expanded = 1;
	return 1;
}
__setup("ftrace=", set_cmdline_ftrace);

int set_ftrace_dump_on_oops(char *)
{
	ftrace_dump_on_oops = 1;
	return 1;
}
__setup("ftrace_dump_on_oops", set_ftrace_dump_on_oops);

int set_buf_size(char *str)
{
	if (!str)
		return 0;
	unsigned long buf_size = (unsigned long)memparse(str, &str);
	if (buf_size == 0)
		return 0;
	trace_buf_size = buf_size;
	return 1;
}
__setup("trace_buf_size=", set_buf_size);

int trace_die_handler(notifier_block *, unsigned long val, void *)
{
	if (ftrace_dump_on_oops && val == DIE_OOPS)
		ftrace_dump();
	return NOTIFY_OK;
}
notifier_block trace_die_notifier = {.notifier_call = trace_die_handler, .priority = 200};

int trace_panic_handler(notifier_block *, unsigned long, void *)
{
	if (ftrace_dump_on_oops)
		ftrace_dump();
	return NOTIFY_OK;
}
notifier_block trace_panic_notifier = {.notifier_call = trace_panic_handler, .priority = 150};

void set_records_disabled(bool off)
{
	spin_lock(&ftrace_max_lock);
	if (global_trace.buffer) {
		if (off)
			ring_buffer_record_disable(global_trace.buffer);
		else
			ring_buffer_record_enable(global_trace.buffer);
	}
	// The snapshot array has no buffer of its own here.
	spin_unlock(&ftrace_max_lock);
}

int clear_boot_tracer(void)
{
	if (!default_bootup_tracer)
		return 0;
	printk(KERN_INFO "ftrace bootup tracer '%s' not registered.\n", default_bootup_tracer);
	default_bootup_tracer = nullptr;
	return 0;
}
late_initcall(clear_boot_tracer);

}  // namespace

extern "C" {

int register_tracer(tracer *type)
{
	if (!type->name) {
		printk(KERN_INFO "Tracer must have a name\n");
		return -1;
	}
	if (strlen(type->name) > TRACER_NAME_MAX) {
		printk(KERN_INFO "Tracer has a name longer than %d\n", TRACER_NAME_MAX);
		return -1;
	}
	mutex_lock(&trace_types_lock);
	tracing_selftest_running = 1;
	int ret = 0;
	for (tracer *t = trace_types; t; t = t->next) {
		if (strcmp(type->name, t->name) == 0) {
			printk(KERN_INFO "Tracer %s already registered\n", type->name);
			ret = -1;
			goto out;
		}
	}
	if (!type->set_flag)
		type->set_flag = dummy_set_flag;
	if (!type->flags)
		type->flags = &dummy_tracer_flags;
	else if (!type->flags->opts)
		type->flags->opts = dummy_tracer_opt;
	if (!type->wait_pipe)
		type->wait_pipe = default_wait_pipe;
	type->next = trace_types;
	trace_types = type;
out:
	tracing_selftest_running = 0;
	mutex_unlock(&trace_types_lock);
	if (ret || !default_bootup_tracer)
		return ret;
	if (strncmp(default_bootup_tracer, type->name, TRACER_NAME_MAX))
		return ret;
	printk(KERN_INFO "Starting tracer '%s'\n", type->name);
	tracing_set_tracer(type->name);
	default_bootup_tracer = nullptr;
	tracing_selftest_disabled = 1;
	return ret;
}

void unregister_tracer(tracer *type)
{
	mutex_lock(&trace_types_lock);
	tracer **t;
	for (t = &trace_types; *t; t = &(*t)->next) {
		if (*t == type)
			break;
	}
	if (!*t) {
		printk(KERN_INFO "Tracer %s not registered\n", type->name);
		goto out;
	}
	*t = (*t)->next;
	if (type == current_trace && tracer_enabled) {
		tracer_enabled = 0;
		tracing_stop();
		if (current_trace->stop)
			current_trace->stop(&global_trace);
		// The option files must not outlive the tracer whose flags they show.
		destroy_trace_option_files();
		current_trace = &nop_trace;
		create_trace_option_files(current_trace);
	}
out:
	mutex_unlock(&trace_types_lock);
}

int tracing_set_tracer(const char *buf)
{
	int ret = 0;
	mutex_lock(&trace_types_lock);
	tracer *t;
	if (!ring_buffer_expanded) {
		ret = tracing_resize_ring_buffer(trace_buf_size);
		if (ret < 0)
			goto out;
		ret = 0;
	}
	for (t = trace_types; t; t = t->next) {
		if (strcmp(t->name, buf) == 0)
			break;
	}
	if (!t) {
		ret = -EINVAL;
		goto out;
	}
	if (t == current_trace)
		goto out;
	if (current_trace && current_trace->reset)
		current_trace->reset(&global_trace);
	destroy_trace_option_files();
	current_trace = t;
	create_trace_option_files(t);
	if (t->init)
		ret = tracer_init(t, &global_trace);
out:
	mutex_unlock(&trace_types_lock);
	return ret;
}

void tracing_stop(void)
{
	unsigned long flags;
	spin_lock_irqsave(&tracing_start_lock, flags);
	if (trace_stop_count++ == 0)
		set_records_disabled(true);
	spin_unlock_irqrestore(&tracing_start_lock, flags);
}

void tracing_start(void)
{
	if (tracing_disabled)
		return;
	unsigned long flags;
	spin_lock_irqsave(&tracing_start_lock, flags);
	if (--trace_stop_count) {
		if (trace_stop_count < 0) {
			WARN_ON_ONCE(1);
			trace_stop_count = 0;
		}
		goto out;
	}
	set_records_disabled(false);
out:
	spin_unlock_irqrestore(&tracing_start_lock, flags);
}

int is_tracing_stopped(void) { return trace_stop_count; }
int tracing_is_enabled(void) { return tracer_enabled; }

u64 ftrace_now(int cpu)
{
	if (!global_trace.buffer)
		return trace_clock_local();
	u64 ts = ring_buffer_time_stamp(global_trace.buffer, cpu);
	ring_buffer_normalize_time_stamp(global_trace.buffer, cpu, &ts);
	return ts;
}

unsigned long nsecs_to_usecs(unsigned long nsecs) { return nsecs / 1000; }

void tracing_reset(trace_array *tr, int cpu)
{
	ring_buffer *buffer = tr->buffer;
	if (!buffer)
		return;
	ring_buffer_record_disable(buffer);
	// Writers that saw recording on have finished before the pages go.
	synchronize_sched();
	ftrace_cpu_disabled[raw_smp_processor_id()]++;
	ring_buffer_reset_cpu(buffer, cpu);
	ftrace_cpu_disabled[raw_smp_processor_id()]--;
	ring_buffer_record_enable(buffer);
}

void tracing_reset_online_cpus(trace_array *tr)
{
	ring_buffer *buffer = tr->buffer;
	if (!buffer)
		return;
	ring_buffer_record_disable(buffer);
	synchronize_sched();
	tr->time_start = ftrace_now(tr->cpu);
	ftrace_cpu_disabled[raw_smp_processor_id()]++;
	int cpu;
	for_each_online_cpu (cpu)
		ring_buffer_reset_cpu(buffer, cpu);
	ftrace_cpu_disabled[raw_smp_processor_id()]--;
	ring_buffer_record_enable(buffer);
}

void tracing_reset_current(int cpu) { tracing_reset(&global_trace, cpu); }
void tracing_reset_current_online_cpus(void) { tracing_reset_online_cpus(&global_trace); }

int tracing_resize_ring_buffer(unsigned long size)
{
	// Asked for by a tracer, an event or a write: the buffer now has its working size.
	ring_buffer_expanded = 1;
	if (!global_trace.buffer)
		return 0;
	int ret = ring_buffer_resize(global_trace.buffer, size);
	if (ret < 0)
		return ret;
	// The snapshot array has no buffer here, so its resize cannot fail.
	global_trace.entries = size;
	return 0;
}

int tracing_update_buffers(void)
{
	int ret = 0;
	mutex_lock(&trace_types_lock);
	if (!ring_buffer_expanded)
		ret = tracing_resize_ring_buffer(trace_buf_size);
	mutex_unlock(&trace_types_lock);
	return ret;
}

void ftrace_off_permanent(void)
{
	tracing_disabled = 1;
	tracing_off_permanent();
}

int tracer_alloc_buffers(void)
{
	cpumask_copy(&tracing_buffer_mask, cpu_possible_mask);
	cpumask_setall(&tracing_cpumask);
	unsigned long size = ring_buffer_expanded ? trace_buf_size : 1;
	global_trace.buffer = ring_buffer_alloc(size, RB_FL_OVERWRITE);
	if (!global_trace.buffer) {
		printk(KERN_ERR "tracer: failed to allocate ring buffer!\n");
		WARN_ON(1);
		return -ENOMEM;
	}
	global_trace.entries = ring_buffer_size(global_trace.buffer);
	int cpu;
	for_each_possible_cpu (cpu) {
		global_trace.data[cpu] = &per_cpu(global_trace_cpu, cpu);
		max_tr.data[cpu] = &per_cpu(max_tr_data, cpu);
	}
	trace_cmdlines_reset();
	register_tracer(&nop_trace);
	current_trace = &nop_trace;
	register_tracer(&boot_tracer);
	tracing_disabled = 0;
	atomic_notifier_chain_register(&panic_notifier_list, &trace_panic_notifier);
	register_die_notifier(&trace_die_notifier);
	return 0;
}
early_initcall(tracer_alloc_buffers);

}  // extern "C"
