// The CMOS real-time clock: register access under the lock word the NMI handler can read,
// the wall clock read at boot, and minutes and seconds written back.
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/time.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/bcd.h>
#include <quorv/bug.h>
#include <quorv/mc146818rtc.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>

extern "C" {
volatile unsigned long cmos_lock;
DEFINE_SPINLOCK(rtc_lock);
}

namespace {

// An update cycle lasts under 2 ms; a status register that keeps saying "in progress" far
// longer than that is broken, and the time is read anyway rather than hanging the boot.
constexpr unsigned long max_uip_polls = 1000000;

// A forced restart does not stop the other CPUs first, and an emergency one stops them by NMI
// wherever they are: one may hold rtc_lock for ever. Wait this long for it, then go on.
constexpr unsigned long restart_lock_polls = 10000;  // 1 us apart
constexpr unsigned char cmos_shutdown_status = 0x0f;
constexpr unsigned char cmos_index_nmi_off = 0x80;

// The century register's index from the ACPI FADT (revision above 2), or 0 for none. An index
// past the first bank is not used: writing it to the index port would mask NMIs.
unsigned char cmos_century_index()
{
	if (acpi_gbl_FADT.header.revision <= 2 || acpi_gbl_FADT.century >= 0x80)
		return 0;
	return acpi_gbl_FADT.century;
}

}  // namespace

extern "C" {

void lock_cmos(unsigned char reg)
{
	unsigned long new_value = ((smp_processor_id() + 1) << 8) | reg;
	for (;;) {
		if (cmos_lock) {
			cpu_relax();
			continue;
		}
		unsigned long expected = 0;
		if (__atomic_compare_exchange_n(&cmos_lock, &expected, new_value, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return;
	}
}

void unlock_cmos(void) { __atomic_store_n(&cmos_lock, 0, __ATOMIC_RELEASE); }

bool cmos_lock_held_here(void) { return (cmos_lock >> 8) == (unsigned long)smp_processor_id() + 1; }

unsigned char cmos_lock_index(void) { return (unsigned char)(cmos_lock & 0xff); }

unsigned char rtc_cmos_read(unsigned char addr)
{
	unsigned long flags;
	local_irq_save(flags);
	lock_cmos(addr);
	outb(addr, RTC_PORT_INDEX);
	unsigned char val = inb(RTC_PORT_DATA);
	unlock_cmos();
	local_irq_restore(flags);
	return val;
}

void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	unsigned long flags;
	local_irq_save(flags);
	lock_cmos(addr);
	outb(addr, RTC_PORT_INDEX);
	outb(val, RTC_PORT_DATA);
	unlock_cmos();
	local_irq_restore(flags);
}

void cmos_write_restart_status(unsigned char status)
{
	unsigned long flags;
	local_irq_save(flags);
	bool locked = false;
	for (unsigned long i = 0; i < restart_lock_polls && !(locked = spin_trylock(&rtc_lock)); i++)
		udelay(1);
	outb(cmos_shutdown_status | cmos_index_nmi_off, RTC_PORT_INDEX);
	outb(status, RTC_PORT_DATA);
	if (locked)
		spin_unlock(&rtc_lock);
	local_irq_restore(flags);
}

unsigned long mach_get_cmos_time(void)
{
	for (unsigned long i = 0; (rtc_cmos_read(RTC_FREQ_SELECT) & RTC_UIP) && i < max_uip_polls; i++)
		cpu_relax();

	unsigned int sec = rtc_cmos_read(RTC_SECONDS);
	unsigned int min = rtc_cmos_read(RTC_MINUTES);
	unsigned int hour = rtc_cmos_read(RTC_HOURS);
	unsigned int day = rtc_cmos_read(RTC_DAY_OF_MONTH);
	unsigned int mon = rtc_cmos_read(RTC_MONTH);
	unsigned int year = rtc_cmos_read(RTC_YEAR);
	unsigned char century_reg = cmos_century_index();
	unsigned int century = century_reg ? rtc_cmos_read(century_reg) : 0;

	unsigned char status = rtc_cmos_read(RTC_CONTROL);
	WARN_ON_ONCE(status & RTC_DM_BINARY);

	sec = bcd2bin(sec);
	min = bcd2bin(min);
	hour = bcd2bin(hour);
	day = bcd2bin(day);
	mon = bcd2bin(mon);
	year = bcd2bin(year);
	if (century) {
		century = bcd2bin(century);
		year += century * 100;
		printk(KERN_INFO "Extended CMOS year: %d\n", century * 100);
	} else {
		year += 2000;
	}
	return mktime(year, mon, day, hour, min, sec);
}

int mach_set_rtc_mmss(unsigned long nowtime)
{
	int retval = 0;
	unsigned char save_control = rtc_cmos_read(RTC_CONTROL);
	rtc_cmos_write(save_control | RTC_SET, RTC_CONTROL);
	unsigned char save_freq_select = rtc_cmos_read(RTC_FREQ_SELECT);
	rtc_cmos_write(save_freq_select | RTC_DIV_RESET2, RTC_FREQ_SELECT);

	int cmos_minutes = (int)bcd2bin(rtc_cmos_read(RTC_MINUTES));
	int real_seconds = (int)(nowtime % 60);
	int real_minutes = (int)(nowtime / 60);
	// Half-hour time zones: keep the CMOS clock's half hour.
	int distance = real_minutes - cmos_minutes;
	if (distance < 0)
		distance = -distance;
	if (((distance + 15) / 30) & 1)
		real_minutes += 30;
	real_minutes %= 60;

	distance = real_minutes - cmos_minutes;
	if (distance < 0)
		distance = -distance;
	if (distance < 30) {
		rtc_cmos_write(bin2bcd(real_seconds), RTC_SECONDS);
		rtc_cmos_write(bin2bcd(real_minutes), RTC_MINUTES);
	} else {
		printk(KERN_WARNING "set_rtc_mmss: can't update from %d to %d\n", cmos_minutes, real_minutes);
		retval = -1;
	}

	// Control first, then the divider: this order restarts the oscillator correctly.
	rtc_cmos_write(save_control, RTC_CONTROL);
	rtc_cmos_write(save_freq_select, RTC_FREQ_SELECT);
	return retval;
}

}  // extern "C"
