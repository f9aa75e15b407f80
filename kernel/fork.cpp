// Placeholder of task creation and release until processes exist: nothing is freed.
#include <quorv/sched.h>

extern "C" void __put_task_struct(task_struct *) {}

extern "C" {
void fork_init(unsigned long) {}
void proc_caches_init(void) {}
}
