// Aggregating devices (bonding and bridge masters): a slave's one master, and the features a
// master can offer from those of its slaves.
#include <quorv/export.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>

extern "C" {
int netdev_set_master(net_device *slave, net_device *master)
{
	ASSERT_RTNL();
	net_device *old = slave->master;
	if (master) {
		if (old)
			return -EBUSY;
		dev_hold(master);
	}
	slave->master = master;
	// Receivers may still see the old master until every reader is done with it.
	synchronize_net();
	if (old)
		dev_put(old);
	if (master)
		slave->flags |= IFF_SLAVE;
	else
		slave->flags &= ~IFF_SLAVE;
	rtmsg_ifinfo(RTM_NEWLINK, slave, IFF_SLAVE);
	return 0;
}
EXPORT_SYMBOL(netdev_set_master);

unsigned long netdev_increment_features(unsigned long all, unsigned long one, unsigned long mask)
{
	if ((all & NETIF_F_NO_CSUM) && !(one & NETIF_F_NO_CSUM)) {
		// A slave that needs checksums takes the aggregate down to what it can do.
		all ^= NETIF_F_NO_CSUM | (one & NETIF_F_ALL_CSUM);
	} else if (mask & NETIF_F_ALL_CSUM) {
		if ((one & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM)) && !(all & NETIF_F_GEN_CSUM))
			all = (all & ~NETIF_F_ALL_CSUM) | (one & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM));
		if ((one & NETIF_F_GEN_CSUM) && !(all & NETIF_F_GEN_CSUM))
			all = (all & ~NETIF_F_ALL_CSUM) | NETIF_F_HW_CSUM;
	}
	one |= NETIF_F_ALL_CSUM;
	one |= all & NETIF_F_ONE_FOR_ALL;
	all &= one | NETIF_F_LLTX | NETIF_F_GSO;
	all |= one & mask & NETIF_F_ONE_FOR_ALL;
	return all;
}
EXPORT_SYMBOL(netdev_increment_features);
}
