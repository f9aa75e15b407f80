// Time under Xen: the clock source read from the vcpu's time record, one-shot timers programmed
// by hypercall and delivered as the per-CPU timer VIRQ, the wall clock from the shared-info
// page, and stolen and idle time from the runstate Xen keeps for each vcpu.
#include <asm/cpufeature.h>
#include <asm/paravirt.h>
#include <asm/x86_init.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/pvclock.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

#define NS_PER_TICK (NSEC_PER_SEC / HZ)

namespace {

DEFINE_PER_CPU(vcpu_runstate_info, xen_runstate);
DEFINE_PER_CPU(vcpu_runstate_info, runstate_snapshot);
DEFINE_PER_CPU(s64, residual_stolen);
DEFINE_PER_CPU(s64, residual_blocked);

// Xen may update the record between two halves of a 64-bit read.
u64 read_u64_once(const volatile u64 *p)
{
	const volatile u32 *w = (const volatile u32 *)p;
	u32 hi, lo;
	do {
		hi = w[1];
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		lo = w[0];
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (hi != w[1]);
	return ((u64)hi << 32) | lo;
}

// A copy of this CPU's runstate that Xen did not change halfway.
void get_runstate_snapshot(vcpu_runstate_info *res)
{
	const vcpu_runstate_info *state = &__get_cpu_var(xen_runstate);
	u64 entry;
	do {
		entry = read_u64_once(&state->state_entry_time);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		memcpy(res, state, sizeof(*res));
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (read_u64_once(&state->state_entry_time) != entry);
}

// Whole ticks of ns plus what was carried over; the rest is carried to the next interrupt.
unsigned long whole_ticks(s64 ns, s64 *residual)
{
	ns += *residual;
	if (ns < 0)
		ns = 0;
	u64 rem;
	unsigned long ticks = iter_div_u64_rem((u64)ns, NS_PER_TICK, &rem);
	*residual = (s64)rem;
	return ticks;
}

void do_stolen_accounting(void)
{
	vcpu_runstate_info state;
	vcpu_runstate_info *snap = &__get_cpu_var(runstate_snapshot);
	get_runstate_snapshot(&state);
	WARN_ON(state.state != RUNSTATE_running);

	s64 runnable = (s64)(state.time[RUNSTATE_runnable] - snap->time[RUNSTATE_runnable]);
	s64 offline = (s64)(state.time[RUNSTATE_offline] - snap->time[RUNSTATE_offline]);
	s64 blocked = (s64)(state.time[RUNSTATE_blocked] - snap->time[RUNSTATE_blocked]);
	*snap = state;

	account_steal_ticks(whole_ticks(runnable + offline, &__get_cpu_var(residual_stolen)));
	account_idle_ticks(whole_ticks(blocked, &__get_cpu_var(residual_blocked)));
}

cycle_t xen_clocksource_get_cycles(clocksource *) { return xen_clocksource_read(); }

clocksource xen_clocksource = {
	.name = "xen",
	.rating = 400,
	.read = xen_clocksource_get_cycles,
	.mask = CLOCKSOURCE_MASK(64),
	.mult = 1 << 22,  // one cycle is one nanosecond
	.shift = 22,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

void xen_read_wallclock(timespec *ts)
{
	shared_info *s = HYPERVISOR_shared_info;
	// wc_version, wc_sec and wc_nsec have the wall-clock record's layout.
	auto *wall = (pvclock_wall_clock *)&s->wc_version;
	int cpu = get_cpu();
	pvclock_read_wallclock(wall, &per_cpu(xen_vcpu, cpu)->time, ts);
	put_cpu();
}

int stop_periodic(int cpu) { return HYPERVISOR_vcpu_op(VCPUOP_stop_periodic_timer, cpu, nullptr); }

int stop_singleshot(int cpu) { return HYPERVISOR_vcpu_op(VCPUOP_stop_singleshot_timer, cpu, nullptr); }

int xen_timerop_set_next_event(unsigned long delta, clock_event_device *evt)
{
	WARN_ON(evt->mode != CLOCK_EVT_MODE_ONESHOT);
	// A deadline already past fires at once.
	BUG_ON(HYPERVISOR_set_timer_op(xen_clocksource_read() + delta) < 0);
	return 0;
}

void xen_timerop_set_mode(clock_event_mode mode, clock_event_device *)
{
	switch (mode) {
	case CLOCK_EVT_MODE_PERIODIC:
		WARN_ON(1);  // no periodic timer through this interface
		break;
	case CLOCK_EVT_MODE_ONESHOT:
	case CLOCK_EVT_MODE_RESUME:
		break;
	case CLOCK_EVT_MODE_UNUSED:
	case CLOCK_EVT_MODE_SHUTDOWN:
		HYPERVISOR_set_timer_op(0);
		break;
	}
}

int xen_vcpuop_set_next_event(unsigned long delta, clock_event_device *evt)
{
	WARN_ON(evt->mode != CLOCK_EVT_MODE_ONESHOT);
	vcpu_set_singleshot_timer single = {xen_clocksource_read() + delta, VCPU_SSHOTTMR_future};
	int ret = HYPERVISOR_vcpu_op(VCPUOP_set_singleshot_timer, smp_processor_id(), &single);
	BUG_ON(ret != 0 && ret != -ETIME);
	return ret;  // -ETIME: the clock-event layer tries a later deadline
}

void xen_vcpuop_set_mode(clock_event_mode mode, clock_event_device *)
{
	int cpu = smp_processor_id();
	switch (mode) {
	case CLOCK_EVT_MODE_PERIODIC:
		WARN_ON(1);
		break;
	case CLOCK_EVT_MODE_ONESHOT:
		BUG_ON(stop_periodic(cpu));
		break;
	case CLOCK_EVT_MODE_UNUSED:
	case CLOCK_EVT_MODE_SHUTDOWN:
		BUG_ON(stop_singleshot(cpu) || stop_periodic(cpu));
		break;
	case CLOCK_EVT_MODE_RESUME:
		break;
	}
}

irqreturn_t xen_timer_interrupt(int, void *)
{
	clock_event_device *evt = &__get_cpu_var(xen_clock_events);
	irqreturn_t ret = IRQ_NONE;
	if (evt->event_handler) {
		evt->event_handler(evt);
		ret = IRQ_HANDLED;
	}
	do_stolen_accounting();
	return ret;
}

}  // namespace

extern "C" {

clock_event_device xen_timerop_clockevent = {
	.name = "xen",
	.features = CLOCK_EVT_FEAT_ONESHOT,
	.max_delta_ns = 0xffffffff,
	.min_delta_ns = 100000,
	.mult = 1,
	.shift = 0,
	.rating = 500,
	.set_next_event = xen_timerop_set_next_event,
	.set_mode = xen_timerop_set_mode,
};

clock_event_device xen_vcpuop_clockevent = {
	.name = "xen",
	.features = CLOCK_EVT_FEAT_ONESHOT,
	.max_delta_ns = 0xffffffff,
	.min_delta_ns = 100000,
	.mult = 1,
	.shift = 0,
	.rating = 500,
	.set_next_event = xen_vcpuop_set_next_event,
	.set_mode = xen_vcpuop_set_mode,
};

const clock_event_device *xen_clockevent = &xen_timerop_clockevent;
DEFINE_PER_CPU(clock_event_device, xen_clock_events);
// The timer interrupt's name, freed when the CPU goes.
DEFINE_PER_CPU(char *, xen_timer_name);

unsigned long long __regparm3 xen_clocksource_read(void)
{
	int cpu = get_cpu();
	u64 ret = pvclock_clocksource_read(&per_cpu(xen_vcpu, cpu)->time);
	put_cpu();
	return ret;
}

unsigned long xen_tsc_khz(void) { return pvclock_tsc_khz(&HYPERVISOR_shared_info->vcpu_info[0].time); }

unsigned long xen_get_wallclock(void)
{
	timespec ts;
	xen_read_wallclock(&ts);
	return (unsigned long)ts.tv_sec;
}

// The guest cannot set the host's clock.
int xen_set_wallclock(unsigned long) { return -1; }

bool xen_vcpu_stolen(int vcpu) { return per_cpu(xen_runstate, vcpu).state == RUNSTATE_runnable; }

void xen_setup_runstate_info(int cpu)
{
	vcpu_register_runstate_memory_area area = {&per_cpu(xen_runstate, cpu)};
	BUG_ON(HYPERVISOR_vcpu_op(VCPUOP_register_runstate_memory_area, cpu, &area));
}

void xen_setup_timer(int cpu)
{
	printk(KERN_INFO "installing Xen timer for CPU %d\n", cpu);
	char *name = kasprintf(GFP_KERNEL, "timer%d", cpu);
	per_cpu(xen_timer_name, cpu) = name;
	int irq = bind_virq_to_irqhandler(VIRQ_TIMER, cpu, xen_timer_interrupt,
					  IRQF_DISABLED | IRQF_PERCPU | IRQF_NOBALANCING | IRQF_TIMER | IRQF_NO_SUSPEND,
					  name ? name : "<timer kasprintf failed>", nullptr);
	clock_event_device *evt = &per_cpu(xen_clock_events, cpu);
	*evt = *xen_clockevent;
	evt->cpumask = cpumask_of(cpu);
	evt->irq = irq;
}

void xen_teardown_timer(int cpu)
{
	BUG_ON(cpu == 0);
	unbind_from_irqhandler(per_cpu(xen_clock_events, cpu).irq, nullptr);
	kfree(per_cpu(xen_timer_name, cpu));
	per_cpu(xen_timer_name, cpu) = nullptr;
}

void xen_setup_cpu_clockevents(void)
{
	int cpu = get_cpu();
	clockevents_register_device(&per_cpu(xen_clock_events, cpu));
	put_cpu();
}

void xen_timer_resume(void)
{
	pvclock_resume();
	if (xen_clockevent != &xen_vcpuop_clockevent)
		return;
	int cpu;
	for_each_online_cpu(cpu)
		BUG_ON(stop_periodic(cpu));
}

void xen_time_init(void)
{
	int cpu = smp_processor_id();
	clocksource_register(&xen_clocksource);

	if (stop_periodic(cpu) == 0) {
		// Xen's periodic 100 Hz tick is off: each CPU programs its own one-shot timer.
		printk(KERN_DEBUG "Xen: using vcpuop timer interface\n");
		xen_clockevent = &xen_vcpuop_clockevent;
	}

	timespec tp;
	xen_read_wallclock(&tp);
	xtime = tp;
	set_normalized_timespec(&wall_to_monotonic, -tp.tv_sec, -(s64)tp.tv_nsec);

	setup_force_cpu_cap(X86_FEATURE_TSC);

	xen_setup_runstate_info(cpu);
	xen_setup_timer(cpu);
	xen_setup_cpu_clockevents();
}

void xen_hvm_setup_cpu_clockevents(void)
{
	int cpu = smp_processor_id();
	xen_setup_runstate_info(cpu);
	xen_setup_timer(cpu);
	xen_setup_cpu_clockevents();
}

// The clocks every kind of Xen guest reads from its time records.
static void install_clock_hooks(void)
{
	pv_time_ops.sched_clock = xen_clocksource_read;
	pv_time_ops.get_tsc_khz = nullptr;
	x86_platform.calibrate_tsc = xen_tsc_khz;
	x86_platform.get_wallclock = xen_get_wallclock;
	x86_platform.set_wallclock = xen_set_wallclock;
}

void xen_init_time_ops(void)
{
	install_clock_hooks();
	x86_init.timers.timer_init = xen_time_init;
	x86_init.timers.setup_percpu_clockev = x86_init_noop;
	x86_cpuinit.setup_percpu_clockev = x86_init_noop;
}

void xen_hvm_init_time_ops(void)
{
	// Without the callback vector the timer VIRQ has no way in.
	if (!xen_have_vector_callback)
		return;
	if (!xen_feature(XENFEAT_hvm_safe_pvclock)) {
		printk(KERN_INFO "Xen doesn't support pvclock on HVM,disable pv timer\n");
		return;
	}
	install_clock_hooks();
	x86_init.timers.setup_percpu_clockev = xen_time_init;
	x86_cpuinit.setup_percpu_clockev = xen_hvm_setup_cpu_clockevents;
}

}  // extern "C"
