// TLB shootdown on other CPUs (placeholder: only the boot CPU runs until SMP bring-up, so a
// flush of every CPU's TLB is this CPU's alone).
#include <asm/paravirt_types.h>
#include <asm/tlbflush.h>

extern "C" {
void native_flush_tlb_others(const cpumask *, mm_struct *, unsigned long) {}

void flush_tlb_all(void) { __flush_tlb_all(); }
}
