// The start-up the input tests share, once per program: the timer wheel, the device core and
// classes, /proc/bus, the misc and character majors, and the input core.
#pragma once

#include <gtest/gtest.h>

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/idr.h>
#include <quorv/input.h>
#include <quorv/miscdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

inline void input_world_once()
{
	static bool done;
	if (done)
		return;
	done = true;
	current->ve_task_info.exec_env = &ve0;
	init_timers();  // autorepeat arms the device's timer
	idr_init_cache();
	chrdev_init();
	ASSERT_EQ(devices_init(), 0);
	ASSERT_EQ(classes_init(), 0);
	if (!proc_find_child(&proc_root, "bus", 3))
		proc_mkdir("bus", nullptr);
	ASSERT_EQ(misc_init(), 0);
	ASSERT_EQ(input_init(), 0);
}
