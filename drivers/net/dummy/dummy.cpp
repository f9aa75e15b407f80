// The loadable module dummy: "numdummies" interfaces named "dummy%d" that count every frame
// sent on them as transmitted and drop it.
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/netdevice.h>
#include <quorv/random.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/net.h>
#include <quorv/string.h>

namespace {
int numdummies = 1;

// The devices this module made, to unregister at exit.
#define DUMMY_MAX 64
net_device *dummies[DUMMY_MAX];
int made;

int dummy_xmit(sk_buff *skb, net_device *dev)
{
	dev->stats.tx_packets++;
	dev->stats.tx_bytes += skb->len;
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

void set_multicast_list(net_device *) {}

int dummy_set_address(net_device *dev, void *p)
{
	const sockaddr *sa = (const sockaddr *)p;
	if (!is_valid_ether_addr((const u8 *)sa->sa_data))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, sa->sa_data, ETH_ALEN);
	return 0;
}

const net_device_ops dummy_netdev_ops = {
	.ndo_start_xmit = dummy_xmit,
	.ndo_set_multicast_list = set_multicast_list,
	.ndo_set_mac_address = dummy_set_address,
	.ndo_validate_addr = eth_validate_addr,
};

void dummy_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &dummy_netdev_ops;
	dev->destructor = free_netdev;
	dev->tx_queue_len = 0;
	dev->flags |= IFF_NOARP;
	dev->flags &= ~IFF_MULTICAST;
	get_random_bytes(dev->dev_addr, ETH_ALEN);
	dev->dev_addr[0] &= 0xfe;  // not multicast
	dev->dev_addr[0] |= 0x02;  // locally administered
}

int dummy_init_one(void)
{
	net_device *dev = alloc_netdev(0, "dummy%d", dummy_setup);
	if (!dev)
		return -ENOMEM;
	int err = dev_alloc_name(dev, dev->name);
	if (err >= 0)
		err = register_netdevice(dev);
	if (err < 0) {
		free_netdev(dev);
		return err;
	}
	dummies[made++] = dev;
	return 0;
}

void dummy_remove_all(void)
{
	while (made > 0)
		unregister_netdevice(dummies[--made]);
}

int dummy_init_module(void)
{
	// Without the routing-netlink link registry the module keeps its own devices.
	if (numdummies < 0 || numdummies > DUMMY_MAX)
		return -EINVAL;
	int err = 0;
	rtnl_lock();
	for (int i = 0; i < numdummies && !err; i++)
		err = dummy_init_one();
	if (err < 0)
		dummy_remove_all();
	rtnl_unlock();
	return err;
}

void dummy_cleanup_module(void)
{
	rtnl_lock();
	dummy_remove_all();
	rtnl_unlock();
}
}  // namespace

module_param(numdummies, int, 0);
MODULE_PARM_DESC(numdummies, "Number of dummy pseudo devices");
module_init(dummy_init_module);
module_exit(dummy_cleanup_module);
MODULE_LICENSE("GPL");
MODULE_ALIAS("rtnl-link-dummy");
