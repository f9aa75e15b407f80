// adjtimex: how a time daemon (or adjtime) steers the clock discipline: the phase- and
// frequency-locked loops' offset updates, the status and leap-second requests, the slew.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/timex.h>
#include <quorv/uaccess.h>

// An arithmetic right shift of the magnitude, so that negative values round toward zero.
static s64 shift_right_magnitude(s64 v, int s)
{
	return v < 0 ? -((-v) >> s) : v >> s;
}

// Frequency: ppm with 16 fraction bits to ns per second << 32, and back.
static constexpr s64 PPM_SCALE = (s64)NSEC_PER_USEC << (NTP_SCALE_SHIFT - 16);
static constexpr int PPM_SCALE_INV_SHIFT = 19;
static constexpr s64 PPM_SCALE_INV = ((1LL << (PPM_SCALE_INV_SHIFT + NTP_SCALE_SHIFT)) / PPM_SCALE) + 1;
static_assert(PPM_SCALE == 65536000 && PPM_SCALE_INV == 34359739);
// Seconds between offset updates from which the frequency-locked loop takes over.
static constexpr long MINSEC = 256;
static constexpr long MAXSEC = 2048;
static constexpr int SHIFT_FLL = 2;
// The status bits the caller may not set.
static constexpr int STA_RONLY = 0xff00;
// adjtime mode, and its read-only form.
static constexpr unsigned int ADJ_ADJTIME = 0x8000;
static constexpr unsigned int ADJ_OFFSET_READONLY = 0x2000;

static s64 clamp_freq(s64 v)
{
	return v > MAXFREQ_SCALED ? MAXFREQ_SCALED : v < -MAXFREQ_SCALED ? -MAXFREQ_SCALED : v;
}

static s64 prod_sign(s64 a, long b) { return (a < 0) != (b < 0) ? -1 : 1; }

// A frequency change that cannot be represented is beyond the limit anyway: saturate.
static s64 pll_freq_change(s64 offset, long secs)
{
	const int shift = NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + (int)time_constant);
	s64 prod;
	if (__builtin_mul_overflow(offset, (s64)secs, &prod) || prod > (__INT64_MAX__ >> shift) ||
	    prod < -(__INT64_MAX__ >> shift))
		return prod_sign(offset, secs) * 2 * MAXFREQ_SCALED;
	return prod * (1LL << shift);
}

// The leap timer to arm once xtime_lock is released (its function takes that lock).
enum class leap_action { none, start, restart };

// Arms the leap timer for the coming midnight UTC (insert) or the second before it (delete).
static leap_action ntp_start_leap_timer(const timespec *ts, ktime_t *expires)
{
	long now = ts->tv_sec;
	if (time_status & STA_INS) {
		time_state = TIME_INS;
		now += SECS_PER_DAY - now % SECS_PER_DAY;
	} else if (time_status & STA_DEL) {
		time_state = TIME_DEL;
		now += SECS_PER_DAY - (now + 1) % SECS_PER_DAY;
	} else {
		return leap_action::none;
	}
	*expires = ktime_set(now, 0);
	return leap_action::start;
}

// The phase-locked (and, over long gaps, frequency-locked) loop's answer to one offset.
static void ntp_update_offset(long offset_in, const timespec *ts)
{
	if (!(time_status & STA_PLL))
		return;
	s64 offset = offset_in;
	if (!(time_status & STA_NANO))
		offset *= NSEC_PER_USEC;
	if (offset > MAXPHASE)
		offset = MAXPHASE;
	if (offset < -MAXPHASE)
		offset = -MAXPHASE;

	long secs = (time_status & STA_FREQHOLD) ? 0 : ts->tv_sec - time_reftime;
	time_reftime = ts->tv_sec;

	time_status &= ~STA_MODE;
	s64 freq_adj = pll_freq_change(offset, secs);
	if (secs >= MINSEC && ((time_status & STA_FLL) || secs > MAXSEC)) {
		time_status |= STA_MODE;
		freq_adj += (offset * (1LL << (NTP_SCALE_SHIFT - SHIFT_FLL))) / secs;
	}
	// The change is bounded to twice the limit only so the sum cannot overflow: the old
	// frequency lies within the limit, so the clamped sum is the same.
	if (freq_adj > 2 * MAXFREQ_SCALED)
		freq_adj = 2 * MAXFREQ_SCALED;
	if (freq_adj < -2 * MAXFREQ_SCALED)
		freq_adj = -2 * MAXFREQ_SCALED;
	time_freq = clamp_freq(freq_adj + time_freq);
	time_offset = offset * (1LL << NTP_SCALE_SHIFT) / NTP_INTERVAL_FREQ;
}

static leap_action process_adj_status(const timex *txc, const timespec *ts, ktime_t *expires)
{
	leap_action leap = leap_action::none;
	if ((time_status & STA_PLL) && !(txc->status & STA_PLL)) {
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
	}
	if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
		time_reftime = ts->tv_sec;
	time_status = (txc->status & ~STA_RONLY) | (time_status & STA_RONLY);

	switch (time_state) {
	case TIME_OK:
		leap = ntp_start_leap_timer(ts, expires);
		break;
	case TIME_OOP:
		leap = leap_action::restart;
		break;
	case TIME_INS:
	case TIME_DEL:
		time_state = TIME_OK;
		leap = ntp_start_leap_timer(ts, expires);
		[[fallthrough]];
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	}
	return leap;
}

static leap_action process_adjtimex_modes(const timex *txc, const timespec *ts, ktime_t *expires)
{
	leap_action leap = leap_action::none;
	if (txc->modes & ADJ_STATUS)
		leap = process_adj_status(txc, ts, expires);
	if (txc->modes & ADJ_NANO)
		time_status |= STA_NANO;
	if (txc->modes & ADJ_MICRO)
		time_status &= ~STA_NANO;
	if (txc->modes & ADJ_FREQUENCY)
		time_freq = clamp_freq((s64)txc->freq * PPM_SCALE);
	if (txc->modes & ADJ_MAXERROR)
		time_maxerror = txc->maxerror;
	if (txc->modes & ADJ_ESTERROR)
		time_esterror = txc->esterror;
	if (txc->modes & ADJ_TIMECONST) {
		long constant = txc->constant;
		if (!(time_status & STA_NANO))
			constant += 4;
		time_constant = constant < 0 ? 0 : constant > MAXTC ? MAXTC : constant;
	}
	if ((txc->modes & ADJ_TAI) && txc->constant > 0)
		time_tai = txc->constant;
	if (txc->modes & ADJ_OFFSET)
		ntp_update_offset(txc->offset, ts);
	if (txc->modes & ADJ_TICK)
		tick_usec = txc->tick;
	if (txc->modes & (ADJ_TICK | ADJ_FREQUENCY | ADJ_OFFSET))
		ntp_update_frequency();
	return leap;
}

extern "C" {
int do_adjtimex(timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		// adjtime: only the single-shot offset, and reading needs no privilege.
		if (!(txc->modes & ADJ_OFFSET))
			return -EINVAL;
		if (!(txc->modes & ADJ_OFFSET_READONLY) && !capable(CAP_SYS_TIME))
			return -EPERM;
	} else {
		if (txc->modes && !capable(CAP_SYS_TIME))
			return -EPERM;
		if ((txc->modes & ADJ_TICK) &&
		    (txc->tick < 900000 / USER_HZ || txc->tick > 1100000 / USER_HZ))
			return -EINVAL;
		// Its function takes xtime_lock: cancelled before the lock is taken.
		if ((txc->modes & ADJ_STATUS) && time_state != TIME_OK)
			hrtimer_cancel(&leap_timer);
	}

	timespec ts;
	getnstimeofday(&ts);
	ktime_t leap_expires = 0;
	leap_action leap = leap_action::none;

	unsigned long flags;
	write_seqlock_irqsave(&xtime_lock, flags);
	if (txc->modes & ADJ_ADJTIME) {
		long save_adjust = time_adjust;
		if (!(txc->modes & ADJ_OFFSET_READONLY)) {
			time_adjust = txc->offset;
			ntp_update_frequency();
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes)
			leap = process_adjtimex_modes(txc, &ts, &leap_expires);
		txc->offset = (long)shift_right_magnitude(time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
		if (!(time_status & STA_NANO))
			txc->offset /= NSEC_PER_USEC;
	}

	int result = time_state;
	if (time_status & (STA_UNSYNC | STA_CLOCKERR))
		result = TIME_ERROR;

	txc->freq = (long)shift_right_magnitude((time_freq >> PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV, NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = (long)(MAXFREQ_SCALED / PPM_SCALE);
	txc->tick = tick_usec;
	txc->tai = (int)time_tai;
	// No pulse-per-second discipline.
	txc->ppsfreq = 0;
	txc->jitter = 0;
	txc->shift = 0;
	txc->stabil = 0;
	txc->jitcnt = 0;
	txc->calcnt = 0;
	txc->errcnt = 0;
	txc->stbcnt = 0;
	const bool nano = time_status & STA_NANO;
	write_sequnlock_irqrestore(&xtime_lock, flags);

	if (leap == leap_action::start)
		hrtimer_start(&leap_timer, leap_expires, HRTIMER_MODE_ABS);
	else if (leap == leap_action::restart)
		hrtimer_start_expires(&leap_timer, HRTIMER_MODE_ABS);

	txc->time.tv_sec = ts.tv_sec;
	txc->time.tv_usec = ts.tv_nsec;
	if (!nano)
		txc->time.tv_usec /= NSEC_PER_USEC;

	notify_cmos_timer();
	return result;
}

long sys_adjtimex(timex __user *txc_p)
{
	timex txc;
	if (copy_from_user(&txc, txc_p, sizeof(txc)))
		return -EFAULT;
	int ret = do_adjtimex(&txc);
	return copy_to_user(txc_p, &txc, sizeof(txc)) ? -EFAULT : ret;
}
}

