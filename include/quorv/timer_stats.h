// Diagnostic views of the timers: /proc/timer_list (every pending hrtimer and tick device)
// and /proc/timer_stats (who arms the timers that expire, while switched on).
#pragma once

#include <quorv/hrtimer.h>
#include <quorv/timer.h>
#include <quorv/types.h>

extern "C" {
// 1 while expiries are counted.
extern int timer_stats_active;
// Counts one expiry of timer, armed at start_site by pid (named comm); flag bit 0: deferrable.
void timer_stats_update_stats(void *timer, pid_t pid, void *start_site, void *timerf, char *comm,
			      unsigned int timer_flag);
void init_timer_stats(void);
// Record where a timer was armed, by whom, if it has no record yet.
void __timer_stats_timer_set_start_info(timer_list *timer, void *addr);
void __timer_stats_hrtimer_set_start_info(hrtimer *timer, void *addr);
int init_tstats_procfs(void);
int init_timer_list_procfs(void);
// The /proc/timer_list report, sent to the kernel log.
void sysrq_timer_list_show(void);
}

// A wheel timer armed while statistics are on remembers its arming site.
#define timer_stats_timer_set_start_info(timer)                                                   \
	do {                                                                                      \
		if (__atomic_load_n(&timer_stats_active, __ATOMIC_RELAXED))                      \
			__timer_stats_timer_set_start_info((timer), __builtin_return_address(0)); \
	} while (0)

// Counts an expiring wheel timer, deferrable ones marked.
inline void timer_stats_account_timer(timer_list *timer)
{
	if (!__atomic_load_n(&timer_stats_active, __ATOMIC_RELAXED) || !timer->start_site)
		return;
	timer_stats_update_stats(timer, timer->start_pid, timer->start_site, (void *)timer->function,
				 timer->start_comm, (unsigned int)((unsigned long)timer->base & TBASE_DEFERRABLE_FLAG));
}

// Counts an expiring hrtimer.
inline void timer_stats_account_hrtimer(hrtimer *timer)
{
	if (!__atomic_load_n(&timer_stats_active, __ATOMIC_RELAXED) || !timer->start_site)
		return;
	timer_stats_update_stats(timer, timer->start_pid, timer->start_site, (void *)timer->function,
				 timer->start_comm, 0);
}
