// Programs that reach the task-list dump and the Ctrl-Alt-Del action only through a key: no run
// queues to dump and no machine to restart.
#include <quorv/reboot.h>
#include <quorv/sched_debug.h>

extern "C" {
void show_state_filter(unsigned long) {}
void ctrl_alt_del(void) {}
}
