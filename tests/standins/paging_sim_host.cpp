// Host versions of what the page allocator tests need of services that a simulated machine
// cannot use: the paging set-up's variables reset (the memory map's
// end, the kmap windows' page tables as host arrays), the statistics record, and running a
// function on every online CPU (each in turn, as that CPU).
#include <cstdlib>
#include <cstring>

#include "host_kernel.h"
#include "paging_sim_host.h"

#include <asm/fixmap.h>
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <quorv/bootmem.h>
#include <quorv/cpumask.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/kernel_stat.h>
#include <quorv/mm.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/stop_machine.h>
#include <asm/processor.h>

namespace {
alignas(4096) pte_t pkmap_ptes[LAST_PKMAP];
alignas(4096) pte_t kmap_ptes[FIX_KMAP_END - FIX_KMAP_BEGIN + 1];

void paging_sim_host_reset()
{
	memset(&kstat_glob, 0, sizeof(kstat_glob));
	memset(pkmap_ptes, 0, sizeof(pkmap_ptes));
	memset(kmap_ptes, 0, sizeof(kmap_ptes));
	pkmap_page_table = pkmap_ptes;
	kmap_prot = {__PAGE_KERNEL_EXEC};
	// The atomic slots run downwards from the first one's entry.
	kmap_pte = &kmap_ptes[FIX_KMAP_END - FIX_KMAP_BEGIN];
	max_mapnr = 0;
	num_physpages = 0;
	high_memory = nullptr;
	__FIXADDR_TOP = 0xfffff000UL;
	__supported_pte_mask = ~_PAGE_NX;
}
HOST_RESET_HOOK(paging_sim_host_reset);
}

pte_t *host_kmap_slot_pte(unsigned int idx) { return kmap_pte - idx; }

extern "C" {

pte_t *populate_extra_pte(unsigned long) { return nullptr; }

// The given CPU runs the function (as that CPU), interrupts off, before the call returns.
int smp_call_function_single(int cpu, void (*fn)(void *info), void *info, int)
{
	int self = raw_smp_processor_id();
	host_set_cpu(cpu);
	unsigned long flags;
	local_irq_save(flags);
	fn(info);
	local_irq_restore(flags);
	host_set_cpu(self);
	return 0;
}

// Every online CPU runs the function in turn.
int on_each_cpu(void (*fn)(void *info), void *info, int wait)
{
	int cpu;
	for_each_online_cpu(cpu)
		smp_call_function_single(cpu, fn, info, wait);
	return 0;
}

// Every other CPU of the mask runs the function in turn (as that CPU), before the call returns.
void smp_call_function_many(const cpumask *mask, void (*fn)(void *info), void *info, bool)
{
	int self = raw_smp_processor_id();
	int cpu;
	for_each_cpu(cpu, mask) {
		if (cpu == self || !cpu_online(cpu))
			continue;
		host_set_cpu(cpu);
		fn(info);
	}
	host_set_cpu(self);
}

// Every other online CPU runs the function in turn (as that CPU), before the call returns.
int smp_call_function(void (*fn)(void *info), void *info, int)
{
	int self = raw_smp_processor_id();
	int cpu;
	for_each_online_cpu(cpu) {
		if (cpu == self)
			continue;
		host_set_cpu(cpu);
		fn(info);
	}
	host_set_cpu(self);
	return 0;
}

}
