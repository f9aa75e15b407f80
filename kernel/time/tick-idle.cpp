// Tickless idle: an idle CPU stops its tick until the next timer needs it, keeps its idle
// time, and catches jiffies up and restarts the tick when it wakes.
#include <asm/hardirq.h>
#include <asm/irqflags.h>
#include <quorv/cpumask.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/smp.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>

extern "C" {
// tick_nohz_stop_sched_tick opens an idle period, looks up the next timer and moves sched_timer or
// the device out to it; tick_nohz_restart_sched_tick undoes this when the CPU has work. In
// between, tick_check_idle can close the period and refresh jiffies while the tick stays stopped,
// and a further stop call opens a new one. The state is in the CPU's tick_sched: idle_active marks
// an open period, tick_stopped a stopped tick, and inidle the stretch from stop to restart.
cpumask nohz_cpu_mask;
}

namespace {

// Wheel events this far ahead (in jiffies) or more count as none.
constexpr unsigned long no_event_delta = 0x3fffffffUL;
// Reports of softirqs left pending on entry to idle, at most this many per boot.
constexpr int max_softirq_reports = 10;
int softirq_reports;

// Adds up a period that is still open before starting a new one, so a repeated call loses no time:
// entered at 100 and called again at 130, it adds 30 and counts on from 130.
ktime_t tick_nohz_start_idle(tick_sched *ts)
{
	ktime_t now = ktime_get();
	if (ts->idle_active) {
		ts->idle_sleeptime += now - ts->idle_entrytime;
		ts->idle_lastupdate = now;
	}
	ts->idle_entrytime = now;
	ts->idle_active = 1;
	sched_clock_idle_sleep_event();
	return now;
}

// Needs idle_active set, or the stale idle_entrytime would add the same time twice; both callers
// test it first.
void tick_nohz_stop_idle(tick_sched *ts, ktime_t now)
{
	ktime_t delta = now - ts->idle_entrytime;
	ts->idle_lastupdate = now;
	ts->idle_sleeptime += delta;
	ts->idle_active = 0;
	sched_clock_idle_wakeup_event(0);
}

void tick_nohz_update_jiffies(tick_sched *ts, int cpu, ktime_t now)
{
	cpumask_clear_cpu(cpu, &nohz_cpu_mask);
	ts->idle_waketime = now;
	unsigned long flags;
	// tick_do_update_jiffies64 write-locks xtime_lock without masking interrupts, and a handler
	// reading the clock on this CPU would then spin on that lock.
	local_irq_save(flags);
	tick_do_update_jiffies64(now);
	local_irq_restore(flags);
	touch_softlockup_watchdog();
}

// False means the event could not be armed because its time had passed, so the caller must do the
// work itself.
bool program_expiry(tick_sched *ts, ktime_t expires)
{
	if (ts->nohz_mode == NOHZ_MODE_HIGHRES) {
		hrtimer_start(&ts->sched_timer, expires, HRTIMER_MODE_ABS_PINNED);
		return hrtimer_active(&ts->sched_timer);
	}
	return tick_program_event(expires, 0) == 0;
}

}  // namespace

extern "C" {

void tick_nohz_stop_sched_tick(int inidle)
{
	int cpu = smp_processor_id();
	tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	tick_device *td = &per_cpu(tick_cpu_device, cpu);
	clock_event_device *dev = td->evtdev;
	unsigned long flags;

	local_irq_save(flags);
	// With inidle zero, only a CPU already marked idle goes on: such a call can renew a sleep but
	// not begin one.
	if (!inidle && !ts->inidle)
		goto end;
	{
		ts->inidle = 1;
		ktime_t now = tick_nohz_start_idle(ts);

		if (!cpu_online(cpu) && tick_do_timer_cpu == cpu)
			tick_do_timer_cpu = TICK_DO_TIMER_NONE;

		if (ts->nohz_mode == NOHZ_MODE_INACTIVE || need_resched())
			goto end;
		if (local_softirq_pending() && cpu_online(cpu)) {
			if (softirq_reports < max_softirq_reports) {
				printk(KERN_ERR "NOHZ: local_softirq_pending %02x\n",
				       (unsigned int)local_softirq_pending());
				softirq_reports++;
			}
			goto end;
		}

		ts->idle_calls++;
		ktime_t last_update;
		unsigned long last_jiffies;
		u64 time_delta;
		unsigned int seq;
		// jiffies and last_jiffies_update must come from the same update, or the expiry computed
		// from them would be off by whole ticks.
		do {
			seq = read_seqbegin(&xtime_lock);
			last_update = last_jiffies_update;
			last_jiffies = jiffies;
			if (tick_do_timer_cpu == cpu || tick_do_timer_cpu == TICK_DO_TIMER_NONE)
				time_delta = timekeeping_max_deferment();
			else
				time_delta = KTIME_MAX;
		} while (read_seqretry(&xtime_lock, seq));

		unsigned long next_jiffies, delta_jiffies;
		if (rcu_needs_cpu(cpu) || printk_needs_cpu(cpu)) {
			next_jiffies = last_jiffies + 1;
			delta_jiffies = 1;
		} else {
			next_jiffies = get_next_timer_interrupt(last_jiffies);
			delta_jiffies = next_jiffies - last_jiffies;
		}

		if (!ts->tick_stopped && delta_jiffies == 1)
			goto out;

		// The cast sends a timer that is already due to the softirq branch: 2 jiffies behind is -2
		// here but huge as an unsigned value.
		if ((long)delta_jiffies >= 1) {
			ktime_t expires = KTIME_MAX;
			if (delta_jiffies < no_event_delta) {
				u64 wanted = (u64)tick_period * delta_jiffies;
				if (wanted > time_delta)
					wanted = time_delta;
				expires = (ktime_t)((u64)last_update + wanted);
			}

			// Giving up the duty lets the next CPU that ticks take it in tick_sched_do_timer.
			if (cpu == tick_do_timer_cpu)
				tick_do_timer_cpu = TICK_DO_TIMER_NONE;
			if (delta_jiffies > 1)
				cpumask_set_cpu(cpu, &nohz_cpu_mask);

			if (ts->tick_stopped && dev && expires == dev->next_event)
				goto out;

			if (!ts->tick_stopped) {
				if (select_nohz_load_balancer(1)) {
					cpumask_clear_cpu(cpu, &nohz_cpu_mask);
					goto out;
				}
				// Saved on the first stop only: restart forwards from idle_tick to keep the tick's
				// phase, and counts idle ticks from idle_jiffies.
				ts->idle_tick = hrtimer_get_expires(&ts->sched_timer);
				ts->tick_stopped = 1;
				ts->idle_jiffies = last_jiffies;
				rcu_enter_nohz();
			}

			ts->idle_sleeps++;
			ts->idle_expires = expires;

			if (expires == KTIME_MAX) {
				if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
					hrtimer_cancel(&ts->sched_timer);
				goto out;
			}

			if (!program_expiry(ts, expires)) {
				// Already past: catch up now and let the timer softirq run.
				tick_do_update_jiffies64(ktime_get());
				cpumask_clear_cpu(cpu, &nohz_cpu_mask);
				raise_softirq_irqoff(TIMER_SOFTIRQ);
			}
		} else {
			raise_softirq_irqoff(TIMER_SOFTIRQ);
		}
	out:
		ts->next_jiffies = next_jiffies;
		ts->last_jiffies = last_jiffies;
		ts->sleep_length = dev ? dev->next_event - now : 0;
	}
end:
	local_irq_restore(flags);
}

// Leaves interrupts enabled on both ways out, whatever their state on entry.
void tick_nohz_restart_sched_tick(void)
{
	int cpu = smp_processor_id();
	tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	ktime_t now = 0;

	local_irq_disable();
	if (ts->idle_active || (ts->inidle && ts->tick_stopped))
		now = ktime_get();
	if (ts->idle_active)
		tick_nohz_stop_idle(ts, now);

	if (!ts->inidle || !ts->tick_stopped) {
		ts->inidle = 0;
		local_irq_enable();
		return;
	}

	ts->inidle = 0;
	rcu_exit_nohz();
	select_nohz_load_balancer(0);
	tick_do_update_jiffies64(now);
	cpumask_clear_cpu(cpu, &nohz_cpu_mask);

	// Relies on the jiffies update above. From 1000 at the stop to 1050 now, 50 ticks are charged
	// to idle in one go.
	unsigned long ticks = jiffies - ts->idle_jiffies;
	// Zero, or a count that looks negative, is not accounted.
	if (ticks && ticks < LONG_MAX)
		account_idle_ticks(ticks);

	touch_softlockup_watchdog();
	ts->tick_stopped = 0;
	ts->idle_exittime = now;

	hrtimer_cancel(&ts->sched_timer);
	hrtimer_set_expires(&ts->sched_timer, ts->idle_tick);
	for (;;) {
		// Moves by whole periods from the saved expiry: 100 with period 10 and now 137 gives 140.
		// If arming fails, that moment has passed too, and a fresh now moves it on.
		hrtimer_forward(&ts->sched_timer, now, tick_period);
		if (ts->nohz_mode == NOHZ_MODE_HIGHRES) {
			hrtimer_start_expires(&ts->sched_timer, HRTIMER_MODE_ABS_PINNED);
			if (hrtimer_active(&ts->sched_timer))
				break;
		} else if (!tick_program_event(hrtimer_get_expires(&ts->sched_timer), 0)) {
			break;
		}
		tick_do_update_jiffies64(now);
		now = ktime_get();
	}
	local_irq_enable();
}

void tick_check_idle(int cpu)
{
	tick_check_oneshot_broadcast(cpu);

	tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	if (!ts->idle_active && !ts->tick_stopped)
		return;
	ktime_t now = ktime_get();
	if (ts->idle_active)
		tick_nohz_stop_idle(ts, now);
	if (ts->tick_stopped)
		tick_nohz_update_jiffies(ts, cpu, now);
}

ktime_t tick_nohz_get_sleep_length(void)
{
	return __get_cpu_var(tick_cpu_sched).sleep_length;
}

u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time)
{
	tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	if (!tick_nohz_enabled)
		return (u64)-1;
	// The sum leaves out a period still running, so its timestamp is that of the last update.
	ktime_t at = ts->idle_active ? ts->idle_lastupdate : ktime_get();
	if (last_update_time)
		*last_update_time = div_u64((u64)at, 1000);
	return div_u64((u64)ts->idle_sleeptime, 1000);
}
}
