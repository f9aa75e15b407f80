// The module group: modules loaded, freed, held, let go and asked for, as trace events. Each
// record ends with the module's name.
#include "trace_events.h"

#include <quorv/module.h>
#include <trace/module.h>

namespace {

struct ftrace_raw_module_load {
	// The common header takes 12 bytes here: the 20 asserted below, less the two 4-byte words that
	// follow it.
	trace_entry ent;
	unsigned int taints;
	// Holds the location word that event_put_str returns, not the text. The name itself lies after
	// the fixed part and is read back through event_get_str.
	u32 __data_loc_name;
};
// The name text starts right at the size of the struct, so an added member moves it and shifts the
// layout; the assert turns such a change into a build error.
static_assert(sizeof(ftrace_raw_module_load) == 20);

struct ftrace_raw_module_free {
	trace_entry ent;
	u32 __data_loc_name;
};
static_assert(sizeof(ftrace_raw_module_free) == 16);

struct ftrace_raw_module_refcnt {
	trace_entry ent;
	unsigned long ip;
	int refcnt;
	u32 __data_loc_name;
};
static_assert(sizeof(ftrace_raw_module_refcnt) == 24);

struct ftrace_raw_module_request {
	trace_entry ent;
	// One byte, then three of padding so that ip lands at offset 16: 12 + 1 + 3 + 4 + 4 = 24.
	bool wait;
	unsigned long ip;
	u32 __data_loc_name;
};
static_assert(sizeof(ftrace_raw_module_request) == 24);

// Spelled out by hand because the field is published as name while the member is __data_loc_name.
// The size 4 is that of the location word, not of the string. The offset depends on the record: 16
// for module_load, 12 for module_free, 20 for the other two.
#define NAME_FIELD(rec) {"__data_loc char[]", "name", (int)offsetof(rec, __data_loc_name), 4, 0}

const ftrace_event_field_desc module_load_fields[] = {
	EVENT_FIELD(ftrace_raw_module_load, "unsigned int", taints, 0),
	NAME_FIELD(ftrace_raw_module_load),
};
const ftrace_event_field_desc module_free_fields[] = {NAME_FIELD(ftrace_raw_module_free)};
// Serves both module_get and module_put. The last argument of EVENT_FIELD is 1 for a signed value,
// which in this group is refcnt alone.
const ftrace_event_field_desc module_refcnt_fields[] = {
	EVENT_FIELD(ftrace_raw_module_refcnt, "unsigned long", ip, 0),
	EVENT_FIELD(ftrace_raw_module_refcnt, "int", refcnt, 1),
	NAME_FIELD(ftrace_raw_module_refcnt),
};
const ftrace_event_field_desc module_request_fields[] = {
	EVENT_FIELD(ftrace_raw_module_request, "bool", wait, 0),
	EVENT_FIELD(ftrace_raw_module_request, "unsigned long", ip, 0),
	NAME_FIELD(ftrace_raw_module_request),
};

#undef NAME_FIELD

// Proprietary, forced and staging-quality modules.
const trace_print_flags module_taint_flags[] = {
	{1UL << 0, "P"},
	{1UL << MODULE_TAINT_FORCED_MODULE, "F"},
	{1UL << MODULE_TAINT_CRAP, "C"},
	{0, nullptr},
};

// The fixed part of a record of REC, then NAME.
template <typename Rec>
struct named_write : event_write<Rec> {
	// LEN must count the terminating zero, as the callers' strlen + 1 does. A name of 5 letters
	// gives 6, so module_load asks for 20 + 6 = 26 bytes.
	named_write(ftrace_event_call *call, const char *name, size_t len)
		: event_write<Rec>(call, sizeof(Rec) + len)
	{
		// A null rec means there is no record to fill, so the name is skipped too. The this-> is
		// needed because the base class depends on Rec and its members are not found by plain
		// name.
		if (this->rec)
			this->rec->__data_loc_name = event_put_str(this->rec, sizeof(Rec), name, len);
	}
};

void ftrace_raw_event_module_load(module *mod)
{
	named_write<ftrace_raw_module_load> w(&event_module_load, mod->name, strlen(mod->name) + 1);
	if (!w.rec)
		return;
	// The constructor has already stored the name, so only the fixed members are left to fill
	// before the commit.
	w.rec->taints = mod->taints;
	w.commit();
}
print_line_t ftrace_raw_output_module_load(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_module_load>(iter, &event_module_load);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	const char *taints = ftrace_print_flags_seq(ftrace_event_seq(), "", f->taints, module_taint_flags);
	return event_output_printf(iter, &event_module_load, "%s %s",
				   event_get_str(f, f->__data_loc_name), taints);
}

void ftrace_raw_event_module_free(module *mod)
{
	named_write<ftrace_raw_module_free> w(&event_module_free, mod->name, strlen(mod->name) + 1);
	if (w.rec)
		w.commit();
}
print_line_t ftrace_raw_output_module_free(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_module_free>(iter, &event_module_free);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_module_free, "%s", event_get_str(f, f->__data_loc_name));
}

// Both counting events share one layout, so CALL alone tells a get from a put.
void refcnt_record(ftrace_event_call *call, module *mod, unsigned long ip, int refcnt)
{
	named_write<ftrace_raw_module_refcnt> w(call, mod->name, strlen(mod->name) + 1);
	if (!w.rec)
		return;
	w.rec->ip = ip;
	w.rec->refcnt = refcnt;
	w.commit();
}
print_line_t refcnt_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_module_refcnt>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, call, "%s call_site=%pf refcnt=%d",
				   event_get_str(f, f->__data_loc_name), (void *)f->ip, f->refcnt);
}

void ftrace_raw_event_module_get(module *mod, unsigned long ip, int refcnt)
{
	refcnt_record(&event_module_get, mod, ip, refcnt);
}
void ftrace_raw_event_module_put(module *mod, unsigned long ip, int refcnt)
{
	refcnt_record(&event_module_put, mod, ip, refcnt);
}

// Takes a bare string, not a module as the other recorders do, since a request is made by name.
void ftrace_raw_event_module_request(char *name, bool wait, unsigned long ip)
{
	named_write<ftrace_raw_module_request> w(&event_module_request, name, strlen(name) + 1);
	if (!w.rec)
		return;
	w.rec->wait = wait;
	w.rec->ip = ip;
	w.commit();
}
print_line_t ftrace_raw_output_module_request(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_module_request>(iter, &event_module_request);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_module_request, "%s wait=%d call_site=%pf",
				   event_get_str(f, f->__data_loc_name), (int)f->wait, (void *)f->ip);
}

}  // namespace

extern "C" {

// The argument strings restate in text what the output functions do in code, so a changed format,
// field or taint bit has to be changed in both places. The PRINTED_BY form names its output
// function, which lets module_get and module_put share refcnt_output.
DEFINE_TRACE_EVENT(module, module_request, module_request_fields, "%s wait=%d call_site=%pf",
		   "__get_str(name), (int)REC->wait, (void *)REC->ip")
DEFINE_TRACE_EVENT_PRINTED_BY(module, module_put, module_refcnt_fields,
		   "%s call_site=%pf refcnt=%d",
		   "__get_str(name), (void *)REC->ip, REC->refcnt", refcnt_output)
DEFINE_TRACE_EVENT_PRINTED_BY(module, module_get, module_refcnt_fields,
		   "%s call_site=%pf refcnt=%d",
		   "__get_str(name), (void *)REC->ip, REC->refcnt", refcnt_output)
DEFINE_TRACE_EVENT(module, module_free, module_free_fields, "%s", "__get_str(name)")
DEFINE_TRACE_EVENT(module, module_load, module_load_fields, "%s %s",
		   "__get_str(name), __print_flags(REC->taints, \"\", { (1UL << 0), \"P\" }, "
		   "{ (1UL << 1), \"F\" }, { (1UL << 10), \"C\" })")

}  // extern "C"
