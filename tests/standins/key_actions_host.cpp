// Programs that reach the task-list dump, the Ctrl-Alt-Del action and SysRq's real-time reset,
// timer list and trace dump only through a key: no run queues to dump or reset, no timers or
// trace buffer to print, and no machine to restart (nor notifiers or devices to prepare for
// a restart into another kernel).
#include <quorv/reboot.h>
#include <quorv/sched.h>
#include <quorv/sched_debug.h>
#include <quorv/timer_stats.h>

#include "../../kernel/trace/trace.h"

extern "C" {
void show_state_filter(unsigned long) {}
void ctrl_alt_del(void) {}
void normalize_rt_tasks(void) {}
void sysrq_timer_list_show(void) {}
void ftrace_dump(void) {}
void kernel_restart_prepare(char *) {}
}
