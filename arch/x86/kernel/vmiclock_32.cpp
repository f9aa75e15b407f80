// The VMI timer: a clock source and the scheduler clock over the ROM's cycle counters, and a
// per-CPU clock-event device programming the ROM's alarm, which arrives on the local APIC
// timer vector as interrupt 0.
#include <asm/apic.h>
#include <asm/apicdef.h>
#include <asm/hw_irq.h>
#include <asm/i8253.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/tsc.h>
#include <asm/vmi.h>
#include <asm/vmi_time.h>
#include <asm/x86_init.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/timex.h>

extern "C" {
// Runs timekeeping from the VMI ROM's counters and alarm. vmi_time_install redirects the
// platform's timer hooks here, and those hooks then set up an alarm device on each CPU as it comes
// up. Both alarm programming and cancelling pass vmi_wiring, which vmi_time_bsp_init switches to
// the local APIC wiring while the clock events are suspended. An expiry comes in as interrupt 0
// and goes to the device of the CPU that took it. The clock source is registered separately, by an
// initcall.
u32 vmi_wiring;
}

namespace {
// Each CPU's alarm device, in place of its local APIC timer's.
DEFINE_PER_CPU(clock_event_device, vmi_events);

u64 vmi_timer_frequency(void) { return vmi_timer_ops.get_cycle_frequency(); }
u64 vmi_counter(int counter) { return vmi_timer_ops.get_cycle_counter(counter); }

// The alarm's counter is the one its wiring names: the real cycles. Available cycles lag them
// by the time the guest did not run, so an expiry in those terms would already be past.
u64 vmi_alarm_counter(void) { return vmi_counter((int)(vmi_wiring & 0xff)); }

// Ignores the time it is given and returns 0; vmi_time_install also sets no_sync_cmos_clock, so no
// periodic write-back is asked for.
int vmi_set_wallclock(unsigned long) { return 0; }

// The ROM's nanoseconds are cut to whole seconds, dropping the fraction.
unsigned long vmi_get_wallclock(void) { return (unsigned long)div_u64(vmi_timer_ops.get_wallclock(), NSEC_PER_SEC); }

unsigned long long __regparm3 vmi_sched_clock(void)
{
	unsigned long flags;
	local_irq_save(flags);
	// With interrupts off, the counter read and its conversion happen on one CPU with nothing in
	// between.
	unsigned long long ns = tsc_cycles_to_ns(vmi_counter(VMI_CYCLES_AVAILABLE));
	local_irq_restore(flags);
	return ns;
}

clocksource clocksource_vmi;

// Never behind what timekeeping already read.
cycle_t read_real_cycles(clocksource *)
{
	cycle_t ret = vmi_counter(VMI_CYCLES_REAL);
	// If cycle_last is 1000 and the counter reads 990, this returns 1000: the unsigned difference
	// is then 0, not a huge forward jump.
	return ret > clocksource_vmi.cycle_last ? ret : clocksource_vmi.cycle_last;
}

void vmi_timer_set_mode(clock_event_mode mode, clock_event_device *evt)
{
	BUG_ON(!irqs_disabled());
	switch (mode) {
	case CLOCK_EVT_MODE_ONESHOT:
	case CLOCK_EVT_MODE_RESUME:
		break;
	case CLOCK_EVT_MODE_PERIODIC: {
		// The period is in cycles per tick: at 2 GHz and HZ 250 it is 8,000,000. The first expiry
		// is the current count, so ticking starts at once.
		u64 period = div_u64(vmi_timer_frequency(), HZ);
		vmi_timer_ops.set_alarm(vmi_wiring | VMI_ALARM_IS_PERIODIC, vmi_alarm_counter(), period);
		break;
	}
	case CLOCK_EVT_MODE_UNUSED:
	case CLOCK_EVT_MODE_SHUTDOWN:
		// evt->mode still holds the mode being left, which tells which alarm to cancel. The
		// periodic flag has to match the one the alarm was set with.
		if (evt->mode == CLOCK_EVT_MODE_PERIODIC)
			vmi_timer_ops.cancel_alarm(vmi_wiring | VMI_ALARM_IS_PERIODIC);
		else if (evt->mode == CLOCK_EVT_MODE_ONESHOT)
			vmi_timer_ops.cancel_alarm(vmi_wiring);
		break;
	}
}

int vmi_timer_next_event(unsigned long delta, clock_event_device *evt)
{
	BUG_ON(evt->mode != CLOCK_EVT_MODE_ONESHOT);
	// The ROM takes an absolute expiry, so the delta is added to the current count; period 0 makes
	// the alarm fire once.
	vmi_timer_ops.set_alarm(vmi_wiring, vmi_alarm_counter() + delta, 0);
	return 0;
}

irqreturn_t vmi_timer_interrupt(int, void *)
{
	// All CPUs share interrupt 0 and its action, so the device is found through the per-CPU
	// variable, not through the handler's argument.
	clock_event_device *evt = &__get_cpu_var(vmi_events);
	evt->event_handler(evt);
	return IRQ_HANDLED;
}

irqaction vmi_clock_action = {
	.handler = vmi_timer_interrupt,
	.flags = IRQF_DISABLED | IRQF_NOBALANCING | IRQF_TIMER,
	.name = "vmi-timer",
};

unsigned int startup_timer_irq(unsigned int)
{
	// Read before the write, so that the result tells whether a delivery was pending earlier.
	// Writing the bare vector also clears the mask bit.
	u32 old = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, VMI_TIMER_VECTOR);
	return old & APIC_SEND_PENDING;
}

void mask_timer_irq(unsigned int) { apic_write(APIC_LVTT, apic_read(APIC_LVTT) | APIC_LVT_MASKED); }
void unmask_timer_irq(unsigned int) { apic_write(APIC_LVTT, apic_read(APIC_LVTT) & ~APIC_LVT_MASKED); }
void ack_timer_irq(unsigned int) { apic_write(APIC_EOI, 0); }

irq_chip vmi_chip = {
	.name = "VMI-LOCAL",
	.startup = startup_timer_irq,
	.ack = ack_timer_irq,
	.mask = mask_timer_irq,
	.unmask = unmask_timer_irq,
};

// One cycle-counting device per CPU: its mult from the cycles per millisecond.
void vmi_time_init_clockevent(void)
{
	int cpu = smp_processor_id();
	clock_event_device *evt = &per_cpu(vmi_events, cpu);
	u64 cycles_per_msec = div_u64(vmi_timer_frequency(), 1000);
	*evt = clock_event_device{};
	evt->name = "vmi-timer";
	evt->features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT;
	evt->shift = 22;
	evt->rating = 1000;
	evt->set_next_event = vmi_timer_next_event;
	evt->set_mode = vmi_timer_set_mode;
	// Cycles are ns * mult >> shift. At 2 GHz cycles_per_msec is 2,000,000 and mult is 8,388,608,
	// or 2 << 22, so 1000 ns become 2000 cycles. The shift must be set before this line, and both
	// before the delta limits below, which are converted with them.
	evt->mult = (unsigned long)div_u64(cycles_per_msec << evt->shift, 1000000);
	evt->max_delta_ns = clockevent_delta2ns(~0UL, evt);
	evt->min_delta_ns = clockevent_delta2ns(1, evt);
	evt->cpumask = cpumask_of((unsigned)cpu);
	printk(KERN_WARNING "vmi: registering clock event %s. mult=%lu shift=%u\n", evt->name, evt->mult,
	       (unsigned)evt->shift);
	// Registration comes last because the clock-event core may set the device's mode and program
	// it immediately.
	clockevents_register_device(evt);
}
}

extern "C" {

unsigned long vmi_tsc_khz(void) { return (unsigned long)div_u64(vmi_timer_frequency(), 1000); }

void vmi_time_init(void)
{
	outb_p(0x3a, PIT_MODE);  // channel 0 in one-shot mode 5: no more periodic ticks
	vmi_time_init_clockevent();
	setup_irq(0, &vmi_clock_action);
	// Covers every possible CPU, not just those running: vmi_time_ap_init leaves this table alone,
	// and without the entry the alarm's vector would not lead to interrupt 0.
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		if (cpu_possible(cpu))
			per_cpu(vector_irq, cpu)[VMI_TIMER_VECTOR] = 0;
	}
}

void vmi_time_bsp_init(void)
{
	// The device is stopped under the old wiring and restarted under the new one. Changing
	// vmi_wiring while an alarm is pending would make a later cancel name a different wiring from
	// the one it was set with.
	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, nullptr);
	// No timer interrupt may arrive while the chip, the wiring and the APIC entry disagree.
	local_irq_disable();
	set_irq_chip_and_handler_name(0, &vmi_chip, handle_percpu_irq, "lvtt");
	vmi_wiring = VMI_ALARM_WIRED_LVTT;
	apic_write(APIC_LVTT, VMI_TIMER_VECTOR);
	local_irq_enable();
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
}

// Relies on the boot CPU having already chosen vmi_wiring and given interrupt 0 its chip and
// action; only the device and the APIC entry are per CPU.
void vmi_time_ap_init(void)
{
	vmi_time_init_clockevent();
	apic_write(APIC_LVTT, VMI_TIMER_VECTOR);
}

void vmi_time_install(void)
{
	x86_init.timers.timer_init = vmi_time_init;
	x86_init.timers.setup_percpu_clockev = vmi_time_bsp_init;
	x86_cpuinit.setup_percpu_clockev = vmi_time_ap_init;
	pv_time_ops.sched_clock = vmi_sched_clock;
	x86_platform.calibrate_tsc = vmi_tsc_khz;
	x86_platform.get_wallclock = vmi_get_wallclock;
	x86_platform.set_wallclock = vmi_set_wallclock;
	no_sync_cmos_clock = 1;
}

int init_vmi_clocksource(void)
{
	// The initcall runs whether or not vmi_time_install did, so a missing ROM hook is a normal
	// case and returns 0.
	if (!vmi_timer_ops.get_cycle_frequency)
		return 0;
	u64 khz = div_u64(vmi_timer_frequency(), 1000);
	clocksource_vmi = clocksource{};
	clocksource_vmi.name = "vmi-timer";
	clocksource_vmi.rating = 450;
	clocksource_vmi.read = read_real_cycles;
	clocksource_vmi.mask = CLOCKSOURCE_MASK(64);
	clocksource_vmi.shift = 22;
	clocksource_vmi.flags = CLOCK_SOURCE_IS_CONTINUOUS;
	// Nanoseconds are cycles * mult >> 22. For khz 2,000,000 mult is 2,097,152, half of 1 << 22,
	// giving 0.5 ns per cycle. Adding khz / 2 rounds to nearest, and a zero khz skips the division
	// and, below, the registration.
	clocksource_vmi.mult = khz ? (u32)div_u64((1000000ULL << 22) + khz / 2, (u32)khz) : 0;
	printk(KERN_WARNING "vmi: registering clock source khz=%lld\n", (long long)khz);
	return khz ? clocksource_register(&clocksource_vmi) : 0;
}
device_initcall(init_vmi_clocksource);
}
