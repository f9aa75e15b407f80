// The vector side of interrupts: the generic entry stubs, the system-vector stubs and their
// handlers, the per-CPU vector-to-irq table and the vector bookkeeping.
#pragma once

#include <asm/desc.h>
#include <asm/irq_regs.h>
#include <asm/irq_vectors.h>
#include <quorv/percpu.h>
#include <quorv/types.h>

extern "C" {
struct pt_regs;
struct irqaction;

// Addresses of the 224 generic stubs, by vector - 0x20 (start-up data).
extern void *const interrupt[NR_EXTERNAL_VECTORS];
void irq_entries_start(void);
void common_interrupt(void);

// System-vector stubs.
void irq_move_cleanup_interrupt(void);
void mce_self_interrupt(void);
void perf_pending_interrupt(void);
void generic_interrupt(void);
void apic_timer_interrupt(void);
void invalidate_interrupt0(void);
void invalidate_interrupt1(void);
void invalidate_interrupt2(void);
void invalidate_interrupt3(void);
void invalidate_interrupt4(void);
void invalidate_interrupt5(void);
void invalidate_interrupt6(void);
void invalidate_interrupt7(void);
void reboot_interrupt(void);
void threshold_interrupt(void);
void thermal_interrupt(void);
void call_function_single_interrupt(void);
void call_function_interrupt(void);
void reschedule_interrupt(void);
void error_interrupt(void);
void spurious_interrupt(void);

// Their handlers, called with the register frame.
void smp_mce_self_interrupt(pt_regs *regs);
void smp_perf_pending_interrupt(pt_regs *regs);
void smp_generic_interrupt(pt_regs *regs);
void smp_apic_timer_interrupt(pt_regs *regs);
void smp_invalidate_interrupt(pt_regs *regs);
void smp_reboot_interrupt(pt_regs *regs);
void smp_threshold_interrupt(pt_regs *regs);
void smp_thermal_interrupt(pt_regs *regs);
void smp_call_function_single_interrupt(pt_regs *regs);
void smp_call_function_interrupt(pt_regs *regs);
void smp_reschedule_interrupt(pt_regs *regs);
void smp_error_interrupt(pt_regs *regs);
void smp_spurious_interrupt(pt_regs *regs);

// Lowest vector taken by a system gate; device vectors stay below it.
extern int first_system_vector;
void alloc_intr_gate(unsigned int n, const void *addr);

// Number of legacy (8259) irqs: 16, or 0 on platforms without the 8259.
extern unsigned int nr_legacy_irqs;
// APIC error interrupts and level interrupts that arrived on the wrong path.
extern atomic_t irq_err_count;
extern atomic_t irq_mis_count;
// Run by the generic platform vector when a platform driver installs it.
extern void (*generic_interrupt_extension)(void);
// The 8259 cascade on irq 2.
extern irqaction irq2;
}

typedef int vector_irq_t[NR_VECTORS];
DECLARE_PER_CPU(vector_irq_t, vector_irq);

