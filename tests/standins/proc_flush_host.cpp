// The /proc services that task creation and release call, for tests that do not link /proc:
// no name space has a /proc of its own and no task has cached entries.
#include <quorv/pid_namespace.h>
#include <quorv/proc_fs.h>

extern "C" {
int pid_ns_prepare_proc(pid_namespace *) { return 0; }
void pid_ns_release_proc(pid_namespace *) {}
void proc_flush_task(task_struct *) {}
}
