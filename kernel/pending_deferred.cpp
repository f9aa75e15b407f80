// Services of tasks that kernel threads call, until processes exist: no thread can be forked
// yet, so none of these runs on anything but the boot task.
#include <quorv/sched.h>
#include <quorv/string.h>

extern "C" {
// Only fair tasks exist: a request for the fair class at priority 0 is already met.
int sched_setscheduler_nocheck(task_struct *, int policy, const sched_param *param)
{
	return policy == SCHED_NORMAL && param->sched_priority == 0 ? 0 : -1;
}

void set_user_nice(task_struct *, long) {}

void set_task_comm(task_struct *tsk, const char *buf) { strlcpy(tsk->comm, buf, sizeof(tsk->comm)); }

}
