// The field lists and format texts every declared event shares, and the event list: what
// filters need of events, without the switching and recording behind them.
#include "trace_filter.h"

#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {
LIST_HEAD(ftrace_events);
DEFINE_MUTEX(event_mutex);
}

extern "C" int filter_assign_type(const char *type)
{
	if (strstr(type, "__data_loc") && strstr(type, "char"))
		return FILTER_DYN_STRING;
	if (strchr(type, '[') && strstr(type, "char"))
		return FILTER_STATIC_STRING;
	return FILTER_OTHER;
}

namespace {

// "char[16]" with name "comm" is declared as "char comm[16]".
int print_field_decl(trace_seq *s, const char *type, const char *name)
{
	const char *bracket = strchr(type, '[');
	if (bracket && !strstr(type, "__data_loc"))
		return trace_seq_printf(s, "%.*s %s%s", (int)(bracket - type), type, name, bracket);
	return trace_seq_printf(s, "%s %s", type, name);
}

}  // namespace

extern "C" {

int trace_define_field(ftrace_event_call *call, const char *type, const char *name, int offset,
		       int size, int is_signed, int filter_type)
{
	auto *field = (ftrace_event_field *)kzalloc(sizeof(ftrace_event_field), GFP_KERNEL);
	if (!field)
		return -ENOMEM;
	field->name = kstrdup(name, GFP_KERNEL);
	field->type = kstrdup(type, GFP_KERNEL);
	if (!field->name || !field->type) {
		kfree(field->name);
		kfree(field->type);
		kfree(field);
		return -ENOMEM;
	}
	field->filter_type = filter_type == FILTER_OTHER ? filter_assign_type(type) : filter_type;
	field->offset = offset;
	field->size = size;
	field->is_signed = is_signed;
	list_add(&field->link, &call->fields);
	return 0;
}
EXPORT_SYMBOL(trace_define_field);

int trace_define_common_fields(ftrace_event_call *call)
{
	static const ftrace_event_field_desc common[] = {
		{"unsigned short", "common_type", 0, 2, 0},
		{"unsigned char", "common_flags", 2, 1, 0},
		{"unsigned char", "common_preempt_count", 3, 1, 0},
		{"int", "common_pid", 4, 4, 1},
		{"int", "common_lock_depth", 8, 4, 1},
	};
	for (const ftrace_event_field_desc &f : common) {
		int ret = trace_define_field(call, f.type, f.name, f.offset, f.size, f.is_signed,
					     FILTER_OTHER);
		if (ret)
			return ret;
	}
	return 0;
}
EXPORT_SYMBOL(trace_define_common_fields);

int ftrace_event_show_fields(ftrace_event_call *call, trace_seq *s)
{
	for (unsigned i = 0; i < call->nr_fields; i++) {
		const ftrace_event_field_desc &f = call->field_descs[i];
		if (!trace_seq_printf(s, "\tfield:") || !print_field_decl(s, f.type, f.name) ||
		    !trace_seq_printf(s, ";\toffset:%u;\tsize:%u;\n", (unsigned)f.offset,
				      (unsigned)f.size))
			return 0;
	}
	return 1;
}

int ftrace_event_show_format(ftrace_event_call *call, trace_seq *s)
{
	return ftrace_event_show_fields(call, s) &&
	       trace_seq_printf(s, "\nprint fmt: \"%s\", %s\n", call->print_fmt, call->print_args);
}
EXPORT_SYMBOL(ftrace_event_show_format);

int ftrace_event_define_fields(ftrace_event_call *call)
{
	int ret = trace_define_common_fields(call);
	for (unsigned i = 0; !ret && i < call->nr_fields; i++) {
		const ftrace_event_field_desc &f = call->field_descs[i];
		ret = trace_define_field(call, f.type, f.name, f.offset, f.size, f.is_signed,
					 FILTER_OTHER);
	}
	return ret;
}
EXPORT_SYMBOL(ftrace_event_define_fields);

}  // extern "C"
