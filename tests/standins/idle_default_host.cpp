// Every processor halts in idle: the choice among the idle routines (and the C1E routine's
// broadcast timer with it) stays out of programs that do not test it.
#include "idle_default_host.h"

#include <asm/system.h>

extern "C" {
void select_idle_routine(const cpuinfo_x86 *)
{
	if (!pm_idle)
		pm_idle = default_idle;
}
void init_c1e_mask(void) {}
void c1e_remove_cpu(int) {}
}
