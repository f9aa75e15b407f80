// The PIM register interface of IPv6 multicast routing: "pim6reg" hands what is sent on it to
// the daemon whole, and a received PIM register gives back the packet it carries as if it had
// arrived on that interface.
#include "ip6mr_internal.h"

#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/mroute.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/string.h>

namespace {

// Runs a transmit path and a receive path that meet at the namespace's register MIF index,
// mroute_reg_vif_num, which both read under mrt6_lock. Transmission counts a packet, reports it
// and frees it. Reception checks the PIM header and the carried IPv6 header, finds the register
// device and hands the packet to pim_register_deliver. ip6mr_reg_vif builds the device and must be
// called with the rtnl lock held.
constexpr int NEXTHDR_PIM = 103;
constexpr unsigned int PIM_HDR_LEN = 8;
constexpr u8 PIM_REGISTER_TYPE = 0x21;  // version 2, register
// Kept in network order so that it masks the flags word as received, without a swap.
constexpr __be32 PIM6_NULL_REGISTER_BE = htonl(0x40000000);
constexpr unsigned int PIM_REG_MTU = 1452;

int reg_vif_xmit(sk_buff *skb, net_device *dev)
{
	net *net = dev_net(dev);
	read_lock(&mrt6_lock);
	dev->stats.tx_bytes += skb->len;
	dev->stats.tx_packets++;
	ip6mr_cache_report(net, skb, net->ipv6.mroute_reg_vif_num, MRT6MSG_WHOLEPKT);
	read_unlock(&mrt6_lock);
	// The packet ends here whatever the report returned, so a failed upcall still counts as
	// transmitted.
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const net_device_ops reg_vif_netdev_ops = {.ndo_start_xmit = reg_vif_xmit};

void reg_vif_setup(net_device *dev)
{
	dev->type = ARPHRD_PIMREG;
	dev->mtu = PIM_REG_MTU;
	dev->flags = IFF_NOARP;
	dev->netdev_ops = &reg_vif_netdev_ops;
	dev->destructor = free_netdev;
	dev->features |= NETIF_F_NETNS_LOCAL;
}

static_assert(sizeof(pimreghdr) == PIM_HDR_LEN);

// The header's checksum, or the whole packet's, with the pseudo-header.
bool pim_checksum_ok(sk_buff *skb)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	// Both checksum helpers give 0 for a sum that verifies. The full-packet sum is computed only
	// when the header-only one fails.
	if (!csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, PIM_HDR_LEN, NEXTHDR_PIM,
			     csum_partial(skb->transport_header, PIM_HDR_LEN, 0)))
		return true;
	return !csum_fold(skb_checksum(skb, 0, (int)skb->len, 0));
}

int pim6_rcv(sk_buff *skb)
{
	net *net = dev_net(skb->dev);
	// Makes 8 + 40 = 48 bytes contiguous, since both headers are read below through plain
	// pointers.
	if (!pskb_may_pull(skb, PIM_HDR_LEN + sizeof(ipv6hdr)))
		goto drop;
	{
		auto *pim = (const pimreghdr *)skb->transport_header;
		if (pim->type != PIM_REGISTER_TYPE || (pim->flags & PIM6_NULL_REGISTER_BE) || !pim_checksum_ok(skb))
			goto drop;
		auto *encap = (const ipv6hdr *)(skb->transport_header + PIM_HDR_LEN);
		if (!ipv6_addr_is_multicast(&encap->daddr) || encap->payload_len == 0 ||
		    ntohs(encap->payload_len) + sizeof(pimreghdr) > skb->len)
			goto drop;

		read_lock(&mrt6_lock);
		int reg = net->ipv6.mroute_reg_vif_num;
		// A negative index means the namespace has no register MIF, and the packet is dropped.
		net_device *reg_dev = reg >= 0 ? net->ipv6.vif6_table[reg].dev : nullptr;
		// The reference keeps the device alive once mrt6_lock is released.
		if (reg_dev)
			dev_hold(reg_dev);
		read_unlock(&mrt6_lock);
		if (!reg_dev)
			goto drop;

		pim_register_deliver(skb, encap, reg_dev, htons(ETH_P_IPV6));
		return 0;
	}
drop:
	kfree_skb(skb);
	return 0;
}

const inet6_protocol pim6_protocol = {.handler = pim6_rcv};

}  // namespace

extern "C" {

net_device *ip6mr_reg_vif(net *net)
{
	net_device *dev = alloc_netdev(0, "pim6reg", reg_vif_setup);
	if (!dev)
		return nullptr;
	dev_net_set(dev, net);
	// A device that failed to register is freed by hand; after registration, freeing is left to
	// the destructor set in reg_vif_setup.
	if (register_netdevice(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	dev->iflink = 0;
	if (dev_open(dev)) {
		// Unregistering waits for the configuration lock's other holders.
		rtnl_unlock();
		rtnl_lock();
		unregister_netdevice(dev);
		return nullptr;
	}
	// The caller receives the device with this extra reference.
	dev_hold(dev);
	return dev;
}

int pim6_protocol_init(void) { return inet6_add_protocol(&pim6_protocol, NEXTHDR_PIM); }
void pim6_protocol_exit(void) { inet6_del_protocol(&pim6_protocol, NEXTHDR_PIM); }
}
