// Address-space switches and the lazy TLB state of each CPU, and the flushes of an address
// space on every CPU that may cache it. A CPU is in an address space's cpu_vm_mask while its
// TLB may hold that space's entries; shootdowns go only to those CPUs.
#include <asm/mmu_context.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/mm.h>
#include <quorv/sched.h>

extern "C" {
DEFINE_PER_CPU(tlb_state, cpu_tlbstate) = {&init_mm, 0};
}

namespace {

void load_cr3(pgd_t *pgd) { write_cr3(__pa(pgd)); }

void load_mm_ldt(mm_struct *mm) { set_ldt(mm->context.ldt, mm->context.size); }

// The other CPUs that may cache mm.
cpumask others_of(mm_struct *mm, int cpu)
{
	cpumask mask = mm->cpu_vm_mask;
	cpumask_clear_cpu(cpu, &mask);
	return mask;
}

}  // namespace

extern "C" {
void enter_lazy_tlb(mm_struct *, task_struct *)
{
	tlb_state &st = __get_cpu_var(cpu_tlbstate);
	if (st.state == TLBSTATE_OK)
		st.state = TLBSTATE_LAZY;
}

void switch_mm(mm_struct *prev, mm_struct *next, task_struct *)
{
	int cpu = smp_processor_id();
	tlb_state &st = per_cpu(cpu_tlbstate, cpu);
	if (likely(prev != next)) {
		// Leave the old space's mask first: no shootdown for it needs to reach us any more.
		if (prev)
			cpumask_clear_cpu(cpu, &prev->cpu_vm_mask);
		st.state = TLBSTATE_OK;
		st.active_mm = next;
		cpumask_set_cpu(cpu, &next->cpu_vm_mask);
		load_cr3(next->pgd);
		if (!prev || unlikely(prev->context.ldt != next->context.ldt))
			load_mm_ldt(next);
		return;
	}
	st.state = TLBSTATE_OK;
	st.active_mm = next;
	// A lazy flush made us leave the mask: entries of this space may be stale, reload.
	if (!cpumask_test_and_set_cpu(cpu, &next->cpu_vm_mask)) {
		load_cr3(next->pgd);
		load_mm_ldt(next);
	}
}

void activate_mm(mm_struct *prev, mm_struct *next)
{
	paravirt_activate_mm(prev, next);
	switch_mm(prev, next, nullptr);
}

void leave_mm(int cpu)
{
	tlb_state &st = per_cpu(cpu_tlbstate, cpu);
	BUG_ON(st.state == TLBSTATE_OK);
	if (st.active_mm)
		cpumask_clear_cpu(cpu, &st.active_mm->cpu_vm_mask);
	load_cr3(swapper_pg_dir);
}

void flush_tlb_current_task(void)
{
	mm_struct *mm = current->mm;
	int cpu = smp_processor_id();
	local_flush_tlb();
	if (!mm)
		return;
	cpumask others = others_of(mm, cpu);
	if (!cpumask_empty(&others))
		flush_tlb_others(&others, mm, TLB_FLUSH_ALL);
}

void flush_tlb_mm(mm_struct *mm)
{
	int cpu = smp_processor_id();
	cpumask others = others_of(mm, cpu);
	if (current->active_mm == mm) {
		if (current->mm)
			local_flush_tlb();
		else
			leave_mm(cpu);
	}
	if (!cpumask_empty(&others))
		flush_tlb_others(&others, mm, TLB_FLUSH_ALL);
}

void flush_tlb_page(vm_area_struct *vma, unsigned long va)
{
	mm_struct *mm = vma->vm_mm;
	int cpu = smp_processor_id();
	cpumask others = others_of(mm, cpu);
	if (current->active_mm == mm) {
		if (current->mm)
			__flush_tlb_one(va);
		else
			leave_mm(cpu);
	}
	if (!cpumask_empty(&others))
		flush_tlb_others(&others, mm, va);
}

void flush_tlb_range(vm_area_struct *vma, unsigned long, unsigned long) { flush_tlb_mm(vma->vm_mm); }
}
