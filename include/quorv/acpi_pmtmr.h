// The ACPI power-management timer: a 24-bit counter at 3.579545 MHz.
#pragma once

#include <quorv/types.h>

extern "C" {
// Its I/O port, 0 when the firmware named none.
extern u32 pmtmr_ioport;
// A reading that agrees with its neighbours (some chipsets return glitches).
u32 acpi_pm_read_verified(void);
}
