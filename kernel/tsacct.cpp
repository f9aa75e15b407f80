// Per-task accounting integrals, kept for the extended task statistics.
#include <asm/irqflags.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/tsacct.h>

extern "C" {
// Charges the CPU time a task has used since the last update, multiplied by its current resident
// and total pages, to two running sums; clearing restarts them. Tasks without an mm are skipped,
// leaving acct_timexpd as it was.
void acct_update_integrals(task_struct *tsk)
{
	if (!tsk->mm)
		return;
	unsigned long flags;
	local_irq_save(flags);
	cputime_t time = tsk->utime + tsk->stime;
	cputime_t dtime = time - tsk->acct_timexpd;
	u64 delta = (u64)dtime * USEC_PER_TICK;
	if (delta) {
		tsk->acct_timexpd = time;
		tsk->acct_rss_mem1 += delta * get_mm_rss(tsk->mm);
		tsk->acct_vm_mem1 += delta * tsk->mm->total_vm;
	}
	local_irq_restore(flags);
}

void acct_clear_integrals(task_struct *tsk)
{
	tsk->acct_timexpd = 0;
	tsk->acct_rss_mem1 = 0;
	tsk->acct_vm_mem1 = 0;
}
}
