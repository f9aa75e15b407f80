// The CMOS clock's ACPI wake-up set-up without the ACPI layer: the board's own platform data
// stands, and the clock is not a wake-up source.
#include "../../drivers/rtc/rtc-cmos.h"

void cmos_wake_setup(device *) {}
