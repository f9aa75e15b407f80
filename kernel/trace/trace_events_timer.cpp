// The timer group: wheel timers, high-resolution timers and interval timers as trace events.
#include "trace_events.h"

#include <quorv/hrtimer.h>
#include <quorv/jiffies.h>
#include <quorv/pid.h>
#include <quorv/string.h>
#include <quorv/time.h>
#include <quorv/timer.h>
#include <trace/timer.h>

namespace {

// A timer alone (set up, removed, its callback done), or with the clock reading of its expiry.
struct ftrace_raw_timer {
	trace_entry ent;
	void *timer;
	// Exists only in timer_expire_entry records. The shorter records end just before it, so code
	// that handles those must neither write nor read it.
	unsigned long now;
};
// The header's 12 bytes and one pointer make 16. Taking the size from the offset of now keeps it
// right only while now directly follows timer.
constexpr size_t timer_only_size = offsetof(ftrace_raw_timer, now);
static_assert(timer_only_size == 16 && sizeof(ftrace_raw_timer) == 20);

// Holds both the expiry and the clock at the time of arming, so that the printer can work out the
// remaining time without a clock reading of its own.
struct ftrace_raw_timer_start {
	trace_entry ent;
	void *timer;
	// The callback's bare address; it is turned into a symbol name only when printed, through %pf.
	void *function;
	unsigned long expires;
	unsigned long now;
};
static_assert(sizeof(ftrace_raw_timer_start) == 28);

struct ftrace_raw_hrtimer_init {
	trace_entry ent;
	void *timer;
	clockid_t clockid;
	// A plain int in the record, although the field table describes it as enum hrtimer_mode.
	int mode;
};
static_assert(sizeof(ftrace_raw_hrtimer_init) == 24);

// Expiry times are kept as raw 64-bit values. Unlike the wheel timer's start record, this one has
// no current time, so no remaining timeout can be derived from it.
struct ftrace_raw_hrtimer_start {
	trace_entry ent;
	void *timer;
	void *function;
	s64 expires;
	s64 softexpires;
};
// Relies on s64 being aligned to 4 bytes, as on 32-bit x86: expires then starts at 20 and the sum
// is 12 + 4 + 4 + 8 + 8 = 36. With 8-byte alignment it would move to 24 and the record would grow
// to 40.
static_assert(sizeof(ftrace_raw_hrtimer_start) == 36);

struct ftrace_raw_hrtimer_expire_entry {
	trace_entry ent;
	void *timer;
	s64 now;
};
static_assert(sizeof(ftrace_raw_hrtimer_expire_entry) == 24);

// The two timevals of an itimerval are flattened into four longs, because the field table
// describes simple members by name, offset and size.
struct ftrace_raw_itimer_state {
	trace_entry ent;
	int which;
	unsigned long expires;
	long value_sec;
	long value_usec;
	long interval_sec;
	long interval_usec;
};
static_assert(sizeof(ftrace_raw_itimer_state) == 36);

struct ftrace_raw_itimer_expire {
	trace_entry ent;
	int which;
	// The process number rather than the struct pid pointer, so the record still means something
	// after that object is gone.
	pid_t pid;
	unsigned long now;
};
static_assert(sizeof(ftrace_raw_itimer_expire) == 24);

// Shared by the five events whose records stop after the pointer. It must not list now: a reader
// using the table would then look past the end of a 16-byte record.
const ftrace_event_field_desc timer_only_fields[] = {
	EVENT_FIELD(ftrace_raw_timer, "void *", timer, 0),
};
// Same record type as above, but for the full 20-byte form, so now may be described.
const ftrace_event_field_desc timer_expire_entry_fields[] = {
	EVENT_FIELD(ftrace_raw_timer, "void *", timer, 0),
	EVENT_FIELD(ftrace_raw_timer, "unsigned long", now, 0),
};
const ftrace_event_field_desc timer_start_fields[] = {
	EVENT_FIELD(ftrace_raw_timer_start, "void *", timer, 0),
	EVENT_FIELD(ftrace_raw_timer_start, "void *", function, 0),
	EVENT_FIELD(ftrace_raw_timer_start, "unsigned long", expires, 0),
	EVENT_FIELD(ftrace_raw_timer_start, "unsigned long", now, 0),
};
// The last value of an entry says whether the field is signed. The type is only text for the
// reader and need not match the member's declaration.
const ftrace_event_field_desc hrtimer_init_fields[] = {
	EVENT_FIELD(ftrace_raw_hrtimer_init, "void *", timer, 0),
	EVENT_FIELD(ftrace_raw_hrtimer_init, "clockid_t", clockid, 1),
	EVENT_FIELD(ftrace_raw_hrtimer_init, "enum hrtimer_mode", mode, 0),
};
const ftrace_event_field_desc hrtimer_start_fields[] = {
	EVENT_FIELD(ftrace_raw_hrtimer_start, "void *", timer, 0),
	EVENT_FIELD(ftrace_raw_hrtimer_start, "void *", function, 0),
	EVENT_FIELD(ftrace_raw_hrtimer_start, "s64", expires, 1),
	EVENT_FIELD(ftrace_raw_hrtimer_start, "s64", softexpires, 1),
};
const ftrace_event_field_desc hrtimer_expire_entry_fields[] = {
	EVENT_FIELD(ftrace_raw_hrtimer_expire_entry, "void *", timer, 0),
	EVENT_FIELD(ftrace_raw_hrtimer_expire_entry, "s64", now, 1),
};
// expires is declared unsigned long in the record but described as cputime_t, the unit in which
// its value is to be read.
const ftrace_event_field_desc itimer_state_fields[] = {
	EVENT_FIELD(ftrace_raw_itimer_state, "int", which, 1),
	EVENT_FIELD(ftrace_raw_itimer_state, "cputime_t", expires, 0),
	EVENT_FIELD(ftrace_raw_itimer_state, "long", value_sec, 1),
	EVENT_FIELD(ftrace_raw_itimer_state, "long", value_usec, 1),
	EVENT_FIELD(ftrace_raw_itimer_state, "long", interval_sec, 1),
	EVENT_FIELD(ftrace_raw_itimer_state, "long", interval_usec, 1),
};
const ftrace_event_field_desc itimer_expire_fields[] = {
	EVENT_FIELD(ftrace_raw_itimer_expire, "int", which, 1),
	EVENT_FIELD(ftrace_raw_itimer_expire, "pid_t", pid, 1),
	EVENT_FIELD(ftrace_raw_itimer_expire, "cputime_t", now, 0),
};

// Common writer for the events that carry only a timer address. The untyped pointer lets wheel
// timers and high-resolution timers share it, and the address is stored without being followed.
void timer_record(ftrace_event_call *call, void *timer)
{
	// Asks for 16 bytes instead of the whole struct, so w.rec points to a record whose now member
	// lies outside the reserved space.
	event_write<ftrace_raw_timer> w(call, timer_only_size);
	if (!w.rec)
		return;
	w.rec->timer = timer;
	w.commit();
}

// "timer" or "hrtimer", as the event's name begins.
print_line_t timer_output(trace_iterator *iter, ftrace_event_call *call)
{
	// Reads through the full struct type although the record may be the short one, so only timer
	// is used below.
	auto *f = event_output_record<ftrace_raw_timer>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// The length of the name up to its first underscore: 5 for "timer_init", giving "timer", and 7
	// for "hrtimer_cancel", giving "hrtimer". An event printed by this function must have an
	// underscore in its name, since strchr would otherwise return null.
	int kind = (int)(strchr(call->name, '_') - call->name);
	// The precision argument of %.*s must be an int, hence the cast above; it cuts the name
	// without copying it.
	return event_output_printf(iter, call, "%.*s %p", kind, call->name, f->timer);
}

// The thin probes from here on give each event a function with its own timer type and pass the
// matching event on to timer_record.
void ftrace_raw_event_timer_init(timer_list *timer) { timer_record(&event_timer_init, timer); }
void ftrace_raw_event_timer_expire_exit(timer_list *timer)
{
	timer_record(&event_timer_expire_exit, timer);
}
void ftrace_raw_event_timer_cancel(timer_list *timer) { timer_record(&event_timer_cancel, timer); }
void ftrace_raw_event_hrtimer_expire_exit(hrtimer *timer)
{
	timer_record(&event_hrtimer_expire_exit, timer);
}
void ftrace_raw_event_hrtimer_cancel(hrtimer *timer) { timer_record(&event_hrtimer_cancel, timer); }

// Does not go through timer_record, because this event needs the full record with the clock
// reading.
void ftrace_raw_event_timer_expire_entry(timer_list *timer)
{
	event_write<ftrace_raw_timer> w(&event_timer_expire_entry);
	if (!w.rec)
		return;
	w.rec->timer = timer;
	// The tick count is sampled as the record is written, so it is the time of the callback's
	// start and not the time for which the timer was set.
	w.rec->now = jiffies;
	w.commit();
}
print_line_t ftrace_raw_output_timer_expire_entry(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_timer>(iter, &event_timer_expire_entry);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_timer_expire_entry, "timer %p: now %lu", f->timer,
				   f->now);
}

// The expiry comes from the argument and is not read from the timer. The timer itself is
// dereferenced for its callback, so it must not be null.
void ftrace_raw_event_timer_start(timer_list *timer, unsigned long expires)
{
	event_write<ftrace_raw_timer_start> w(&event_timer_start);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->timer = timer;
	// Saved now because the timer may be reused with another callback, or freed, before the trace
	// is printed.
	entry->function = (void *)timer->function;
	entry->expires = expires;
	entry->now = jiffies;
	w.commit();
}
print_line_t ftrace_raw_output_timer_start(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_timer_start>(iter, &event_timer_start);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// The timeout is the signed distance in ticks: expires 1250 at now 1000 gives 250, and 990
	// gives -10 for an expiry already past. It also holds across the wrap of the 32-bit counter:
	// now 0xfffffff0 is -16 as a long, so expires 0x10 gives 16 + 16 = 32.
	return event_output_printf(iter, &event_timer_start,
				   "timer %p: func %pf, expires %lu, timeout %ld",
				   f->timer, f->function, f->expires, (long)f->expires - (long)f->now);
}

// Clock and mode are stored as numbers and given names only in the printer, which keeps the probe
// short.
void ftrace_raw_event_hrtimer_init(hrtimer *timer, int clockid, int mode)
{
	event_write<ftrace_raw_hrtimer_init> w(&event_hrtimer_init);
	if (!w.rec)
		return;
	w.rec->timer = timer;
	w.rec->clockid = clockid;
	w.rec->mode = mode;
	w.commit();
}
print_line_t ftrace_raw_output_hrtimer_init(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_hrtimer_init>(iter, &event_hrtimer_init);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// Both names are two-way choices: a clock other than CLOCK_REALTIME is shown as
	// CLOCK_MONOTONIC, and a mode other than HRTIMER_MODE_ABS as HRTIMER_MODE_REL. A new clock or
	// mode that needs its own name must be added here and in the event's format text.
	return event_output_printf(iter, &event_hrtimer_init, "hrtimer %p, clockid %s, mode %s", f->timer,
				   f->clockid == CLOCK_REALTIME ? "CLOCK_REALTIME" : "CLOCK_MONOTONIC",
				   f->mode == HRTIMER_MODE_ABS ? "HRTIMER_MODE_ABS" : "HRTIMER_MODE_REL");
}

// Takes the expiry times from the timer itself, so they must already be set when this probe runs.
void ftrace_raw_event_hrtimer_start(hrtimer *timer)
{
	event_write<ftrace_raw_hrtimer_start> w(&event_hrtimer_start);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->timer = timer;
	entry->function = (void *)timer->function;
	entry->expires = timer->_expires;
	// The soft expiry is recorded next to the hard one, so that a reader can see the slack between
	// them: 1000 and 1500 mean 500 of slack.
	entry->softexpires = timer->_softexpires;
	w.commit();
}
print_line_t ftrace_raw_output_hrtimer_start(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_hrtimer_start>(iter, &event_hrtimer_start);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// The casts give %llu the exact type it expects; s64 alone need not be unsigned long long.
	return event_output_printf(iter, &event_hrtimer_start,
				   "hrtimer %p, func %pf, expires %llu, softexpires %llu", f->timer,
				   f->function, (unsigned long long)f->expires,
				   (unsigned long long)f->softexpires);
}

// The caller passes the time by pointer. It must not be null, and the value behind it is copied,
// so the record does not depend on the caller's variable.
void ftrace_raw_event_hrtimer_expire_entry(hrtimer *timer, ktime_t *now)
{
	event_write<ftrace_raw_hrtimer_expire_entry> w(&event_hrtimer_expire_entry);
	if (!w.rec)
		return;
	w.rec->timer = timer;
	w.rec->now = *now;
	w.commit();
}
print_line_t ftrace_raw_output_hrtimer_expire_entry(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_hrtimer_expire_entry>(iter, &event_hrtimer_expire_entry);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_hrtimer_expire_entry, "hrtimer %p, now %llu", f->timer,
				   (unsigned long long)f->now);
}

// Records the setting as requested: it_value is the time to the first expiry and it_interval the
// reload period. By the setitimer convention a zero it_value disarms the timer, and a zero
// it_interval makes it fire once.
void ftrace_raw_event_itimer_state(int which, const itimerval *value, unsigned long expires)
{
	event_write<ftrace_raw_itimer_state> w(&event_itimer_state);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->which = which;
	// Passed separately by the caller and stored as given; it is not computed from value here.
	entry->expires = expires;
	entry->value_sec = value->it_value.tv_sec;
	entry->value_usec = value->it_value.tv_usec;
	entry->interval_sec = value->it_interval.tv_sec;
	entry->interval_usec = value->it_interval.tv_usec;
	w.commit();
}
print_line_t ftrace_raw_output_itimer_state(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_itimer_state>(iter, &event_itimer_state);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// Seconds and microseconds are printed on either side of a dot, so 1 second and 500000
	// microseconds give "1.500000". The casts match the signed members to %lu.
	return event_output_printf(iter, &event_itimer_state,
				   "which %d, expires %lu, it_value %lu.%lu, it_interval %lu.%lu",
				   f->which, f->expires, (unsigned long)f->value_sec,
				   (unsigned long)f->value_usec, (unsigned long)f->interval_sec,
				   (unsigned long)f->interval_usec);
}

void ftrace_raw_event_itimer_expire(int which, struct pid *pid, unsigned long now)
{
	event_write<ftrace_raw_itimer_expire> w(&event_itimer_expire);
	if (!w.rec)
		return;
	w.rec->which = which;
	// Translated to a number while the caller's struct pid is at hand; the printer has only the
	// record.
	w.rec->pid = pid_nr(pid);
	w.rec->now = now;
	w.commit();
}
print_line_t ftrace_raw_output_itimer_expire(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_itimer_expire>(iter, &event_itimer_expire);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_itimer_expire, "which %d, pid %d, now %lu", f->which,
				   f->pid, f->now);
}

}  // namespace

extern "C" {

// Each format string repeats the one in its printer, and the REC-> expressions are plain text that
// the compiler does not check, so both copies must change together. The clock test is spelled with
// 0, the value of CLOCK_REALTIME. The five events defined with timer_output have "timer" or
// "hrtimer" written out here, while that function derives the same word from the event's name, so
// renaming an event can make the two disagree.
DEFINE_TRACE_EVENT(timer, itimer_expire, itimer_expire_fields, "which %d, pid %d, now %lu",
		   "REC->which, (int) REC->pid, REC->now")
DEFINE_TRACE_EVENT(timer, itimer_state, itimer_state_fields,
		   "which %d, expires %lu, it_value %lu.%lu, it_interval %lu.%lu",
		   "REC->which, REC->expires, REC->value_sec, REC->value_usec, REC->interval_sec, "
		   "REC->interval_usec")
DEFINE_TRACE_EVENT_PRINTED_BY(timer, hrtimer_cancel, timer_only_fields, "hrtimer %p", "REC->timer",
		   timer_output)
DEFINE_TRACE_EVENT_PRINTED_BY(timer, hrtimer_expire_exit, timer_only_fields, "hrtimer %p",
		   "REC->timer", timer_output)
DEFINE_TRACE_EVENT(timer, hrtimer_expire_entry, hrtimer_expire_entry_fields,
		   "hrtimer %p, now %llu",
		   "REC->timer, (unsigned long long)(((ktime_t) { .tv64 = REC->now }).tv64)")
DEFINE_TRACE_EVENT(timer, hrtimer_start, hrtimer_start_fields,
		   "hrtimer %p, func %pf, expires %llu, softexpires %llu",
		   "REC->timer, REC->function, (unsigned long long)(((ktime_t) { .tv64 = "
		   "REC->expires }).tv64), (unsigned long long)(((ktime_t) { .tv64 = "
		   "REC->softexpires }).tv64)")
DEFINE_TRACE_EVENT(timer, hrtimer_init, hrtimer_init_fields, "hrtimer %p, clockid %s, mode %s",
		   "REC->timer, REC->clockid == 0 ? \"CLOCK_REALTIME\" : \"CLOCK_MONOTONIC\", "
		   "REC->mode == HRTIMER_MODE_ABS ? \"HRTIMER_MODE_ABS\" : \"HRTIMER_MODE_REL\"")
DEFINE_TRACE_EVENT_PRINTED_BY(timer, timer_cancel, timer_only_fields, "timer %p", "REC->timer",
		   timer_output)
DEFINE_TRACE_EVENT_PRINTED_BY(timer, timer_expire_exit, timer_only_fields, "timer %p", "REC->timer",
		   timer_output)
DEFINE_TRACE_EVENT(timer, timer_expire_entry, timer_expire_entry_fields, "timer %p: now %lu",
		   "REC->timer, REC->now")
DEFINE_TRACE_EVENT(timer, timer_start, timer_start_fields,
		   "timer %p: func %pf, expires %lu, timeout %ld",
		   "REC->timer, REC->function, REC->expires, (long)REC->expires - REC->now")
DEFINE_TRACE_EVENT_PRINTED_BY(timer, timer_init, timer_only_fields, "timer %p", "REC->timer",
		   timer_output)

}  // extern "C"
