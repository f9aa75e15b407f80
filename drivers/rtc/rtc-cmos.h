// The CMOS clock driver: its start-up (a device initcall: the Plug and Play driver, else the
// platform device) and exit, and its wake-up set-up, apart from the chip code because it
// reads the ACPI tables.
#pragma once

struct device;

extern "C" {
int cmos_init(void);
void cmos_exit(void);
}

// Routes the clock's alarm to the ACPI wake event and gives dev the FADT's extra alarm and
// century registers as platform data; nothing when ACPI is off.
void cmos_wake_setup(device *dev);
