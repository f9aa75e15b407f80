// The tick once a CPU's device runs one-shot: emulated by a per-CPU hrtimer in high
// resolution, or programmed one tick at a time in low-resolution tickless mode.
#include <asm/irq_regs.h>
#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <quorv/bitops.h>
#include <quorv/clockchips.h>
#include <quorv/cpumask.h>
#include <quorv/hrtimer.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/profile.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>

// A CPU gets its one-shot tick in one of two ways: tick_setup_sched_timer starts sched_timer with
// tick_sched_timer as its callback, or tick_check_oneshot_change hands the device to
// tick_nohz_handler. Both handlers take the timekeeping duty if it is free, advance jiffies if
// they hold it, account the tick and move the expiry on by whole periods. In low resolution
// sched_timer merely stores that expiry, and the device is programmed directly.
// last_jiffies_update, written under xtime_lock, is the common base of jiffies and of the tick's
// phase.
DEFINE_PER_CPU(tick_sched, tick_cpu_sched);

extern "C" {
int tick_nohz_enabled = 1;
ktime_t last_jiffies_update;
}

static int tick_user_mode(const pt_regs *regs)
{
	// The low two bits of cs are the x86 privilege level, and 3 is user mode.
	return (regs->cs & 3) == 3;
}

// Forwards the timer past now by whole periods.
static void tick_forward(tick_sched *ts, ktime_t now)
{
	hrtimer_forward(&ts->sched_timer, now, tick_period);
}

extern "C" {

void tick_do_update_jiffies64(ktime_t now)
{
	// Without the lock first: most calls find nothing to do; a torn read only defers the
	// update to the next call.
	ktime_t delta = now - *(volatile ktime_t *)&last_jiffies_update;
	if (delta < tick_period)
		return;

	write_seqlock(&xtime_lock);
	// Computed again under the lock, since another CPU may have done the update meanwhile and the
	// same periods would count twice.
	delta = now - last_jiffies_update;
	if (delta >= tick_period) {
		unsigned long ticks = 0;

		delta -= tick_period;
		last_jiffies_update += tick_period;

		if (unlikely(delta >= tick_period)) {
			// Spares the usual single tick a division. At 3.5 periods behind, 2.5 remain here and
			// ticks is 2; last_jiffies_update moves 3 periods in all, do_timer gets 3, and the
			// half period waits for a later call.
			ticks = (unsigned long)div_u64((u64)delta, (u32)tick_period);
			last_jiffies_update += (ktime_t)ticks * tick_period;
		}
		do_timer(++ticks);

		tick_next_period = last_jiffies_update + tick_period;
	}
	write_sequnlock(&xtime_lock);
}

ktime_t tick_init_jiffy_update(void)
{
	ktime_t period;

	write_seqlock(&xtime_lock);
	// The first caller fixes the base; later ones get the latest update, so their ticks share its
	// phase.
	if (last_jiffies_update == 0)
		last_jiffies_update = tick_next_period;
	period = last_jiffies_update;
	write_sequnlock(&xtime_lock);
	return period;
}

// Returns 1 for a value it understands; any other leaves the setting alone and returns 0.
int setup_tick_nohz(char *str)
{
	if (!strcmp(str, "off"))
		tick_nohz_enabled = 0;
	else if (!strcmp(str, "on"))
		tick_nohz_enabled = 1;
	else
		return 0;
	return 1;
}

tick_sched *tick_get_tick_sched(int cpu)
{
	return &per_cpu(tick_cpu_sched, cpu);
}

void tick_oneshot_notify(void)
{
	set_bit(0, &__get_cpu_var(tick_cpu_sched).check_clocks);
}

void tick_clock_notify(void)
{
	unsigned cpu;
	for_each_possible_cpu(cpu)
		set_bit(0, &per_cpu(tick_cpu_sched, cpu).check_clocks);
}
}

// The duty of keeping time is taken by whoever ticks while nobody holds it.
static void tick_sched_do_timer(int cpu, ktime_t now)
{
	if (unlikely(tick_do_timer_cpu == TICK_DO_TIMER_NONE))
		tick_do_timer_cpu = cpu;
	if (tick_do_timer_cpu == cpu)
		tick_do_update_jiffies64(now);
}

static void tick_sched_handle(tick_sched *ts, const pt_regs *regs)
{
	// update_process_times charges this tick below, so idle_jiffies moves on with it; otherwise
	// the restart would count the same jiffy again as idle.
	if (ts->tick_stopped) {
		touch_softlockup_watchdog();
		ts->idle_jiffies++;
	}
	update_process_times(regs ? tick_user_mode(regs) : 0);
	profile_tick(CPU_PROFILING);
}

static int tick_nohz_reprogram(tick_sched *ts, ktime_t now)
{
	tick_forward(ts, now);
	return tick_program_event(hrtimer_get_expires(&ts->sched_timer), 0);
}

extern "C" {

void tick_nohz_handler(clock_event_device *dev)
{
	tick_sched *ts = &__get_cpu_var(tick_cpu_sched);
	int cpu = smp_processor_id();
	ktime_t now = ktime_get();

	dev->next_event = KTIME_MAX;

	tick_sched_do_timer(cpu, now);
	tick_sched_handle(ts, get_irq_regs());

	// A refusal means the next tick is already past, so time is read again and the expiry moved
	// further.
	while (tick_nohz_reprogram(ts, now)) {
		now = ktime_get();
		tick_do_update_jiffies64(now);
	}
}

hrtimer_restart tick_sched_timer(hrtimer *timer)
{
	tick_sched *ts = container_of(timer, tick_sched, sched_timer);
	int cpu = smp_processor_id();
	ktime_t now = ktime_get();

	tick_sched_do_timer(cpu, now);

	// Only a tick that interrupted something is accounted to it.
	if (pt_regs *regs = get_irq_regs())
		tick_sched_handle(ts, regs);

	tick_forward(ts, now);
	return HRTIMER_RESTART;
}
}

// Low-resolution tickless mode: the device programmed one tick at a time.
static void tick_nohz_switch_to_nohz(void)
{
	tick_sched *ts = &__get_cpu_var(tick_cpu_sched);

	if (!tick_nohz_enabled)
		return;

	unsigned long flags;
	local_irq_save(flags);
	if (tick_switch_to_oneshot(tick_nohz_handler)) {
		local_irq_restore(flags);
		return;
	}

	ts->nohz_mode = NOHZ_MODE_LOWRES;
	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	ktime_t next = tick_init_jiffy_update();
	for (;;) {
		hrtimer_set_expires(&ts->sched_timer, next);
		if (!tick_program_event(next, 0))
			break;
		next += tick_period;
	}
	local_irq_restore(flags);

	printk(KERN_INFO "Switched to NOHz mode on CPU #%d\n", smp_processor_id());
}

extern "C" {

int tick_check_oneshot_change(int allow_nohz)
{
	tick_sched *ts = &__get_cpu_var(tick_cpu_sched);

	// The flag is used up even if a check below fails, so another attempt needs a new
	// notification.
	if (!test_and_clear_bit(0, &ts->check_clocks))
		return 0;

	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;

	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;

	// 1 leaves the switch to the caller; without that, low-resolution tickless mode is tried here
	// and 0 returned.
	if (!allow_nohz)
		return 1;

	tick_nohz_switch_to_nohz();
	return 0;
}

void tick_setup_sched_timer(void)
{
	tick_sched *ts = &__get_cpu_var(tick_cpu_sched);
	int cpu = smp_processor_id();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	ts->sched_timer.function = tick_sched_timer;

	// The CPUs' ticks are spread over half a period so that they do not contend.
	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());
	// With 4 possible CPUs the step is an eighth of a period, so CPU 3 ticks three eighths after
	// the base.
	u64 offset = div_u64((u64)(tick_period >> 1), num_possible_cpus());
	offset *= (u64)cpu;
	hrtimer_set_expires(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer) + (ktime_t)offset);

	ktime_t now = ktime_get();
	for (;;) {
		hrtimer_forward(&ts->sched_timer, now, tick_period);
		hrtimer_start_expires(&ts->sched_timer, HRTIMER_MODE_ABS_PINNED);
		if (hrtimer_active(&ts->sched_timer))
			break;
		now = ktime_get();
	}

	// While nohz_mode is inactive, tick_nohz_stop_sched_tick returns before it stops the tick.
	if (tick_nohz_enabled)
		ts->nohz_mode = NOHZ_MODE_HIGHRES;
}

void tick_cancel_sched_timer(int cpu)
{
	tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);

	if (hrtimer_active(&ts->sched_timer))
		hrtimer_cancel(&ts->sched_timer);
	ts->nohz_mode = NOHZ_MODE_INACTIVE;
}
}

__setup("nohz=", setup_tick_nohz);
