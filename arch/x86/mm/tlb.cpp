// Address-space switches and the lazy TLB state of each CPU, and the flushes of an address
// space on every CPU that may cache it.
#include <asm/mmu_context.h>
#include <asm/tlbflush.h>

extern "C" {
void enter_lazy_tlb(mm_struct *, task_struct *) {}

void switch_mm(mm_struct *prev, mm_struct *next, task_struct *)
{
	if (prev != next)
		write_cr3(__pa(next->pgd));
}

void activate_mm(mm_struct *prev, mm_struct *next)
{
	paravirt_activate_mm(prev, next);
	switch_mm(prev, next, nullptr);
}
}
