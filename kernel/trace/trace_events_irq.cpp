// The irq group: interrupt handlers and soft-interrupt actions as trace events.
#include "trace_events.h"

#include <quorv/interrupt.h>
#include <quorv/string.h>
#include <trace/irq.h>

namespace {

struct ftrace_raw_irq_handler_entry {
	trace_entry ent;
	int irq;
	u32 __data_loc_name;  // the handler's name: offset in the low half, length in the high
	char __data[];
};
static_assert(sizeof(ftrace_raw_irq_handler_entry) == 20);

struct ftrace_raw_irq_handler_exit {
	trace_entry ent;
	int irq;
	int ret;
};
static_assert(sizeof(ftrace_raw_irq_handler_exit) == 20);

struct ftrace_raw_softirq {
	trace_entry ent;
	int vec;
};
static_assert(sizeof(ftrace_raw_softirq) == 16);

const ftrace_event_field_desc irq_handler_entry_fields[] = {
	EVENT_FIELD(ftrace_raw_irq_handler_entry, "int", irq, 1),
	{"__data_loc char[]", "name", 16, 4, 0},
};
const ftrace_event_field_desc irq_handler_exit_fields[] = {
	EVENT_FIELD(ftrace_raw_irq_handler_exit, "int", irq, 1),
	EVENT_FIELD(ftrace_raw_irq_handler_exit, "int", ret, 1),
};
const ftrace_event_field_desc softirq_fields[] = {
	EVENT_FIELD(ftrace_raw_softirq, "int", vec, 1),
};

const trace_print_flags softirq_names[] = {
	{HI_SOFTIRQ, "HI"},           {TIMER_SOFTIRQ, "TIMER"},
	{NET_TX_SOFTIRQ, "NET_TX"},   {NET_RX_SOFTIRQ, "NET_RX"},
	{BLOCK_SOFTIRQ, "BLOCK"},     {BLOCK_IOPOLL_SOFTIRQ, "BLOCK_IOPOLL"},
	{TASKLET_SOFTIRQ, "TASKLET"}, {SCHED_SOFTIRQ, "SCHED"},
	{HRTIMER_SOFTIRQ, "HRTIMER"}, {RCU_SOFTIRQ, "RCU"},
	{~0UL, nullptr},
};

void ftrace_raw_event_irq_handler_entry(int irq, irqaction *action)
{
	size_t len = strlen(action->name) + 1;
	event_write<ftrace_raw_irq_handler_entry> w(&event_irq_handler_entry,
				sizeof(ftrace_raw_irq_handler_entry) + len);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->irq = irq;
	entry->__data_loc_name = (u32)(len << 16) | (u32)offsetof(ftrace_raw_irq_handler_entry, __data);
	memcpy(entry->__data, action->name, len);
	w.commit();
}

print_line_t ftrace_raw_output_irq_handler_entry(trace_iterator *iter, int)
{
	if (!event_output_start(iter, &event_irq_handler_entry))
		return TRACE_TYPE_UNHANDLED;
	auto *field = (ftrace_raw_irq_handler_entry *)iter->ent;
	const char *name = (const char *)field + (field->__data_loc_name & 0xffff);
	if (!trace_seq_printf(&iter->seq, "%s: irq=%d handler=%s\n", event_irq_handler_entry.name,
			      field->irq, name))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

void ftrace_raw_event_irq_handler_exit(int irq, irqaction *, int ret)
{
	event_write<ftrace_raw_irq_handler_exit> w(&event_irq_handler_exit);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->irq = irq;
	entry->ret = ret;
	w.commit();
}

print_line_t ftrace_raw_output_irq_handler_exit(trace_iterator *iter, int)
{
	if (!event_output_start(iter, &event_irq_handler_exit))
		return TRACE_TYPE_UNHANDLED;
	auto *field = (ftrace_raw_irq_handler_exit *)iter->ent;
	if (!trace_seq_printf(&iter->seq, "%s: irq=%d return=%s\n", event_irq_handler_exit.name,
			      field->irq, field->ret ? "handled" : "unhandled"))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

void softirq_record(ftrace_event_call *call, softirq_action *h, softirq_action *vec)
{
	event_write<ftrace_raw_softirq> w(call);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->vec = (int)(h - vec);
	w.commit();
}

print_line_t softirq_output(trace_iterator *iter, ftrace_event_call *call)
{
	if (!event_output_start(iter, call))
		return TRACE_TYPE_UNHANDLED;
	auto *field = (ftrace_raw_softirq *)iter->ent;
	const char *action = ftrace_print_symbols_seq(ftrace_event_seq(), (unsigned long)field->vec,
						      softirq_names);
	if (!trace_seq_printf(&iter->seq, "%s: softirq=%d action=%s\n", call->name, field->vec,
			      action))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

void ftrace_raw_event_softirq_entry(softirq_action *h, softirq_action *vec)
{
	softirq_record(&event_softirq_entry, h, vec);
}
print_line_t ftrace_raw_output_softirq_entry(trace_iterator *iter, int)
{
	return softirq_output(iter, &event_softirq_entry);
}
void ftrace_raw_event_softirq_exit(softirq_action *h, softirq_action *vec)
{
	softirq_record(&event_softirq_exit, h, vec);
}
print_line_t ftrace_raw_output_softirq_exit(trace_iterator *iter, int)
{
	return softirq_output(iter, &event_softirq_exit);
}

}  // namespace

extern "C" {

#define SOFTIRQ_ARGS                                                                          \
	"REC->vec, __print_symbolic(REC->vec, { HI_SOFTIRQ, \"HI\" }, { TIMER_SOFTIRQ, "         \
	"\"TIMER\" }, { NET_TX_SOFTIRQ, \"NET_TX\" }, { NET_RX_SOFTIRQ, \"NET_RX\" }, "          \
	"{ BLOCK_SOFTIRQ, \"BLOCK\" }, { BLOCK_IOPOLL_SOFTIRQ, \"BLOCK_IOPOLL\" }, "             \
	"{ TASKLET_SOFTIRQ, \"TASKLET\" }, { SCHED_SOFTIRQ, \"SCHED\" }, { HRTIMER_SOFTIRQ, "    \
	"\"HRTIMER\" }, { RCU_SOFTIRQ, \"RCU\" })"

DEFINE_TRACE_EVENT(irq, softirq_exit, softirq_fields, "softirq=%d action=%s", SOFTIRQ_ARGS)
DEFINE_TRACE_EVENT(irq, softirq_entry, softirq_fields, "softirq=%d action=%s", SOFTIRQ_ARGS)
DEFINE_TRACE_EVENT(irq, irq_handler_exit, irq_handler_exit_fields, "irq=%d return=%s",
		   "REC->irq, REC->ret ? \"handled\" : \"unhandled\"")
DEFINE_TRACE_EVENT(irq, irq_handler_entry, irq_handler_entry_fields, "irq=%d handler=%s",
		   "REC->irq, __get_str(name)")

}  // extern "C"
