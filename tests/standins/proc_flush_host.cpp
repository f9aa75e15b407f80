// The /proc services that task creation and release call, for tests that do not link /proc:
// no name space has a /proc of its own and no task has cached entries. Weak, so that a test
// linking /proc gets the real ones.
#include <quorv/pid_namespace.h>
#include <quorv/proc_fs.h>

extern "C" {
__attribute__((weak)) int pid_ns_prepare_proc(pid_namespace *) { return 0; }
__attribute__((weak)) void pid_ns_release_proc(pid_namespace *) {}
__attribute__((weak)) void proc_flush_task(task_struct *) {}
}
