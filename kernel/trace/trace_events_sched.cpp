// The sched group: context switches, wake-ups, migrations, the scheduler's statistics and the
// life of processes and kernel threads as trace events.
#include "trace_events.h"

#include <asm/thread_info.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <trace/sched.h>

namespace {

struct ftrace_raw_sched_switch {
	trace_entry ent;
	// The names are held inside the record, so printing it later needs no task_struct.
	char prev_comm[TASK_COMM_LEN];
	pid_t prev_pid;
	int prev_prio;
	// Kept as the raw state bits; they become letters only when the record is printed.
	long prev_state;
	char next_comm[TASK_COMM_LEN];
	pid_t next_pid;
	int next_prio;
};
// The sum is 12 for the header, twice 16 for the names and five 4-byte numbers: 12 + 32 + 20 = 64.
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

// A task named by command and number, then its priority (left out by sched_kthread_stop).
struct ftrace_raw_sched_task {
	trace_entry ent;
	char comm[TASK_COMM_LEN];
	pid_t pid;
	int prio;
};
// Everything before prio: 12 + 16 + 4 = 32 bytes. It relies on prio staying the last member.
constexpr size_t sched_task_named_size = offsetof(ftrace_raw_sched_task, prio);
static_assert(sched_task_named_size == 32 && sizeof(ftrace_raw_sched_task) == 36);

struct ftrace_raw_sched_kthread_stop_ret {
	trace_entry ent;
	int ret;
};
static_assert(sizeof(ftrace_raw_sched_kthread_stop_ret) == 16);

struct ftrace_raw_sched_migrate_task {
	trace_entry ent;
	char comm[TASK_COMM_LEN];
	pid_t pid;
	int prio;
	// The CPU held in the task's thread info when the event is recorded; only dest_cpu is handed
	// in by the caller.
	int orig_cpu;
	int dest_cpu;
};
static_assert(sizeof(ftrace_raw_sched_migrate_task) == 44);

struct ftrace_raw_sched_process_fork {
	trace_entry ent;
	char parent_comm[TASK_COMM_LEN];
	pid_t parent_pid;
	char child_comm[TASK_COMM_LEN];
	pid_t child_pid;
};
static_assert(sizeof(ftrace_raw_sched_process_fork) == 52);

struct ftrace_raw_sched_signal_send {
	trace_entry ent;
	int sig;
	char comm[TASK_COMM_LEN];
	pid_t pid;
};
static_assert(sizeof(ftrace_raw_sched_signal_send) == 36);

// The statistics: a delay in nanoseconds, or the run time and the virtual run time
// (sched_stat_runtime, the only one with the second value).
struct ftrace_raw_sched_stat {
	trace_entry ent;
	char comm[TASK_COMM_LEN];
	pid_t pid;
	// Doubles as the run time in sched_stat_runtime, where the field table publishes it as
	// runtime.
	u64 delay;
	u64 vruntime;
};
// Leaves off vruntime: 12 + 16 + 4 + 8 = 40 bytes. vruntime has to stay last for this cut to work.
constexpr size_t sched_stat_delay_size = offsetof(ftrace_raw_sched_stat, vruntime);
static_assert(sched_stat_delay_size == 40 && sizeof(ftrace_raw_sched_stat) == 48);

// The last argument marks signed values: 1 for the pid_t, int and long fields, 0 for the character
// arrays. These entries describe the record to readers, so they must follow the struct when it
// changes.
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

// The two fields common to both task tables. Keeping them in one macro holds the short and the
// full description in step.
#define SCHED_TASK_NAMED_FIELDS                                                               \
	EVENT_FIELD(ftrace_raw_sched_task, "char[TASK_COMM_LEN]", comm, 0),                    \
		EVENT_FIELD(ftrace_raw_sched_task, "pid_t", pid, 1)

// Also acts as a tag: task_output compares against its address to recognise a record without a
// priority.
const ftrace_event_field_desc sched_task_named_fields[] = {SCHED_TASK_NAMED_FIELDS};
const ftrace_event_field_desc sched_task_fields[] = {
	SCHED_TASK_NAMED_FIELDS,
	EVENT_FIELD(ftrace_raw_sched_task, "int", prio, 1),
};

#undef SCHED_TASK_NAMED_FIELDS

// Marked signed so that a negative return value is described as such.
const ftrace_event_field_desc sched_kthread_stop_ret_fields[] = {
	EVENT_FIELD(ftrace_raw_sched_kthread_stop_ret, "int", ret, 1),
};

const ftrace_event_field_desc sched_migrate_task_fields[] = {
	EVENT_FIELD(ftrace_raw_sched_migrate_task, "char[TASK_COMM_LEN]", comm, 0),
	EVENT_FIELD(ftrace_raw_sched_migrate_task, "pid_t", pid, 1),
	EVENT_FIELD(ftrace_raw_sched_migrate_task, "int", prio, 1),
	EVENT_FIELD(ftrace_raw_sched_migrate_task, "int", orig_cpu, 1),
	EVENT_FIELD(ftrace_raw_sched_migrate_task, "int", dest_cpu, 1),
};

const ftrace_event_field_desc sched_process_fork_fields[] = {
	EVENT_FIELD(ftrace_raw_sched_process_fork, "char[TASK_COMM_LEN]", parent_comm, 0),
	EVENT_FIELD(ftrace_raw_sched_process_fork, "pid_t", parent_pid, 1),
	EVENT_FIELD(ftrace_raw_sched_process_fork, "char[TASK_COMM_LEN]", child_comm, 0),
	EVENT_FIELD(ftrace_raw_sched_process_fork, "pid_t", child_pid, 1),
};

const ftrace_event_field_desc sched_signal_send_fields[] = {
	EVENT_FIELD(ftrace_raw_sched_signal_send, "int", sig, 1),
	EVENT_FIELD(ftrace_raw_sched_signal_send, "char[TASK_COMM_LEN]", comm, 0),
	EVENT_FIELD(ftrace_raw_sched_signal_send, "pid_t", pid, 1),
};

// The command and pid that open both statistics tables; what follows them differs.
#define SCHED_STAT_NAMED_FIELDS                                                               \
	EVENT_FIELD(ftrace_raw_sched_stat, "char[TASK_COMM_LEN]", comm, 0),                    \
		EVENT_FIELD(ftrace_raw_sched_stat, "pid_t", pid, 1)

const ftrace_event_field_desc sched_stat_delay_fields[] = {
	SCHED_STAT_NAMED_FIELDS,
	EVENT_FIELD(ftrace_raw_sched_stat, "u64", delay, 0),
};
// The runtime entry is written by hand because its published name differs from the member, delay,
// that holds it. It lies at offset 32, with vruntime at 40.
const ftrace_event_field_desc sched_stat_runtime_fields[] = {
	SCHED_STAT_NAMED_FIELDS,
	{"u64", "runtime", (int)offsetof(ftrace_raw_sched_stat, delay), 8, 0},
	EVENT_FIELD(ftrace_raw_sched_stat, "u64", vruntime, 0),
};

#undef SCHED_STAT_NAMED_FIELDS

// Single bits and their letters, ended by the null name. State 0 has no bit to match, so
// ftrace_raw_output_sched_switch deals with it separately. The same pairs appear as text in
// sched_switch_args and must be kept equal.
const trace_print_flags task_state_flags[] = {
	{1, "S"}, {2, "D"}, {4, "T"}, {8, "t"}, {16, "Z"}, {32, "X"}, {64, "x"}, {128, "W"}, {0, nullptr},
};

// The run queue is part of the hook's signature but is not used; everything recorded comes from
// the two tasks.
void ftrace_raw_event_sched_switch(struct rq *, task_struct *prev, task_struct *next)
{
	event_write<ftrace_raw_sched_switch> w(&event_sched_switch);
	auto *entry = w.rec;
	// Without a record the event is dropped quietly and the caller goes on as usual.
	if (!entry)
		return;
	trace_copy_comm(entry->prev_comm, prev->comm);
	entry->prev_pid = prev->pid;
	entry->prev_prio = prev->prio;
	// Read at the moment of the event, so the state must already be the one prev leaves the CPU
	// with.
	entry->prev_state = prev->state;
	trace_copy_comm(entry->next_comm, next->comm);
	entry->next_pid = next->pid;
	entry->next_prio = next->prio;
	w.commit();
}

print_line_t ftrace_raw_output_sched_switch(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_sched_switch>(iter, &event_sched_switch);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// Zero prints as R. Otherwise the letters of the set bits are joined by a bar: state 1 gives
	// S, and 130, which is 128 + 2, gives D|W.
	const char *state = f->prev_state ? ftrace_print_flags_seq(ftrace_event_seq(), "|",
								   (unsigned long)f->prev_state,
								   task_state_flags) :
					    "R";
	return event_output_printf(iter, &event_sched_switch, "task %s:%d [%d] (%s) ==> %s:%d [%d]",
				   f->prev_comm, f->prev_pid, f->prev_prio, state, f->next_comm,
				   f->next_pid, f->next_prio);
}

// Fills the record for both wake-up events; CALL decides under which of them it is filed. SUCCESS
// is stored as the caller gave it.
void wakeup_record(ftrace_event_call *call, task_struct *p, int success)
{
	event_write<ftrace_raw_sched_wakeup> w(call);
	auto *entry = w.rec;
	if (!entry)
		return;
	trace_copy_comm(entry->comm, p->comm);
	entry->pid = p->pid;
	entry->prio = p->prio;
	entry->success = success;
	// The CPU noted in the task's own thread info, which need not be the one this code runs on.
	entry->cpu = (int)task_thread_info(p)->cpu;
	w.commit();
}

print_line_t wakeup_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_sched_wakeup>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// The CPU is padded to three digits, so CPU 2 shows as [002].
	return event_output_printf(iter, call, "task %s:%d [%d] success=%d [%03d]", f->comm, f->pid,
				   f->prio, f->success, f->cpu);
}

void ftrace_raw_event_sched_wakeup(struct rq *, task_struct *p, int success)
{
	wakeup_record(&event_sched_wakeup, p, success);
}
void ftrace_raw_event_sched_wakeup_new(struct rq *, task_struct *p, int success)
{
	wakeup_record(&event_sched_wakeup_new, p, success);
}

// COMM and PRIO describe the task; PID may name another (sched_process_wait's awaited one).
void task_record(ftrace_event_call *call, task_struct *t, pid_t pid, size_t size)
{
	// Asks for SIZE bytes, which may be less than the struct: 32 without the priority, 36 with it.
	// SIZE must agree with the field table in the event's definition, because task_output goes by
	// that table.
	event_write<ftrace_raw_sched_task> w(call, size);
	auto *entry = w.rec;
	if (!entry)
		return;
	trace_copy_comm(entry->comm, t->comm);
	entry->pid = pid;
	// In a 32-byte record prio would lie just past the end, so it is stored only at full size.
	if (size == sizeof(ftrace_raw_sched_task))
		entry->prio = t->prio;
	w.commit();
}

print_line_t task_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_sched_task>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// The record carries no mark of its own length here; the event's field table settles it. Any
	// new event using the short size must be defined with sched_task_named_fields, or the line
	// below would read a priority that was never stored.
	if (call->field_descs == sched_task_named_fields)
		return event_output_printf(iter, call, "task %s:%d", f->comm, f->pid);
	return event_output_printf(iter, call, "task %s:%d [%d]", f->comm, f->pid, f->prio);
}

void ftrace_raw_event_sched_kthread_stop(task_struct *t)
{
	// The one caller that passes the short size, paired with sched_task_named_fields in the
	// definition.
	task_record(&event_sched_kthread_stop, t, t->pid, sched_task_named_size);
}
void ftrace_raw_event_sched_wait_task(struct rq *, task_struct *p)
{
	task_record(&event_sched_wait_task, p, p->pid, sizeof(ftrace_raw_sched_task));
}
void ftrace_raw_event_sched_process_free(task_struct *p)
{
	task_record(&event_sched_process_free, p, p->pid, sizeof(ftrace_raw_sched_task));
}
void ftrace_raw_event_sched_process_exit(task_struct *p)
{
	task_record(&event_sched_process_exit, p, p->pid, sizeof(ftrace_raw_sched_task));
}
// The waiting task, with the number of the process it waits for (0: any).
void ftrace_raw_event_sched_process_wait(struct pid *pid)
{
	// The command and priority come from current, the pid from the argument. If a task sh with pid
	// 100 waits for process 200, the line reads sh:200, not sh:100.
	task_record(&event_sched_process_wait, current, pid_nr(pid), sizeof(ftrace_raw_sched_task));
}

void ftrace_raw_event_sched_kthread_stop_ret(int ret)
{
	event_write<ftrace_raw_sched_kthread_stop_ret> w(&event_sched_kthread_stop_ret);
	if (!w.rec)
		return;
	// No task is recorded, only the result, so this record cannot by itself be tied to a thread.
	w.rec->ret = ret;
	w.commit();
}
print_line_t ftrace_raw_output_sched_kthread_stop_ret(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_sched_kthread_stop_ret>(iter,
									&event_sched_kthread_stop_ret);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_sched_kthread_stop_ret, "ret %d", f->ret);
}

// To be called while the thread info still holds the old CPU; once that is updated, orig_cpu would
// equal dest_cpu and the move would be lost from the trace.
void ftrace_raw_event_sched_migrate_task(task_struct *p, int dest_cpu)
{
	event_write<ftrace_raw_sched_migrate_task> w(&event_sched_migrate_task);
	auto *entry = w.rec;
	if (!entry)
		return;
	trace_copy_comm(entry->comm, p->comm);
	entry->pid = p->pid;
	entry->prio = p->prio;
	entry->orig_cpu = (int)task_thread_info(p)->cpu;
	entry->dest_cpu = dest_cpu;
	w.commit();
}
print_line_t ftrace_raw_output_sched_migrate_task(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_sched_migrate_task>(iter, &event_sched_migrate_task);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_sched_migrate_task, "task %s:%d [%d] from: %d  to: %d",
				   f->comm, f->pid, f->prio, f->orig_cpu, f->dest_cpu);
}

// The child must already have its command and pid when this runs, since both are copied at once.
void ftrace_raw_event_sched_process_fork(task_struct *parent, task_struct *child)
{
	event_write<ftrace_raw_sched_process_fork> w(&event_sched_process_fork);
	auto *entry = w.rec;
	if (!entry)
		return;
	trace_copy_comm(entry->parent_comm, parent->comm);
	entry->parent_pid = parent->pid;
	trace_copy_comm(entry->child_comm, child->comm);
	entry->child_pid = child->pid;
	w.commit();
}
print_line_t ftrace_raw_output_sched_process_fork(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_sched_process_fork>(iter, &event_sched_process_fork);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_sched_process_fork, "parent %s:%d  child %s:%d",
				   f->parent_comm, f->parent_pid, f->child_comm, f->child_pid);
}

// Records the task the signal is meant for; the sender is not passed in. Signal 9 to bash with pid
// 42 prints as "sig: 9  task bash:42".
void ftrace_raw_event_sched_signal_send(int sig, task_struct *p)
{
	event_write<ftrace_raw_sched_signal_send> w(&event_sched_signal_send);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->sig = sig;
	trace_copy_comm(entry->comm, p->comm);
	entry->pid = p->pid;
	w.commit();
}
print_line_t ftrace_raw_output_sched_signal_send(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_sched_signal_send>(iter, &event_sched_signal_send);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_sched_signal_send, "sig: %d  task %s:%d", f->sig,
				   f->comm, f->pid);
}

// The three delay events pass 0 for VRUNTIME together with the short size, so that 0 is never
// stored. Only sched_stat_runtime passes the full size.
void stat_record(ftrace_event_call *call, task_struct *t, u64 delay, u64 vruntime, size_t size)
{
	event_write<ftrace_raw_sched_stat> w(call, size);
	auto *entry = w.rec;
	if (!entry)
		return;
	trace_copy_comm(entry->comm, t->comm);
	entry->pid = t->pid;
	entry->delay = delay;
	// At 40 bytes the record ends where vruntime begins, so the store has to be skipped.
	if (size == sizeof(ftrace_raw_sched_stat))
		entry->vruntime = vruntime;
	w.commit();
}

// The delay is named by the event: sched_stat_wait, sched_stat_sleep, sched_stat_iowait.
print_line_t stat_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_sched_stat>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// Skips the 11 characters of the prefix, so sched_stat_iowait prints as iowait. An event
	// printed through here must have a name that starts with sched_stat_; another name would be
	// cut in the wrong place or overrun.
	return event_output_printf(iter, call, "task: %s:%d %s: %llu [ns]", f->comm, f->pid,
				   call->name + strlen("sched_stat_"), f->delay);
}

void ftrace_raw_event_sched_stat_wait(task_struct *t, u64 delay)
{
	stat_record(&event_sched_stat_wait, t, delay, 0, sched_stat_delay_size);
}
void ftrace_raw_event_sched_stat_sleep(task_struct *t, u64 delay)
{
	stat_record(&event_sched_stat_sleep, t, delay, 0, sched_stat_delay_size);
}
void ftrace_raw_event_sched_stat_iowait(task_struct *t, u64 delay)
{
	stat_record(&event_sched_stat_iowait, t, delay, 0, sched_stat_delay_size);
}
void ftrace_raw_event_sched_stat_runtime(task_struct *t, u64 runtime, u64 vruntime)
{
	// The run time travels in the delay argument and ends up in the delay member.
	stat_record(&event_sched_stat_runtime, t, runtime, vruntime, sizeof(ftrace_raw_sched_stat));
}
// Has its own printer because stat_output shows one value only and would leave out the virtual run
// time.
print_line_t ftrace_raw_output_sched_stat_runtime(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_sched_stat>(iter, &event_sched_stat_runtime);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_sched_stat_runtime,
				   "task: %s:%d runtime: %llu [ns], vruntime: %llu [ns]", f->comm,
				   f->pid, f->delay, f->vruntime);
}

}  // namespace

extern "C" {
// Text, not code: the format arguments of sched_switch as published with the event. It repeats the
// choice made in ftrace_raw_output_sched_switch, including R for state 0, and names the fields as
// sched_switch_fields does.
static const char sched_switch_args[] =
	"REC->prev_comm, REC->prev_pid, REC->prev_prio, REC->prev_state ? "
	"__print_flags(REC->prev_state, \"|\", { 1, \"S\"} , { 2, \"D\" }, { 4, \"T\" }, "
	"{ 8, \"t\" }, { 16, \"Z\" }, { 32, \"X\" }, { 64, \"x\" }, { 128, \"W\" }) : \"R\", "
	"REC->next_comm, REC->next_pid, REC->next_prio";
// Shared by sched_wakeup and sched_wakeup_new, in the order in which wakeup_output prints the
// values.
static const char wakeup_args[] = "REC->comm, REC->pid, REC->prio, REC->success, REC->cpu";
// For the four events with a full task record. sched_kthread_stop spells out its own shorter list,
// as its record has no prio.
static const char task_args[] = "REC->comm, REC->pid, REC->prio";
// For the wait, sleep and iowait events. It can say REC->delay because their table publishes the
// member under its own name, whereas sched_stat_runtime must say REC->runtime.
static const char delay_args[] = "REC->comm, REC->pid, (unsigned long long)REC->delay";

// Each definition ties an event to its field table, format text and printer, and these must agree
// with the size its recorder asks for. Events of the PRINTED_BY form share a printer, which tells
// them apart by the call it receives; the others each have an ftrace_raw_output function bearing
// the event's name. The delay formats write out the word that stat_output takes from the event
// name.
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_stat_iowait, sched_stat_delay_fields,
		   "task: %s:%d iowait: %Lu [ns]", delay_args, stat_output)
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_stat_sleep, sched_stat_delay_fields,
		   "task: %s:%d sleep: %Lu [ns]", delay_args, stat_output)
DEFINE_TRACE_EVENT(sched, sched_stat_runtime, sched_stat_runtime_fields,
		   "task: %s:%d runtime: %Lu [ns], vruntime: %Lu [ns]",
		   "REC->comm, REC->pid, (unsigned long long)REC->runtime, "
		   "(unsigned long long)REC->vruntime")
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_stat_wait, sched_stat_delay_fields,
		   "task: %s:%d wait: %Lu [ns]",
		   delay_args, stat_output)
DEFINE_TRACE_EVENT(sched, sched_signal_send, sched_signal_send_fields, "sig: %d  task %s:%d",
		   "REC->sig, REC->comm, REC->pid")
DEFINE_TRACE_EVENT(sched, sched_process_fork, sched_process_fork_fields,
		   "parent %s:%d  child %s:%d",
		   "REC->parent_comm, REC->parent_pid, REC->child_comm, REC->child_pid")
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_process_wait, sched_task_fields, "task %s:%d [%d]",
		   task_args, task_output)
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_process_exit, sched_task_fields, "task %s:%d [%d]",
		   task_args, task_output)
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_process_free, sched_task_fields, "task %s:%d [%d]",
		   task_args, task_output)
DEFINE_TRACE_EVENT(sched, sched_migrate_task, sched_migrate_task_fields,
		   "task %s:%d [%d] from: %d  to: %d",
		   "REC->comm, REC->pid, REC->prio, REC->orig_cpu, REC->dest_cpu")
DEFINE_TRACE_EVENT(sched, sched_switch, sched_switch_fields,
		   "task %s:%d [%d] (%s) ==> %s:%d [%d]", sched_switch_args)
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_wakeup_new, sched_wakeup_fields,
		   "task %s:%d [%d] success=%d [%03d]", wakeup_args, wakeup_output)
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_wakeup, sched_wakeup_fields,
		   "task %s:%d [%d] success=%d [%03d]", wakeup_args, wakeup_output)
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_wait_task, sched_task_fields, "task %s:%d [%d]",
		   task_args, task_output)
DEFINE_TRACE_EVENT(sched, sched_kthread_stop_ret, sched_kthread_stop_ret_fields, "ret %d",
		   "REC->ret")
DEFINE_TRACE_EVENT_PRINTED_BY(sched, sched_kthread_stop, sched_task_named_fields, "task %s:%d",
		   "REC->comm, REC->pid", task_output)
}
