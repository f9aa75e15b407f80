// What start-up sets up before any clock registers, done once per program: the id and
// character-device tables, the platform bus and the class "rtc"; and a calendar time written
// as on a calendar (month 1-12, the year in full).
#pragma once

#include <quorv/cdev.h>
#include <quorv/idr.h>
#include <quorv/platform_device.h>
#include <quorv/rtc.h>

inline bool rtc_world_up()
{
	static bool up = [] {
		idr_init_cache();
		chrdev_init();
		return platform_bus_init() == 0 && rtc_init() == 0;
	}();
	return up;
}

inline rtc_time tm_of(int year, int mon, int mday, int hour, int min, int sec)
{
	rtc_time t{};
	t.tm_year = year - 1900;
	t.tm_mon = mon - 1;
	t.tm_mday = mday;
	t.tm_hour = hour;
	t.tm_min = min;
	t.tm_sec = sec;
	return t;
}
