// The IPv4 route cache through its real entry points: output and input lookups that miss,
// intern and then hit, generations that invalidate, martian addresses, path-MTU learning from
// fragmentation-needed errors and sockets, the redirect back-off under a fake clock, and the
// IP identification drawn from the peer store.
#include <gtest/gtest.h>

#include <asm/checksum.h>

#include <cstring>

#include "netlink_world.h"
#include "route_world.h"

#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/inetdevice.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/timer.h>
#include <quorv/rtnetlink.h>
#include <quorv/netfilter.h>
#include <quorv/netfilter_ipv4.h>
#include <quorv/slab.h>

#include "../../../net/ipv4/route_internal.h"

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

int eth_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops eth_ops = {.ndo_start_xmit = eth_xmit};
void eth_setup(net_device *dev)
{
	dev->netdev_ops = &eth_ops;
	dev->type = 1;
	dev->mtu = 1500;
	dev->addr_len = 6;
	dev->hard_header_len = 14;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
}

rt_cache_stat stats() { return per_cpu(rt_cache_stat, 0); }

class RouteTest : public NetlinkWorld {
protected:
	void SetUp() override
	{
		NetlinkWorld::SetUp();
		static bool ready;
		if (!ready) {
			init_timers();
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(fib_rules_init(), 0);
			// As at boot: ARP's table exists before the first device gets its addresses.
			arp_init();
			ASSERT_EQ(ip_rt_init(), 0);
			keep_route_cache();
			inet_initpeers();
			eth = alloc_netdev(0, "eth%d", eth_setup);
			ASSERT_EQ(register_netdev(eth), 0);
			fake_machine::keep_taken();
			ready = true;
		}
		lo = init_net.loopback_dev;
		saved_jiffies = jiffies_64;
		rtnl_lock();
		ASSERT_EQ(dev_change_flags(lo, lo->flags | IFF_UP), 0);
		ASSERT_EQ(dev_change_flags(eth, eth->flags | IFF_UP), 0);
		rtnl_unlock();
		ASSERT_EQ(add_addr(eth, ip(10, 1, 0, 1), 16), 0);
	}
	void TearDown() override
	{
		for (rtable *rt : held)
			ip_rt_put(rt);
		held.clear();
		rtnl_lock();
		for (net_device *d : {eth, lo}) {
			in_device *in_dev = __in_dev_get_rtnl(d);
			while (in_dev->ifa_list)
				inet_del_ifa(in_dev, &in_dev->ifa_list, 1);
			dev_change_flags(d, d->flags & ~IFF_UP);
		}
		ipv4_devconf_set(__in_dev_get_rtnl(eth), IPV4_DEVCONF_FORWARDING, 0);
		rtnl_unlock();
		rt_cache_flush(&init_net, 0);
		jiffies_64 = saved_jiffies;
		NetlinkWorld::TearDown();
	}
	int add_addr(net_device *dev, __be32 addr, int len)
	{
		rtnl_lock();
		in_device *in_dev = __in_dev_get_rtnl(dev);
		in_ifaddr *ifa = inet_alloc_ifa();
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
		ifa->ifa_local = ifa->ifa_address = addr;
		ifa->ifa_prefixlen = (u8)len;
		ifa->ifa_mask = inet_make_mask(len);
		ifa->ifa_broadcast = addr | ~ifa->ifa_mask;
		ifa->ifa_scope = RT_SCOPE_UNIVERSE;
		strcpy(ifa->ifa_label, dev->name);
		int err = inet_insert_ifa(ifa);
		rtnl_unlock();
		return err;
	}
	// An output lookup; the route is released at tear-down.
	int output(__be32 dst, __be32 src, rtable **rp, int oif = 0, u8 flags = 0)
	{
		flowi fl;
		memset(&fl, 0, sizeof(fl));
		fl.fl4_dst = dst;
		fl.fl4_src = src;
		fl.oif = oif;
		fl.flags = flags;
		*rp = nullptr;
		int err = ip_route_output_key(&init_net, rp, &fl);
		if (!err)
			held.push_back(*rp);
		return err;
	}
	// A received IPv4 packet from src to dst on dev, header only.
	static sk_buff *packet(__be32 dst, __be32 src, net_device *dev)
	{
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 16);
		skb->protocol = htons(0x0800);
		skb->dev = dev;
		skb->network_header = skb->data;
		auto *iph = (iphdr *)skb_put(skb, sizeof(iphdr));
		memset(iph, 0, sizeof(*iph));
		iph->version = 4;
		iph->ihl = 5;
		iph->ttl = 64;
		iph->tot_len = htons(sizeof(iphdr));
		iph->protocol = 17;
		iph->saddr = src;
		iph->daddr = dst;
		return skb;
	}
	// A received packet routed on dev: 0 with its route in *rp, or the error.
	int input(__be32 dst, __be32 src, net_device *dev, rtable **rp)
	{
		sk_buff *skb = packet(dst, src, dev);
		int err = ip_route_input(skb, dst, src, 0, dev);
		*rp = skb_rtable(skb);
		if (*rp) {
			dst_hold(&(*rp)->u.dst);
			held.push_back(*rp);
		}
		kfree_skb(skb);
		return err;
	}
	net_device *lo;
	static inline net_device *eth;
	std::vector<rtable *> held;
	u64 saved_jiffies;
};

// Output lookups: the slow path's cases, then the cache answering the same key.
TEST_F(RouteTest, OutputLookupsResolveAndHit)
{
	rtable *rt;
	// No destination and no source: loopback to itself.
	ASSERT_EQ(output(0, 0, &rt), 0);
	EXPECT_EQ(rt->u.dst.dev, lo);
	EXPECT_EQ(rt->rt_dst, htonl(INADDR_LOOPBACK));
	EXPECT_EQ(rt->rt_src, htonl(INADDR_LOOPBACK));
	EXPECT_TRUE(rt->rt_flags & RTCF_LOCAL);

	// A local address goes through lo, with the address as source and specific destination.
	ASSERT_EQ(output(ip(10, 1, 0, 1), 0, &rt), 0);
	EXPECT_EQ(rt->u.dst.dev, lo);
	EXPECT_EQ(rt->rt_type, RTN_LOCAL);
	EXPECT_EQ(rt->rt_src, ip(10, 1, 0, 1));
	EXPECT_EQ(rt->u.dst.input, ip_local_deliver);

	// A neighbour on the link: out of eth, its MTU, the hop limit and MSS filled in.
	ASSERT_EQ(output(ip(10, 1, 0, 5), 0, &rt), 0);
	EXPECT_EQ(rt->u.dst.dev, eth);
	EXPECT_EQ(rt->rt_type, RTN_UNICAST);
	EXPECT_EQ(rt->rt_src, ip(10, 1, 0, 1));
	EXPECT_EQ(rt->rt_gateway, ip(10, 1, 0, 5));
	EXPECT_EQ(dst_metric(&rt->u.dst, RTAX_MTU), 1500u);
	EXPECT_EQ(dst_metric(&rt->u.dst, RTAX_HOPLIMIT), 64u);
	EXPECT_EQ(dst_metric(&rt->u.dst, RTAX_ADVMSS), 1460u);
	EXPECT_FALSE(rt->rt_flags & RTCF_LOCAL);

	// The same key again is the same entry, found without the slow path.
	rt_cache_stat before = stats();
	rtable *again;
	ASSERT_EQ(output(ip(10, 1, 0, 5), 0, &again), 0);
	EXPECT_EQ(again, rt);
	EXPECT_EQ(stats().out_hit, before.out_hit + 1);
	EXPECT_EQ(stats().out_slow_tot, before.out_slow_tot);

	// The subnet broadcast is a local broadcast route.
	ASSERT_EQ(output(ip(10, 1, 255, 255), 0, &rt), 0);
	EXPECT_EQ(rt->rt_type, RTN_BROADCAST);
	EXPECT_TRUE(rt->rt_flags & RTCF_BROADCAST);
}

TEST_F(RouteTest, OutputRefusals)
{
	rtable *rt;
	struct Case {
		__be32 dst, src;
		int oif;
		u8 flags;
		int err;
	} cases[] = {
		{ip(192, 168, 9, 9), 0, 0, 0, -ENETUNREACH},      // no route
		{ip(10, 1, 0, 5), ip(10, 9, 9, 9), 0, 0, -EINVAL},  // a source that is not ours
		{ip(10, 1, 0, 5), ip(224, 0, 0, 1), 0, 0, -EINVAL}, // a multicast source
		{ip(10, 1, 0, 5), ip(0, 1, 2, 3), 0, 0, -EINVAL},   // a source in 0.0.0.0/8
		{ip(10, 1, 0, 5), 0, 999, 0, -ENODEV},              // no such output device
		{ip(0, 0, 0, 7), 0, 2, 0, -EINVAL},                 // a destination in 0.0.0.0/8
	};
	for (const Case &c : cases)
		EXPECT_EQ(output(c.dst, c.src, &rt, c.oif == 2 ? eth->ifindex : c.oif, c.flags), c.err)
			<< std::hex << ntohl(c.dst);

	// The any-source flag lifts the check on the source.
	ASSERT_EQ(output(ip(10, 1, 0, 5), ip(10, 9, 9, 9), &rt, 0, FLOWI_FLAG_ANYSRC), 0);
	EXPECT_EQ(rt->rt_src, ip(10, 9, 9, 9));
	// A named device takes an unrouted destination as on link.
	ASSERT_EQ(output(ip(192, 168, 9, 9), 0, &rt, eth->ifindex), 0);
	EXPECT_EQ(rt->u.dst.dev, eth);
	EXPECT_EQ(rt->rt_src, ip(10, 1, 0, 1));
}

// A flush moves the namespace to a new generation: the old entry is never found again.
TEST_F(RouteTest, FlushStartsNewGeneration)
{
	rtable *rt, *again;
	ASSERT_EQ(output(ip(10, 1, 0, 7), 0, &rt), 0);
	int genid = rt_genid(&init_net);
	EXPECT_EQ(rt->rt_genid, genid);

	rt_cache_flush(&init_net, -1);  // invalidate only: the entry stays in its chain
	EXPECT_NE(rt_genid(&init_net), genid);
	EXPECT_TRUE(rt_is_expired(rt));
	rt_cache_stat before = stats();
	ASSERT_EQ(output(ip(10, 1, 0, 7), 0, &again), 0);
	EXPECT_NE(again, rt);
	EXPECT_EQ(stats().out_slow_tot, before.out_slow_tot + 1);
	EXPECT_EQ(stats().out_hit, before.out_hit);

	// Purging unlinks the old generation from every chain.
	rt_cache_flush(&init_net, 0);
	unsigned int linked = 0;
	for (unsigned int i = 0; i <= rt_hash_mask; i++)
		for (rtable *p = rt_hash_table[i].chain; p; p = rt_next(p))
			linked++;
	EXPECT_EQ(linked, 0u);
}

// Input routes: local delivery, broadcast, forwarding decisions and martians.
TEST_F(RouteTest, InputLookups)
{
	rtable *rt;
	rt_cache_stat before = stats();
	ASSERT_EQ(input(ip(10, 1, 0, 1), ip(10, 1, 0, 2), eth, &rt), 0);
	EXPECT_EQ(rt->u.dst.dev, lo);
	EXPECT_TRUE(rt->rt_flags & RTCF_LOCAL);
	EXPECT_TRUE(rt->rt_flags & RTCF_DIRECTSRC);
	EXPECT_EQ(rt->u.dst.input, ip_local_deliver);
	EXPECT_EQ(rt->rt_spec_dst, ip(10, 1, 0, 1));
	EXPECT_EQ(stats().in_slow_tot, before.in_slow_tot + 1);
	rtable *again;
	ASSERT_EQ(input(ip(10, 1, 0, 1), ip(10, 1, 0, 2), eth, &again), 0);
	EXPECT_EQ(again, rt);
	EXPECT_EQ(stats().in_hit, before.in_hit + 1);

	// 0.0.0.0 to the limited broadcast: local broadcast input answered from the link address.
	ASSERT_EQ(input(ip(255, 255, 255, 255), 0, eth, &rt), 0);
	EXPECT_EQ(rt->rt_type, RTN_BROADCAST);
	EXPECT_TRUE(rt->rt_flags & RTCF_BROADCAST);
	EXPECT_EQ(rt->rt_spec_dst, inet_select_addr(eth, 0, RT_SCOPE_LINK));
	EXPECT_EQ(stats().in_brd, before.in_brd + 1);

	// Martians.
	before = stats();
	EXPECT_EQ(input(ip(10, 1, 0, 1), ip(127, 0, 0, 1), eth, &rt), -EINVAL);
	EXPECT_EQ(input(ip(10, 1, 0, 1), ip(224, 1, 1, 1), eth, &rt), -EINVAL);
	EXPECT_EQ(stats().in_martian_src, before.in_martian_src + 2);
	EXPECT_EQ(input(ip(127, 0, 0, 1), ip(10, 1, 0, 2), eth, &rt), -EHOSTUNREACH);
	EXPECT_EQ(stats().in_martian_dst, before.in_martian_dst + 1);

	// Not ours and not forwarding: unreachable, nothing cached.
	EXPECT_EQ(input(ip(192, 168, 1, 1), ip(10, 1, 0, 2), eth, &rt), -EHOSTUNREACH);
	// Forwarding on: an unrouted destination caches an error route.
	rtnl_lock();
	ipv4_devconf_set(__in_dev_get_rtnl(eth), IPV4_DEVCONF_FORWARDING, 1);
	rtnl_unlock();
	before = stats();
	ASSERT_EQ(input(ip(192, 168, 1, 1), ip(10, 1, 0, 2), eth, &rt), 0);
	EXPECT_EQ(rt->u.dst.input, ip_error);
	EXPECT_EQ(rt->u.dst.error, ENETUNREACH);
	EXPECT_EQ(rt->rt_type, RTN_UNREACHABLE);
	EXPECT_EQ(stats().in_no_route, before.in_no_route + 1);
	// A routed destination back out of the same link: forwarded, with a redirect due.
	ASSERT_EQ(input(ip(10, 1, 0, 9), ip(10, 1, 0, 2), eth, &rt), 0);
	EXPECT_EQ(rt->u.dst.input, ip_forward);
	EXPECT_EQ(rt->u.dst.dev, eth);
	EXPECT_TRUE(rt->rt_flags & RTCF_DOREDIRECT);
}

// Fragmentation needed: plateaus for routers that give no MTU, the floor with its lock.
TEST_F(RouteTest, PathMtuPlateaus)
{
	struct Case {
		unsigned short advertised;
		unsigned int dev_mtu;
		unsigned int stored;
		bool locked;
	} cases[] = {
		{0, 1500, 576, false},   // 1500 less the 20-byte header, then the plateau below 1480
		{0, 9000, 1492, false},  // the quoted length is below the route's MTU: plateau below 1500
		{300, 1500, 552, true},  // below min_pmtu: the floor, and locked
		{1400, 1500, 1400, false},
	};
	__be32 dst = ip(10, 1, 0, 20);
	for (const Case &c : cases) {
		eth->mtu = c.dev_mtu;
		rt_cache_flush(&init_net, 0);
		rtable *rt;
		ASSERT_EQ(output(dst, 0, &rt), 0);
		ASSERT_EQ(dst_metric(&rt->u.dst, RTAX_MTU), c.dev_mtu);
		iphdr iph;
		memset(&iph, 0, sizeof(iph));
		iph.version = 4;
		iph.ihl = 5;
		iph.tot_len = htons(1500);
		iph.saddr = ip(10, 1, 0, 1);
		iph.daddr = dst;
		EXPECT_EQ(ip_rt_frag_needed(&init_net, &iph, c.advertised, eth), c.stored) << c.advertised;
		EXPECT_EQ(dst_metric(&rt->u.dst, RTAX_MTU), c.stored);
		EXPECT_EQ((dst_metric(&rt->u.dst, RTAX_LOCK) >> RTAX_MTU) & 1, c.locked ? 1u : 0u);
		EXPECT_NE(rt->u.dst.expires, 0u);
		// A locked MTU learns nothing more.
		if (c.locked) {
			EXPECT_EQ(ip_rt_frag_needed(&init_net, &iph, 400, eth), 400);
		}
	}
	eth->mtu = 1500;
}

TEST_F(RouteTest, SocketPathMtuUpdate)
{
	rtable *rt;
	ASSERT_EQ(output(ip(10, 1, 0, 21), 0, &rt), 0);
	ip_rt_update_pmtu(&rt->u.dst, 60);  // below 68: ignored
	EXPECT_EQ(dst_metric(&rt->u.dst, RTAX_MTU), 1500u);
	ip_rt_update_pmtu(&rt->u.dst, 1600);  // not lower: ignored
	EXPECT_EQ(dst_metric(&rt->u.dst, RTAX_MTU), 1500u);
	ip_rt_update_pmtu(&rt->u.dst, 300);
	EXPECT_EQ(dst_metric(&rt->u.dst, RTAX_MTU), 552u);
	EXPECT_TRUE(dst_metric(&rt->u.dst, RTAX_LOCK) & (1u << RTAX_MTU));
	ip_rt_update_pmtu(&rt->u.dst, 500);  // locked now
	EXPECT_EQ(dst_metric(&rt->u.dst, RTAX_MTU), 552u);
}

// Redirects to a host that keeps sending through us: gaps doubling from 20 ms, none after the
// ninth until 20.48 s of silence.
TEST_F(RouteTest, RedirectBackOff)
{
	rtnl_lock();
	ipv4_devconf_set(__in_dev_get_rtnl(eth), IPV4_DEVCONF_FORWARDING, 1);
	rtnl_unlock();
	rtable *rt;
	ASSERT_EQ(input(ip(10, 1, 0, 9), ip(10, 1, 0, 2), eth, &rt), 0);
	ASSERT_TRUE(rt->rt_flags & RTCF_DOREDIRECT);
	sk_buff *skb = packet(ip(10, 1, 0, 9), ip(10, 1, 0, 2), eth);
	skb_dst_set(skb, dst_clone(&rt->u.dst));
	dst_entry *d = &rt->u.dst;

	jiffies_64 = 100000;
	ip_rt_send_redirect(skb);
	EXPECT_EQ(d->rate_tokens, 1u);
	EXPECT_EQ(d->rate_last, 100000u);
	// The k-th redirect waits more than redirect_load << k after the last one.
	unsigned long last = 100000;
	for (unsigned int sent = 1; sent < 9; sent++) {
		unsigned long gap = (unsigned long)ip_rt_redirect_load << sent;
		jiffies_64 = last + gap;  // not yet
		ip_rt_send_redirect(skb);
		EXPECT_EQ(d->rate_tokens, sent);
		jiffies_64 = last + gap + 1;
		ip_rt_send_redirect(skb);
		EXPECT_EQ(d->rate_tokens, sent + 1);
		last = jiffies_64;
	}
	// Nine sent: silence, extended by every packet that would have earned one.
	unsigned long t = last + 1000;
	for (int i = 0; i < 3; i++, t += ip_rt_redirect_silence) {
		jiffies_64 = t;
		ip_rt_send_redirect(skb);
		EXPECT_EQ(d->rate_tokens, 9u);
		EXPECT_EQ(d->rate_last, t);
	}
	// A quiet spell longer than the silence starts the count again.
	jiffies_64 = d->rate_last + ip_rt_redirect_silence + 1;
	ip_rt_send_redirect(skb);
	EXPECT_EQ(d->rate_tokens, 1u);
	kfree_skb(skb);
}

// Identification: consecutive from the destination's peer, `more` reserving extra ids.
TEST_F(RouteTest, IdentificationFromPeer)
{
	rtable *rt;
	ASSERT_EQ(output(ip(10, 1, 0, 30), 0, &rt), 0);
	iphdr iph;
	memset(&iph, 0, sizeof(iph));
	iph.daddr = ip(10, 1, 0, 30);
	__ip_select_ident(&iph, &rt->u.dst, 0);
	ASSERT_NE(rt->peer, nullptr);
	u16 first = ntohs(iph.id);
	__ip_select_ident(&iph, &rt->u.dst, 2);
	EXPECT_EQ(ntohs(iph.id), (u16)(first + 1));
	__ip_select_ident(&iph, &rt->u.dst, 0);
	EXPECT_EQ(ntohs(iph.id), (u16)(first + 4));
}

// Whether rt is still linked in the cache's table.
bool linked(const rtable *rt)
{
	for (unsigned int i = 0; i <= rt_hash_mask; i++)
		for (rtable *p = rt_hash_table[i].chain; p; p = rt_next(p))
			if (p == rt)
				return true;
	return false;
}

// Periodic expiry: idle entries go after gc_timeout, entries past their expiry time go even
// while used, valuable ones in use stay.
TEST_F(RouteTest, PeriodicExpiry)
{
	rt_check_expire();  // its last run is now: the next visits buckets for the time passed
	rtable *idle, *expired, *kept;
	ASSERT_EQ(output(ip(10, 1, 0, 40), 0, &idle), 0);
	ASSERT_EQ(output(ip(10, 1, 0, 41), 0, &expired), 0);
	ASSERT_EQ(output(ip(10, 1, 0, 42), 0, &kept), 0);
	held.clear();
	ip_rt_put(idle);  // expired and kept stay referenced
	dst_set_expires(&expired->u.dst, HZ);
	dst_set_expires(&kept->u.dst, 10 * ip_rt_gc_timeout);
	jiffies_64 = jiffies_64 + 2 * ip_rt_gc_timeout;
	rt_check_expire();
	EXPECT_FALSE(linked(idle));
	EXPECT_FALSE(linked(expired));
	EXPECT_TRUE(linked(kept));
	ip_rt_put(expired);
	ip_rt_put(kept);
}

// With every entry in use and the cache at its hard size, the collector gives up and the
// allocation fails.
TEST_F(RouteTest, CollectorOverflow)
{
	rtable *rt;
	ASSERT_EQ(output(ip(10, 1, 0, 50), 0, &rt), 0);
	int saved_max = ip_rt_max_size, saved_elasticity = ip_rt_gc_elasticity;
	unsigned int saved_thresh = ipv4_dst_ops.gc_thresh;
	ip_rt_max_size = __atomic_load_n(&ipv4_dst_ops.entries.counter, __ATOMIC_SEQ_CST);
	ip_rt_gc_elasticity = 0;
	ipv4_dst_ops.gc_thresh = 0;
	rt_cache_stat before = stats();
	EXPECT_EQ(output(ip(10, 1, 0, 51), 0, &rt), -ENOBUFS);
	EXPECT_EQ(stats().gc_dst_overflow, before.gc_dst_overflow + 1);
	ip_rt_max_size = saved_max;
	ip_rt_gc_elasticity = saved_elasticity;
	ipv4_dst_ops.gc_thresh = saved_thresh;
	EXPECT_EQ(output(ip(10, 1, 0, 51), 0, &rt), 0);
}

// Chains that grow with nothing to evict force new generations; past the namespace's limit
// caching stops and every lookup takes the slow path.
TEST_F(RouteTest, EmergencyRebuildsStopCaching)
{
	unsigned int saved_mask = rt_hash_mask;
	rt_hash_mask = 0;  // every key in one chain
	int limit = init_net.ipv4.sysctl_rt_cache_rebuild_count;
	int dst = 60;
	for (int round = 0; round <= limit && rt_caching(&init_net); round++) {
		int genid = rt_genid(&init_net);
		for (int i = 0; i <= rt_chain_length_max + 1 && rt_genid(&init_net) == genid; i++) {
			rtable *rt;
			ASSERT_EQ(output(ip(10, 1, 1, (u8)dst++), 0, &rt), 0);
		}
		EXPECT_NE(rt_genid(&init_net), genid);
	}
	EXPECT_EQ(init_net.ipv4.current_rt_cache_rebuild_count, limit + 1);
	EXPECT_FALSE(rt_caching(&init_net));
	rt_cache_stat before = stats();
	rtable *a, *b;
	ASSERT_EQ(output(ip(10, 1, 2, 1), 0, &a), 0);
	ASSERT_EQ(output(ip(10, 1, 2, 1), 0, &b), 0);
	EXPECT_NE(a, b);
	EXPECT_EQ(stats().out_hit, before.out_hit);
	EXPECT_FALSE(linked(a));

	init_net.ipv4.current_rt_cache_rebuild_count = 0;
	rt_cache_flush(&init_net, 0);
	rt_hash_mask = saved_mask;
}

// IPv4's record for packet filters and queues, as the queue code reaches it.
const struct nf_afinfo *ipv4_nf_record()
{
	if (!nf_afinfo[NFPROTO_IPV4]) {
		EXPECT_EQ(ipv4_netfilter_init(), 0);
	}
	return nf_afinfo[NFPROTO_IPV4];
}

// A packet sent from here and queued at local output is routed again on reinjection when its
// destination or mark changed, kept otherwise, and keeps its route when no new one exists.
TEST_F(RouteTest, QueuedLocalPacketReroutedWhenItsKeyChanged)
{
	const struct nf_afinfo *afinfo = ipv4_nf_record();
	ASSERT_NE(afinfo, nullptr);
	rtable *first;
	ASSERT_EQ(output(ip(10, 1, 0, 5), ip(10, 1, 0, 1), &first), 0);
	sk_buff *skb = packet(ip(10, 1, 0, 5), ip(10, 1, 0, 1), eth);
	dst_hold(&first->u.dst);
	skb_dst_set(skb, &first->u.dst);
	auto *out = (nf_queue_entry *)kzalloc(sizeof(nf_queue_entry) + afinfo->route_key_size, GFP_KERNEL);
	out->hook = NF_INET_LOCAL_OUT;
	auto *forward = (nf_queue_entry *)kzalloc(sizeof(nf_queue_entry) + afinfo->route_key_size, GFP_KERNEL);
	forward->hook = NF_INET_FORWARD;

	afinfo->saveroute(skb, out);
	EXPECT_EQ(afinfo->reroute(skb, out), 0);
	EXPECT_EQ(skb_rtable(skb), first) << "unchanged: the route is kept";

	ip_hdr(skb)->daddr = ip(10, 1, 0, 6);
	afinfo->saveroute(skb, forward);
	EXPECT_EQ(afinfo->reroute(skb, forward), 0);
	EXPECT_EQ(skb_rtable(skb), first) << "other hooks never re-route";
	EXPECT_EQ(afinfo->reroute(skb, out), 0);
	EXPECT_EQ(skb_rtable(skb)->rt_dst, ip(10, 1, 0, 6)) << "the changed destination's route";

	afinfo->saveroute(skb, out);
	ip_hdr(skb)->daddr = ip(192, 168, 7, 7);
	rtable *kept = skb_rtable(skb);
	EXPECT_EQ(afinfo->reroute(skb, out), -1);
	EXPECT_EQ(skb_rtable(skb), kept) << "a packet without a new route keeps what it had";

	kfree(out);
	kfree(forward);
	kfree_skb(skb);
}

// Transport checksums with the pseudo-header, and a hardware sum trusted where the packet was
// not received.
TEST_F(RouteTest, NetfilterChecksumsPerHook)
{
	const struct nf_afinfo *afinfo = ipv4_nf_record();
	ASSERT_NE(afinfo, nullptr);
	// A UDP datagram with a right checksum; corrupt flips a payload byte afterwards.
	auto datagram = [](bool corrupt, bool hardware) {
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb->network_header = skb->data;
		auto *iph = (iphdr *)skb_put(skb, sizeof(iphdr));
		memset(iph, 0, sizeof(*iph));
		iph->version = 4;
		iph->ihl = 5;
		iph->protocol = 17;
		iph->saddr = ip(10, 1, 0, 5);
		iph->daddr = ip(10, 1, 0, 1);
		iph->tot_len = htons(20 + 8 + 24);
		ip_send_check(iph);
		u8 *udp = skb_put(skb, 8 + 24);
		memset(udp, 0, 8);
		for (int i = 0; i < 24; i++)
			udp[8 + i] = (u8)(i * 7 + 1);
		__be16 len = htons(8 + 24);
		memcpy(udp + 4, &len, 2);
		__sum16 sum = csum_tcpudp_magic(iph->saddr, iph->daddr, 8 + 24, 17, csum_partial(udp, 8 + 24, 0));
		memcpy(udp + 6, &sum, 2);
		if (corrupt)
			udp[8 + 3] ^= 0x10;
		if (hardware) {
			skb->ip_summed = CHECKSUM_COMPLETE;
			skb->csum = csum_partial(skb->data, (int)skb->len, 0);
		}
		return skb;
	};
	struct checksum_case {
		const char *what;
		bool corrupt, hardware;
		unsigned int hook;
		bool passes;
	};
	const checksum_case cases[] = {
		{"software, good", false, false, NF_INET_LOCAL_IN, true},
		{"software, corrupt", true, false, NF_INET_LOCAL_IN, false},
		{"software, corrupt, at forward", true, false, NF_INET_FORWARD, false},
		{"hardware, good, at pre-routing", false, true, NF_INET_PRE_ROUTING, true},
		{"hardware, corrupt, at local-in", true, true, NF_INET_LOCAL_IN, false},
		{"hardware, corrupt, at forward: trusted", true, true, NF_INET_FORWARD, true},
		{"hardware, corrupt, at local-out: trusted", true, true, NF_INET_LOCAL_OUT, true},
	};
	for (const checksum_case &c : cases) {
		SCOPED_TRACE(c.what);
		sk_buff *skb = datagram(c.corrupt, c.hardware);
		EXPECT_EQ(afinfo->checksum(skb, c.hook, 20, 17) == 0, c.passes);
		if (c.passes && c.hook != NF_INET_FORWARD && c.hook != NF_INET_LOCAL_OUT) {
			EXPECT_EQ(skb->ip_summed, CHECKSUM_UNNECESSARY);
		}
		kfree_skb(skb);
	}
	sk_buff *skb = datagram(false, false);
	EXPECT_NE(afinfo->checksum(skb, NF_INET_LOCAL_IN, 20, 6), 0) << "another protocol in the pseudo-header";
	kfree_skb(skb);
	// Protocol 0: the payload's own sum, no pseudo-header (as ICMP's).
	skb = datagram(false, false);
	u8 *payload = skb->data + 20;
	memset(payload + 6, 0, 2);
	__sum16 own = csum_fold(csum_partial(payload, 32, 0));
	memcpy(payload + 6, &own, 2);
	EXPECT_EQ(afinfo->checksum(skb, NF_INET_LOCAL_IN, 20, 0), 0);
	kfree_skb(skb);
	// Partial coverage: a fault past the covered bytes passes.
	skb = datagram(false, false);
	payload = skb->data + 20;
	memset(payload + 6, 0, 2);
	__sum16 head = csum_tcpudp_magic(ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, 32, 136, csum_partial(payload, 16, 0));
	memcpy(payload + 6, &head, 2);
	payload[8 + 20] ^= 0xFF;
	EXPECT_EQ(afinfo->checksum_partial(skb, NF_INET_LOCAL_IN, 20, 16, 136), 0);
	payload[8 + 2] ^= 0x01;
	skb->ip_summed = CHECKSUM_NONE;
	EXPECT_NE(afinfo->checksum_partial(skb, NF_INET_LOCAL_IN, 20, 16, 136), 0);
	kfree_skb(skb);
}

} // namespace
