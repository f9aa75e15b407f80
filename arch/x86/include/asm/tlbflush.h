// Flushes of this CPU's TLB through the paravirt operations: one page, the non-global
// entries, or everything (global pages too where the processor has them); and the flushes of
// an address space on every CPU that may cache it, with the lazy state of each CPU.
#pragma once

#include <asm/cpufeature.h>
#include <asm/irq_vectors.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <quorv/compiler.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>

inline void __flush_tlb_one(unsigned long addr) { __flush_tlb_single(addr); }
inline void local_flush_tlb() { __flush_tlb(); }
inline void __flush_tlb_all()
{
	if (cpu_has_pge)
		__flush_tlb_global();
	else
		__flush_tlb();
}

// What a CPU's TLB holds: the address space whose directory is loaded, and whether a task
// of its own runs on it or a kernel thread borrows it.
#define TLBSTATE_OK 1
#define TLBSTATE_LAZY 2

// flush_va for the whole address space.
#define TLB_FLUSH_ALL 0xffffffffUL

extern "C" {
struct mm_struct;
struct vm_area_struct;
struct pt_regs;

struct tlb_state {
	mm_struct *active_mm;
	int state;
};
DECLARE_PER_CPU(tlb_state, cpu_tlbstate);

// Flushes the TLB of every CPU, global entries included.
void flush_tlb_all(void);
// The address space everywhere it may be cached; lazy borrowers leave it instead.
void flush_tlb_mm(mm_struct *mm);
// One user address of the region's address space everywhere.
void flush_tlb_page(vm_area_struct *vma, unsigned long va);
// A range of the region's address space: flushed as the whole space, cheaper than page by
// page on this processor.
void flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end);
// The current task's address space everywhere.
void flush_tlb_current_task(void);
// Shoots down mm (all of it for TLB_FLUSH_ALL, else the one address) on the CPUs of the mask
// other than this one, waiting for each to acknowledge.
void __regparm3 native_flush_tlb_others(const cpumask *cpumask, mm_struct *mm, unsigned long va);
// A lazy CPU drops its borrowed address space and loads the kernel's directory.
void leave_mm(int cpu);
// The receiving side of a shootdown (vectors 0xf0 to 0xf7).
int init_smp_flush(void);
}

inline void flush_tlb() { flush_tlb_current_task(); }
inline void flush_tlb_kernel_range(unsigned long, unsigned long) { flush_tlb_all(); }
