// What the interrupt core's files share among themselves.
#pragma once

#include <quorv/irq.h>

extern "C" {
// One level of disabling or enabling of a line, descriptor lock held; the suspend and
// resume forms also keep the suspended bit.
void __disable_irq(struct irq_desc *desc, unsigned int irq, bool suspend);
void __enable_irq(struct irq_desc *desc, unsigned int irq, bool resume);

struct irqaction;
// The /proc/irq entries of a line (once, when it gets its first handler) and of a handler.
void register_irq_proc(unsigned int irq, struct irq_desc *desc);
void register_handler_proc(unsigned int irq, irqaction *action);
void unregister_handler_proc(unsigned int irq, irqaction *action);
}
