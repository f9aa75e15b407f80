// What the destination cache asks of an IPv6 route: whether a cached use is still valid, a
// lowered path MTU, a failed link, a device going away, the hop limit, and the collection
// that keeps the number of routes under the namespace's limits. Each namespace's special
// routes take its loopback device, and a device's routes go with it. The short-lived routes
// of the messages the host sends itself wait on one list until the collection frees them.
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/ndisc.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/spinlock.h>

#include "route_internal.h"

namespace {

rt6_info *rt6(dst_entry *dst) { return (rt6_info *)dst; }

struct ifdown_arg {
	net_device *dev;
	rt6_info *null;
};

int fib6_ifdown(rt6_info *rt, void *arg)
{
	auto *a = (ifdown_arg *)arg;
	if (rt != a->null && (!a->dev || rt->dst.dev == a->dev))
		return -1;
	return 0;
}

// A namespace's special routes live on its loopback device.
void bind_special_routes(net_device *lo)
{
	netns_ipv6 *ns = &dev_net(lo)->ipv6;
	rt6_info *specials[] = {ns->ip6_null_entry, ns->ip6_prohibit_entry, ns->ip6_blk_hole_entry};
	for (rt6_info *rt : specials) {
		if (!rt || rt->dst.dev)
			continue;
		dev_hold(lo);
		rt->dst.dev = lo;
		if (inet6_dev *idev = __in6_dev_get(lo)) {
			in6_dev_hold(idev);
			rt->rt6i_idev = idev;
		}
	}
}

// The loopback device going away takes the special routes' references with it, or it would
// wait for them for ever.
void unbind_special_routes(net_device *lo)
{
	netns_ipv6 *ns = &dev_net(lo)->ipv6;
	rt6_info *specials[] = {ns->ip6_null_entry, ns->ip6_prohibit_entry, ns->ip6_blk_hole_entry};
	for (rt6_info *rt : specials) {
		if (!rt || rt->dst.dev != lo)
			continue;
		if (rt->rt6i_idev) {
			in6_dev_put(rt->rt6i_idev);
			rt->rt6i_idev = nullptr;
		}
		rt->dst.dev = nullptr;
		dev_put(lo);
	}
}

int ip6_route_dev_notify(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	if (!(dev->flags & IFF_LOOPBACK))
		return NOTIFY_OK;
	if (event == NETDEV_REGISTER)
		bind_special_routes(dev);
	else if (event == NETDEV_UNREGISTER)
		unbind_special_routes(dev);
	return NOTIFY_OK;
}

notifier_block ip6_route_dev_notifier = {ip6_route_dev_notify, nullptr, 0};

int held(const dst_entry *dst) { return __atomic_load_n(&dst->__refcnt.counter, __ATOMIC_SEQ_CST); }

// Unlinks and frees the discovery routes the test picks; the number of the others. A freed
// route still held waits for its holder on the destination collector.
template <typename Pick> int icmp6_dst_free_if(Pick pick)
{
	int kept = 0;
	spin_lock_bh(&icmp6_dst_lock);
	dst_entry **pprev = &icmp6_dst_gc_list;
	while (dst_entry *dst = *pprev) {
		if (pick(dst)) {
			*pprev = dst->next;
			dst_free(dst);
		} else {
			pprev = &dst->next;
			kept++;
		}
	}
	spin_unlock_bh(&icmp6_dst_lock);
	return kept;
}

}  // namespace

extern "C" {

DEFINE_SPINLOCK(icmp6_dst_lock);
dst_entry *icmp6_dst_gc_list;

dst_entry *icmp6_dst_alloc(net_device *dev, neighbour *neigh, const in6_addr *addr)
{
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev)
		return nullptr;
	net *net = dev_net(dev);
	rt6_info *rt = ip6_dst_alloc(net);
	if (!rt) {
		in6_dev_put(idev);
		return nullptr;
	}
	if (neigh)
		neigh_hold(neigh);
	else
		neigh = ndisc_get_neigh(dev, addr);
	if (!neigh) {
		in6_dev_put(idev);
		ip6_rt_free(rt);
		return nullptr;
	}
	dev_hold(dev);
	rt->dst.dev = dev;
	rt->dst.neighbour = neigh;
	rt->dst.flags = DST_HOST;
	rt->dst.output = ip6_output;
	// Sent to this host: the looped packet keeps the route, so it must lead to local input.
	if (dev->flags & IFF_LOOPBACK)
		rt->dst.input = ip6_input;
	rt->dst.metrics[RTAX_HOPLIMIT - 1] = 255;
	rt->dst.metrics[RTAX_MTU - 1] = (u32)idev->cnf.mtu6;
	rt->dst.metrics[RTAX_ADVMSS - 1] = ip6_advmss(net, (u32)idev->cnf.mtu6);
	rt->rt6i_idev = idev;
	rt->rt6i_dst.addr = *addr;
	rt->rt6i_dst.plen = 128;
	__atomic_store_n(&rt->dst.__refcnt.counter, 1, __ATOMIC_SEQ_CST);

	spin_lock_bh(&icmp6_dst_lock);
	rt->dst.next = icmp6_dst_gc_list;
	icmp6_dst_gc_list = &rt->dst;
	spin_unlock_bh(&icmp6_dst_lock);
	fib6_force_start_gc(net);
	return &rt->dst;
}

int icmp6_dst_gc(void)
{
	return icmp6_dst_free_if([](dst_entry *dst) { return !held(dst); });
}

dst_entry *ip6_dst_check(dst_entry *dst, u32 cookie)
{
	rt6_info *rt = rt6(dst);
	if (rt->rt6i_node && rt->rt6i_node->fn_sernum == cookie)
		return dst;
	return nullptr;
}

void ip6_dst_ifdown(dst_entry *dst, net_device *dev, int)
{
	rt6_info *rt = rt6(dst);
	inet6_dev *idev = rt->rt6i_idev;
	net_device *lo = dev_net(dev)->loopback_dev;
	if (dev == lo || !idev || idev->dev != dev)
		return;
	inet6_dev *lo_idev = __in6_dev_get(lo);
	if (!lo_idev)
		return;
	in6_dev_hold(lo_idev);
	rt->rt6i_idev = lo_idev;
	in6_dev_put(idev);
}

dst_entry *ip6_negative_advice(dst_entry *dst)
{
	rt6_info *rt = rt6(dst);
	if (!rt)
		return nullptr;
	if (rt->rt6i_flags & RTF_CACHE)
		ip6_del_rt(rt);
	else
		dst_release(dst);
	return nullptr;
}

void ip6_link_failure(sk_buff *skb)
{
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_ADDR_UNREACH, 0, skb->dev);
	rt6_info *rt = skb_rt6(skb);
	if (!rt)
		return;
	if (rt->rt6i_flags & RTF_CACHE) {
		unsigned long now = jiffies ? jiffies : 1;
		if (!(rt->rt6i_flags & RTF_EXPIRES) || time_before(now, rt->dst.expires))
			rt->dst.expires = now;
		rt->rt6i_flags |= RTF_EXPIRES;
	} else if (rt->rt6i_node && (rt->rt6i_flags & RTF_DEFAULT)) {
		// Cached uses of a failed default router look again.
		rt->rt6i_node->fn_sernum = (u32)-1;
	}
}

void ip6_rt_update_pmtu(dst_entry *dst, u32 mtu)
{
	rt6_info *rt = rt6(dst);
	if (mtu >= dst->metrics[RTAX_MTU - 1] || rt->rt6i_dst.plen != 128)
		return;
	rt->rt6i_flags |= RTF_MODIFIED;
	if (mtu < IPV6_MIN_MTU) {
		mtu = IPV6_MIN_MTU;
		dst->metrics[RTAX_FEATURES - 1] |= RTAX_FEATURE_ALLFRAG;
	}
	dst->metrics[RTAX_MTU - 1] = mtu;
	call_netevent_notifiers(NETEVENT_PMTU_UPDATE, dst);
}

int ip6_dst_hoplimit(dst_entry *dst)
{
	int hoplimit = (int)dst->metrics[RTAX_HOPLIMIT - 1];
	if (hoplimit >= 0)
		return hoplimit;
	if (inet6_dev *idev = ip6_dst_idev(dst))
		return idev->cnf.hop_limit;
	return dev_net(dst->dev)->ipv6.devconf_all->hop_limit;
}

// Called by allocation above the threshold: collects with an expiry that shrinks while the
// table stays full; non-zero refuses the allocation.
int ip6_dst_gc(dst_ops *ops)
{
	net *net = ip6_dst_ops_net(ops);
	auto &s = net->ipv6.route_sysctl;
	int entries = __atomic_load_n(&ops->entries.counter, __ATOMIC_SEQ_CST);
	unsigned long now = jiffies;
	if (!(time_after(net->ipv6.ip6_rt_last_gc + (unsigned long)s.ip6_rt_gc_min_interval, now) &&
	      entries <= s.ip6_rt_max_size)) {
		net->ipv6.ip6_rt_gc_expire++;
		fib6_run_gc(net->ipv6.ip6_rt_gc_expire, net);
		net->ipv6.ip6_rt_last_gc = now;
		entries = __atomic_load_n(&ops->entries.counter, __ATOMIC_SEQ_CST);
		if (entries < (int)ops->gc_thresh)
			net->ipv6.ip6_rt_gc_expire = (unsigned long)s.ip6_rt_gc_timeout >> 1;
	}
	net->ipv6.ip6_rt_gc_expire -= net->ipv6.ip6_rt_gc_expire >> s.ip6_rt_gc_elasticity;
	return entries > s.ip6_rt_max_size;
}

void rt6_ifdown(net *net, net_device *dev)
{
	ifdown_arg arg = {dev, net->ipv6.ip6_null_entry};
	fib6_clean_all(net, fib6_ifdown, 0, &arg);
	icmp6_dst_free_if([dev](dst_entry *dst) { return !dev || dst->dev == dev; });
}

int ip6_route_dev_notifier_init(void)
{
	// The host's loopback device registered before IPv6 started.
	if (init_net.loopback_dev)
		bind_special_routes(init_net.loopback_dev);
	return register_netdevice_notifier(&ip6_route_dev_notifier);
}

void ip6_route_dev_notifier_exit(void) { unregister_netdevice_notifier(&ip6_route_dev_notifier); }

}  // extern "C"
