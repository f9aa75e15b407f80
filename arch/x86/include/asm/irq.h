// The interrupt controllers and vectors of the PC: start-up, dispatch and statistics.
#pragma once

#include <asm/irq_vectors.h>
#include <quorv/types.h>

extern "C" {
struct pt_regs;
struct irq_desc;

void init_IRQ(void);
void native_init_IRQ(void);
void init_ISA_irqs(void);
// Dispatch of a generic vector: the vector arrives complemented in orig_ax.
unsigned int do_IRQ(pt_regs *regs);
bool handle_irq(unsigned int irq, pt_regs *regs);
void ack_bad_irq(unsigned int irq);
void fixup_irqs(void);
int vector_used_by_percpu_irq(unsigned int vector);
u64 arch_irq_stat_cpu(unsigned int cpu);
u64 arch_irq_stat(void);
struct seq_file;
// One position of /proc/interrupts: the header and a line per irq, the summary at nr_irqs.
int show_interrupts(seq_file *p, void *v);
}

inline int irq_canonicalize(int irq) { return irq == 2 ? 9 : irq; }
