// Routes for received packets when the cache has none: local delivery, broadcast, forwarding,
// multicast and cached error routes, with martian addresses refused and counted.
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/icmp.h>
#include <quorv/igmp.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/mroute.h>
#include <quorv/net.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include "route_internal.h"

namespace {

// Turns a received packet that missed the cache into a route entry attached to the packet, or into
// a negative error. ip_route_input_slow sorts unicast and broadcast destinations, building local,
// broadcast and error entries itself and leaving forwarding to mkroute_input; multicast comes in
// through ip_route_input_mc_check. The builders fill an entry from rt_alloc_input, add a device
// and handlers, and pass it to rt_intern_hash, which takes over its reference. They leave the
// packet to the caller on failure, while ip_error and ip_rt_bug, run later as an entry's handlers,
// free it.
bool log_martians(const in_device *in_dev) { return in_dev_conf_or(in_dev, IPV4_DEVCONF_LOG_MARTIANS); }

int ip_handle_martian_source(sk_buff *skb, net_device *dev, in_device *in_dev, __be32 daddr, __be32 saddr)
{
	// Counted before the logging test, so the statistic includes packets that the log setting or
	// rate limit keeps quiet.
	RT_CACHE_STAT_INC(in_martian_src);
	if (log_martians(in_dev) && net_ratelimit()) {
		printk(KERN_WARNING "martian source %pI4 from %pI4, on dev %s\n", &daddr, &saddr, dev->name);
		if (dev->hard_header_len && skb->mac_header) {
			const unsigned char *p = (const unsigned char *)skb->mac_header;
			printk(KERN_WARNING "ll header: ");
			for (int i = 0; i < dev->hard_header_len; i++, p++) {
				printk(KERN_CONT "%02x", *p);
				// Colons go between bytes only: a 14-byte header prints 13 of them.
				if (i < dev->hard_header_len - 1)
					printk(KERN_CONT ":");
			}
			printk(KERN_CONT "\n");
		}
	}
	return -EINVAL;
}

// Entry fields every input route shares.
rtable *rt_alloc_input(net_device *dev, __be32 daddr, __be32 saddr, u8 tos, u32 mark)
{
	auto *rth = (rtable *)dst_alloc(&ipv4_dst_ops);
	if (!rth)
		return nullptr;
	// This single reference passes through rt_intern_hash to the skb, or is dropped there on
	// failure or when an equal entry exists.
	__atomic_store_n(&rth->u.dst.__refcnt.counter, 1, __ATOMIC_SEQ_CST);
	rth->u.dst.flags = DST_HOST;
	rth->fl.fl4_dst = daddr;
	rth->rt_dst = daddr;
	rth->fl.fl4_tos = tos;
	rth->fl.mark = mark;
	rth->fl.fl4_src = saddr;
	rth->rt_src = saddr;
	// The nonzero iif and zero oif mark an input route, and the lookup in ip_route_input tests
	// both. The device itself is not set here; callers must set u.dst.dev before interning, which
	// reads the namespace from it.
	rth->rt_iif = rth->fl.iif = dev->ifindex;
	rth->fl.oif = 0;
	rth->fl.owner_env = get_exec_env();
	rth->rt_gateway = daddr;
	// An entry counts as current only while this matches its namespace's generation.
	rth->rt_genid = rt_genid(dev_net(dev));
	return rth;
}

// An input route delivered through the namespace's loopback device.
void rt_set_loopback(rtable *rth, net *net)
{
	net_device *lo = net->loopback_dev;
	// The entry owns two references, one on the device and one on its inet data from in_dev_get.
	dev_hold(lo);
	rth->u.dst.dev = lo;
	rth->idev = in_dev_get(lo);
}

int ip_route_input_mc(sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev, int our)
{
	in_device *in_dev = in_dev_get(dev);
	if (!in_dev)
		return -EINVAL;
	// The default for the refusals below; it becomes -ENOBUFS once only the allocation can fail.
	int err = -EINVAL;
	__be32 spec_dst;
	u32 itag = 0;
	unsigned int hash;
	rtable *rth;

	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_loopback(saddr) ||
	    skb->protocol != htons(ETH_P_IP))
		goto out;
	// A source in the zero network cannot be validated against the routing table, so it is
	// accepted only for groups that pass rt_local_multicast, with a link-scope address chosen as
	// spec_dst.
	if (ipv4_is_zeronet(saddr)) {
		if (!rt_local_multicast(daddr))
			goto out;
		spec_dst = inet_select_addr(dev, 0, RT_SCOPE_LINK);
	} else if (fib_validate_source(saddr, 0, tos, 0, dev, &spec_dst, &itag, 0) < 0) {
		goto out;
	}
	err = -ENOBUFS;
	rth = rt_alloc_input(dev, daddr, saddr, tos, skb->mark);
	if (!rth)
		goto out;
	// The entry is for receiving only; a packet sent through it is logged and dropped by
	// ip_rt_bug.
	rth->u.dst.output = ip_rt_bug;
	if (ipv4_devconf_get(in_dev, IPV4_DEVCONF_NOPOLICY))
		rth->u.dst.flags |= DST_NOPOLICY;
	rth->u.dst.tclassid = itag;
	rt_set_loopback(rth, dev_net(dev));
	rth->rt_spec_dst = spec_dst;
	rth->rt_flags = RTCF_MULTICAST;
	rth->rt_type = RTN_MULTICAST;
	if (our) {
		rth->u.dst.input = ip_local_deliver;
		rth->rt_flags |= RTCF_LOCAL;
	}
	// Comes after the local case on purpose: with forwarding on, ip_mr_input replaces
	// ip_local_deliver even for our own groups, and RTCF_LOCAL stays set as the mark of local
	// membership.
	if (!ipv4_is_local_multicast(daddr) && in_dev_conf_and(in_dev, IPV4_DEVCONF_MC_FORWARDING))
		rth->u.dst.input = ip_mr_input;
	RT_CACHE_STAT_INC(in_slow_mc);
	in_dev_put(in_dev);
	hash = rt_hash(daddr, saddr, dev->ifindex, rt_genid(dev_net(dev)));
	return rt_intern_hash(hash, rth, nullptr, skb);
out:
	in_dev_put(in_dev);
	return err;
}

// The forwarding entry of a unicast route through another (or the same) device.
int mkroute_input(sk_buff *skb, fib_result *res, in_device *in_dev, __be32 daddr, __be32 saddr, u32 tos)
{
	net_device *out_devp = fib_res_nh(*res).nh_dev;
	// This reference is dropped at cleanup on each later path; in_dev belongs to the caller and is
	// not released here.
	in_device *out_dev = in_dev_get(out_devp);
	if (!out_dev) {
		if (net_ratelimit())
			printk(KERN_CRIT "Bug in ip_route_input_slow(). Please, report\n");
		return -EINVAL;
	}
	int err;
	__be32 spec_dst;
	u32 itag;
	unsigned int flags = 0;
	rtable *rth;

	err = fib_validate_source(saddr, daddr, (u8)tos, fib_res_nh(*res).nh_oif, in_dev->dev, &spec_dst,
				  &itag, skb->mark);
	// A negative result refuses the source, 0 accepts it, and a positive one accepts it and adds
	// RTCF_DIRECTSRC.
	if (err < 0) {
		ip_handle_martian_source(skb, in_dev->dev, in_dev, daddr, saddr);
		err = -EINVAL;
		goto cleanup;
	}
	if (err)
		flags |= RTCF_DIRECTSRC;
	// A redirect makes sense when the packet would leave by the device it came in on, the source
	// is directly reachable, and the sender could reach the gateway itself: shared media, or both
	// addresses on-link.
	if (out_dev == in_dev && err &&
	    (in_dev_conf_or(out_dev, IPV4_DEVCONF_SHARED_MEDIA) ||
	     inet_addr_onlink(out_dev, saddr, fib_res_nh(*res).nh_gw)))
		flags |= RTCF_DOREDIRECT;
	if (skb->protocol != htons(ETH_P_IP)) {
		// ARP asking for a proxy answer: never back out of the asking device.
		if (out_dev == in_dev) {
			err = -EINVAL;
			goto cleanup;
		}
	}
	err = -ENOBUFS;
	rth = rt_alloc_input(in_dev->dev, daddr, saddr, (u8)tos, skb->mark);
	if (!rth)
		goto cleanup;
	if (ipv4_devconf_get(in_dev, IPV4_DEVCONF_NOPOLICY))
		rth->u.dst.flags |= DST_NOPOLICY;
	if (ipv4_devconf_get(out_dev, IPV4_DEVCONF_NOXFRM))
		rth->u.dst.flags |= DST_NOXFRM;
	// The device is the outgoing one, while fl.iif keeps the incoming one for the cache key.
	rth->u.dst.dev = out_devp;
	dev_hold(out_devp);
	rth->idev = in_dev_get(out_devp);
	rth->rt_spec_dst = spec_dst;
	rth->u.dst.input = ip_forward;
	rth->u.dst.output = ip_output;
	rt_set_nexthop(rth, res, itag);
	// A plain assignment, so the entry's flags are exactly those gathered above.
	rth->rt_flags = flags;
	// The hash takes the incoming interface, as ip_route_input does when it looks for the entry.
	err = rt_intern_hash(rt_hash(daddr, saddr, in_dev->dev->ifindex, rt_genid(dev_net(in_dev->dev))), rth,
			     nullptr, skb);
cleanup:
	in_dev_put(out_dev);
	return err;
}

} // namespace

extern "C" {

int ip_rt_bug(sk_buff *skb)
{
	__be32 src = ip_hdr(skb)->saddr, dst = ip_hdr(skb)->daddr;
	printk(KERN_DEBUG "ip_rt_bug: %pI4 -> %pI4, %s\n", &src, &dst, skb->dev ? skb->dev->name : "?");
	kfree_skb(skb);
	return 0;
}

// Input of cached error routes: the ICMP answer is paced by the entry's token bucket.
int ip_error(sk_buff *skb)
{
	auto *rt = skb_rtable(skb);
	int code;
	switch (rt->u.dst.error) {
	case EHOSTUNREACH:
		code = 1;  // host unreachable
		break;
	case ENETUNREACH:
		code = 0;  // net unreachable
		IP_INC_STATS_BH(dev_net(rt->u.dst.dev), IPSTATS_MIB_INNOROUTES);
		break;
	case EACCES:
		code = 13;  // administratively filtered
		break;
	// Other error values get no ICMP answer, and the packet is just freed.
	default:
		kfree_skb(skb);
		return 0;
	}
	unsigned long now = jiffies;
	// Tokens are jiffies of elapsed time. With the defaults, ten idle seconds are capped at 5 *
	// HZ, which pays for five answers in a row at HZ each; after that about one per second gets
	// through.
	rt->u.dst.rate_tokens += now - rt->u.dst.rate_last;
	if (rt->u.dst.rate_tokens > (unsigned int)ip_rt_error_burst)
		rt->u.dst.rate_tokens = ip_rt_error_burst;
	rt->u.dst.rate_last = now;
	if (rt->u.dst.rate_tokens >= (unsigned int)ip_rt_error_cost) {
		rt->u.dst.rate_tokens -= ip_rt_error_cost;
		icmp_send(skb, ICMP_DEST_UNREACH, code, 0);
	}
	// The packet is freed whether or not an answer was sent.
	kfree_skb(skb);
	return 0;
}

int ip_route_input_mc_check(sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev)
{
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return -EINVAL;
	int our = ip_check_mc(in_dev, daddr, saddr, ip_hdr(skb) ? ip_hdr(skb)->protocol : 0);
	// Packets that are neither for a joined group nor forwardable stop here, so ip_route_input_mc
	// always has an input handler to set.
	if (our || (!ipv4_is_local_multicast(daddr) && in_dev_conf_and(in_dev, IPV4_DEVCONF_MC_FORWARDING)))
		return ip_route_input_mc(skb, daddr, saddr, tos, dev, our);
	return -EINVAL;
}

int ip_route_input_slow(sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev)
{
	in_device *in_dev = in_dev_get(dev);
	net *net = dev_net(dev);
	fib_result res;
	unsigned int flags = 0;
	u32 itag = 0;
	__be32 spec_dst;
	int err = -EINVAL;
	int free_res = 0;
	rtable *rth;
	flowi fl;

	if (!in_dev)
		return -EINVAL;
	// Zeroing leaves fl.oif at 0, and gives res.type a defined value on paths that skip the
	// lookup.
	memset(&fl, 0, sizeof(fl));
	memset(&res, 0, sizeof(res));
	fl.iif = dev->ifindex;
	fl.mark = skb->mark;
	fl.fl4_dst = daddr;
	fl.fl4_src = saddr;
	fl.fl4_tos = tos;
	fl.fl4_scope = RT_SCOPE_UNIVERSE;

	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_loopback(saddr))
		goto martian_source;
	if (daddr == htonl(INADDR_BROADCAST) || (saddr == 0 && daddr == 0))
		goto brd_input;
	if (ipv4_is_zeronet(saddr))
		goto martian_source;
	if (ipv4_is_zeronet(daddr) || ipv4_is_loopback(daddr))
		goto martian_destination;

	err = fib_lookup(net, &fl, &res);
	// With forwarding off, a failed lookup returns -EHOSTUNREACH and caches nothing. With it on,
	// no_route caches an error entry whose handler answers by ICMP.
	if (err) {
		if (!ipv4_devconf_get(in_dev, IPV4_DEVCONF_FORWARDING))
			goto e_hostunreach;
		goto no_route;
	}
	// From here res holds a reference, which done must release; earlier exits have none to give
	// back.
	free_res = 1;
	RT_CACHE_STAT_INC(in_slow_tot);

	if (res.type == RTN_BROADCAST)
		goto brd_input;
	if (res.type == RTN_LOCAL) {
		int result = fib_validate_source(saddr, daddr, tos, net->loopback_dev->ifindex, dev, &spec_dst,
						 &itag, skb->mark);
		if (result < 0)
			goto martian_source;
		if (result)
			flags |= RTCF_DIRECTSRC;
		// Replaces the address found by validation: for a local destination, the specific one is
		// the address the packet was sent to.
		spec_dst = daddr;
		goto local_input;
	}
	// Tested only after the local and broadcast cases, which need no forwarding.
	if (!ipv4_devconf_get(in_dev, IPV4_DEVCONF_FORWARDING))
		goto e_hostunreach;
	if (res.type != RTN_UNICAST)
		goto martian_destination;

	// The choice is stored in res, so it has to be made before mkroute_input reads the next hop.
	if (res.fi->fib_nhs > 1 && fl.oif == 0)
		fib_select_multipath(&fl, &res);
	err = mkroute_input(skb, &res, in_dev, daddr, saddr, tos);
	goto done;

brd_input:
	// Requests for other protocols, such as ARP, are refused a broadcast route.
	if (skb->protocol != htons(ETH_P_IP))
		goto e_inval;
	if (ipv4_is_zeronet(saddr)) {
		spec_dst = inet_select_addr(dev, 0, RT_SCOPE_LINK);
	} else {
		err = fib_validate_source(saddr, 0, tos, 0, dev, &spec_dst, &itag, skb->mark);
		if (err < 0)
			goto martian_source;
		if (err)
			flags |= RTCF_DIRECTSRC;
	}
	flags |= RTCF_BROADCAST;
	// Needed because the jump may come from before the lookup, with the type still zero.
	res.type = RTN_BROADCAST;
	RT_CACHE_STAT_INC(in_brd);

local_input:
	rth = rt_alloc_input(dev, daddr, saddr, tos, skb->mark);
	if (!rth)
		goto e_nobufs;
	rth->u.dst.output = ip_rt_bug;
	if (ipv4_devconf_get(in_dev, IPV4_DEVCONF_NOPOLICY))
		rth->u.dst.flags |= DST_NOPOLICY;
	rth->u.dst.tclassid = itag;
	rt_set_loopback(rth, net);
	rth->rt_spec_dst = spec_dst;
	rth->u.dst.input = ip_local_deliver;
	rth->rt_flags = flags | RTCF_LOCAL;
	// Reached from no_route, with err still holding the failure. An -ESRCH becomes -ENETUNREACH
	// there and is stored here as positive ENETUNREACH, which ip_error answers with code 0.
	if (res.type == RTN_UNREACHABLE) {
		rth->u.dst.input = ip_error;
		rth->u.dst.error = (short)-err;
		rth->rt_flags &= ~RTCF_LOCAL;
	}
	rth->rt_type = res.type;
	err = rt_intern_hash(rt_hash(daddr, saddr, fl.iif, rt_genid(net)), rth, nullptr, skb);
	goto done;

no_route:
	RT_CACHE_STAT_INC(in_no_route);
	spec_dst = inet_select_addr(dev, 0, RT_SCOPE_UNIVERSE);
	res.type = RTN_UNREACHABLE;
	if (err == -ESRCH)
		err = -ENETUNREACH;
	goto local_input;

// Falls through to e_hostunreach after counting and logging.
martian_destination:
	RT_CACHE_STAT_INC(in_martian_dst);
	if (log_martians(in_dev) && net_ratelimit())
		printk(KERN_WARNING "martian destination %pI4 from %pI4, dev %s\n", &daddr, &saddr, dev->name);
e_hostunreach:
	err = -EHOSTUNREACH;
	goto done;
e_inval:
	err = -EINVAL;
	goto done;
e_nobufs:
	err = -ENOBUFS;
	goto done;
martian_source:
	err = ip_handle_martian_source(skb, dev, in_dev, daddr, saddr);
done:
	// The common exit: an entry already interned holds its own references, so the local ones can
	// go.
	in_dev_put(in_dev);
	if (free_res)
		fib_res_put(&res);
	return err;
}

} // extern "C"
