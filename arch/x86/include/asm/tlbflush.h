// Flushes of this CPU's TLB through the paravirt operations: one page, the non-global
// entries, or everything (global pages too where the processor has them).
#pragma once

#include <asm/cpufeature.h>
#include <asm/paravirt.h>
#include <asm/processor.h>

inline void __flush_tlb_one(unsigned long addr) { __flush_tlb_single(addr); }
inline void local_flush_tlb() { __flush_tlb(); }
inline void __flush_tlb_all()
{
	if (cpu_has_pge)
		__flush_tlb_global();
	else
		__flush_tlb();
}

// Flushes the TLB of every CPU, global entries included.
extern "C" void flush_tlb_all(void);
