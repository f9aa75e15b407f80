// The timers' start-up as the boot runs it, once per test program: the softirq handlers and
// CPU notifiers are registered once; every test prepares its CPUs' wheels and bases afresh.
#pragma once

#include <quorv/hrtimer.h>
#include <quorv/timer.h>

inline void timers_boot_once()
{
	static bool done;
	if (!done) {
		init_timers();
		hrtimers_init();
		done = true;
	}
}
