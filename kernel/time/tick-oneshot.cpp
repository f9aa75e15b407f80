// The one-shot tick device: programming with retries, and the switch of a CPU's tick device
// from periodic to one-shot mode.
#include <asm/irqflags.h>
#include <quorv/clockchips.h>
#include <quorv/errno.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>

extern "C" {

// Requests for the current CPU pass through tick_program_event to the retry loop, which with force
// goes on until the device accepts and without it hands the first failure back. Unforced callers
// must therefore cope with an expiry that has already passed. Switching to one-shot installs the
// handler and the mode but programs no event, so whoever switches has to arm the first one.
int tick_dev_program_event(clock_event_device *dev, ktime_t expires, int force)
{
	ktime_t now = ktime_get();
	int i;

	for (i = 0;;) {
		int ret = clockevents_program_event(dev, expires, now);
		if (!ret || !force)
			return ret;

		// Keeps failing: the device needs more time than it claims.
		if (++i > 2) {
			// Reached on every third refusal: the minimum grows by half, from 5000 to 7500 to
			// 11250.
			if (!dev->min_delta_ns)
				dev->min_delta_ns = 5000;
			else
				dev->min_delta_ns += dev->min_delta_ns >> 1;
			printk(KERN_WARNING "CE: %s increasing min_delta_ns to %lu nsec\n",
			       dev->name ? dev->name : "?", dev->min_delta_ns << 1);
			i = 0;
		}

		// The requested expiry is given up; each retry aims min_delta_ns beyond a fresh now.
		now = ktime_get();
		expires = now + (ktime_t)dev->min_delta_ns;
	}
}

int tick_program_event(ktime_t expires, int force)
{
	clock_event_device *dev = __get_cpu_var(tick_cpu_device).evtdev;
	return tick_dev_program_event(dev, expires, force);
}

// Forces an event at the current time, so the handler runs soon and can program the following
// ones.
void tick_resume_oneshot(void)
{
	clock_event_device *dev = __get_cpu_var(tick_cpu_device).evtdev;
	clockevents_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	tick_program_event(ktime_get(), 1);
}

void tick_setup_oneshot(clock_event_device *newdev, void (*handler)(clock_event_device *),
			ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_set_mode(newdev, CLOCK_EVT_MODE_ONESHOT);
	tick_dev_program_event(newdev, next_event, 1);
}

int tick_switch_to_oneshot(void (*handler)(clock_event_device *))
{
	tick_device *td = &__get_cpu_var(tick_cpu_device);
	clock_event_device *dev = td->evtdev;

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT) ||
	    (dev->features & CLOCK_EVT_FEAT_DUMMY)) {
		printk(KERN_INFO "Clockevents: could not switch to one-shot mode:");
		if (!dev)
			printk(" no tick device\n");
		else if (dev->features & CLOCK_EVT_FEAT_DUMMY)
			printk(" %s is not functional.\n", dev->name);
		else
			printk(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}

	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	tick_broadcast_switch_to_oneshot();
	return 0;
}

int tick_oneshot_mode_active(void)
{
	unsigned long flags;

	// With interrupts off the caller cannot move to another CPU while this one's device is read.
	local_irq_save(flags);
	int ret = __get_cpu_var(tick_cpu_device).mode == TICKDEV_MODE_ONESHOT;
	local_irq_restore(flags);
	return ret;
}

int tick_init_highres(void)
{
	return tick_switch_to_oneshot(hrtimer_interrupt);
}
}
