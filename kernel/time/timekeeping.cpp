// Timekeeping: the wall, monotonic and raw clocks, folded from the clock source in half-second
// steps on the CPU that keeps time and steered so that they follow the NTP tick length.
#include <asm/irqflags.h>
#include <asm/time.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hrtimer.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/sched.h>
#include <quorv/stop_machine.h>
#include <quorv/tick.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/timex.h>

extern "C" {
// do_timer drives update_wall_time, which moves whole cycle_interval steps from the clock source
// into xtime and raw_time and then lets timekeeping_adjust nudge the multiplier. Precise readers
// copy a base time in a seqlock loop and add the time since cycle_last, while coarse ones take
// xtime_cache and never touch the hardware. Monotonic time is xtime plus wall_to_monotonic, so a
// step of the wall clock needs the opposite change in wall_to_monotonic. Anything that replaces
// the clock source or sets the time has to fold the elapsed cycles first, as cycle_last is the
// base of every later delta.
DEFINE_SEQLOCK(xtime_lock);
struct timekeeper timekeeper;
timespec xtime __attribute__((aligned(16)));
timespec xtime_cache __attribute__((aligned(16)));
timespec raw_time;
timespec wall_to_monotonic __attribute__((aligned(16)));
timespec total_sleep_time;
int timekeeping_suspended;
timespec timekeeping_suspend_time;
}

// Points timekeeping at a clock source: one NTP interval's worth of its cycles, unsteered.
static void timekeeper_setup_internals(clocksource *clock)
{
	timekeeper.clock = clock;
	clock->cycle_last = clock->read(clock);

	u64 tmp = (u64)NTP_INTERVAL_LENGTH << clock->shift;
	// Adding half the divisor rounds to the nearest cycle: with mult 300, a shifted length of 800
	// gives 950 / 300 = 3 instead of 2.
	tmp += clock->mult / 2;
	tmp = clock->mult ? div_u64(tmp, clock->mult) : 0;
	if (tmp == 0)
		tmp = 1;

	cycle_t interval = tmp;
	timekeeper.cycle_interval = interval;
	// Kept in nanoseconds shifted left by the clock's shift, so fractions survive from step to
	// step; raw_interval drops them.
	timekeeper.xtime_interval = (u64)interval * clock->mult;
	timekeeper.raw_interval = (u32)(((u64)interval * clock->mult) >> clock->shift);
	timekeeper.xtime_nsec = 0;
	timekeeper.shift = (int)clock->shift;
	timekeeper.ntp_error = 0;
	// Shifting clock-scaled nanoseconds left by this much brings them to the scale of ntp_error.
	timekeeper.ntp_error_shift = NTP_SCALE_SHIFT - (int)clock->shift;
	timekeeper.mult = clock->mult;
}

// Nanoseconds since the last fold at the steered rate; none before timekeeping_init.
static s64 timekeeping_get_ns(void)
{
	clocksource *clock = timekeeper.clock;
	if (unlikely(!clock))
		return 0;
	// The mask carries the difference over a counter wrap: with 8 bits, going from 250 to 5 gives
	// 11 cycles. It holds only if less than one full range has passed.
	cycle_t delta = (clock->read(clock) - clock->cycle_last) & clock->mask;
	return (s64)((delta * timekeeper.mult) >> timekeeper.shift);
}

// Nanoseconds since the last fold at the clock source's own rate.
static s64 timekeeping_get_ns_raw(void)
{
	clocksource *clock = timekeeper.clock;
	if (unlikely(!clock))
		return 0;
	cycle_t delta = (clock->read(clock) - clock->cycle_last) & clock->mask;
	return cyc2ns(clock, delta);
}

// Folds every elapsed cycle into xtime and raw_time at once (write lock held).
static void timekeeping_forward_now(void)
{
	clocksource *clock = timekeeper.clock;
	cycle_t now = clock->read(clock);
	cycle_t delta = (now - clock->cycle_last) & clock->mask;
	// Moving the base along with the fold keeps the next reader from counting these cycles twice.
	clock->cycle_last = now;

	timespec_add_ns(&xtime, (delta * timekeeper.mult) >> timekeeper.shift);
	timespec_add_ns(&raw_time, (u64)cyc2ns(clock, delta));
}

// nsec is the part of the elapsed time not yet folded into xtime, so the coarse clocks include it
// too.
static void update_xtime_cache(u64 nsec)
{
	xtime_cache = xtime;
	timespec_add_ns(&xtime_cache, nsec);
}

extern "C" {

void getnstimeofday(timespec *ts)
{
	unsigned seq;
	s64 nsecs;

	WARN_ON(timekeeping_suspended);
	// xtime and cycle_last must belong to the same fold, or elapsed time would be missed or
	// counted twice. Code that interrupted the writer on its own CPU would loop here forever;
	// ktime_get_nowait is for that case.
	do {
		seq = read_seqbegin(&xtime_lock);
		*ts = xtime;
		nsecs = timekeeping_get_ns();
	} while (read_seqretry(&xtime_lock, seq));

	timespec_add_ns(ts, (u64)nsecs);
}

void do_gettimeofday(timeval *tv)
{
	timespec now;
	getnstimeofday(&now);
	tv->tv_sec = now.tv_sec;
	tv->tv_usec = now.tv_nsec / 1000;
}

ktime_t ktime_get_real(void)
{
	timespec now;
	getnstimeofday(&now);
	return timespec_to_ns(&now);
}

ktime_t ktime_get(void)
{
	unsigned seq;
	s64 secs, nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqbegin(&xtime_lock);
		secs = (s64)xtime.tv_sec + wall_to_monotonic.tv_sec;
		nsecs = (s64)xtime.tv_nsec + wall_to_monotonic.tv_nsec;
		nsecs += timekeeping_get_ns();
	} while (read_seqretry(&xtime_lock, seq));

	// nsecs may be negative or exceed a second; the sum comes out right without normalising.
	return secs * NSEC_PER_SEC + nsecs;
}
EXPORT_SYMBOL(ktime_get);

// One try: false while timekeeping is suspended or a writer is at work, so that a reader
// which may have interrupted the writer on its own CPU never waits for it.
bool ktime_get_nowait(ktime_t *now)
{
	if (timekeeping_suspended)
		return false;
	unsigned seq = __atomic_load_n(&xtime_lock.sequence, __ATOMIC_ACQUIRE);
	// An odd sequence means a writer is inside; the retry check further down catches one that came
	// during the reads.
	if (seq & 1)
		return false;
	s64 secs = (s64)xtime.tv_sec + wall_to_monotonic.tv_sec;
	s64 nsecs = (s64)xtime.tv_nsec + wall_to_monotonic.tv_nsec;
	nsecs += timekeeping_get_ns();
	if (read_seqretry(&xtime_lock, seq))
		return false;
	*now = secs * NSEC_PER_SEC + nsecs;
	return true;
}

s64 ktime_get_ns(void)
{
	return ktime_get();
}

void ktime_get_ts(timespec *ts)
{
	unsigned seq;
	timespec tomono;
	s64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqbegin(&xtime_lock);
		*ts = xtime;
		tomono = wall_to_monotonic;
		nsecs = timekeeping_get_ns();
	} while (read_seqretry(&xtime_lock, seq));

	set_normalized_timespec(ts, ts->tv_sec + tomono.tv_sec,
				(s64)ts->tv_nsec + tomono.tv_nsec + nsecs);
}

void getrawmonotonic(timespec *ts)
{
	unsigned seq;
	s64 nsecs;

	do {
		seq = read_seqbegin(&xtime_lock);
		nsecs = timekeeping_get_ns_raw();
		*ts = raw_time;
	} while (read_seqretry(&xtime_lock, seq));

	timespec_add_ns(ts, (u64)nsecs);
}

unsigned long get_seconds(void)
{
	// A single load needs no seqlock, but the value is only as fresh as the last cache update.
	return (unsigned long)__atomic_load_n(&xtime_cache.tv_sec, __ATOMIC_RELAXED);
}

// Takes no lock, so the caller must keep writers out or may get seconds and nanoseconds from
// different updates.
timespec __current_kernel_time(void)
{
	return xtime_cache;
}

timespec current_kernel_time(void)
{
	timespec now;
	unsigned seq;

	do {
		seq = read_seqbegin(&xtime_lock);
		now = xtime_cache;
	} while (read_seqretry(&xtime_lock, seq));
	return now;
}

timespec get_monotonic_coarse(void)
{
	timespec now, mono;
	unsigned seq;

	do {
		seq = read_seqbegin(&xtime_lock);
		now = xtime_cache;
		mono = wall_to_monotonic;
	} while (read_seqretry(&xtime_lock, seq));

	set_normalized_timespec(&now, now.tv_sec + mono.tv_sec, (s64)now.tv_nsec + mono.tv_nsec);
	return now;
}

void monotonic_to_bootbased(timespec *ts)
{
	*ts = timespec_add_safe(*ts, total_sleep_time);
}

// Booted at wall time 1000 s and suspended for 50 s, wall_to_monotonic is -1050 and
// total_sleep_time 50, which still gives 1000.
void getboottime(timespec *ts)
{
	set_normalized_timespec(ts, -(wall_to_monotonic.tv_sec + total_sleep_time.tv_sec),
				-((s64)wall_to_monotonic.tv_nsec + total_sleep_time.tv_nsec));
}

int timekeeping_valid_for_hres(void)
{
	unsigned seq;
	int ret;

	do {
		seq = read_seqbegin(&xtime_lock);
		ret = timekeeper.clock && (timekeeper.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES);
	} while (read_seqretry(&xtime_lock, seq));
	return ret;
}

u64 timekeeping_max_deferment(void)
{
	return timekeeper.clock ? timekeeper.clock->max_idle_ns : 0;
}

int do_settimeofday(timespec *tv)
{
	// The unsigned cast rejects negative nanoseconds as well, since they turn into huge values.
	if ((unsigned long)tv->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	unsigned long flags;
	write_seqlock_irqsave(&xtime_lock, flags);

	// Without this fold, the time since the last one would count into the step and shift monotonic
	// time.
	timekeeping_forward_now();

	timespec ts_delta;
	set_normalized_timespec(&ts_delta, tv->tv_sec - xtime.tv_sec, (s64)tv->tv_nsec - xtime.tv_nsec);
	// Setting the wall clock 5 s ahead lowers wall_to_monotonic by 5 s, so monotonic time does not
	// jump.
	wall_to_monotonic = timespec_sub(wall_to_monotonic, ts_delta);

	xtime = *tv;
	update_xtime_cache(0);

	timekeeper.ntp_error = 0;
	ntp_clear();

	write_sequnlock_irqrestore(&xtime_lock, flags);

	clock_was_set();
	return 0;
}

// Takes no lock itself, so the caller must hold xtime_lock for writing.
void timekeeping_leap_insert(int leapsecond)
{
	xtime.tv_sec += leapsecond;
	wall_to_monotonic.tv_sec -= leapsecond;
}

}  // extern "C"

// Runs with every CPU stopped: no reader sees a half-changed timekeeper.
static int change_clocksource(void *data)
{
	clocksource *n = (clocksource *)data;

	// The old source's cycles must be folded in while it is still current, as they mean nothing to
	// the new one. If enable fails, the old source stays.
	timekeeping_forward_now();
	if (!n->enable || n->enable(n) == 0) {
		clocksource *old = timekeeper.clock;
		timekeeper_setup_internals(n);
		if (old->disable)
			old->disable(old);
	}
	return 0;
}

// The error and interval are doubled until the error fits: a large correction at once.
static s64 timekeeping_bigadjust(s64 error, s64 *interval, s64 *offset)
{
	s64 tick_error, i;
	u32 look_ahead, adj;
	s32 mult = 1;

	// The further the error has drifted, the further ahead it is spread.
	tick_error = timekeeper.ntp_error >> (NTP_SCALE_SHIFT + 6);
	tick_error = tick_error < 0 ? -tick_error : tick_error;
	// One step for each factor of four: 20 goes to 5, 1 and 0, so look_ahead is 3.
	for (look_ahead = 0; tick_error > 0; look_ahead++)
		tick_error >>= 2;

	// Half of what each interval will go on adding to the error at the present rate. It is left
	// out of the damping below and put back whole, because it recurs.
	tick_error = tick_length >> (timekeeper.ntp_error_shift + 1);
	tick_error -= (s64)(timekeeper.xtime_interval >> 1);
	error = ((error - tick_error) >> look_ahead) + tick_error;

	i = *interval;
	if (error < 0) {
		error = -error;
		*interval = -*interval;
		*offset = -*offset;
		mult = -1;
	}
	// Finds the power of two to steer by: error 100 against interval 30 halves twice to 25, so the
	// multiplier changes by 4 and interval and offset are scaled to match.
	for (adj = 0; error > i; adj++)
		error >>= 1;

	*interval <<= adj;
	*offset <<= adj;
	return (s64)mult << adj;
}

// Steers the multiplier so that the accumulated error tends to zero.
static void timekeeping_adjust(s64 offset)
{
	// This is twice the error in clock-scaled nanoseconds. One step of the multiplier changes an
	// interval by cycle_interval, so nothing happens until the error exceeds half of that; up to
	// about twice cycle_interval a single step is used, and beyond it timekeeping_bigadjust picks
	// the size.
	s64 error = timekeeper.ntp_error >> (timekeeper.ntp_error_shift - 1);
	s64 interval = (s64)timekeeper.cycle_interval;
	s64 adj;

	if (error > interval) {
		error >>= 2;
		if (likely(error <= interval))
			adj = 1;
		else
			adj = timekeeping_bigadjust(error, &interval, &offset);
	} else if (error < -interval) {
		error >>= 2;
		if (likely(error >= -interval)) {
			adj = -1;
			interval = -interval;
			offset = -offset;
		} else {
			adj = timekeeping_bigadjust(error, &interval, &offset);
		}
	} else {
		return;
	}

	timekeeper.mult += (u32)adj;
	timekeeper.xtime_interval += (u64)interval;
	// Keeps the clock from jumping when the rate changes: 30 pending cycles are worth 3000 at mult
	// 100 but 3030 at 101, so 30 is taken off here.
	timekeeper.xtime_nsec -= offset;
	timekeeper.ntp_error -= (interval - offset) << timekeeper.ntp_error_shift;
}

extern "C" {

void update_wall_time(void)
{
	clocksource *clock = timekeeper.clock;
	if (unlikely(timekeeping_suspended || !clock))
		return;

	cycle_t offset = (clock->read(clock) - clock->cycle_last) & clock->mask;
	timekeeper.xtime_nsec = (s64)xtime.tv_nsec << timekeeper.shift;

	const u64 nsecps = (u64)NSEC_PER_SEC << timekeeper.shift;
	// Folds whole intervals only: with interval 1000, an offset of 2300 takes two passes and 300
	// cycles stay pending against cycle_last.
	while (offset >= timekeeper.cycle_interval) {
		offset -= timekeeper.cycle_interval;
		clock->cycle_last += timekeeper.cycle_interval;

		timekeeper.xtime_nsec += timekeeper.xtime_interval;
		if ((u64)timekeeper.xtime_nsec >= nsecps) {
			timekeeper.xtime_nsec -= nsecps;
			xtime.tv_sec++;
			second_overflow(xtime.tv_sec);
		}

		raw_time.tv_nsec += timekeeper.raw_interval;
		if (raw_time.tv_nsec >= NSEC_PER_SEC) {
			raw_time.tv_nsec -= NSEC_PER_SEC;
			raw_time.tv_sec++;
		}

		// Each step adds the length NTP asks for and subtracts the length given; the balance is
		// what timekeeping_adjust steers by.
		timekeeper.ntp_error += tick_length;
		timekeeper.ntp_error -= (s64)(timekeeper.xtime_interval << timekeeper.ntp_error_shift);
	}

	timekeeping_adjust((s64)offset);

	// A negative remainder after a downward steer is carried in the error instead.
	if (unlikely(timekeeper.xtime_nsec < 0)) {
		s64 neg = -timekeeper.xtime_nsec;
		timekeeper.xtime_nsec = 0;
		timekeeper.ntp_error += neg << timekeeper.ntp_error_shift;
	}

	// Rounded up so the wall clock never runs behind; the rounding goes into the error.
	xtime.tv_nsec = (long)(timekeeper.xtime_nsec >> timekeeper.shift) + 1;
	// With shift 8, 1000 is 3 whole nanoseconds and a fraction, so tv_nsec is 4 and 1000 - 1024 =
	// -24 goes into the error.
	timekeeper.xtime_nsec -= (s64)xtime.tv_nsec << timekeeper.shift;
	timekeeper.ntp_error += timekeeper.xtime_nsec << timekeeper.ntp_error_shift;

	// The rounding may reach a whole second: carry it, so xtime stays normalised.
	if (unlikely(xtime.tv_nsec >= NSEC_PER_SEC)) {
		xtime.tv_nsec -= NSEC_PER_SEC;
		xtime.tv_sec++;
		second_overflow(xtime.tv_sec);
	}

	// Uses the multiplier after steering, which matches the correction already made to xtime_nsec.
	update_xtime_cache((offset * timekeeper.mult) >> timekeeper.shift);
}

void do_timer(unsigned long ticks)
{
	// jiffies is the low word of the same storage.
	jiffies_64 = jiffies_64 + ticks;
	update_wall_time();
	calc_global_load();
}

void timekeeping_notify(clocksource *clock)
{
	if (timekeeper.clock == clock)
		return;
	stop_machine(change_clocksource, clock, nullptr);
	// Flags the CPUs to check again whether the clock source now allows a one-shot tick.
	tick_clock_notify();
}

void read_boot_clock(timespec *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

int timekeeping_suspend(void)
{
	unsigned long flags;

	read_persistent_clock(&timekeeping_suspend_time);

	write_seqlock_irqsave(&xtime_lock, flags);
	timekeeping_forward_now();
	// Set under the lock and after the fold; from here on update_wall_time returns without
	// advancing the clock.
	timekeeping_suspended = 1;
	write_sequnlock_irqrestore(&xtime_lock, flags);

	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, nullptr);
	return 0;
}

int timekeeping_resume(void)
{
	unsigned long flags;
	timespec ts;

	read_persistent_clock(&ts);
	clocksource_resume();

	write_seqlock_irqsave(&xtime_lock, flags);

	// A persistent clock that went backwards leaves the time as it was.
	if (timespec_compare(&ts, &timekeeping_suspend_time) > 0) {
		timespec delta = timespec_sub(ts, timekeeping_suspend_time);
		xtime = timespec_add_safe(xtime, delta);
		// After 50 s asleep the wall clock gains 50 s and monotonic time none; total_sleep_time
		// keeps the difference for boot-based time.
		wall_to_monotonic = timespec_sub(wall_to_monotonic, delta);
		total_sleep_time = timespec_add_safe(total_sleep_time, delta);
	}
	update_xtime_cache(0);
	// Cycles counted across the suspend are dropped, as the sleep was already added from the
	// persistent clock.
	timekeeper.clock->cycle_last = timekeeper.clock->read(timekeeper.clock);
	timekeeper.ntp_error = 0;
	timekeeping_suspended = 0;
	write_sequnlock_irqrestore(&xtime_lock, flags);

	touch_softlockup_watchdog();
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
	hres_timers_resume();
	return 0;
}

void timekeeping_init(void)
{
	unsigned long flags;
	timespec now, boot;

	read_persistent_clock(&now);
	read_boot_clock(&boot);

	write_seqlock_irqsave(&xtime_lock, flags);

	ntp_init();

	clocksource *clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	timekeeper_setup_internals(clock);

	set_normalized_timespec(&xtime, now.tv_sec, now.tv_nsec);
	raw_time.tv_sec = 0;
	raw_time.tv_nsec = 0;
	if (boot.tv_sec == 0 && boot.tv_nsec == 0) {
		boot.tv_sec = xtime.tv_sec;
		boot.tv_nsec = xtime.tv_nsec;
	}
	// Without a boot time, boot equals xtime and monotonic time starts at zero: a wall clock of
	// 1000 s gives -1000 s here.
	set_normalized_timespec(&wall_to_monotonic, -boot.tv_sec, -(s64)boot.tv_nsec);
	update_xtime_cache(0);
	total_sleep_time.tv_sec = 0;
	total_sleep_time.tv_nsec = 0;
	write_sequnlock_irqrestore(&xtime_lock, flags);
}
}
