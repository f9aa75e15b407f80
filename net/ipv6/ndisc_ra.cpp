// Router advertisements: the default router through the sender, the link's hop limit, timers
// and MTU, the prefixes for autoconfiguration, and the user options handed to user space.
#include <quorv/addrconf.h>
#include <quorv/errno.h>
#include <quorv/icmpv6.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/jiffies.h>
#include <quorv/ndisc.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/string.h>

#include "addrconf_internal.h"
#include "ndisc_internal.h"

namespace {

constexpr int NDUSEROPT_SRCADDR = 1;
// The largest reachable time taken, in ms, less one.
constexpr u32 MAX_REACHABLE_MS_LESS_ONE = 0xaaaaa896u;

struct nduseroptmsg {
	u8 nduseropt_family;
	u8 nduseropt_pad1;
	u16 nduseropt_opts_len;
	int nduseropt_ifindex;
	u8 nduseropt_icmp_type;
	u8 nduseropt_icmp_code;
	u16 nduseropt_pad2;
	u32 nduseropt_pad3;
};
static_assert(sizeof(nduseroptmsg) == 16);

// Milliseconds in ticks, in 64 bits: a reachable time near its limit overflows 32.
unsigned long ms_to_ticks(u32 ms)
{
	unsigned long long t = (unsigned long long)ms * HZ / 1000;
	return t < HZ / 10 ? HZ / 10 : (unsigned long)t;
}

void send_useropt(sk_buff *ra, nd_opt_hdr *opt)
{
	net_device *dev = ra->dev;
	net *net = dev_net(dev);
	int base_size = NLMSG_ALIGN(sizeof(nduseroptmsg) + (opt->nd_opt_len << 3));
	sk_buff *skb = nlmsg_new(base_size + nla_total_size(sizeof(in6_addr)), GFP_ATOMIC);
	int err = -ENOBUFS;
	if (!skb)
		goto errout;
	{
		nlmsghdr *nlh = nlmsg_put(skb, 0, 0, RTM_NEWNDUSEROPT, base_size, 0);
		if (!nlh)
			goto nla_put_failure;
		auto *msg = (nduseroptmsg *)nlmsg_data(nlh);
		memset(msg, 0, sizeof(*msg));
		msg->nduseropt_family = AF_INET6;
		msg->nduseropt_opts_len = (u16)(opt->nd_opt_len << 3);
		msg->nduseropt_ifindex = dev->ifindex;
		msg->nduseropt_icmp_type = ((icmp6hdr *)ra->transport_header)->icmp6_type;
		msg->nduseropt_icmp_code = ((icmp6hdr *)ra->transport_header)->icmp6_code;
		memcpy(msg + 1, opt, (size_t)(opt->nd_opt_len << 3));
		if (nla_put(skb, NDUSEROPT_SRCADDR, sizeof(in6_addr), &ipv6_hdr(ra)->saddr))
			goto nla_put_failure;
		nlmsg_end(skb, nlh);
		rtnl_notify(skb, net, 0, RTNLGRP_ND_USEROPT, nullptr, GFP_ATOMIC);
		return;
	}
nla_put_failure:
	kfree_skb(skb);
	err = -EMSGSIZE;
errout:
	rtnl_set_sk_err(net, RTNLGRP_ND_USEROPT, err);
}

void link_params(inet6_dev *idev, const ra_msg *ra)
{
	neigh_parms *p = idev->nd_parms;
	if (!p)
		return;
	u32 rtime = ntohl(ra->retrans_timer);
	if (rtime) {
		p->retrans_time = (int)ms_to_ticks(rtime);
		idev->tstamp = jiffies;
		inet6_ifinfo_notify(RTM_NEWLINK, idev);
	}
	rtime = ntohl(ra->reachable_time);
	if (rtime && rtime - 1 <= MAX_REACHABLE_MS_LESS_ONE) {
		unsigned long t = ms_to_ticks(rtime);
		if ((int)t != p->base_reachable_time) {
			p->base_reachable_time = (int)t;
			p->gc_staletime = 3 * (int)t;
			p->reachable_time = (int)neigh_rand_reach_time(t);
			idev->tstamp = jiffies;
			inet6_ifinfo_notify(RTM_NEWLINK, idev);
		}
	}
}

}  // namespace

extern "C" {

void ndisc_router_gone(net_device *dev, const in6_addr *addr)
{
	rt6_info *rt = rt6_get_dflt_router(addr, dev);
	if (rt)
		ip6_del_rt(rt);
}

void ndisc_router_discovery(sk_buff *skb)
{
	auto *ra = (ra_msg *)skb->transport_header;
	net_device *dev = skb->dev;
	int optlen = (int)(skb->tail - skb->transport_header) - (int)sizeof(ra_msg);
	if (!(ipv6_addr_type(&ipv6_hdr(skb)->saddr) & IPV6_ADDR_LINKLOCAL) || optlen < 0 ||
	    skb->ndisc_nodetype == NDISC_NODETYPE_HOST)
		return;
	// From a router that is no default: only its neighbour entry and its more-specific routes.
	bool nodefault = skb->ndisc_nodetype == NDISC_NODETYPE_NODEFAULT;
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMPv6 RA: can't find inet6 device for %s.\n", dev->name);
		return;
	}
	ndisc_options ndopts;
	const in6_addr *saddr = &ipv6_hdr(skb)->saddr;
	rt6_info *rt = nullptr;
	neighbour *neigh = nullptr;
	if (!ndisc_parse_options((u8 *)(ra + 1), optlen, &ndopts))
		goto out;
	if (!idev->cnf.forwarding && idev->cnf.accept_ra && !nodefault) {
		if (idev->if_flags & IF_RS_SENT)
			idev->if_flags |= IF_RA_RCVD;
		idev->if_flags = (idev->if_flags & ~(IF_RA_MANAGED | IF_RA_OTHERCONF)) |
				 (icmp6_addrconf_managed(&ra->icmph) ? IF_RA_MANAGED : 0) |
				 (icmp6_addrconf_other(&ra->icmph) ? IF_RA_OTHERCONF : 0);
		if (idev->cnf.accept_ra_defrtr) {
			int pref = icmp6_router_pref(&ra->icmph);
			if (pref == 2 || !idev->cnf.accept_ra_rtr_pref)
				pref = 0;
			u32 lifetime = ntohs(ra->icmph.icmp6_rt_lifetime);
			rt = rt6_get_dflt_router(saddr, dev);
			if (rt && lifetime == 0) {
				neigh = neigh_clone(rt->dst.neighbour);
				ip6_del_rt(rt);
				rt = nullptr;
			}
			if (!rt && lifetime) {
				rt = rt6_add_dflt_router(saddr, dev, (unsigned)pref);
				if (!rt) {
					if (net_ratelimit())
						printk(KERN_ERR "ICMPv6 RA: %s() failed to add default route.\n",
						       "ndisc_router_discovery");
					goto out;
				}
				if (!rt->dst.neighbour) {
					printk(KERN_ERR "ICMPv6 RA: %s() got default router without neighbour.\n",
					       "ndisc_router_discovery");
					dst_release(&rt->dst);
					rt = nullptr;
					goto out;
				}
				rt->dst.neighbour->flags |= NTF_ROUTER;
			} else if (rt) {
				rt->rt6i_flags = (rt->rt6i_flags & ~RTF_PREF_MASK) | RTF_PREF(pref);
			}
			if (rt) {
				rt->dst.expires = jiffies + (unsigned long)lifetime * HZ;
				rt->rt6i_flags |= RTF_EXPIRES;
			}
			if (ra->icmph.icmp6_hop_limit) {
				idev->cnf.hop_limit = ra->icmph.icmp6_hop_limit;
				if (rt)
					rt->dst.metrics[RTAX_HOPLIMIT - 1] = ra->icmph.icmp6_hop_limit;
			}
		}
		link_params(idev, ra);
	}
	if (rt)
		neigh = neigh_clone(rt->dst.neighbour);
	else if (!neigh)
		neigh = ndisc_get_neigh(dev, saddr);
	if (neigh) {
		const u8 *lladdr = nullptr;
		if (ndopts.nd_opts_src_lladdr) {
			lladdr = ndisc_opt_addr_data(ndopts.nd_opts_src_lladdr, dev);
			if (!lladdr)
				goto out;
		}
		neigh_update(neigh, lladdr, NUD_STALE,
			     NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE_ISROUTER |
				     NEIGH_UPDATE_F_ISROUTER);
	}
	if (idev->cnf.forwarding || !idev->cnf.accept_ra)
		goto out;
	if (idev->cnf.accept_ra_rtr_pref && ndopts.nd_opts_ri) {
		for (nd_opt_hdr *p = ndopts.nd_opts_ri; p;) {
			u8 plen = p->nd_opt_len >= 1 && (u8 *)p + 3 <= skb->tail ? ((u8 *)p)[2] : 0;
			if ((plen || !nodefault) && plen <= idev->cnf.accept_ra_rt_info_max_plen)
				rt6_route_rcv(dev, (u8 *)p, p->nd_opt_len << 3, saddr);
			if (p == ndopts.nd_opts_ri_end)
				break;
			u8 *end = skb->tail;
			nd_opt_hdr *q = (nd_opt_hdr *)((u8 *)p + (p->nd_opt_len << 3));
			while ((u8 *)q < end && q->nd_opt_type != ND_OPT_ROUTE_INFO)
				q = (nd_opt_hdr *)((u8 *)q + (q->nd_opt_len << 3));
			p = (u8 *)q < end ? q : nullptr;
		}
	}
	if (nodefault)
		goto out;
	if (idev->cnf.accept_ra_pinfo && ndopts.nd_opts_pi) {
		for (nd_opt_hdr *p = ndopts.nd_opts_pi; p;) {
			addrconf_prefix_rcv(dev, (u8 *)p, p->nd_opt_len << 3);
			if (p == ndopts.nd_opts_pi_end)
				break;
			// The next prefix option.
			u8 *end = skb->tail;
			nd_opt_hdr *q = (nd_opt_hdr *)((u8 *)p + (p->nd_opt_len << 3));
			while ((u8 *)q < end && q->nd_opt_type != ND_OPT_PREFIX_INFO)
				q = (nd_opt_hdr *)((u8 *)q + (q->nd_opt_len << 3));
			p = (u8 *)q < end ? q : nullptr;
		}
	}
	if (ndopts.nd_opts_mtu) {
		__be32 n;
		memcpy(&n, (u8 *)ndopts.nd_opts_mtu + 4, sizeof(n));
		u32 mtu = ntohl(n);
		if (mtu >= IPV6_MIN_MTU && mtu <= dev->mtu && (int)mtu != idev->cnf.mtu6) {
			idev->cnf.mtu6 = (int)mtu;
			if (rt)
				rt->dst.metrics[RTAX_MTU - 1] = mtu;
			rt6_mtu_change(dev, mtu);
		}
	}
	if (ndopts.nd_useropts) {
		for (nd_opt_hdr *p = ndopts.nd_useropts; p;) {
			send_useropt(skb, p);
			if (p == ndopts.nd_useropts_end)
				break;
			u8 *end = skb->tail;
			nd_opt_hdr *q = (nd_opt_hdr *)((u8 *)p + (p->nd_opt_len << 3));
			while ((u8 *)q < end && q->nd_opt_type != ND_OPT_RDNSS)
				q = (nd_opt_hdr *)((u8 *)q + (q->nd_opt_len << 3));
			p = (u8 *)q < end ? q : nullptr;
		}
	}
out:
	if (rt)
		dst_release(&rt->dst);
	if (neigh)
		neigh_release(neigh);
	in6_dev_put(idev);
}

}  // extern "C"
