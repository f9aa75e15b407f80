// The HPET as the rest of the kernel sees it.
#pragma once

extern "C" {
// Stops the HPET's legacy replacement so that the firmware finds the PIT in charge.
void hpet_disable(void);
}
