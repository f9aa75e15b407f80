// Interrupt context as the preemption count records it: softirq depth in bits 8-15,
// hard-interrupt depth in bits 16-25, the NMI flag in bit 26.
#pragma once

#include <asm/thread_info.h>

#define SOFTIRQ_MASK 0x0000ff00
#define HARDIRQ_MASK 0x03ff0000
#define NMI_MASK 0x04000000

inline int preempt_count(void) { return current_thread_info()->preempt_count; }

inline bool in_interrupt(void) { return preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK); }

extern "C" {
// Entering and leaving a hard interrupt: counts the level and runs softirqs on the way out.
void irq_enter(void);
void irq_exit(void);
}
