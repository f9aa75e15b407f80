// The scheduler's side of task creation, for fork tests without the real scheduler: a new
// task is made runnable and recorded as woken, never queued.
#include "host_kernel.h"
#include "fork_services_host.h"

#include <quorv/sched.h>

namespace {
std::vector<task_struct *> woken;

void fork_sched_host_reset() { woken.clear(); }
HOST_RESET_HOOK(fork_sched_host_reset);
}  // namespace

const std::vector<task_struct *> &host_woken_tasks(void) { return woken; }

extern "C" {
void sched_fork(task_struct *p, int) { p->state = TASK_RUNNING; }
void wake_up_new_task(task_struct *p, unsigned long) { woken.push_back(p); }
void schedule_tail(task_struct *) {}
void init_idle(task_struct *idle, int) { idle->state = TASK_RUNNING; }
}
