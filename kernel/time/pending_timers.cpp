// The clock services the timers need, until timekeeping and the clock-event layer exist: time
// follows jiffies, and no CPU may switch to one-shot mode.
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>

extern "C" {
DEFINE_SEQLOCK(xtime_lock);
timespec wall_to_monotonic;
int timekeeping_suspended;

ktime_t ktime_get(void)
{
	return (ktime_t)((u64)(get_jiffies_64() - INITIAL_JIFFIES) * TICK_NSEC);
}

ktime_t ktime_get_real(void) { return ktime_get(); }

timespec __current_kernel_time(void) { return ns_to_timespec(ktime_get()); }

int tick_program_event(ktime_t, int) { return -ETIME; }
int tick_check_oneshot_change(int) { return 0; }
int tick_init_highres(void) { return -EINVAL; }
void tick_setup_sched_timer(void) {}
void tick_cancel_sched_timer(int) {}
}
