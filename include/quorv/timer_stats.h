// Diagnostic views of the timers: /proc/timer_list (every pending hrtimer and tick device)
// and /proc/timer_stats (who arms the timers that expire, while switched on).
#pragma once

#include <quorv/types.h>

extern "C" {
// Counts one expiry of timer, armed at start_site by pid (named comm); flag bit 0: deferrable.
void timer_stats_update_stats(void *timer, pid_t pid, void *start_site, void *timerf, char *comm,
			      unsigned int timer_flag);
void init_timer_stats(void);
int init_tstats_procfs(void);
int init_timer_list_procfs(void);
// The /proc/timer_list report, sent to the kernel log.
void sysrq_timer_list_show(void);
}
