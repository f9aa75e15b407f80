// The timers' start-up as the boot runs it, once per test program: the CPU notifiers are
// registered once; the softirq handlers are put back for every test (the softirq stand-in
// starts each test with empty vectors), and every test prepares its CPUs afresh.
#pragma once

#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/timer.h>

inline void timers_boot_once()
{
	static bool done;
	static void (*timer_action)(softirq_action *);
	static void (*hrtimer_action)(softirq_action *);
	if (!done) {
		init_timers();
		hrtimers_init();
		timer_action = softirq_vec[TIMER_SOFTIRQ].action;
		hrtimer_action = softirq_vec[HRTIMER_SOFTIRQ].action;
		done = true;
	}
	open_softirq(TIMER_SOFTIRQ, timer_action);
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_action);
}
