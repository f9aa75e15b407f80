// The PIT's channel 0: the boot tick device "pit" and, on one-CPU machines without an HPET,
// the clock source "pit" that counts ticks and the counts within the current tick.
#include <asm/hpet.h>
#include <asm/i8253.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/time.h>
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>

extern "C" {
DEFINE_SPINLOCK(i8253_lock);
clock_event_device *global_clock_event;

clock_event_device pit_ce = {
	.name = "pit",
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 0,
	.shift = 32,
	.rating = 0,
	.irq = 0,
	.cpumask = nullptr,
	.set_next_event = pit_next_event,
	.set_mode = init_pit_timer,
	.event_handler = nullptr,
	.broadcast = nullptr,
	.list = {},
	.mode = CLOCK_EVT_MODE_UNUSED,
	.next_event = 0,
};

clocksource pit_cs = {
	.name = "pit",
	.list = {},
	.rating = 110,
	.read = pit_read,
	.enable = nullptr,
	.disable = nullptr,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = 0,
	.shift = 20,
	.max_idle_ns = 0,
	.flags = 0,
	.vread = nullptr,
	.resume = nullptr,
	.cycle_last = 0,
	.wd_list = {},
	.wd_last = 0,
};
}

namespace {

// pit_read's memory: the count last returned and the jiffies value it belonged to.
int old_count;
u32 old_jifs;

// PIT input counts to nanoseconds (shift 32) and back (shift 20).
constexpr unsigned long pit_ce_mult = (unsigned long)(((u64)PIT_TICK_RATE << 32) / 1000000000ULL);
constexpr u32 pit_cs_mult = (u32)(((1000000000ULL << 20) + PIT_TICK_RATE / 2) / PIT_TICK_RATE);
static_assert(pit_ce_mult == 5124677 && pit_cs_mult == 878806418);

void pit_out(u8 value, int port) { outb_p(value, port); }

void program_periodic()
{
	pit_out(0x34, PIT_MODE);
	pit_out(LATCH & 0xff, PIT_CH0);
	pit_out(LATCH >> 8, PIT_CH0);
}

}  // namespace

extern "C" {

void init_pit_timer(clock_event_mode mode, clock_event_device *evt)
{
	spin_lock(&i8253_lock);
	switch (mode) {
	case CLOCK_EVT_MODE_PERIODIC:
		program_periodic();
		break;
	case CLOCK_EVT_MODE_SHUTDOWN:
	case CLOCK_EVT_MODE_UNUSED:
		if (evt->mode == CLOCK_EVT_MODE_PERIODIC || evt->mode == CLOCK_EVT_MODE_ONESHOT) {
			pit_out(0x30, PIT_MODE);
			pit_out(0, PIT_CH0);
			pit_out(0, PIT_CH0);
		}
		break;
	case CLOCK_EVT_MODE_ONESHOT:
		pit_out(0x38, PIT_MODE);
		break;
	case CLOCK_EVT_MODE_RESUME:
		break;
	}
	spin_unlock(&i8253_lock);
}

int pit_next_event(unsigned long delta, clock_event_device *)
{
	spin_lock(&i8253_lock);
	outb(delta & 0xff, PIT_CH0);
	outb((delta >> 8) & 0xff, PIT_CH0);
	spin_unlock(&i8253_lock);
	return 0;
}

void setup_pit_timer(void)
{
	pit_ce.cpumask = cpumask_of(smp_processor_id());
	pit_ce.mult = pit_ce_mult;
	pit_ce.max_delta_ns = clockevent_delta2ns(0x7fff, &pit_ce);
	pit_ce.min_delta_ns = clockevent_delta2ns(0xf, &pit_ce);
	clockevents_register_device(&pit_ce);
	global_clock_event = &pit_ce;
}

cycle_t pit_read(clocksource *)
{
	unsigned long flags;
	spin_lock_irqsave(&i8253_lock, flags);
	// jiffies first: it may be older than the count, never newer.
	u32 jifs = (u32)jiffies;
	outb(0x00, PIT_MODE);
	int count = inb(PIT_CH0);
	count |= inb(PIT_CH0) << 8;

	// A count above the reload value: the counter lost its programming.
	if (count > (int)LATCH) {
		outb(0x34, PIT_MODE);
		outb(LATCH & 0xff, PIT_CH0);
		outb(LATCH >> 8, PIT_CH0);
		count = LATCH - 1;
	}
	// Within one jiffy the result never runs backwards.
	if (count > old_count && jifs == old_jifs)
		count = old_count;
	old_count = count;
	old_jifs = jifs;
	spin_unlock_irqrestore(&i8253_lock, flags);

	count = (LATCH - 1) - count;
	return (cycle_t)(u32)(jifs * LATCH) + count;
}

unsigned int pit_ch0_count(void)
{
	unsigned long flags;
	spin_lock_irqsave(&i8253_lock, flags);
	outb(0x00, PIT_MODE);
	unsigned int count = inb(PIT_CH0);
	count |= inb(PIT_CH0) << 8;
	spin_unlock_irqrestore(&i8253_lock, flags);
	return count;
}

int init_pit_clocksource(void)
{
	if (num_possible_cpus() > 1 || is_hpet_enabled() || pit_ce.mode != CLOCK_EVT_MODE_PERIODIC)
		return 0;
	pit_cs.mult = pit_cs_mult;
	return clocksource_register(&pit_cs);
}

}  // extern "C"

arch_initcall(init_pit_clocksource);
