// Routes that change without configuration: default routers and route-information routes from
// router advertisements, host routes towards a better first hop from redirects, host routes
// with a lowered path MTU from packet-too-big errors, and route MTUs following their device's.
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
#include <quorv/flow.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/printk.h>

#include "route_internal.h"

namespace {

// The longest lifetime that still fits in ticks.
constexpr u32 ROUTE_INFO_LIFETIME_MAX = 0x7FFFFFFF / HZ;

// Mirrors the option's 24 bytes on the wire, so field order and sizes must not change. length
// counts units of 8 bytes and includes the first 8, so 1 means no prefix bytes and 3 means all 16.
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
	// The walk runs under the table's read lock, and the reference is taken before unlocking, so
	// the route can't be freed between being found and being returned. Routes with no rt6i_node
	// are no longer linked into the tree and are passed over.
	rt6_info *found = nullptr;
	read_lock_bh(&table->tb6_lock);
	if (table->tb6_root.fn_flags & RTN_RTINFO)
		for (rt6_info *rt = table->tb6_root.leaf; rt && !found; rt = next_rt(rt))
			if (rt->rt6i_node && fits(rt, arg))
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

// Both flags must be set, so a default route configured by hand through the same gateway doesn't
// match.
bool is_router(rt6_info *rt, const void *arg)
{
	auto *k = (const router_key *)arg;
	return rt->dst.dev == k->dev && (rt->rt6i_flags & (RTF_ADDRCONF | RTF_DEFAULT)) == (RTF_ADDRCONF | RTF_DEFAULT) &&
	       ipv6_addr_equal(&rt->rt6i_gateway, k->addr);
}

// Either flag is enough here, whereas is_router wants both.
bool is_learned_default(rt6_info *rt, const void *) { return rt->rt6i_flags & (RTF_DEFAULT | RTF_ADDRCONF); }

// The fields not set here stay zero. A destination length of zero means a default route, which
// rt6_add_dflt_router relies on; rt6_route_rcv fills in its own prefix afterwards.
fib6_config main_table_config(net_device *dev, const in6_addr *gw, u32 flags)
{
	fib6_config cfg{};
	cfg.fc_table = RT6_TABLE_MAIN;
	cfg.fc_metric = 1024;
	cfg.fc_ifindex = dev->ifindex;
	cfg.fc_flags = flags;
	cfg.fc_gateway = *gw;
	cfg.fc_nlinfo.nl_net = dev_net(dev);
	return cfg;
}

// All ones means the route never expires. Other values are seconds from now, and rt6_route_rcv
// caps them beforehand so that the deadline stays within half the range of a 32-bit tick counter.
void set_lifetime(rt6_info *rt, u32 lifetime)
{
	if (lifetime == 0xFFFFFFFF) {
		rt->rt6i_flags &= ~RTF_EXPIRES;
		return;
	}
	rt->dst.expires = jiffies + (unsigned long)lifetime * HZ;
	rt->rt6i_flags |= RTF_EXPIRES;
}

void lower_mtu(net *net, rt6_info *rt, u32 pmtu, bool allfrag)
{
	rt->dst.metrics[RTAX_MTU - 1] = pmtu;
	if (allfrag)
		rt->dst.metrics[RTAX_FEATURES - 1] |= RTAX_FEATURE_ALLFRAG;
	// The lowered MTU is temporary: when the route expires, a larger one can be tried again. An
	// earlier deadline is kept, so a route due at tick 5000 stays at 5000 when the new deadline
	// would be 8000, and is shortened when it would be 3000.
	unsigned long expires = jiffies + (unsigned long)net->ipv6.route_sysctl.ip6_rt_mtu_expires;
	if (!expires)
		expires = 1;
	if (!(rt->rt6i_flags & RTF_EXPIRES) || time_before(expires, rt->dst.expires))
		rt->dst.expires = expires;
	rt->rt6i_flags |= RTF_EXPIRES;
}

// Lowers the MTU for one destination only. A cached host route is changed in place, while a route
// shared by other destinations is copied to a host route first. The reference from rt6_lookup is
// dropped at out on each path that found a route.
void rt6_do_pmtu_disc(const in6_addr *daddr, const in6_addr *saddr, net *net, u32 pmtu, int ifindex)
{
	rt6_info *rt = rt6_lookup(net, daddr, saddr, ifindex, 0);
	if (!rt)
		return;
	// An error can only lower the MTU; a report equal to or above the current value changes
	// nothing.
	if (pmtu >= rt->dst.metrics[RTAX_MTU - 1])
		goto out;
	{
		bool allfrag = false;
		// The MTU never goes below the IPv6 minimum. A report of 1000 stores 1280 and sets the
		// allfrag feature instead, even on a route that is already at 1280.
		if (pmtu < IPV6_MIN_MTU) {
			pmtu = IPV6_MIN_MTU;
			allfrag = true;
		}
		if (rt->dst.neighbour)
			neigh_confirm(rt->dst.neighbour);
		if (rt->rt6i_flags & RTF_CACHE) {
			lower_mtu(net, rt, pmtu, allfrag);
			rt->rt6i_flags |= RTF_MODIFIED;
			goto out;
		}
		rt6_info *nrt;
		// With no neighbour yet, and a route that uses next hops, rt6_alloc_cow makes the copy;
		// otherwise rt6_alloc_clone does.
		if (!rt->dst.neighbour && !(rt->rt6i_flags & RTF_NONEXTHOP))
			nrt = rt6_alloc_cow(rt, daddr, saddr);
		else
			nrt = rt6_alloc_clone(rt, daddr);
		if (!nrt)
			goto out;
		// This reference keeps nrt usable here once the tree has it. The MTU is lowered before the
		// insertion, so no lookup finds the copy with the old value.
		dst_hold(&nrt->dst);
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

// Called for each route by fib6_clean_all; returning 0 leaves the route in the tree. Routes of
// other devices, and those whose MTU metric is locked, are left alone.
int update_route_mtu(rt6_info *rt, void *arg)
{
	auto *m = (mtu_change *)arg;
	inet6_dev *idev = __in6_dev_get(m->dev);
	if (!idev || rt->dst.dev != m->dev || (rt->dst.metrics[RTAX_LOCK - 1] & (1 << RTAX_MTU)))
		return 0;
	u32 cur = rt->dst.metrics[RTAX_MTU - 1];
	// Going from 1500 to 1400, a route at 1500 drops to 1400 and one at 1300 stays. Going from
	// 1500 to 9000, only routes still at the device's IPv6 MTU of 1500 rise; one at 1300 has a
	// narrower path and keeps it. The advertised MSS follows each change.
	if (cur >= m->mtu || (cur < m->mtu && cur == (u32)idev->cnf.mtu6)) {
		rt->dst.metrics[RTAX_MTU - 1] = m->mtu;
		rt->dst.metrics[RTAX_ADVMSS - 1] = ip6_advmss(dev_net(m->dev), m->mtu);
	}
	return 0;
}

// A redirect's flow carries the router it came from.
struct ip6rd_flowi {
	// Must stay the first member: __ip6_route_redirect gets a pointer to it and casts that back to
	// the whole structure.
	flowi fl;
	in6_addr gateway;
};

const in6_addr *fl_daddr(const flowi *fl) { return (const in6_addr *)fl->nl_u.ip6_u.daddr; }
const in6_addr *fl_saddr(const flowi *fl) { return (const in6_addr *)fl->nl_u.ip6_u.saddr; }

// The table's live gatewayed route through the redirecting router on its interface, held;
// the null route when the router is not the current first hop.
rt6_info *__ip6_route_redirect(net *net, fib6_table *table, flowi *fl, int)
{
	auto *rdfl = (ip6rd_flowi *)fl;
	rt6_info *rt = nullptr;
	read_lock_bh(&table->tb6_lock);
	// Starts at the longest matching prefix and backtracks to shorter ones until a route fits, so
	// a more specific route through another router doesn't hide the one being redirected.
	for (fib6_node *fn = fib6_lookup(&table->tb6_root, fl_daddr(fl), fl_saddr(fl)); fn && !rt;
	     fn = fib6_backtrack(fn, fl_saddr(fl))) {
		for (rt = fn->leaf; rt; rt = next_rt(rt)) {
			if ((rt->rt6i_flags & RTF_EXPIRES) && time_after(jiffies, rt->dst.expires))
				continue;
			if (!(rt->rt6i_flags & RTF_GATEWAY) || !rt->dst.dev || fl->oif != rt->dst.dev->ifindex)
				continue;
			if (ipv6_addr_equal(&rdfl->gateway, &rt->rt6i_gateway))
				break;
		}
	}
	// The null entry is held like any other result, so the caller can release whatever it gets.
	if (!rt)
		rt = net->ipv6.ip6_null_entry;
	dst_hold(&rt->dst);
	read_unlock_bh(&table->tb6_lock);
	return rt;
}

rt6_info *ip6_route_redirect(const in6_addr *dest, const in6_addr *src, const in6_addr *gateway, net_device *dev)
{
	ip6rd_flowi rdfl{};
	rdfl.fl.oif = dev->ifindex;
	memcpy(rdfl.fl.nl_u.ip6_u.daddr, dest, 16);
	memcpy(rdfl.fl.nl_u.ip6_u.saddr, src, 16);
	rdfl.gateway = *gateway;
	// The source address takes part in the lookup. Destinations for which rt6_need_strict holds
	// also demand a match on the interface.
	int flags = RT6_LOOKUP_F_HAS_SADDR;
	if (rt6_need_strict(dest))
		flags |= RT6_LOOKUP_F_IFACE;
	return (rt6_info *)fib6_rule_lookup(dev_net(dev), &rdfl.fl, flags, __ip6_route_redirect);
}

}  // namespace

extern "C" {

// dest is the redirected destination, src this host's address in the flow, saddr the router that
// sent the redirect, and neigh the better first hop. A redirect is accepted only if the current
// route to dest goes through saddr on the same device.
void rt6_redirect(const in6_addr *dest, const in6_addr *src, const in6_addr *saddr, neighbour *neigh, u8 *lladdr,
		  int on_link)
{
	net *net = dev_net(neigh->dev);
	rt6_info *rt = ip6_route_redirect(dest, src, saddr, neigh->dev);
	if (rt == net->ipv6.ip6_null_entry) {
		if (net_ratelimit())
			printk(KERN_DEBUG "rt6_redirect: source isn't a valid nexthop for redirect target\n");
		goto out;
	}
	// When the target isn't the destination itself it must be a router, so the entry is marked as
	// one; an on-link target says nothing about that.
	neigh_update(neigh, lladdr, NUD_STALE,
		     NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE |
			     (on_link ? 0 : NEIGH_UPDATE_F_OVERRIDE_ISROUTER | NEIGH_UPDATE_F_ISROUTER));
	if (rt->dst.neighbour)
		neigh_confirm(rt->dst.neighbour);
	// A repeated redirect: the route goes through this first hop already.
	if (neigh == rt->dst.neighbour)
		goto out;
	{
		rt6_info *nrt = ip6_rt_copy(rt);
		if (!nrt)
			goto out;
		// Replaces the copied flags outright, so an expiry or a default-route mark on the old
		// route isn't inherited.
		nrt->rt6i_flags = RTF_GATEWAY | RTF_UP | RTF_DYNAMIC | RTF_CACHE;
		if (on_link)
			nrt->rt6i_flags &= ~RTF_GATEWAY;
		nrt->rt6i_dst.addr = *dest;
		nrt->rt6i_dst.plen = 128;
		nrt->dst.flags |= DST_HOST;
		nrt->rt6i_gateway = *(const in6_addr *)neigh->primary_key;
		// The new route owns this reference to the neighbour.
		neigh_hold(neigh);
		nrt->dst.neighbour = neigh;
		inet6_dev *idev = __in6_dev_get(neigh->dev);
		// The path behind the new first hop is unknown, so the MTU starts again from the device's
		// value rather than from one learned over the old path. The minimum stands in when the
		// device has no IPv6 state.
		nrt->dst.metrics[RTAX_MTU - 1] = idev ? (u32)idev->cnf.mtu6 : IPV6_MIN_MTU;
		nrt->dst.metrics[RTAX_ADVMSS - 1] = ip6_advmss(net, nrt->dst.metrics[RTAX_MTU - 1]);
		dst_hold(&nrt->dst);
		if (ip6_ins_rt(nrt)) {
			ip6_rt_free(nrt);
			goto out;
		}
		// Listeners are told while both routes are still referenced.
		netevent_redirect netevent = {&rt->dst, &nrt->dst};
		call_netevent_notifiers(NETEVENT_REDIRECT, &netevent);
		ip6_rt_put(nrt);  // the tree holds it
		// A cached route would remain beside its replacement, so it is deleted. ip6_del_rt uses up
		// the reference on rt, hence the return that skips the release at out.
		if (rt->rt6i_flags & RTF_CACHE) {
			ip6_del_rt(rt);
			return;
		}
	}
out:
	dst_release(&rt->dst);
}

// Returns the route held, or null; the caller has to release it.
rt6_info *rt6_get_dflt_router(const in6_addr *addr, net_device *dev)
{
	router_key k = {addr, dev};
	return find_default(dev_net(dev), is_router, &k);
}

rt6_info *rt6_add_dflt_router(const in6_addr *gwaddr, net_device *dev, unsigned pref)
{
	fib6_config cfg = main_table_config(
		dev, gwaddr, RTF_GATEWAY | RTF_ADDRCONF | RTF_DEFAULT | RTF_UP | RTF_EXPIRES | RTF_PREF(pref));
	// The result isn't checked: if the addition failed and no such route existed, the lookup below
	// returns null.
	ip6_route_add(&cfg);
	return rt6_get_dflt_router(gwaddr, dev);
}

void rt6_purge_dflt_routers(net *net)
{
	// The lock is dropped after each find, so the search restarts at the head instead of following
	// a link out of a deleted route. ip6_del_rt uses up the reference that find_default took.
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
	// Finds the node of exactly this prefix and length, not the longest match, so a route for a
	// shorter prefix is never taken for this one.
	fib6_node *fn = fib6_locate(&table->tb6_root, prefix, prefixlen, nullptr, 0);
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

// Turns one option into a route through the advertising router: zero lifetime withdraws it, a new
// prefix adds it, a known one gets its preference and lifetime refreshed. Malformed options give
// -EINVAL; a failed addition still returns 0.
int rt6_route_rcv(net_device *dev, const u8 *opt, int len, const in6_addr *gwaddr)
{
	if (len < 8)
		return -EINVAL;
	route_info rinfo{};
	// Only the first 8 bytes are known to be there yet; the prefix is copied once the length has
	// been checked.
	memcpy(&rinfo, opt, 8);
	// The option holds (length - 1) * 8 prefix bytes: a prefix length needs them, and none is
	// read past the option.
	if (rinfo.length > 3 || rinfo.prefix_len > 128 || len < rinfo.length * 8)
		return -EINVAL;
	// A /48 needs length 2 for its 8 bytes, a /80 needs 3 for 16, and a /0 needs no prefix bytes.
	if ((rinfo.prefix_len > 64 && rinfo.length < 3) || (rinfo.prefix_len && rinfo.length < 2))
		return -EINVAL;
	// A byte of 0x18 gives 3 and 0x08 gives 1; the other bits are ignored.
	unsigned pref = (rinfo.reserved_pref >> 3) & 3;
	if (pref == ICMPV6_ROUTER_PREF_INVALID)
		return -EINVAL;
	if (rinfo.length > 1)
		memcpy(rinfo.prefix, opt + 8, (size_t)(rinfo.length - 1) * 8);
	u32 lifetime = ntohl(rinfo.lifetime);
	if (lifetime != 0xFFFFFFFF && lifetime > ROUTE_INFO_LIFETIME_MAX)
		lifetime = ROUTE_INFO_LIFETIME_MAX;
	in6_addr prefix;
	// Clears the bits past the prefix length, so options differing only there find the same route.
	ipv6_addr_prefix(&prefix, (const in6_addr *)rinfo.prefix, rinfo.prefix_len);

	net *net = dev_net(dev);
	rt6_info *rt = rt6_get_route_info(net, &prefix, rinfo.prefix_len, gwaddr, dev->ifindex);
	if (rt && !lifetime) {
		ip6_del_rt(rt);
		return 0;
	}
	if (!rt && lifetime) {
		// A zero-length prefix is also a default route, so it gets RTF_DEFAULT and the default
		// router functions can find it.
		fib6_config cfg = main_table_config(dev, gwaddr, RTF_GATEWAY | RTF_ADDRCONF | RTF_ROUTEINFO | RTF_UP |
									 RTF_PREF(pref) |
									 (rinfo.prefix_len ? 0 : RTF_DEFAULT));
		cfg.fc_dst = prefix;
		cfg.fc_dst_len = rinfo.prefix_len;
		ip6_route_add(&cfg);
		rt = rt6_get_route_info(net, &prefix, rinfo.prefix_len, gwaddr, dev->ifindex);
	} else if (rt) {
		// Only the preference bits are replaced; the route's other flags stay.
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
	// The first call names no interface. If both lookups reach the same route, the second finds
	// the MTU already lowered and normally changes nothing.
	rt6_do_pmtu_disc(daddr, saddr, net, pmtu, dev->ifindex);
}

// Must run while the device's IPv6 MTU setting still has its old value: update_route_mtu compares
// with it to tell which routes may rise.
void rt6_mtu_change(net_device *dev, unsigned mtu)
{
	mtu_change m = {dev, mtu};
	fib6_clean_all(dev_net(dev), update_route_mtu, 0, &m);
}

}  // extern "C"
