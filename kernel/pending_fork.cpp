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

// Thread-local descriptors come with their system call.
int do_set_thread_area(task_struct *, int, user_desc *, int) { return -ENOSYS; }
}
