// The CMOS clock's alarm as an ACPI wake-up source: the fixed RTC event armed and disarmed
// around sleep, and the FADT's day-alarm, month-alarm and century register indexes.
#include "rtc-cmos.h"

#include <quorv/acpi.h>
#include <quorv/acpi/kit_namespace.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/device.h>
#include <quorv/mc146818rtc.h>
#include <quorv/printk.h>

namespace {

// FADT flags: the RTC can wake the machine from S4.
constexpr u32 fadt_s4_rtc_wake = 1u << 7;
constexpr u32 acpi_interrupt_handled = 1;

// The alarm's event outside sleep: cleared and kept off.
u32 rtc_handler(void *)
{
	acpi_clear_event(ACPI_EVENT_RTC);
	acpi_disable_event(ACPI_EVENT_RTC, 0);
	return acpi_interrupt_handled;
}

void rtc_wake_on(device *)
{
	acpi_clear_event(ACPI_EVENT_RTC);
	acpi_enable_event(ACPI_EVENT_RTC, 0);
}

void rtc_wake_off(device *) { acpi_disable_event(ACPI_EVENT_RTC, 0); }

cmos_rtc_board_info acpi_rtc_info;

}  // namespace

void cmos_wake_setup(device *dev)
{
	if (acpi_disabled)
		return;
	acpi_install_fixed_event_handler(ACPI_EVENT_RTC, rtc_handler, nullptr);
	acpi_clear_event(ACPI_EVENT_RTC);
	acpi_disable_event(ACPI_EVENT_RTC, 0);

	// A month alarm is only usable beside a day alarm.
	if (acpi_gbl_FADT.month_alarm && !acpi_gbl_FADT.day_alarm)
		acpi_gbl_FADT.month_alarm = 0;
	acpi_rtc_info.wake_on = rtc_wake_on;
	acpi_rtc_info.wake_off = rtc_wake_off;
	acpi_rtc_info.rtc_day_alarm = acpi_gbl_FADT.day_alarm;
	acpi_rtc_info.rtc_mon_alarm = acpi_gbl_FADT.month_alarm;
	acpi_rtc_info.rtc_century = acpi_gbl_FADT.century;
	if (acpi_gbl_FADT.flags & fadt_s4_rtc_wake)
		dev_info(dev, "RTC can wake from S4\n");

	dev->power.can_wakeup = 1;
	dev->power.should_wakeup = 1;
	dev->platform_data = &acpi_rtc_info;
}
