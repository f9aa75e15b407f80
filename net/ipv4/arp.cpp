// ARP: the IPv4 neighbour table, its entries' output methods, solicitation, the packets on the
// wire and what a received request or reply does to the cache.
#include <quorv/arp.h>

#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/if_packet.h>
#include <quorv/inetdevice.h>
#include <quorv/ip_fib.h>
#include <quorv/jhash.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/route.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>

namespace {
// The netfilter ARP hooks.
constexpr unsigned int ARP_HOOK_IN = 0, ARP_HOOK_OUT = 1;

int arp_queue_xmit(sk_buff *skb) { return dev_queue_xmit(skb); }

const neigh_ops arp_generic_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
	.hh_output = arp_queue_xmit,
	.queue_xmit = arp_queue_xmit,
};

const neigh_ops arp_hh_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_resolve_output,
	.hh_output = arp_queue_xmit,
	.queue_xmit = arp_queue_xmit,
};

const neigh_ops arp_direct_ops = {
	.family = AF_INET,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = arp_queue_xmit,
	.connected_output = arp_queue_xmit,
	.hh_output = arp_queue_xmit,
	.queue_xmit = arp_queue_xmit,
};

const neigh_ops arp_broken_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_compat_output,
	.connected_output = neigh_compat_output,
	.hh_output = arp_queue_xmit,
	.queue_xmit = arp_queue_xmit,
};

// An entry's parameters become its device's: the reference moves from the table default.
void take_parms(neighbour *neigh, neigh_parms *parms)
{
	__atomic_add_fetch(&parms->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	__atomic_sub_fetch(&neigh->parms->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	neigh->parms = parms;
}

__be32 key_of(const neighbour *neigh)
{
	__be32 addr;
	memcpy(&addr, neigh->primary_key, 4);
	return addr;
}

arphdr *arp_hdr(const sk_buff *skb) { return (arphdr *)skb->network_header; }

int arp_packet_len(const net_device *dev) { return (int)sizeof(arphdr) + (dev->addr_len + 4) * 2; }

// The source address of a solicitation, by the larger of the two arp_announce settings.
__be32 solicit_source(net_device *dev, in_device *in_dev, __be32 target, sk_buff *skb)
{
	__be32 saddr = 0;
	net *net = dev_net(dev);
	__be32 pkt_src = 0;
	if (skb && skb->network_header) {
		__be32 s;
		memcpy(&s, skb->network_header + 12, 4);  // the IPv4 header's source
		pkt_src = s;
	}
	switch (in_dev_conf_max(in_dev, IPV4_DEVCONF_ARP_ANNOUNCE)) {
	case 1:
		if (skb && inet_addr_type(net, pkt_src) == RTN_LOCAL && inet_addr_onlink(in_dev, target, pkt_src))
			saddr = pkt_src;
		break;
	case 2:
		break;
	default:
		if (skb && inet_addr_type(net, pkt_src) == RTN_LOCAL)
			saddr = pkt_src;
		break;
	}
	if (!saddr)
		saddr = inet_select_addr(dev, target, RT_SCOPE_LINK);
	return saddr;
}

// Whether arp_ignore keeps us from answering for tip from sip.
bool arp_ignored(in_device *in_dev, __be32 sip, __be32 tip)
{
	int scope;
	switch (in_dev_conf_max(in_dev, IPV4_DEVCONF_ARP_IGNORE)) {
	case 1:
		sip = 0;
		scope = RT_SCOPE_HOST;
		break;
	case 2:
		scope = RT_SCOPE_HOST;
		break;
	case 3:
		sip = 0;
		scope = RT_SCOPE_LINK;
		break;
	case 8:
		return true;
	default:
		return false;
	}
	return !inet_confirm_addr(in_dev, sip, tip, scope);
}

// arp_filter: the reply must leave through the device the request came in on.
bool arp_filtered(__be32 sip, __be32 tip, net_device *dev)
{
	flowi fl = {};
	fl.fl4_dst = sip;
	fl.fl4_src = tip;
	rtable *rt;
	if (ip_route_output_key(dev_net(dev), &rt, &fl) < 0)
		return true;
	bool other = rt->u.dst.dev != dev;
	if (other)
		NET_INC_STATS_BH(dev_net(dev), QUORV_MIB_ARPFILTER);
	ip_rt_put(rt);
	return other;
}

// Whether proxy ARP answers for a target reached through rt.
bool arp_fwd_proxy(in_device *in_dev, rtable *rt)
{
	if (!in_dev_conf_or(in_dev, IPV4_DEVCONF_PROXY_ARP))
		return false;
	int imi = ipv4_devconf_get(in_dev, IPV4_DEVCONF_MEDIUM_ID);
	if (imi == 0)
		return true;
	if (imi == -1)
		return false;
	in_device *out_dev = in_dev_get(rt->u.dst.dev);
	bool yes = false;
	if (out_dev) {
		int omi = ipv4_devconf_get(out_dev, IPV4_DEVCONF_MEDIUM_ID);
		yes = omi != -1 && omi != imi;
		in_dev_put(out_dev);
	}
	return yes;
}

// The hardware and protocol types a device's packets carry and accept.
void wire_types(const net_device *dev, __be16 *hrd, __be16 *pro)
{
	switch (dev->type) {
	case ARPHRD_NETROM:
		*hrd = htons(ARPHRD_NETROM);
		*pro = htons(0xCC);
		break;
	case ARPHRD_AX25:
		*hrd = htons(ARPHRD_AX25);
		*pro = htons(0xCC);
		break;
	case ARPHRD_FDDI:
		*hrd = htons(ARPHRD_ETHER);
		*pro = htons(ETH_P_IP);
		break;
	case ARPHRD_IEEE802_TR:
		*hrd = htons(ARPHRD_IEEE802);
		*pro = htons(ETH_P_IP);
		break;
	default:
		*hrd = htons(dev->type);
		*pro = htons(ETH_P_IP);
		break;
	}
}

bool types_accepted(const net_device *dev, const arphdr *arp)
{
	switch (dev->type) {
	case ARPHRD_AX25:
		return arp->ar_hrd == htons(ARPHRD_AX25) && arp->ar_pro == htons(0xCC);
	case ARPHRD_NETROM:
		return arp->ar_hrd == htons(ARPHRD_NETROM) && arp->ar_pro == htons(0xCC);
	case ARPHRD_ETHER:
	case ARPHRD_IEEE802_TR:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802:
		return (arp->ar_hrd == htons(ARPHRD_ETHER) || arp->ar_hrd == htons(ARPHRD_IEEE802)) &&
		       arp->ar_pro == htons(ETH_P_IP);
	default:
		return arp->ar_hrd == htons(dev->type) && arp->ar_pro == htons(ETH_P_IP);
	}
}

int arp_netdev_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	if (event == NETDEV_CHANGEADDR) {
		neigh_changeaddr(&arp_tbl, dev);
		rt_cache_flush(dev_net(dev), 0);
	}
	return NOTIFY_DONE;
}

notifier_block arp_netdev_notifier = {arp_netdev_event, nullptr, 0};

packet_type arp_packet_type = {.type = htons(ETH_P_ARP), .func = arp_rcv};

int arp_net_init(net *net) { return arp_proc_init(net); }
void arp_net_exit(net *net) { arp_proc_exit(net); }

pernet_operations arp_net_ops = {
	.list = {},
	.init = arp_net_init,
	.exit = arp_net_exit,
};
} // namespace

extern "C" {
// The table of ATM devices, which nothing here registers.
neigh_table *clip_tbl_hook;

neigh_table arp_tbl = {
	.next = nullptr,
	.family = AF_INET,
	.entry_size = sizeof(neighbour) + 4,
	.key_len = 4,
	.hash = arp_hash,
	.constructor = arp_constructor,
	.pconstructor = nullptr,
	.pdestructor = nullptr,
	.proxy_redo = parp_redo,
	.id = "arp_cache",
	.parms = {
		.net = nullptr,
		.dev = nullptr,
		.next = nullptr,
		.neigh_setup = nullptr,
		.neigh_cleanup = nullptr,
		.tbl = &arp_tbl,
		.sysctl_table = nullptr,
		.dead = 0,
		.refcnt = {},
		.rcu_head = {},
		.base_reachable_time = 30 * HZ,
		.retrans_time = 1 * HZ,
		.gc_staletime = 60 * HZ,
		.reachable_time = 30 * HZ,
		.delay_probe_time = 5 * HZ,
		.queue_len = 3,
		.ucast_probes = 3,
		.app_probes = 0,
		.mcast_probes = 3,
		.anycast_delay = 1 * HZ,
		.proxy_delay = (8 * HZ) / 10,
		.proxy_qlen = 64,
		.locktime = 1 * HZ,
	},
	.gc_interval = 30 * HZ,
	.gc_thresh1 = 128,
	.gc_thresh2 = 512,
	.gc_thresh3 = 1024,
};

u32 arp_hash(const void *pkey, const net_device *dev)
{
	u32 key;
	memcpy(&key, pkey, 4);
	return jhash_3words(key, (u32)dev->ifindex, 0, arp_tbl.hash_rnd);
}

int arp_mc_map(__be32 addr, u8 *haddr, net_device *dev, int dir)
{
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802: {
		u32 a = ntohl(addr);
		haddr[0] = 0x01;
		haddr[1] = 0x00;
		haddr[2] = 0x5e;
		haddr[3] = (u8)((a >> 16) & 0x7F);
		haddr[4] = (u8)(a >> 8);
		haddr[5] = (u8)a;
		return 0;
	}
	case ARPHRD_IEEE802_TR: {
		static const u8 group[6] = {0xc0, 0x00, 0x00, 0x04, 0x00, 0x00};
		memcpy(haddr, group, 6);
		return 0;
	}
	case ARPHRD_INFINIBAND: {
		const u8 *b = dev->broadcast;
		u8 out[20] = {0x00, 0xff, 0xff, 0xff, 0xff, (u8)(0x10 | (b[5] & 0x0F)), 0x40, 0x1b, b[8], b[9]};
		memcpy(out + 16, &addr, 4);
		out[16] &= 0x0F;
		memcpy(haddr, out, sizeof(out));
		return 0;
	}
	default:
		if (dir) {
			memcpy(haddr, dev->broadcast, dev->addr_len);
			return 0;
		}
	}
	return -EINVAL;
}

int arp_constructor(neighbour *neigh)
{
	__be32 addr = key_of(neigh);
	net_device *dev = neigh->dev;
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return -EINVAL;
	neigh->type = (u8)inet_addr_type(dev_net(dev), addr);
	if (in_dev->arp_parms)
		take_parms(neigh, in_dev->arp_parms);

	if (!dev->header_ops) {
		neigh->nud_state = NUD_NOARP;
		neigh->ops = &arp_direct_ops;
		neigh->output = arp_queue_xmit;
		return 0;
	}
	if (dev->type == ARPHRD_NETROM || dev->type == ARPHRD_AX25 || dev->type == ARPHRD_ROSE) {
		neigh->ops = &arp_broken_ops;
		neigh->output = neigh->ops->output;
		return 0;
	}
	if (neigh->type == RTN_MULTICAST) {
		neigh->nud_state = NUD_NOARP;
		arp_mc_map(addr, neigh->ha, dev, 1);
	} else if (dev->flags & (IFF_NOARP | IFF_LOOPBACK)) {
		neigh->nud_state = NUD_NOARP;
		memcpy(neigh->ha, dev->dev_addr, dev->addr_len);
	} else if (neigh->type == RTN_BROADCAST || (dev->flags & IFF_POINTOPOINT)) {
		neigh->nud_state = NUD_NOARP;
		memcpy(neigh->ha, dev->broadcast, dev->addr_len);
	}
	neigh->ops = dev->header_ops->cache ? &arp_hh_ops : &arp_generic_ops;
	neigh->output = (neigh->nud_state & NUD_VALID) ? neigh->ops->connected_output : neigh->ops->output;
	return 0;
}

void arp_error_report(neighbour *, sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	if (dst && dst->ops && dst->ops->link_failure)
		dst->ops->link_failure(skb);
	kfree_skb(skb);
}

void arp_solicit(neighbour *neigh, sk_buff *skb)
{
	net_device *dev = neigh->dev;
	__be32 target = key_of(neigh);
	in_device *in_dev = in_dev_get(dev);
	if (!in_dev)
		return;
	__be32 saddr = solicit_source(dev, in_dev, target, skb);
	in_dev_put(in_dev);

	const u8 *dst_ha = nullptr;
	int probes = __atomic_load_n(&neigh->probes.counter, __ATOMIC_SEQ_CST) - neigh->parms->ucast_probes;
	if (probes < 0) {
		if (!(neigh->nud_state & NUD_VALID))
			printk(KERN_DEBUG "trying to ucast probe in NUD_INVALID\n");
		dst_ha = neigh->ha;
		read_lock_bh(&neigh->lock);
	} else if ((probes -= neigh->parms->app_probes) < 0) {
		return;  // resolution by an application daemon, which this system has not
	}
	arp_send(ARPOP_REQUEST, ETH_P_ARP, target, dev, saddr, dst_ha, dev->dev_addr, nullptr);
	if (dst_ha)
		read_unlock_bh(&neigh->lock);
}

int arp_bind_neighbour(dst_entry *dst)
{
	net_device *dev = dst->dev;
	if (!dev)
		return -EINVAL;
	if (dst->neighbour)
		return 0;
	__be32 nexthop = ((rtable *)dst)->rt_gateway;
	if (dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
		nexthop = 0;
	neigh_table *tbl = dev->type == ARPHRD_ATM && clip_tbl_hook ? clip_tbl_hook : &arp_tbl;
	neighbour *n = neigh_lookup(tbl, &nexthop, dev);
	if (!n) {
		n = neigh_create(tbl, &nexthop, dev);
		if (IS_ERR(n))
			return (int)PTR_ERR(n);
	}
	dst->neighbour = n;
	return 0;
}

int arp_find(unsigned char *haddr, sk_buff *skb)
{
	net_device *dev = skb->dev;
	if (!skb_dst(skb)) {
		printk(KERN_DEBUG "arp_find is called with dst==NULL\n");
		kfree_skb(skb);
		return 1;
	}
	__be32 paddr = skb_rtable(skb)->rt_gateway;
	switch (inet_addr_type(dev_net(dev), paddr)) {
	case RTN_LOCAL:
		printk(KERN_DEBUG "ARP: arp called for own IP address\n");
		memcpy(haddr, dev->dev_addr, dev->addr_len);
		return 0;
	case RTN_MULTICAST:
		arp_mc_map(paddr, haddr, dev, 1);
		return 0;
	case RTN_BROADCAST:
		memcpy(haddr, dev->broadcast, dev->addr_len);
		return 0;
	}
	neighbour *n = __neigh_lookup(&arp_tbl, &paddr, dev, 1);
	if (!n) {
		kfree_skb(skb);
		return 1;
	}
	n->used = jiffies;
	int ret = 1;
	if ((n->nud_state & NUD_VALID) || !neigh_event_send(n, skb)) {
		read_lock_bh(&n->lock);
		memcpy(haddr, n->ha, dev->addr_len);
		read_unlock_bh(&n->lock);
		ret = 0;
	}
	neigh_release(n);
	return ret;
}

sk_buff *arp_create(int type, int ptype, __be32 dest_ip, net_device *dev, __be32 src_ip,
		    const unsigned char *dest_hw, const unsigned char *src_hw,
		    const unsigned char *target_hw)
{
	sk_buff *skb = alloc_skb((unsigned int)(arp_packet_len(dev) + LL_ALLOCATED_SPACE(dev)), GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, LL_RESERVED_SPACE(dev));
	skb->network_header = skb->data;
	auto *arp = (arphdr *)skb_put(skb, (unsigned int)arp_packet_len(dev));
	skb->dev = dev;
	skb->protocol = htons(ETH_P_ARP);
	if (!src_hw)
		src_hw = dev->dev_addr;
	if (!dest_hw)
		dest_hw = dev->broadcast;
	if (dev_hard_header(skb, dev, ptype, dest_hw, src_hw, skb->len) < 0) {
		kfree_skb(skb);
		return nullptr;
	}
	wire_types(dev, &arp->ar_hrd, &arp->ar_pro);
	arp->ar_hln = dev->addr_len;
	arp->ar_pln = 4;
	arp->ar_op = htons((u16)type);
	u8 *p = (u8 *)(arp + 1);
	memcpy(p, src_hw, dev->addr_len);
	p += dev->addr_len;
	memcpy(p, &src_ip, 4);
	p += 4;
	if (target_hw)
		memcpy(p, target_hw, dev->addr_len);
	else
		memset(p, 0, dev->addr_len);
	p += dev->addr_len;
	memcpy(p, &dest_ip, 4);
	return skb;
}

void arp_xmit(sk_buff *skb)
{
	NF_HOOK(NFPROTO_ARP, ARP_HOOK_OUT, skb, nullptr, skb->dev, dev_queue_xmit);
}

void arp_send(int type, int ptype, __be32 dest_ip, net_device *dev, __be32 src_ip,
	      const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw)
{
	if (dev->flags & IFF_NOARP)
		return;
	sk_buff *skb = arp_create(type, ptype, dest_ip, dev, src_ip, dest_hw, src_hw, target_hw);
	if (skb)
		arp_xmit(skb);
}

int arp_process(sk_buff *skb)
{
	net_device *dev = skb->dev;
	in_device *in_dev = in_dev_get(dev);
	arphdr *arp = arp_hdr(skb);
	net *net = dev_net(dev);
	u16 dev_type = dev->type;
	if (!in_dev)
		goto out;

	if (!types_accepted(dev, arp))
		goto out;
	if (arp->ar_op != htons(ARPOP_REPLY) && arp->ar_op != htons(ARPOP_REQUEST))
		goto out;
	{
		u8 *arp_ptr = (u8 *)(arp + 1);
		u8 *sha = arp_ptr;
		arp_ptr += dev->addr_len;
		__be32 sip, tip;
		memcpy(&sip, arp_ptr, 4);
		arp_ptr += 4 + dev->addr_len;
		memcpy(&tip, arp_ptr, 4);

		if (ipv4_is_loopback(tip) || ipv4_is_multicast(tip))
			goto out;
		// Frame Relay carries no usable sender address.
		if (dev_type == ARPHRD_DLCI)
			sha = dev->broadcast;

		// A duplicate-address probe: answered to 0.0.0.0, and nothing learnt from it.
		if (sip == 0) {
			if (arp->ar_op == htons(ARPOP_REQUEST) && inet_addr_type(net, tip) == RTN_LOCAL &&
			    !arp_ignored(in_dev, sip, tip))
				arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
			goto out;
		}

		if (arp->ar_op == htons(ARPOP_REQUEST) && ip_route_input(skb, tip, sip, 0, dev) == 0) {
			rtable *rt = skb_rtable(skb);
			int addr_type = rt->rt_type;
			if (addr_type == RTN_LOCAL) {
				bool dont_send = arp_ignored(in_dev, sip, tip);
				if (!dont_send && in_dev_conf_or(in_dev, IPV4_DEVCONF_ARPFILTER))
					dont_send = arp_filtered(sip, tip, dev);
				if (!dont_send) {
					neighbour *n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
					if (n) {
						arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
						neigh_release(n);
					}
				}
				goto out;
			}
			if (ipv4_devconf_get(in_dev, IPV4_DEVCONF_FORWARDING) && addr_type == RTN_UNICAST &&
			    rt->u.dst.dev != dev &&
			    (arp_fwd_proxy(in_dev, rt) || pneigh_lookup(&arp_tbl, net, &tip, dev, 0))) {
				neighbour *n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
				if (n)
					neigh_release(n);
				if ((NEIGH_CB(skb)->flags & LOCALLY_ENQUEUED) || skb->pkt_type == PACKET_HOST ||
				    in_dev->arp_parms->proxy_delay == 0) {
					arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
				} else {
					pneigh_enqueue(&arp_tbl, in_dev->arp_parms, skb);
					in_dev_put(in_dev);
					return 0;
				}
				goto out;
			}
		}

		// Update the cache from what the sender told us.
		neighbour *n = __neigh_lookup(&arp_tbl, &sip, dev, 0);
		if (ipv4_devconf_all(net, IPV4_DEVCONF_ARP_ACCEPT) && !n && arp->ar_op == htons(ARPOP_REPLY) &&
		    inet_addr_type(net, sip) == RTN_UNICAST)
			n = __neigh_lookup(&arp_tbl, &sip, dev, 1);
		if (n) {
			u8 state = NUD_REACHABLE;
			// Back-to-back replies: the first one wins until locktime has passed.
			int override = time_after(jiffies, n->updated + n->parms->locktime);
			if (arp->ar_op != htons(ARPOP_REPLY) || skb->pkt_type != PACKET_HOST)
				state = NUD_STALE;
			neigh_update(n, sha, state, override ? NEIGH_UPDATE_F_OVERRIDE : 0);
			neigh_release(n);
		}
	}
out:
	if (in_dev)
		in_dev_put(in_dev);
	kfree_skb(skb);
	return 0;
}

void parp_redo(sk_buff *skb) { arp_process(skb); }

int arp_rcv(sk_buff *skb, net_device *dev, packet_type *, net_device *)
{
	if (!pskb_may_pull(skb, (unsigned int)arp_packet_len(dev)))
		goto freeskb;
	{
		auto *arp = (arphdr *)skb->data;
		if (arp->ar_hln != dev->addr_len || (dev->flags & IFF_NOARP) ||
		    skb->pkt_type == PACKET_OTHERHOST || skb->pkt_type == PACKET_LOOPBACK || arp->ar_pln != 4)
			goto freeskb;
	}
	if (skb_shared(skb)) {
		sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!clone)
			return NET_RX_DROP;
		skb = clone;
	}
	skb->network_header = skb->data;
	memset(NEIGH_CB(skb), 0, sizeof(neighbour_cb));
	return NF_HOOK(NFPROTO_ARP, ARP_HOOK_IN, skb, dev, nullptr, arp_process);

freeskb:
	kfree_skb(skb);
	return 0;
}

neigh_parms *arp_parms_alloc(net_device *dev) { return neigh_parms_alloc(dev, &arp_tbl); }

void arp_ifdown(net_device *dev) { neigh_ifdown(&arp_tbl, dev); }

void arp_send_gratuitous(net_device *dev, unsigned int addr)
{
	arp_send(ARPOP_REQUEST, ETH_P_ARP, addr, dev, addr, nullptr, dev->dev_addr, nullptr);
}

unsigned char arp_gateway_state(net_device *dev, unsigned int gw)
{
	neighbour *n = neigh_lookup(&arp_tbl, &gw, dev);
	if (!n)
		return 0;
	read_lock_bh(&n->lock);
	u8 state = n->nud_state;
	read_unlock_bh(&n->lock);
	neigh_release(n);
	return state;
}

void arp_init(void)
{
	neigh_table_init(&arp_tbl);
	dev_add_pack(&arp_packet_type);
	register_pernet_subsys(&arp_net_ops);
	neigh_sysctl_register(nullptr, &arp_tbl.parms, NET_IPV4, NET_IPV4_NEIGH, "ipv4", nullptr, nullptr);
	register_netdevice_notifier(&arp_netdev_notifier);
}
}
