// Trace events as performance events see them: an event's profile probe is attached while one
// user or more counts it, and the per-CPU areas its samples are built in exist while any event
// is profiled.
#include "trace_events.h"

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/rcupdate.h>

DEFINE_PER_CPU(ftrace_profile_sample *, ftrace_profile_current);

namespace {

// Events profiled now, each counted once.
int total_profile_count;

void free_profile_areas()
{
	ftrace_profile_active = 0;
	free_percpu(trace_profile_buf_nmi);
	free_percpu(trace_profile_buf);
	trace_profile_buf_nmi = nullptr;
	trace_profile_buf = nullptr;
}

int ftrace_profile_enable_event(ftrace_event_call *event)
{
	if (__atomic_add_fetch(&event->profile_count, 1, __ATOMIC_SEQ_CST))
		return 0;
	int ret = -ENOMEM;
	if (!total_profile_count) {
		ftrace_profile_active = 1;
		trace_profile_buf = (char *)__alloc_percpu(FTRACE_MAX_PROFILE_SIZE, 1);
		if (trace_profile_buf)
			trace_profile_buf_nmi = (char *)__alloc_percpu(FTRACE_MAX_PROFILE_SIZE, 1);
		if (!trace_profile_buf_nmi)
			goto fail;
	}
	ret = event->profile_enable();
	if (!ret) {
		total_profile_count++;
		return 0;
	}
fail:
	// No probe reads an area no event has attached to.
	if (!total_profile_count)
		free_profile_areas();
	__atomic_sub_fetch(&event->profile_count, 1, __ATOMIC_SEQ_CST);
	return ret;
}

void ftrace_profile_disable_event(ftrace_event_call *event)
{
	if (__atomic_sub_fetch(&event->profile_count, 1, __ATOMIC_SEQ_CST) >= 0)
		return;
	event->profile_disable();
	if (--total_profile_count)
		return;
	char *buf = trace_profile_buf, *nmi_buf = trace_profile_buf_nmi;
	__atomic_store_n(&trace_profile_buf, nullptr, __ATOMIC_RELEASE);
	__atomic_store_n(&trace_profile_buf_nmi, nullptr, __ATOMIC_RELEASE);
	// Probes read the pointers with interrupts off: after this none still holds one.
	synchronize_sched();
	ftrace_profile_active = 0;
	free_percpu(buf);
	free_percpu(nmi_buf);
}

}  // namespace

extern "C" {

char *trace_profile_buf;
char *trace_profile_buf_nmi;
int ftrace_profile_active;

void *ftrace_profile_reserve(ftrace_profile_sample *s, size_t *size, unsigned long flags, int pc)
{
	size_t entry_size = ALIGN(*size + sizeof(u32), sizeof(u64)) - sizeof(u32);
	if (entry_size > FTRACE_MAX_PROFILE_SIZE) {
		if (!*s->warned) {
			*s->warned = true;
			WARN(1, "profile buffer not large enough");
		}
		return nullptr;
	}
	char *area = __atomic_load_n(in_nmi() ? &trace_profile_buf_nmi : &trace_profile_buf,
				     __ATOMIC_ACQUIRE);
	if (!area)
		return nullptr;
	char *raw = per_cpu_ptr(area, smp_processor_id());
	memset(raw + entry_size - sizeof(u64), 0, sizeof(u64));
	auto *entry = (trace_entry *)raw;
	tracing_generic_entry_update(entry, flags, pc);
	entry->type = (unsigned short)s->call->id;
	*size = entry_size;
	return raw;
}

int ftrace_profile_enable(int event_id)
{
	int ret = -EINVAL;
	mutex_lock(&event_mutex);
	ftrace_event_call *event;
	list_for_each_entry(event, &ftrace_events, list) {
		if (event->id != event_id || !event->profile_enable)
			continue;
		// An event of a module on its way out is passed over.
		if (!try_module_get((module *)event->mod))
			continue;
		ret = ftrace_profile_enable_event(event);
		if (ret)
			module_put((module *)event->mod);
		break;
	}
	mutex_unlock(&event_mutex);
	return ret;
}

void ftrace_profile_disable(int event_id)
{
	mutex_lock(&event_mutex);
	ftrace_event_call *event;
	list_for_each_entry(event, &ftrace_events, list) {
		if (event->id == event_id) {
			ftrace_profile_disable_event(event);
			module_put((module *)event->mod);
			break;
		}
	}
	mutex_unlock(&event_mutex);
}

}  // extern "C"
