// The task freezer on the host: no system-wide freeze runs, so a request is dropped where the
// task would park, and freezing and thawing find nothing to do.
#include <quorv/errno.h>
#include <quorv/freezer.h>

atomic_t global_suspend;

void refrigerator(void) { clear_bit(THR_FREEZE, &task_thread_info(current)->flags); }
int freeze_processes(void) { return 0; }
void thaw_processes(void) {}
bool freeze_task(task_struct *, bool) { return false; }
int thaw_process(task_struct *) { return 0; }
void cancel_freezing(task_struct *p) { clear_bit(THR_FREEZE, &task_thread_info(p)->flags); }
