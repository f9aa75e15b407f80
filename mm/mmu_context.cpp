// A kernel thread borrowing a user address space, for work done on behalf of its owner.
#include <asm/mmu_context.h>
#include <quorv/mm.h>
#include <quorv/mmu_context.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

extern "C" {
void use_mm(mm_struct *mm)
{
	task_struct *tsk = current;
	spin_lock(&tsk->alloc_lock);
	mm_struct *active_mm = tsk->active_mm;
	if (active_mm != mm) {
		__atomic_add_fetch(&mm->mm_count.counter, 1, __ATOMIC_SEQ_CST);
		tsk->active_mm = mm;
	}
	tsk->mm = mm;
	switch_mm(active_mm, mm, tsk);
	spin_unlock(&tsk->alloc_lock);
	if (active_mm && active_mm != mm)
		mmdrop(active_mm);
}

void unuse_mm(mm_struct *mm)
{
	task_struct *tsk = current;
	spin_lock(&tsk->alloc_lock);
	tsk->mm = nullptr;
	// The space stays loaded (and active) until the next switch.
	enter_lazy_tlb(mm, tsk);
	spin_unlock(&tsk->alloc_lock);
}
}
