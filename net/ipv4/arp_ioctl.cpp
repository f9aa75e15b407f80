// The ARP ioctls: set, get and delete entries of the cache, proxy entries and proxy ARP.
#include <quorv/arp.h>

#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {
__be32 addr_of(const sockaddr &sa)
{
	__be32 a;
	memcpy(&a, sa.sa_data + 2, 4);  // after the port of a sockaddr_in
	return a;
}

// Sets proxy_arp on the device (marked explicit) or, without one, on "all".
int set_proxy_arp(net *net, net_device *dev, int on)
{
	if (!dev) {
		net->ipv4.devconf_all->data[IPV4_DEVCONF_PROXY_ARP - 1] = on;
		return 0;
	}
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENXIO;
	ipv4_devconf_set(in_dev, IPV4_DEVCONF_PROXY_ARP, on);
	return 0;
}

int req_set_public(net *net, arpreq *r, net_device *dev)
{
	__be32 ip = addr_of(r->arp_pa);
	__be32 mask = addr_of(r->arp_netmask);
	if (mask && mask != htonl(0xFFFFFFFF))
		return -EINVAL;
	if (!dev && (r->arp_flags & ATF_COM)) {
		dev = dev_getbyhwaddr(net, r->arp_ha.sa_family, (const unsigned char *)r->arp_ha.sa_data);
		if (!dev)
			return -ENODEV;
	}
	if (mask) {
		if (!pneigh_lookup(&arp_tbl, net, &ip, dev, 1))
			return -ENOBUFS;
		return 0;
	}
	return set_proxy_arp(net, dev, 1);
}

// The device that reaches ip, for requests that name none.
int route_dev(net *net, __be32 ip, net_device **devp)
{
	flowi fl = {};
	fl.fl4_dst = ip;
	fl.fl4_tos = RTO_ONLINK;
	rtable *rt;
	int err = ip_route_output_key(net, &rt, &fl);
	if (err)
		return err;
	*devp = rt->u.dst.dev;
	ip_rt_put(rt);
	return *devp ? 0 : -EINVAL;
}

int req_set(net *net, arpreq *r, net_device *dev)
{
	if (r->arp_flags & ATF_PUBL)
		return req_set_public(net, r, dev);
	__be32 ip = addr_of(r->arp_pa);
	if (r->arp_flags & ATF_PERM)
		r->arp_flags |= ATF_COM;
	if (!dev) {
		int err = route_dev(net, ip, &dev);
		if (err)
			return err;
	}
	switch (dev->type) {
	case ARPHRD_FDDI:
		// FDDI takes Ethernet and IEEE 802 hardware types too.
		if (r->arp_ha.sa_family != ARPHRD_FDDI && r->arp_ha.sa_family != ARPHRD_ETHER &&
		    r->arp_ha.sa_family != ARPHRD_IEEE802)
			return -EINVAL;
		break;
	default:
		if (r->arp_ha.sa_family != dev->type)
			return -EINVAL;
		break;
	}
	neighbour *n = __neigh_lookup(&arp_tbl, &ip, dev, 1);
	if (!n)
		return -ENOBUFS;
	u8 state = (r->arp_flags & ATF_PERM) ? NUD_PERMANENT : NUD_STALE;
	int err = neigh_update(n, (r->arp_flags & ATF_COM) ? (const u8 *)r->arp_ha.sa_data : nullptr, state,
			       NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_release(n);
	return err;
}

int req_delete(net *net, arpreq *r, net_device *dev)
{
	__be32 ip = addr_of(r->arp_pa);
	if (r->arp_flags & ATF_PUBL) {
		__be32 mask = addr_of(r->arp_netmask);
		if (mask == htonl(0xFFFFFFFF))
			return pneigh_delete(&arp_tbl, net, &ip, dev);
		if (mask == 0)
			return set_proxy_arp(net, dev, 0);
		return -EINVAL;
	}
	if (!dev) {
		int err = route_dev(net, ip, &dev);
		if (err)
			return err;
	}
	neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	if (!n)
		return -ENXIO;
	int err = 0;
	if (n->nud_state & ~NUD_NOARP)
		err = neigh_update(n, nullptr, NUD_FAILED, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_release(n);
	return err;
}

int req_get(arpreq *r, net_device *dev)
{
	__be32 ip = addr_of(r->arp_pa);
	neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	if (!n)
		return -ENXIO;
	// Longer hardware addresses than the record holds are cut to its 14 bytes.
	size_t len = dev->addr_len < sizeof(r->arp_ha.sa_data) ? dev->addr_len : sizeof(r->arp_ha.sa_data);
	read_lock_bh(&n->lock);
	memcpy(r->arp_ha.sa_data, n->ha, len);
	r->arp_flags = (n->nud_state & NUD_PERMANENT) ? ATF_PERM | ATF_COM
			: (n->nud_state & NUD_VALID)  ? ATF_COM
						      : 0;
	read_unlock_bh(&n->lock);
	r->arp_ha.sa_family = dev->type;
	strlcpy(r->arp_dev, dev->name, sizeof(r->arp_dev));
	neigh_release(n);
	return 0;
}
} // namespace

extern "C" {
int arp_ioctl(net *net, unsigned int cmd, void __user *arg)
{
	switch (cmd) {
	case SIOCDARP:
	case SIOCSARP:
		if (!capable(CAP_NET_ADMIN) && !capable(CAP_VE_ADMIN))
			return -EPERM;
		break;
	case SIOCGARP:
		break;
	default:
		return -EINVAL;
	}
	arpreq r;
	if (copy_from_user(&r, arg, sizeof(r)))
		return -EFAULT;
	if (r.arp_pa.sa_family != AF_INET)
		return -EPFNOSUPPORT;
	if (!(r.arp_flags & ATF_PUBL) && (r.arp_flags & (ATF_NETMASK | ATF_DONTPUB)))
		return -EINVAL;
	if (!(r.arp_flags & ATF_NETMASK)) {
		__be32 all = htonl(0xFFFFFFFF);
		memcpy(r.arp_netmask.sa_data + 2, &all, 4);
	}

	rtnl_lock();
	int err;
	net_device *dev = nullptr;
	if (r.arp_dev[0]) {
		r.arp_dev[sizeof(r.arp_dev) - 1] = 0;
		err = -ENODEV;
		dev = __dev_get_by_name(net, r.arp_dev);
		if (!dev)
			goto out;
		if (!r.arp_ha.sa_family)
			r.arp_ha.sa_family = dev->type;
		err = -EINVAL;
		if ((r.arp_flags & ATF_COM) && r.arp_ha.sa_family != dev->type)
			goto out;
	} else if (cmd == SIOCGARP) {
		err = -ENODEV;
		goto out;
	}

	switch (cmd) {
	case SIOCDARP:
		err = req_delete(net, &r, dev);
		break;
	case SIOCSARP:
		err = req_set(net, &r, dev);
		break;
	default:
		err = req_get(&r, dev);
		break;
	}
out:
	rtnl_unlock();
	if (cmd == SIOCGARP && !err && copy_to_user(arg, &r, sizeof(r)))
		err = -EFAULT;
	return err;
}
}
