// The CMOS clock driver's wake-up set-up, apart from the chip code because it reads the
// ACPI tables.
#pragma once

struct device;

// Routes the clock's alarm to the ACPI wake event and gives dev the FADT's extra alarm and
// century registers as platform data; nothing when ACPI is off.
void cmos_wake_setup(device *dev);
