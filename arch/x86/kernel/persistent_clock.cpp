// The persistent clock as timekeeping reads and sets it: the platform's wall-clock hooks
// under rtc_lock.
#include <asm/time.h>
#include <asm/x86_init.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>

extern "C" {

void read_persistent_clock(timespec *ts)
{
	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	unsigned long retval = x86_platform.get_wallclock();
	spin_unlock_irqrestore(&rtc_lock, flags);
	ts->tv_sec = (long)retval;
	ts->tv_nsec = 0;
}

int update_persistent_clock(timespec now)
{
	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	int retval = x86_platform.set_wallclock((unsigned long)now.tv_sec);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return retval;
}

}  // extern "C"
