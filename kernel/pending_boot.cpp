// Start-up services of the scheduler, workqueues, asynchronous calls, kernel threads and pids
// that the init thread calls, until those exist: with one task and no threads there is
// nothing to balance, queue, wait for or look up.
#include <quorv/async.h>
#include <quorv/kthread.h>
#include <quorv/pid.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/workqueue.h>

extern "C" {
task_struct *kthreadd_task;

void sched_init_smp(void) {}
// No run queues: nothing to balance and no idle time to keep.
void account_idle_ticks(unsigned long) {}
int select_nohz_load_balancer(int) { return 0; }
// Callbacks run at once when queued, so none waits for a CPU.
int rcu_needs_cpu(int) { return 0; }
void rcu_enter_nohz(void) {}
void rcu_exit_nohz(void) {}
void init_workqueues(void) {}
void flush_scheduled_work(void) {}
void async_synchronize_full(void) {}

// Only the running task exists.
task_struct *find_task_by_vpid(pid_t vnr) { return vnr == current->pid ? current : nullptr; }
}
