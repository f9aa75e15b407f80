// The NTP clock model: the length of each half-second interval, the once-a-second phase and
// slew corrections, and the leap-second state machine.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/timex.h>
#include <quorv/uaccess.h>

extern "C" {
long tick_usec = 10000;  // user tick of a 100 Hz clock, in microseconds
long tick_nsec;
s64 tick_length;
s64 tick_length_base;
int time_state = TIME_OK;
int time_status = STA_UNSYNC;
s64 time_offset;
long time_constant = 2;
long time_maxerror = NTP_PHASE_LIMIT;
long time_esterror = NTP_PHASE_LIMIT;
s64 time_freq;
long time_reftime;
long time_adjust;
long time_tai;
s64 ntp_tick_adj;
hrtimer leap_timer;
int no_sync_cmos_clock;
}

// Most an adjtime slew moves the clock in one second, in microseconds.
static constexpr long MAX_TICKADJ = 500;
static constexpr s64 MAX_TICKADJ_SCALED =
	(s64)((MAX_TICKADJ * NSEC_PER_USEC) / NTP_INTERVAL_FREQ) << NTP_SCALE_SHIFT;

// Recomputes the interval lengths from the user tick, the boot correction and the frequency.
extern "C" void ntp_update_frequency(void)
{
	u64 second_length = ((u64)tick_usec * NSEC_PER_USEC * 100) << NTP_SCALE_SHIFT;
	second_length += ntp_tick_adj;
	second_length += time_freq;

	tick_nsec = (long)(div_u64(second_length, HZ) >> NTP_SCALE_SHIFT);
	s64 new_base = (s64)div_u64(second_length, NTP_INTERVAL_FREQ);

	// The new base counts from the current interval on, not only from the next second.
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

// An arithmetic right shift of the magnitude, so that negative values round toward zero.
static s64 shift_right_magnitude(s64 v, int s)
{
	return v < 0 ? -((-v) >> s) : v >> s;
}

extern "C" {

void ntp_clear(void)
{
	time_adjust = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;

	ntp_update_frequency();

	tick_length = tick_length_base;
	time_offset = 0;
}

// Runs in the leap timer's interrupt: the second is inserted or deleted at midnight UTC.
hrtimer_restart ntp_leap_second(hrtimer *timer)
{
	hrtimer_restart res = HRTIMER_NORESTART;

	write_seqlock(&xtime_lock);
	switch (time_state) {
	case TIME_OK:
		break;
	case TIME_INS:
		timekeeping_leap_insert(-1);
		time_state = TIME_OOP;
		printk(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		hrtimer_set_expires(timer, hrtimer_get_expires(timer) + NSEC_PER_SEC);
		res = HRTIMER_RESTART;
		break;
	case TIME_DEL:
		timekeeping_leap_insert(1);
		time_tai--;
		time_state = TIME_WAIT;
		printk(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		break;
	case TIME_OOP:
		time_tai++;
		time_state = TIME_WAIT;
		[[fallthrough]];
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	}
	write_sequnlock(&xtime_lock);

	return res;
}

// Once per second from the timekeeping fold, under the write side of xtime_lock.
void second_overflow(unsigned long)
{
	time_maxerror += MAX_TICKADJ;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	// This second's share of the remaining phase correction.
	tick_length = tick_length_base;
	s64 delta = shift_right_magnitude(time_offset, SHIFT_PLL + (int)time_constant);
	time_offset -= delta;
	tick_length += delta;

	if (!time_adjust)
		return;

	if (time_adjust > MAX_TICKADJ) {
		time_adjust -= MAX_TICKADJ;
		tick_length += MAX_TICKADJ_SCALED;
		return;
	}
	if (time_adjust < -MAX_TICKADJ) {
		time_adjust += MAX_TICKADJ;
		tick_length -= MAX_TICKADJ_SCALED;
		return;
	}
	tick_length += (s64)(time_adjust * NSEC_PER_USEC / NTP_INTERVAL_FREQ) << NTP_SCALE_SHIFT;
	time_adjust = 0;
}

void ntp_init(void)
{
	ntp_clear();
	hrtimer_init(&leap_timer, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	leap_timer.function = ntp_leap_second;
}

int ntp_tick_adj_setup(char *str)
{
	ntp_tick_adj = (s64)simple_strtol(str, nullptr, 0);
	ntp_tick_adj <<= NTP_SCALE_SHIFT;
	return 1;
}
}

__setup("ntp_tick_adj=", ntp_tick_adj_setup);
