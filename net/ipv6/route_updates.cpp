// Routes that change without configuration: default routers and route-information routes from
// router advertisements, host routes with a lowered path MTU from packet-too-big errors, route
// MTUs following their device's, and the collection of expired routes and unused clones.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

namespace {

// The longest lifetime that still fits in ticks.
constexpr u32 ROUTE_INFO_LIFETIME_MAX = 0x7FFFFFFF / HZ;

struct route_info {
	u8 type;
	u8 length;
	u8 prefix_len;
	u8 reserved_pref;  // the preference in bits 3 and 4
	__be32 lifetime;
	u8 prefix[16];
};

rt6_info *next_rt(rt6_info *rt) { return (rt6_info *)rt->dst.next; }

// The first route of the main table's default node that fits, held.
rt6_info *find_default(net *net, bool (*fits)(rt6_info *, const void *), const void *arg)
{
	fib6_table *table = fib6_get_table(net, RT6_TABLE_MAIN);
	if (!table)
		return nullptr;
	rt6_info *found = nullptr;
	read_lock_bh(&table->tb6_lock);
	if (table->tb6_root.fn_flags & RTN_RTINFO)
		for (rt6_info *rt = table->tb6_root.leaf; rt && !found; rt = next_rt(rt))
			if (rt != &ip6_null_entry && fits(rt, arg))
				found = rt;
	if (found)
		dst_hold(&found->dst);
	read_unlock_bh(&table->tb6_lock);
	return found;
}

struct router_key {
	const in6_addr *addr;
	net_device *dev;
};

bool is_router(rt6_info *rt, const void *arg)
{
	auto *k = (const router_key *)arg;
	return rt->dst.dev == k->dev && (rt->rt6i_flags & (RTF_ADDRCONF | RTF_DEFAULT)) == (RTF_ADDRCONF | RTF_DEFAULT) &&
	       ipv6_addr_equal(&rt->rt6i_gateway, k->addr);
}

bool is_learned_default(rt6_info *rt, const void *) { return rt->rt6i_flags & (RTF_DEFAULT | RTF_ADDRCONF); }

fib6_config main_table_config(net_device *dev, const in6_addr *gw, u32 flags)
{
	fib6_config cfg{};
	cfg.fc_table = RT6_TABLE_MAIN;
	cfg.fc_metric = 1024;
	cfg.fc_ifindex = dev->ifindex;
	cfg.fc_flags = flags;
	cfg.fc_gateway = *gw;
	cfg.fc_net = dev_net(dev);
	return cfg;
}

void set_lifetime(rt6_info *rt, u32 lifetime)
{
	if (lifetime == 0xFFFFFFFF) {
		rt->rt6i_flags &= ~RTF_EXPIRES;
		return;
	}
	rt->dst.expires = jiffies + (unsigned long)lifetime * HZ;
	rt->rt6i_flags |= RTF_EXPIRES;
}

// A host copy of the route for the destination, not yet in a tree.
rt6_info *ip6_rt_copy(rt6_info *ort, const in6_addr *daddr)
{
	rt6_info *rt = ip6_dst_alloc();
	if (!rt)
		return nullptr;
	rt->dst.input = ort->dst.input;
	rt->dst.output = ort->dst.output;
	memcpy(rt->dst.metrics, ort->dst.metrics, sizeof(rt->dst.metrics));
	rt->dst.error = ort->dst.error;
	rt->dst.dev = ort->dst.dev;
	if (rt->dst.dev)
		dev_hold(rt->dst.dev);
	rt->rt6i_idev = ort->rt6i_idev;
	if (rt->rt6i_idev)
		in6_dev_hold(rt->rt6i_idev);
	rt->dst.lastuse = jiffies;
	rt->dst.expires = 0;
	rt->dst.obsolete = -1;
	rt->dst.flags |= DST_HOST;
	rt->rt6i_gateway = (ort->rt6i_flags & RTF_GATEWAY) ? ort->rt6i_gateway : *daddr;
	rt->rt6i_flags = (ort->rt6i_flags & ~RTF_EXPIRES) | RTF_CACHE;
	rt->rt6i_dst.addr = *daddr;
	rt->rt6i_dst.plen = 128;
	rt->rt6i_src = ort->rt6i_src;
	rt->rt6i_table = ort->rt6i_table;
	rt->rt6i_protocol = ort->rt6i_protocol;
	rt->dst.__refcnt.counter = 1;
	return rt;
}

void lower_mtu(net *net, rt6_info *rt, u32 pmtu, bool allfrag)
{
	rt->dst.metrics[RTAX_MTU - 1] = pmtu;
	if (allfrag)
		rt->dst.metrics[RTAX_FEATURES - 1] |= RTAX_FEATURE_ALLFRAG;
	unsigned long expires = jiffies + (unsigned long)net->ipv6.route_sysctl.ip6_rt_mtu_expires;
	if (!expires)
		expires = 1;
	if (!(rt->rt6i_flags & RTF_EXPIRES) || time_before(expires, rt->dst.expires))
		rt->dst.expires = expires;
	rt->rt6i_flags |= RTF_EXPIRES;
}

void rt6_do_pmtu_disc(const in6_addr *daddr, const in6_addr *saddr, net *net, u32 pmtu, int ifindex)
{
	rt6_info *rt = rt6_lookup(net, daddr, saddr, ifindex, 0);
	if (!rt)
		return;
	if (pmtu >= rt->dst.metrics[RTAX_MTU - 1])
		goto out;
	{
		bool allfrag = false;
		if (pmtu < IPV6_MIN_MTU) {
			pmtu = IPV6_MIN_MTU;
			allfrag = true;
		}
		if (rt->rt6i_flags & RTF_CACHE) {
			lower_mtu(net, rt, pmtu, allfrag);
			rt->rt6i_flags |= RTF_MODIFIED;
			goto out;
		}
		rt6_info *nrt = ip6_rt_copy(rt, daddr);
		if (!nrt)
			goto out;
		lower_mtu(net, nrt, pmtu, allfrag);
		nrt->rt6i_flags |= RTF_DYNAMIC;
		if (ip6_ins_rt(nrt))
			ip6_rt_free(nrt);
		else
			ip6_rt_put(nrt);  // the tree holds it
	}
out:
	dst_release(&rt->dst);
}

struct mtu_change {
	net_device *dev;
	unsigned mtu;
};

void update_route_mtu(rt6_info *rt, void *arg)
{
	auto *m = (mtu_change *)arg;
	inet6_dev *idev = __in6_dev_get(m->dev);
	if (!idev || rt->dst.dev != m->dev || (rt->dst.metrics[RTAX_LOCK - 1] & (1 << RTAX_MTU)))
		return;
	u32 cur = rt->dst.metrics[RTAX_MTU - 1];
	if (cur >= m->mtu || (cur < m->mtu && cur == (u32)idev->cnf.mtu6)) {
		rt->dst.metrics[RTAX_MTU - 1] = m->mtu;
		rt->dst.metrics[RTAX_ADVMSS - 1] = ip6_advmss(dev_net(m->dev), m->mtu);
	}
}

struct gc_scan {
	unsigned long timeout;
	rt6_info *victim;
};

void find_stale(rt6_info *rt, void *arg)
{
	auto *g = (gc_scan *)arg;
	if (g->victim)
		return;
	bool expired = (rt->rt6i_flags & RTF_EXPIRES) && time_after_eq(jiffies, rt->dst.expires);
	bool unused = (rt->rt6i_flags & RTF_CACHE) && __atomic_load_n(&rt->dst.__refcnt.counter, __ATOMIC_SEQ_CST) == 1 &&
		      time_after_eq(jiffies, rt->dst.lastuse + g->timeout);
	if (expired || unused) {
		dst_hold(&rt->dst);
		g->victim = rt;
	}
}

}  // namespace

extern "C" {

rt6_info *rt6_get_dflt_router(const in6_addr *addr, net_device *dev)
{
	router_key k = {addr, dev};
	return find_default(dev_net(dev), is_router, &k);
}

rt6_info *rt6_add_dflt_router(const in6_addr *gwaddr, net_device *dev, unsigned pref)
{
	fib6_config cfg = main_table_config(
		dev, gwaddr, RTF_GATEWAY | RTF_ADDRCONF | RTF_DEFAULT | RTF_UP | RTF_EXPIRES | RTF_PREF(pref));
	ip6_route_add(&cfg);
	return rt6_get_dflt_router(gwaddr, dev);
}

void rt6_purge_dflt_routers(net *net)
{
	while (rt6_info *rt = find_default(net, is_learned_default, nullptr))
		ip6_del_rt(rt);
}

rt6_info *rt6_get_route_info(net *net, const in6_addr *prefix, int prefixlen, const in6_addr *gwaddr, int ifindex)
{
	fib6_table *table = fib6_get_table(net, RT6_TABLE_MAIN);
	if (!table)
		return nullptr;
	rt6_info *found = nullptr;
	write_lock_bh(&table->tb6_lock);
	fib6_node *fn = fib6_locate(&table->tb6_root, prefix, prefixlen);
	for (rt6_info *rt = fn ? fn->leaf : nullptr; rt && !found; rt = next_rt(rt)) {
		if (rt->dst.dev && rt->dst.dev->ifindex == ifindex &&
		    (rt->rt6i_flags & (RTF_ROUTEINFO | RTF_GATEWAY)) == (RTF_ROUTEINFO | RTF_GATEWAY) &&
		    ipv6_addr_equal(&rt->rt6i_gateway, gwaddr))
			found = rt;
	}
	if (found)
		dst_hold(&found->dst);
	write_unlock_bh(&table->tb6_lock);
	return found;
}

int rt6_route_rcv(net_device *dev, const u8 *opt, int len, const in6_addr *gwaddr)
{
	if (len < 8)
		return -EINVAL;
	route_info rinfo{};
	memcpy(&rinfo, opt, 8);
	// The option holds (length - 1) * 8 prefix bytes: a prefix length needs them, and none is
	// read past the option.
	if (rinfo.length > 3 || rinfo.prefix_len > 128 || len < rinfo.length * 8)
		return -EINVAL;
	if ((rinfo.prefix_len > 64 && rinfo.length < 3) || (rinfo.prefix_len && rinfo.length < 2))
		return -EINVAL;
	unsigned pref = (rinfo.reserved_pref >> 3) & 3;
	if (pref == ICMPV6_ROUTER_PREF_INVALID)
		return -EINVAL;
	if (rinfo.length > 1)
		memcpy(rinfo.prefix, opt + 8, (size_t)(rinfo.length - 1) * 8);
	u32 lifetime = ntohl(rinfo.lifetime);
	if (lifetime != 0xFFFFFFFF && lifetime > ROUTE_INFO_LIFETIME_MAX)
		lifetime = ROUTE_INFO_LIFETIME_MAX;
	in6_addr prefix;
	ipv6_addr_prefix(&prefix, (const in6_addr *)rinfo.prefix, rinfo.prefix_len);

	net *net = dev_net(dev);
	rt6_info *rt = rt6_get_route_info(net, &prefix, rinfo.prefix_len, gwaddr, dev->ifindex);
	if (rt && !lifetime) {
		ip6_del_rt(rt);
		return 0;
	}
	if (!rt && lifetime) {
		fib6_config cfg = main_table_config(dev, gwaddr, RTF_GATEWAY | RTF_ADDRCONF | RTF_ROUTEINFO | RTF_UP |
									 RTF_PREF(pref) |
									 (rinfo.prefix_len ? 0 : RTF_DEFAULT));
		cfg.fc_dst = prefix;
		cfg.fc_dst_len = rinfo.prefix_len;
		ip6_route_add(&cfg);
		rt = rt6_get_route_info(net, &prefix, rinfo.prefix_len, gwaddr, dev->ifindex);
	} else if (rt) {
		rt->rt6i_flags = RTF_ROUTEINFO | (rt->rt6i_flags & ~RTF_PREF_MASK) | RTF_PREF(pref);
	}
	if (!rt)
		return 0;
	set_lifetime(rt, lifetime);
	dst_release(&rt->dst);
	return 0;
}

void rt6_pmtu_discovery(const in6_addr *daddr, const in6_addr *saddr, net_device *dev, u32 pmtu)
{
	net *net = dev_net(dev);
	// Both the route towards the destination and the one through the receiving device learn it.
	rt6_do_pmtu_disc(daddr, saddr, net, pmtu, 0);
	rt6_do_pmtu_disc(daddr, saddr, net, pmtu, dev->ifindex);
}

void rt6_mtu_change(net_device *dev, unsigned mtu)
{
	mtu_change m = {dev, mtu};
	fib6_for_each_route(dev_net(dev), update_route_mtu, &m);
}

void fib6_run_gc(unsigned long expires, net *net)
{
	gc_scan g = {expires == ~0UL ? (unsigned long)net->ipv6.route_sysctl.ip6_rt_gc_interval : expires, nullptr};
	for (;;) {
		g.victim = nullptr;
		fib6_for_each_route(net, find_stale, &g);
		if (!g.victim)
			break;
		if (ip6_del_rt(g.victim))
			break;
	}
}

}  // extern "C"
