// Dead destination entries and devices that go down or away: the entries stop sending, and
// on unregistration move to the loopback device so that the device's references can drain.
#include <quorv/dst.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>

#include "dst_internal.h"

namespace {
// Detaches dead destination entries from a device that is going away. dst_dev_event first runs a
// collector pass, then applies dst_ifdown to the busy list and to whatever has since reached the
// garbage list, joining the two under dst_gc_mutex.
void dst_ifdown(dst_entry *dst, net_device *dev, int unregister)
{
	// The family's hook runs for every entry, even one on another device.
	if (dst->ops->ifdown)
		dst->ops->ifdown(dst, dev, unregister);
	if (dev != dst->dev)
		return;
	if (!unregister) {
		dst->input = dst_discard;
		dst->output = dst_discard;
		return;
	}
	net_device *lo = dev_net(dev)->loopback_dev;
	dst->dev = lo;
	dev_hold(lo);
	dev_put(dev);
	if (dst->neighbour && dst->neighbour->dev == dev) {
		// The neighbour holds its own device reference, so it moves separately.
		dst->neighbour->dev = lo;
		dev_hold(lo);
		dev_put(dev);
	}
}
} // namespace

extern "C" {
int dst_dev_event(notifier_block *, unsigned long event, void *ptr)
{
	if (event != NETDEV_DOWN && event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	net_device *dev = (net_device *)ptr;
	int unregister = event == NETDEV_UNREGISTER;

	dst_gc_task(nullptr);
	// Taken only after the collector pass, which locks this mutex itself.
	mutex_lock(&dst_gc_mutex);
	dst_entry *last = nullptr;
	for (dst_entry *dst = dst_busy_list; dst; dst = dst->next) {
		// Remembers the tail, where the garbage entries are appended.
		last = dst;
		dst_ifdown(dst, dev, unregister);
	}
	spin_lock_bh(&dst_garbage.lock);
	dst_entry *taken = dst_garbage.list;
	dst_garbage.list = nullptr;
	spin_unlock_bh(&dst_garbage.lock);
	if (last)
		last->next = taken;
	else
		dst_busy_list = taken;
	for (dst_entry *dst = taken; dst; dst = dst->next)
		dst_ifdown(dst, dev, unregister);
	mutex_unlock(&dst_gc_mutex);
	return NOTIFY_DONE;
}

static notifier_block dst_dev_notifier = {
	.notifier_call = dst_dev_event,
	.next = nullptr,
	.priority = 0,
};

void dst_init(void)
{
	if (!dst_gc_ready) {
		INIT_DELAYED_WORK(&dst_gc_work, dst_gc_task);
		dst_gc_ready = true;
	}
	register_netdevice_notifier(&dst_dev_notifier);
}
}
