// The 8259A pair, as the IO-APIC code hands irqs to it and takes them back, and its lock.
#pragma once

#include <quorv/spinlock_types.h>

extern "C" {
// Held over every access to the 8259A's ports.
extern spinlock_t i8259A_lock;

void disable_8259A_irq(unsigned int irq);
void enable_8259A_irq(unsigned int irq);
int i8259A_irq_pending(unsigned int irq);
void make_8259A_irq(unsigned int irq);
void init_8259A(int auto_eoi);
void mask_8259A(void);
void unmask_8259A(void);
}
