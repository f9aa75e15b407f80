// Who runs here, out of line: the current task (for modules) and the CPU number, read from
// this CPU's per-CPU area through its segment, so that they are right on any stack.
#include <asm/current.h>
#include <asm/smp.h>
#include <quorv/export.h>
#include <quorv/smp.h>

extern "C" {
task_struct *get_current(void) { return this_cpu_current_task(); }
EXPORT_SYMBOL(get_current);

int(raw_smp_processor_id)(void)
{
	int cpu;
	__asm__("movl %%fs:%1, %0" : "=r"(cpu) : "m"(per_cpu__cpu_number));
	return cpu;
}
EXPORT_SYMBOL(raw_smp_processor_id);
}
