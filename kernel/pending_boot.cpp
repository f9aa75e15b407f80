// Start-up services of the scheduler, workqueues, asynchronous calls, kernel threads and pids
// that the init thread calls, until those exist: with one task and no threads there is
// nothing to balance, queue, wait for or look up.
#include <quorv/async.h>
#include <quorv/kthread.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/workqueue.h>

extern "C" {
task_struct *kthreadd_task;

void sched_init_smp(void) {}
void init_workqueues(void) {}
void flush_scheduled_work(void) {}
void async_synchronize_full(void) {}

// Only the running task exists.
task_struct *find_task_by_vpid(pid_t vnr) { return vnr == current->pid ? current : nullptr; }
}
