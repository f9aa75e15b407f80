// Routes learned from neighbour discovery and ICMPv6: route-information options (malformed
// ones refused without reading past them), default routers, path MTU clones, device MTU
// changes, and net.ipv6.route with its "flush" collection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipv6_route_world.h"

#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/ip_fib.h>
#include <quorv/rtnetlink.h>
#include <quorv/sysctl.h>
#include <quorv/neighbour.h>
#include <quorv/timer.h>
#include <quorv/flow.h>

namespace {

class Ipv6UpdatesTest : public Ipv6RouteWorld {
protected:
	void SetUp() override
	{
		Ipv6RouteWorld::SetUp();
		gw = parse6("fe80::1");
	}
	void TearDown() override
	{
		// Whatever a test learned goes with a collection of everything.
		fib6_table *main = fib6_get_table(&init_net, RT6_TABLE_MAIN);
		std::vector<rt6_info *> left;
		fib6_table_for_each(main, [](rt6_info *rt, void *arg) {
			dst_hold(&rt->dst);
			((std::vector<rt6_info *> *)arg)->push_back(rt);
		}, &left);
		for (rt6_info *rt : left)
			ip6_del_rt(rt);
		Ipv6RouteWorld::TearDown();
	}
	// An option of `length` units whose declared prefix length is plen, len bytes handed over.
	std::vector<u8> option(int length, int plen, const char *prefix, u32 lifetime = 600, int pref = 0)
	{
		std::vector<u8> o(48, 0xEE);  // bytes past the option must never matter
		o[0] = 24;
		o[1] = (u8)length;
		o[2] = (u8)plen;
		o[3] = (u8)(pref << 3);
		u32 be = htonl(lifetime);
		memcpy(&o[4], &be, 4);
		in6_addr p = parse6(prefix);
		memcpy(&o[8], &p, 16);
		return o;
	}
	rt6_info *info_route(const char *prefix, int plen)
	{
		in6_addr p = parse6(prefix);
		return rt6_get_route_info(&init_net, &p, plen, &gw, dev->ifindex);
	}
	in6_addr gw;
};

TEST_F(Ipv6UpdatesTest, RouteInformationOptionsAreCheckedBeforeUse)
{
	const struct {
		const char *name;
		int length, plen, len, pref;
		int err;
		const char *route;  // the prefix that must then be in the main table
	} cases[] = {
		{"prefix /64 needs the 8 bytes of length 2", 1, 64, 8, 0, -EINVAL, nullptr},
		{"/64 in length 2", 2, 64, 16, 0, 0, "2001:db8:1::"},
		{"/65 needs length 3", 2, 65, 16, 0, -EINVAL, nullptr},
		{"/65 in length 3", 3, 65, 24, 0, 0, "2001:db8:1:0:8000::"},
		{"option cut short of its length", 3, 64, 16, 0, -EINVAL, nullptr},
		{"shorter than 8 bytes", 1, 0, 7, 0, -EINVAL, nullptr},
		{"length above 3", 4, 64, 32, 0, -EINVAL, nullptr},
		{"prefix above 128", 3, 129, 24, 0, -EINVAL, nullptr},
		{"invalid preference", 2, 48, 16, ICMPV6_ROUTER_PREF_INVALID, -EINVAL, nullptr},
		{"a default route needs no prefix bytes", 1, 0, 8, ICMPV6_ROUTER_PREF_HIGH, 0, "::"},
	};
	for (const auto &c : cases) {
		std::vector<u8> o = option(c.length, c.plen, "2001:db8:1:0:8000::", 600, c.pref);
		EXPECT_EQ(rt6_route_rcv(dev, o.data(), c.len, &gw), c.err) << c.name;
		if (!c.route)
			continue;
		rt6_info *rt = info_route(c.route, c.plen);
		ASSERT_NE(rt, nullptr) << c.name;
		EXPECT_TRUE(rt->rt6i_flags & RTF_EXPIRES) << c.name;
		EXPECT_EQ((rt->rt6i_flags & RTF_PREF_MASK), RTF_PREF(c.pref)) << c.name;
		EXPECT_EQ(!!(rt->rt6i_flags & RTF_DEFAULT), c.plen == 0) << c.name;
		in6_addr want = parse6(c.route);
		EXPECT_TRUE(ipv6_addr_equal(&rt->rt6i_dst.addr, &want)) << c.name;
		dst_release(&rt->dst);
	}
}

TEST_F(Ipv6UpdatesTest, ALifetimeOfZeroDeletesAKnownRouteOnly)
{
	std::vector<u8> gone = option(2, 48, "2001:db8:2::", 0);
	EXPECT_EQ(rt6_route_rcv(dev, gone.data(), 16, &gw), 0);
	EXPECT_EQ(info_route("2001:db8:2::", 48), nullptr);
	std::vector<u8> forever = option(2, 48, "2001:db8:2::", 0xFFFFFFFF, ICMPV6_ROUTER_PREF_LOW);
	EXPECT_EQ(rt6_route_rcv(dev, forever.data(), 16, &gw), 0);
	rt6_info *rt = info_route("2001:db8:2::", 48);
	ASSERT_NE(rt, nullptr);
	EXPECT_FALSE(rt->rt6i_flags & RTF_EXPIRES);
	EXPECT_EQ(rt->rt6i_flags & RTF_PREF_MASK, RTF_PREF(ICMPV6_ROUTER_PREF_LOW));
	dst_release(&rt->dst);
	EXPECT_EQ(rt6_route_rcv(dev, gone.data(), 16, &gw), 0);
	EXPECT_EQ(info_route("2001:db8:2::", 48), nullptr);
}

TEST_F(Ipv6UpdatesTest, DefaultRoutersAreAddedFoundAndPurged)
{
	rt6_info *rt = rt6_add_dflt_router(&gw, dev, ICMPV6_ROUTER_PREF_HIGH);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt6i_flags & (RTF_DEFAULT | RTF_ADDRCONF | RTF_GATEWAY), RTF_DEFAULT | RTF_ADDRCONF | RTF_GATEWAY);
	EXPECT_EQ(rt->rt6i_dst.plen, 0);
	dst_release(&rt->dst);
	in6_addr other = parse6("fe80::2");
	EXPECT_EQ(rt6_get_dflt_router(&other, dev), nullptr);
	rt6_purge_dflt_routers(&init_net);
	EXPECT_EQ(rt6_get_dflt_router(&gw, dev), nullptr);
}

// Packet-too-big reports of 1400, 1300 and 1000 for a destination behind a router: a host
// clone with the learned MTU and its expiry, lowered in place, then 1280 with all-fragment.
TEST_F(Ipv6UpdatesTest, PathMtuLearnsAHostCloneAndLowersIt)
{
	std::vector<u8> o = option(2, 64, "2001:db8:9::");
	ASSERT_EQ(rt6_route_rcv(dev, o.data(), 16, &gw), 0);
	in6_addr dst = parse6("2001:db8:9::1");
	rt6_pmtu_discovery(&dst, nullptr, dev, 1400);
	rt6_info *clone = rt6_lookup(&init_net, &dst, nullptr, 0, 0);
	ASSERT_NE(clone, nullptr);
	EXPECT_EQ(clone->rt6i_dst.plen, 128);
	EXPECT_TRUE(clone->rt6i_flags & RTF_CACHE);
	EXPECT_EQ(clone->dst.metrics[RTAX_MTU - 1], 1400u);
	EXPECT_EQ((long)(clone->dst.expires - jiffies), (long)(600 * HZ));
	EXPECT_TRUE(ipv6_addr_equal(&clone->rt6i_gateway, &gw));
	rt6_pmtu_discovery(&dst, nullptr, dev, 1500);
	EXPECT_EQ(clone->dst.metrics[RTAX_MTU - 1], 1400u) << "a larger report changes nothing";
	rt6_pmtu_discovery(&dst, nullptr, dev, 1300);
	EXPECT_EQ(clone->dst.metrics[RTAX_MTU - 1], 1300u);
	rt6_pmtu_discovery(&dst, nullptr, dev, 1000);
	EXPECT_EQ(clone->dst.metrics[RTAX_MTU - 1], 1280u);
	EXPECT_TRUE(clone->dst.metrics[RTAX_FEATURES - 1] & RTAX_FEATURE_ALLFRAG);
	rt6_info *again = rt6_lookup(&init_net, &dst, nullptr, 0, 0);
	EXPECT_EQ(again, clone) << "lowered in place";
	dst_release(&again->dst);

	// `ip -6 route get` shows the clone with its MTU and the time left.
	rtmsg req{};
	req.rtm_family = AF_INET6;
	req.rtm_dst_len = 128;
	int fd = user_socket(NETLINK_ROUTE);
	std::vector<unsigned char> m = nl_message(RTM_GETROUTE, 0, &req, sizeof(req)).attr(RTA_DST, &dst, 16).done();
	ASSERT_EQ(send_to_kernel(fd, m), (long)m.size());
	std::vector<unsigned char> reply = receive(fd);
	sys_close(fd);
	ASSERT_GE(reply.size(), NLMSG_HDRLEN + sizeof(rtmsg));
	rtmsg got;
	memcpy(&got, &reply[NLMSG_HDRLEN], sizeof(got));
	EXPECT_EQ(got.rtm_flags & RTM_F_CLONED, RTM_F_CLONED);
	EXPECT_EQ(got.rtm_dst_len, 128);
	auto tb = attrs_of(reply, sizeof(rtmsg), RTA_CACHEINFO);
	ASSERT_GE(tb[RTA_METRICS].size(), 8u);
	u32 mtu = 0;
	for (size_t a = 0; a + 8 <= tb[RTA_METRICS].size(); a += 8) {
		nlattr na;
		memcpy(&na, &tb[RTA_METRICS][a], sizeof(na));
		if (na.nla_type == RTAX_MTU)
			memcpy(&mtu, &tb[RTA_METRICS][a + 4], 4);
	}
	EXPECT_EQ(mtu, 1280u);
	ASSERT_EQ(tb[RTA_CACHEINFO].size(), sizeof(rta_cacheinfo));
	rta_cacheinfo ci;
	memcpy(&ci, tb[RTA_CACHEINFO].data(), sizeof(ci));
	EXPECT_NEAR(ci.rta_expires, 600 * 100, 100) << "about 600 s left, in hundredths";
	ASSERT_EQ(tb[RTA_GATEWAY].size(), 16u);
	EXPECT_EQ(memcmp(tb[RTA_GATEWAY].data(), &gw, 16), 0);

	// A device MTU going from 1500 to 9000 raises the prefix route, not the learned clone.
	rt6_mtu_change(dev, 9000);
	EXPECT_EQ(clone->dst.metrics[RTAX_MTU - 1], 1280u);
	rt6_info *net_rt = info_route("2001:db8:9::", 64);
	ASSERT_NE(net_rt, nullptr);
	EXPECT_EQ(net_rt->dst.metrics[RTAX_MTU - 1], 9000u);
	rt6_mtu_change(dev, 1500);
	EXPECT_EQ(net_rt->dst.metrics[RTAX_MTU - 1], 1500u);
	dst_release(&net_rt->dst);
	dst_release(&clone->dst);
}

// A device whose link address changes has its neighbours forgotten, and the routes that have
// run out are collected at once rather than at the collection's next tick.
TEST_F(Ipv6UpdatesTest, ALinkAddressChangeCollectsExpiredRoutes)
{
	std::vector<u8> o = option(2, 48, "2001:db8:4::");
	ASSERT_EQ(rt6_route_rcv(dev, o.data(), 16, &gw), 0);
	rt6_info *rt = info_route("2001:db8:4::", 48);
	ASSERT_NE(rt, nullptr);
	rt->dst.expires = jiffies - 1;
	dst_release(&rt->dst);
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	rtnl_unlock();
	EXPECT_EQ(info_route("2001:db8:4::", 48), nullptr);
}

// "flush" is write-only; a write collects what has expired; the settings read back.
TEST_F(Ipv6UpdatesTest, FlushCollectsExpiredRoutes)
{
	ctl_table *table = nullptr;
	for (ctl_table *t = init_net.ipv6.sysctl_hdr->ctl_table_arg; t->procname; t++)
		if (!strcmp(t->procname, "route"))
			table = t->child;
	ASSERT_NE(table, nullptr);
	auto entry = [table](const char *name) {
		for (ctl_table *t = table; t->procname; t++)
			if (!strcmp(t->procname, name))
				return t;
		return (ctl_table *)nullptr;
	};
	auto io = [](ctl_table *t, int write, std::string text) {
		text.resize(32);
		size_t len = write ? strlen(text.c_str()) : 31;
		loff_t pos = 0;
		int err = t->proc_handler(t, write, (void __user *)text.data(), &len, &pos);
		if (err)
			return std::to_string(err);
		return write ? std::string("ok") : text.substr(0, len);
	};
	ctl_table *flush = entry("flush");
	ASSERT_NE(flush, nullptr);
	EXPECT_EQ(flush->mode, 0200);
	EXPECT_EQ(io(flush, 0, ""), std::to_string(-EINVAL));

	std::vector<u8> o = option(2, 48, "2001:db8:3::");
	ASSERT_EQ(rt6_route_rcv(dev, o.data(), 16, &gw), 0);
	rt6_info *rt = info_route("2001:db8:3::", 48);
	ASSERT_NE(rt, nullptr);
	rt->dst.expires = jiffies - 1;
	dst_release(&rt->dst);
	EXPECT_EQ(io(flush, 1, "0\n"), "ok");
	EXPECT_EQ(info_route("2001:db8:3::", 48), nullptr);

	EXPECT_EQ(io(entry("gc_elasticity"), 1, "7\n"), "ok");
	EXPECT_EQ(io(entry("gc_elasticity"), 0, ""), "7\n");
	EXPECT_EQ(io(entry("gc_elasticity"), 1, "9\n"), "ok");
	EXPECT_EQ(io(entry("gc_min_interval"), 0, ""), "0\n");
	EXPECT_EQ(io(entry("gc_min_interval_ms"), 0, ""), "500\n");
	EXPECT_EQ(io(entry("min_adv_mss"), 0, ""), "1220\n");
	EXPECT_EQ(io(entry("mtu_expires"), 0, ""), "600\n");
}

// The destination operations: a cached use stays valid while its node's serial holds, only host
// routes learn a path MTU, the hop limit falls back to the device's, and the special routes sit
// on the host's loopback device.
TEST_F(Ipv6UpdatesTest, DestinationOperationsOfRoutes)
{
	EXPECT_EQ(init_net.ipv6.ip6_null_entry->dst.dev, lo);
	EXPECT_EQ(init_net.ipv6.ip6_prohibit_entry->dst.dev, lo);
	std::vector<u8> o = option(2, 64, "2001:db8:c::");
	ASSERT_EQ(rt6_route_rcv(dev, o.data(), 16, &gw), 0);
	rt6_info *net_rt = info_route("2001:db8:c::", 64);
	ASSERT_NE(net_rt, nullptr);
	u32 cookie = net_rt->rt6i_node->fn_sernum;
	EXPECT_EQ(init_net.ipv6.ip6_dst_ops->check(&net_rt->dst, cookie), &net_rt->dst);
	EXPECT_EQ(init_net.ipv6.ip6_dst_ops->check(&net_rt->dst, cookie + 1), nullptr);

	init_net.ipv6.ip6_dst_ops->update_pmtu(&net_rt->dst, 1000);
	EXPECT_EQ(net_rt->dst.metrics[RTAX_MTU - 1], 1500u) << "a network route learns no path MTU";
	in6_addr d = parse6("2001:db8:c::1");
	rt6_pmtu_discovery(&d, nullptr, dev, 1400);
	rt6_info *clone = rt6_lookup(&init_net, &d, nullptr, 0, 0);
	ASSERT_NE(clone, nullptr);
	init_net.ipv6.ip6_dst_ops->update_pmtu(&clone->dst, 1000);
	EXPECT_EQ(clone->dst.metrics[RTAX_MTU - 1], 1280u);
	EXPECT_TRUE(clone->dst.metrics[RTAX_FEATURES - 1] & RTAX_FEATURE_ALLFRAG);
	EXPECT_TRUE(clone->rt6i_flags & RTF_MODIFIED);

	EXPECT_EQ(ip6_dst_hoplimit(&clone->dst), 64) << "the device's";
	clone->dst.metrics[RTAX_HOPLIMIT - 1] = 5;
	EXPECT_EQ(ip6_dst_hoplimit(&clone->dst), 5);
	dst_release(&clone->dst);
	dst_release(&net_rt->dst);

	// The device's routes go with it; others stay.
	fib6_config cfg{};
	cfg.fc_table = RT6_TABLE_MAIN;
	cfg.fc_ifindex = lo->ifindex;
	cfg.fc_dst = parse6("2001:db8:e::");
	cfg.fc_dst_len = 48;
	cfg.fc_nlinfo.nl_net = &init_net;
	ASSERT_EQ(ip6_route_add(&cfg), 0);
	rt6_ifdown(&init_net, dev);
	EXPECT_EQ(info_route("2001:db8:c::", 64), nullptr);
	EXPECT_EQ(rt6_lookup(&init_net, &d, nullptr, dev->ifindex, 1), nullptr);
	fib6_table *main = fib6_get_table(&init_net, RT6_TABLE_MAIN);
	EXPECT_NE(fib6_locate(&main->tb6_root, &cfg.fc_dst, 48, nullptr, 0), nullptr) << "the route on lo stays";
}

// Allocation above the threshold collects what expired; above the largest size it is refused.
TEST_F(Ipv6UpdatesTest, CollectionUnderPressure)
{
	std::vector<u8> o = option(2, 48, "2001:db8:d::");
	ASSERT_EQ(rt6_route_rcv(dev, o.data(), 16, &gw), 0);
	rt6_info *rt = info_route("2001:db8:d::", 48);
	ASSERT_NE(rt, nullptr);
	rt->dst.expires = jiffies - 1;
	dst_release(&rt->dst);
	auto &s = init_net.ipv6.route_sysctl;
	init_net.ipv6.ip6_rt_last_gc = jiffies - 10 * HZ;
	EXPECT_EQ(init_net.ipv6.ip6_dst_ops->gc(init_net.ipv6.ip6_dst_ops), 0);
	EXPECT_EQ(info_route("2001:db8:d::", 48), nullptr);
	int max_size = s.ip6_rt_max_size;
	s.ip6_rt_max_size = 0;
	EXPECT_NE(init_net.ipv6.ip6_dst_ops->gc(init_net.ipv6.ip6_dst_ops), 0);
	s.ip6_rt_max_size = max_size;
}


// Two default routers of one metric: a host that does not forward takes the one whose
// neighbour answers; with both failed each lookup moves on to the other; a router of high
// preference wins over one of medium wherever it stands in the list.
TEST_F(Ipv6UpdatesTest, RouterSelectionWeighsReachabilityAndPreference)
{
	in6_addr gw1 = parse6("fe80::a1"), gw2 = parse6("fe80::a2"), gw3 = parse6("fe80::a3");
	auto router = [&](const in6_addr &g, unsigned pref) {
		rt6_info *rt = rt6_add_dflt_router(&g, dev, pref);
		EXPECT_NE(rt, nullptr);
		rt->dst.expires = jiffies + 600 * HZ;
		dst_release(&rt->dst);
		return rt;
	};
	rt6_info *r1 = router(gw1, ICMPV6_ROUTER_PREF_MEDIUM);
	rt6_info *r2 = router(gw2, ICMPV6_ROUTER_PREF_MEDIUM);
	ASSERT_NE(r1->dst.neighbour, nullptr);
	ASSERT_NE(r2->dst.neighbour, nullptr);
	ASSERT_EQ(init_net.ipv6.devconf_all->forwarding, 0);
	auto chosen = [&]() {
		flowi fl{};
		in6_addr d = parse6("2001:db8:ff::1");
		memcpy(fl.nl_u.ip6_u.daddr, &d, 16);
		dst_entry *dst = ip6_route_output(&init_net, nullptr, &fl);
		dst_release(dst);
		return (rt6_info *)dst;
	};
	r1->dst.neighbour->nud_state = NUD_FAILED;
	r2->dst.neighbour->nud_state = NUD_REACHABLE;
	EXPECT_EQ(chosen(), r2);
	EXPECT_EQ(chosen(), r2);

	r2->dst.neighbour->nud_state = NUD_FAILED;
	rt6_info *a = chosen(), *b = chosen(), *c = chosen();
	EXPECT_NE(a, b) << "with every router failed they take turns";
	EXPECT_EQ(a, c);
	EXPECT_TRUE((a == r1 || a == r2) && (b == r1 || b == r2));

	r1->dst.neighbour->nud_state = NUD_REACHABLE;
	r2->dst.neighbour->nud_state = NUD_REACHABLE;
	rt6_info *r3 = router(gw3, ICMPV6_ROUTER_PREF_HIGH);
	r3->dst.neighbour->nud_state = NUD_REACHABLE;
	EXPECT_EQ(chosen(), r3);
	EXPECT_EQ(chosen(), r3);
}

// An on-link network route answers a lookup with a host clone for the destination, the same
// one next time; a gatewayed route is used as it is. The collection timer runs while the
// clone lives; a clone nobody holds and nobody used for "gc_interval" is collected, an expired
// route too, and with nothing left to age the timer stops.
TEST_F(Ipv6UpdatesTest, OnLinkLookupsCloneAndTheCollectionAgesClonesOut)
{
	fib6_config cfg = {};
	cfg.fc_table = RT6_TABLE_MAIN;
	cfg.fc_ifindex = dev->ifindex;
	cfg.fc_dst = parse6("2001:db8:5::");
	cfg.fc_dst_len = 64;
	cfg.fc_flags = RTF_UP;
	cfg.fc_nlinfo.nl_net = &init_net;
	ASSERT_EQ(ip6_route_add(&cfg), 0);
	fib6_config gw_cfg = cfg;
	gw_cfg.fc_dst = parse6("2001:db8:6::");
	gw_cfg.fc_flags = RTF_UP | RTF_GATEWAY;
	gw_cfg.fc_gateway = parse6("fe80::a9");
	ASSERT_EQ(ip6_route_add(&gw_cfg), 0);
	fib6_config old_cfg = cfg;
	old_cfg.fc_dst = parse6("2001:db8:7::");
	old_cfg.fc_expires = 10 * HZ;
	ASSERT_EQ(ip6_route_add(&old_cfg), 0);

	auto lookup = [](const char *addr) {
		flowi fl{};
		in6_addr d = parse6(addr);
		memcpy(fl.nl_u.ip6_u.daddr, &d, 16);
		return (rt6_info *)ip6_route_output(&init_net, nullptr, &fl);
	};
	rt6_info *clone = lookup("2001:db8:5::9");
	EXPECT_EQ(clone->rt6i_flags & RTF_CACHE, (u32)RTF_CACHE);
	EXPECT_EQ(clone->rt6i_dst.plen, 128);
	in6_addr host = parse6("2001:db8:5::9");
	EXPECT_TRUE(ipv6_addr_equal(&clone->rt6i_gateway, &host)) << "on the link, the host is its own next hop";
	ASSERT_NE(clone->dst.neighbour, nullptr);
	rt6_info *again = lookup("2001:db8:5::9");
	EXPECT_EQ(again, clone);
	dst_release(&again->dst);
	rt6_info *via = lookup("2001:db8:6::9");
	EXPECT_EQ(via->rt6i_dst.plen, 64) << "a gatewayed route is not cloned";
	EXPECT_EQ(via->rt6i_flags & RTF_CACHE, 0u);
	dst_release(&via->dst);
	EXPECT_TRUE(timer_pending(init_net.ipv6.ip6_fib_timer));

	fib6_table *main = fib6_get_table(&init_net, RT6_TABLE_MAIN);
	auto present = [&](const char *addr, int plen) {
		in6_addr a = parse6(addr);
		read_lock_bh(&main->tb6_lock);
		bool found = fib6_locate(&main->tb6_root, &a, plen, nullptr, 0) != nullptr;
		read_unlock_bh(&main->tb6_lock);
		return found;
	};
	fib6_run_gc(0, &init_net);
	EXPECT_TRUE(present("2001:db8:5::9", 128)) << "held and just used";
	dst_release(&clone->dst);
	clone->dst.lastuse = jiffies - (unsigned long)init_net.ipv6.route_sysctl.ip6_rt_gc_interval - 1;
	fib6_run_gc(0, &init_net);
	EXPECT_FALSE(present("2001:db8:5::9", 128)) << "unused for the interval";
	EXPECT_TRUE(present("2001:db8:7::", 64)) << "not expired yet";
	EXPECT_TRUE(timer_pending(init_net.ipv6.ip6_fib_timer)) << "the route that expires still ages";

	rt6_info *old = nullptr;
	{
		in6_addr a = parse6("2001:db8:7::");
		fib6_node *fn = fib6_locate(&main->tb6_root, &a, 64, nullptr, 0);
		ASSERT_NE(fn, nullptr);
		old = fn->leaf;
	}
	old->dst.expires = jiffies - 1;
	fib6_run_gc(0, &init_net);
	EXPECT_FALSE(present("2001:db8:7::", 64));
	EXPECT_FALSE(timer_pending(init_net.ipv6.ip6_fib_timer)) << "nothing left to age";
}

}  // namespace
