// The 8259A pair, as the IO-APIC code hands irqs to it and takes them back.
#pragma once

extern "C" {
void disable_8259A_irq(unsigned int irq);
void enable_8259A_irq(unsigned int irq);
int i8259A_irq_pending(unsigned int irq);
void make_8259A_irq(unsigned int irq);
void init_8259A(int auto_eoi);
void mask_8259A(void);
void unmask_8259A(void);
}
