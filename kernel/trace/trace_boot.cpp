// The "initcall" tracer: a record before and after each boot-time initcall, with the context
// switches that happen while it runs.
#include "trace.h"

#include <quorv/ftrace.h>
#include <quorv/math64.h>
#include <quorv/string.h>

namespace {

trace_array *boot_trace;
bool pre_initcalls_finished;

int boot_trace_init(trace_array *tr)
{
	boot_trace = tr;
	if (!tr)
		return 0;
	tracing_reset_online_cpus(tr);
	tracing_sched_switch_assign_trace(tr);
	return 0;
}

print_line_t initcall_call_print_line(trace_iterator *iter)
{
	auto *field = (boot_call_record *)iter->ent;
	u32 nsec_rem;
	u64 secs = div_u64_rem(iter->ts, 1000000000, &nsec_rem);
	if (!trace_seq_printf(&iter->seq, "[%5ld.%09ld] calling  %s @ %i\n", (long)secs,
			      (long)nsec_rem, field->boot_call.func, field->boot_call.caller))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

print_line_t initcall_ret_print_line(trace_iterator *iter)
{
	auto *field = (boot_ret_record *)iter->ent;
	u32 nsec_rem;
	u64 secs = div_u64_rem(iter->ts, 1000000000, &nsec_rem);
	// The duration is stored as nanoseconds shifted right by 10 and shown as it is.
	if (!trace_seq_printf(&iter->seq, "[%5ld.%09ld] initcall %s returned %d after %llu msecs\n",
			      (long)secs, (long)nsec_rem, field->boot_ret.func,
			      field->boot_ret.result, field->boot_ret.duration))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

print_line_t initcall_print_line(trace_iterator *iter)
{
	switch (iter->ent->type) {
	case TRACE_BOOT_CALL:
		return initcall_call_print_line(iter);
	case TRACE_BOOT_RET:
		return initcall_ret_print_line(iter);
	default:
		return TRACE_TYPE_UNHANDLED;
	}
}

template <typename Record, typename Body>
void write_boot_record(int type, ftrace_event_call *call, const Body &body)
{
	trace_array *tr = boot_trace;
	if (!tr || !pre_initcalls_finished || !tr->buffer)
		return;
	ring_buffer_event *event = trace_buffer_lock_reserve(tr->buffer, type, sizeof(Record), 0, 0);
	if (!event)
		return;
	auto *entry = (Record *)ring_buffer_event_data(event);
	memcpy((char *)entry + sizeof(trace_entry), &body, sizeof(Body));
	if (!filter_check_discard(call, entry, tr->buffer, event))
		trace_buffer_unlock_commit(tr->buffer, event, 0, 0);
}

}  // namespace

extern "C" {

tracer boot_tracer = {
	.name = "initcall",
	.init = boot_trace_init,
	.reset = tracing_reset_online_cpus,
	.print_line = initcall_print_line,
};

void start_boot_trace(void) { pre_initcalls_finished = true; }

void enable_boot_trace(void)
{
	if (boot_trace && pre_initcalls_finished)
		tracing_start_sched_switch_record();
}

void disable_boot_trace(void)
{
	if (boot_trace && pre_initcalls_finished)
		tracing_stop_sched_switch_record();
}

void trace_boot_call(boot_trace_call *bt, initcall_t fn)
{
	if (!boot_trace || !pre_initcalls_finished)
		return;
	sprint_symbol(bt->func, (unsigned long)fn);
	write_boot_record<boot_call_record>(TRACE_BOOT_CALL, &event_boot_call, *bt);
}

void trace_boot_ret(boot_trace_ret *bt, initcall_t fn)
{
	if (!boot_trace || !pre_initcalls_finished)
		return;
	sprint_symbol(bt->func, (unsigned long)fn);
	write_boot_record<boot_ret_record>(TRACE_BOOT_RET, &event_boot_ret, *bt);
}

}  // extern "C"
