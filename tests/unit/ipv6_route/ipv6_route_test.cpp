// IPv6 routes through routing netlink, as `ip -6 route` sends them: numbered tables whose id
// does not fit the header's byte, metric order in the dump, duplicates, deletions, unreachable
// routes, routes on lo to other prefixes, gateways nothing reaches, and a table attribute too
// short to hold its id.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ipv6_route_world.h"
#include "parked_work_host.h"

#include <quorv/addrconf.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/inet.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_sock.h>
#include <quorv/netlink.h>
#include <quorv/snmp.h>
#include <quorv/rtnetlink.h>

namespace {

in6_addr parse(const char *s) { return parse6(s); }

struct route_req {
	const char *dst;
	int plen;
	u32 table = 0;          // RTA_TABLE when non-zero
	int table_attr_len = 4;  // bytes of RTA_TABLE's payload
	u32 metric = 0;
	int oif = 0;
	const char *gateway = nullptr;
	u8 type = RTN_UNICAST;
};

struct route_seen {
	u8 rtm_table, type;
	u32 table, metric;
	int plen;
	in6_addr dst;
};

class Ipv6RouteTest : public Ipv6RouteWorld {
protected:
	std::vector<unsigned char> message(u16 type, u16 flags, const route_req &r)
	{
		std::vector<unsigned char> m(NLMSG_HDRLEN + sizeof(rtmsg));
		rtmsg rtm{};
		rtm.rtm_family = AF_INET6;
		rtm.rtm_dst_len = (u8)r.plen;
		rtm.rtm_table = (u8)(r.table < 256 ? r.table : 252);
		rtm.rtm_protocol = RTPROT_BOOT;
		rtm.rtm_type = r.type;
		memcpy(&m[NLMSG_HDRLEN], &rtm, sizeof(rtm));
		auto attr = [&m](u16 t, const void *data, int len) {
			nlattr a = {(u16)(NLA_HDRLEN + len), t};
			size_t at = m.size();
			m.resize(at + (size_t)NLA_ALIGN(NLA_HDRLEN + len));
			memcpy(&m[at], &a, sizeof(a));
			memcpy(&m[at + NLA_HDRLEN], data, (size_t)len);
		};
		in6_addr dst = parse(r.dst);
		attr(RTA_DST, &dst, 16);
		if (r.table)
			attr(RTA_TABLE, &r.table, r.table_attr_len);
		if (r.metric)
			attr(RTA_PRIORITY, &r.metric, 4);
		if (r.oif)
			attr(RTA_OIF, &r.oif, 4);
		if (r.gateway) {
			in6_addr gw = parse(r.gateway);
			attr(RTA_GATEWAY, &gw, 16);
		}
		nlmsghdr h = {(u32)m.size(), type, (u16)(NLM_F_REQUEST | NLM_F_ACK | flags), 1, 0};
		memcpy(m.data(), &h, sizeof(h));
		return m;
	}
	int request(u16 type, const route_req &r, u16 flags = NLM_F_CREATE | NLM_F_EXCL)
	{
		return Ipv6RouteWorld::request(message(type, flags, r));
	}
	int add(const route_req &r) { return request(RTM_NEWROUTE, r); }
	int del(const route_req &r) { return request(RTM_DELROUTE, r, 0); }
	// Every IPv6 route the dump of family 10 lists, in its order.
	std::vector<route_seen> routes()
	{
		rtmsg rtm{};
		rtm.rtm_family = AF_INET6;
		std::vector<route_seen> out;
		for (const auto &msg : dump(nl_message(RTM_GETROUTE, NLM_F_DUMP, &rtm, sizeof(rtm)).done())) {
			rtmsg r;
			memcpy(&r, &msg[NLMSG_HDRLEN], sizeof(r));
			route_seen s{r.rtm_table, r.rtm_type, 0, 0, r.rtm_dst_len, {}};
			auto tb = attrs_of(msg, sizeof(rtmsg), RTA_TABLE);
			if (tb[RTA_TABLE].size() == 4)
				memcpy(&s.table, tb[RTA_TABLE].data(), 4);
			if (tb[RTA_PRIORITY].size() == 4)
				memcpy(&s.metric, tb[RTA_PRIORITY].data(), 4);
			if (tb[RTA_DST].size() == 16)
				memcpy(&s.dst, tb[RTA_DST].data(), 16);
			out.push_back(s);
		}
		return out;
	}
	std::vector<route_seen> in_table(u32 table)
	{
		std::vector<route_seen> out;
		for (const route_seen &s : routes())
			if (s.table == table)
				out.push_back(s);
		return out;
	}
};

// A table beyond 255 is named by RTA_TABLE: the header's byte holds its low 8 bits (1000: 232).
// Metrics 1024 and 256 list 256 first; the same route again is EEXIST; deleting takes one.
TEST_F(Ipv6RouteTest, NumberedTablesKeepMetricOrderAndRefuseDuplicates)
{
	route_req slow{"2001:db8::", 64, 1000, 4, 1024, lo->ifindex};
	route_req fast{"2001:db8::", 64, 1000, 4, 256, lo->ifindex};
	ASSERT_EQ(add(slow), 0);
	ASSERT_EQ(add(fast), 0);
	EXPECT_EQ(add(fast), -EEXIST);
	std::vector<route_seen> seen = in_table(1000);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].metric, 256u);
	EXPECT_EQ(seen[1].metric, 1024u);
	EXPECT_EQ(seen[0].rtm_table, 232);
	EXPECT_EQ(seen[0].plen, 64);
	in6_addr want = parse("2001:db8::");
	EXPECT_TRUE(ipv6_addr_equal(&seen[0].dst, &want));
	// On lo to a prefix that is not loopback: a route that refuses.
	EXPECT_EQ(seen[0].type, RTN_UNREACHABLE);

	EXPECT_EQ(del(fast), 0);
	EXPECT_EQ(del(fast), -ESRCH);
	seen = in_table(1000);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].metric, 1024u);
	EXPECT_EQ(del(slow), 0);
	EXPECT_TRUE(in_table(1000).empty());
}

TEST_F(Ipv6RouteTest, RequestsThatCannotBeRoutesAreRefused)
{
	struct bad_case {
		const char *name;
		route_req r;
		int err;
	};
	const std::vector<bad_case> cases = {
		{"table attribute of two bytes", {"2001:db8:7::", 48, 1001, 2, 0, lo->ifindex}, -EINVAL},
		{"no device", {"2001:db8:7::", 48, 1001}, -ENODEV},
		{"unknown device", {"2001:db8:7::", 48, 1001, 4, 0, 4242}, -ENODEV},
		{"gateway nothing reaches", {"2001:db8:7::", 48, 1001, 4, 0, 0, "2001:db8:99::1"}, -EHOSTUNREACH},
		{"multicast gateway", {"2001:db8:7::", 48, 1001, 4, 0, 0, "ff02::1"}, -EINVAL},
		// Not unicast, though the on-link route below covers them.
		{"unspecified gateway", {"2001:db8:7::", 48, 1001, 4, 0, dev->ifindex, "::"}, -EINVAL},
		{"mapped gateway", {"2001:db8:7::", 48, 1001, 4, 0, dev->ifindex, "::ffff:10.0.0.1"}, -EINVAL},
		{"prefix longer than 128", {"2001:db8:7::", 129, 1001, 4, 0, lo->ifindex}, -EINVAL},
	};
	route_req on_link{"::", 8, 254, 4, 0, dev->ifindex};
	ASSERT_EQ(add(on_link), 0);
	for (const bad_case &c : cases)
		EXPECT_EQ(add(c.r), c.err) << c.name;
	EXPECT_TRUE(in_table(1001).empty());
	EXPECT_EQ(del(on_link), 0);
}

// An unreachable route needs no device and lists as unreachable in its table.
TEST_F(Ipv6RouteTest, UnreachableRoutesNeedNoDevice)
{
	route_req r{"2001:db8:5::", 48, 1002};
	r.type = RTN_UNREACHABLE;
	ASSERT_EQ(add(r), 0);
	std::vector<route_seen> seen = in_table(1002);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].type, RTN_UNREACHABLE);
	EXPECT_EQ(seen[0].metric, 1024u);
	EXPECT_EQ(del(r), 0);
}

}  // namespace

namespace {

// A route deleted while a packet still holds it lives on until the packet lets go, then the
// destination collector frees it.
TEST_F(Ipv6RouteTest, ADeletedRouteIsFreedOnceItsLastHolderLetsGo)
{
	route_req r{"2001:db8:44::", 48, 1003, 4, 0, lo->ifindex};
	unsigned long delay;
	// What earlier tests deleted goes first.
	if (host_delayed_work_parked(&dst_gc_work, &delay))
		host_run_delayed_work(&dst_gc_work);
	int before = __atomic_load_n(&init_net.ipv6.ip6_dst_ops->entries.counter, __ATOMIC_SEQ_CST);
	ASSERT_EQ(add(r), 0);
	EXPECT_EQ(__atomic_load_n(&init_net.ipv6.ip6_dst_ops->entries.counter, __ATOMIC_SEQ_CST), before + 1);
	fib6_table *table = fib6_get_table(&init_net, 1003);
	ASSERT_NE(table, nullptr);
	in6_addr dst = parse("2001:db8:44::1"), any{};
	fib6_node *fn = fib6_lookup(&table->tb6_root, &dst, &any);
	rt6_info *held = fn->leaf;
	ASSERT_NE(held, init_net.ipv6.ip6_null_entry);
	dst_hold(&held->dst);  // as a queued packet does

	ASSERT_EQ(del(r), 0);
	ASSERT_TRUE(host_delayed_work_parked(&dst_gc_work, &delay));
	host_run_delayed_work(&dst_gc_work);
	EXPECT_EQ(__atomic_load_n(&init_net.ipv6.ip6_dst_ops->entries.counter, __ATOMIC_SEQ_CST), before + 1) << "still held";
	dst_release(&held->dst);
	if (host_delayed_work_parked(&dst_gc_work, &delay))
		host_run_delayed_work(&dst_gc_work);
	EXPECT_EQ(__atomic_load_n(&init_net.ipv6.ip6_dst_ops->entries.counter, __ATOMIC_SEQ_CST), before);
}

}  // namespace

namespace {

// A socket's lookup: no route is ENETUNREACH and counted; a route gives its device and, when
// the flow has none, a source of that device; a source the flow names stays.
TEST_F(Ipv6RouteTest, SocketLookupsChooseTheSourceOrFindNoRoute)
{
	auto no_routes = [] { return snmp_fold_field((void **)init_net.mib.ipv6_statistics, IPSTATS_MIB_OUTNOROUTES); };
	auto flow_to = [](const char *daddr, const char *saddr) {
		flowi fl{};
		in6_addr d = parse(daddr), s = saddr ? parse(saddr) : in6_addr{};
		memcpy(fl.nl_u.ip6_u.daddr, &d, 16);
		memcpy(fl.nl_u.ip6_u.saddr, &s, 16);
		return fl;
	};
	dst_entry *dst = (dst_entry *)1;
	unsigned long before = no_routes();
	flowi nowhere = flow_to("2001:db8:77::1", nullptr);
	EXPECT_EQ(ip6_dst_lookup(nullptr, &dst, &nowhere), -ENETUNREACH);
	EXPECT_EQ(dst, nullptr);
	EXPECT_EQ(no_routes(), before + 1);

	route_req r{"2001:db8:5::", 64, 254, 4, 0, dev->ifindex};
	ASSERT_EQ(add(r), 0);
	in6_addr mine = parse("2001:db8:5::1");
	inet6_ifaddr *ifp = ipv6_add_addr(__in6_dev_get(dev), &mine, 64, IFA_GLOBAL, IFA_F_PERMANENT);
	ASSERT_FALSE(IS_ERR(ifp));
	ifp->flags &= ~IFA_F_TENTATIVE;  // as after detection
	const struct {
		const char *saddr;
		const char *want;
	} cases[] = {{nullptr, "2001:db8:5::1"}, {"2001:db8:5::42", "2001:db8:5::42"}};
	for (const auto &c : cases) {
		flowi fl = flow_to("2001:db8:5::9", c.saddr);
		ASSERT_EQ(ip6_sk_dst_lookup(nullptr, &dst, &fl), 0) << c.want;
		EXPECT_EQ(dst->dev, dev) << c.want;
		in6_addr want = parse(c.want);
		EXPECT_EQ(memcmp(fl.nl_u.ip6_u.saddr, &want, 16), 0) << c.want;
		dst_release(dst);
	}
	EXPECT_EQ(del(r), 0);
	ipv6_del_addr(ifp);
}

// Packets to an address of the host loop back: its local route takes the loopback's MTU and
// the MSS that goes with it, not those of the device the address is on.
TEST_F(Ipv6RouteTest, AnAddressesLocalRouteTakesTheLoopbacksMtu)
{
	in6_addr mine = parse("2001:db8:6::1");
	inet6_ifaddr *ifp = ipv6_add_addr(__in6_dev_get(dev), &mine, 64, IFA_GLOBAL, IFA_F_PERMANENT);
	ASSERT_FALSE(IS_ERR(ifp));
	ASSERT_NE(ifp->rt, nullptr);
	u32 lo_mtu = (u32)__in6_dev_get(lo)->cnf.mtu6;
	ASSERT_NE(lo_mtu, (u32)__in6_dev_get(dev)->cnf.mtu6);
	EXPECT_EQ(ifp->rt->dst.dev, lo);
	EXPECT_EQ(ifp->rt->dst.metrics[RTAX_MTU - 1], lo_mtu);
	EXPECT_EQ(ifp->rt->dst.metrics[RTAX_ADVMSS - 1], lo_mtu - 60);
	ipv6_del_addr(ifp);
}

struct test6_sock {
	inet_sock inet;
	ipv6_pinfo inet6;
};
proto test6_prot = {.obj_size = sizeof(test6_sock), .name = "TEST6"};

// Connecting a datagram socket: :: is ::1, reached through lo with ::1 as the source and the
// route kept on the socket; what cannot be a peer is refused.
TEST_F(Ipv6RouteTest, DatagramConnectKeepsTheRouteOrRefuses)
{
	auto new_sock = [](bool v6only) {
		sock *sk = sk_alloc(&init_net, AF_INET6, GFP_KERNEL, &test6_prot);
		sock_init_data(nullptr, sk);
		inet_sk(sk)->pinet6 = &((test6_sock *)sk)->inet6;
		inet6_sk(sk)->ipv6only = v6only;
		sk->sk_protocol = IPPROTO_UDP;
		return sk;
	};
	auto peer = [](const char *a, u16 family = AF_INET6) {
		sockaddr_in6 sin{};
		sin.sin6_family = family;
		sin.sin6_port = htons(53);
		sin.sin6_addr = parse(a);
		return sin;
	};
	sock *sk = new_sock(false);
	sockaddr_in6 any = peer("::");
	ASSERT_EQ(ip6_datagram_connect(sk, (sockaddr *)&any, sizeof(any)), 0);
	ipv6_pinfo *np = inet6_sk(sk);
	EXPECT_TRUE(ipv6_addr_loopback(&np->daddr));
	EXPECT_TRUE(ipv6_addr_loopback(&np->saddr));
	EXPECT_EQ(inet_sk(sk)->dport, htons(53));
	EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
	ASSERT_NE(sk->sk_dst_cache, nullptr);
	EXPECT_EQ(((dst_entry *)sk->sk_dst_cache)->dev, lo);
	EXPECT_EQ(np->daddr_cache, &np->daddr);
	sk_dst_reset(sk);
	sk_free(sk);

	const struct {
		const char *name;
		bool v6only;
		sockaddr_in6 to;
		int len, err;
	} refused[] = {
		{"shorter than an address", false, peer("::1"), 20, -EINVAL},
		{"another family", false, peer("::1", 12), 28, -EAFNOSUPPORT},
		{"IPv4 on an IPv6-only socket", true, peer("::", AF_INET), 16, -EAFNOSUPPORT},
		{"IPv4-mapped on an IPv6-only socket", true, peer("::ffff:10.0.0.1"), 28, -ENETUNREACH},
		{"link-local without an interface", false, peer("fe80::1"), 28, -EINVAL},
	};
	for (const auto &c : refused) {
		sk = new_sock(c.v6only);
		EXPECT_EQ(ip6_datagram_connect(sk, (sockaddr *)&c.to, c.len), c.err) << c.name;
		EXPECT_EQ(sk->sk_dst_cache, nullptr) << c.name;
		sk_free(sk);
	}
}

// The route ioctls add to and delete from the main table; other commands are refused.
TEST_F(Ipv6RouteTest, RouteIoctlsChangeTheMainTable)
{
	in6_rtmsg m{};
	m.rtmsg_dst = parse("2001:db8:55::");
	m.rtmsg_dst_len = 48;
	m.rtmsg_metric = 300;
	m.rtmsg_flags = RTF_UP | RTF_REJECT;
	EXPECT_EQ(ipv6_route_ioctl(&init_net, SIOCADDRT, &m), 0);
	bool found = false;
	for (const route_seen &s : in_table(254))
		found |= s.plen == 48 && s.metric == 300 && s.type == RTN_UNREACHABLE;
	EXPECT_TRUE(found);
	EXPECT_EQ(ipv6_route_ioctl(&init_net, SIOCADDRT, &m), -EEXIST);
	EXPECT_EQ(ipv6_route_ioctl(&init_net, SIOCDELRT, &m), 0);
	EXPECT_EQ(ipv6_route_ioctl(&init_net, SIOCDELRT, &m), -ESRCH);
	EXPECT_EQ(ipv6_route_ioctl(&init_net, 0x8910, &m), -EINVAL);
}

}  // namespace

namespace {

std::string text_of(const in6_addr &a)
{
	char buf[33];
	for (int i = 0; i < 16; i++)
		snprintf(buf + 2 * i, 3, "%02x", a.s6_addr[i]);
	return buf;
}

// A dump that pauses after every buffer while routes come and go between its parts: every
// route that stays is listed exactly once, whatever the walker had to step over.
TEST_F(Ipv6RouteTest, ADumpSeesEveryUnchangedRouteOnceWhileTheTableChanges)
{
	// Two tables of one hash chain (2000 and 2256), so the dump also resumes across tables.
	auto prefix = [](int i) {
		char buf[48];
		snprintf(buf, sizeof(buf), "2001:db8:%x:%x::", i >> 4, (i & 15) << 8);
		return std::string(buf);
	};
	std::vector<std::string> names;
	std::vector<route_req> reqs;
	for (int i = 0; i < 240; i++)
		names.push_back(prefix(i));
	auto req = [&](int i) { return route_req{names[(size_t)i].c_str(), 56, i % 2 ? 2256u : 2000u, 4, 0, lo->ifindex}; };
	for (int i = 0; i < 160; i++)
		ASSERT_EQ(add(req(i)), 0) << names[(size_t)i];

	int fd = user_socket(NETLINK_ROUTE);
	rtmsg rtm{};
	rtm.rtm_family = AF_INET6;
	std::vector<unsigned char> m = nl_message(RTM_GETROUTE, NLM_F_DUMP, &rtm, sizeof(rtm)).done();
	ASSERT_EQ(send_to_kernel(fd, m), (long)m.size());
	std::map<std::string, int> seen;
	int parts = 0, next_new = 160, next_gone = 0;
	std::set<int> gone;
	for (bool done = false; !done;) {
		std::vector<unsigned char> buf = receive(fd, 32768);
		ASSERT_FALSE(buf.empty()) << "the dump stopped before its end";
		parts++;
		for (size_t at = 0; at + NLMSG_HDRLEN <= buf.size();) {
			nlmsghdr mh;
			memcpy(&mh, &buf[at], sizeof(mh));
			if (mh.nlmsg_type == NLMSG_DONE) {
				done = true;
				break;
			}
			std::vector<unsigned char> msg(buf.begin() + (long)at, buf.begin() + (long)(at + mh.nlmsg_len));
			auto tb = attrs_of(msg, sizeof(rtmsg), RTA_TABLE);
			u32 table = 0;
			if (tb[RTA_TABLE].size() == 4)
				memcpy(&table, tb[RTA_TABLE].data(), 4);
			if ((table == 2000 || table == 2256) && tb[RTA_DST].size() == 16) {
				in6_addr d;
				memcpy(&d, tb[RTA_DST].data(), 16);
				seen[text_of(d)]++;
			}
			at += NLMSG_ALIGN(mh.nlmsg_len);
		}
		// Between the parts: three routes go (from all over the table) and three come.
		for (int k = 0; k < 3 && next_gone < 150; k++, next_gone += 7) {
			ASSERT_EQ(del(req(next_gone)), 0);
			gone.insert(next_gone);
		}
		for (int k = 0; k < 3 && next_new < 240; k++, next_new++)
			ASSERT_EQ(add(req(next_new)), 0);
	}
	sys_close(fd);
	EXPECT_GT(parts, 4) << "the dump has to pause to show anything";
	for (int i = 0; i < 160; i++) {
		in6_addr a = parse(names[(size_t)i].c_str());
		int times = seen.count(text_of(a)) ? seen[text_of(a)] : 0;
		if (gone.count(i)) {
			EXPECT_LE(times, 1) << names[(size_t)i];
		} else {
			EXPECT_EQ(times, 1) << names[(size_t)i];
		}
	}
	for (int i = 160; i < next_new; i++) {
		in6_addr a = parse(names[(size_t)i].c_str());
		EXPECT_LE(seen.count(text_of(a)) ? seen[text_of(a)] : 0, 1) << names[(size_t)i];
	}
	for (int i = 0; i < next_new; i++) {
		if (!gone.count(i)) {
			EXPECT_EQ(del(req(i)), 0);
		}
	}
}

// A request that asks for its echo gets the announcement of its change on its own socket,
// before its acknowledgement; without the flag only the acknowledgement comes.
TEST_F(Ipv6RouteTest, AChangeIsEchoedToTheRequesterThatAsked)
{
	route_req r{"2001:db8:66::", 48, 1004, 4, 0, lo->ifindex};
	for (bool echo : {true, false}) {
		int fd = user_socket(NETLINK_ROUTE);
		std::vector<unsigned char> m = message(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL | (echo ? NLM_F_ECHO : 0), r);
		ASSERT_EQ(send_to_kernel(fd, m), (long)m.size());
		std::vector<unsigned char> first = receive(fd);
		ASSERT_GE(first.size(), NLMSG_HDRLEN);
		nlmsghdr mh;
		memcpy(&mh, first.data(), sizeof(mh));
		if (echo) {
			EXPECT_EQ(mh.nlmsg_type, RTM_NEWROUTE);
			EXPECT_EQ(mh.nlmsg_seq, 1u);
			auto tb = attrs_of(first, sizeof(rtmsg), RTA_TABLE);
			ASSERT_EQ(tb[RTA_TABLE].size(), 4u);
			u32 table;
			memcpy(&table, tb[RTA_TABLE].data(), 4);
			EXPECT_EQ(table, 1004u);
			std::vector<unsigned char> ack = receive(fd);
			ASSERT_GE(ack.size(), NLMSG_HDRLEN);
			memcpy(&mh, ack.data(), sizeof(mh));
		}
		EXPECT_EQ(mh.nlmsg_type, NLMSG_ERROR) << (echo ? "after the echo" : "alone");
		EXPECT_TRUE(receive(fd).empty());
		sys_close(fd);
		ASSERT_EQ(del(r), 0);
	}
}

// An address given finite lifetimes by netlink: its prefix route expires with its valid
// lifetime, when added and when the lifetimes are replaced.
TEST_F(Ipv6RouteTest, AnAddressesPrefixRouteExpiresWithItsValidLifetime)
{
	const in6_addr addr = parse("2001:db8:7a::1"), prefix = parse("2001:db8:7a::");
	auto newaddr = [&](u16 flags, u32 valid) {
		ifaddrmsg ifa{AF_INET6, 64, IFA_F_NODAD, 0, (u32)dev->ifindex};
		u32 cacheinfo[4] = {valid, valid, 0, 0};  // preferred, valid
		return Ipv6RouteWorld::request(nl_message(RTM_NEWADDR, (u16)(NLM_F_ACK | flags), &ifa, sizeof(ifa))
						       .attr(IFA_LOCAL, &addr, 16)
						       .attr(IFA_CACHEINFO, cacheinfo, sizeof(cacheinfo))
						       .done());
	};
	auto expires_in = [&]() -> long {
		fib6_table *tb = fib6_get_table(&init_net, RT6_TABLE_MAIN);
		fib6_node *fn = fib6_locate(&tb->tb6_root, &prefix, 64, nullptr, 0);
		for (rt6_info *rt = fn ? fn->leaf : nullptr; rt; rt = (rt6_info *)rt->dst.next)
			if (rt->dst.dev == dev && (rt->rt6i_flags & RTF_EXPIRES))
				return (long)(rt->dst.expires - jiffies);
		return -1;
	};
	ASSERT_EQ(newaddr(NLM_F_CREATE, 600), 0);
	EXPECT_EQ(expires_in(), 600L * HZ) << "added";
	ASSERT_EQ(newaddr(NLM_F_REPLACE, 900), 0);
	EXPECT_EQ(expires_in(), 900L * HZ) << "replaced";
	inet6_ifaddr *ifp = ipv6_get_ifaddr(&init_net, &addr, dev, 1);
	ASSERT_NE(ifp, nullptr);
	ipv6_del_addr(ifp);
	// A finite prefix route outlives its address until it expires: the next tests start without.
	EXPECT_EQ(del(route_req{"2001:db8:7a::", 64, 254, 4, 0, dev->ifindex}), 0);
}

}  // namespace
