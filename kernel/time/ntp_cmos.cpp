// While the clock is synchronised, its time is copied into the CMOS clock about every eleven
// minutes, half a second before a new second starts (the CMOS clock counts from the write).
#include <asm/time.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/timex.h>
#include <quorv/workqueue.h>

namespace {
delayed_work sync_cmos_work;
bool sync_cmos_ready;
}

extern "C" {
void sync_cmos_clock(work_struct *)
{
	// Nothing worth keeping: no new run until the daemon synchronises the clock again.
	if (time_status & STA_UNSYNC)
		return;

	timespec now;
	getnstimeofday(&now);
	int fail = 1;
	long from_half = now.tv_nsec - (long)(NSEC_PER_SEC / 2);
	if (from_half < 0)
		from_half = -from_half;
	if (from_half <= tick_nsec / 2)
		fail = update_persistent_clock(now);

	timespec next;
	next.tv_nsec = (long)(NSEC_PER_SEC / 2) - now.tv_nsec - (long)(TICK_NSEC / 2);
	if (next.tv_nsec <= 0)
		next.tv_nsec += NSEC_PER_SEC;
	next.tv_sec = fail ? 0 : 659;
	if (next.tv_nsec >= (long)NSEC_PER_SEC) {
		next.tv_sec++;
		next.tv_nsec -= NSEC_PER_SEC;
	}
	schedule_delayed_work(&sync_cmos_work, timespec_to_jiffies(&next));
}

void notify_cmos_timer(void)
{
	if (!no_sync_cmos_clock && sync_cmos_ready)
		schedule_delayed_work(&sync_cmos_work, 0);
}
}

static int __init ntp_cmos_init(void)
{
	INIT_DELAYED_WORK(&sync_cmos_work, sync_cmos_clock);
	sync_cmos_ready = true;
	return 0;
}
__initcall(ntp_cmos_init);
