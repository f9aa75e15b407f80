// The LDT state of an address space until LDTs exist: every space starts without one.
#include <asm/mmu_context.h>
#include <quorv/mutex.h>

extern "C" {
int init_new_context(task_struct *, mm_struct *mm)
{
	mutex_init(&mm->context.lock);
	mm->context.ldt = nullptr;
	mm->context.size = 0;
	return 0;
}

void destroy_context(mm_struct *) {}
}
