// What the event declarations share: reserving a record of an event, committing it, and the
// record of an event with its printer, probe attachment and section entry.
#pragma once

#include "trace_filter.h"

#include <asm/irqflags.h>
#include <quorv/hardirq.h>
#include <quorv/kernel.h>
#include <quorv/percpu.h>
#include <quorv/perf_event.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include <stddef.h>

// A performance-event probe sampling CALL on this CPU: while it runs the event's record goes to
// the CPU's sample area instead of the ring buffer. NMI tells the probe's own context from an
// NMI that fires the same event's trace probe meanwhile.
struct ftrace_profile_sample {
	ftrace_event_call *call;
	int nmi;
	bool *warned;  // the event's one warning of an oversized sample
	ftrace_profile_sample *outer;  // the sample this one interrupted
};
DECLARE_PER_CPU(ftrace_profile_sample *, ftrace_profile_current);

extern "C" {
// Set from before the first profile probe is attached until every probe has finished after
// the last is detached.
extern int ftrace_profile_active;
// The sample of SIZE bytes (raised so that SIZE + 4 is a multiple of 8) for the sampled event,
// its header filled; null when there is no area or the sample does not fit. Interrupts off.
void *ftrace_profile_reserve(ftrace_profile_sample *s, size_t *size, unsigned long flags, int pc);
}

// The sample in progress for CALL on this CPU, if its profile probe is what runs.
inline ftrace_profile_sample *ftrace_profile_sampling(ftrace_event_call *call)
{
	// One load on the common path, where no event is profiled.
	if (likely(!__atomic_load_n(&ftrace_profile_active, __ATOMIC_RELAXED)))
		return nullptr;
	ftrace_profile_sample *s = __get_cpu_var(ftrace_profile_current);
	return s && s->call == call && s->nmi == (int)in_nmi() ? s : nullptr;
}

// One record of an event being written: reserved in the current buffer (SIZE is less than
// the layout's for an event that leaves out its last fields, more for one with strings),
// filled by the probe, then committed without waking readers unless the event's filter
// rejects it (an event without a filter commits without asking it). Under the event's profile
// probe the record is a sample handed to performance events instead.
template <typename Rec>
struct event_write {
	ftrace_event_call *call;
	ring_buffer *buffer = nullptr;
	ring_buffer_event *event = nullptr;
	unsigned long flags;
	int pc;
	size_t size;
	bool sample;
	Rec *rec;  // null when nothing could be reserved

	explicit event_write(ftrace_event_call *c, size_t sz = sizeof(Rec)) : call(c), size(sz)
	{
		flags = arch_local_save_flags();
		pc = preempt_count();
		if (ftrace_profile_sample *s = ftrace_profile_sampling(c)) {
			sample = true;
			rec = (Rec *)ftrace_profile_reserve(s, &size, flags, pc);
			return;
		}
		sample = false;
		event = trace_current_buffer_lock_reserve(&buffer, c->id, size, flags, pc);
		rec = event ? (Rec *)ring_buffer_event_data(event) : nullptr;
	}
	void commit()
	{
		if (sample)
			perf_tp_event(call->id, 0, 1, rec, (int)size);
		else if (!call->filter_active || !filter_current_check_discard(buffer, call, rec, event))
			trace_nowake_buffer_unlock_commit(buffer, event, flags, pc);
	}
};

// The performance-event probe of the event whose trace probe is PROBE: the same record,
// written as a sample of CALL with interrupts off.
template <auto Probe>
struct ftrace_profile_probe;
template <typename... Args, void (*Probe)(Args...)>
struct ftrace_profile_probe<Probe> {
	template <ftrace_event_call *Call>
	static void probe(Args... args)
	{
		static bool warned;
		unsigned long flags;
		local_irq_save(flags);
		ftrace_profile_sample s = {Call, (int)in_nmi(), &warned,
					   __get_cpu_var(ftrace_profile_current)};
		__get_cpu_var(ftrace_profile_current) = &s;
		Probe(args...);
		__get_cpu_var(ftrace_profile_current) = s.outer;
		local_irq_restore(flags);
	}
};

// Starts the text of a record: the event's name, or UNHANDLED for a record of another event.
inline bool event_output_start(trace_iterator *iter, ftrace_event_call *call)
{
	if (iter->ent->type != call->id) {
		WARN_ON_ONCE(1);
		return false;
	}
	trace_seq_init(ftrace_event_seq());
	return true;
}

// The record under the iterator as the event's layout, or null for a record of another event.
template <typename Rec>
Rec *event_output_record(trace_iterator *iter, ftrace_event_call *call)
{
	return event_output_start(iter, call) ? (Rec *)iter->ent : nullptr;
}

extern "C" {
// A record's whole line: the event's name, ": ", the text and a newline; PARTIAL_LINE when it
// did not fit.
print_line_t event_output_printf(trace_iterator *iter, ftrace_event_call *call, const char *fmt,
				 ...) __printf(3, 4);
}

// A string field's locator: the string's offset from the record's start in the low half, its
// length with the NUL in the high half.
inline u32 event_str_loc(size_t offset, size_t len) { return (u32)(len << 16) | (u32)offset; }
inline const char *event_get_str(const void *rec, u32 loc)
{
	return (const char *)rec + (loc & 0xffff);
}
// Copies a string of LEN bytes with its NUL to OFFSET in the record; its locator.
inline u32 event_put_str(void *rec, size_t offset, const char *str, size_t len)
{
	memcpy((char *)rec + offset, str, len);
	return event_str_loc(offset, len);
}

// The event record and its output type; the probe is ftrace_raw_event_NAME and the printer
// ftrace_raw_output_NAME, both defined before this.
#define DEFINE_TRACE_EVENT(group, evname, fields_, fmt, args)                                 \
	static int ftrace_raw_reg_event_##evname(void *)                                             \
	{                                                                                     \
		int ret = register_trace_##evname(ftrace_raw_event_##evname);                 \
		if (ret)                                                                      \
			printk(KERN_INFO "event trace: Could not activate trace point probe to " \
					 #evname "\n");                                       \
		return ret;                                                                   \
	}                                                                                     \
	static void ftrace_raw_unreg_event_##evname(void *)                                          \
	{                                                                                     \
		unregister_trace_##evname(ftrace_raw_event_##evname);                         \
	}                                                                                     \
	static trace_event ftrace_event_type_##evname = {.trace = ftrace_raw_output_##evname};       \
	static int ftrace_raw_init_event_##evname(ftrace_event_call *call)                           \
	{                                                                                     \
		return ftrace_event_raw_init(call);                                           \
	}                                                                                     \
	static int ftrace_format_##evname(ftrace_event_call *call, trace_seq *s)                     \
	{                                                                                     \
		return ftrace_event_show_format(call, s);                                     \
	}                                                                                     \
	static int ftrace_define_fields_##evname(ftrace_event_call *call)                            \
	{                                                                                     \
		return ftrace_event_define_fields(call);                                      \
	}                                                                                     \
	static constexpr auto ftrace_profile_##evname =                                               \
		&ftrace_profile_probe<ftrace_raw_event_##evname>::probe<&event_##evname>;              \
	static int ftrace_profile_enable_##evname(void)                                               \
	{                                                                                     \
		return register_trace_##evname(ftrace_profile_##evname);                      \
	}                                                                                     \
	static void ftrace_profile_disable_##evname(void)                                             \
	{                                                                                     \
		unregister_trace_##evname(ftrace_profile_##evname);                           \
	}                                                                                     \
	ftrace_event_call event_##evname = {                                                  \
		.name = #evname,                                                              \
		.system = #group,                                                             \
		.event = &ftrace_event_type_##evname,                                         \
		.regfunc = ftrace_raw_reg_event_##evname,                                     \
		.unregfunc = ftrace_raw_unreg_event_##evname,                                 \
		.raw_init = ftrace_raw_init_event_##evname,                                   \
		.show_format = ftrace_format_##evname,                                        \
		.define_fields = ftrace_define_fields_##evname,                               \
		.profile_count = -1,                                                          \
		.profile_enable = ftrace_profile_enable_##evname,                             \
		.profile_disable = ftrace_profile_disable_##evname,                           \
		FTRACE_EVENT_DECLARATION(fields_, fmt, args),                                 \
	};                                                                                    \
	FTRACE_EVENT_LISTED(evname)

// An event whose text comes from a printer it shares with events of the same layout:
// PRINTER(iter, call) writes the line.
#define DEFINE_TRACE_EVENT_PRINTED_BY(group, evname, fields_, fmt, args, printer)             \
	static print_line_t ftrace_raw_output_##evname(trace_iterator *iter, int)             \
	{                                                                                     \
		return printer(iter, &event_##evname);                                        \
	}                                                                                     \
	DEFINE_TRACE_EVENT(group, evname, fields_, fmt, args)

#define EVENT_FIELD(rec, type, member, is_signed)                                             \
	{type, #member, (int)offsetof(rec, member), (int)sizeof(((rec *)nullptr)->member), is_signed}
