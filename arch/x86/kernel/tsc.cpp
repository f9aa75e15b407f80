// The time-stamp counter: its frequency measured against the PIT (checked against the HPET
// where there is one), the scale of the scheduler clock, the "tsc" clock source, and the
// decision whether the counter can be trusted.
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/i8253.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <quorv/acpi_pmtmr.h>
#include <quorv/clocksource.h>
#include <quorv/cpufreq.h>
#include <quorv/cpumask.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/smp.h>
#include <quorv/string.h>

extern "C" {
int tsc_disabled = -1;
int tsc_unstable;
unsigned long cpu_khz;
unsigned long tsc_khz;
int tsc_clocksource_reliable;
u64 cyc2ns_suspend;
}

DEFINE_PER_CPU(unsigned long, cyc2ns);
DEFINE_PER_CPU(unsigned long long, cyc2ns_offset);

namespace {

constexpr u64 all_ones64 = ~0ULL;
// jiffies_64 at boot: the 32-bit jiffies wraps 300 s after it.
constexpr u64 initial_jiffies = 0x100000000ULL - 300 * HZ;
constexpr unsigned long all_ones = ~0UL;

// Steps of 256 PIT counts the quick calibration may take: 25 ms.
constexpr int max_quick_pit_iterations = 116;
// Runs of the quick calibration before the slow one: together at most about a second.
constexpr int max_quick_pit_tries = 40;
// A reference read slower than this was disturbed (a system-management interrupt).
constexpr u64 smi_threshold = 50000;
// Guard against a channel 2 whose output never rises: far more passes than a 50 ms window
// can take, so a dead timer ends as a failed measurement instead of a hang.
constexpr unsigned long max_pit_passes = 10000000;

u64 get_cycles() { return paravirt_read_tsc(); }

u64 cycles_2_ns(u64 cyc, unsigned long mult, unsigned long long offset)
{
	return ((cyc * mult) >> CYC2NS_SCALE_FACTOR) + offset;
}

// ref: the HPET main counter, else the PM timer, else 0.
u64 tsc_read_refs(u64 *ref, int hpet)
{
	for (int i = 0; i < 5; i++) {
		u64 t1 = get_cycles();
		if (hpet)
			*ref = hpet_readl(HPET_COUNTER);
		else
			*ref = pmtmr_ioport ? acpi_pm_read_verified() & ACPI_PM_MASK : 0;
		u64 t2 = get_cycles();
		if (t2 - t1 < smi_threshold)
			return t2;
	}
	return all_ones64;
}

// Channel 2 in mode 0 counting down from latch; TSC cycles per millisecond, or all ones when
// the loop saw too few passes or too much jitter between them.
unsigned long pit_calibrate_tsc(u32 latch, unsigned long ms, unsigned long loopmin)
{
	outb((inb(PIT_GATE_PORT) & ~0x02) | 0x01, PIT_GATE_PORT);
	outb(0xb0, PIT_MODE);
	outb(latch & 0xff, PIT_CH2);
	outb(latch >> 8, PIT_CH2);

	u64 tsc, t1, t2;
	tsc = t1 = t2 = get_cycles();
	unsigned long pitcnt = 0, tscmax = 0, tscmin = all_ones;
	while ((inb(PIT_GATE_PORT) & 0x20) == 0) {
		t2 = get_cycles();
		u64 delta = t2 - tsc;
		tsc = t2;
		if ((unsigned long)delta < tscmin)
			tscmin = (unsigned long)delta;
		if ((unsigned long)delta > tscmax)
			tscmax = (unsigned long)delta;
		if (++pitcnt > max_pit_passes)
			return all_ones;
	}
	if (pitcnt < loopmin || tscmax > 10 * tscmin)
		return all_ones;
	return (unsigned long)div_u64(t2 - t1, ms);
}

// Reads the channel 2 count (low, then high byte) and compares its high byte.
bool pit_verify_msb(u8 val)
{
	inb(PIT_CH2);
	return inb(PIT_CH2) == val;
}

bool pit_expect_msb(u8 val, u64 *tscp, unsigned long *deltap)
{
	int count;
	u64 tsc = 0;
	for (count = 0; count < 50000; count++) {
		if (!pit_verify_msb(val))
			break;
		tsc = get_cycles();
	}
	*deltap = (unsigned long)(get_cycles() - tsc);
	*tscp = tsc;
	return count > 5;
}

// Times the high byte of channel 2 stepping down from 0xff; stops as soon as the read-out
// error is below 1/2048 of the measured time. TSC kHz, or 0 when the run was spoilt.
unsigned long quick_pit_calibrate_once()
{
	outb((inb(PIT_GATE_PORT) & ~0x02) | 0x01, PIT_GATE_PORT);
	outb(0xb0, PIT_MODE);
	outb(0xff, PIT_CH2);
	outb(0xff, PIT_CH2);
	pit_verify_msb(0);

	u64 tsc, delta;
	unsigned long d1, d2;
	if (!pit_expect_msb(0xff, &tsc, &d1))
		return 0;
	for (int i = 1; i <= max_quick_pit_iterations; i++) {
		if (!pit_expect_msb(0xff - i, &delta, &d2))
			return 0;
		delta -= tsc;
		if (d1 + d2 >= delta >> 11)
			continue;
		if (!pit_verify_msb(0xfe - i))
			return 0;
		delta += (long)(d2 - d1) / 2;
		delta *= PIT_TICK_RATE;
		return (unsigned long)div_u64(delta, i * 256 * 1000);
	}
	return 0;
}

// One run lasts at most 25 ms with interrupts off; a processor taken away for a moment in the
// middle (a busy virtual-machine host, a long system-management interrupt) spoils only that
// run, so it is run again before the slow calibration is tried.
unsigned long quick_pit_calibrate()
{
	for (int tries = 0; tries < max_quick_pit_tries; tries++) {
		unsigned long flags;
		local_irq_save(flags);
		unsigned long khz = quick_pit_calibrate_once();
		local_irq_restore(flags);
		if (khz) {
			printk("Fast TSC calibration using PIT\n");
			return khz;
		}
	}
	printk("Fast TSC calibration failed\n");
	return 0;
}

bool tsc_registered() { return clocksource_tsc.mult != 0; }

void set_cyc2ns_scale(unsigned long cpu_khz_value, int cpu)
{
	unsigned long flags;
	local_irq_save(flags);
	sched_clock_idle_sleep_event();

	u64 tsc_now = get_cycles();
	int this_cpu = smp_processor_id();
	u64 ns_now = cycles_2_ns(tsc_now, per_cpu(cyc2ns, this_cpu), per_cpu(cyc2ns_offset, this_cpu));
	if (cpu_khz_value) {
		unsigned long mult = (unsigned long)(((u64)1000000 << CYC2NS_SCALE_FACTOR) / cpu_khz_value);
		per_cpu(cyc2ns, cpu) = mult;
		per_cpu(cyc2ns_offset, cpu) = ns_now - ((tsc_now * mult) >> CYC2NS_SCALE_FACTOR);
	}

	sched_clock_idle_wakeup_event(0);
	local_irq_restore(flags);
}

int tsc_setup(char *str)
{
	if (!strcmp(str, "reliable"))
		tsc_clocksource_reliable = 1;
	return 1;
}
__setup("tsc=", tsc_setup);

int notsc_setup(char *)
{
	printk(KERN_WARNING "notsc: Kernel compiled with CONFIG_X86_TSC, cannot disable TSC completely.\n");
	tsc_disabled = 1;
	return 1;
}
__setup("notsc", notsc_setup);

// Reference frequency, loops per jiffy and TSC rate at the first frequency change: later
// rescaling starts from these, so rounding does not accumulate.
unsigned int ref_freq;
unsigned long loops_per_jiffy_ref;
unsigned long tsc_khz_ref;

// A board whose TSC stops or drifts: marked unstable before the clock source is registered.
int dmi_mark_tsc_unstable(const dmi_system_id *d)
{
	printk(KERN_NOTICE "%s detected: marking TSC unstable.\n", d->ident);
	tsc_unstable = 1;
	return 0;
}

const dmi_system_id bad_tsc_dmi_table[] = {
	{dmi_mark_tsc_unstable, "IBM Thinkpad 380XD",
	 {DMI_MATCH(DMI_BOARD_VENDOR, "IBM"), DMI_MATCH(DMI_BOARD_NAME, "2635FA0")}, nullptr},
	{},
};

}  // namespace

extern "C" {

clocksource clocksource_tsc = {
	.name = "tsc",
	.list = {},
	.rating = 300,
	.read = read_tsc,
	.enable = nullptr,
	.disable = nullptr,
	.mask = CLOCKSOURCE_MASK(64),
	.mult = 0,
	.shift = 22,
	.max_idle_ns = 0,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY,
	.vread = nullptr,
	.resume = resume_tsc,
	.cycle_last = 0,
	.wd_list = {},
	.wd_last = 0,
};

unsigned long long sched_clock(void) { return paravirt_sched_clock(); }

// The scheduler clock's scale as native_sched_clock applies it (also for the host tests).
unsigned long long tsc_cycles_to_ns(unsigned long long cyc)
{
	int cpu = smp_processor_id();
	return cycles_2_ns(cyc, per_cpu(cyc2ns, cpu), per_cpu(cyc2ns_offset, cpu));
}

unsigned long long jiffies_sched_clock(void)
{
	return (jiffies_64 - initial_jiffies) * (1000000000ULL / HZ);
}

unsigned long native_calibrate_tsc(void)
{
	int hpet = is_hpet_enabled();
	unsigned long fast = quick_pit_calibrate();
	if (fast)
		return fast;

	u32 latch = 11931;  // 10 ms
	unsigned long ms = 10, loopmin = 1000;
	unsigned long pit_min = all_ones, ref_min = all_ones;
	u64 ref1 = 0, ref2 = 0;
	const char *refname = hpet ? "HPET" : "PMTIMER";

	for (int i = 0; i < 3; i++) {
		unsigned long flags;
		local_irq_save(flags);
		u64 tsc1 = tsc_read_refs(&ref1, hpet);
		unsigned long tsc_pit_khz = pit_calibrate_tsc(latch, ms, loopmin);
		u64 tsc2 = tsc_read_refs(&ref2, hpet);
		local_irq_restore(flags);

		if (tsc_pit_khz < pit_min)
			pit_min = tsc_pit_khz;

		if (!hpet && !ref1 && !ref2)
			continue;
		if (tsc1 == all_ones64 || tsc2 == all_ones64)
			continue;

		u64 d = (tsc2 - tsc1) * 1000000;
		unsigned long ref_khz;
		if (hpet) {
			if (ref2 < ref1)
				ref2 += 0x100000000ULL;
			u64 hpet_ns = div_u64((ref2 - ref1) * hpet_readl(HPET_PERIOD), 1000000);
			ref_khz = hpet_ns ? (unsigned long)div64_u64(d, hpet_ns) : all_ones;
		} else if (!ref1 && !ref2) {
			ref_khz = all_ones;
		} else {
			if (ref2 < ref1)
				ref2 += (u64)ACPI_PM_MASK + 1;
			u64 pm_ns = div_u64((ref2 - ref1) * 1000000000ULL, PMTMR_TICKS_PER_SEC);
			ref_khz = pm_ns ? (unsigned long)div64_u64(d, pm_ns) : all_ones;
		}
		if (ref_khz < ref_min)
			ref_min = ref_khz;

		u64 ratio = ref_min && ref_min != all_ones ? div_u64((u64)pit_min * 100, ref_min) : 0;
		if (pit_min != all_ones && ratio >= 90 && ratio <= 110) {
			printk(KERN_INFO "TSC: PIT calibration matches %s. %d loops\n", refname, i + 1);
			return ref_min;
		}

		// Two PIT failures: the last try uses a 50 ms window.
		if (i == 1 && pit_min == all_ones) {
			latch = 59659;
			ms = 50;
			loopmin = 5000;
		}
	}

	if (pit_min == all_ones) {
		printk(KERN_WARNING "TSC: Unable to calibrate against PIT\n");
		if (!hpet && !ref1 && !ref2) {
			printk("TSC: No reference (HPET/PMTIMER) available\n");
			return 0;
		}
		if (ref_min == all_ones) {
			printk(KERN_WARNING "TSC: HPET/PMTIMER calibration failed.\n");
			return 0;
		}
		printk(KERN_INFO "TSC: using %s reference calibration\n", refname);
		return ref_min;
	}
	if (!hpet && !ref1 && !ref2) {
		printk(KERN_INFO "TSC: Using PIT calibration value\n");
		return pit_min;
	}
	if (ref_min == all_ones) {
		printk(KERN_WARNING "TSC: HPET/PMTIMER calibration failed. Using PIT calibration\n");
		return pit_min;
	}
	printk(KERN_WARNING "TSC: PIT calibration deviates from %s: %lu %lu.\n", refname, pit_min,
	       ref_min);
	printk(KERN_INFO "TSC: Using PIT calibration value\n");
	return pit_min;
}

int recalibrate_cpu_khz(void) { return -ENODEV; }

void save_sched_clock_state(void)
{
	if (!sched_clock_stable)
		return;
	cyc2ns_suspend = sched_clock();
}

void restore_sched_clock_state(void)
{
	if (!sched_clock_stable)
		return;
	unsigned long flags;
	local_irq_save(flags);
	__get_cpu_var(cyc2ns_offset) = 0;
	unsigned long long offset = cyc2ns_suspend - sched_clock();
	int cpu;
	for_each_possible_cpu(cpu)
		per_cpu(cyc2ns_offset, cpu) = offset;
	local_irq_restore(flags);
}

int time_cpufreq_notifier(notifier_block *, unsigned long val, void *data)
{
	cpufreq_freqs *freq = static_cast<cpufreq_freqs *>(data);
	if (cpu_has(&per_cpu(cpu_info, freq->cpu), X86_FEATURE_CONSTANT_TSC))
		return 0;

	unsigned long *lpj = (freq->flags & CPUFREQ_CONST_LOOPS) ? &boot_cpu_data.loops_per_jiffy
								 : &per_cpu(cpu_info, freq->cpu).loops_per_jiffy;
	if (!ref_freq) {
		ref_freq = freq->old;
		loops_per_jiffy_ref = *lpj;
		tsc_khz_ref = tsc_khz;
	}
	if (ref_freq && ((val == CPUFREQ_PRECHANGE && freq->old < freq->new_) ||
			 (val == CPUFREQ_POSTCHANGE && freq->old > freq->new_) ||
			 val == CPUFREQ_RESUMECHANGE)) {
		*lpj = (unsigned long)div_u64((u64)loops_per_jiffy_ref * freq->new_, ref_freq);
		tsc_khz = (unsigned long)div_u64((u64)tsc_khz_ref * freq->new_, ref_freq);
		if (!(freq->flags & CPUFREQ_CONST_LOOPS))
			mark_tsc_unstable("cpufreq changes");
	}
	set_cyc2ns_scale(tsc_khz, freq->cpu);
	return 0;
}

cycle_t read_tsc(clocksource *cs)
{
	cycle_t ret = get_cycles();
	return ret >= cs->cycle_last ? ret : cs->cycle_last;
}

void resume_tsc(void) { clocksource_tsc.cycle_last = 0; }

void mark_tsc_unstable(const char *reason)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	sched_clock_stable = 0;
	printk(KERN_INFO "Marking TSC unstable due to %s\n", reason);
	if (tsc_registered()) {
		clocksource_mark_unstable(&clocksource_tsc);
	} else {
		clocksource_tsc.flags |= CLOCK_SOURCE_UNSTABLE;
		clocksource_tsc.rating = 0;
	}
}

int check_tsc_unstable(void) { return tsc_unstable; }

int unsynchronized_tsc(void)
{
	if (!cpu_has_tsc || tsc_unstable)
		return 1;
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	// Only Intel's counters are kept in step across packages.
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL && num_possible_cpus() > 1)
		tsc_unstable = 1;
	return tsc_unstable;
}

void tsc_init(void)
{
	x86_init.timers.tsc_pre_init();
	if (!cpu_has_tsc)
		return;
	if (tsc_unstable_reason)
		mark_tsc_unstable(tsc_unstable_reason);

	tsc_khz = x86_platform.calibrate_tsc();
	cpu_khz = tsc_khz;
	if (!tsc_khz) {
		mark_tsc_unstable("could not calculate TSC khz");
		return;
	}
	printk("Detected %lu.%03lu MHz processor.\n", cpu_khz / 1000, cpu_khz % 1000);

	int cpu;
	for_each_possible_cpu(cpu)
		set_cyc2ns_scale(cpu_khz, cpu);

	if (tsc_disabled > 0)
		return;
	tsc_disabled = 0;
	lpj_fine = (unsigned long)div_u64((u64)tsc_khz * 1000, HZ);
	use_tsc_delay();

	dmi_check_system(bad_tsc_dmi_table);
	if (unsynchronized_tsc())
		mark_tsc_unstable("TSCs unsynchronized");
	if (boot_cpu_has(X86_FEATURE_TSC_RELIABLE))
		tsc_clocksource_reliable = 1;

	clocksource_tsc.mult = (u32)div_u64(((u64)1000000 << clocksource_tsc.shift) + tsc_khz / 2, tsc_khz);
	if (tsc_clocksource_reliable)
		clocksource_tsc.flags &= ~CLOCK_SOURCE_MUST_VERIFY;
	if (check_tsc_unstable()) {
		clocksource_tsc.rating = 0;
		clocksource_tsc.flags &= ~CLOCK_SOURCE_IS_CONTINUOUS;
	}
	clocksource_register(&clocksource_tsc);
}

}  // extern "C"

namespace {
notifier_block time_cpufreq_notifier_block = {
	.notifier_call = time_cpufreq_notifier,
	.next = nullptr,
	.priority = 0,
};

// A clock whose rate follows the processor's frequency must hear of every change.
int __init cpufreq_tsc(void)
{
	if (!cpu_has_tsc || boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	cpufreq_register_notifier(&time_cpufreq_notifier_block, CPUFREQ_TRANSITION_NOTIFIER);
	return 0;
}
core_initcall(cpufreq_tsc);
}  // namespace
