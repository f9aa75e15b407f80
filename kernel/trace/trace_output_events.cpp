// The printers of the record kinds the tracing core writes itself.
#include "trace.h"

#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/printk.h>

namespace {

// Prints the record kinds built into the tracing core in up to four forms: text, raw numbers,
// hexadecimal and binary. init_events registers one trace_event per kind at boot; after that the
// line printer finds it by type and calls the form it wants. A printer casts iter->ent to its
// record type, appends to iter->seq and reports a partial line if the text did not fit. Context
// switches and wakeups share one layout and one set of routines, told apart by a marker, and the
// stack records borrow the special record's printers for their other forms.
template <typename T>
T *entry_as(trace_iterator *iter, int type)
{
	// A mismatch only warns and the cast goes ahead, so the record must really have the layout of
	// T.
	WARN_ON(iter->ent->type != type);
	return (T *)iter->ent;
}

// ok is the result of a trace_seq call, where 0 means that the text did not fit.
print_line_t partial(int ok) { return ok ? TRACE_TYPE_HANDLED : TRACE_TYPE_PARTIAL_LINE; }

print_line_t trace_fn_trace(trace_iterator *iter, int flags)
{
	auto *field = entry_as<ftrace_entry>(iter, TRACE_FN);
	trace_seq *s = &iter->seq;
	if (!seq_print_ip_sym(s, field->ip, (unsigned long)flags))
		return TRACE_TYPE_PARTIAL_LINE;
	// The parent is shown only if the option is on and an address was recorded; otherwise the line
	// ends after the function.
	if ((flags & TRACE_ITER_PRINT_PARENT) && field->parent_ip) {
		if (!trace_seq_printf(s, " <-"))
			return TRACE_TYPE_PARTIAL_LINE;
		if (!seq_print_ip_sym(s, field->parent_ip, (unsigned long)flags))
			return TRACE_TYPE_PARTIAL_LINE;
	}
	return partial(trace_seq_printf(s, "\n"));
}

print_line_t trace_fn_raw(trace_iterator *iter, int)
{
	auto *field = entry_as<ftrace_entry>(iter, TRACE_FN);
	return partial(trace_seq_printf(&iter->seq, "%lx %lx\n", field->ip, field->parent_ip));
}

print_line_t trace_fn_hex(trace_iterator *iter, int)
{
	auto *field = entry_as<ftrace_entry>(iter, TRACE_FN);
	SEQ_PUT_HEX_FIELD_RET(&iter->seq, field->ip);
	SEQ_PUT_HEX_FIELD_RET(&iter->seq, field->parent_ip);
	return TRACE_TYPE_HANDLED;
}

print_line_t trace_fn_bin(trace_iterator *iter, int)
{
	auto *field = entry_as<ftrace_entry>(iter, TRACE_FN);
	SEQ_PUT_FIELD_RET(&iter->seq, field->ip);
	SEQ_PUT_FIELD_RET(&iter->seq, field->parent_ip);
	return TRACE_TYPE_HANDLED;
}

// Index 0 is the running state, and index n + 1 belongs to state bit n.
const char state_to_char[] = "RSDTtZX";

char task_state_char(unsigned long state)
{
	// Zero has no set bit and __builtin_ctzl is undefined for it, so it is answered first.
	if (!state)
		return 'R';
	unsigned bit = (unsigned)__builtin_ctzl(state);
	// The lowest set bit decides: state 2 has bit 1 and gives D, while 64 has bit 6, whose index 7
	// is past the last letter and gives ?. The - 1 leaves out the terminating NUL.
	return bit + 1 < sizeof(state_to_char) - 1 ? state_to_char[bit + 1] : '?';
}

print_line_t trace_ctxwake_print(trace_iterator *iter, const char *delim)
{
	auto *field = (ctx_switch_entry *)iter->ent;
	char comm[16];
	// Only the next task's name is looked up; the previous task is shown by pid alone.
	trace_find_cmdline((int)field->next_pid, comm);
	return partial(trace_seq_printf(&iter->seq, " %5d:%3d:%c %s [%03d] %5d:%3d:%c %s\n",
					(int)field->prev_pid, field->prev_prio,
					task_state_char(field->prev_state), delim,
					(int)field->next_cpu, (int)field->next_pid,
					field->next_prio, task_state_char(field->next_state),
					comm));
}

// An S of 0 stands for a context switch and is replaced by the previous task's state letter;
// wakeups pass '+' to fill that column.
print_line_t trace_ctxwake_raw(trace_iterator *iter, char S)
{
	auto *field = (ctx_switch_entry *)iter->ent;
	if (!S)
		S = task_state_char(field->prev_state);
	return partial(trace_seq_printf(&iter->seq, "%d %d %c %d %d %d %c\n", (int)field->prev_pid,
					field->prev_prio, S, (int)field->next_cpu,
					(int)field->next_pid, field->next_prio,
					task_state_char(field->next_state)));
}

print_line_t trace_ctxwake_hex(trace_iterator *iter, char S)
{
	auto *field = (ctx_switch_entry *)iter->ent;
	if (!S)
		S = task_state_char(field->prev_state);
	// The letter is dumped, not the state number. The cast to unsigned char keeps the widening
	// from extending a sign.
	unsigned next_state = (unsigned char)task_state_char(field->next_state);
	trace_seq *s = &iter->seq;
	SEQ_PUT_HEX_FIELD_RET(s, field->prev_pid);
	SEQ_PUT_HEX_FIELD_RET(s, field->prev_prio);
	SEQ_PUT_HEX_FIELD_RET(s, S);
	SEQ_PUT_HEX_FIELD_RET(s, field->next_cpu);
	SEQ_PUT_HEX_FIELD_RET(s, field->next_pid);
	SEQ_PUT_HEX_FIELD_RET(s, field->next_prio);
	SEQ_PUT_HEX_FIELD_RET(s, next_state);
	return TRACE_TYPE_HANDLED;
}

print_line_t trace_ctx_print(trace_iterator *iter, int)
{
	// Called for its type check alone, since the shared printer makes its own cast.
	entry_as<ctx_switch_entry>(iter, TRACE_CTX);
	return trace_ctxwake_print(iter, "==>");
}
print_line_t trace_wake_print(trace_iterator *iter, int)
{
	entry_as<ctx_switch_entry>(iter, TRACE_WAKE);
	return trace_ctxwake_print(iter, "  +");
}
print_line_t trace_ctx_raw(trace_iterator *iter, int)
{
	entry_as<ctx_switch_entry>(iter, TRACE_CTX);
	return trace_ctxwake_raw(iter, 0);
}
print_line_t trace_wake_raw(trace_iterator *iter, int)
{
	entry_as<ctx_switch_entry>(iter, TRACE_WAKE);
	return trace_ctxwake_raw(iter, '+');
}
print_line_t trace_ctx_hex(trace_iterator *iter, int)
{
	entry_as<ctx_switch_entry>(iter, TRACE_CTX);
	return trace_ctxwake_hex(iter, 0);
}
print_line_t trace_wake_hex(trace_iterator *iter, int)
{
	entry_as<ctx_switch_entry>(iter, TRACE_WAKE);
	return trace_ctxwake_hex(iter, '+');
}

// Serves both switches and wakeups with no marker between them, leaves out next_cpu, and writes
// the states as stored instead of as letters.
print_line_t trace_ctxwake_bin(trace_iterator *iter, int)
{
	auto *field = (ctx_switch_entry *)iter->ent;
	trace_seq *s = &iter->seq;
	SEQ_PUT_FIELD_RET(s, field->prev_pid);
	SEQ_PUT_FIELD_RET(s, field->prev_prio);
	SEQ_PUT_FIELD_RET(s, field->prev_state);
	SEQ_PUT_FIELD_RET(s, field->next_pid);
	SEQ_PUT_FIELD_RET(s, field->next_prio);
	SEQ_PUT_FIELD_RET(s, field->next_state);
	return TRACE_TYPE_HANDLED;
}

// Also the raw form of both stack records, so a change to the layout of special_entry changes what
// their raw output shows.
print_line_t trace_special_print(trace_iterator *iter, int)
{
	auto *field = (special_entry *)iter->ent;  // shared with the stack records
	return partial(trace_seq_printf(&iter->seq, "# %ld %ld %ld\n", (long)field->arg1,
					(long)field->arg2, (long)field->arg3));
}

print_line_t trace_special_hex(trace_iterator *iter, int)
{
	auto *field = (special_entry *)iter->ent;  // shared with the stack records
	SEQ_PUT_HEX_FIELD_RET(&iter->seq, field->arg1);
	SEQ_PUT_HEX_FIELD_RET(&iter->seq, field->arg2);
	SEQ_PUT_HEX_FIELD_RET(&iter->seq, field->arg3);
	return TRACE_TYPE_HANDLED;
}

print_line_t trace_special_bin(trace_iterator *iter, int)
{
	auto *field = (special_entry *)iter->ent;  // shared with the stack records
	SEQ_PUT_FIELD_RET(&iter->seq, field->arg1);
	SEQ_PUT_FIELD_RET(&iter->seq, field->arg2);
	SEQ_PUT_FIELD_RET(&iter->seq, field->arg3);
	return TRACE_TYPE_HANDLED;
}

print_line_t trace_stack_print(trace_iterator *iter, int flags)
{
	auto *field = entry_as<stack_entry>(iter, TRACE_STACK);
	trace_seq *s = &iter->seq;
	// Text already appended stays in the sequence when a later step fails, so the caller has to
	// deal with the unfinished record.
	if (!trace_seq_puts(s, "<stack trace>\n"))
		return TRACE_TYPE_PARTIAL_LINE;
	for (unsigned long ip : field->caller) {
		// Zero ends a kernel stack just as ~0UL does, whereas the user stack printer goes on past
		// a zero. A completely filled array needs no end mark.
		if (!ip || ip == ~0UL)
			break;
		if (!trace_seq_puts(s, " => ") || !seq_print_ip_sym(s, ip, (unsigned long)flags) ||
		    !trace_seq_puts(s, "\n"))
			return TRACE_TYPE_PARTIAL_LINE;
	}
	return TRACE_TYPE_HANDLED;
}

print_line_t trace_user_stack_print(trace_iterator *iter, int flags)
{
	auto *field = entry_as<userstack_entry>(iter, TRACE_USER_STACK);
	trace_seq *s = &iter->seq;
	if (!trace_seq_puts(s, "<user stack trace>\n"))
		return TRACE_TYPE_PARTIAL_LINE;
	return partial(seq_print_userip_objs(field, s, (unsigned long)flags));
}

print_line_t trace_bprint_print(trace_iterator *iter, int flags)
{
	auto *field = entry_as<bprint_entry>(iter, TRACE_BPRINT);
	trace_seq *s = &iter->seq;
	if (!seq_print_ip_sym(s, field->ip, (unsigned long)flags) || !trace_seq_puts(s, ": "))
		return TRACE_TYPE_PARTIAL_LINE;
	// The record keeps a pointer to the format and, in buf, the arguments, so the format string
	// must still exist when the record is printed. No newline is added here; it has to come from
	// the message.
	return partial(trace_seq_bprintf(s, field->fmt, field->buf));
}

print_line_t trace_bprint_raw(trace_iterator *iter, int)
{
	auto *field = entry_as<bprint_entry>(iter, TRACE_BPRINT);
	trace_seq *s = &iter->seq;
	if (!trace_seq_printf(s, ": %lx : ", field->ip))
		return TRACE_TYPE_PARTIAL_LINE;
	return partial(trace_seq_bprintf(s, field->fmt, field->buf));
}

print_line_t trace_print_print(trace_iterator *iter, int flags)
{
	auto *field = entry_as<print_entry>(iter, TRACE_PRINT);
	trace_seq *s = &iter->seq;
	if (!seq_print_ip_sym(s, field->ip, (unsigned long)flags))
		return TRACE_TYPE_PARTIAL_LINE;
	// The text is passed as an argument and not as the format, so percent signs in it are
	// harmless, but it must end with a NUL.
	return partial(trace_seq_printf(s, ": %s", field->buf));
}

print_line_t trace_print_raw(trace_iterator *iter, int)
{
	auto *field = entry_as<print_entry>(iter, TRACE_PRINT);
	return partial(trace_seq_printf(&iter->seq, "# %lx %s", field->ip, field->buf));
}

// The registry links these objects in through their own nodes and fills in missing callbacks, so
// they must be writable and live as long as they are registered.
trace_event trace_fn_event = {
	.type = TRACE_FN, .trace = trace_fn_trace, .raw = trace_fn_raw, .hex = trace_fn_hex,
	.binary = trace_fn_bin};
trace_event trace_ctx_event = {
	.type = TRACE_CTX, .trace = trace_ctx_print, .raw = trace_ctx_raw, .hex = trace_ctx_hex,
	.binary = trace_ctxwake_bin};
trace_event trace_wake_event = {
	.type = TRACE_WAKE, .trace = trace_wake_print, .raw = trace_wake_raw,
	.hex = trace_wake_hex, .binary = trace_ctxwake_bin};
trace_event trace_special_event = {
	.type = TRACE_SPECIAL, .trace = trace_special_print, .raw = trace_special_print,
	.hex = trace_special_hex, .binary = trace_special_bin};
trace_event trace_stack_event = {
	.type = TRACE_STACK, .trace = trace_stack_print, .raw = trace_special_print,
	.hex = trace_special_hex, .binary = trace_special_bin};
trace_event trace_user_stack_event = {
	.type = TRACE_USER_STACK, .trace = trace_user_stack_print, .raw = trace_special_print,
	.hex = trace_special_hex, .binary = trace_special_bin};
// Has no hex or binary form: registration puts trace_nop_print there, so in those modes the
// message itself is not shown.
trace_event trace_bprint_event = {
	.type = TRACE_BPRINT, .trace = trace_bprint_print, .raw = trace_bprint_raw};
trace_event trace_print_event = {
	.type = TRACE_PRINT, .trace = trace_print_print, .raw = trace_print_raw};

trace_event *const events[] = {
	&trace_fn_event,      &trace_ctx_event,        &trace_wake_event,   &trace_special_event,
	&trace_stack_event,   &trace_user_stack_event, &trace_bprint_event, &trace_print_event,
};

}  // namespace

extern "C" {

int init_events(void)
{
	for (trace_event *event : events) {
		// A result of 0 means failure. It is reported and the loop goes on, so one refused event
		// does not keep the others from being registered.
		if (!register_ftrace_event(event)) {
			printk(KERN_WARNING "event %d failed to register\n", event->type);
			WARN_ON_ONCE(1);
		}
	}
	return 0;
}
device_initcall(init_events);

}  // extern "C"
