// Trace events: an event's type number, and switching events on and off.
#include "trace_events.h"

#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

int ftrace_event_raw_init(ftrace_event_call *call)
{
	int id = register_ftrace_event(call->event);
	if (!id)
		return -ENODEV;
	call->id = id;
	INIT_LIST_HEAD(&call->fields);
	return 0;
}
EXPORT_SYMBOL(ftrace_event_raw_init);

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

print_line_t event_output_printf(trace_iterator *iter, ftrace_event_call *call, const char *fmt, ...)
{
	trace_seq *s = &iter->seq;
	unsigned int start = s->len;
	va_list args;
	va_start(args, fmt);
	int ok = trace_seq_printf(s, "%s: ", call->name) && trace_seq_vprintf(s, fmt, args) &&
		 trace_seq_putc(s, '\n');
	va_end(args);
	if (ok)
		return TRACE_TYPE_HANDLED;
	s->len = start;  // the line goes whole or not at all
	return TRACE_TYPE_PARTIAL_LINE;
}

}  // extern "C"
