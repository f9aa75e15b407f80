// Host twins of the interrupt layer's pending services: what the tests can read of them.
#pragma once

// End-of-interrupt writes to the local APIC since the test began.
int host_apic_eois(void);
// Interrupts fed to the entropy pool since the test began.
int host_interrupt_randomness(void);
