// Who runs here: the current task and the CPU number, read from this CPU's per-CPU area
// through its segment, so that they are right on any stack.
#include <asm/smp.h>
#include <asm/switch_to.h>
#include <quorv/sched.h>
#include <quorv/smp.h>

extern "C" {
task_struct *get_current(void)
{
	task_struct *t;
	__asm__("movl %%fs:%1, %0" : "=r"(t) : "m"(per_cpu__current_task));
	return t;
}

int raw_smp_processor_id(void)
{
	int cpu;
	__asm__("movl %%fs:%1, %0" : "=r"(cpu) : "m"(per_cpu__cpu_number));
	return cpu;
}
}
