// Interrupt context as the preemption count records it: preemption-disable depth in bits
// 0-7, softirq depth in bits 8-15, hard-interrupt depth in bits 16-25, the NMI flag in bit 26.
#pragma once

#include <asm/hardirq.h>
#include <asm/thread_info.h>

#define PREEMPT_MASK 0x000000ff
#define SOFTIRQ_MASK 0x0000ff00
#define HARDIRQ_MASK 0x03ff0000
#define NMI_MASK 0x04000000

#define PREEMPT_OFFSET 0x00000001
#define SOFTIRQ_OFFSET 0x00000100
#define HARDIRQ_OFFSET 0x00010000
#define NMI_OFFSET 0x04000000

// Set while a task is being preempted, so that schedule() does not take it for a sleep.
#define PREEMPT_ACTIVE 0x10000000

inline int preempt_count(void) { return current_thread_info()->preempt_count; }

inline unsigned int hardirq_count(void) { return preempt_count() & HARDIRQ_MASK; }
inline unsigned int softirq_count(void) { return preempt_count() & SOFTIRQ_MASK; }
inline unsigned int irq_count(void) { return preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK); }

inline bool in_irq(void) { return hardirq_count() != 0; }
inline bool in_softirq(void) { return softirq_count() != 0; }
inline bool in_interrupt(void) { return irq_count() != 0; }
inline bool in_nmi(void) { return (preempt_count() & NMI_MASK) != 0; }

extern "C" {
// Entry to and exit from a hard interrupt: the nesting count, the switch of the running
// task to the host container and beancounter, and the softirqs pending at the last exit.
void irq_enter(void);
void irq_exit(void);
}
