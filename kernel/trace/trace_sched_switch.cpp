// Context-switch and wake-up records from the scheduler's tracepoints; the same probes keep the
// command-name cache that every printer uses. The "sched_switch" tracer is their user.
#include "trace.h"

#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <trace/sched.h>

namespace {

// Caches command names and writes context-switch and wake-up records into the ring buffer of the
// trace array in ctx_trace. Two counts steer the probes: sched_ref counts users that need them
// attached, sched_tracer_enabled counts those that also want records. Starting records takes both,
// while starting name recording takes only sched_ref. A probe first caches names, then checks the
// record count, the stop flag and ctx_trace before reserving an entry. ctx_trace has to be set
// before records are started.
trace_array *ctx_trace;
int sched_tracer_enabled;
int sched_ref;
bool sched_stopped;
// Serialises changes to both counts and the attaching and detaching of probes. The probes
// themselves read the counts without it.
DEFINE_MUTEX(sched_register_mutex);

void probe_sched_switch(struct rq *, task_struct *prev, task_struct *next)
{
	// The probe does not take the mutex, so the count is read atomically; zero means that the last
	// user has gone and there is nothing to cache.
	if (!__atomic_load_n(&sched_ref, __ATOMIC_RELAXED))
		return;
	// Names are cached before the record checks, so users of the name cache alone are served even
	// when no tracer is running or recording is stopped.
	tracing_record_cmdline(prev);
	tracing_record_cmdline(next);
	if (!sched_tracer_enabled || sched_stopped || !ctx_trace)
		return;
	int pc = preempt_count();
	unsigned long flags;
	// With interrupts off the task cannot move, so the CPU number and the per-CPU data looked up
	// with it stay valid until the record is written. The saved flags also go into the record.
	local_irq_save(flags);
	trace_array_cpu *data = ctx_trace->data[raw_smp_processor_id()];
	if (data && !data->disabled)
		tracing_sched_switch_trace(ctx_trace, prev, next, flags, pc);
	local_irq_restore(flags);
}

void probe_sched_wakeup(struct rq *, task_struct *wakee, int)
{
	if (!__atomic_load_n(&sched_ref, __ATOMIC_RELAXED))
		return;
	// The waker is the running task, so it becomes the record's FROM side and the woken task its
	// TO side. Only the waker's name is cached here; the wakee's is taken when a switch involves
	// it.
	task_struct *curr = current;
	tracing_record_cmdline(curr);
	if (!sched_tracer_enabled || sched_stopped || !ctx_trace)
		return;
	int pc = preempt_count();
	unsigned long flags;
	local_irq_save(flags);
	trace_array_cpu *data = ctx_trace->data[raw_smp_processor_id()];
	if (data && !data->disabled)
		tracing_sched_wakeup_trace(ctx_trace, wakee, curr, flags, pc);
	local_irq_restore(flags);
}

// Attaches three probes in order and undoes them in reverse on failure. If the switch probe fails,
// both wake-up probes are removed; if the second wake-up probe fails, only the first is.
int tracing_sched_register(void)
{
	int ret = register_trace_sched_wakeup(probe_sched_wakeup);
	if (ret) {
		printk(KERN_INFO "wakeup trace: Couldn't activate tracepoint"
				 " probe to kernel_sched_wakeup\n");
		return ret;
	}
	ret = register_trace_sched_wakeup_new(probe_sched_wakeup);
	if (ret) {
		printk(KERN_INFO "wakeup trace: Couldn't activate tracepoint"
				 " probe to kernel_sched_wakeup_new\n");
		goto fail_deprobe;
	}
	ret = register_trace_sched_switch(probe_sched_switch);
	if (ret) {
		printk(KERN_INFO "sched trace: Couldn't activate tracepoint"
				 " probe to kernel_sched_switch\n");
		goto fail_deprobe_wake_new;
	}
	return ret;
fail_deprobe_wake_new:
	unregister_trace_sched_wakeup_new(probe_sched_wakeup);
fail_deprobe:
	unregister_trace_sched_wakeup(probe_sched_wakeup);
	return ret;
}

void tracing_sched_unregister(void)
{
	unregister_trace_sched_switch(probe_sched_switch);
	unregister_trace_sched_wakeup_new(probe_sched_wakeup);
	unregister_trace_sched_wakeup(probe_sched_wakeup);
}

// Attaches the probes when the count goes from 0 to 1. With a name-cache user and a tracer the
// count is 2, so stopping one leaves 1 and the probes stay attached.
void tracing_start_sched_switch(void)
{
	// The mutex covers both the count and the registration, so a concurrent stop cannot detach
	// probes halfway through their being attached.
	mutex_lock(&sched_register_mutex);
	if (!(sched_ref++))
		tracing_sched_register();
	mutex_unlock(&sched_register_mutex);
}

void tracing_stop_sched_switch(void)
{
	mutex_lock(&sched_register_mutex);
	if (!(--sched_ref))
		tracing_sched_unregister();
	mutex_unlock(&sched_register_mutex);
}

int sched_switch_trace_init(trace_array *tr)
{
	// Must precede the start call, which refuses to run while ctx_trace is null.
	ctx_trace = tr;
	tracing_reset_online_cpus(tr);
	tracing_start_sched_switch_record();
	return 0;
}

void sched_switch_trace_reset(trace_array *)
{
	if (sched_ref)
		tracing_stop_sched_switch_record();
}

// Start and stop only flip a flag. The probes stay attached and keep caching names, because they
// test the flag after that work.
void sched_switch_trace_start(trace_array *) { sched_stopped = false; }
void sched_switch_trace_stop(trace_array *) { sched_stopped = true; }

}  // namespace

extern "C" {

void tracing_start_sched_switch_record(void)
{
	if (unlikely(!ctx_trace)) {
		WARN_ON(1);
		return;
	}
	// Takes the probe reference first, then allows records. The helper takes and drops the same
	// mutex, so it cannot be called with the mutex held.
	tracing_start_sched_switch();
	mutex_lock(&sched_register_mutex);
	sched_tracer_enabled++;
	mutex_unlock(&sched_register_mutex);
}

void tracing_stop_sched_switch_record(void)
{
	mutex_lock(&sched_register_mutex);
	// Reverse order of the start: records are turned off before the probe reference goes.
	sched_tracer_enabled--;
	WARN_ON(sched_tracer_enabled < 0);
	mutex_unlock(&sched_register_mutex);
	tracing_stop_sched_switch();
}

// A context-switch or wake-up record reserved and filled: FROM is the task giving way (or
// waking), TO the task that runs (or wakes); null when nothing could be reserved.
static ctx_switch_entry *ctx_reserve(ring_buffer *buffer, int type, task_struct *from,
				     task_struct *to, unsigned long flags, int pc,
				     ring_buffer_event **event)
{
	if (!buffer)
		return nullptr;
	*event = trace_buffer_lock_reserve(buffer, type, sizeof(ctx_switch_entry), flags, pc);
	if (!*event)
		return nullptr;
	auto *entry = (ctx_switch_entry *)ring_buffer_event_data(*event);
	// The casts keep the low byte of priority and state, so priority 120 is stored as 120.
	entry->prev_pid = (unsigned)from->pid;
	entry->prev_prio = (unsigned char)from->prio;
	entry->prev_state = (unsigned char)from->state;
	entry->next_pid = (unsigned)to->pid;
	entry->next_prio = (unsigned char)to->prio;
	entry->next_state = (unsigned char)to->state;
	// Taken from the TO task rather than the running CPU, since a woken task may belong to another
	// one.
	entry->next_cpu = task_thread_info(to)->cpu;
	return entry;
}

void tracing_sched_switch_trace(trace_array *tr, task_struct *prev, task_struct *next,
				unsigned long flags, int pc)
{
	ring_buffer *buffer = tr->buffer;
	ring_buffer_event *event;
	ctx_switch_entry *entry = ctx_reserve(buffer, TRACE_CTX, prev, next, flags, pc, &event);
	// The filter runs on the filled entry, so the fields must be written before it; a nonzero
	// answer skips the commit.
	if (entry && !filter_check_discard(&event_context_switch, entry, buffer, event))
		trace_buffer_unlock_commit(buffer, event, flags, pc);
}

void tracing_sched_wakeup_trace(trace_array *tr, task_struct *wakee, task_struct *curr,
				unsigned long flags, int pc)
{
	ring_buffer *buffer = tr->buffer;
	ring_buffer_event *event;
	ctx_switch_entry *entry = ctx_reserve(buffer, TRACE_WAKE, curr, wakee, flags, pc, &event);
	// Without a reserved entry the stack records are skipped too. A wake-up rejected by the filter
	// still reaches the stack calls below.
	if (!entry)
		return;
	if (!filter_check_discard(&event_wakeup, entry, buffer, event))
		ring_buffer_unlock_commit(buffer, event);
	// The stack records follow the wake-up, committed without waking readers.
	ftrace_trace_stack(tr->buffer, flags, 0, pc);
	ftrace_trace_userstack(tr->buffer, flags, pc);
}

// Takes only the probe reference, so names are cached without any record being written and without
// needing ctx_trace.
void tracing_start_cmdline_record(void) { tracing_start_sched_switch(); }
void tracing_stop_cmdline_record(void) { tracing_stop_sched_switch(); }
void tracing_sched_switch_assign_trace(trace_array *tr) { ctx_trace = tr; }

tracer sched_switch_trace = {
	.name = "sched_switch",
	.init = sched_switch_trace_init,
	.reset = sched_switch_trace_reset,
	.start = sched_switch_trace_start,
	.stop = sched_switch_trace_stop,
	.wait_pipe = poll_wait_pipe,
};

int init_sched_switch_trace(void) { return register_tracer(&sched_switch_trace); }
device_initcall(init_sched_switch_trace);

}  // extern "C"
