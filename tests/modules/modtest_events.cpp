// A trace event of a module's own, "modtest/modtest_hit": its files come with the module and
// go with it, and while a performance event counts it the module stays.
#include <quorv/ftrace_event.h>
#include <quorv/init.h>
#include <quorv/module.h>

namespace {
struct modtest_hit_record {
	trace_entry ent;
	int value;
};

int hit_reg(void *) { return 0; }
void hit_unreg(void *) {}
print_line_t hit_output(trace_iterator *, int) { return TRACE_TYPE_UNHANDLED; }
trace_event hit_type = {.node = {}, .list = {}, .type = 0, .trace = hit_output, .raw = nullptr,
			.hex = nullptr, .binary = nullptr};
int hit_profile_enable(void) { return 0; }
void hit_profile_disable(void) {}
const ftrace_event_field_desc hit_fields[] = {
	{"int", "value", (int)offsetof(modtest_hit_record, value), 4, 1},
};

int __init events_init(void) { return 0; }
void __exit events_exit(void) {}
}  // namespace

extern "C" {
ftrace_event_call event_modtest_hit = {
	.name = "modtest_hit",
	.system = "modtest",
	.event = &hit_type,
	.regfunc = hit_reg,
	.unregfunc = hit_unreg,
	.raw_init = ftrace_event_raw_init,
	.show_format = ftrace_event_show_format,
	.define_fields = ftrace_event_define_fields,
	.profile_count = -1,
	.profile_enable = hit_profile_enable,
	.profile_disable = hit_profile_disable,
	FTRACE_EVENT_DECLARATION(hit_fields, "value=%d", "REC->value"),
};
}
FTRACE_EVENT_LISTED(modtest_hit)

module_init(events_init);
module_exit(events_exit);
MODULE_LICENSE("GPL");
