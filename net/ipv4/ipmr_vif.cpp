// Multicast routing's virtual interfaces: plain interfaces found by address, IP-in-IP tunnels
// asked of "tunl0", and the register interface "pimreg" whose packets go to the daemon whole.
#include "ipmr_internal.h"

#include <quorv/errno.h>
#include <quorv/if.h>
#include <quorv/if_tunnel.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/sprintf.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/sockios.h>
#include <quorv/string.h>

namespace {

// The tunnel's name comes from the vif number, so vif 3 becomes dvmrp3. ipmr_new_tunnel builds the
// same name to find the device, and the two formats must stay alike.
void tunnel_parm(ip_tunnel_parm *p, const vifctl *v)
{
	memset(p, 0, sizeof(*p));
	p->iph.daddr = v->vifc_rmt_addr;
	p->iph.saddr = v->vifc_lcl_addr;
	p->iph.version = 4;
	p->iph.ihl = 5;
	p->iph.protocol = IPPROTO_IPIP;
	snprintf(p->name, IFNAMSIZ, "dvmrp%d", v->vifc_vifi);
}

// Adds or deletes a tunnel through the ioctl handler of tunl0. Without that device or a handler
// the result is -ENODEV, which ipmr_new_tunnel turns into a failed vif.
int ask_tunl0(net *net, const vifctl *v, int cmd)
{
	net_device *dev = __dev_get_by_name(net, "tunl0");
	if (!dev || !dev->netdev_ops || !dev->netdev_ops->ndo_do_ioctl)
		return -ENODEV;
	ip_tunnel_parm p;
	tunnel_parm(&p, v);
	ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "tunl0");
	ifr.ifru_data = &p;
	return dev->netdev_ops->ndo_do_ioctl(dev, &ifr, cmd);
}

void ipmr_del_tunnel(net_device *dev, const vifctl *v) { ask_tunl0(dev_net(dev), v, SIOCDELTUNNEL); }

// A registered interface made for a vif, opened with all its IPv4 settings counted as set and
// no reverse-path filter, and held; one that fails is unregistered again.
net_device *open_made(net_device *dev)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (in_dev) {
		ipv4_devconf_setall(in_dev);
		// The IPV4_DEVCONF constants count from 1 and the array from 0, hence the subtraction.
		in_dev->cnf.data[IPV4_DEVCONF_RP_FILTER - 1] = 0;
	}
	if (!in_dev || dev_open(dev)) {
		// Let the registration complete before undoing it.
		rtnl_unlock();
		rtnl_lock();
		unregister_netdevice(dev);
		return nullptr;
	}
	// This reference goes to the vif slot, and vif_delete gives it back.
	dev_hold(dev);
	return dev;
}

net_device *ipmr_new_tunnel(net *net, const vifctl *v)
{
	if (ask_tunl0(net, v, SIOCADDTUNNEL))
		return nullptr;
	char name[IFNAMSIZ];
	snprintf(name, IFNAMSIZ, "dvmrp%d", v->vifc_vifi);
	net_device *dev = __dev_get_by_name(net, name);
	if (!dev)
		return nullptr;
	dev->flags |= IFF_MULTICAST;
	return open_made(dev);
}

// What is routed to the register interface goes to the daemon instead of a wire. The upcall works
// on a copy, so skb is freed here whether or not the report succeeded.
int reg_vif_xmit(sk_buff *skb, net_device *dev)
{
	net *net = dev_net(dev);
	read_lock(&mrt_lock);
	dev->stats.tx_bytes += skb->len;
	dev->stats.tx_packets++;
	ipmr_cache_report(net, skb, net->ipv4.mroute_reg_vif_num, IGMPMSG_WHOLEPKT);
	read_unlock(&mrt_lock);
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const net_device_ops reg_vif_netdev_ops = {.ndo_start_xmit = reg_vif_xmit};

void reg_vif_setup(net_device *dev)
{
	dev->type = ARPHRD_PIMREG;
	// With a 20-byte IP header this leaves 1472.
	dev->mtu = 1500 - sizeof(iphdr) - 8;
	dev->flags = IFF_NOARP;
	dev->netdev_ops = &reg_vif_netdev_ops;
	// Frees the device once its unregistration completes, so a registered one must not be freed by
	// hand.
	dev->destructor = free_netdev;
	dev->features |= NETIF_F_NETNS_LOCAL;
}

// Takes the interface to all-multicast; an interface made for the vif is undone on failure.
int set_allmulti(net_device *dev, const vifctl *v)
{
	int err = dev_set_allmulti(dev, 1);
	if (!err)
		return 0;
	if (v->vifc_flags == VIFF_REGISTER)
		unregister_netdevice(dev);
	else if (v->vifc_flags == VIFF_TUNNEL)
		ipmr_del_tunnel(dev, v);
	dev_put(dev);
	return err;
}

// A count rather than a flag, since several vifs can sit on one device; forwarding stays on until
// the last of them is deleted.
void mc_forwarding_add(in_device *in_dev, int delta)
{
	in_dev->cnf.data[IPV4_DEVCONF_MC_FORWARDING - 1] += delta;
	ip_rt_multicast_event(in_dev);
}

}  // namespace

extern "C" {

net_device *ipmr_reg_vif(net *net)
{
	net_device *dev = alloc_netdev(0, "pimreg", reg_vif_setup);
	if (!dev)
		return nullptr;
	dev_net_set(dev, net);
	// A device that failed to register is freed directly. Once registered, it can only be undone
	// by unregistering, as open_made does.
	if (register_netdevice(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	// vif_add copies this into v->link, so the register vif is bound to no underlying interface.
	dev->iflink = 0;
	return open_made(dev);
}

int ipmr_find_vif(net *net, const net_device *dev)
{
	for (int ct = net->ipv4.maxvif - 1; ct >= 0; ct--)
		if (net->ipv4.vif_table[ct].dev == dev)
			return ct;
	return -1;
}

// Runs under the RTNL, and vifc_vifi must be a valid slot number because it indexes the table at
// once. The device is obtained and prepared first; the slot becomes visible to packets only in the
// final locked section.
int vif_add(net *net, const vifctl *vifc, bool mrtsock)
{
	int vifi = vifc->vifc_vifi;
	vif_device *v = &net->ipv4.vif_table[vifi];
	if (vif_exists(net, vifi))
		return -EADDRINUSE;
	net_device *dev;
	// The flags have to match one case exactly, so a combination such as tunnel and register is
	// refused with -EINVAL.
	switch (vifc->vifc_flags) {
	case VIFF_REGISTER:
		// A namespace has one register vif at most, because mroute_reg_vif_num holds a single slot
		// number.
		if (net->ipv4.mroute_reg_vif_num >= 0)
			return -EADDRINUSE;
		dev = ipmr_reg_vif(net);
		break;
	case VIFF_TUNNEL:
		dev = ipmr_new_tunnel(net, vifc);
		break;
	case 0:
		// The lookup returns the device with a reference, which the slot keeps just as it does for
		// a device made here.
		dev = ip_dev_find(net, vifc->vifc_lcl_addr);
		if (!dev)
			return -EADDRNOTAVAIL;
		break;
	default:
		return -EINVAL;
	}
	if (!dev)
		return -ENOBUFS;
	if (int err = set_allmulti(dev, vifc))
		return err;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev) {
		dev_set_allmulti(dev, -1);
		dev_put(dev);
		return -EADDRNOTAVAIL;
	}
	mc_forwarding_add(in_dev, 1);

	v->rate_limit = vifc->vifc_rate_limit;
	v->local = vifc->vifc_lcl_addr;
	v->remote = vifc->vifc_rmt_addr;
	v->flags = vifc->vifc_flags;
	if (!mrtsock)
		v->flags |= VIFF_STATIC;
	v->threshold = vifc->vifc_threshold;
	v->bytes_in = v->bytes_out = v->pkt_in = v->pkt_out = 0;
	// Output route lookups are bound to this index. A plain vif uses the device itself, a tunnel
	// or register vif the interface beneath it.
	v->link = dev->ifindex;
	if (v->flags & (VIFF_TUNNEL | VIFF_REGISTER))
		v->link = dev->iflink;

	// Readers take a null dev for an empty slot, so dev is set under the lock after all the other
	// fields are filled in.
	write_lock_bh(&mrt_lock);
	v->dev = dev;
	if (v->flags & VIFF_REGISTER)
		net->ipv4.mroute_reg_vif_num = vifi;
	// maxvif is one past the highest slot in use. Adding vif 5 when it is 2 makes it 6, and loops
	// then skip the empty slots in between.
	if (vifi + 1 > net->ipv4.maxvif)
		net->ipv4.maxvif = vifi + 1;
	write_unlock_bh(&mrt_lock);
	return 0;
}

// Empties the slot under the write lock, then releases the device outside it. A nonzero notify
// leaves a tunnel or register device registered, so unregistering it is not done here.
int vif_delete(net *net, int vifi, int notify)
{
	if (vifi < 0 || vifi >= net->ipv4.maxvif)
		return -EADDRNOTAVAIL;
	vif_device *v = &net->ipv4.vif_table[vifi];
	write_lock_bh(&mrt_lock);
	net_device *dev = v->dev;
	v->dev = nullptr;
	if (!dev) {
		write_unlock_bh(&mrt_lock);
		return -EADDRNOTAVAIL;
	}
	if (vifi == net->ipv4.mroute_reg_vif_num)
		net->ipv4.mroute_reg_vif_num = -1;
	// Removing the top slot lowers maxvif past any gap: with vifs 0, 2 and 5, deleting 5 gives 3.
	// When no vif is left, tmp ends at -1 and maxvif at 0.
	if (vifi + 1 == net->ipv4.maxvif) {
		int tmp = vifi - 1;
		while (tmp >= 0 && !vif_exists(net, tmp))
			tmp--;
		net->ipv4.maxvif = tmp + 1;
	}
	write_unlock_bh(&mrt_lock);

	// Undoes what vif_add did to the device: the all-multicast count, the forwarding count and
	// last the reference, after which dev must not be used.
	dev_set_allmulti(dev, -1);
	if (in_device *in_dev = __in_dev_get_rtnl(dev))
		mc_forwarding_add(in_dev, -1);
	if ((v->flags & (VIFF_TUNNEL | VIFF_REGISTER)) && !notify)
		unregister_netdevice(dev);
	dev_put(dev);
	return 0;
}

}  // extern "C"
