// What start-up sets up before any clock registers, done once per program: the id and
// character-device tables, the platform bus and the class "rtc".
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
