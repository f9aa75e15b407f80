// Conversions between jiffies, milliseconds, microseconds, timespec, timeval, nanoseconds and
// the user's clock ticks, and the small timespec helpers the rest of the kernel uses.
#define QUORV_TIME_IMPL
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>

namespace {
// timespec_to_jiffies and timeval_to_jiffies scale in fixed point: seconds by
// 2^24 x 10^9 / TICK_NSEC (SEC_CONVERSION), and nanoseconds or microseconds by their own
// factors with 29 and 19 fraction bits.
constexpr u64 SEC_CONVERSION = 4194041873ULL;
constexpr u64 NSEC_CONVERSION = 2251659085ULL;
constexpr u64 USEC_CONVERSION = 2198885826ULL;
constexpr int SEC_JIFFIE_SC = 24;
constexpr int NSEC_JIFFIE_SC = SEC_JIFFIE_SC + 29;
constexpr int USEC_JIFFIE_SC = SEC_JIFFIE_SC + 19;
constexpr u64 USEC_ROUND = (1ULL << 43) - 1;
// Seconds beyond this convert to more than MAX_JIFFY_OFFSET.
constexpr long MAX_SEC_IN_JIFFIES = 4295235;
// The largest offset in microseconds, truncated to 32 bits.
constexpr unsigned int MAX_USEC_OFFSET = 0xffffe0c0u;
}

extern "C" {

unsigned int jiffies_to_msecs(const unsigned long j) { return (1000 / HZ) * j; }
EXPORT_SYMBOL(jiffies_to_msecs);

unsigned int jiffies_to_usecs(const unsigned long j) { return (1000000 / HZ) * j; }
EXPORT_SYMBOL(jiffies_to_usecs);

unsigned long msecs_to_jiffies(const unsigned int m)
{
	// A negative count is an infinite time-out.
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return (m + (1000 / HZ) - 1) / (1000 / HZ);
}
EXPORT_SYMBOL(msecs_to_jiffies);

unsigned long usecs_to_jiffies(const unsigned int u)
{
	if (u > MAX_USEC_OFFSET)
		return MAX_JIFFY_OFFSET;
	return (u + (1000000 / HZ) - 1) / (1000000 / HZ);
}
EXPORT_SYMBOL(usecs_to_jiffies);

unsigned long timespec_to_jiffies(const timespec *value)
{
	unsigned long sec = value->tv_sec;
	long nsec = value->tv_nsec + TICK_NSEC - 1;

	if (sec >= (unsigned long)MAX_SEC_IN_JIFFIES) {
		sec = MAX_SEC_IN_JIFFIES;
		nsec = 0;
	}
	return (((u64)sec * SEC_CONVERSION) + (((u64)nsec * NSEC_CONVERSION) >> (NSEC_JIFFIE_SC - SEC_JIFFIE_SC))) >>
	       SEC_JIFFIE_SC;
}
EXPORT_SYMBOL(timespec_to_jiffies);

void jiffies_to_timespec(const unsigned long jiffies, timespec *value)
{
	u32 rem;
	value->tv_sec = div_u64_rem((u64)jiffies * TICK_NSEC, NSEC_PER_SEC, &rem);
	value->tv_nsec = rem;
}
EXPORT_SYMBOL(jiffies_to_timespec);

unsigned long timeval_to_jiffies(const timeval *value)
{
	unsigned long sec = value->tv_sec;
	long usec = value->tv_usec;

	if (sec >= (unsigned long)MAX_SEC_IN_JIFFIES) {
		sec = MAX_SEC_IN_JIFFIES;
		usec = 0;
	}
	return (((u64)sec * SEC_CONVERSION) +
		(((u64)usec * USEC_CONVERSION + USEC_ROUND) >> (USEC_JIFFIE_SC - SEC_JIFFIE_SC))) >>
	       SEC_JIFFIE_SC;
}
EXPORT_SYMBOL(timeval_to_jiffies);

void jiffies_to_timeval(const unsigned long jiffies, timeval *value)
{
	u32 rem;
	value->tv_sec = div_u64_rem((u64)jiffies * TICK_NSEC, NSEC_PER_SEC, &rem);
	value->tv_usec = rem / NSEC_PER_USEC;
}
EXPORT_SYMBOL(jiffies_to_timeval);

long jiffies_to_clock_t(long x) { return div_u64((u64)(unsigned long)x * TICK_NSEC, NSEC_PER_SEC / USER_HZ); }
EXPORT_SYMBOL(jiffies_to_clock_t);

unsigned long clock_t_to_jiffies(unsigned long x)
{
	WARN_ON((long)x < 0);
	// Beyond this the product no longer fits 32 bits.
	if (x >= 1717986900UL)
		return ~0UL;
	return div_u64((u64)x * HZ, USER_HZ);
}
EXPORT_SYMBOL(clock_t_to_jiffies);

u64 jiffies_64_to_clock_t(u64 x)
{
	WARN_ON((s64)x < 0);
	return div_u64(x * TICK_NSEC, NSEC_PER_SEC / USER_HZ);
}
EXPORT_SYMBOL(jiffies_64_to_clock_t);

u64 nsec_to_clock_t(u64 x)
{
	WARN_ON((s64)x < 0);
	return div_u64(x, NSEC_PER_SEC / USER_HZ);
}
EXPORT_SYMBOL(nsec_to_clock_t);

u64 get_jiffies_64(void)
{
	unsigned long seq;
	u64 ret;
	do {
		seq = read_seqbegin(&xtime_lock);
		ret = jiffies_64;
	} while (read_seqretry(&xtime_lock, seq));
	return ret;
}
EXPORT_SYMBOL(get_jiffies_64);

timespec ns_to_timespec(const s64 nsec)
{
	timespec ts;
	if (!nsec)
		return timespec{0, 0};
	s32 rem;
	ts.tv_sec = div_s64_rem(nsec, NSEC_PER_SEC, &rem);
	if (unlikely(rem < 0)) {
		ts.tv_sec--;
		rem += NSEC_PER_SEC;
	}
	ts.tv_nsec = rem;
	return ts;
}

timeval ns_to_timeval(const s64 nsec)
{
	timespec ts = ns_to_timespec(nsec);
	return timeval{ts.tv_sec, ts.tv_nsec / NSEC_PER_USEC};
}

void set_normalized_timespec(timespec *ts, long sec, s64 nsec)
{
	// Carried in whole seconds at once: the result is the same as one second at a time.
	if (nsec >= NSEC_PER_SEC || nsec < 0) {
		s64 carry = nsec / NSEC_PER_SEC;
		nsec -= carry * NSEC_PER_SEC;
		if (nsec < 0) {
			nsec += NSEC_PER_SEC;
			carry--;
		}
		sec = (long)((unsigned long)sec + (unsigned long)carry);
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

timespec timespec_add_safe(const timespec lhs, const timespec rhs)
{
	timespec res;
	set_normalized_timespec(&res, (long)((unsigned long)lhs.tv_sec + (unsigned long)rhs.tv_sec),
				(s64)lhs.tv_nsec + rhs.tv_nsec);
	if (res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)
		res.tv_sec = TIME_T_MAX;
	return res;
}

timespec timespec_trunc(timespec t, unsigned gran)
{
	// The coarse clock cannot be finer than a tick.
	if (gran <= NSEC_PER_SEC / HZ) {
		// nothing
	} else if (gran == NSEC_PER_SEC) {
		t.tv_nsec = 0;
	} else {
		t.tv_nsec -= t.tv_nsec % gran;
	}
	return t;
}

unsigned long mktime(const unsigned int year0, const unsigned int mon0, const unsigned int day,
		     const unsigned int hour, const unsigned int min, const unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	// March is month 1 and February month 12, so the leap day ends the year.
	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	return ((((unsigned long)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) + year * 365 - 719499) *
			 24 + hour) *
			60 + min) *
		       60 + sec;
}

}
