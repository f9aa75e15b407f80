// Configuration of a registered interface: up and down, the flag word, the promiscuous and
// all-multicast counts, the MTU and the counters.
#include <quorv/audit.h>
#include <quorv/cred.h>
#include <quorv/dmaengine.h>
#include <quorv/errno.h>
#include <quorv/bug.h>
#include <quorv/ethtool.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/sch_generic.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>

// Brings an interface up and down and keeps its flag word, mode counts, MTU and counters, telling
// the driver and the notifier listeners about changes. A request for new flags enters through
// dev_change_flags, which hands the up bit to dev_open or dev_close and the promiscuous and
// all-multicast bits to the counted setters. gflags records what was asked through that path,
// while the counts also include requests from inside the kernel. A changed mode reaches the
// driver's filters through dev_set_rx_mode, which takes addr_list_lock. Up, down and the counted
// setters need RTNL.
#define IFF_USER_SETTABLE 0xf0a4u
#define IFF_VOLATILE 0x70c5au  // kept by the driver or reported from the link state
// Bits dev_change_flags carries over whatever the caller asks. Up, promiscuous and all-multicast
// are among them because each has its own path, which must still find the old value to notice a
// transition.
#define IFF_KEPT (IFF_VOLATILE | IFF_UP | IFF_PROMISC | IFF_ALLMULTI)

namespace {
// Keeps the flag set while the count is not zero. Going from 1 to 0 with inc -1 clears it. Adding
// 1 to 0xffffffff wraps to 0, so the sum is undone and -EOVERFLOW returned with the flag still
// set, as the earlier users remain.
int set_counted_flag(net_device *dev, int inc, unsigned int flag, unsigned int *count,
		     const char *what)
{
	dev->flags |= flag;
	*count += inc;
	if (*count == 0) {
		if (inc < 0) {
			dev->flags &= ~flag;
		} else {
			*count -= inc;
			printk(KERN_WARNING "%s: %s touches roof, set %s failed, %s feature of device "
					    "might be broken.\n",
			       dev->name, what, what, what);
			return -EOVERFLOW;
		}
	}
	return 0;
}

void tell_driver(net_device *dev, int flag)
{
	if ((dev->flags & IFF_UP) && dev->netdev_ops->ndo_change_rx_flags)
		dev->netdev_ops->ndo_change_rx_flags(dev, flag);
}

// Changes the count without updating the receive filter, so that __dev_set_rx_mode can call it
// with addr_list_lock held; dev_set_promiscuity would take that lock a second time.
int __dev_set_promiscuity(net_device *dev, int inc)
{
	ASSERT_RTNL();
	unsigned int old_flags = dev->flags & 0xffff;
	int err = set_counted_flag(dev, inc, IFF_PROMISC, &dev->promiscuity, "promiscuity");
	if (err)
		return err;
	// Raising the count from 1 to 2 leaves the flag as it was, so neither the log nor the driver
	// hears of it.
	if ((dev->flags & 0xffff) != old_flags && !(dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) {
		ve_printk(PRINTK_CONTAINER, KERN_INFO "device %s %s promiscuous mode\n", dev->name,
			  (dev->flags & IFF_PROMISC) ? "entered" : "left");
		// GFP_ATOMIC because the caller may hold a spinlock here and must not sleep.
		if (audit_enabled)
			audit_log(current_audit_context(), GFP_ATOMIC, AUDIT_ANOM_PROMISCUOUS,
				  "dev=%s prom=%d old_prom=%d auid=%u uid=%u gid=%u ses=%u", dev->name,
				  (int)(dev->flags & IFF_PROMISC), (int)(old_flags & IFF_PROMISC),
				  audit_get_loginuid(current), current->cred->uid, current->cred->gid,
				  audit_get_sessionid(current));
		tell_driver(dev, IFF_PROMISC);
	}
	return 0;
}
} // namespace

extern "C" {
int dev_open(net_device *dev)
{
	ASSERT_RTNL();
	if (dev->flags & IFF_UP)
		return 0;
	if (!netif_device_present(dev))
		return -ENODEV;
	// A listener can refuse before any state has changed, so this exit has nothing to undo.
	int ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_PRE_UP, dev));
	if (ret)
		return ret;
	// Set before ndo_open so that the device already counts as running for whatever the driver
	// starts there; a failure clears it again.
	set_bit(__LINK_STATE_START, &dev->state);
	const net_device_ops *ops = dev->netdev_ops;
	if (ops->ndo_validate_addr)
		ret = ops->ndo_validate_addr(dev);
	if (!ret && ops->ndo_open)
		ret = ops->ndo_open(dev);
	if (ret) {
		clear_bit(__LINK_STATE_START, &dev->state);
		return ret;
	}
	// Must precede dev_set_rx_mode, which returns early while IFF_UP is clear.
	dev->flags |= IFF_UP;
	// While an interface is up, received data may be copied to readers by DMA channels.
	dmaengine_get();
	dev_set_rx_mode(dev);
	dev_activate(dev);
	call_netdevice_notifiers(NETDEV_UP, dev);
	return 0;
}

int dev_close(net_device *dev)
{
	ASSERT_RTNL();
	if (!(dev->flags & IFF_UP))
		return 0;
	// Listeners hear this while the interface still works; NETDEV_DOWN follows once the driver has
	// stopped and IFF_UP is clear.
	call_netdevice_notifiers(NETDEV_GOING_DOWN, dev);
	clear_bit(__LINK_STATE_START, &dev->state);
	// Queue-less devices: no CPU transmits once the start bit is seen clear.
	synchronize_net();
	dev_deactivate(dev);
	if (dev->netdev_ops->ndo_stop)
		dev->netdev_ops->ndo_stop(dev);
	dev->flags &= ~IFF_UP;
	call_netdevice_notifiers(NETDEV_DOWN, dev);
	// Balances the dmaengine_get of dev_open.
	dmaengine_put();
	return 0;
}

// Promiscuous and all-multicast are reported from gflags, so a mode held only by a kernel user
// does not show. Running, lower-up and dormant are worked out afresh from the current state.
unsigned int dev_get_flags(const net_device *dev)
{
	unsigned int flags = (dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI | IFF_RUNNING |
					      IFF_LOWER_UP | IFF_DORMANT)) |
			     (dev->gflags & (IFF_PROMISC | IFF_ALLMULTI));
	if (netif_running(dev)) {
		if (dev->operstate == IF_OPER_UP || dev->operstate == IF_OPER_UNKNOWN)
			flags |= IFF_RUNNING;
		if (netif_carrier_ok(dev))
			flags |= IFF_LOWER_UP;
		if (dev->state & (1UL << __LINK_STATE_DORMANT))
			flags |= IFF_DORMANT;
	}
	return flags;
}

int dev_change_flags(net_device *dev, unsigned int flags)
{
	ASSERT_RTNL();
	unsigned int old_flags = dev->flags;
	dev->flags = (flags & IFF_USER_SETTABLE) | (dev->flags & IFF_KEPT);

	if ((dev->flags ^ old_flags) & IFF_MULTICAST)
		tell_driver(dev, IFF_MULTICAST);
	dev_set_rx_mode(dev);

	int ret = 0;
	// dev->flags still has the old up bit at this point, so the transition is judged from the
	// requested flags.
	if ((old_flags ^ flags) & IFF_UP) {
		ret = (old_flags & IFF_UP) ? dev_close(dev) : dev_open(dev);
		if (!ret)
			dev_set_rx_mode(dev);
	}
	if ((dev->flags & IFF_UP) &&
	    ((old_flags ^ dev->flags) & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_VOLATILE)))
		call_netdevice_notifiers(NETDEV_CHANGE, dev);

	// This path holds at most one reference on each count: asking twice for promiscuous mode finds
	// the gflags bit already set and adds nothing.
	if ((flags ^ dev->gflags) & IFF_PROMISC) {
		int inc = (flags & IFF_PROMISC) ? 1 : -1;
		dev->gflags ^= IFF_PROMISC;
		dev_set_promiscuity(dev, inc);
	}
	if ((flags ^ dev->gflags) & IFF_ALLMULTI) {
		int inc = (flags & IFF_ALLMULTI) ? 1 : -1;
		dev->gflags ^= IFF_ALLMULTI;
		dev_set_allmulti(dev, inc);
	}
	// Listeners hear of the other flags here; up and down come with their own events.
	unsigned int changes = (old_flags ^ dev->flags) & ~(IFF_UP | IFF_RUNNING);
	if (changes)
		rtmsg_ifinfo(RTM_NEWLINK, dev, changes);
	return ret;
}

int dev_set_promiscuity(net_device *dev, int inc)
{
	unsigned int old_flags = dev->flags;
	int err = __dev_set_promiscuity(dev, inc);
	if (err < 0)
		return err;
	if (dev->flags != old_flags)
		dev_set_rx_mode(dev);
	return 0;
}

int dev_set_allmulti(net_device *dev, int inc)
{
	ASSERT_RTNL();
	unsigned int old_flags = dev->flags;
	int err = set_counted_flag(dev, inc, IFF_ALLMULTI, &dev->allmulti, "allmulti");
	if (err)
		return err;
	if (dev->flags != old_flags) {
		tell_driver(dev, IFF_ALLMULTI);
		dev_set_rx_mode(dev);
	}
	return 0;
}

// Needs addr_list_lock held. uc_promisc records that the extra unicast addresses own one
// promiscuity reference: going from one address to three adds none, and the return to zero drops
// that one.
void __dev_set_rx_mode(net_device *dev)
{
	if (!(dev->flags & IFF_UP) || !netif_device_present(dev))
		return;
	const net_device_ops *ops = dev->netdev_ops;
	if (ops->ndo_set_rx_mode) {
		ops->ndo_set_rx_mode(dev);
		return;
	}
	// Without unicast filtering the device listens to everything while it has extra addresses.
	if (dev->uc.count > 0 && !dev->uc_promisc) {
		__dev_set_promiscuity(dev, 1);
		dev->uc_promisc = 1;
	} else if (dev->uc.count == 0 && dev->uc_promisc) {
		__dev_set_promiscuity(dev, -1);
		dev->uc_promisc = 0;
	}
	if (ops->ndo_set_multicast_list)
		ops->ndo_set_multicast_list(dev);
}

void dev_set_rx_mode(net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
}

int dev_set_mtu(net_device *dev, int new_mtu)
{
	if ((unsigned int)new_mtu == dev->mtu)
		return 0;
	if (new_mtu < 0)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	int err = 0;
	// A driver with its own method is left to store the value; dev->mtu is written here only
	// without one.
	if (dev->netdev_ops->ndo_change_mtu)
		err = dev->netdev_ops->ndo_change_mtu(dev, new_mtu);
	else
		dev->mtu = new_mtu;
	if (!err && (dev->flags & IFF_UP))
		call_netdevice_notifiers(NETDEV_CHANGEMTU, dev);
	return err;
}

const net_device_stats *dev_get_stats(net_device *dev)
{
	if (dev->netdev_ops->ndo_get_stats)
		return dev->netdev_ops->ndo_get_stats(dev);
	unsigned long bytes = 0, packets = 0, dropped = 0;
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		const netdev_queue *txq = netdev_get_tx_queue(dev, i);
		bytes += txq->tx_bytes;
		packets += txq->tx_packets;
		dropped += txq->tx_dropped;
	}
	// If the queues counted nothing, the transmit figures already in dev->stats stay as they are.
	if (bytes || packets || dropped) {
		dev->stats.tx_bytes = bytes;
		dev->stats.tx_packets = packets;
		dev->stats.tx_dropped = dropped;
	}
	return &dev->stats;
}
}

extern "C" {

// Forwarding needs packets as they came: merging on receive is switched off.
void dev_disable_lro(net_device *dev)
{
	const ethtool_ops *ops = dev->ethtool_ops;
	if (ops && ops->get_flags && ops->set_flags) {
		u32 flags = ops->get_flags(dev);
		if (flags & ETH_FLAG_LRO)
			ops->set_flags(dev, flags & ~ETH_FLAG_LRO);
	}
	// The driver may lack the methods or decline the change, so the feature bit itself is checked.
	WARN_ON(dev->features & NETIF_F_LRO);
}

}  // extern "C"
