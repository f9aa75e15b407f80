// Services the scheduler core calls that are not built yet, each in its simplest sound form:
// no signal sets, one CPU to run on, and no address-space or register switch.
#include "sched_internal.h"

#include <asm/mmu_context.h>
#include <asm/smp.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/panic.h>

extern "C" {

// Only the pending-signal flag exists; no signal sets record which signal is pending.
int signal_pending(task_struct *p) { return test_bit(THR_SIGPENDING, &task_thread_info(p)->flags); }
int fatal_signal_pending(task_struct *) { return 0; }

// One CPU: there is never another one to interrupt.
void smp_send_reschedule(int) {}

// Only kernel threads exist: they borrow the running address space and never load another.
void switch_mm(mm_struct *prev, mm_struct *next, task_struct *)
{
	if (prev != next)
		panic("switch_mm is not built yet");
}

void enter_lazy_tlb(mm_struct *, task_struct *) {}

void mmdrop(mm_struct *mm)
{
	BUG_ON(__atomic_sub_fetch(&mm->mm_count.counter, 1, __ATOMIC_SEQ_CST) < 0);
}

#ifdef QUORV_IMAGE
task_struct *__switch_to(task_struct *, task_struct *) { panic("the task switch is not built yet"); }
#endif
}
