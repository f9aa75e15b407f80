// The PC's MC146818-compatible clock: its CMOS register indexes and bits.
#pragma once

#include <quorv/types.h>

#define RTC_PORT_INDEX 0x70
#define RTC_PORT_DATA 0x71
// The second bank (CMOS bytes 128-255).
#define RTC_PORT_INDEX2 0x72
#define RTC_PORT_DATA2 0x73

#define RTC_SECONDS 0x00
#define RTC_SECONDS_ALARM 0x01
#define RTC_MINUTES 0x02
#define RTC_MINUTES_ALARM 0x03
#define RTC_HOURS 0x04
#define RTC_HOURS_ALARM 0x05
#define RTC_DAY_OF_MONTH 0x07
#define RTC_MONTH 0x08
#define RTC_YEAR 0x09

// Register A: update in progress, time base, periodic rate.
#define RTC_FREQ_SELECT 0x0a
#define RTC_UIP 0x80
#define RTC_DIV_RESET2 0x70
#define RTC_REF_CLCK_32KHZ 0x20
#define RTC_RATE_SELECT 0x0f

// Register B: control.
#define RTC_CONTROL 0x0b
#define RTC_SET 0x80
#define RTC_PIE 0x40
#define RTC_AIE 0x20
#define RTC_UIE 0x10
#define RTC_DM_BINARY 0x04
#define RTC_24H 0x02
#define RTC_DST_EN 0x01

// Register C: interrupt flags, cleared by reading (the RTC_*F bits of quorv/rtc.h).
#define RTC_INTR_FLAGS 0x0c
// Register D: bit 7 says the battery kept the RAM and time.
#define RTC_VALID 0x0d
#define RTC_VRT 0x80

// Where the CMOS memory after the clock registers begins.
#define RTC_NVRAM_START 14

struct device;

extern "C" {
// What a board or the ACPI tables tell the CMOS clock driver (its device's platform data).
struct cmos_rtc_board_info {
	void (*wake_on)(device *dev);
	void (*wake_off)(device *dev);
	u8 rtc_day_alarm;  // CMOS indexes of the extra alarm and century registers; 0: none
	u8 rtc_mon_alarm;
	u8 rtc_century;
};
}
