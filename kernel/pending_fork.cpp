// Services of task creation that other subsystems provide, in their simplest sound form
// until those subsystems are built: one scheduler-less CPU, the boot credentials, no
// beancounter or control-group charges.
#include <asm/desc.h>
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/cgroup.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>

extern "C" {
// Nothing but the current task runs until the scheduler exists: a new task cannot start.
void sched_fork(task_struct *p, int) { p->state = TASK_RUNNING; }
void wake_up_new_task(task_struct *, unsigned long) { panic("kernel_thread is not built yet"); }
void schedule_tail(task_struct *) {}
void init_idle(task_struct *idle, int) { idle->state = TASK_RUNNING; }

int copy_creds(task_struct *p, unsigned long)
{
	get_cred(p->real_cred);
	get_cred(p->cred);
	return 0;
}
void exit_creds(task_struct *tsk)
{
	put_cred(tsk->real_cred);
	put_cred(tsk->cred);
}

int ub_task_charge(task_struct *, task_struct *) { return 0; }
void ub_task_uncharge(task_struct *) {}
void ub_task_put(task_struct *) {}

void cgroup_fork(task_struct *) {}
void cgroup_fork_callbacks(task_struct *) {}
void cgroup_post_fork(task_struct *) {}
void cgroup_exit(task_struct *, int) {}

// Thread-local descriptors come with their system call.
int do_set_thread_area(task_struct *, int, user_desc *, int) { return -ENOSYS; }
}
