// Machine checks as the local APIC set-up sees them.
#pragma once

extern "C" {
// Looks again for corrected-error interrupt support once the local APIC is programmed.
void cmci_recheck(void);
}
