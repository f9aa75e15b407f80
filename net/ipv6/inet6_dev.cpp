// A device's IPv6 state: made from the namespace's default settings, reference counted, and
// freed with its statistics once the last user lets go.
#include <quorv/errno.h>
#include <quorv/ipv6_dev.h>
#include <quorv/netdevice.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>

extern "C" {

ipv6_devconf ipv6_devconf_all = {
	.forwarding = 0,
	.hop_limit = 64,
	.mtu6 = 1280,
	.accept_redirects = 1,
	.autoconf = 1,
	.accept_source_route = 0,
	.disable_ipv6 = 0,
	.proxy_ndp = 0,
};

ipv6_devconf ipv6_devconf_dflt = {
	.forwarding = 0,
	.hop_limit = 64,
	.mtu6 = 1280,
	.accept_redirects = 1,
	.autoconf = 1,
	.accept_source_route = 0,
	.disable_ipv6 = 0,
	.proxy_ndp = 0,
};

inet6_dev *ipv6_add_dev(net_device *dev)
{
	if (dev->ip6_ptr)
		return (inet6_dev *)dev->ip6_ptr;
	auto *idev = (inet6_dev *)kzalloc(sizeof(inet6_dev), GFP_KERNEL);
	if (!idev)
		return nullptr;
	if (snmp_mib_init((void **)idev->ipv6, sizeof(ipstats_mib))) {
		kfree(idev);
		return nullptr;
	}
	idev->dev = dev;
	idev->cnf = ipv6_devconf_dflt;
	idev->cnf.mtu6 = (int)dev->mtu;
	idev->refcnt.counter = 1;
	dev_hold(dev);
	rcu_assign_pointer(dev->ip6_ptr, idev);
	return idev;
}

void in6_dev_put(inet6_dev *idev)
{
	if (__atomic_sub_fetch(&idev->refcnt.counter, 1, __ATOMIC_SEQ_CST))
		return;
	snmp_mib_free((void **)idev->ipv6);
	dev_put(idev->dev);
	kfree(idev);
}

void ipv6_del_dev(net_device *dev)
{
	auto *idev = (inet6_dev *)dev->ip6_ptr;
	if (!idev)
		return;
	idev->dead = 1;
	dev->ip6_ptr = nullptr;
	synchronize_net();
	in6_dev_put(idev);
}

}  // extern "C"
