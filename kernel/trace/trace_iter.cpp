// The reader's walk: the oldest record across the CPUs of a file, consumed or stepped over.
#include "trace.h"

#include <quorv/smp.h>

namespace {

// Merges the per-CPU ring buffers into one stream in time order: the search peeks at the head
// record of the CPUs it covers and picks the oldest, and the incrementing form stores that record
// in the iterator and counts it. A CPU with a buffer_iter is then stepped along without consuming;
// without one the record stays at the head until trace_consume takes it.
trace_entry *peek_next_entry(trace_iterator *iter, int cpu, u64 *ts)
{
	ring_buffer_event *event;
	ring_buffer_iter *buf_iter = iter->buffer_iter[cpu];
	int me = raw_smp_processor_id();
	ftrace_cpu_disabled[me]++;
	if (buf_iter)
		event = ring_buffer_iter_peek(buf_iter, ts);
	else
		event = ring_buffer_peek(iter->tr->buffer, cpu, ts);
	ftrace_cpu_disabled[me]--;
	return event ? (trace_entry *)ring_buffer_event_data(event) : nullptr;
}

void trace_iterator_increment(trace_iterator *iter)
{
	int me = raw_smp_processor_id();
	ftrace_cpu_disabled[me]++;
	// Raised before the record is printed, so the first record has idx 1 if the iterator began at
	// zero.
	iter->idx++;
	if (iter->buffer_iter[iter->cpu])
		ring_buffer_read(iter->buffer_iter[iter->cpu], nullptr);
	ftrace_cpu_disabled[me]--;
}

}  // namespace

extern "C" {

trace_entry *trace_find_next_entry(trace_iterator *iter, int *ent_cpu, u64 *ent_ts)
{
	ring_buffer *buffer = iter->tr->buffer;
	if (!buffer)
		return nullptr;
	int cpu_file = iter->cpu_file;
	if (cpu_file >= 0) {
		if (!cpumask_test_cpu((unsigned)cpu_file, &tracing_buffer_mask) ||
		    ring_buffer_empty_cpu(buffer, cpu_file))
			return nullptr;
		trace_entry *ent = peek_next_entry(iter, cpu_file, ent_ts);
		if (ent_cpu)
			*ent_cpu = cpu_file;
		return ent;
	}
	trace_entry *next = nullptr;
	// The caller gets -1 when no CPU has a record, so the CPU number counts only with a non-null
	// result.
	int next_cpu = -1;
	u64 next_ts = 0;
	int cpu;
	for_each_cpu (cpu, &tracing_buffer_mask) {
		if (ring_buffer_empty_cpu(buffer, cpu))
			continue;
		u64 ts;
		trace_entry *ent = peek_next_entry(iter, cpu, &ts);
		// Strictly older wins: on equal times the lower CPU keeps its place.
		if (ent && (!next || ts < next_ts)) {
			next = ent;
			next_cpu = cpu;
			next_ts = ts;
		}
	}
	if (ent_cpu)
		*ent_cpu = next_cpu;
	if (ent_ts)
		*ent_ts = next_ts;
	return next;
}

void *trace_find_next_entry_inc(trace_iterator *iter)
{
	iter->ent = trace_find_next_entry(iter, &iter->cpu, &iter->ts);
	if (iter->ent)
		trace_iterator_increment(iter);
	return iter->ent ? iter : nullptr;
}

void trace_consume(trace_iterator *iter)
{
	int me = raw_smp_processor_id();
	ftrace_cpu_disabled[me]++;
	// Acts on the CPU left by the last search; until this runs, a reader without a buffer_iter
	// finds the same record again.
	ring_buffer_consume(iter->tr->buffer, iter->cpu, &iter->ts);
	ftrace_cpu_disabled[me]--;
}

int trace_empty(trace_iterator *iter)
{
	ring_buffer *buffer = iter->tr->buffer;
	if (!buffer)
		return 1;
	if (iter->cpu_file >= 0) {
		int cpu = iter->cpu_file;
		if (!cpumask_test_cpu((unsigned)cpu, &tracing_buffer_mask))
			return 1;
		if (iter->buffer_iter[cpu])
			return ring_buffer_iter_empty(iter->buffer_iter[cpu]);
		return ring_buffer_empty_cpu(buffer, cpu);
	}
	int cpu;
	for_each_cpu (cpu, &tracing_buffer_mask) {
		if (iter->buffer_iter[cpu]) {
			if (!ring_buffer_iter_empty(iter->buffer_iter[cpu]))
				return 0;
		} else if (!ring_buffer_empty_cpu(buffer, cpu)) {
			return 0;
		}
	}
	return 1;
}

// Fills three fields and no more; the caller must clear the rest first, as a stale buffer_iter
// would be taken for a live one.
void trace_init_global_iter(trace_iterator *iter)
{
	iter->tr = &global_trace;
	iter->trace = current_trace;
	iter->cpu_file = -1;
}

}  // extern "C"
