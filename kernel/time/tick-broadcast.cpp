// The broadcast device: a timer that keeps running in deep idle states and wakes the CPUs
// whose own tick devices stop there.
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>

extern "C" {
// Keeps ticks coming to CPUs that cannot rely on their own timer, through one shared device with
// two modes. In periodic mode tick_broadcast_mask names the CPUs served, and a broadcast tick goes
// to those of them that are online. After tick_broadcast_switch_to_oneshot, CPUs entering deep
// idle join tick_broadcast_oneshot_mask, the device is programmed for the earliest of their
// next_event values, and its handler passes expired events on. Mask changes are made under
// tick_broadcast_lock. It nests inside tick_device_lock, as on the path from
// tick_check_new_device, so code holding it must not take tick_device_lock.
tick_device tick_broadcast_device;
cpumask tick_broadcast_mask;
cpumask tick_broadcast_oneshot_mask;
// Set by a FORCE request and not cleared here: from then on OFF requests leave the mask alone.
int tick_broadcast_force;
DEFINE_SPINLOCK(tick_broadcast_lock);
}

// Scratch set, used under tick_broadcast_lock.
static cpumask tmpmask;

static void tick_broadcast_start_periodic(clock_event_device *bc)
{
	if (bc)
		tick_setup_periodic(bc, 1);
}

static void tick_broadcast_setup_oneshot(clock_event_device *bc);

// Runs the handler of the current CPU if it is in the set and wakes the others.
static void tick_do_broadcast(cpumask *mask)
{
	int cpu = smp_processor_id();

	// The caller holds tick_broadcast_lock, so the handler called here must not take it again.
	// Clearing our own bit first leaves just the CPUs that need a wake-up.
	if (cpumask_test_cpu(cpu, mask)) {
		cpumask_clear_cpu(cpu, mask);
		tick_device *td = &per_cpu(tick_cpu_device, cpu);
		td->evtdev->event_handler(td->evtdev);
	}

	if (!cpumask_empty(mask)) {
		// One call through the first remaining CPU's device serves the whole set, so a CPU in the
		// set must have a tick device.
		tick_device *td = &per_cpu(tick_cpu_device, cpumask_first(mask));
		td->evtdev->broadcast(mask);
	}
}

static void tick_do_periodic_broadcast(void)
{
	spin_lock(&tick_broadcast_lock);
	// The scratch copy is needed because tick_do_broadcast clears bits in the set it is given;
	// tick_broadcast_mask itself has to survive for the next tick.
	cpumask_and(&tmpmask, cpu_online_mask, &tick_broadcast_mask);
	tick_do_broadcast(&tmpmask);
	spin_unlock(&tick_broadcast_lock);
}

static int tick_broadcast_set_event(ktime_t expires, int force)
{
	return tick_dev_program_event(tick_broadcast_device.evtdev, expires, force);
}

extern "C" {

tick_device *tick_get_broadcast_device(void) { return &tick_broadcast_device; }
cpumask *tick_get_broadcast_mask(void) { return &tick_broadcast_mask; }
cpumask *tick_get_broadcast_oneshot_mask(void) { return &tick_broadcast_oneshot_mask; }

int tick_is_broadcast_device(clock_event_device *dev)
{
	return dev && tick_broadcast_device.evtdev == dev;
}

int tick_broadcast_oneshot_active(void)
{
	return tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT;
}

int tick_check_broadcast_device(clock_event_device *dev)
{
	clock_event_device *cur = tick_broadcast_device.evtdev;
	// On equal rating the current device stays: 100 does not replace 100, 110 does. A device that
	// stops in deep idle could not wake others from it, so it is refused whatever its rating.
	if ((cur && cur->rating >= dev->rating) || (dev->features & CLOCK_EVT_FEAT_C3STOP))
		return 0;

	clockevents_exchange_device(nullptr, dev);
	tick_broadcast_device.evtdev = dev;
	// CPUs with placeholder devices may have joined the mask before there was a broadcast device;
	// their ticks start now.
	if (!cpumask_empty(&tick_broadcast_mask))
		tick_broadcast_start_periodic(dev);
	return 1;
}

// Returns 1 when broadcast ticks replace the new device, so the caller must not program it. A real
// device with C3STOP gets 0 and leaves both masks as they are.
int tick_device_uses_broadcast(clock_event_device *dev, int cpu)
{
	unsigned long flags;
	int ret = 0;

	spin_lock_irqsave(&tick_broadcast_lock, flags);
	if (dev->features & CLOCK_EVT_FEAT_DUMMY) {
		// A placeholder device: the broadcast device ticks for this CPU.
		dev->event_handler = tick_handle_periodic;
		cpumask_set_cpu((unsigned)cpu, &tick_broadcast_mask);
		tick_broadcast_start_periodic(tick_broadcast_device.evtdev);
		ret = 1;
	} else if (!(dev->features & CLOCK_EVT_FEAT_C3STOP)) {
		int c = smp_processor_id();
		cpumask_clear_cpu((unsigned)c, &tick_broadcast_mask);
		cpumask_clear_cpu((unsigned)c, &tick_broadcast_oneshot_mask);
	}
	spin_unlock_irqrestore(&tick_broadcast_lock, flags);
	return ret;
}

void tick_handle_periodic_broadcast(clock_event_device *dev)
{
	tick_do_periodic_broadcast();

	if (dev->mode == CLOCK_EVT_MODE_PERIODIC)
		return;

	ktime_t next = dev->next_event;
	// Without hardware reload the next period is programmed by hand, with one extra broadcast for
	// each period already past. With a 4 ms period, next_event at 8 ms and the time now 13 ms, 12
	// ms fails and is broadcast at once, then 16 ms is programmed.
	for (;;) {
		next += tick_period;
		if (!clockevents_program_event(dev, next, ktime_get()))
			return;
		tick_do_periodic_broadcast();
	}
}

// The mask bit and device changed are those of the CPU running this; *oncpu is used for the online
// check alone.
void tick_broadcast_on_off(unsigned long reason, int *oncpu)
{
	if (!cpumask_test_cpu((unsigned)*oncpu, cpu_online_mask)) {
		printk(KERN_ERR "tick-broadcast: ignoring broadcast for offline CPU #%d\n", *oncpu);
		return;
	}

	unsigned long flags;
	spin_lock_irqsave(&tick_broadcast_lock, flags);

	int cpu = smp_processor_id();
	tick_device *td = &per_cpu(tick_cpu_device, cpu);
	clock_event_device *dev = td->evtdev;
	clock_event_device *bc = tick_broadcast_device.evtdev;

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_C3STOP) ||
	    (dev->features & CLOCK_EVT_FEAT_DUMMY))
		goto out;

	{
		// Remembered so that the broadcast device is touched only when the mask goes from empty to
		// non-empty or back, not for each CPU that joins or leaves.
		bool was_empty = cpumask_empty(&tick_broadcast_mask);

		switch (reason) {
		case CLOCK_EVT_NOTIFY_BROADCAST_ON:
		case CLOCK_EVT_NOTIFY_BROADCAST_FORCE:
			if (!cpumask_test_cpu((unsigned)cpu, &tick_broadcast_mask)) {
				cpumask_set_cpu((unsigned)cpu, &tick_broadcast_mask);
				// In periodic mode the broadcast device now ticks for this CPU, and its own device
				// would tick a second time. In one-shot mode the device runs on until the CPU
				// enters deep idle.
				if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
					clockevents_shutdown(dev);
			}
			if (reason == CLOCK_EVT_NOTIFY_BROADCAST_FORCE)
				tick_broadcast_force = 1;
			break;
		case CLOCK_EVT_NOTIFY_BROADCAST_OFF:
			if (!tick_broadcast_force &&
			    cpumask_test_cpu((unsigned)cpu, &tick_broadcast_mask)) {
				cpumask_clear_cpu((unsigned)cpu, &tick_broadcast_mask);
				if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
					tick_setup_periodic(dev, 0);
			}
			break;
		}

		if (cpumask_empty(&tick_broadcast_mask)) {
			if (!was_empty && bc)
				clockevents_shutdown(bc);
		} else if (was_empty) {
			if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
				tick_broadcast_start_periodic(bc);
			else
				tick_broadcast_setup_oneshot(bc);
		}
	}
out:
	spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

void tick_shutdown_broadcast(unsigned int *cpup)
{
	unsigned long flags;

	spin_lock_irqsave(&tick_broadcast_lock, flags);
	clock_event_device *bc = tick_broadcast_device.evtdev;
	cpumask_clear_cpu(*cpup, &tick_broadcast_mask);
	if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC && bc &&
	    cpumask_empty(&tick_broadcast_mask))
		clockevents_shutdown(bc);
	spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

void tick_suspend_broadcast(void)
{
	unsigned long flags;

	spin_lock_irqsave(&tick_broadcast_lock, flags);
	if (clock_event_device *bc = tick_broadcast_device.evtdev)
		clockevents_shutdown(bc);
	spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

int tick_resume_broadcast(void)
{
	unsigned long flags;
	int broadcast = 0;

	spin_lock_irqsave(&tick_broadcast_lock, flags);
	clock_event_device *bc = tick_broadcast_device.evtdev;
	if (bc) {
		clockevents_set_mode(bc, CLOCK_EVT_MODE_RESUME);
		switch (tick_broadcast_device.mode) {
		case TICKDEV_MODE_PERIODIC:
			if (!cpumask_empty(&tick_broadcast_mask))
				tick_broadcast_start_periodic(bc);
			// Tells tick_resume whether this CPU gets its ticks by broadcast, in which case its
			// own device is not restarted.
			broadcast = cpumask_test_cpu((unsigned)smp_processor_id(), &tick_broadcast_mask);
			break;
		case TICKDEV_MODE_ONESHOT:
			clockevents_set_mode(bc, CLOCK_EVT_MODE_ONESHOT);
			break;
		}
	}
	spin_unlock_irqrestore(&tick_broadcast_lock, flags);
	return broadcast;
}

void tick_handle_oneshot_broadcast(clock_event_device *dev)
{
	spin_lock(&tick_broadcast_lock);
	// KTIME_MAX stands for nothing programmed. If the loop finds no later event it stays, and the
	// next CPU to enter idle with a real event sees its own as earlier and programs the device.
	dev->next_event = KTIME_MAX;
	for (;;) {
		ktime_t next_event = KTIME_MAX;
		ktime_t now = ktime_get();
		cpumask_clear(&tmpmask);

		unsigned cpu;
		for_each_cpu(cpu, &tick_broadcast_oneshot_mask) {
			tick_device *td = &per_cpu(tick_cpu_device, cpu);
			// With now at 120, a CPU due at 100 is woken and one due at 250 sets next_event to
			// 250. Bits stay in the one-shot mask until the CPU itself leaves idle. If 250 passes
			// before it is programmed, the call fails and the rescan finds that CPU expired.
			if (td->evtdev->next_event <= now)
				cpumask_set_cpu(cpu, &tmpmask);
			else if (td->evtdev->next_event < next_event)
				next_event = td->evtdev->next_event;
		}

		tick_do_broadcast(&tmpmask);

		// Nothing left, or the next event is programmed in the future.
		if (next_event == KTIME_MAX || !tick_broadcast_set_event(next_event, 0))
			break;
	}
	spin_unlock(&tick_broadcast_lock);
}

void tick_broadcast_oneshot_control(unsigned long reason)
{
	if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
		return;

	unsigned long flags;
	spin_lock_irqsave(&tick_broadcast_lock, flags);

	clock_event_device *bc = tick_broadcast_device.evtdev;
	int cpu = smp_processor_id();
	clock_event_device *dev = per_cpu(tick_cpu_device, cpu).evtdev;

	if (dev && (dev->features & CLOCK_EVT_FEAT_C3STOP)) {
		if (reason == CLOCK_EVT_NOTIFY_BROADCAST_ENTER) {
			if (!cpumask_test_cpu((unsigned)cpu, &tick_broadcast_oneshot_mask)) {
				cpumask_set_cpu((unsigned)cpu, &tick_broadcast_oneshot_mask);
				clockevents_set_mode(dev, CLOCK_EVT_MODE_SHUTDOWN);
				// The device is only ever moved earlier here: a CPU due at 5 ms replaces an 8 ms
				// event, but not one at 3 ms, since the handler at 3 ms rescans the mask and
				// programs 5 ms.
				if (bc && dev->next_event < bc->next_event)
					tick_broadcast_set_event(dev->next_event, 1);
			}
		} else if (cpumask_test_cpu((unsigned)cpu, &tick_broadcast_oneshot_mask)) {
			cpumask_clear_cpu((unsigned)cpu, &tick_broadcast_oneshot_mask);
			clockevents_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
			// The device was shut down on entry, so its pending event must be programmed again;
			// KTIME_MAX means there is none.
			if (dev->next_event != KTIME_MAX)
				tick_program_event(dev->next_event, 1);
		}
	}
	spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

void tick_check_oneshot_broadcast(int cpu)
{
	// The mask bit stays set, so the later exit notification still clears it and reprograms the
	// event.
	if (cpumask_test_cpu((unsigned)cpu, &tick_broadcast_oneshot_mask)) {
		tick_device *td = &per_cpu(tick_cpu_device, cpu);
		clockevents_set_mode(td->evtdev, CLOCK_EVT_MODE_ONESHOT);
	}
}

void tick_broadcast_switch_to_oneshot(void)
{
	unsigned long flags;

	spin_lock_irqsave(&tick_broadcast_lock, flags);
	tick_broadcast_device.mode = TICKDEV_MODE_ONESHOT;
	tick_broadcast_setup_oneshot(tick_broadcast_device.evtdev);
	spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

void tick_shutdown_broadcast_oneshot(unsigned int *cpup)
{
	unsigned long flags;

	spin_lock_irqsave(&tick_broadcast_lock, flags);
	cpumask_clear_cpu(*cpup, &tick_broadcast_oneshot_mask);
	spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}
}

// Turns the broadcast device to one-shot once; the sleeping CPUs wait for the next tick.
static void tick_broadcast_setup_oneshot(clock_event_device *bc)
{
	// Callers hold tick_broadcast_lock, which also covers tmpmask. The handler doubles as the mark
	// that the switch is done, so repeated calls change nothing.
	if (!bc || bc->event_handler == tick_handle_oneshot_broadcast)
		return;

	bool was_periodic = bc->mode == CLOCK_EVT_MODE_PERIODIC;
	int cpu = smp_processor_id();

	bc->event_handler = tick_handle_oneshot_broadcast;
	clockevents_set_mode(bc, CLOCK_EVT_MODE_ONESHOT);
	tick_do_timer_cpu = cpu;

	cpumask_copy(&tmpmask, &tick_broadcast_mask);
	cpumask_clear_cpu((unsigned)cpu, &tmpmask);
	// These CPUs lived on the periodic broadcast that ends here. In the one-shot mask the handler
	// finds them, and the loop below gives them a next_event, as it would otherwise compare a
	// stale one.
	cpumask_or(&tick_broadcast_oneshot_mask, &tick_broadcast_oneshot_mask, &tmpmask);

	if (was_periodic && !cpumask_empty(&tmpmask)) {
		unsigned c;
		for_each_cpu(c, &tmpmask)
			per_cpu(tick_cpu_device, c).evtdev->next_event = tick_next_period;
		tick_broadcast_set_event(tick_next_period, 1);
	} else {
		bc->next_event = KTIME_MAX;
	}
}
