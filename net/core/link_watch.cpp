// The link watch: carrier and dormancy changes reported by drivers, from any context, become
// the operational state, queue activation and link notices under RTNL, in one run at most once
// a second; a link that came up while its queues are still off is handled at once.
#include <quorv/bitops.h>
#include <quorv/jiffies.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/spinlock.h>
#include <quorv/workqueue.h>

// The one work item that runs the events; tests drive it by hand.
extern "C" {
delayed_work linkwatch_work;
}

namespace {
enum { LW_URGENT = 0 };

unsigned long linkwatch_flags;
unsigned long linkwatch_nextevent;
net_device *lweventlist;  // newest first
DEFINE_SPINLOCK(lweventlist_lock);

void linkwatch_event(work_struct *);
bool linkwatch_work_ready;  // set up by the first event, under lweventlist_lock

unsigned char default_operstate(const net_device *dev)
{
	if (!netif_carrier_ok(dev))
		return dev->ifindex != dev->iflink ? IF_OPER_LOWERLAYERDOWN : IF_OPER_DOWN;
	if (netif_dormant(dev))
		return IF_OPER_DORMANT;
	return IF_OPER_UP;
}

void rfc2863_policy(net_device *dev)
{
	unsigned char operstate = default_operstate(dev);
	if (dev->link_mode == IF_LINK_MODE_DORMANT && operstate == IF_OPER_UP)
		operstate = IF_OPER_DORMANT;
	if (operstate == dev->operstate)
		return;
	write_lock_bh(&dev_base_lock);
	dev->operstate = operstate;
	write_unlock_bh(&dev_base_lock);
}

// Some queue still runs on noop although its own discipline is configured.
bool qdisc_tx_changing(const net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		const netdev_queue *txq = netdev_get_tx_queue(dev, i);
		if (txq->qdisc != txq->qdisc_sleeping)
			return true;
	}
	return false;
}

bool linkwatch_urgent_event(const net_device *dev)
{
	return netif_running(dev) && netif_carrier_ok(dev) && qdisc_tx_changing(dev);
}

void linkwatch_add_event(net_device *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&lweventlist_lock, flags);
	// Its timer needs the wheel, so the work is set up by the first event, not statically.
	if (!linkwatch_work_ready) {
		INIT_DELAYED_WORK(&linkwatch_work, linkwatch_event);
		linkwatch_work_ready = true;
	}
	dev->link_watch_next = lweventlist;
	lweventlist = dev;
	spin_unlock_irqrestore(&lweventlist_lock, flags);
}

void linkwatch_schedule_work(bool urgent)
{
	unsigned long delay = linkwatch_nextevent - jiffies;
	if (test_bit(LW_URGENT, &linkwatch_flags))
		return;
	if (urgent) {
		if (test_and_set_bit(LW_URGENT, &linkwatch_flags))
			return;
		delay = 0;
	}
	// A next run more than a second away means jiffies wrapped past it.
	if (delay > HZ)
		delay = 0;
	// Newly queued to run now, or already queued for later: either is what was wanted.
	if (schedule_delayed_work(&linkwatch_work, delay) == !delay)
		return;
	if (!test_bit(LW_URGENT, &linkwatch_flags))
		return;
	// An urgent event found the work waiting out its delay: bring it forward.
	if (!cancel_delayed_work(&linkwatch_work))
		return;
	schedule_delayed_work(&linkwatch_work, 0);
}

void __linkwatch_run_queue(bool urgent_only)
{
	if (!urgent_only)
		linkwatch_nextevent = jiffies + HZ;
	else if (time_after(linkwatch_nextevent, jiffies + HZ))
		linkwatch_nextevent = jiffies;
	clear_bit(LW_URGENT, &linkwatch_flags);

	spin_lock_irq(&lweventlist_lock);
	net_device *next = lweventlist;
	lweventlist = nullptr;
	spin_unlock_irq(&lweventlist_lock);

	while (next) {
		net_device *dev = next;
		next = dev->link_watch_next;
		if (urgent_only && !linkwatch_urgent_event(dev)) {
			linkwatch_add_event(dev);
			continue;
		}
		smp_mb__before_clear_bit();
		clear_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state);
		rfc2863_policy(dev);
		if (dev->flags & IFF_UP) {
			if (netif_carrier_ok(dev))
				dev_activate(dev);
			else
				dev_deactivate(dev);
			netdev_state_change(dev);
		}
		dev_put(dev);
	}
	if (lweventlist)
		linkwatch_schedule_work(false);
}

void linkwatch_event(work_struct *)
{
	rtnl_lock();
	__linkwatch_run_queue(time_after(linkwatch_nextevent, jiffies));
	rtnl_unlock();
}
} // namespace

extern "C" {
void linkwatch_run_queue(void) { __linkwatch_run_queue(false); }

void linkwatch_fire_event(net_device *dev)
{
	bool urgent = linkwatch_urgent_event(dev);
	if (!test_and_set_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state)) {
		dev_hold(dev);
		linkwatch_add_event(dev);
	} else if (!urgent) {
		return;
	}
	linkwatch_schedule_work(urgent);
}
}
