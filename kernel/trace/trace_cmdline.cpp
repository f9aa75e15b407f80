// The command names of recent pids, for printers that only have a pid.
#include "trace.h"

#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

namespace {

constexpr unsigned SAVED_CMDLINES = 128;
constexpr unsigned NO_CMDLINE_MAP = ~0u;

unsigned map_pid_to_cmdline[PID_MAX_DEFAULT + 1];
unsigned map_cmdline_to_pid[SAVED_CMDLINES];
char saved_cmdlines[SAVED_CMDLINES][TASK_COMM_LEN];
unsigned cmdline_idx;
DEFINE_SPINLOCK(trace_cmdline_lock);

}  // namespace

extern "C" {

int trace_record_cmdline_disabled;

void trace_cmdlines_reset(void)
{
	memset(map_pid_to_cmdline, 0xff, sizeof(map_pid_to_cmdline));
	memset(map_cmdline_to_pid, 0xff, sizeof(map_cmdline_to_pid));
	cmdline_idx = 0;
}

void tracing_record_cmdline(task_struct *tsk)
{
	if (__atomic_load_n(&trace_record_cmdline_disabled, __ATOMIC_RELAXED) || !tracer_enabled ||
	    !tracing_is_on())
		return;
	if (!tsk->pid || tsk->pid > PID_MAX_DEFAULT)
		return;
	// A name already saved for its pid needs no copy, nor the lock: the usual case, a task
	// seen at every switch. A slot changing meanwhile is one the lock would have refused.
	unsigned saved = __atomic_load_n(&map_pid_to_cmdline[tsk->pid], __ATOMIC_RELAXED);
	if (saved != NO_CMDLINE_MAP && trace_same_comm(saved_cmdlines[saved], tsk->comm))
		return;
	// The recorder runs inside the scheduler: it never waits for a reader.
	if (!spin_trylock(&trace_cmdline_lock))
		return;
	unsigned idx = map_pid_to_cmdline[tsk->pid];
	if (idx == NO_CMDLINE_MAP) {
		idx = (cmdline_idx + 1) % SAVED_CMDLINES;
		unsigned pid = map_cmdline_to_pid[idx];
		if (pid != NO_CMDLINE_MAP)
			map_pid_to_cmdline[pid] = NO_CMDLINE_MAP;
		map_cmdline_to_pid[idx] = (unsigned)tsk->pid;
		map_pid_to_cmdline[tsk->pid] = idx;
		cmdline_idx = idx;
	}
	trace_copy_comm(saved_cmdlines[idx], tsk->comm);
	spin_unlock(&trace_cmdline_lock);
}

void trace_find_cmdline(int pid, char comm[])
{
	if (!pid) {
		strcpy(comm, "<idle>");
		return;
	}
	if (pid < 0 || pid > PID_MAX_DEFAULT) {
		strcpy(comm, "<...>");
		return;
	}
	spin_lock(&trace_cmdline_lock);
	unsigned map = map_pid_to_cmdline[pid];
	if (map != NO_CMDLINE_MAP)
		strlcpy(comm, saved_cmdlines[map], TASK_COMM_LEN);
	else
		strcpy(comm, "<...>");
	spin_unlock(&trace_cmdline_lock);
}

// The used slots in slot order, for "saved_cmdlines": pid of slot i, or -1.
int trace_saved_cmdline(unsigned slot, char comm[])
{
	if (slot >= SAVED_CMDLINES)
		return -1;
	spin_lock(&trace_cmdline_lock);
	int pid = map_cmdline_to_pid[slot] == NO_CMDLINE_MAP ? -1 : (int)map_cmdline_to_pid[slot];
	if (pid >= 0)
		strlcpy(comm, saved_cmdlines[slot], TASK_COMM_LEN);
	spin_unlock(&trace_cmdline_lock);
	return pid;
}

}  // extern "C"
