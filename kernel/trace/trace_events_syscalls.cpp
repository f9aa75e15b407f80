// The syscalls group: every system call's entry and exit as trace events.
#include "trace_events.h"

#include <asm/ptrace.h>
#include <quorv/string.h>
#include <trace/syscall.h>

namespace {

// The entry probe saves the call number and six argument registers, the exit probe saves the
// number and the result, and each event has a printer that formats the saved record. Entry is
// handed the number by its caller, while exit has to recover it from the register frame. Nothing
// is kept between the two, so either event can be recorded without the other.
struct ftrace_raw_sys_enter {
	trace_entry ent;
	long id;
	// Six slots are filled whatever the call takes: for a call with two arguments, the last four
	// show what the registers happened to hold.
	unsigned long args[6];
};
static_assert(sizeof(ftrace_raw_sys_enter) == 40);

struct ftrace_raw_sys_exit {
	trace_entry ent;
	long id;
	long ret;
};
// With 4-byte longs this is 12 + 4 + 4 = 20.
static_assert(sizeof(ftrace_raw_sys_exit) == 20);

const ftrace_event_field_desc sys_enter_fields[] = {
	EVENT_FIELD(ftrace_raw_sys_enter, "long", id, 1),
	EVENT_FIELD(ftrace_raw_sys_enter, "unsigned long[6]", args, 0),
};
const ftrace_event_field_desc sys_exit_fields[] = {
	EVENT_FIELD(ftrace_raw_sys_exit, "long", id, 1),
	EVENT_FIELD(ftrace_raw_sys_exit, "long", ret, 1),
};

void ftrace_raw_event_sys_enter(pt_regs *regs, long id)
{
	event_write<ftrace_raw_sys_enter> w(&event_sys_enter);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->id = id;
	// The six argument registers, bx to bp, lie one after another in the frame.
	memcpy(entry->args, &regs->bx, sizeof(entry->args));
	w.commit();
}

print_line_t ftrace_raw_output_sys_enter(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_sys_enter>(iter, &event_sys_enter);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_sys_enter, "NR %ld (%lx, %lx, %lx, %lx, %lx, %lx)", f->id,
				   f->args[0], f->args[1], f->args[2], f->args[3], f->args[4], f->args[5]);
}

void ftrace_raw_event_sys_exit(pt_regs *regs, long ret)
{
	event_write<ftrace_raw_sys_exit> w(&event_sys_exit);
	auto *entry = w.rec;
	if (!entry)
		return;
	// At exit ax carries the result, while orig_ax still has the call number. The cast makes it
	// signed like the id field, so 0xffffffff is recorded as -1.
	entry->id = (long)regs->orig_ax;
	entry->ret = ret;
	w.commit();
}

print_line_t ftrace_raw_output_sys_exit(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_sys_exit>(iter, &event_sys_exit);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// The result is signed, so a failed call shows its negative error code, as in "NR 5 = -2".
	return event_output_printf(iter, &event_sys_exit, "NR %ld = %ld", f->id, f->ret);
}

}  // namespace

extern "C" {

DEFINE_TRACE_EVENT(syscalls, sys_exit, sys_exit_fields, "NR %ld = %ld", "REC->id, REC->ret")
DEFINE_TRACE_EVENT(syscalls, sys_enter, sys_enter_fields, "NR %ld (%lx, %lx, %lx, %lx, %lx, %lx)",
		   "REC->id, REC->args[0], REC->args[1], REC->args[2], REC->args[3], "
		   "REC->args[4], REC->args[5]")

}  // extern "C"
