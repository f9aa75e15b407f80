// The loadable module dummy: interfaces that count every frame sent on them as transmitted and
// drop it; "numdummies" of them named "dummy%d" at load, more through the link kind "dummy".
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

int dummy_validate(nlattr *tb[], nlattr *[])
{
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr((const u8 *)nla_data(tb[IFLA_ADDRESS])))
			return -EADDRNOTAVAIL;
	}
	return 0;
}

rtnl_link_ops dummy_link_ops = {
	.list = {},
	.kind = "dummy",
	.priv_size = 0,
	.setup = dummy_setup,
	.maxtype = 0,
	.policy = nullptr,
	.validate = dummy_validate,
	.newlink = nullptr,
	.changelink = nullptr,
	.dellink = nullptr,
	.get_size = nullptr,
	.fill_info = nullptr,
	.get_xstats_size = nullptr,
	.fill_xstats = nullptr,
	.get_tx_queues = nullptr,
};

int dummy_init_one(void)
{
	net_device *dev = alloc_netdev(0, "dummy%d", dummy_setup);
	if (!dev)
		return -ENOMEM;
	int err = dev_alloc_name(dev, dev->name);
	if (err >= 0) {
		dev->rtnl_link_ops = &dummy_link_ops;
		err = register_netdevice(dev);
	}
	if (err < 0)
		free_netdev(dev);
	return err;
}

int dummy_init_module(void)
{
	int err = 0;
	rtnl_lock();
	err = __rtnl_link_register(&dummy_link_ops);
	for (int i = 0; i < numdummies && !err; i++)
		err = dummy_init_one();
	// Unregistering the kind takes every device of it along.
	if (err < 0)
		__rtnl_link_unregister(&dummy_link_ops);
	rtnl_unlock();
	return err;
}

void dummy_cleanup_module(void) { rtnl_link_unregister(&dummy_link_ops); }
}  // namespace

module_param(numdummies, int, 0);
MODULE_PARM_DESC(numdummies, "Number of dummy pseudo devices");
module_init(dummy_init_module);
module_exit(dummy_cleanup_module);
MODULE_LICENSE("GPL");
MODULE_ALIAS("rtnl-link-dummy");
