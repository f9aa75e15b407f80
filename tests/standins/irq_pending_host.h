// Host twins of the interrupt layer's pending services: what the tests can read of them.
#pragma once

// Interrupts fed to the entropy pool since the test began.
int host_interrupt_randomness(void);
