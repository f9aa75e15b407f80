// TLB shootdown on other CPUs (placeholder: only the boot CPU runs until SMP bring-up).
#include <asm/paravirt_types.h>

extern "C" void native_flush_tlb_others(const cpumask *, mm_struct *, unsigned long) {}
