// Clock event devices: the registered timers, their modes and programming, and the chain
// that hands each new device to the tick layer.
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/notifier.h>
#include <quorv/spinlock.h>
#include <quorv/tick.h>

extern "C" {
LIST_HEAD(clockevent_devices);
LIST_HEAD(clockevents_released);
raw_notifier_head clockevents_chain;
}

static DEFINE_SPINLOCK(clockevents_lock);

static void clockevents_do_notify(unsigned long reason, void *dev)
{
	raw_notifier_call_chain(&clockevents_chain, reason, dev);
}

// Devices given back by the tick layer are offered again on every registration.
static void clockevents_notify_released(void)
{
	while (!list_empty(&clockevents_released)) {
		clock_event_device *dev =
			list_entry(clockevents_released.next, clock_event_device, list);
		list_del(&dev->list);
		list_add(&dev->list, &clockevent_devices);
		clockevents_do_notify(CLOCK_EVT_NOTIFY_ADD, dev);
	}
}

extern "C" {

unsigned long clockevent_delta2ns(unsigned long latch, clock_event_device *evt)
{
	if (unlikely(!evt->mult)) {
		evt->mult = 1;
		WARN_ON(1);
	}
	u64 clc = div_u64((u64)latch << evt->shift, (u32)evt->mult);
	if (clc < 1000)
		clc = 1000;
	if (clc > 0x7fffffffULL)
		clc = 0x7fffffffULL;
	return (unsigned long)clc;
}

void clockevents_set_mode(clock_event_device *dev, clock_event_mode mode)
{
	if (dev->mode == mode)
		return;
	dev->set_mode(mode, dev);
	dev->mode = mode;

	// A one-shot device without a multiplier would be programmed with zero ticks.
	if (mode == CLOCK_EVT_MODE_ONESHOT && unlikely(!dev->mult)) {
		dev->mult = 1;
		WARN_ON(1);
	}
}

void clockevents_shutdown(clock_event_device *dev)
{
	clockevents_set_mode(dev, CLOCK_EVT_MODE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_program_event(clock_event_device *dev, ktime_t expires, ktime_t now)
{
	if (unlikely(expires < 0)) {
		WARN_ON_ONCE(1);
		return -ETIME;
	}

	s64 delta = expires - now;
	if (delta <= 0)
		return -ETIME;

	dev->next_event = expires;
	if (dev->mode == CLOCK_EVT_MODE_SHUTDOWN)
		return 0;

	if (delta > (s64)dev->max_delta_ns)
		delta = (s64)dev->max_delta_ns;
	if (delta < (s64)dev->min_delta_ns)
		delta = (s64)dev->min_delta_ns;

	unsigned long clc = (unsigned long)(((u64)delta * dev->mult) >> dev->shift);
	return dev->set_next_event(clc, dev);
}

int clockevents_register_notifier(notifier_block *nb)
{
	unsigned long flags;

	spin_lock_irqsave(&clockevents_lock, flags);
	int ret = raw_notifier_chain_register(&clockevents_chain, nb);
	spin_unlock_irqrestore(&clockevents_lock, flags);
	return ret;
}

void clockevents_register_device(clock_event_device *dev)
{
	unsigned long flags;

	BUG_ON(dev->mode != CLOCK_EVT_MODE_UNUSED);
	BUG_ON(!dev->cpumask);

	spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	clockevents_do_notify(CLOCK_EVT_NOTIFY_ADD, dev);
	clockevents_notify_released();
	spin_unlock_irqrestore(&clockevents_lock, flags);
}

void clockevents_handle_noop(clock_event_device *) {}

void clockevents_exchange_device(clock_event_device *old, clock_event_device *n)
{
	unsigned long flags;

	local_irq_save(flags);
	if (old) {
		clockevents_set_mode(old, CLOCK_EVT_MODE_UNUSED);
		list_del(&old->list);
		list_add(&old->list, &clockevents_released);
	}
	if (n) {
		BUG_ON(n->mode != CLOCK_EVT_MODE_UNUSED);
		clockevents_shutdown(n);
	}
	local_irq_restore(flags);
}

void clockevents_notify(unsigned long reason, void *arg)
{
	unsigned long flags;

	spin_lock_irqsave(&clockevents_lock, flags);
	clockevents_do_notify(reason, arg);

	if (reason == CLOCK_EVT_NOTIFY_CPU_DEAD) {
		int cpu = *(int *)arg;
		list_head *pos, *n;

		// The dead CPU's own devices leave for good, and so do all released ones.
		list_for_each_safe(pos, n, &clockevents_released)
			list_del(pos);
		list_for_each_safe(pos, n, &clockevent_devices) {
			clock_event_device *dev = list_entry(pos, clock_event_device, list);
			if (cpumask_test_cpu(cpu, dev->cpumask) && cpumask_weight(dev->cpumask) == 1 &&
			    !tick_is_broadcast_device(dev)) {
				BUG_ON(dev->mode != CLOCK_EVT_MODE_UNUSED);
				list_del(&dev->list);
			}
		}
	}
	spin_unlock_irqrestore(&clockevents_lock, flags);
}
}
