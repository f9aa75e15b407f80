// The sched group: context switches and wake-ups as trace events.
#include "trace_events.h"

#include <asm/thread_info.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <trace/sched.h>

namespace {

struct ftrace_raw_sched_switch {
	trace_entry ent;
	char prev_comm[TASK_COMM_LEN];
	pid_t prev_pid;
	int prev_prio;
	long prev_state;
	char next_comm[TASK_COMM_LEN];
	pid_t next_pid;
	int next_prio;
};
static_assert(sizeof(ftrace_raw_sched_switch) == 64);

struct ftrace_raw_sched_wakeup {
	trace_entry ent;
	char comm[TASK_COMM_LEN];
	pid_t pid;
	int prio;
	int success;
	int cpu;
};
static_assert(sizeof(ftrace_raw_sched_wakeup) == 44);

const ftrace_event_field_desc sched_switch_fields[] = {
	EVENT_FIELD(ftrace_raw_sched_switch, "char[TASK_COMM_LEN]", prev_comm, 0),
	EVENT_FIELD(ftrace_raw_sched_switch, "pid_t", prev_pid, 1),
	EVENT_FIELD(ftrace_raw_sched_switch, "int", prev_prio, 1),
	EVENT_FIELD(ftrace_raw_sched_switch, "long", prev_state, 1),
	EVENT_FIELD(ftrace_raw_sched_switch, "char[TASK_COMM_LEN]", next_comm, 0),
	EVENT_FIELD(ftrace_raw_sched_switch, "pid_t", next_pid, 1),
	EVENT_FIELD(ftrace_raw_sched_switch, "int", next_prio, 1),
};

const ftrace_event_field_desc sched_wakeup_fields[] = {
	EVENT_FIELD(ftrace_raw_sched_wakeup, "char[TASK_COMM_LEN]", comm, 0),
	EVENT_FIELD(ftrace_raw_sched_wakeup, "pid_t", pid, 1),
	EVENT_FIELD(ftrace_raw_sched_wakeup, "int", prio, 1),
	EVENT_FIELD(ftrace_raw_sched_wakeup, "int", success, 1),
	EVENT_FIELD(ftrace_raw_sched_wakeup, "int", cpu, 1),
};

const trace_print_flags task_state_flags[] = {
	{1, "S"}, {2, "D"}, {4, "T"}, {8, "t"}, {16, "Z"}, {32, "X"}, {64, "x"}, {128, "W"}, {0, nullptr},
};

void ftrace_raw_event_sched_switch(struct rq *, task_struct *prev, task_struct *next)
{
	event_write<ftrace_raw_sched_switch> w(&event_sched_switch);
	auto *entry = w.rec;
	if (!entry)
		return;
	memcpy(entry->prev_comm, prev->comm, TASK_COMM_LEN);
	entry->prev_pid = prev->pid;
	entry->prev_prio = prev->prio;
	entry->prev_state = prev->state;
	memcpy(entry->next_comm, next->comm, TASK_COMM_LEN);
	entry->next_pid = next->pid;
	entry->next_prio = next->prio;
	w.commit();
}

print_line_t ftrace_raw_output_sched_switch(trace_iterator *iter, int)
{
	if (!event_output_start(iter, &event_sched_switch))
		return TRACE_TYPE_UNHANDLED;
	auto *field = (ftrace_raw_sched_switch *)iter->ent;
	const char *state = field->prev_state ?
				    ftrace_print_flags_seq(ftrace_event_seq(), "|",
							   (unsigned long)field->prev_state,
							   task_state_flags) :
				    "R";
	if (!trace_seq_printf(&iter->seq, "%s: task %s:%d [%d] (%s) ==> %s:%d [%d]\n",
			      event_sched_switch.name, field->prev_comm, field->prev_pid,
			      field->prev_prio, state, field->next_comm, field->next_pid,
			      field->next_prio))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

void wakeup_record(ftrace_event_call *call, task_struct *p, int success)
{
	event_write<ftrace_raw_sched_wakeup> w(call);
	auto *entry = w.rec;
	if (!entry)
		return;
	memcpy(entry->comm, p->comm, TASK_COMM_LEN);
	entry->pid = p->pid;
	entry->prio = p->prio;
	entry->success = success;
	entry->cpu = (int)task_thread_info(p)->cpu;
	w.commit();
}

print_line_t wakeup_output(trace_iterator *iter, ftrace_event_call *call)
{
	if (!event_output_start(iter, call))
		return TRACE_TYPE_UNHANDLED;
	auto *field = (ftrace_raw_sched_wakeup *)iter->ent;
	if (!trace_seq_printf(&iter->seq, "%s: task %s:%d [%d] success=%d [%03d]\n", call->name,
			      field->comm, field->pid, field->prio, field->success, field->cpu))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

void ftrace_raw_event_sched_wakeup(struct rq *, task_struct *p, int success)
{
	wakeup_record(&event_sched_wakeup, p, success);
}
print_line_t ftrace_raw_output_sched_wakeup(trace_iterator *iter, int)
{
	return wakeup_output(iter, &event_sched_wakeup);
}
void ftrace_raw_event_sched_wakeup_new(struct rq *, task_struct *p, int success)
{
	wakeup_record(&event_sched_wakeup_new, p, success);
}
print_line_t ftrace_raw_output_sched_wakeup_new(trace_iterator *iter, int)
{
	return wakeup_output(iter, &event_sched_wakeup_new);
}

}  // namespace

extern "C" {
static const char sched_switch_args[] =
	"REC->prev_comm, REC->prev_pid, REC->prev_prio, REC->prev_state ? "
	"__print_flags(REC->prev_state, \"|\", { 1, \"S\"} , { 2, \"D\" }, { 4, \"T\" }, "
	"{ 8, \"t\" }, { 16, \"Z\" }, { 32, \"X\" }, { 64, \"x\" }, { 128, \"W\" }) : \"R\", "
	"REC->next_comm, REC->next_pid, REC->next_prio";
static const char wakeup_args[] = "REC->comm, REC->pid, REC->prio, REC->success, REC->cpu";

DEFINE_TRACE_EVENT(sched, sched_switch, sched_switch_fields,
		   "task %s:%d [%d] (%s) ==> %s:%d [%d]", sched_switch_args)
DEFINE_TRACE_EVENT(sched, sched_wakeup_new, sched_wakeup_fields,
		   "task %s:%d [%d] success=%d [%03d]", wakeup_args)
DEFINE_TRACE_EVENT(sched, sched_wakeup, sched_wakeup_fields,
		   "task %s:%d [%d] success=%d [%03d]", wakeup_args)
}
