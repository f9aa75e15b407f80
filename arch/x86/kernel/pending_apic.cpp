// Services the local APIC and IO-APIC code needs from the vector dispatch, the 8259, the PIT,
// the MP-table parser, the TSC, the ACPI PM timer and the CMOS clock, until those exist.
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
DEFINE_PER_CPU(vector_irq_t, vector_irq) = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int first_system_vector = 0xeb;
atomic_t irq_err_count;
atomic_t irq_mis_count;
unsigned int nr_legacy_irqs = NR_IRQS_LEGACY;
DEFINE_PER_CPU(irq_cpustat_x86, irq_stat);

// The 8259 stays as the interrupt set-up left it.
void disable_8259A_irq(unsigned int irq) {}
void enable_8259A_irq(unsigned int irq) {}
int i8259A_irq_pending(unsigned int irq) { return 0; }
void make_8259A_irq(unsigned int irq) {}
void init_8259A(int auto_eoi) {}
void mask_8259A(void) {}
void unmask_8259A(void) {}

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
