// Stands for kernel/sched_current.cpp (the current task from the stack) and records the
// register and stack switch, which the host cannot do.
#include "host_kernel.h"

#include "sched_current_host.h"

#include <asm/switch_to.h>

namespace {
task_struct *host_current = &init_task;
host_switch switches[host_switch_capacity];
int nr_switches;

void reset()
{
	host_current = &init_task;
	nr_switches = 0;
}
HOST_RESET_HOOK(reset);
}  // namespace

void host_set_current(task_struct *p) { host_current = p; }
int host_switch_count() { return nr_switches; }
host_switch host_switch_at(int i) { return switches[i]; }

extern "C" {
task_struct *get_current(void) { return host_current; }

task_struct *host_switch_to(task_struct *prev, task_struct *next)
{
	if (nr_switches < host_switch_capacity)
		switches[nr_switches] = {prev, next};
	nr_switches++;
	host_current = next;
	return prev;
}
}
