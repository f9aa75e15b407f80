// The command name of a task, set at exec and by prctl, read under the task lock.
#include <quorv/binfmts.h>
#include <quorv/perf_event.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

extern "C" {
void set_task_comm(task_struct *tsk, const char *buf)
{
	spin_lock(&tsk->alloc_lock);
	strlcpy(tsk->comm, buf, sizeof(tsk->comm));
	spin_unlock(&tsk->alloc_lock);
	perf_event_comm(tsk);
}

char *get_task_comm(char *buf, task_struct *tsk)
{
	spin_lock(&tsk->alloc_lock);
	strncpy(buf, tsk->comm, sizeof(tsk->comm));
	spin_unlock(&tsk->alloc_lock);
	return buf;
}
}
