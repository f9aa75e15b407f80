// The CMOS clock's periodic, alarm and update interrupts emulated on HPET timer 1 while the
// HPET's legacy routing owns IRQ 8: timer 1 ticks at 64 Hz (or at the periodic rate above
// that), and each tick samples the CMOS time for the update and alarm reports.
#include <asm/hpet.h>
#include <asm/delay.h>
#include <asm/time.h>
#include <quorv/bcd.h>
#include <quorv/errno.h>
#include <asm/irqflags.h>
#include <quorv/mc146818rtc.h>
#include <quorv/printk.h>
#include <quorv/rtc.h>
#include <quorv/spinlock.h>

namespace {

unsigned long hpet_rtc_flags;  // RTC_UIE, RTC_AIE, RTC_PIE as the driver enabled them
int hpet_prev_update_sec;
rtc_time hpet_alarm_time;
unsigned long hpet_pie_count;
u32 hpet_t1_cmp;
u32 hpet_default_delta;
u32 hpet_pie_delta;
unsigned long hpet_pie_limit;
rtc_irq_handler irq_handler;

// Timer 1's step: 1/64 s, or the periodic rate's step above 64 Hz.
u32 hpet_cnt_delta()
{
	if (!hpet_default_delta)
		hpet_default_delta = (u32)((hpet_clockevent_mult() * 1000000000ull) >> (32 + 6));
	if ((hpet_rtc_flags & RTC_PIE) && !hpet_pie_limit)
		return hpet_pie_delta;
	return hpet_default_delta;
}

// Moves the comparator one step on, and further while it is behind the counter: the steps
// skipped are interrupts lost.
void hpet_rtc_timer_reinit()
{
	u32 delta = hpet_cnt_delta();
	if (!hpet_rtc_flags) {
		hpet_writel(hpet_readl(HPET_T1_CFG) & ~HPET_TN_ENABLE, HPET_T1_CFG);
		return;
	}
	int lost_ints = -1;
	do {
		hpet_t1_cmp += delta;
		hpet_writel(hpet_t1_cmp, HPET_T1_CMP);
		lost_ints++;
	} while ((s32)(hpet_readl(HPET_COUNTER) - hpet_t1_cmp) > 0);
	if (lost_ints) {
		if (hpet_rtc_flags & RTC_PIE)
			hpet_pie_count += (unsigned long)lost_ints;
		if (printk_ratelimit())
			printk(KERN_WARNING "hpet1: lost %d rtc interrupts\n", lost_ints);
	}
}

// The CMOS time, as the clock driver reads it.
void read_cmos_time(rtc_time *tm)
{
	if (rtc_cmos_read(RTC_FREQ_SELECT) & RTC_UIP)
		mdelay(20);
	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	tm->tm_sec = (int)bcd2bin(rtc_cmos_read(RTC_SECONDS));
	tm->tm_min = (int)bcd2bin(rtc_cmos_read(RTC_MINUTES));
	tm->tm_hour = (int)bcd2bin(rtc_cmos_read(RTC_HOURS));
	tm->tm_mday = (int)bcd2bin(rtc_cmos_read(RTC_DAY_OF_MONTH));
	tm->tm_mon = (int)bcd2bin(rtc_cmos_read(RTC_MONTH));
	tm->tm_year = (int)bcd2bin(rtc_cmos_read(RTC_YEAR));
	spin_unlock_irqrestore(&rtc_lock, flags);
	if (tm->tm_year <= 69)
		tm->tm_year += 100;
	tm->tm_mon--;
}

}  // namespace

extern "C" {

int hpet_register_irq_handler(rtc_irq_handler handler)
{
	if (!is_hpet_enabled())
		return -ENODEV;
	if (irq_handler)
		return -EBUSY;
	irq_handler = handler;
	return 0;
}

void hpet_unregister_irq_handler(rtc_irq_handler)
{
	if (!is_hpet_enabled())
		return;
	irq_handler = nullptr;
	hpet_rtc_flags = 0;
}

int hpet_rtc_timer_init(void)
{
	if (!is_hpet_enabled())
		return 0;
	u32 delta = hpet_cnt_delta();
	unsigned long flags;
	local_irq_save(flags);
	hpet_t1_cmp = hpet_readl(HPET_COUNTER) + delta;
	hpet_writel(hpet_t1_cmp, HPET_T1_CMP);
	u32 cfg = hpet_readl(HPET_T1_CFG);
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_T1_CFG);
	local_irq_restore(flags);
	return 1;
}

int hpet_mask_rtc_irq_bit(unsigned long bit_mask)
{
	if (!is_hpet_enabled())
		return 0;
	hpet_rtc_flags &= ~bit_mask;
	return 1;
}

int hpet_set_rtc_irq_bit(unsigned long bit_mask)
{
	if (!is_hpet_enabled())
		return 0;
	unsigned long oldbits = hpet_rtc_flags;
	hpet_rtc_flags |= bit_mask;
	if ((bit_mask & RTC_UIE) && !(oldbits & RTC_UIE))
		hpet_prev_update_sec = -1;
	if (!oldbits)
		hpet_rtc_timer_init();
	return 1;
}

int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec)
{
	if (!is_hpet_enabled())
		return 0;
	hpet_alarm_time.tm_hour = hrs;
	hpet_alarm_time.tm_min = min;
	hpet_alarm_time.tm_sec = sec;
	return 1;
}

int hpet_set_periodic_freq(unsigned long freq)
{
	if (!is_hpet_enabled() || !freq)
		return 0;
	if (freq <= 64) {
		hpet_pie_limit = 64 / freq;
	} else {
		hpet_pie_limit = 0;
		hpet_pie_delta = (u32)((hpet_clockevent_mult() * 1000000000ull / freq) >> 32);
	}
	return 1;
}

int hpet_rtc_dropped_irq(void) { return is_hpet_enabled(); }

irqreturn_t hpet_rtc_interrupt(int, void *dev_id)
{
	hpet_rtc_timer_reinit();
	if (!hpet_rtc_flags)
		return IRQ_HANDLED;
	unsigned long rtc_int_flag = 0;
	rtc_time curr_time = {};
	if (hpet_rtc_flags & (RTC_UIE | RTC_AIE))
		read_cmos_time(&curr_time);

	if (hpet_rtc_flags & RTC_UIE && curr_time.tm_sec != hpet_prev_update_sec) {
		if (hpet_prev_update_sec >= 0)
			rtc_int_flag = RTC_UF;
		hpet_prev_update_sec = curr_time.tm_sec;
	}
	if (hpet_rtc_flags & RTC_PIE && ++hpet_pie_count >= hpet_pie_limit) {
		rtc_int_flag |= RTC_PF;
		hpet_pie_count = 0;
	}
	if (hpet_rtc_flags & RTC_AIE && curr_time.tm_sec == hpet_alarm_time.tm_sec &&
	    curr_time.tm_min == hpet_alarm_time.tm_min && curr_time.tm_hour == hpet_alarm_time.tm_hour)
		rtc_int_flag |= RTC_AF;

	if (rtc_int_flag && irq_handler) {
		rtc_int_flag |= RTC_IRQF | (1 << 8);
		irq_handler((int)rtc_int_flag, dev_id);
	}
	return IRQ_HANDLED;
}

}  // extern "C"
