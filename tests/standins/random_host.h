// Host entropy pool: what the tests can read of it.
#pragma once

// Interrupts fed to the entropy pool since the test began.
int host_interrupt_randomness(void);
// Input events fed to the entropy pool since the test began.
int host_input_randomness(void);
