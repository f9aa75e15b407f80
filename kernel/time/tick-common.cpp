// The tick devices: each CPU's best timer, chosen as devices register, and the periodic
// tick it delivers (natively, or emulated in one-shot mode).
#include <asm/irq_regs.h>
#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/cpumask.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/profile.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>

// Gives each CPU a tick device and drives the periodic tick from it. Clock event notifications
// enter through tick_notify; a new device goes to tick_check_new_device, which makes it this CPU's
// tick device or offers it to the broadcast code. Its interrupts then reach tick_handle_periodic,
// where the CPU named by tick_do_timer_cpu also advances jiffies. Device changes are made under
// tick_device_lock, while tick_next_period moves under xtime_lock as ticks arrive.
DEFINE_PER_CPU(tick_device, tick_cpu_device);

extern "C" {
// TICK_DO_TIMER_BOOT until the first tick device is set up, then a CPU number, or
// TICK_DO_TIMER_NONE if a handover finds no CPU online.
int tick_do_timer_cpu = TICK_DO_TIMER_BOOT;
ktime_t tick_next_period;
ktime_t tick_period;
DEFINE_SPINLOCK(tick_device_lock);
}

// One tick: 10^9 / 250 ns exactly.
static constexpr ktime_t TICK_PERIOD_NS = NSEC_PER_SEC / HZ;

static int tick_is_user_mode(void)
{
	pt_regs *regs = get_irq_regs();
	// The low two bits of cs are the privilege level: 0x33 gives 3, user mode, and 0x10 gives 0,
	// kernel. Without saved registers the tick counts as kernel time.
	return regs && (regs->cs & 3) == 3;
}

static void tick_periodic(int cpu)
{
	// Just one CPU advances global time; if four did, jiffies would run four times too fast. The
	// accounting below is done on whichever CPU ticks.
	if (tick_do_timer_cpu == cpu) {
		write_seqlock(&xtime_lock);
		tick_next_period += tick_period;
		do_timer(1);
		write_sequnlock(&xtime_lock);
	}

	update_process_times(tick_is_user_mode());
	profile_tick(CPU_PROFILING);
}

extern "C" {

tick_device *tick_get_device(int cpu)
{
	return &per_cpu(tick_cpu_device, cpu);
}

int tick_is_oneshot_available(void)
{
	clock_event_device *dev = __get_cpu_var(tick_cpu_device).evtdev;
	return dev && (dev->features & CLOCK_EVT_FEAT_ONESHOT);
}

void tick_handle_periodic(clock_event_device *dev)
{
	int cpu = smp_processor_id();

	tick_periodic(cpu);

	if (dev->mode != CLOCK_EVT_MODE_ONESHOT)
		return;

	// The period emulated in one-shot mode: program the next one, catching up missed ones
	// only where the clock source can tell that they passed.
	ktime_t next = dev->next_event + tick_period;
	for (;;) {
		if (!clockevents_program_event(dev, next, ktime_get()))
			return;
		// With a 4 ms period, next_event at 8 ms and the time now 17 ms, 12 and 16 ms fail and run
		// a tick each, then 20 ms is programmed: three ticks in all, counting the one on entry.
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
		next += tick_period;
	}
}

void tick_setup_periodic(clock_event_device *dev, int broadcast)
{
	dev->event_handler = broadcast ? tick_handle_periodic_broadcast : tick_handle_periodic;

	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return;

	// Once broadcast is one-shot, even periodic hardware is programmed tick by tick, which keeps
	// next_event current for the broadcast code that reads it.
	if ((dev->features & CLOCK_EVT_FEAT_PERIODIC) && !tick_broadcast_oneshot_active()) {
		clockevents_set_mode(dev, CLOCK_EVT_MODE_PERIODIC);
		return;
	}

	unsigned seq;
	ktime_t next;
	// The CPU keeping time may move tick_next_period during the read; the retry yields a
	// consistent value.
	do {
		seq = read_seqbegin(&xtime_lock);
		next = tick_next_period;
	} while (read_seqretry(&xtime_lock, seq));

	clockevents_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	for (;;) {
		if (!clockevents_program_event(dev, next, ktime_get()))
			return;
		// Periods already past are skipped without a tick, unlike in tick_handle_periodic: the
		// device is only starting.
		next += tick_period;
	}
}
}

static void tick_setup_device(tick_device *td, clock_event_device *newdev, int cpu,
			      const cpumask *cpumask)
{
	void (*handler)(clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		// The first device of the first CPU decides who keeps time.
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT) {
			tick_do_timer_cpu = cpu;
			tick_next_period = ktime_get();
			tick_period = TICK_PERIOD_NS;
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		// The handler and pending event are kept so that a device in one-shot mode can be replaced
		// without losing either. The old device gets a handler that does nothing, in case it still
		// fires.
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}

	td->evtdev = newdev;

	if (!cpumask_equal(newdev->cpumask, cpumask))
		irq_set_affinity((unsigned)newdev->irq, cpumask);

	if (tick_device_uses_broadcast(newdev, cpu))
		return;

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

// A new device: this CPU's tick device if it is better, else perhaps the broadcast device.
static int tick_check_new_device(clock_event_device *newdev)
{
	int cpu = smp_processor_id();
	int ret = NOTIFY_OK;
	unsigned long flags;

	spin_lock_irqsave(&tick_device_lock, flags);

	if (!cpumask_test_cpu(cpu, newdev->cpumask))
		goto out_bc;

	{
		tick_device *td = &per_cpu(tick_cpu_device, cpu);
		clock_event_device *curdev = td->evtdev;

		// A device that is not this CPU's own serves only where its interrupt can follow
		// the CPU, and never in place of a per-CPU device.
		if (!cpumask_equal(newdev->cpumask, cpumask_of(cpu))) {
			if (!irq_can_set_affinity((unsigned)newdev->irq))
				goto out_bc;
			if (curdev && cpumask_equal(curdev->cpumask, cpumask_of(cpu)))
				goto out_bc;
		}

		if (curdev) {
			// One-shot ability outranks rating: a periodic-only device rated 250 does not replace
			// a one-shot device rated 100. After that the rating must be strictly higher.
			if ((curdev->features & CLOCK_EVT_FEAT_ONESHOT) &&
			    !(newdev->features & CLOCK_EVT_FEAT_ONESHOT))
				goto out_bc;
			if (curdev->rating >= newdev->rating)
				goto out_bc;
		}

		// The broadcast device taken as tick device is not given back.
		if (curdev && tick_is_broadcast_device(curdev)) {
			clockevents_shutdown(curdev);
			// Passing null to the exchange below keeps the old device from being released while
			// tick_broadcast_device still points to it.
			curdev = nullptr;
		}
		clockevents_exchange_device(curdev, newdev);
		tick_setup_device(td, newdev, cpu, cpumask_of(cpu));
		if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
			tick_oneshot_notify();

		spin_unlock_irqrestore(&tick_device_lock, flags);
		return NOTIFY_STOP;
	}

out_bc:
	if (tick_check_broadcast_device(newdev))
		ret = NOTIFY_STOP;

	spin_unlock_irqrestore(&tick_device_lock, flags);
	return ret;
}

// The do-timer duty leaves a dying CPU for the first online one.
static void tick_handover_do_timer(int *cpup)
{
	// Without this step jiffies would stop with the CPU that advanced them.
	if (*cpup == tick_do_timer_cpu) {
		int cpu = (int)cpumask_first(cpu_online_mask);
		tick_do_timer_cpu = (cpu < nr_cpu_ids) ? cpu : TICK_DO_TIMER_NONE;
	}
}

static void tick_shutdown(unsigned int *cpup)
{
	tick_device *td = &per_cpu(tick_cpu_device, *cpup);
	unsigned long flags;

	spin_lock_irqsave(&tick_device_lock, flags);
	td->mode = TICKDEV_MODE_PERIODIC;
	if (clock_event_device *dev = td->evtdev) {
		// The field is written directly, so no mode change is requested here from a device whose
		// CPU is gone.
		dev->mode = CLOCK_EVT_MODE_UNUSED;
		clockevents_exchange_device(dev, nullptr);
		td->evtdev = nullptr;
	}
	spin_unlock_irqrestore(&tick_device_lock, flags);
}

static void tick_suspend(void)
{
	tick_device *td = &__get_cpu_var(tick_cpu_device);
	unsigned long flags;

	spin_lock_irqsave(&tick_device_lock, flags);
	if (td->evtdev)
		clockevents_shutdown(td->evtdev);
	spin_unlock_irqrestore(&tick_device_lock, flags);
}

static void tick_resume(void)
{
	tick_device *td = &__get_cpu_var(tick_cpu_device);
	unsigned long flags;
	// Runs before tick_device_lock is taken, and its result decides below whether this CPU's own
	// device is started again.
	int broadcast = tick_resume_broadcast();

	spin_lock_irqsave(&tick_device_lock, flags);
	if (td->evtdev) {
		clockevents_set_mode(td->evtdev, CLOCK_EVT_MODE_RESUME);
		if (!broadcast) {
			if (td->mode == TICKDEV_MODE_PERIODIC)
				tick_setup_periodic(td->evtdev, 0);
			else
				tick_resume_oneshot();
		}
	}
	spin_unlock_irqrestore(&tick_device_lock, flags);
}

// The type behind dev depends on reason: the new device for ADD, a pointer to a CPU number where a
// CPU is concerned. Only ADD can return something other than NOTIFY_OK.
static int tick_notify(notifier_block *, unsigned long reason, void *dev)
{
	switch (reason) {
	case CLOCK_EVT_NOTIFY_ADD:
		return tick_check_new_device((clock_event_device *)dev);
	case CLOCK_EVT_NOTIFY_BROADCAST_ON:
	case CLOCK_EVT_NOTIFY_BROADCAST_OFF:
	case CLOCK_EVT_NOTIFY_BROADCAST_FORCE:
		tick_broadcast_on_off(reason, (int *)dev);
		break;
	case CLOCK_EVT_NOTIFY_BROADCAST_ENTER:
	case CLOCK_EVT_NOTIFY_BROADCAST_EXIT:
		tick_broadcast_oneshot_control(reason);
		break;
	case CLOCK_EVT_NOTIFY_CPU_DYING:
		tick_handover_do_timer((int *)dev);
		break;
	case CLOCK_EVT_NOTIFY_CPU_DEAD:
		// The masks are cleared before tick_shutdown sets evtdev to null, because the broadcast
		// handlers follow that pointer for CPUs in the masks.
		tick_shutdown_broadcast_oneshot((unsigned int *)dev);
		tick_shutdown_broadcast((unsigned int *)dev);
		tick_shutdown((unsigned int *)dev);
		break;
	case CLOCK_EVT_NOTIFY_SUSPEND:
		tick_suspend();
		tick_suspend_broadcast();
		break;
	case CLOCK_EVT_NOTIFY_RESUME:
		tick_resume();
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static notifier_block tick_notifier = {
	.notifier_call = tick_notify,
	.next = nullptr,
	.priority = 0,
};

extern "C" void tick_init(void)
{
	clockevents_register_notifier(&tick_notifier);
}
