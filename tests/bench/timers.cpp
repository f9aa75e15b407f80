// Arming and removing one timer while N others are pending: the timer wheel's mod_timer and
// del_timer beside the high-resolution timers' hrtimer_start and hrtimer_cancel. The wheel's
// cost does not depend on N; the hrtimer tree's grows with log N.
#include <benchmark/benchmark.h>

#include <vector>

#include "host_kernel.h"

#include <quorv/cpu.h>
#include <quorv/hrtimer.h>
#include <quorv/jiffies.h>
#include <quorv/timer.h>

namespace {

// Spread over about an hour of ticks: every level of the wheel holds some.
constexpr unsigned long wheel_span = 1UL << 20;
constexpr ktime_t hr_base = 1000000000;
constexpr ktime_t hr_span = 1000000000;

struct xorshift {
	u32 s = 2463534242u;
	u32 next()
	{
		s ^= s << 13, s ^= s >> 17, s ^= s << 5;
		return s;
	}
};

void nop_fn(unsigned long) {}
hrtimer_restart nop_hr(hrtimer *) { return HRTIMER_NORESTART; }

void boot()
{
	static bool booted;
	host_reset();
	jiffies_64 = INITIAL_JIFFIES;
	if (!booted) {
		init_timers();
		hrtimers_init();
		booted = true;
	}
	timer_cpu_notify(&timers_nb, CPU_UP_PREPARE, (void *)0L);
	hrtimer_cpu_notify(&hrtimers_nb, CPU_UP_PREPARE, (void *)0L);
}

void BM_mod_timer_del_timer(benchmark::State &state)
{
	boot();
	xorshift rng;
	std::vector<timer_list> pending(state.range(0));
	for (auto &t : pending) {
		setup_timer(&t, nop_fn, 0);
		mod_timer(&t, jiffies + 1 + rng.next() % wheel_span);
	}
	std::vector<unsigned long> when(4096);
	for (auto &w : when)
		w = jiffies + 1 + rng.next() % wheel_span;
	timer_list probe;
	setup_timer(&probe, nop_fn, 0);
	size_t i = 0;
	for (auto _ : state) {
		mod_timer(&probe, when[i++ & 4095]);
		del_timer(&probe);
	}
	for (auto &t : pending)
		del_timer(&t);
	state.SetItemsProcessed(state.iterations());
}

void BM_hrtimer_start_cancel(benchmark::State &state)
{
	boot();
	xorshift rng;
	std::vector<hrtimer> pending(state.range(0));
	for (auto &t : pending) {
		hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		t.function = nop_hr;
		hrtimer_start(&t, hr_base + rng.next() % hr_span, HRTIMER_MODE_ABS);
	}
	std::vector<ktime_t> when(4096);
	for (auto &w : when)
		w = hr_base + rng.next() % hr_span;
	hrtimer probe;
	hrtimer_init(&probe, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	probe.function = nop_hr;
	size_t i = 0;
	for (auto _ : state) {
		hrtimer_start(&probe, when[i++ & 4095], HRTIMER_MODE_ABS);
		hrtimer_cancel(&probe);
	}
	for (auto &t : pending)
		hrtimer_cancel(&t);
	state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_mod_timer_del_timer)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_hrtimer_start_cancel)->Arg(10)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
