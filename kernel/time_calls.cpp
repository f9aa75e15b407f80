// The classic time system calls: the wall clock in seconds and microseconds, setting it, and
// the kernel's time zone.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/seqlock.h>
#include <quorv/syscalls.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>

namespace {
// Setting the time needs the time-setting capability.
int settime_check(void) { return capable(CAP_SYS_TIME) ? 0 : -EPERM; }

// The first zone setting without a time: a hardware clock that kept local time becomes UTC.
void warp_clock(void)
{
	unsigned long flags;
	write_seqlock_irqsave(&xtime_lock, flags);
	wall_to_monotonic.tv_sec -= sys_tz.tz_minuteswest * 60;
	xtime.tv_sec += sys_tz.tz_minuteswest * 60;
	xtime_cache = xtime;
	write_sequnlock_irqrestore(&xtime_lock, flags);
	clock_was_set();
}
}  // namespace

extern "C" {
struct timezone sys_tz;
int firsttime = 1;

long sys_time(time_t __user *tloc)
{
	time_t i = (time_t)get_seconds();
	if (tloc && copy_to_user(tloc, &i, sizeof(i)))
		return -EFAULT;
	return i;
}

long sys_stime(time_t __user *tptr)
{
	timespec tv;
	if (copy_from_user(&tv.tv_sec, tptr, sizeof(tv.tv_sec)))
		return -EFAULT;
	tv.tv_nsec = 0;
	int err = settime_check();
	if (err)
		return err;
	do_settimeofday(&tv);
	return 0;
}

long sys_gettimeofday(timeval __user *tv, struct timezone __user *tz)
{
	if (likely(tv != nullptr)) {
		timeval ktv;
		do_gettimeofday(&ktv);
		if (copy_to_user(tv, &ktv, sizeof(ktv)))
			return -EFAULT;
	}
	if (unlikely(tz != nullptr)) {
		if (copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
			return -EFAULT;
	}
	return 0;
}

int do_sys_settimeofday(const timespec *tv, const struct timezone *tz)
{
	if (tv && !timespec_valid(tv))
		return -EINVAL;
	int error = settime_check();
	if (error)
		return error;

	if (tz) {
		sys_tz = *tz;
		if (firsttime) {
			firsttime = 0;
			if (!tv) {
				warp_clock();
				return 0;
			}
		}
	}
	if (tv) {
		timespec ts = *tv;
		return do_settimeofday(&ts);
	}
	return 0;
}

long sys_settimeofday(timeval __user *tv, struct timezone __user *tz)
{
	timeval user_tv;
	timespec new_ts;
	struct timezone new_tz;

	if (tv) {
		if (copy_from_user(&user_tv, tv, sizeof(*tv)))
			return -EFAULT;
		new_ts.tv_sec = user_tv.tv_sec;
	}
	if (tz) {
		if (copy_from_user(&new_tz, tz, sizeof(*tz)))
			return -EFAULT;
	}
	if (tv) {
		// Checked before the scaling, which would let a huge count wrap into range.
		if (user_tv.tv_usec < 0 || user_tv.tv_usec >= USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_nsec = user_tv.tv_usec * NSEC_PER_USEC;
	}
	return do_sys_settimeofday(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}
}
