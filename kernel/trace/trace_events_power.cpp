// The power group: idle states entered and left, and frequency changes, as trace events.
#include "trace_events.h"

#include <trace/power.h>

namespace {

// A type and a state, widened; power_end keeps only the first, a fixed marker.
struct ftrace_raw_power {
	trace_entry ent;
	// With 4-byte alignment for u64 this sits at offset 12, straight after the header, and state
	// follows at 20.
	u64 type;
	u64 state;
};
// Cutting the record off where state begins gives 12 + 8 = 20 bytes, so power_end shares the
// struct without storing a state.
constexpr size_t power_end_size = offsetof(ftrace_raw_power, state);
static_assert(power_end_size == 20 && sizeof(ftrace_raw_power) == 28);

const ftrace_event_field_desc power_fields[] = {
	EVENT_FIELD(ftrace_raw_power, "u64", type, 0),
	EVENT_FIELD(ftrace_raw_power, "u64", state, 0),
};
// The same bytes as type, published under the name dummy; the format text of power_end therefore
// says REC->dummy, though no such member exists.
const ftrace_event_field_desc power_end_fields[] = {
	{"u64", "dummy", (int)offsetof(ftrace_raw_power, type), 8, 0},
};

// SIZE must match the field table the event is defined with: the full size for power_fields,
// power_end_size for power_end_fields.
void power_record(ftrace_event_call *call, u64 type, u64 state, size_t size)
{
	event_write<ftrace_raw_power> w(call, size);
	if (!w.rec)
		return;
	w.rec->type = type;
	// A short record ends before state, so storing it would write beyond the space asked for.
	if (size == sizeof(ftrace_raw_power))
		w.rec->state = state;
	w.commit();
}

print_line_t power_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_power>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// The address of the field table tells the short record from the full one, and state must not
	// be read from a short one. Its marker prints as dummy=65535.
	if (call->field_descs == power_end_fields)
		return event_output_printf(iter, call, "dummy=%lu", (unsigned long)f->type);
	// The casts fit %lu and lose nothing, as both values began as unsigned int.
	return event_output_printf(iter, call, "type=%lu state=%lu", (unsigned long)f->type,
				   (unsigned long)f->state);
}

void ftrace_raw_event_power_start(unsigned int type, unsigned int state)
{
	power_record(&event_power_start, type, state, sizeof(ftrace_raw_power));
}
void ftrace_raw_event_power_frequency(unsigned int type, unsigned int state)
{
	power_record(&event_power_frequency, type, state, sizeof(ftrace_raw_power));
}
// The argument carries nothing: every record holds the same marker.
void ftrace_raw_event_power_end(int)
{
	power_record(&event_power_end, 0xffff, 0, power_end_size);
}

}  // namespace

extern "C" {

DEFINE_TRACE_EVENT_PRINTED_BY(power, power_frequency, power_fields, "type=%lu state=%lu",
		   "(unsigned long)REC->type, (unsigned long) REC->state", power_output)
DEFINE_TRACE_EVENT_PRINTED_BY(power, power_end, power_end_fields, "dummy=%lu",
		   "(unsigned long)REC->dummy", power_output)
DEFINE_TRACE_EVENT_PRINTED_BY(power, power_start, power_fields, "type=%lu state=%lu",
		   "(unsigned long)REC->type, (unsigned long)REC->state", power_output)

}  // extern "C"
