// The PC's MC146818-compatible clock as rtc_cmos: time and alarm in its BCD registers (with the
// day and month alarms the firmware announces), its periodic, alarm and update interrupts on
// IRQ 8 or through the HPET's emulation of them, the CMOS memory as "nvram", and the alarm
// kept armed for wake-up across suspend and power-off. All access goes through rtc_cmos_read
// and rtc_cmos_write under rtc_lock.
#include "rtc-cmos.h"

#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/time.h>
#include <quorv/bcd.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/ioport.h>
#include <quorv/irq.h>
#include <quorv/kernel.h>
#include <quorv/mc146818rtc.h>
#include <quorv/platform_device.h>
#include <quorv/pnp.h>
#include <quorv/printk.h>
#include <quorv/rtc.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

// Drives a single clock through one static record, which the Plug and Play probe or the platform
// probe fills by way of cmos_do_probe. The probe claims the ports, registers the clock with the
// rtc class and then hooks up the interrupt, and removal undoes these steps with the interrupt
// going first. From registration on, the class calls in through the operations table, whose alarm
// and interrupt methods find the record again as the device's driver data. Interrupts travel the
// other way: register C is read, masked with what register B enables, and handed to
// rtc_update_irq. Suspend saves register B and may leave the alarm on, and resume works from that
// saved value.
#define RTC_IRQMASK (RTC_PIE | RTC_AIE | RTC_UIE)

namespace {

// What is known of the bound clock. cmos_do_probe fills it, and the interrupt, alarm and power
// methods read it through the device's driver data.
struct cmos_rtc_data {
	rtc_device *rtc;
	device *dev;  // non-null: bound
	// Zero or negative means no interrupt: the time still works, but the alarm and periodic calls
	// are refused.
	int irq;
	// The claimed port region, kept so that cmos_do_remove can hand it to cmos_unbind for release.
	resource *iomem;
	// Set as a pair or not at all. While they are null, suspend and resume use set_irq_wake on the
	// clock's interrupt instead.
	void (*wake_on)(device *);
	void (*wake_off)(device *);
	// 1 from a suspend that armed the wake-up until the resume that disarms it.
	u8 enabled_wake;
	// Register B as it stood before suspend masked it; cmos_resume writes it back.
	u8 suspend_ctrl;
	// CMOS indexes of the extra registers; 0: none.
	u8 day_alrm;
	// Used only when day_alrm is set too: the alarm methods look at it inside the test for the day
	// register.
	u8 mon_alrm;
	// Kept from being overwritten through the nvram file and mentioned in the probe message; the
	// time methods work with the two-digit year alone.
	u8 century;
};

// There is one record, so one clock can be bound at a time; a non-null dev makes a second probe
// fail with -EBUSY.
cmos_rtc_data cmos_rtc;

bool is_valid_irq(int n) { return n > 0; }

// An interrupt request with at least one kind of interrupt behind it.
bool is_intr(unsigned long flags) { return (flags & RTC_IRQF) && (flags & RTC_IRQMASK); }

// Both flags are needed: the device is able to wake the machine, and it is wanted to.
// cmos_wake_setup sets the two when ACPI is in use.
bool may_wakeup(const device *dev) { return dev->power.can_wakeup && dev->power.should_wakeup; }

int cmos_read_time(device *, rtc_time *t)
{
	// An update in progress lasts under 2 ms; wait it out with the lock free.
	if (rtc_cmos_read(RTC_FREQ_SELECT) & RTC_UIP)
		mdelay(20);
	// Interrupts go off with the lock because cmos_interrupt takes rtc_lock too: arriving on this
	// processor while the lock was held, it would spin for ever.
	spin_lock_irq(&rtc_lock);
	t->tm_sec = (int)bcd2bin(rtc_cmos_read(RTC_SECONDS));
	t->tm_min = (int)bcd2bin(rtc_cmos_read(RTC_MINUTES));
	t->tm_hour = (int)bcd2bin(rtc_cmos_read(RTC_HOURS));
	t->tm_mday = (int)bcd2bin(rtc_cmos_read(RTC_DAY_OF_MONTH));
	t->tm_mon = (int)bcd2bin(rtc_cmos_read(RTC_MONTH));
	t->tm_year = (int)bcd2bin(rtc_cmos_read(RTC_YEAR));
	spin_unlock_irq(&rtc_lock);
	// Two digits: 70-99 are 1970-1999, 00-69 are 2000-2069.
	if (t->tm_year <= 69)
		t->tm_year += 100;
	// The register counts months from 1, tm_mon from 0.
	t->tm_mon--;
	return 0;
}

int cmos_set_time(device *, rtc_time *t)
{
	if (t->tm_year > 255)
		return -EINVAL;
	// Years count from 1900. A negative one turns into a huge unsigned value and is refused below
	// together with those past 169 (2069), the last year cmos_read_time can give back. For 2024,
	// 124 is stored as 24, and reading adds the 100 again.
	unsigned int yrs = (unsigned int)t->tm_year;
	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	if (yrs > 169) {
		spin_unlock_irqrestore(&rtc_lock, flags);
		return -EINVAL;
	}
	if (yrs >= 100)
		yrs -= 100;
	// Updates stop while the fields are written, so none is seen half-set.
	unsigned char save_control = rtc_cmos_read(RTC_CONTROL);
	rtc_cmos_write(save_control | RTC_SET, RTC_CONTROL);
	unsigned char save_freq_select = rtc_cmos_read(RTC_FREQ_SELECT);
	// The divider is held in reset as well while the fields change. Both saved registers must be
	// written back at the end, or the clock stays stopped.
	rtc_cmos_write(save_freq_select | RTC_DIV_RESET2, RTC_FREQ_SELECT);
	rtc_cmos_write(bin2bcd(yrs), RTC_YEAR);
	rtc_cmos_write(bin2bcd((unsigned)t->tm_mon + 1), RTC_MONTH);
	rtc_cmos_write(bin2bcd((unsigned)t->tm_mday), RTC_DAY_OF_MONTH);
	rtc_cmos_write(bin2bcd((unsigned)t->tm_hour), RTC_HOURS);
	rtc_cmos_write(bin2bcd((unsigned)t->tm_min), RTC_MINUTES);
	rtc_cmos_write(bin2bcd((unsigned)t->tm_sec), RTC_SECONDS);
	rtc_cmos_write(save_control, RTC_CONTROL);
	rtc_cmos_write(save_freq_select, RTC_FREQ_SELECT);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return 0;
}

// A BCD alarm field up to max (BCD), or -1 for "any" and values out of range.
int alarm_field(unsigned char v, unsigned char max) { return v <= max ? (int)bcd2bin(v) : -1; }

int cmos_read_alarm(device *dev, rtc_wkalrm *t)
{
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	if (!is_valid_irq(cmos->irq))
		return -EIO;
	unsigned char mday = 0, mon = 0;
	spin_lock_irq(&rtc_lock);
	unsigned char sec = rtc_cmos_read(RTC_SECONDS_ALARM);
	unsigned char min = rtc_cmos_read(RTC_MINUTES_ALARM);
	unsigned char hrs = rtc_cmos_read(RTC_HOURS_ALARM);
	if (cmos->day_alrm) {
		// The day needs only the low six bits, as the largest is 0x31; the upper two are dropped
		// so that they cannot push it out of range.
		mday = rtc_cmos_read(cmos->day_alrm) & 0x3f;
		if (cmos->mon_alrm)
			mon = rtc_cmos_read(cmos->mon_alrm);
	}
	unsigned char rtc_control = rtc_cmos_read(RTC_CONTROL);
	spin_unlock_irq(&rtc_lock);

	// A byte beyond the BCD range, such as the 0xff that cmos_set_alarm writes for "any", becomes
	// -1, and 0x45 becomes 45. For an enabled alarm rtc_read_alarm then fills the -1 fields from
	// the current time.
	t->time.tm_sec = sec < 0x60 ? (int)bcd2bin(sec) : -1;
	t->time.tm_min = min < 0x60 ? (int)bcd2bin(min) : -1;
	t->time.tm_hour = hrs < 0x24 ? (int)bcd2bin(hrs) : -1;
	// Without a day register mday is still 0 and the day is unset. An enabled alarm for 07:00 read
	// at 08:00 then gets today's date, is found to have passed, and is moved on by 86400 seconds
	// to tomorrow.
	t->time.tm_mday = mday ? alarm_field(mday, 0x31) : -1;
	int month = mon ? alarm_field(mon, 0x12) : -1;
	// BCD 0x12 gives 12 and so tm_mon 11. The test for more than 0 keeps the -1 of an unusable
	// month from turning into -2.
	t->time.tm_mon = month > 0 ? month - 1 : -1;
	// The hardware matches on no year, so there is none to report.
	t->time.tm_year = -1;
	t->enabled = !!(rtc_control & RTC_AIE);
	t->pending = 0;
	return 0;
}

// Reads register C (which clears it) and reports what it holds that control allows; with the
// HPET emulating the interrupts its handler reports them instead.
void cmos_checkintr(cmos_rtc_data *cmos, unsigned char rtc_control)
{
	// The read comes before the HPET test because the register has to be cleared in either case.
	unsigned char rtc_intr = rtc_cmos_read(RTC_INTR_FLAGS);
	if (is_hpet_enabled())
		return;
	// The enable bits of register B sit at the same positions as the flags in C, so one mask
	// serves both. An alarm flag (0xa0) with only the periodic interrupt enabled is cut down to
	// 0x80, which is_intr turns down.
	rtc_intr &= (rtc_control & RTC_IRQMASK) | RTC_IRQF;
	if (is_intr(rtc_intr))
		rtc_update_irq(cmos->rtc, 1, rtc_intr);
}

// Both with rtc_lock held.
void cmos_irq_enable(cmos_rtc_data *cmos, unsigned char mask)
{
	unsigned char rtc_control = rtc_cmos_read(RTC_CONTROL);
	// Register C can hold flags of kinds that are not enabled. Clearing them first keeps an old
	// event from being taken for a new one as soon as its kind is switched on.
	cmos_checkintr(cmos, rtc_control);
	rtc_control |= mask;
	rtc_cmos_write(rtc_control, RTC_CONTROL);
	hpet_set_rtc_irq_bit(mask);
	cmos_checkintr(cmos, rtc_control);
}

// The check runs with the reduced control value, so a pending event of a kind just switched off is
// cleared without being reported, while one of a kind still on is passed to the class.
void cmos_irq_disable(cmos_rtc_data *cmos, unsigned char mask)
{
	unsigned char rtc_control = rtc_cmos_read(RTC_CONTROL);
	rtc_control &= (unsigned char)~mask;
	rtc_cmos_write(rtc_control, RTC_CONTROL);
	hpet_mask_rtc_irq_bit(mask);
	cmos_checkintr(cmos, rtc_control);
}

int cmos_set_alarm(device *dev, rtc_wkalrm *t)
{
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	if (!is_valid_irq(cmos->irq))
		return -EIO;
	// 0xff matches any value; an unset month (-1) becomes 0.
	unsigned char mon = (unsigned char)(t->time.tm_mon + 1);
	mon = mon <= 12 ? bin2bcd(mon) : 0xff;
	unsigned char mday = (unsigned char)t->time.tm_mday;
	mday = mday >= 1 && mday <= 31 ? bin2bcd(mday) : 0xff;
	unsigned char hrs = (unsigned char)t->time.tm_hour;
	hrs = hrs < 24 ? bin2bcd(hrs) : 0xff;
	unsigned char min = (unsigned char)t->time.tm_min;
	min = min < 60 ? bin2bcd(min) : 0xff;
	unsigned char sec = (unsigned char)t->time.tm_sec;
	sec = sec < 60 ? bin2bcd(sec) : 0xff;

	spin_lock_irq(&rtc_lock);
	// The old alarm must not fire while the new one is written.
	cmos_irq_disable(cmos, RTC_AIE);
	rtc_cmos_write(hrs, RTC_HOURS_ALARM);
	rtc_cmos_write(min, RTC_MINUTES_ALARM);
	rtc_cmos_write(sec, RTC_SECONDS_ALARM);
	// The extra registers are written even when the field is unset, so that a day or month from an
	// earlier alarm does not linger and hold the new one back.
	if (cmos->day_alrm) {
		rtc_cmos_write(mday, cmos->day_alrm);
		if (cmos->mon_alrm)
			rtc_cmos_write(mon, cmos->mon_alrm);
	}
	// The HPET emulation is told the time of day only; day and month go no further than the CMOS
	// registers.
	hpet_set_alarm_time((unsigned char)t->time.tm_hour, (unsigned char)t->time.tm_min,
			    (unsigned char)t->time.tm_sec);
	// Switched on last, once all the alarm fields are in place. A disabled alarm is stored all the
	// same and can be turned on later with RTC_AIE_ON.
	if (t->enabled)
		cmos_irq_enable(cmos, RTC_AIE);
	spin_unlock_irq(&rtc_lock);
	return 0;
}

int cmos_irq_set_freq(device *dev, int freq)
{
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	if (!is_valid_irq(cmos->irq))
		return -ENXIO;
	// Powers of two from 2 Hz (rate 15) to 32768 Hz (rate 1).
	if (freq < 2 || freq > 32768 || (freq & (freq - 1)))
		return -EINVAL;
	// The exponent of the frequency: 1024 gives ffs 11, so n is 10 and the rate select is 16 - 10
	// = 6, the same 0x06 that cmos_do_probe writes at the start.
	int n = ffs(freq) - 1;
	unsigned long flags;
	// rtc_irq_set_freq calls with a spinlock held and interrupts already off, so their state is
	// saved and restored rather than simply switched on at the end.
	spin_lock_irqsave(&rtc_lock, flags);
	hpet_set_periodic_freq((unsigned long)freq);
	rtc_cmos_write((unsigned char)(RTC_REF_CLCK_32KHZ | (16 - n)), RTC_FREQ_SELECT);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return 0;
}

int cmos_irq_set_state(device *dev, int enabled)
{
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	if (!is_valid_irq(cmos->irq))
		return -ENXIO;
	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	if (enabled)
		cmos_irq_enable(cmos, RTC_PIE);
	else
		cmos_irq_disable(cmos, RTC_PIE);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return 0;
}

int cmos_rtc_ioctl(device *dev, unsigned int cmd, unsigned long)
{
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	unsigned char mask;
	switch (cmd) {
	case RTC_AIE_ON:
	case RTC_AIE_OFF:
		mask = RTC_AIE;
		break;
	case RTC_UIE_ON:
	case RTC_UIE_OFF:
		mask = RTC_UIE;
		break;
	// Tested before the interrupt number, so an unknown command gets this answer even on a clock
	// without an interrupt.
	default:
		return -ENOIOCTLCMD;
	}
	if (!is_valid_irq(cmos->irq))
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	if (cmd == RTC_AIE_ON || cmd == RTC_UIE_ON)
		cmos_irq_enable(cmos, mask);
	else
		cmos_irq_disable(cmos, mask);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return 0;
}

const char *yes_no(bool v) { return v ? "yes" : "no"; }

int cmos_procfs(device *dev, seq_file *seq)
{
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	spin_lock_irq(&rtc_lock);
	// Both registers are copied under the lock, and the text is formatted after it is released.
	unsigned char rtc_control = rtc_cmos_read(RTC_CONTROL);
	unsigned char valid = rtc_cmos_read(RTC_VALID);
	spin_unlock_irq(&rtc_lock);
	return seq_printf(seq,
			  "periodic_IRQ\t: %s\nupdate_IRQ\t: %s\nHPET_emulated\t: %s\nDST_enable\t: %s\n"
			  "periodic_freq\t: %d\nbatt_status\t: %s\n",
			  yes_no(rtc_control & RTC_PIE), yes_no(rtc_control & RTC_UIE), yes_no(is_hpet_enabled()),
			  yes_no(rtc_control & RTC_DST_EN), cmos->rtc->irq_freq,
			  (valid & RTC_VRT) ? "okay" : "dead");
}

// The empty entries steer the class: with no set_mmss, rtc_set_mmss falls back on read_time and
// set_time, and with no alarm_irq_enable or update_irq_enable those calls return -EINVAL, so the
// two interrupts are switched through the ioctl.
const rtc_class_ops cmos_rtc_ops = {
	.open = nullptr,
	.release = nullptr,
	.ioctl = cmos_rtc_ioctl,
	.read_time = cmos_read_time,
	.set_time = cmos_set_time,
	.read_alarm = cmos_read_alarm,
	.set_alarm = cmos_set_alarm,
	.proc = cmos_procfs,
	.set_mmss = nullptr,
	.irq_set_state = cmos_irq_set_state,
	.irq_set_freq = cmos_irq_set_freq,
	.read_callback = nullptr,
	.alarm_irq_enable = nullptr,
	.update_irq_enable = nullptr,
};

// The NVRAM file: CMOS bytes from RTC_NVRAM_START on; the second bank through its own ports.
unsigned char cmos_nvram_read_byte(unsigned int index)
{
	if (index < 128)
		return rtc_cmos_read((unsigned char)index);
	// Index and data are two separate port accesses; the callers hold rtc_lock so that nobody
	// selects another byte in between.
	outb((unsigned char)index, RTC_PORT_INDEX2);
	return inb(RTC_PORT_DATA2);
}

void cmos_nvram_write_byte(unsigned char val, unsigned int index)
{
	if (index < 128) {
		rtc_cmos_write(val, (unsigned char)index);
		return;
	}
	outb((unsigned char)index, RTC_PORT_INDEX2);
	outb(val, RTC_PORT_DATA2);
}

// The registers firmware keeps in CMOS that a write to the file must not change.
bool is_firmware_register(unsigned int index)
{
	return (cmos_rtc.day_alrm && index == cmos_rtc.day_alrm) ||
	       (cmos_rtc.mon_alrm && index == cmos_rtc.mon_alrm) ||
	       (cmos_rtc.century && index == cmos_rtc.century);
}

ssize_t cmos_nvram_read(kobject *, bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	if (off < 0)
		return -EINVAL;
	// Reading at or past the end is an ordinary end of file, whereas writing there is an error.
	if (off >= (loff_t)attr->size)
		return 0;
	// Cut to what is left: with a size of 100, an offset of 90 and a count of 20, 10 bytes are
	// read. The offset is known to be below the size here, so the subtraction cannot wrap.
	if (count > attr->size - (size_t)off)
		count = attr->size - (size_t)off;
	unsigned int index = (unsigned int)off + RTC_NVRAM_START;
	spin_lock_irq(&rtc_lock);
	for (size_t i = 0; i < count; i++)
		buf[i] = (char)cmos_nvram_read_byte(index + (unsigned int)i);
	spin_unlock_irq(&rtc_lock);
	return (ssize_t)count;
}

ssize_t cmos_nvram_write(kobject *, bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	if (off < 0)
		return -EINVAL;
	if (off >= (loff_t)attr->size)
		return -EFBIG;
	if (count > attr->size - (size_t)off)
		count = attr->size - (size_t)off;
	unsigned int index = (unsigned int)off + RTC_NVRAM_START;
	// Firmware checksums over CMOS are not updated.
	spin_lock_irq(&rtc_lock);
	// A protected register is stepped over but still counted, so a program writing back the whole
	// file sees a full write.
	for (size_t i = 0; i < count; i++)
		if (!is_firmware_register(index + (unsigned int)i))
			cmos_nvram_write_byte((unsigned char)buf[i], index + (unsigned int)i);
	spin_unlock_irq(&rtc_lock);
	return (ssize_t)count;
}

// The size is filled in by cmos_do_probe before the file is created, since it depends on how many
// ports the clock has.
bin_attribute nvram = {
	.attr = {.name = "nvram", .owner = nullptr, .mode = 0644},
	.size = 0,
	.private_ = nullptr,
	.read = cmos_nvram_read,
	.write = cmos_nvram_write,
	.mmap = nullptr,
};

irqreturn_t cmos_interrupt(int irq, void *p)
{
	// The plain lock is enough because the interrupt is requested with IRQF_DISABLED and so runs
	// with local interrupts off.
	spin_lock(&rtc_lock);
	// With the HPET emulating the interrupts, its report comes as the first argument.
	unsigned long irqstat = rtc_cmos_read(RTC_INTR_FLAGS);
	// The mask keeps the request flag and the three interrupt flags, laid out as in register C,
	// and drops whatever else the argument carries. Register C has been read by then, which clears
	// it.
	if (is_hpet_enabled())
		irqstat = (unsigned long)irq & 0xf0;
	unsigned char rtc_control = rtc_cmos_read(RTC_CONTROL);
	irqstat &= (rtc_control & RTC_IRQMASK) | RTC_IRQF;
	// Alarms are one-shot.
	if (irqstat & RTC_AIE) {
		rtc_control &= (unsigned char)~RTC_AIE;
		rtc_cmos_write(rtc_control, RTC_CONTROL);
		hpet_mask_rtc_irq_bit(RTC_AIE);
		// Read once more, now that the alarm is off, to clear a flag raised since the first read.
		rtc_cmos_read(RTC_INTR_FLAGS);
	}
	spin_unlock(&rtc_lock);
	// Nothing enabled was pending, so the interrupt is left to other handlers. The report below is
	// made after rtc_lock has been released.
	if (!is_intr(irqstat))
		return IRQ_NONE;
	rtc_update_irq(static_cast<rtc_device *>(p), 1, irqstat);
	return IRQ_HANDLED;
}

const char *alarm_reach(const cmos_rtc_data &cmos)
{
	if (!is_valid_irq(cmos.irq))
		return "no alarms";
	// The month is tested first because it reaches furthest. With neither register the alarm
	// matches on the time of day alone and comes round every day.
	if (cmos.mon_alrm)
		return "alarms up to one year";
	if (cmos.day_alrm)
		return "alarms up to one month";
	return "alarms up to one day";
}

// Takes only indexes that the first CMOS bank can hold; anything else counts as no register.
u8 cmos_index(u8 v) { return v >= 1 && v <= 127 ? v : 0; }

void cmos_unbind(resource *ports)
{
	// Marks the record free again, which lets cmos_init go on to the platform driver after a
	// failed Plug and Play probe.
	cmos_rtc.dev = nullptr;
	if (cmos_rtc.rtc)
		rtc_device_unregister(cmos_rtc.rtc);
	cmos_rtc.rtc = nullptr;
	cmos_rtc.iomem = nullptr;
	release_region(ports->start, ports->end + 1 - ports->start);
}

int cmos_do_probe(device *dev, resource *ports, int rtc_irq)
{
	if (cmos_rtc.dev)
		return -EBUSY;
	if (!ports)
		return -ENODEV;
	resource_size_t nports = ports->end + 1 - ports->start;
	ports = request_region(ports->start, nports, "rtc_cmos");
	if (!ports)
		return -EBUSY;
	cmos_rtc.irq = rtc_irq;
	cmos_rtc.iomem = ports;
	// More than two ports means that the second index and data pair is there, and with it another
	// 128 bytes.
	unsigned int address_space = nports > 2 ? 256 : 128;

	cmos_rtc.day_alrm = cmos_rtc.mon_alrm = cmos_rtc.century = 0;
	cmos_rtc.wake_on = cmos_rtc.wake_off = nullptr;
	// The probes call cmos_wake_setup first, which leaves this data on the device when ACPI is in
	// use. Without it the alarm reaches one day and wake-up goes through set_irq_wake.
	if (const auto *info = static_cast<const cmos_rtc_board_info *>(dev->platform_data)) {
		cmos_rtc.day_alrm = cmos_index(info->rtc_day_alarm);
		cmos_rtc.mon_alrm = cmos_index(info->rtc_mon_alarm);
		cmos_rtc.century = cmos_index(info->rtc_century);
		if (info->wake_on && info->wake_off) {
			cmos_rtc.wake_on = info->wake_on;
			cmos_rtc.wake_off = info->wake_off;
		}
	}

	// The record and the driver data must be in place before registration, since the class can
	// call the operations as soon as the clock is known, and they look the record up from this
	// device.
	cmos_rtc.dev = dev;
	dev_set_drvdata(dev, &cmos_rtc);
	rtc_device *rtc = rtc_device_register("rtc_cmos", dev, &cmos_rtc_ops, nullptr);
	if (IS_ERR(rtc)) {
		cmos_rtc.dev = nullptr;
		cmos_rtc.iomem = nullptr;
		release_region(ports->start, nports);
		return (int)PTR_ERR(rtc);
	}
	// Set before cmos_irq_disable runs below, because a pending interrupt found there is reported
	// through this pointer.
	cmos_rtc.rtc = rtc;
	ports->name = dev_name(&rtc->dev);

	spin_lock_irq(&rtc_lock);
	// 1024 Hz periodic rate on the 32.768 kHz time base; every interrupt off.
	rtc->irq_freq = 1024;
	hpet_set_periodic_freq(1024);
	rtc_cmos_write(RTC_REF_CLCK_32KHZ | 0x06, RTC_FREQ_SELECT);
	cmos_irq_disable(&cmos_rtc, RTC_IRQMASK);
	unsigned char rtc_control = rtc_cmos_read(RTC_CONTROL);
	spin_unlock_irq(&rtc_lock);

	int retval = 0;
	if (is_valid_irq(rtc_irq)) {
		// The alarm and interrupt code reads BCD in 24-hour form.
		if (!(rtc_control & RTC_24H) || (rtc_control & RTC_DM_BINARY)) {
			dev_warn(dev, "only 24-hr BCD mode supported\n");
			retval = -ENXIO;
			goto cleanup;
		}
		irq_handler_t handler = cmos_interrupt;
		// The HPET's handler then takes the interrupt line, and cmos_interrupt is registered with
		// the HPET code to be called from there.
		if (is_hpet_enabled()) {
			handler = hpet_rtc_interrupt;
			retval = hpet_register_irq_handler(cmos_interrupt);
			if (retval) {
				dev_warn(dev, "hpet_register_irq_handler  failed in rtc_init().");
				goto cleanup;
			}
		}
		// The rtc pointer is what cmos_interrupt receives as its second argument, and free_irq
		// must be given the same one.
		retval = request_irq((unsigned)rtc_irq, handler, IRQF_DISABLED, dev_name(&rtc->dev), rtc);
		if (retval < 0) {
			hpet_unregister_irq_handler(cmos_interrupt);
			goto cleanup;
		}
	}
	hpet_rtc_timer_init();

	nvram.size = address_space - RTC_NVRAM_START;
	retval = sysfs_create_bin_file(&dev->kobj, &nvram);
	if (retval) {
		// cmos_unbind knows nothing of the interrupt, so it is freed here, before the clock its
		// handler reports to goes away.
		if (is_valid_irq(rtc_irq)) {
			free_irq((unsigned)rtc_irq, rtc);
			hpet_unregister_irq_handler(cmos_interrupt);
		}
		goto cleanup;
	}

	dev_info(dev, "%s: %s%s, %zd bytes nvram%s\n", dev_name(&rtc->dev), alarm_reach(cmos_rtc),
		 cmos_rtc.century ? ", y3k" : "", (ssize_t)nvram.size, is_hpet_enabled() ? ", hpet irqs" : "");
	return 0;

// Reached only after the ports were claimed and the clock registered, so both can be undone.
cleanup:
	cmos_unbind(ports);
	return retval;
}

void cmos_do_remove(device *dev)
{
	// Teardown runs from the source of events inwards: the interrupts are switched off, the file
	// is removed and the handler freed, and only then is the clock unregistered, as the handler
	// uses it.
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	spin_lock_irq(&rtc_lock);
	cmos_irq_disable(cmos, RTC_IRQMASK);
	spin_unlock_irq(&rtc_lock);
	sysfs_remove_bin_file(&dev->kobj, &nvram);
	if (is_valid_irq(cmos->irq)) {
		free_irq((unsigned)cmos->irq, cmos->rtc);
		hpet_unregister_irq_handler(cmos_interrupt);
	}
	cmos_unbind(cmos->iomem);
	dev_set_drvdata(dev, nullptr);
}

int cmos_suspend(device *dev, pm_message_t)
{
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	spin_lock_irq(&rtc_lock);
	unsigned char tmp = rtc_cmos_read(RTC_CONTROL);
	cmos->suspend_ctrl = tmp;
	if (tmp & RTC_IRQMASK) {
		// An alarm that may wake the machine stays armed.
		unsigned char mask = may_wakeup(dev) ? RTC_PIE | RTC_UIE : RTC_IRQMASK;
		tmp &= (unsigned char)~mask;
		rtc_cmos_write(tmp, RTC_CONTROL);
		hpet_mask_rtc_irq_bit(mask);
		cmos_checkintr(cmos, tmp);
	}
	spin_unlock_irq(&rtc_lock);
	// tmp is register B after masking, so the alarm bit survives only if an alarm was on and the
	// device may wake the machine. With only periodic interrupts on, no wake-up is armed.
	if (tmp & RTC_AIE) {
		cmos->enabled_wake = 1;
		if (cmos->wake_on)
			cmos->wake_on(dev);
		else
			set_irq_wake((unsigned)cmos->irq, 1);
	}
	return 0;
}

int cmos_resume(device *dev)
{
	cmos_rtc_data *cmos = static_cast<cmos_rtc_data *>(dev_get_drvdata(dev));
	unsigned char tmp = cmos->suspend_ctrl;
	// Nothing was enabled at suspend, so nothing was masked. No wake-up can be left armed either,
	// as that needs the alarm bit in this same value.
	if (!(tmp & RTC_IRQMASK))
		return 0;
	if (cmos->enabled_wake) {
		if (cmos->wake_off)
			cmos->wake_off(dev);
		else
			set_irq_wake((unsigned)cmos->irq, 0);
		cmos->enabled_wake = 0;
	}
	spin_lock_irq(&rtc_lock);
	unsigned char mask;
	// At most two rounds. If the HPET is in use and the alarm went off during sleep, the first
	// round reports it and takes the alarm bit out of tmp; the second writes register B without
	// it, keeping the alarm one-shot, and can no longer find an alarm in mask.
	do {
		rtc_cmos_write(tmp, RTC_CONTROL);
		hpet_set_rtc_irq_bit(tmp & RTC_IRQMASK);
		mask = rtc_cmos_read(RTC_INTR_FLAGS);
		mask &= (tmp & RTC_IRQMASK) | RTC_IRQF;
		// Only the HPET's emulation loses an interrupt that came during the sleep.
		if (!is_hpet_enabled() || !is_intr(mask))
			break;
		rtc_update_irq(cmos->rtc, 1, mask);
		tmp &= (unsigned char)~RTC_AIE;
		hpet_mask_rtc_irq_bit(RTC_AIE);
	} while (mask & RTC_AIE);
	spin_unlock_irq(&rtc_lock);
	return 0;
}

void cmos_do_shutdown(device *dev)
{
	// Powering off leaves an armed alarm able to wake the machine.
	if (system_state == SYSTEM_POWER_OFF && cmos_suspend(dev, pm_message_t{PM_EVENT_HIBERNATE}) == 0)
		return;
	// Reached on a restart or halt, for instance. At power-off cmos_suspend has already masked
	// what must not stay on.
	spin_lock_irq(&rtc_lock);
	cmos_irq_disable(&cmos_rtc, RTC_IRQMASK);
	spin_unlock_irq(&rtc_lock);
}

// Bound as a Plug and Play device when the firmware lists one.
int cmos_pnp_probe(pnp_dev *pnp, const pnp_device_id *)
{
	// Must come before cmos_do_probe, which reads the platform data set here.
	cmos_wake_setup(&pnp->dev);
	resource *ports = pnp_get_resource(pnp, RES_TYPE_IO, 0);
	// With no interrupt listed, ports starting at 0x70 get IRQ 8; any others get -1, and the clock
	// runs without alarms.
	resource *irq = pnp_get_resource(pnp, RES_TYPE_IRQ, 0);
	// Some firmware lists the clock's ports without its interrupt.
	int rtc_irq = irq ? (int)irq->start : (ports && ports->start == 0x70 ? 8 : -1);
	return cmos_do_probe(&pnp->dev, ports, rtc_irq);
}

void cmos_pnp_remove(pnp_dev *pnp) { cmos_do_remove(&pnp->dev); }

const pnp_device_id rtc_ids[] = {
	{"PNP0b00", 0},
	{"PNP0b01", 0},
	{"PNP0b02", 0},
	{"", 0},
};

void cmos_pnp_shutdown(device *dev) { cmos_do_shutdown(dev); }

// Each bus calls its own driver record's power calls: without them the alarm would never be
// armed as a wake-up event.
int cmos_pnp_suspend(pnp_dev *pnp, pm_message_t mesg) { return cmos_suspend(&pnp->dev, mesg); }
int cmos_pnp_resume(pnp_dev *pnp) { return cmos_resume(&pnp->dev); }

pnp_driver cmos_pnp_driver = {
	.name = "rtc_cmos",
	.id_table = rtc_ids,
	.probe = cmos_pnp_probe,
	.remove = cmos_pnp_remove,
	.suspend = cmos_pnp_suspend,
	.resume = cmos_pnp_resume,
	.driver = {.name = "rtc_cmos", .bus = nullptr, .owner = nullptr, .mod_name = nullptr,
		   .suppress_bind_attrs = false, .probe = nullptr, .remove = nullptr,
		   .shutdown = cmos_pnp_shutdown},
};

// Otherwise as the platform device the x86 set-up registers.
int cmos_platform_probe(platform_device *pdev)
{
	cmos_wake_setup(&pdev->dev);
	// A negative result from platform_get_irq is not an error here: the clock is bound without an
	// interrupt.
	return cmos_do_probe(&pdev->dev, platform_get_resource(pdev, RES_TYPE_IO, 0), platform_get_irq(pdev, 0));
}

int cmos_platform_remove(platform_device *pdev)
{
	cmos_do_remove(&pdev->dev);
	return 0;
}

void cmos_platform_shutdown(platform_device *pdev) { cmos_do_shutdown(&pdev->dev); }
int cmos_platform_suspend(platform_device *pdev, pm_message_t mesg) { return cmos_suspend(&pdev->dev, mesg); }
int cmos_platform_resume(platform_device *pdev) { return cmos_resume(&pdev->dev); }

// The probe is left empty because cmos_init hands it to platform_driver_probe, which tries it once
// while registering.
platform_driver cmos_platform_driver = {
	.probe = nullptr,
	.remove = cmos_platform_remove,
	.shutdown = cmos_platform_shutdown,
	.suspend = cmos_platform_suspend,
	.resume = cmos_platform_resume,
	.driver = {.name = "rtc_cmos"},
	.id_table = nullptr,
};

// Record which registrations succeeded, so that only those are undone.
bool pnp_driver_registered;
bool platform_driver_registered;

}  // namespace

int cmos_init(void)
{
	int retval = 0;
	if (pnp_register_driver(&cmos_pnp_driver) == 0)
		pnp_driver_registered = true;
	// Registering the first driver probes devices that are already present. If one was bound, dev
	// is set and the platform device is not tried for the same clock.
	if (!cmos_rtc.dev) {
		retval = platform_driver_probe(&cmos_platform_driver, cmos_platform_probe);
		if (retval == 0)
			platform_driver_registered = true;
	}
	if (retval == 0)
		return 0;
	// No clock was bound either way, so the Plug and Play driver is not left registered behind a
	// failed start.
	if (pnp_driver_registered)
		pnp_unregister_driver(&cmos_pnp_driver);
	pnp_driver_registered = false;
	return retval;
}

void cmos_exit(void)
{
	if (pnp_driver_registered)
		pnp_unregister_driver(&cmos_pnp_driver);
	if (platform_driver_registered)
		platform_driver_unregister(&cmos_platform_driver);
	pnp_driver_registered = platform_driver_registered = false;
}

// Runs after the subsys_initcall that creates the rtc class and before the late_initcall that sets
// the system time from rtc0, so the clock is there when it is opened.
device_initcall(cmos_init);
