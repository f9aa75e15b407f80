// The /proc/irq entries that handler registration makes, for tests that do not link /proc: no
// line and no handler gets a directory.
#include "../../kernel/irq/internals.h"

extern "C" {
void register_irq_proc(unsigned int, struct irq_desc *) {}
void register_handler_proc(unsigned int, irqaction *) {}
void unregister_handler_proc(unsigned int, irqaction *) {}
// Affinity is never refused: nothing writes the affinity files here.
int no_irq_affinity;
}
