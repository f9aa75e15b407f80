// Interrupt descriptors (placeholder until the interrupt layer exists).
#include <quorv/irq.h>

extern "C" {
void early_init_irq_lock_class(void) {}
int early_irq_init(void) { return 0; }
}
