// The generic interrupt layer: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void early_init_irq_lock_class(void);
int early_irq_init(void);
}
