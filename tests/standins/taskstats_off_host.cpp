// Host stand-in of the task statistics family: never registered, so exits send no notice
// and no group keeps a running record.
#include <quorv/taskstats.h>

extern "C" {
void taskstats_init_early(void) {}
int taskstats_init(void) { return 0; }
void taskstats_exit(task_struct *, int) {}
void taskstats_free_group(signal_struct *) {}
}
