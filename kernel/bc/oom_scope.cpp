// A kill limited to one beancounter, for the container management code.
#include <quorv/beancounter.h>
#include <quorv/export.h>
#include <quorv/oom.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

extern "C" void ub_out_of_memory(user_beancounter *scope)
{
	spin_lock(&oom_lock);
	ub_clear_oom();
	get_beancounter(scope);
	read_lock(&tasklist_lock);
	for (;;) {
		task_struct *p = select_bad_process(scope);
		if (!p || p == OOM_TASK_DYING)
			break;
		if (!oom_kill_process(p, 0, 0, "UB Out of memory"))
			break;
	}
	read_unlock(&tasklist_lock);
	put_beancounter(scope);
	spin_unlock(&oom_lock);
}
EXPORT_SYMBOL(ub_out_of_memory);
