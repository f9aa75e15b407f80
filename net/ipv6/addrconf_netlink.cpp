// Routing netlink for IPv6 addresses and devices: the address, group, link and prefix messages,
// their notices, the address requests and the dumps that resume where the buffer ran out.
#include <quorv/addrconf.h>
#include <quorv/ip6_route.h>
#include <quorv/neighbour.h>
#include <quorv/anycast.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/if_tunnel.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "addrconf_internal.h"

namespace {

// Answers and sends routing netlink messages about IPv6 addresses, groups and devices.
// addrconf_netlink_init registers the handlers; parse_addr_request checks an address request,
// which then reaches inet6_addr_add, inet6_addr_modify, inet6_addr_del or a lookup, while the
// ioctl entry points call the add and delete functions directly. The fill functions each build one
// message and cancel it whole if it does not fit, returning a length or -EMSGSIZE. Dumps count
// positions, so an entry that did not fit is the first one tried next time. Adding and deleting
// rely on the RTNL being held.
struct ifa_cacheinfo {
	u32 ifa_prefered;
	u32 ifa_valid;
	u32 cstamp;
	u32 tstamp;
};

// The units differ: tstamp is in hundredths of a second, while the two neighbour times are copied
// from nd_parms unconverted.
struct ifla_cacheinfo {
	u32 max_reasm_len;
	u32 tstamp;
	u32 reachable_time;
	u32 retrans_time;
};

struct prefixmsg {
	u8 prefix_family;
	u8 prefix_pad1;
	u16 prefix_pad2;
	int prefix_ifindex;
	u8 prefix_type;
	u8 prefix_len;
	u8 prefix_flags;
	u8 prefix_pad3;
};
// The explicit pads fill every gap (1 + 1 + 2 + 4 + 4 single bytes = 12), so clearing the
// structure leaves no stray bytes in the message.
static_assert(sizeof(prefixmsg) == 12);

enum { IFLA_INET6_FLAGS = 1, IFLA_INET6_CONF, IFLA_INET6_STATS, IFLA_INET6_MCAST, IFLA_INET6_CACHEINFO,
       IFLA_INET6_ICMP6STATS };
enum { PREFIX_ADDRESS = 1, PREFIX_CACHEINFO };
enum { DUMP_UNICAST, DUMP_MULTICAST, DUMP_ANYCAST };

// The lengths are minimums that nla_parse enforces: 16 bytes for IFA_ADDRESS and IFA_LOCAL, and a
// whole structure for IFA_CACHEINFO. The handlers read these attributes without checking their
// size again.
constinit const nla_policy ifa_ipv6_policy[IFA_MAX + 1] = {
	{}, {NLA_UNSPEC, 16}, {NLA_UNSPEC, 16}, {}, {}, {}, {NLA_UNSPEC, sizeof(ifa_cacheinfo)}, {},
};

// The message index of each setting, in slot order.
constexpr int devconf_msg_index[IPV6_DEVCONF_SLOTS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  16, 10, 11, 12,
						       13, 14, 15, 17, 18, 19, 20, 21, 22, 24, 23, 25, 26, 27};

// Ticks to hundredths of a second since boot, in 32 bits.
u32 cstamp_delta(unsigned long cstamp)
{
	// Whole seconds and the remainder are scaled separately, so that t * 100 cannot overflow 32
	// bits. With HZ 1000, 1234 ticks give 1 * 100 + 234 * 100 / 1000 = 123.
	u32 t = (u32)(cstamp - INITIAL_JIFFIES);
	return (t / HZ) * 100 + (t % HZ) * 100 / HZ;
}

u8 rt_scope(int ifa_scope)
{
	if (ifa_scope & IFA_HOST)
		return RT_SCOPE_HOST;
	if (ifa_scope & IFA_LINK)
		return RT_SCOPE_LINK;
	if (ifa_scope & IFA_SITE)
		return RT_SCOPE_SITE;
	return RT_SCOPE_UNIVERSE;
}

int put_cacheinfo(sk_buff *skb, unsigned long cstamp, unsigned long tstamp, u32 preferred, u32 valid)
{
	ifa_cacheinfo ci = {preferred, valid, cstamp_delta(cstamp), cstamp_delta(tstamp)};
	return nla_put(skb, IFA_CACHEINFO, sizeof(ci), &ci);
}

void fill_ifaddrmsg(nlmsghdr *nlh, u8 plen, u8 flags, u8 scope, int ifindex)
{
	auto *ifm = (ifaddrmsg *)nlmsg_data(nlh);
	ifm->ifa_family = AF_INET6;
	ifm->ifa_prefixlen = plen;
	ifm->ifa_flags = flags;
	ifm->ifa_scope = scope;
	ifm->ifa_index = (u32)ifindex;
}

int fill_ifaddr(sk_buff *skb, inet6_ifaddr *ifa, u32 pid, u32 seq, int event, unsigned int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(ifaddrmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	fill_ifaddrmsg(nlh, (u8)ifa->prefix_len, ifa->flags, rt_scope(ifa->scope), ifa->idev->dev->ifindex);
	u32 preferred = INFINITY_LIFE_TIME, valid = INFINITY_LIFE_TIME;
	// The stored lifetimes count from tstamp, so the message carries what is left, stopping at 0
	// instead of wrapping. With 100 preferred, 300 valid and 120 seconds gone, it reports 0 and
	// 180. Permanent addresses keep the infinite defaults.
	if (!(ifa->flags & IFA_F_PERMANENT)) {
		preferred = ifa->prefered_lft;
		valid = ifa->valid_lft;
		if (preferred != INFINITY_LIFE_TIME) {
			long tval = (long)((jiffies - ifa->tstamp) / HZ);
			preferred = preferred > (u32)tval ? preferred - (u32)tval : 0;
			if (valid != INFINITY_LIFE_TIME)
				valid = valid > (u32)tval ? valid - (u32)tval : 0;
		}
	}
	if (nla_put(skb, IFA_ADDRESS, sizeof(in6_addr), &ifa->addr) ||
	    put_cacheinfo(skb, ifa->cstamp, ifa->tstamp, preferred, valid)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

// Shared by multicast and anycast entries, which have no lifetime or prefix of their own: they are
// reported as permanent, infinite and 128 bits long. Only attr and event tell the two kinds apart.
int fill_group(sk_buff *skb, const in6_addr *addr, int attr, int ifindex, unsigned long cstamp, unsigned long tstamp,
	       u32 pid, u32 seq, int event)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(ifaddrmsg), NLM_F_MULTI);
	if (!nlh)
		return -EMSGSIZE;
	u8 scope = (ipv6_addr_scope(addr) & IFA_SITE) ? RT_SCOPE_SITE : RT_SCOPE_UNIVERSE;
	fill_ifaddrmsg(nlh, 128, IFA_F_PERMANENT, scope, ifindex);
	if (nla_put(skb, attr, sizeof(in6_addr), addr) ||
	    put_cacheinfo(skb, cstamp, tstamp, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

// Slot 0 holds the number of slots and not a counter, so folding the per-CPU values starts at 1.
void fold_u64(u64 *out, void **mib, int items)
{
	out[0] = (u64)items;
	for (int i = 1; i < items; i++)
		out[i] = snmp_fold_field(mib, i);
}

int fill_ifinfo(sk_buff *skb, inet6_dev *idev, u32 pid, u32 seq, int event, unsigned int flags)
{
	net_device *dev = idev->dev;
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(ifinfomsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *hdr = (ifinfomsg *)nlmsg_data(nlh);
	hdr->ifi_family = AF_INET6;
	hdr->__ifi_pad = 0;
	hdr->ifi_type = dev->type;
	hdr->ifi_index = dev->ifindex;
	hdr->ifi_flags = dev_get_flags(dev);
	hdr->ifi_change = 0;
	// Optional attributes appear only when they say something: a hardware address if the device
	// has one, and IFLA_LINK if it sits on top of another device.
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) ||
	    (dev->addr_len && nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr)) ||
	    nla_put_u32(skb, IFLA_MTU, dev->mtu) ||
	    (dev->ifindex != dev->iflink && nla_put_u32(skb, IFLA_LINK, (u32)dev->iflink)))
		goto cancel;
	{
		nlattr *protoinfo = nla_nest_start(skb, IFLA_PROTINFO);
		if (!protoinfo || nla_put_u32(skb, IFLA_INET6_FLAGS, idev->if_flags))
			goto cancel;
		ifla_cacheinfo ci = {IPV6_MAXPLEN, cstamp_delta(idev->tstamp),
				     idev->nd_parms ? (u32)idev->nd_parms->reachable_time : 0,
				     idev->nd_parms ? (u32)idev->nd_parms->retrans_time : 0};
		s32 conf[IPV6_DEVCONF_SLOTS];
		// The settings are read as consecutive ints starting at forwarding, so a field added or
		// moved in that structure must be matched in devconf_msg_index. Slot 10, for example,
		// lands at index 16 and slot 11 at index 10. The table lists 0 to 27 once each, which
		// leaves no gap in conf.
		const int *slots = &idev->cnf.forwarding;
		for (int i = 0; i < IPV6_DEVCONF_SLOTS; i++)
			conf[devconf_msg_index[i]] = slots[i];
		u64 ipstats[__IPSTATS_MIB_MAX];
		u64 icmpstats[__ICMP6_MIB_MAX];
		fold_u64(ipstats, (void **)idev->stats.ipv6, __IPSTATS_MIB_MAX);
		fold_u64(icmpstats, (void **)idev->stats.icmpv6, __ICMP6_MIB_MAX);
		if (nla_put(skb, IFLA_INET6_CACHEINFO, sizeof(ci), &ci) ||
		    nla_put(skb, IFLA_INET6_CONF, sizeof(conf), conf) ||
		    nla_put(skb, IFLA_INET6_STATS, sizeof(ipstats), ipstats) ||
		    nla_put(skb, IFLA_INET6_ICMP6STATS, sizeof(icmpstats), icmpstats))
			goto cancel;
		nla_nest_end(skb, protoinfo);
	}
	return nlmsg_end(skb, nlh);
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Takes over skb in both cases: a failed message is freed and the error is set on the group's
// listeners, a good one goes to rtnl_notify. -EMSGSIZE draws a warning because it means the caller
// allocated too small a buffer.
void notify(int group, net *net, sk_buff *skb, int err)
{
	if (err < 0) {
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		rtnl_set_sk_err(net, (u32)group, err);
		return;
	}
	rtnl_notify(skb, net, 0, (u32)group, nullptr, GFP_ATOMIC);
}

// The address of a request: IFA_LOCAL, which must equal IFA_ADDRESS when both are given.
in6_addr *extract_addr(nlattr *addr, nlattr *local)
{
	if (local) {
		if (addr && nla_memcmp(addr, nla_data(local), sizeof(in6_addr)))
			return nullptr;
		return (in6_addr *)nla_data(local);
	}
	return addr ? (in6_addr *)nla_data(addr) : nullptr;
}

// The length is checked before anything behind the netlink header is read. On success pfx points
// into the request itself, so it is valid only as long as nlh; a request without an address, or
// with two that differ, gives -EINVAL.
int parse_addr_request(nlmsghdr *nlh, nlattr **tb, in6_addr **pfx)
{
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(ifaddrmsg)))
		return -EINVAL;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(ifaddrmsg));
	int err = nla_parse(tb, IFA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, ifa_ipv6_policy);
	if (err < 0)
		return err;
	*pfx = extract_addr(tb[IFA_ADDRESS], tb[IFA_LOCAL]);
	return *pfx ? 0 : -EINVAL;
}

// Lifetimes in seconds to the prefix route's expiry (in ticks from now) and the address's flags.
void lifetime_flags(u32 valid_lft, u32 prefered_lft, u8 *ifa_flags, unsigned long *expires, u32 *rt_flags)
{
	// Bits are only added to ifa_flags, so the caller's own survive. With HZ 1000, a valid
	// lifetime of 3600 seconds becomes 3600000 ticks and RTF_EXPIRES, while an infinite one gives
	// no expiry and a permanent address. A preferred lifetime of 0 makes the address deprecated
	// from the start.
	u32 timeout = addrconf_timeout_fixup(valid_lft, HZ);
	*expires = 0;
	*rt_flags = 0;
	if (timeout == INFINITY_LIFE_TIME) {
		*ifa_flags |= IFA_F_PERMANENT;
	} else {
		*expires = (unsigned long)timeout * HZ;
		*rt_flags = RTF_EXPIRES;
	}
	if (addrconf_timeout_fixup(prefered_lft, HZ) == 0)
		*ifa_flags |= IFA_F_DEPRECATED;
}

int inet6_addr_modify(inet6_ifaddr *ifp, u8 ifa_flags, u32 prefered_lft, u32 valid_lft)
{
	// An address cannot be preferred for longer than it is valid: 200 preferred with 100 valid is
	// refused, as is a valid lifetime of 0.
	if (!valid_lft || prefered_lft > valid_lft)
		return -EINVAL;
	unsigned long expires;
	u32 rt_flags;
	lifetime_flags(valid_lft, prefered_lft, &ifa_flags, &expires, &rt_flags);
	spin_lock_bh(&ifp->lock);
	// These four flags are replaced by what the request and its lifetimes imply, so a permanent
	// address can become a finite one and a deprecated one can recover. Others, such as tentative,
	// are kept.
	ifp->flags = (u8)((ifp->flags & ~(IFA_F_DEPRECATED | IFA_F_PERMANENT | IFA_F_NODAD | IFA_F_HOMEADDRESS)) | ifa_flags);
	ifp->tstamp = jiffies;
	ifp->valid_lft = valid_lft;
	ifp->prefered_lft = prefered_lft;
	spin_unlock_bh(&ifp->lock);
	// A tentative address has not been announced yet; addrconf_dad_completed does that when
	// detection ends.
	if (!(ifp->flags & IFA_F_TENTATIVE))
		ipv6_ifa_notify(0, ifp);
	addrconf_prefix_route(&ifp->addr, (int)ifp->prefix_len, ifp->idev->dev, expires, rt_flags);
	// The lifetime check runs at once, since the new lifetimes may end sooner than those it last
	// saw.
	addrconf_verify(0);
	return 0;
}

int inet6_rtm_newaddr(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	nlattr *tb[IFA_MAX + 1];
	in6_addr *pfx;
	int err = parse_addr_request(nlh, tb, &pfx);
	if (err)
		return err;
	auto *ifm = (ifaddrmsg *)nlmsg_data(nlh);
	// A request without IFA_CACHEINFO asks for an address that never expires.
	u32 valid_lft = INFINITY_LIFE_TIME, preferred_lft = INFINITY_LIFE_TIME;
	if (tb[IFA_CACHEINFO]) {
		ifa_cacheinfo ci;
		nla_memcpy(&ci, tb[IFA_CACHEINFO], sizeof(ci));
		valid_lft = ci.ifa_valid;
		preferred_lft = ci.ifa_prefered;
	}
	net_device *dev = __dev_get_by_index(net, (int)ifm->ifa_index);
	if (!dev)
		return -ENODEV;
	// Only these two flags are taken from the sender. Permanent and deprecated follow from the
	// lifetimes, and tentative is left to detection.
	u8 ifa_flags = ifm->ifa_flags & (IFA_F_NODAD | IFA_F_HOMEADDRESS);
	inet6_ifaddr *ifa = ipv6_get_ifaddr(net, pfx, dev, 1);
	if (!ifa)
		return inet6_addr_add(net, (int)ifm->ifa_index, pfx, ifm->ifa_prefixlen, ifa_flags, preferred_lft,
				      valid_lft);
	// An existing address is changed only when the request has NLM_F_REPLACE and lacks NLM_F_EXCL.
	// Either way the reference from the lookup is put below.
	if ((nlh->nlmsg_flags & NLM_F_EXCL) || !(nlh->nlmsg_flags & NLM_F_REPLACE))
		err = -EEXIST;
	else
		err = inet6_addr_modify(ifa, ifa_flags, preferred_lft, valid_lft);
	in6_ifa_put(ifa);
	return err;
}

int inet6_rtm_deladdr(sk_buff *skb, nlmsghdr *nlh, void *)
{
	nlattr *tb[IFA_MAX + 1];
	in6_addr *pfx;
	int err = parse_addr_request(nlh, tb, &pfx);
	if (err)
		return err;
	auto *ifm = (ifaddrmsg *)nlmsg_data(nlh);
	return inet6_addr_del(sock_net(skb->sk), (int)ifm->ifa_index, pfx, ifm->ifa_prefixlen);
}

int inet6_rtm_getaddr(sk_buff *in_skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(in_skb->sk);
	nlattr *tb[IFA_MAX + 1];
	in6_addr *addr;
	int err = parse_addr_request(nlh, tb, &addr);
	if (err)
		return err;
	auto *ifm = (ifaddrmsg *)nlmsg_data(nlh);
	// Index 0 names no device, and the lookup then gets a null one. A nonzero index that matches
	// nothing ends up the same way.
	net_device *dev = ifm->ifa_index ? __dev_get_by_index(net, (int)ifm->ifa_index) : nullptr;
	inet6_ifaddr *ifa = ipv6_get_ifaddr(net, addr, dev, 1);
	if (!ifa)
		return -EADDRNOTAVAIL;
	sk_buff *skb = nlmsg_new(NLMSG_ALIGN(sizeof(ifaddrmsg)) + nla_total_size(16) + nla_total_size(sizeof(ifa_cacheinfo)),
				 GFP_KERNEL);
	if (!skb) {
		in6_ifa_put(ifa);
		return -ENOBUFS;
	}
	err = fill_ifaddr(skb, ifa, NETLINK_CB(in_skb)->pid, nlh->nlmsg_seq, RTM_NEWADDR, 0);
	in6_ifa_put(ifa);
	if (err < 0) {
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->pid);
}

// One device's list of the dump's kind from position start: the position reached, negative
// when the buffer filled.
int dump_device(sk_buff *skb, netlink_callback *cb, inet6_dev *idev, int kind, int start, bool *full)
{
	u32 pid = NETLINK_CB(cb->skb)->pid, seq = cb->nlh->nlmsg_seq;
	// idx also counts the entries skipped before start. When one does not fit, break leaves the
	// loop before idx is advanced: if start is 3, entries 3 and 4 fit and 5 does not, the result
	// is 5 with full set, and the next call resumes there.
	int idx = 0;
	int ifindex = idev->dev->ifindex;
	read_lock_bh(&idev->lock);
	if (kind == DUMP_UNICAST) {
		for (inet6_ifaddr *ifa = idev->addr_list; ifa; ifa = ifa->if_next, idx++) {
			if (idx < start)
				continue;
			if (fill_ifaddr(skb, ifa, pid, seq, RTM_NEWADDR, NLM_F_MULTI) <= 0) {
				*full = true;
				break;
			}
		}
	} else if (kind == DUMP_MULTICAST) {
		for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next, idx++) {
			if (idx < start)
				continue;
			if (fill_group(skb, &mc->mca_addr, IFA_MULTICAST, ifindex, mc->mca_cstamp, mc->mca_tstamp, pid, seq,
				       RTM_GETMULTICAST) <= 0) {
				*full = true;
				break;
			}
		}
	} else {
		for (ifacaddr6 *ac = idev->ac_list; ac; ac = ac->aca_next, idx++) {
			if (idx < start)
				continue;
			if (fill_group(skb, &ac->aca_addr, IFA_ANYCAST, ifindex, ac->aca_cstamp, ac->aca_tstamp, pid, seq,
				       RTM_GETANYCAST) <= 0) {
				*full = true;
				break;
			}
		}
	}
	read_unlock_bh(&idev->lock);
	return idx;
}

bool dump_dev_addrs(sk_buff *skb, netlink_callback *cb, net_device *dev, int kind, int start, int *pos)
{
	inet6_dev *idev = __in6_dev_get(dev);
	*pos = 0;
	// A device without IPv6 state counts as completely dumped, so the walk moves on to the next
	// one.
	if (!idev)
		return true;
	bool full = false;
	*pos = dump_device(skb, cb, idev, kind, start, &full);
	return !full;
}

int inet6_dump_addr(sk_buff *skb, netlink_callback *cb, int kind)
{
	return rtnl_dump_dev_entries(skb, cb, dump_dev_addrs, kind);
}

int inet6_dump_ifaddr(sk_buff *skb, netlink_callback *cb) { return inet6_dump_addr(skb, cb, DUMP_UNICAST); }
int inet6_dump_ifmcaddr(sk_buff *skb, netlink_callback *cb) { return inet6_dump_addr(skb, cb, DUMP_MULTICAST); }
int inet6_dump_ifacaddr(sk_buff *skb, netlink_callback *cb) { return inet6_dump_addr(skb, cb, DUMP_ANYCAST); }

// Asks the SIT device for a tunnel towards the IPv4 address at the end of ireq's address.
int set_tunnel_end(net *net, const in6_ifreq &ireq)
{
	net_device *dev = __dev_get_by_index(net, ireq.ifr6_ifindex);
	if (!dev || dev->type != ARPHRD_SIT)
		return -ENODEV;
	// Only an IPv4-compatible address has the tunnel's IPv4 end in its last word, which is copied
	// to daddr below.
	if (!(ipv6_addr_type(&ireq.ifr6_addr) & IPV6_ADDR_COMPATv4))
		return -EADDRNOTAVAIL;
	if (!dev->netdev_ops || !dev->netdev_ops->ndo_do_ioctl)
		return -EOPNOTSUPP;
	// Describes the wanted tunnel by its outer header: IPv4, five 32-bit words long (20 bytes, no
	// options), carrying IPv6. The rest stays zero, including the name.
	ip_tunnel_parm p;
	memset(&p, 0, sizeof(p));
	p.iph.daddr = ireq.ifr6_addr.s6_addr32[3];
	p.iph.version = 4;
	p.iph.ihl = 5;
	p.iph.protocol = NEXTHDR_IPV6;
	p.iph.ttl = 64;
	ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, dev->name, IFNAMSIZ);
	ifr.ifru_data = (void __user *)&p;
	// The device operation expects a user pointer, but p lives on the kernel stack, so the call is
	// made inside with_kernel_limit.
	int err = with_kernel_limit([&] { return dev->netdev_ops->ndo_do_ioctl(dev, &ifr, SIOCADDTUNNEL); });
	if (err)
		return err;
	// The name is read back from p after the call, and is terminated first so that the lookup
	// cannot run past the array.
	p.name[IFNAMSIZ - 1] = 0;
	net_device *made = __dev_get_by_name(net, p.name);
	return made ? dev_open(made) : -ENOBUFS;
}

int inet6_dump_ifinfo(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	int s_idx = (int)cb->args[0], idx = 0;
	net_device *dev;
	// Devices without IPv6 state still advance idx, so a position means the same device on the
	// next call as long as the device list is unchanged. If a message does not fit, idx stays on
	// that device and it is retried.
	for_each_netdev(net, dev) {
		if (idx < s_idx)
			goto cont;
		{
			inet6_dev *idev = __in6_dev_get(dev);
			if (!idev)
				goto cont;
			if (fill_ifinfo(skb, idev, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, RTM_NEWLINK, NLM_F_MULTI) <= 0)
				break;
		}
	cont:
		idx++;
	}
	cb->args[0] = idx;
	return (int)skb->len;
}

}  // namespace

extern "C" {

int inet6_addr_add(net *net, int ifindex, const in6_addr *pfx, unsigned int plen, u8 ifa_flags, u32 prefered_lft,
		   u32 valid_lft)
{
	ASSERT_RTNL();
	// Checked before addrconf_add_dev, so a bad request does not create IPv6 state or routes on
	// the device.
	if (plen > 128 || !valid_lft || prefered_lft > valid_lft)
		return -EINVAL;
	net_device *dev = __dev_get_by_index(net, ifindex);
	if (!dev)
		return -ENODEV;
	inet6_dev *idev = addrconf_add_dev(dev);
	if (!idev)
		return -ENOBUFS;
	unsigned long expires;
	u32 rt_flags;
	lifetime_flags(valid_lft, prefered_lft, &ifa_flags, &expires, &rt_flags);
	inet6_ifaddr *ifp = ipv6_add_addr(idev, pfx, (int)plen, ipv6_addr_scope(pfx), ifa_flags);
	if (IS_ERR(ifp))
		return (int)PTR_ERR(ifp);
	// The lifetimes are stored before detection starts, because with nothing to probe
	// addrconf_dad_start announces the address at once and the notice reports them.
	spin_lock_bh(&ifp->lock);
	ifp->valid_lft = valid_lft;
	ifp->prefered_lft = prefered_lft;
	ifp->tstamp = jiffies;
	spin_unlock_bh(&ifp->lock);
	addrconf_prefix_route(&ifp->addr, (int)ifp->prefix_len, dev, expires, rt_flags);
	addrconf_dad_start(ifp, 0);
	// Drops the reference that ipv6_add_addr returned; the address lives on through those held
	// elsewhere.
	in6_ifa_put(ifp);
	addrconf_verify(0);
	return 0;
}

int inet6_addr_del(net *net, int ifindex, const in6_addr *pfx, unsigned int plen)
{
	if (plen > 128)
		return -EINVAL;
	net_device *dev = __dev_get_by_index(net, ifindex);
	if (!dev)
		return -ENODEV;
	inet6_dev *idev = __in6_dev_get(dev);
	if (!idev)
		return -ENXIO;
	read_lock_bh(&idev->lock);
	for (inet6_ifaddr *ifp = idev->addr_list; ifp; ifp = ifp->if_next) {
		// Both the prefix length and the address must match, so asking to delete a /64 does not
		// remove the same address configured as a /128.
		if (ifp->prefix_len == plen && ipv6_addr_equal(pfx, &ifp->addr)) {
			// The reference keeps the address alive once the list lock is released, and it is
			// handed on to ipv6_del_addr, as no put follows here.
			in6_ifa_hold(ifp);
			read_unlock_bh(&idev->lock);
			ipv6_del_addr(ifp);
			// Removing the last address shuts IPv6 down on the device. Loopback passes 0 and keeps
			// its state; other devices lose theirs.
			if (!idev->addr_list)
				addrconf_ifdown(dev, !(dev->flags & IFF_LOOPBACK));
			return 0;
		}
	}
	read_unlock_bh(&idev->lock);
	return -EADDRNOTAVAIL;
}

void inet6_ifa_notify(int event, inet6_ifaddr *ifa)
{
	net *net = dev_net(ifa->idev->dev);
	sk_buff *skb = nlmsg_new(NLMSG_ALIGN(sizeof(ifaddrmsg)) + nla_total_size(16) + nla_total_size(sizeof(ifa_cacheinfo)),
				 GFP_ATOMIC);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_IPV6_IFADDR, -ENOBUFS);
		return;
	}
	// The zero pid and sequence mark a notice that answers no request. A successful fill returns a
	// length, which is flattened to 0 for notify.
	int err = fill_ifaddr(skb, ifa, 0, 0, event, 0);
	notify(RTNLGRP_IPV6_IFADDR, net, skb, err < 0 ? err : 0);
}

void inet6_ifinfo_notify(int event, inet6_dev *idev)
{
	net *net = dev_net(idev->dev);
	sk_buff *skb = nlmsg_new(1024, GFP_ATOMIC);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_IPV6_IFADDR, -ENOBUFS);
		return;
	}
	int err = fill_ifinfo(skb, idev, 0, 0, event, 0);
	notify(RTNLGRP_IPV6_IFADDR, net, skb, err < 0 ? err : 0);
}

// opt is a prefix information option as received: type at byte 0, prefix length at 2, flags at 3,
// the two lifetimes from 4 and the prefix at 16. At least 32 bytes must be readable, since nothing
// here checks the length.
void inet6_prefix_notify(int event, inet6_dev *idev, const u8 *opt)
{
	net *net = dev_net(idev->dev);
	sk_buff *skb = nlmsg_new(NLMSG_ALIGN(sizeof(prefixmsg)) + nla_total_size(16) + nla_total_size(8), GFP_ATOMIC);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_IPV6_PREFIX, -ENOBUFS);
		return;
	}
	// Stays in force if the header does not fit or an attribute fails, so notify then drops the
	// buffer and reports the error.
	int err = -EMSGSIZE;
	nlmsghdr *nlh = nlmsg_put(skb, 0, 0, event, sizeof(prefixmsg), 0);
	if (nlh) {
		auto *pmsg = (prefixmsg *)nlmsg_data(nlh);
		memset(pmsg, 0, sizeof(*pmsg));
		pmsg->prefix_family = AF_INET6;
		pmsg->prefix_ifindex = idev->dev->ifindex;
		pmsg->prefix_type = opt[0];
		pmsg->prefix_len = opt[2];
		// The option's top two flag bits move to the bottom of the message's: 0x80 becomes 0x01
		// and 0x40 becomes 0x02, so 0xC0 is sent as 0x03.
		pmsg->prefix_flags = (u8)(((opt[3] & 0x80) ? 0x01 : 0) | ((opt[3] & 0x40) ? 0x02 : 0));
		__be32 v[2];
		memcpy(v, opt + 4, sizeof(v));
		u32 ci[2] = {ntohl(v[1]), ntohl(v[0])};  // preferred, then valid
		if (nla_put(skb, PREFIX_ADDRESS, 16, opt + 16) || nla_put(skb, PREFIX_CACHEINFO, sizeof(ci), ci))
			nlmsg_cancel(skb, nlh);
		else
			err = nlmsg_end(skb, nlh);
	}
	notify(RTNLGRP_IPV6_PREFIX, net, skb, err < 0 ? err : 0);
}

int addrconf_add_ifaddr(net *net, void __user *arg)
{
	if (!capable(CAP_VE_ADMIN))
		return -EPERM;
	in6_ifreq ireq;
	if (copy_from_user(&ireq, arg, sizeof(ireq)))
		return -EFAULT;
	rtnl_lock();
	// The ioctl structure has no lifetimes, so the address is added as permanent with both
	// infinite. The RTNL is taken here because inet6_addr_add only asserts it.
	int err = inet6_addr_add(net, ireq.ifr6_ifindex, &ireq.ifr6_addr, ireq.ifr6_prefixlen, IFA_F_PERMANENT,
				 INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	rtnl_unlock();
	return err;
}

int addrconf_del_ifaddr(net *net, void __user *arg)
{
	if (!capable(CAP_VE_ADMIN))
		return -EPERM;
	in6_ifreq ireq;
	if (copy_from_user(&ireq, arg, sizeof(ireq)))
		return -EFAULT;
	rtnl_lock();
	int err = inet6_addr_del(net, ireq.ifr6_ifindex, &ireq.ifr6_addr, ireq.ifr6_prefixlen);
	rtnl_unlock();
	return err;
}

// A SIT tunnel's far end: the device's own operation makes a tunnel to the IPv4 address the
// IPv4-compatible address carries, and the tunnel it names is opened.
int addrconf_set_dstaddr(net *net, void __user *arg)
{
	in6_ifreq ireq;
	if (copy_from_user(&ireq, arg, sizeof(ireq)))
		return -EFAULT;
	rtnl_lock();
	int err = set_tunnel_end(net, ireq);
	rtnl_unlock();
	return err;
}

// A null third argument means that there is no handler for single requests: links, multicast and
// anycast can only be dumped, while RTM_GETADDR supports both a lookup and a dump.
void addrconf_netlink_init(void)
{
	__rtnl_register(AF_INET6, RTM_GETLINK, nullptr, inet6_dump_ifinfo);
	__rtnl_register(AF_INET6, RTM_NEWADDR, inet6_rtm_newaddr, nullptr);
	__rtnl_register(AF_INET6, RTM_DELADDR, inet6_rtm_deladdr, nullptr);
	__rtnl_register(AF_INET6, RTM_GETADDR, inet6_rtm_getaddr, inet6_dump_ifaddr);
	__rtnl_register(AF_INET6, RTM_GETMULTICAST, nullptr, inet6_dump_ifmcaddr);
	__rtnl_register(AF_INET6, RTM_GETANYCAST, nullptr, inet6_dump_ifacaddr);
}

}  // extern "C"
