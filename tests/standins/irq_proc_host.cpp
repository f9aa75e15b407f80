// The /proc/irq entries that handler registration makes, for tests that do not link /proc: no
// line and no handler gets a directory. Weak, so that a test linking /proc/irq gets the real
// ones.
#include "../../kernel/irq/internals.h"

extern "C" {
__attribute__((weak)) void register_irq_proc(unsigned int, struct irq_desc *) {}
__attribute__((weak)) void register_handler_proc(unsigned int, irqaction *) {}
__attribute__((weak)) void unregister_handler_proc(unsigned int, irqaction *) {}
}
