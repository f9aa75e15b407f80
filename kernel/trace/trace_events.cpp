// Trace events: the operations every declared event shares (field list, format text, type
// number), and switching events on and off.
#include "trace.h"

#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {
LIST_HEAD(ftrace_events);
DEFINE_MUTEX(event_mutex);
}

namespace {

int filter_assign_type(const char *type)
{
	if (strstr(type, "__data_loc") && strstr(type, "char"))
		return FILTER_DYN_STRING;
	if (strchr(type, '[') && strstr(type, "char"))
		return FILTER_STATIC_STRING;
	return FILTER_OTHER;
}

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

int ftrace_event_raw_init(ftrace_event_call *call)
{
	int id = register_ftrace_event(call->event);
	if (!id)
		return -ENODEV;
	call->id = id;
	INIT_LIST_HEAD(&call->fields);
	return 0;
}

int ftrace_event_show_format(ftrace_event_call *call, trace_seq *s)
{
	for (unsigned i = 0; i < call->nr_fields; i++) {
		const ftrace_event_field_desc &f = call->field_descs[i];
		if (!trace_seq_printf(s, "\tfield:") || !print_field_decl(s, f.type, f.name) ||
		    !trace_seq_printf(s, ";\toffset:%u;\tsize:%u;\n", (unsigned)f.offset,
				      (unsigned)f.size))
			return 0;
	}
	return trace_seq_printf(s, "\nprint fmt: \"%s\", %s\n", call->print_fmt, call->print_args);
}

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

// Called with event_mutex held.
int ftrace_event_enable_disable(ftrace_event_call *call, int enable)
{
	if (enable == 1 && !call->enabled) {
		call->enabled = 1;
		tracing_start_cmdline_record();
		int ret = call->regfunc(call->data);
		if (ret) {
			// A probe that could not be attached leaves the event off.
			call->enabled = 0;
			tracing_stop_cmdline_record();
			return ret;
		}
	} else if (enable == 0 && call->enabled) {
		call->enabled = 0;
		tracing_stop_cmdline_record();
		call->unregfunc(call->data);
	}
	return 0;
}

int __ftrace_set_clr_event(const char *match, const char *sub, const char *event, int set)
{
	int ret = -EINVAL;
	mutex_lock(&event_mutex);
	ftrace_event_call *call;
	list_for_each_entry (call, &ftrace_events, list) {
		if (!call->name || !call->regfunc)
			continue;
		if (match && strcmp(match, call->name) && strcmp(match, call->system))
			continue;
		if (sub && strcmp(sub, call->system))
			continue;
		if (event && strcmp(event, call->name))
			continue;
		int err = ftrace_event_enable_disable(call, set);
		// Selected at least once: 0, or the first failure to attach a probe.
		if (ret == -EINVAL || (err && !ret))
			ret = err;
	}
	mutex_unlock(&event_mutex);
	return ret;
}

int ftrace_set_clr_event(char *buf, int set)
{
	char *match = buf, *sub = nullptr, *event = nullptr;
	char *colon = strchr(buf, ':');
	if (colon) {
		*colon = 0;
		match = nullptr;
		sub = buf;
		event = colon + 1;
		if (!*sub || strcmp(sub, "*") == 0)
			sub = nullptr;
		if (!*event || strcmp(event, "*") == 0)
			event = nullptr;
	}
	return __ftrace_set_clr_event(match, sub, event, set);
}

int trace_set_clr_event(const char *system, const char *event, int set)
{
	return __ftrace_set_clr_event(nullptr, system, event, set);
}

}  // extern "C"
