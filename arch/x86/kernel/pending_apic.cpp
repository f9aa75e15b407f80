// Services the local APIC and IO-APIC code needs from the PIT, the MP-table parser, the TSC, the ACPI PM timer and the CMOS clock, until those exist.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8253.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/time.h>
#include <asm/mpspec.h>
#include <asm/tsc.h>
#include <quorv/acpi_pmtmr.h>

extern "C" {

// No global tick device is chosen yet.
clock_event_device *global_clock_event;

// Not calibrated, and no PM timer known.
unsigned int cpu_khz;
u32 pmtmr_ioport;
u32 acpi_pm_read_verified(void) { return 0; }

// The CMOS clock's registers, without the locking the clock driver will bring.
unsigned char rtc_cmos_read(unsigned char addr)
{
	outb(addr, 0x70);
	return inb(0x71);
}

void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	outb(addr, 0x70);
	outb(val, 0x71);
}
}
