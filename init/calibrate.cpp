// The delay-loop calibration: loops per jiffy from "lpj=", from the TSC frequency, from the
// TSC measured across ticks, or by timing the loop itself; and the TSC cycles per tick.
#include <asm/delay.h>
#include <asm/paravirt.h>
#include <asm/system.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <quorv/delay.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>

extern "C" {
unsigned long preset_lpj;
// Loops per jiffy from the TSC rate, set by the TSC set-up; 0 while the TSC is not in use.
unsigned long lpj_fine;
unsigned long cycles_per_jiffy;
unsigned long cycles_per_clock;
bool printed;
}

namespace {

// Ticks a measurement spans (HZ 250).
constexpr unsigned long delay_calibration_ticks = 2;
constexpr int max_direct_calibration_retries = 5;
// Without a running tick jiffies never moves: a wait gives up after this long (one second
// of TSC cycles, or this many polls while the TSC is not in use).
constexpr unsigned long max_tick_polls = 10000000;

struct tick_wait {
	u64 start = paravirt_read_tsc();
	unsigned long polls = 0;

	// True once the wait has lasted too long for a tick to be coming.
	bool expired()
	{
		u64 now = paravirt_read_tsc();
		if (lpj_fine)
			return now - start > (u64)lpj_fine * HZ;
		return ++polls > max_tick_polls;
	}
};

// Waits until jiffies differs from `from`; false if no tick came.
bool wait_for_tick_after(unsigned long from)
{
	tick_wait w;
	while (jiffies == from) {
		cpu_relax();
		if (w.expired())
			return false;
	}
	return true;
}

bool wait_for_next_tick() { return wait_for_tick_after(jiffies); }

unsigned long read_timer()
{
	unsigned long v = 0;
	read_current_timer(&v);
	return v;
}

// Loops per jiffy from the timer that the delay routine counts, over 2 ticks, 5 times;
// 0 when the delay routine has no timer or no pass was clean.
unsigned long calibrate_delay_direct()
{
	unsigned long timer_rate_max, timer_rate_min;
	unsigned long good_timer_sum = 0, good_timer_count = 0;
	unsigned long dummy;

	if (read_current_timer(&dummy) < 0)
		return 0;

	for (int i = 0; i < max_direct_calibration_retries; i++) {
		unsigned long pre_start = 0, start = read_timer();
		unsigned long start_jiffies = jiffies;
		bool ticked = true;
		tick_wait w1;
		while (time_before_eq(jiffies, start_jiffies + 1)) {
			pre_start = start;
			start = read_timer();
			if (w1.expired()) {
				ticked = false;
				break;
			}
		}
		unsigned long post_start = read_timer();

		unsigned long pre_end = 0, end = post_start;
		tick_wait w2;
		while (ticked && time_before_eq(jiffies, start_jiffies + 1 + delay_calibration_ticks)) {
			pre_end = end;
			end = read_timer();
			if (w2.expired()) {
				ticked = false;
				break;
			}
		}
		unsigned long post_end = read_timer();
		if (!ticked)
			break;

		timer_rate_max = (post_end - pre_start) / delay_calibration_ticks;
		timer_rate_min = (pre_end - post_start) / delay_calibration_ticks;

		// A clean pass: both edges seen, and the read-out error below 1/8 of the rate.
		if (pre_start != 0 && pre_end != 0 &&
		    (timer_rate_max - timer_rate_min) < (timer_rate_max >> 3)) {
			good_timer_count++;
			good_timer_sum += timer_rate_max;
		}
	}
	if (good_timer_count)
		return good_timer_sum / good_timer_count;

	printk(KERN_WARNING "calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\n"
			    "Probably due to long platform interrupts. Consider using \"lpj=\" boot option.\n");
	return 0;
}

// Times the delay loop itself: the largest power of two that fits in one tick, then 8 more
// bits found one at a time.
void calibrate_delay_loop()
{
	loops_per_jiffy = 1UL << 12;
	while ((loops_per_jiffy <<= 1) != 0) {
		if (!wait_for_next_tick())
			return;
		unsigned long ticks = jiffies;
		__delay(loops_per_jiffy);
		if (ticks != jiffies)
			break;
	}

	loops_per_jiffy >>= 1;
	unsigned long loopbit = loops_per_jiffy;
	for (int lps_precision = 8; lps_precision-- && (loopbit >>= 1);) {
		loops_per_jiffy |= loopbit;
		if (!wait_for_next_tick())
			return;
		unsigned long ticks = jiffies;
		__delay(loops_per_jiffy);
		if (jiffies != ticks)
			loops_per_jiffy &= ~loopbit;
	}
}

// TSC cycles across one tick, measured once.
void calibrate_cycles()
{
	if (cycles_per_jiffy)
		return;
	u64 t1 = 0, t2 = 0;
	if (wait_for_next_tick()) {
		t1 = paravirt_read_tsc();
		if (wait_for_next_tick())
			t2 = paravirt_read_tsc();
		else
			t1 = 0;
	}
	// No tick, no figure: treated as a stuck counter.
	u64 delta = t2 - t1;
	cycles_per_jiffy = (unsigned long)delta;
	if (delta >> 32) {
		printk("CPU too fast! timings are incorrect\n");
		cycles_per_jiffy = ~0UL;
	}
	if (!cycles_per_jiffy) {
		printk(KERN_WARNING "Cycles are stuck! Some statistics will not be available.");
		cycles_per_jiffy = cycles_per_clock = 1;
	} else {
		cycles_per_clock = 2 * cycles_per_jiffy;
	}
}

int lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("lpj=", lpj_setup);

}  // namespace

extern "C" void calibrate_delay(void)
{
	if (preset_lpj) {
		loops_per_jiffy = preset_lpj;
		if (!printed)
			printk(KERN_INFO "Calibrating delay loop (skipped) preset value.. ");
	} else if (!printed && lpj_fine) {
		loops_per_jiffy = lpj_fine;
		printk(KERN_INFO "Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if (unsigned long lpj = calibrate_delay_direct()) {
		loops_per_jiffy = lpj;
		if (!printed)
			printk(KERN_INFO "Calibrating delay using timer specific routine.. ");
	} else {
		if (!printed)
			printk(KERN_INFO "Calibrating delay loop... ");
		calibrate_delay_loop();
	}
	if (!printed)
		printk(KERN_CONT "%lu.%02lu BogoMIPS (lpj=%lu)\n", loops_per_jiffy / (500000 / HZ),
		       (loops_per_jiffy / (5000 / HZ)) % 100, loops_per_jiffy);
	calibrate_cycles();
	printed = true;
}
