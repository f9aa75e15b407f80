// Who runs here: the task and the CPU recorded at the base of the current kernel stack.
#include <asm/thread_info.h>
#include <quorv/sched.h>
#include <quorv/smp.h>

extern "C" {
task_struct *get_current(void) { return current_thread_info()->task; }
int raw_smp_processor_id(void) { return current_thread_info()->cpu; }
}
