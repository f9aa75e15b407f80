// The tracers' own record kinds as events of the "ftrace" group: their layouts in the format
// files and their fields for filters. They have no probe and no switch: the tracers write the
// records and offer each to its event's filter.
#include "trace.h"

#include <quorv/compiler.h>
#include <quorv/kernel.h>

namespace {

// A record's variable-length tail: described in the format text, not a field.
struct export_tail {
	// Type and name as one piece of text, such as "u32 buf", placed after "field:" in the format
	// file.
	const char *decl;
	unsigned offset;
};

// Only makes the field list valid and empty, which it must be before fields are linked into it.
// There is no probe to set up, so it cannot fail.
int ftrace_raw_init_event(ftrace_event_call *call)
{
	INIT_LIST_HEAD(&call->fields);
	return 0;
}

// The stored print format carries its own quotes.
int ftrace_format_event(ftrace_event_call *call, trace_seq *s)
{
	// A return of 0 means the text did not fit in the sequence; it is passed on at once, so that
	// no later part follows a missing one.
	if (!ftrace_event_show_fields(call, s))
		return 0;
	// Null for events whose records have a fixed layout.
	auto *tail = (const export_tail *)call->data;
	// The size is given as 0 because the length differs from record to record; the offset tells a
	// reader where the tail begins.
	if (tail && !trace_seq_printf(s, "\tfield:%s;\toffset:%u;\tsize:0;\n", tail->decl, tail->offset))
		return 0;
	// The comma is added here, so an event needs at least one argument. For the function event the
	// line reads: print fmt: " %lx <-- %lx", REC->ip, REC->parent_ip.
	return trace_seq_printf(s, "\nprint fmt: %s, %s\n", call->print_fmt, call->print_args);
}

// A field of record kind rec at the place and size the compiler gives it.
#define F(rec, member, type, is_signed) \
	{type, #member, (int)offsetof(rec, member), (int)sizeof(rec::member), is_signed}

// The field name is the member's own name turned into text, so renaming a member in the record
// also changes what filters and the format file call it.
const ftrace_event_field_desc function_fields[] = {
	F(ftrace_entry, ip, "unsigned long", 0),
	F(ftrace_entry, parent_ip, "unsigned long", 0),
};
const ftrace_event_field_desc funcgraph_entry_fields[] = {
	F(ftrace_graph_ent_entry, func, "unsigned long", 0),
	F(ftrace_graph_ent_entry, depth, "int", 1),
};
const ftrace_event_field_desc funcgraph_exit_fields[] = {
	F(ftrace_graph_ret_entry, func, "unsigned long", 0),
	F(ftrace_graph_ret_entry, calltime, "unsigned long long", 0),
	F(ftrace_graph_ret_entry, rettime, "unsigned long long", 0),
	F(ftrace_graph_ret_entry, overrun, "unsigned long", 0),
	F(ftrace_graph_ret_entry, depth, "int", 1),
};
// Shared by context_switch and wakeup, which have the same record layout and differ in their type
// number and in the arrow of their print format.
const ftrace_event_field_desc ctx_fields[] = {
	F(ctx_switch_entry, prev_pid, "unsigned int", 0),
	F(ctx_switch_entry, prev_prio, "unsigned char", 0),
	F(ctx_switch_entry, prev_state, "unsigned char", 0),
	F(ctx_switch_entry, next_pid, "unsigned int", 0),
	F(ctx_switch_entry, next_prio, "unsigned char", 0),
	F(ctx_switch_entry, next_state, "unsigned char", 0),
	F(ctx_switch_entry, next_cpu, "unsigned int", 0),
};
const ftrace_event_field_desc special_fields[] = {
	F(special_entry, arg1, "unsigned long", 0),
	F(special_entry, arg2, "unsigned long", 0),
	F(special_entry, arg3, "unsigned long", 0),
};
// The whole array is one field, and its type text shows the macro's name, not its value; the
// number of bytes is in the size.
const ftrace_event_field_desc kernel_stack_fields[] = {
	F(stack_entry, caller, "unsigned long[FTRACE_STACK_ENTRIES]", 0),
};
// tgid can be read as a field although the print format shows only the callers.
const ftrace_event_field_desc user_stack_fields[] = {
	F(userstack_entry, tgid, "unsigned int", 0),
	F(userstack_entry, caller, "unsigned long[FTRACE_STACK_ENTRIES]", 0),
};
// The arguments that follow fmt are not listed, since their number varies; bprint_tail describes
// them.
const ftrace_event_field_desc bprint_fields[] = {
	F(bprint_entry, ip, "unsigned long", 0),
	F(bprint_entry, fmt, "const char *", 0),
};
const ftrace_event_field_desc print_fields[] = {
	F(print_entry, ip, "unsigned long", 0),
};
// phys may be wider than a long, depending on the configuration. Its size here follows the type,
// and the print arguments cast it to unsigned long to suit %lx.
const ftrace_event_field_desc mmiotrace_rw_fields[] = {
	F(trace_mmiotrace_rw, phys, "resource_size_t", 0),
	F(trace_mmiotrace_rw, value, "unsigned long", 0),
	F(trace_mmiotrace_rw, pc, "unsigned long", 0),
	F(trace_mmiotrace_rw, map_id, "int", 1),
	F(trace_mmiotrace_rw, opcode, "unsigned char", 0),
	F(trace_mmiotrace_rw, width, "unsigned char", 0),
};
const ftrace_event_field_desc mmiotrace_map_fields[] = {
	F(trace_mmiotrace_map, phys, "resource_size_t", 0),
	F(trace_mmiotrace_map, virt, "unsigned long", 0),
	F(trace_mmiotrace_map, len, "unsigned long", 0),
	F(trace_mmiotrace_map, map_id, "int", 1),
	F(trace_mmiotrace_map, opcode, "unsigned char", 0),
};

// The boot records nest the tracer's report: the field is named after its member there.
#define F_BOOT(rec, report, member, type, is_signed)                                              \
	{type, #member, (int)(offsetof(rec, report) + offsetof(decltype(rec::report), member)),     \
	 (int)sizeof(decltype(rec::report)::member), is_signed}

// The offset is the sum of two: a member 4 bytes into a report that starts at 12 is listed at 16.
// Filters name it plainly, as caller and not boot_call.caller.
const ftrace_event_field_desc boot_call_fields[] = {
	F_BOOT(boot_call_record, boot_call, caller, "pid_t", 1),
	F_BOOT(boot_call_record, boot_call, func, "char[KSYM_SYMBOL_LEN]", 0),
};
const ftrace_event_field_desc boot_ret_fields[] = {
	F_BOOT(boot_ret_record, boot_ret, func, "char[KSYM_SYMBOL_LEN]", 0),
	F_BOOT(boot_ret_record, boot_ret, result, "int", 1),
	F_BOOT(boot_ret_record, boot_ret, duration, "unsigned long", 0),
};
#undef F_BOOT

// The +1 in the type text is shown as written; the evaluated length comes from sizeof.
const ftrace_event_field_desc branch_fields[] = {
	F(trace_branch, line, "unsigned int", 0),
	F(trace_branch, func, "char[TRACE_FUNC_SIZE+1]", 0),
	F(trace_branch, file, "char[TRACE_FILE_SIZE+1]", 0),
	F(trace_branch, correct, "char", 1),
};
const ftrace_event_field_desc hw_branch_fields[] = {
	F(hw_branch_entry, from, "u64", 0),
	F(hw_branch_entry, to, "u64", 0),
};
const ftrace_event_field_desc kmem_alloc_fields[] = {
	F(kmemtrace_alloc_entry, type_id, "enum kmemtrace_type_id", 0),
	F(kmemtrace_alloc_entry, call_site, "unsigned long", 0),
	F(kmemtrace_alloc_entry, ptr, "const void *", 0),
	F(kmemtrace_alloc_entry, bytes_req, "size_t", 0),
	F(kmemtrace_alloc_entry, bytes_alloc, "size_t", 0),
	F(kmemtrace_alloc_entry, gfp_flags, "gfp_t", 0),
	F(kmemtrace_alloc_entry, node, "int", 1),
};
// The same three leading fields as kmem_alloc; the sizes, flags and node belong to allocations
// only.
const ftrace_event_field_desc kmem_free_fields[] = {
	F(kmemtrace_free_entry, type_id, "enum kmemtrace_type_id", 0),
	F(kmemtrace_free_entry, call_site, "unsigned long", 0),
	F(kmemtrace_free_entry, ptr, "const void *", 0),
};

#undef F

// The element type tells a reader that the tail is a row of 32-bit words, whereas the tail of
// print is text.
const export_tail bprint_tail = {"u32 buf", offsetof(bprint_entry, buf)};
const export_tail print_tail = {"char buf", offsetof(print_entry, buf)};

// The quotes and backslashes are escaped so that the format file shows C source: two adjacent
// string literals, with \n and \t still spelled out, which a reader joins as C does.
const char stack_fmt[] = "\"\\t=> (%08lx)\\n\\t=> (%08lx)\\n\\t=> (%08lx)\\n\\t=> (%08lx)\\n\" "
			 "\"\\t=> (%08lx)\\n\\t=> (%08lx)\\n\\t=> (%08lx)\\n\\t=> (%08lx)\\n\"";
// Eight arguments for the eight conversions in stack_fmt. FTRACE_STACK_ENTRIES must therefore be
// at least 8, and both strings must change together if more callers are to be shown.
const char stack_args[] = "REC->caller[0], REC->caller[1], REC->caller[2], REC->caller[3], "
			  "REC->caller[4], REC->caller[5], REC->caller[6], REC->caller[7]";
// Seven arguments, in the order of the two formats that use them: three for the previous task,
// three for the next and then the CPU, which %03u pads, so CPU 3 appears as [003].
const char ctx_args[] = "REC->prev_pid, REC->prev_prio, REC->prev_state, REC->next_pid, "
			"REC->next_prio, REC->next_state, REC->next_cpu";

}  // namespace

// Defines and lists one event object. The id is the record's own type number, so a reader can
// match a record to its format. The cast drops the const of the tail because data is a plain void
// pointer; ftrace_format_event puts it back, and nothing may write through it. The tail may be
// null, but the format must bring its own quotes.
#define FTRACE_ENTRY(evname, type_id, fields_, tail, fmt, args)                                    \
	ftrace_event_call event_##evname = {                                                       \
		.name = #evname,                                                                   \
		.system = "ftrace",                                                                \
		.id = type_id,                                                                     \
		.raw_init = ftrace_raw_init_event,                                                 \
		.show_format = ftrace_format_event,                                                \
		.define_fields = ftrace_event_define_fields,                                       \
		.data = (void *)(tail),                                                            \
		FTRACE_EVENT_DECLARATION(fields_, fmt, args),                                      \
	};                                                                                         \
	FTRACE_EVENT_LISTED(evname)

extern "C" {

// The formats and arguments below are text for readers of the format file and are not checked by
// the compiler. A renamed member breaks the build in its field table, but the REC-> names here
// have to be updated by hand. Only bprint and print pass a tail, and print also names it in its
// arguments as REC->buf, although buf is not in its field table.
FTRACE_ENTRY(function, TRACE_FN, function_fields, nullptr, "\" %lx <-- %lx\"",
	     "REC->ip, REC->parent_ip")
FTRACE_ENTRY(funcgraph_entry, TRACE_GRAPH_ENT, funcgraph_entry_fields, nullptr,
	     "\"--> %lx (%d)\"", "REC->func, REC->depth")
FTRACE_ENTRY(funcgraph_exit, TRACE_GRAPH_RET, funcgraph_exit_fields, nullptr,
	     "\"<-- %lx (%d) (start: %llx  end: %llx) over: %d\"",
	     "REC->func, REC->depth, REC->calltime, REC->rettime, REC->depth")
FTRACE_ENTRY(context_switch, TRACE_CTX, ctx_fields, nullptr, "\"%u:%u:%u  ==> %u:%u:%u [%03u]\"",
	     ctx_args)
FTRACE_ENTRY(wakeup, TRACE_WAKE, ctx_fields, nullptr, "\"%u:%u:%u  ==+ %u:%u:%u [%03u]\"",
	     ctx_args)
FTRACE_ENTRY(special, TRACE_SPECIAL, special_fields, nullptr, "\"(%08lx) (%08lx) (%08lx)\"",
	     "REC->arg1, REC->arg2, REC->arg3")
FTRACE_ENTRY(kernel_stack, TRACE_STACK, kernel_stack_fields, nullptr, stack_fmt, stack_args)
FTRACE_ENTRY(user_stack, TRACE_USER_STACK, user_stack_fields, nullptr, stack_fmt, stack_args)
FTRACE_ENTRY(bprint, TRACE_BPRINT, bprint_fields, &bprint_tail, "\"%08lx fmt:%p\"",
	     "REC->ip, REC->fmt")
FTRACE_ENTRY(print, TRACE_PRINT, print_fields, &print_tail, "\"%08lx %s\"", "REC->ip, REC->buf")
FTRACE_ENTRY(mmiotrace_rw, TRACE_MMIO_RW, mmiotrace_rw_fields, nullptr,
	     "\"%lx %lx %lx %d %x %x\"",
	     "(unsigned long)REC->phys, REC->value, REC->pc, REC->map_id, REC->opcode, REC->width")
FTRACE_ENTRY(mmiotrace_map, TRACE_MMIO_MAP, mmiotrace_map_fields, nullptr,
	     "\"%lx %lx %lx %d %x\"",
	     "(unsigned long)REC->phys, REC->virt, REC->len, REC->map_id, REC->opcode")
FTRACE_ENTRY(boot_call, TRACE_BOOT_CALL, boot_call_fields, nullptr, "\"%d  %s\"",
	     "REC->caller, REC->func")
FTRACE_ENTRY(boot_ret, TRACE_BOOT_RET, boot_ret_fields, nullptr, "\"%s %d %lx\"",
	     "REC->func, REC->result, REC->duration")
FTRACE_ENTRY(branch, TRACE_BRANCH, branch_fields, nullptr, "\"%u:%s:%s (%u)\"",
	     "REC->line, REC->func, REC->file, REC->correct")
FTRACE_ENTRY(hw_branch, TRACE_HW_BRANCHES, hw_branch_fields, nullptr, "\"from: %llx to: %llx\"",
	     "REC->from, REC->to")
FTRACE_ENTRY(kmem_alloc, TRACE_KMEM_ALLOC, kmem_alloc_fields, nullptr,
	     "\"type:%u call_site:%lx ptr:%p req:%zi alloc:%zi\" \" flags:%x node:%d\"",
	     "REC->type_id, REC->call_site, REC->ptr, REC->bytes_req, REC->bytes_alloc, "
	     "REC->gfp_flags, REC->node")
FTRACE_ENTRY(kmem_free, TRACE_KMEM_FREE, kmem_free_fields, nullptr,
	     "\"type:%u call_site:%lx ptr:%p\"", "REC->type_id, REC->call_site, REC->ptr")

}  // extern "C"
