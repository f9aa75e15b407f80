// The per-CPU interrupt statistics of the x86 vectors, with the pending-softirq word first.
#pragma once

#include <asm/cache.h>
#include <quorv/percpu.h>
#include <quorv/types.h>

extern "C" {
struct irq_cpustat_t {
	unsigned int __softirq_pending;
	unsigned int __nmi_count;
	unsigned int irq0_irqs;
	unsigned int apic_timer_irqs;
	unsigned int irq_spurious_count;
	unsigned int generic_irqs;
	unsigned int apic_perf_irqs;
	unsigned int apic_pending_irqs;
	unsigned int irq_resched_count;
	unsigned int irq_call_count;
	unsigned int irq_tlb_count;
	unsigned int irq_thermal_count;
	unsigned int irq_threshold_count;
} __attribute__((aligned(L1_CACHE_BYTES)));
}
static_assert(sizeof(irq_cpustat_t) % L1_CACHE_BYTES == 0);

typedef irq_cpustat_t irq_cpustat_x86;
DECLARE_PER_CPU(irq_cpustat_t, irq_stat);

#define inc_irq_stat(member) (__get_cpu_var(irq_stat).member++)
#define local_softirq_pending() (__get_cpu_var(irq_stat).__softirq_pending)
#define set_softirq_pending(x) (local_softirq_pending() = (x))
#define or_softirq_pending(x) (local_softirq_pending() |= (x))
