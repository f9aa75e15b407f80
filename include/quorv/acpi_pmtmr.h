// The ACPI power-management timer: a 24-bit counter at 3,579,545 Hz read from one port.
#pragma once

#include <quorv/clocksource.h>
#include <quorv/types.h>

#define PMTMR_TICKS_PER_SEC 3579545
#define ACPI_PM_MASK 0xffffffU

extern "C" {
// Port of the counter; 0 = no PM timer. From the FADT, or "pmtmr=".
extern u32 pmtmr_ioport;
extern int acpi_pm_good;
extern clocksource clocksource_acpi_pm;

u32 acpi_pm_read_verified(void);
cycle_t acpi_pm_read(clocksource *cs);
cycle_t acpi_pm_read_slow(clocksource *cs);
int init_acpi_pm_clocksource(void);
}
