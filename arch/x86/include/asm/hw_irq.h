// What the vector dispatch shares with the interrupt controllers: the per-CPU vector-to-irq
// tables, the vectors taken by system gates, and the controller-wide error counters.
#pragma once

#include <asm/irq_vectors.h>
#include <quorv/percpu.h>
#include <quorv/types.h>

extern "C" {
typedef int vector_irq_t[NR_VECTORS];
DECLARE_PER_CPU(vector_irq_t, vector_irq);
extern int first_system_vector;
extern atomic_t irq_err_count;
extern atomic_t irq_mis_count;
// Number of legacy (8259) irqs: 16, or 0 on platforms without the 8259.
extern unsigned int nr_legacy_irqs;

struct irq_cpustat_x86 {
	unsigned int apic_timer_irqs;
	unsigned int irq_spurious_count;
};
DECLARE_PER_CPU(irq_cpustat_x86, irq_stat);
}
