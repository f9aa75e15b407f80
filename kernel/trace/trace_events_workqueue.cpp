// The workqueue group: worker threads and the work items they run as trace events.
#include "trace_events.h"

#include <quorv/sched.h>
#include <quorv/workqueue.h>
#include <trace/workqueue.h>

namespace {

// Every workqueue record: the worker thread, then its CPU or the item's function.
struct ftrace_raw_workqueue {
	trace_entry ent;
	// Copied, not referenced, so that the name can be printed after the thread has exited.
	char thread_comm[TASK_COMM_LEN];
	pid_t thread_pid;
	// The record does not say which member is in use; that follows from the event it belongs to.
	// Destruction records end before the union.
	union {
		int cpu;
		work_func_t func;
	};
};
constexpr size_t workqueue_thread_size = offsetof(ftrace_raw_workqueue, cpu);
// 12 + 16 + 4 = 32 for the thread part, and 4 more for either union member.
static_assert(workqueue_thread_size == 32 && sizeof(ftrace_raw_workqueue) == 36);

// Offsets and sizes are written out by hand here and must follow the struct: the name at 12 for 16
// bytes, the pid at 28, the union at 32.
#define WQ_THREAD_FIELDS                                                                      \
	{"char[TASK_COMM_LEN]", "thread_comm", 12, TASK_COMM_LEN, 0}, {"pid_t", "thread_pid", 28, 4, 1}

const ftrace_event_field_desc wq_thread_fields[] = {WQ_THREAD_FIELDS};
// The address of this table also marks an event as carrying a CPU; see wq_output.
const ftrace_event_field_desc wq_cpu_fields[] = {WQ_THREAD_FIELDS, {"int", "cpu", 32, 4, 1}};
const ftrace_event_field_desc wq_work_fields[] = {
	WQ_THREAD_FIELDS,
	{"work_func_t", "func", 32, 4, 0},
};

#undef WQ_THREAD_FIELDS

// WORK null: a creation (CPU) or destruction (CPU < 0) record; else the item's function.
void wq_record(ftrace_event_call *call, task_struct *thread, work_struct *work, int cpu)
{
	// True when the union is to be stored. CPU 0 counts as a CPU, so the test is >= 0 and -1
	// stands for none.
	bool tail = work || cpu >= 0;
	event_write<ftrace_raw_workqueue> w(call,
				tail ? sizeof(ftrace_raw_workqueue) : workqueue_thread_size);
	auto *entry = w.rec;
	if (!entry)
		return;
	trace_copy_comm(entry->thread_comm, thread->comm);
	entry->thread_pid = thread->pid;
	// A work item takes precedence over cpu; the insertion and execution probes pass -1 there. The
	// conditions must agree with tail, or the union would be written into a record too short for
	// it.
	if (work)
		entry->func = work->func;
	else if (cpu >= 0)
		entry->cpu = cpu;
	w.commit();
}

print_line_t wq_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_workqueue>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// Compares table addresses, not contents, to learn which union member is valid. An event given
	// a copy of the table would fall through to the last line and lose its tail.
	if (call->field_descs == wq_cpu_fields)
		return event_output_printf(iter, call, "thread=%s:%d cpu=%d", f->thread_comm,
					   f->thread_pid, f->cpu);
	if (call->field_descs == wq_work_fields)
		return event_output_printf(iter, call, "thread=%s:%d func=%pf", f->thread_comm,
					   f->thread_pid, (void *)f->func);
	// Reached by workqueue_destruction, whose 32-byte record has no union to read.
	return event_output_printf(iter, call, "thread=%s:%d", f->thread_comm, f->thread_pid);
}

void ftrace_raw_event_workqueue_insertion(task_struct *t, work_struct *work)
{
	wq_record(&event_workqueue_insertion, t, work, -1);
}
void ftrace_raw_event_workqueue_execution(task_struct *t, work_struct *work)
{
	wq_record(&event_workqueue_execution, t, work, -1);
}
// cpu must not be negative: the record would lose its tail, yet wq_output would still read cpu
// because the event uses wq_cpu_fields.
void ftrace_raw_event_workqueue_creation(task_struct *t, int cpu)
{
	wq_record(&event_workqueue_creation, t, nullptr, cpu);
}
void ftrace_raw_event_workqueue_destruction(task_struct *t)
{
	wq_record(&event_workqueue_destruction, t, nullptr, -1);
}

}  // namespace

extern "C" {

// The field table named here selects both the described layout and the branch taken in wq_output,
// so it has to fit the record that the event's probe writes.
DEFINE_TRACE_EVENT_PRINTED_BY(workqueue, workqueue_destruction, wq_thread_fields, "thread=%s:%d",
		   "REC->thread_comm, REC->thread_pid", wq_output)
DEFINE_TRACE_EVENT_PRINTED_BY(workqueue, workqueue_creation, wq_cpu_fields, "thread=%s:%d cpu=%d",
		   "REC->thread_comm, REC->thread_pid, REC->cpu", wq_output)
DEFINE_TRACE_EVENT_PRINTED_BY(workqueue, workqueue_execution, wq_work_fields,
		   "thread=%s:%d func=%pf",
		   "REC->thread_comm, REC->thread_pid, REC->func", wq_output)
DEFINE_TRACE_EVENT_PRINTED_BY(workqueue, workqueue_insertion, wq_work_fields,
		   "thread=%s:%d func=%pf",
		   "REC->thread_comm, REC->thread_pid, REC->func", wq_output)

}  // extern "C"
