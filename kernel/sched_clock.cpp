// The per-CPU scheduler clock. Unless the raw counter is stable, each CPU follows it between
// ticks but never goes backwards and never runs more than a tick ahead of the global time
// taken at its last tick, or past global time now when its tick is late; reading another
// CPU's clock pulls both to the larger value.
#include <asm/atomic64.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/jiffies.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/smp.h>
#include <quorv/timekeeping.h>

extern "C" {
int sched_clock_running;
int sched_clock_stable;
}

namespace {
DEFINE_PER_CPU(sched_clock_data, sched_clock_data);

inline sched_clock_data *cpu_sdc(int cpu) { return &per_cpu(sched_clock_data, cpu); }
inline sched_clock_data *this_scd() { return &__get_cpu_var(sched_clock_data); }

inline u64 raw_clock() { return paravirt_sched_clock(); }

// Comparisons on signed differences, so that wrapping values compare correctly.
inline u64 wrap_min(u64 x, u64 y) { return (s64)(x - y) < 0 ? x : y; }
inline u64 wrap_max(u64 x, u64 y) { return (s64)(x - y) > 0 ? x : y; }

inline bool cmpxchg64(u64 *ptr, u64 old, u64 val) { return cmpxchg8b(ptr, old, val) == old; }

// One 8-byte read that a concurrent exchange cannot tear.
inline u64 read64(u64 *ptr) { return cmpxchg8b(ptr, 0, 0); }

// Past the tick bound either the tick is late or the raw counter runs ahead. Global time, when
// it can be had without waiting, tells which, so that a late tick does not stop the clock. Not
// from NMI: it may have come in while this CPU was reading the clock source.
u64 late_tick_bound(u64 max_clock)
{
	ktime_t now;
	if (in_nmi() || !ktime_get_nowait(&now))
		return max_clock;
	return wrap_max(max_clock, (u64)now);
}

u64 sched_clock_local(sched_clock_data *scd)
{
	u64 old_clock, clock;
	do {
		u64 now = raw_clock();
		s64 delta = (s64)(now - scd->tick_raw);
		if (unlikely(delta < 0))
			delta = 0;
		old_clock = read64(&scd->clock);
		// Never backwards, and never more than one tick past the last tick's global time.
		clock = scd->tick_gtod + delta;
		u64 min_clock = wrap_max(scd->tick_gtod, old_clock);
		u64 max_clock = wrap_max(old_clock, scd->tick_gtod + TICK_NSEC);
		clock = wrap_max(clock, min_clock);
		if ((s64)(clock - max_clock) > 0)
			max_clock = late_tick_bound(max_clock);
		clock = wrap_min(clock, max_clock);
	} while (!cmpxchg64(&scd->clock, old_clock, clock));
	return clock;
}

u64 sched_clock_remote(sched_clock_data *scd)
{
	sched_clock_data *my_scd = this_scd();
	sched_clock_local(my_scd);
	for (;;) {
		u64 this_clock = read64(&my_scd->clock);
		u64 remote_clock = read64(&scd->clock);
		u64 *ptr, old_val, val;
		if ((s64)(remote_clock - this_clock) < 0) {
			ptr = &scd->clock;
			old_val = remote_clock;
			val = this_clock;
		} else {
			ptr = &my_scd->clock;
			old_val = this_clock;
			val = remote_clock;
		}
		if (cmpxchg64(ptr, old_val, val))
			return val;
	}
}
}

extern "C" {

void sched_clock_init(void)
{
	u64 ktime_now = ktime_get();
	int cpu;
	for_each_possible_cpu(cpu) {
		sched_clock_data *scd = cpu_sdc(cpu);
		scd->tick_raw = 0;
		scd->tick_gtod = ktime_now;
		scd->clock = ktime_now;
	}
	sched_clock_running = 1;
}

u64 sched_clock_cpu(int cpu)
{
	WARN_ON_ONCE(!irqs_disabled());
	if (sched_clock_stable)
		return raw_clock();
	if (unlikely(!sched_clock_running))
		return 0;
	sched_clock_data *scd = cpu_sdc(cpu);
	if (cpu != smp_processor_id())
		return sched_clock_remote(scd);
	return sched_clock_local(scd);
}

unsigned long long cpu_clock(int cpu)
{
	unsigned long flags;
	local_irq_save(flags);
	u64 clock = sched_clock_cpu(cpu);
	local_irq_restore(flags);
	return clock;
}
EXPORT_SYMBOL(cpu_clock);

void sched_clock_tick(void)
{
	if (sched_clock_stable || unlikely(!sched_clock_running))
		return;
	WARN_ON_ONCE(!irqs_disabled());
	sched_clock_data *scd = this_scd();
	u64 now_gtod = ktime_get();
	u64 now = raw_clock();
	scd->tick_raw = now;
	scd->tick_gtod = now_gtod;
	sched_clock_local(scd);
}

void sched_clock_idle_sleep_event(void) { sched_clock_cpu(smp_processor_id()); }

void sched_clock_idle_wakeup_event(u64 delta_ns)
{
	if (timekeeping_suspended)
		return;
	sched_clock_tick();
	touch_softlockup_watchdog();
}
}
