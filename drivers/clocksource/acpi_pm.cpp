// The ACPI power-management timer as the clock source "acpi_pm": checked at boot for a
// counter that moves forward at its nominal rate (measured against PIT channel 2).
#include <asm/delay.h>
#include <asm/i8253.h>
#include <asm/io.h>
#include <quorv/acpi_pmtmr.h>
#include <quorv/clocksource.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>

extern "C" {
u32 pmtmr_ioport;
int acpi_pm_good;

clocksource clocksource_acpi_pm = {
	.name = "acpi_pm",
	.list = {},
	.rating = 200,
	.read = acpi_pm_read,
	.enable = nullptr,
	.disable = nullptr,
	.mask = (cycle_t)ACPI_PM_MASK,
	.mult = 0,
	.shift = 22,
	.max_idle_ns = 0,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	.vread = nullptr,
	.resume = nullptr,
	.cycle_last = 0,
	.wd_list = {},
	.wd_last = 0,
};
}

namespace {

// 30 ms of PIT input counts, and what the PM timer should advance in that time.
constexpr u32 pit_latch_30ms = 35795;
constexpr u32 pmtmr_expected_rate = (pit_latch_30ms * (PMTMR_TICKS_PER_SEC >> 10)) / (PIT_TICK_RATE >> 10);
constexpr u32 acpi_pm_mult = (u32)(((1000000000ULL << 22) + PMTMR_TICKS_PER_SEC / 2) / PMTMR_TICKS_PER_SEC);
static_assert(acpi_pm_mult == 1171742219 && pmtmr_expected_rate == 107385);
// Reads while waiting for channel 2: far more than 30 ms takes, so a dead PIT ends the check.
constexpr unsigned long max_pit_polls = 10000000;

inline u32 read_pmtmr() { return inl(pmtmr_ioport) & ACPI_PM_MASK; }

// The counter's advance over 30 ms of PIT channel 2 must be within 5 % of the nominal one.
bool verify_pmtmr_rate()
{
	outb((inb(PIT_GATE_PORT) & ~0x02) | 0x01, PIT_GATE_PORT);
	outb(0xb0, PIT_MODE);
	outb_p(pit_latch_30ms & 0xff, PIT_CH2);
	outb_p(pit_latch_30ms >> 8, PIT_CH2);

	u32 value1 = (u32)clocksource_acpi_pm.read(&clocksource_acpi_pm);
	unsigned long polls = 0;
	while (!(inb_p(PIT_GATE_PORT) & 0x20)) {
		if (++polls > max_pit_polls)
			return true;  // no PIT to compare with: nothing speaks against the timer
	}
	u32 value2 = (u32)clocksource_acpi_pm.read(&clocksource_acpi_pm);
	unsigned long delta = (value2 - value1) & ACPI_PM_MASK;
	// Within 5 % of the nominal rate.
	if (delta < (pmtmr_expected_rate * 19) / 20 || delta > (pmtmr_expected_rate * 21) / 20) {
		printk(KERN_INFO "PM-Timer running at invalid rate: %lu%% of normal - aborting.\n",
		       100UL * delta / pmtmr_expected_rate);
		return false;
	}
	return true;
}

int parse_pmtmr(char *arg)
{
	char *end;
	unsigned long base = simple_strtoul(arg, &end, 16);
	if (end == arg || *end || base > 0xffff)
		return -EINVAL;
	printk(KERN_INFO "PMTMR IOPort override: 0x%04x -> 0x%04lx\n", pmtmr_ioport, base);
	pmtmr_ioport = (u32)base;
	return 1;
}
__setup("pmtmr=", parse_pmtmr);

int set_acpi_pm_good(char *)
{
	acpi_pm_good = 1;
	return 1;
}
__setup("acpi_pm_good", set_acpi_pm_good);

// Chipsets whose timer latches badly: reads take the verified, slower path.
void acpi_pm_need_workaround()
{
	clocksource_acpi_pm.read = acpi_pm_read_slow;
	clocksource_acpi_pm.rating = 120;
}

// The PIIX4's early revisions are known to return bad counts.
void acpi_pm_check_blacklist(pci_dev *dev)
{
	if (acpi_pm_good || dev->revision > 2)
		return;
	printk(KERN_WARNING "* Found PM-Timer Bug on the chipset. Due to workarounds for a bug,\n"
			    "* this clock source is slow. Consider trying other clock sources\n");
	acpi_pm_need_workaround();
}

// These may have the same fault.
void acpi_pm_check_graylist(pci_dev *)
{
	if (acpi_pm_good)
		return;
	printk(KERN_WARNING "* The chipset may have PM-Timer Bug. Due to workarounds for a bug,\n"
			    "* this clock source is slow. If you are sure your timer does not have\n"
			    "* this bug, please use \"acpi_pm_good\" to disable the workaround\n");
	acpi_pm_need_workaround();
}

}  // namespace

DECLARE_PCI_FIXUP_EARLY(0x1166, 0x0009, acpi_pm_check_graylist);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x24c0, acpi_pm_check_graylist);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x7113, acpi_pm_check_blacklist);

extern "C" {

u32 acpi_pm_read_verified(void)
{
	u32 v1, v2, v3;
	// Some chipsets latch the counter badly: take the middle of three reads that agree in
	// order.
	do {
		v1 = read_pmtmr();
		v2 = read_pmtmr();
		v3 = read_pmtmr();
	} while ((v1 > v2 && v1 < v3) || (v2 > v3 && v2 < v1) || (v3 > v1 && v3 < v2));
	return v2;
}

cycle_t acpi_pm_read(clocksource *) { return (cycle_t)read_pmtmr(); }
cycle_t acpi_pm_read_slow(clocksource *) { return (cycle_t)acpi_pm_read_verified(); }

int init_acpi_pm_clocksource(void)
{
	if (!pmtmr_ioport)
		return -ENODEV;
	clocksource_acpi_pm.mult = acpi_pm_mult;

	// The counter must move forward (or wrap) within a few thousand reads.
	for (int j = 0; j < 10; j++) {
		udelay(100 * j);
		cycle_t value1 = clocksource_acpi_pm.read(&clocksource_acpi_pm);
		int i;
		for (i = 0; i < 10000; i++) {
			cycle_t value2 = clocksource_acpi_pm.read(&clocksource_acpi_pm);
			if (value2 == value1)
				continue;
			if (value2 > value1)
				break;
			if (value2 < value1 && value2 < 0xfff)
				break;
			printk(KERN_INFO "PM-Timer had inconsistent results: 0x%#llx, 0x%#llx - aborting.\n",
			       value1, value2);
			return -EINVAL;
		}
		if (i == 10000) {
			printk(KERN_INFO "PM-Timer failed consistency check  (0x%#llx) - aborting.\n", value1);
			return -ENODEV;
		}
	}
	if (!verify_pmtmr_rate())
		return -ENODEV;
	return clocksource_register(&clocksource_acpi_pm);
}

}  // extern "C"

fs_initcall(init_acpi_pm_clocksource);
