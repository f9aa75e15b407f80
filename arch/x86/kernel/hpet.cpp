// The HPET: its main counter as the clock source "hpet" and timer 0 in legacy replacement
// mode as the global tick device in place of the PIT; comparators with message delivery become
// per-CPU tick devices (hpet_msi.cpp), the others from 2 on go to /dev/hpet. The block's
// address comes from the firmware's HPET table, or from a chipset quirk that switched a hidden
// HPET on; without either it stays unused.
#include "hpet_internal.h"

#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/paravirt.h>
#include <asm/time.h>
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/hpet.h>
#include <quorv/init.h>
#include <quorv/math64.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <asm/delay.h>

extern "C" {
u8 hpet_verbose;
}

unsigned long hpet_period;

namespace {

cycle_t read_hpet(clocksource *) { return (cycle_t)hpet_readl(HPET_COUNTER); }

void hpet_legacy_set_mode(clock_event_mode mode, clock_event_device *evt) { hpet_set_mode(mode, evt, 0); }
int hpet_legacy_next_event(unsigned long delta, clock_event_device *evt)
{
	return hpet_next_event(delta, evt, 0);
}

clocksource clocksource_hpet = {
	.name = "hpet",
	.list = {},
	.rating = 250,
	.read = read_hpet,
	.enable = nullptr,
	.disable = nullptr,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = 0,
	.shift = 22,
	.max_idle_ns = 0,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	.vread = nullptr,
	.resume = hpet_resume_counter,
	.cycle_last = 0,
	.wd_list = {},
	.wd_last = 0,
};

clock_event_device hpet_clockevent = {
	.name = "hpet",
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 0,
	.shift = 32,
	.rating = 50,
	.irq = 0,
	.cpumask = nullptr,
	.set_next_event = hpet_legacy_next_event,
	.set_mode = hpet_legacy_set_mode,
	.event_handler = nullptr,
	.broadcast = nullptr,
	.list = {},
	.mode = CLOCK_EVT_MODE_UNUSED,
	.next_event = 0,
};

}  // namespace

void _hpet_print_config(const char *function, int line)
{
	printk(KERN_INFO "hpet: %s(%d):\n", function, line);
	u32 l = hpet_readl(HPET_ID), h = hpet_readl(HPET_PERIOD);
	unsigned int timers = ((l & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	printk(KERN_INFO "hpet: ID: 0x%x, PERIOD: 0x%x\n", l, h);
	l = hpet_readl(HPET_CFG);
	h = hpet_readl(HPET_STATUS);
	printk(KERN_INFO "hpet: CFG: 0x%x, STATUS: 0x%x\n", l, h);
	l = hpet_readl(HPET_COUNTER);
	h = hpet_readl(HPET_COUNTER + 4);
	printk(KERN_INFO "hpet: COUNTER_l: 0x%x, COUNTER_h: 0x%x\n", l, h);
	for (unsigned int i = 0; i < timers; i++) {
		l = hpet_readl(HPET_Tn_CFG(i));
		h = hpet_readl(HPET_Tn_CFG(i) + 4);
		printk(KERN_INFO "hpet: T%d: CFG_l: 0x%x, CFG_h: 0x%x\n", i, l, h);
		l = hpet_readl(HPET_Tn_CMP(i));
		h = hpet_readl(HPET_Tn_CMP(i) + 4);
		printk(KERN_INFO "hpet: T%d: CMP_l: 0x%x, CMP_h: 0x%x\n", i, l, h);
		l = hpet_readl(HPET_Tn_ROUTE(i));
		h = hpet_readl(HPET_Tn_ROUTE(i) + 4);
		printk(KERN_INFO "hpet: T%d ROUTE_l: 0x%x, ROUTE_h: 0x%x\n", i, l, h);
	}
}

namespace {

int hpet_setup(char *str)
{
	if (str) {
		if (!strncmp("disable", str, 7))
			boot_hpet_disable = 1;
		if (!strncmp("force", str, 5))
			hpet_force_user = 1;
		if (!strncmp("verbose", str, 7))
			hpet_verbose = 1;
	}
	return 1;
}
__setup("hpet=", hpet_setup);

int disable_hpet(char *)
{
	boot_hpet_disable = 1;
	return 1;
}
__setup("nohpet", disable_hpet);

void hpet_stop_counter()
{
	hpet_writel(hpet_readl(HPET_CFG) & ~HPET_CFG_ENABLE, HPET_CFG);
}

void hpet_reset_counter()
{
	hpet_writel(0, HPET_COUNTER);
	hpet_writel(0, HPET_COUNTER + 4);
}

void hpet_start_counter()
{
	hpet_writel(hpet_readl(HPET_CFG) | HPET_CFG_ENABLE, HPET_CFG);
}

void hpet_restart_counter()
{
	hpet_stop_counter();
	hpet_reset_counter();
	hpet_start_counter();
}

void hpet_enable_legacy_int()
{
	hpet_writel(hpet_readl(HPET_CFG) | HPET_CFG_LEGACY, HPET_CFG);
	hpet_legacy_int_enabled = 1;
}

void hpet_legacy_clockevent_register()
{
	hpet_enable_legacy_int();
	// ticks per nanosecond in 32.32 fixed point: 10^6 fs per ns over the period.
	u64 mult = div_u64((u64)1000000 << 32, hpet_period);
	hpet_clockevent.mult = (unsigned long)mult;
	hpet_clockevent.max_delta_ns = clockevent_delta2ns(0x7fffffff, &hpet_clockevent);
	hpet_clockevent.min_delta_ns = 5000;
	hpet_clockevent.cpumask = cpumask_of(smp_processor_id());
	clockevents_register_device(&hpet_clockevent);
	global_clock_event = &hpet_clockevent;
	printk(KERN_DEBUG "hpet clockevent registered\n");
}

}  // namespace

void hpet_set_mode(clock_event_mode mode, clock_event_device *evt, int timer)
{
	unsigned int cfg;
	switch (mode) {
	case CLOCK_EVT_MODE_PERIODIC: {
		hpet_stop_counter();
		u64 delta = ((u64)4000000 * evt->mult) >> evt->shift;
		u32 now = hpet_readl(HPET_COUNTER);
		u32 cmp = now + (u32)delta;
		cfg = hpet_readl(HPET_Tn_CFG(timer));
		cfg &= ~HPET_TN_LEVEL;
		cfg |= HPET_TN_ENABLE | HPET_TN_PERIODIC | HPET_TN_SETVAL | HPET_TN_32BIT;
		hpet_writel(cfg, HPET_Tn_CFG(timer));
		hpet_writel(cmp, HPET_Tn_CMP(timer));
		udelay(1);
		// Some chipsets take the period only from a second write after the accumulator one.
		hpet_writel((u32)delta, HPET_Tn_CMP(timer));
		hpet_start_counter();
		hpet_print_config();
		break;
	}
	case CLOCK_EVT_MODE_ONESHOT:
		cfg = hpet_readl(HPET_Tn_CFG(timer));
		cfg &= ~HPET_TN_PERIODIC;
		cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
		hpet_writel(cfg, HPET_Tn_CFG(timer));
		break;
	case CLOCK_EVT_MODE_UNUSED:
	case CLOCK_EVT_MODE_SHUTDOWN:
		cfg = hpet_readl(HPET_Tn_CFG(timer));
		cfg &= ~HPET_TN_ENABLE;
		hpet_writel(cfg, HPET_Tn_CFG(timer));
		break;
	case CLOCK_EVT_MODE_RESUME:
		if (timer == 0)
			hpet_enable_legacy_int();
		else
			hpet_msi_resume(evt);
		hpet_print_config();
		break;
	}
}

int hpet_next_event(unsigned long delta, clock_event_device *, int timer)
{
	u32 cnt = hpet_readl(HPET_COUNTER) + (u32)delta;
	hpet_writel(cnt, HPET_Tn_CMP(timer));
	static bool warned;
	if (hpet_readl(HPET_Tn_CMP(timer)) != cnt && !warned) {
		warned = true;
		printk(KERN_WARNING "hpet: compare register read back failed.\n");
	}
	return (s32)(hpet_readl(HPET_COUNTER) - cnt) >= 0 ? -ETIME : 0;
}

namespace {

// Hands the block to /dev/hpet with timers 0 and 1 kept for the kernel (the tick and the
// RTC emulation).
void hpet_reserve_platform_timers(unsigned int id)
{
	hpet_data hd = {};
	unsigned int nrtimers = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	hd.hd_phys_address = hpet_address;
	hd.hd_address = hpet_virt_address;
	hd.hd_nirqs = (unsigned short)nrtimers;
	hd.hd_state = 0x3;
	hd.hd_irq[0] = 2;
	hd.hd_irq[1] = 8;
	// A free comparator's route field names a line nobody set up: /dev/hpet would use it as it
	// is, so it is not handed over and /dev/hpet routes and sets up a line itself.
	hpet_reserve_msi_timers(&hd);
	hpet_alloc(&hd);
}

}  // namespace

extern "C" {

int hpet_enable(void)
{
	if (!hpet_capable())
		return 0;
	if (!hpet_set_mapping())
		goto out_nohpet_unmapped;

	// Firmware that emulates the block may need time after the first access.
	{
		int i;
		for (i = 0; hpet_readl(HPET_CFG) == 0xffffffffu; i++) {
			if (i == 1000) {
				printk(KERN_WARNING "HPET config register value = 0xFFFFFFFF. Disabling HPET\n");
				goto out_nohpet;
			}
		}
	}

	hpet_period = hpet_readl(HPET_PERIOD);
	if (hpet_period < HPET_MIN_PERIOD || hpet_period > HPET_MAX_PERIOD)
		goto out_nohpet;

	{
		unsigned int id = hpet_readl(HPET_ID);
		hpet_print_config();
		// Timer 1 is needed for the RTC emulation.
		if (!(id & HPET_ID_NUMBER))
			goto out_nohpet;

		hpet_restart_counter();
		u32 t1 = hpet_readl(HPET_COUNTER);
		u64 start = paravirt_read_tsc();
		while (paravirt_read_tsc() - start < 200000)
			;
		if (t1 == hpet_readl(HPET_COUNTER)) {
			printk(KERN_WARNING "HPET counter not counting. HPET disabled\n");
			goto out_nohpet;
		}
		clocksource_hpet.mult = (u32)div_u64((u64)hpet_period << clocksource_hpet.shift, 1000000);
		clocksource_register(&clocksource_hpet);

		if (id & HPET_ID_LEGSUP) {
			hpet_legacy_clockevent_register();
			hpet_msi_capability_lookup(2);
			return 1;
		}
		hpet_msi_capability_lookup(0);
		return 0;
	}

out_nohpet:
	hpet_clear_mapping();
out_nohpet_unmapped:
	hpet_address = 0;
	return 0;
}

int hpet_late_init(void)
{
	if (boot_hpet_disable)
		return -ENODEV;
	if (!hpet_address) {
		if (!force_hpet_address)
			return -ENODEV;
		hpet_address = force_hpet_address;
		hpet_enable();
	}
	if (!hpet_virt_address)
		return -ENODEV;
	hpet_reserve_platform_timers(hpet_readl(HPET_ID));
	hpet_print_config();
	hpet_msi_late_init();
	return 0;
}

u64 hpet_clockevent_mult(void) { return hpet_clockevent.mult; }

void hpet_resume_counter(void)
{
	// A chipset HPET the quirk table switched on is off again after the sleep. (Weakly referred
	// to: a host test of the clocks links no chipset quirks.)
	if (force_hpet_resume)
		force_hpet_resume();
	hpet_restart_counter();
}

}  // extern "C"

fs_initcall(hpet_late_init);
