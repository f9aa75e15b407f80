// The irq group: interrupt handlers and soft-interrupt actions as trace events.
#include "trace_events.h"

#include <quorv/interrupt.h>
#include <quorv/string.h>
#include <trace/irq.h>

namespace {

// The field table below describes this layout to readers, so a member moved here must move there
// too. The bytes of the name follow the struct, from offset 20, and __data_loc_name is how the
// printer finds them.
struct ftrace_raw_irq_handler_entry {
	trace_entry ent;
	int irq;
	u32 __data_loc_name;  // the handler's name
};
// 12 bytes of trace_entry and two 4-byte members. The table gives offset 16 for the name by hand,
// so a change of size here must be carried over to it.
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

// The ~0UL entry with a null name ends the table. SOFTIRQ_ARGS repeats the pairs as text, so an
// entry added here has to be added there as well.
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
	// The terminator is counted and stored, so the printer can read the bytes as a C string. A
	// name of 5 letters adds 6 bytes to the 20 of the struct, a request for 26.
	size_t len = strlen(action->name) + 1;
	event_write<ftrace_raw_irq_handler_entry> w(&event_irq_handler_entry,
				sizeof(ftrace_raw_irq_handler_entry) + len);
	auto *entry = w.rec;
	// A null rec means there is no record to fill; the event is then dropped without a commit.
	if (!entry)
		return;
	entry->irq = irq;
	// The text is copied into the record because the irqaction may be gone by the time the trace
	// is read.
	entry->__data_loc_name = event_put_str(entry, sizeof(*entry), action->name, len);
	w.commit();
}

print_line_t ftrace_raw_output_irq_handler_entry(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_irq_handler_entry>(iter, &event_irq_handler_entry);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_irq_handler_entry, "irq=%d handler=%s", f->irq,
				   event_get_str(f, f->__data_loc_name));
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
	auto *f = event_output_record<ftrace_raw_irq_handler_exit>(iter, &event_irq_handler_exit);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_irq_handler_exit, "irq=%d return=%s", f->irq,
				   f->ret ? "handled" : "unhandled");
}

void softirq_record(ftrace_event_call *call, softirq_action *h, softirq_action *vec)
{
	event_write<ftrace_raw_softirq> w(call);
	auto *entry = w.rec;
	if (!entry)
		return;
	// The action is an element of the array vec, so the pointer difference is its index: h at
	// &vec[3] stores 3.
	entry->vec = (int)(h - vec);
	w.commit();
}

// Takes the call as a parameter so that both soft-interrupt events can share it. They have no
// output function of their own, so the definitions below pass this one by name.
print_line_t softirq_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_softirq>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	const char *action = ftrace_print_symbols_seq(ftrace_event_seq(), (unsigned long)f->vec,
						      softirq_names);
	return event_output_printf(iter, call, "softirq=%d action=%s", f->vec, action);
}

void ftrace_raw_event_softirq_entry(softirq_action *h, softirq_action *vec)
{
	softirq_record(&event_softirq_entry, h, vec);
}
void ftrace_raw_event_softirq_exit(softirq_action *h, softirq_action *vec)
{
	softirq_record(&event_softirq_exit, h, vec);
}

}  // namespace

extern "C" {

#define SOFTIRQ_ARGS                                                                          \
	"REC->vec, __print_symbolic(REC->vec, { HI_SOFTIRQ, \"HI\" }, { TIMER_SOFTIRQ, "         \
	"\"TIMER\" }, { NET_TX_SOFTIRQ, \"NET_TX\" }, { NET_RX_SOFTIRQ, \"NET_RX\" }, "          \
	"{ BLOCK_SOFTIRQ, \"BLOCK\" }, { BLOCK_IOPOLL_SOFTIRQ, \"BLOCK_IOPOLL\" }, "             \
	"{ TASKLET_SOFTIRQ, \"TASKLET\" }, { SCHED_SOFTIRQ, \"SCHED\" }, { HRTIMER_SOFTIRQ, "    \
	"\"HRTIMER\" }, { RCU_SOFTIRQ, \"RCU\" })"

// The format and argument strings restate the printers above for readers that decode raw records,
// so a change to one text must be made in the other.
DEFINE_TRACE_EVENT_PRINTED_BY(irq, softirq_exit, softirq_fields, "softirq=%d action=%s",
		   SOFTIRQ_ARGS, softirq_output)
DEFINE_TRACE_EVENT_PRINTED_BY(irq, softirq_entry, softirq_fields, "softirq=%d action=%s",
		   SOFTIRQ_ARGS, softirq_output)
DEFINE_TRACE_EVENT(irq, irq_handler_exit, irq_handler_exit_fields, "irq=%d return=%s",
		   "REC->irq, REC->ret ? \"handled\" : \"unhandled\"")
DEFINE_TRACE_EVENT(irq, irq_handler_entry, irq_handler_entry_fields, "irq=%d handler=%s",
		   "REC->irq, __get_str(name)")

}  // extern "C"
