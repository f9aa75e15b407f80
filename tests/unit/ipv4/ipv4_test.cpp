// IPv4 logic: a routing table's inserts and longest-prefix lookups with their refusals, policy
// rules with jumps resolved and unresolved as their targets come and go, and the primary and
// secondary addresses of a device with promotion and the routes that follow them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netlink_world.h"
#include "route_world.h"

#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fib_rules.h>
#include <quorv/inetdevice.h>
#include <quorv/ip_fib.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/route.h>
#include <quorv/timer.h>

namespace {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

class Ipv4Test : public NetlinkWorld {
protected:
	void SetUp() override
	{
		NetlinkWorld::SetUp();
		static bool ready;
		if (!ready) {
			init_timers();  // the route cache arms its timers
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			// The namespaces' sysctl sets, which net.ipv4.conf registers into (set up before IPv4 at
			// boot).
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(fib_rules_init(), 0);
			// ARP starts before the routes, which ask it about gateways.
			arp_init();
			ASSERT_EQ(ip_rt_init(), 0);
			keep_route_cache();
			fake_machine::keep_taken();
			ready = true;
		}
		lo = init_net.loopback_dev;
		ASSERT_NE(lo, nullptr);
	}
	void TearDown() override
	{
		rtnl_lock();
		in_device *in_dev = __in_dev_get_rtnl(lo);
		while (in_dev->ifa_list)
			inet_del_ifa(in_dev, &in_dev->ifa_list, 1);
		in_dev->cnf.data[IPV4_DEVCONF_PROMOTE_SECONDARIES - 1] = 0;
		dev_change_flags(lo, lo->flags & ~IFF_UP);
		// Only the three default rules stay.
		fib_rules_ops *ops = init_net.ipv4.rules_ops;
		list_head *pos = ops->rules_list.next;
		while (pos != &ops->rules_list) {
			fib_rule *r = container_of(pos, fib_rule, list);
			pos = pos->next;
			if (r->pref != 0 && r->pref != 32766 && r->pref != 32767) {
				list_del(&r->list);
				fib_rule_put(r);
			}
		}
		ops->unresolved_rules = ops->nr_goto_rules = 0;
		rtnl_unlock();
		NetlinkWorld::TearDown();
	}
	void lo_up()
	{
		rtnl_lock();
		ASSERT_EQ(dev_change_flags(lo, lo->flags | IFF_UP), 0);
		rtnl_unlock();
	}
	// Adds an address to lo as routing netlink would: 0 or the error.
	int add_addr(__be32 addr, int len, u8 scope = RT_SCOPE_UNIVERSE)
	{
		rtnl_lock();
		in_device *in_dev = __in_dev_get_rtnl(lo);
		in_ifaddr *ifa = inet_alloc_ifa();
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
		ifa->ifa_local = ifa->ifa_address = addr;
		ifa->ifa_prefixlen = (u8)len;
		ifa->ifa_mask = inet_make_mask(len);
		ifa->ifa_scope = scope;
		strcpy(ifa->ifa_label, "lo");
		int err = inet_insert_ifa(ifa);
		rtnl_unlock();
		return err;
	}
	void del_addr(__be32 addr)
	{
		rtnl_lock();
		in_device *in_dev = __in_dev_get_rtnl(lo);
		for (in_ifaddr **ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next) {
			if ((*ifap)->ifa_local == addr) {
				inet_del_ifa(in_dev, ifap, 1);
				break;
			}
		}
		rtnl_unlock();
	}
	// The addresses of lo in list order, each with its secondary flag.
	std::vector<std::pair<__be32, bool>> addrs()
	{
		std::vector<std::pair<__be32, bool>> out;
		for (in_ifaddr *ifa = __in_dev_get_rtnl(lo)->ifa_list; ifa; ifa = ifa->ifa_next)
			out.push_back({ifa->ifa_local, (ifa->ifa_flags & IFA_F_SECONDARY) != 0});
		return out;
	}
	// A policy lookup from src to dst: 0 or the error, with the result released.
	int lookup(__be32 src, __be32 dst, u8 *type = nullptr)
	{
		flowi fl;
		memset(&fl, 0, sizeof(fl));
		fl.fl4_src = src;
		fl.fl4_dst = dst;
		fib_result res;
		memset(&res, 0, sizeof(res));
		int err = fib_lookup(&init_net, &fl, &res);
		if (!err) {
			if (type)
				*type = res.type;
			fib_res_put(&res);
		}
		return err;
	}
	// A rule request over routing netlink; the acknowledgement's error.
	int rule(u16 type, u32 pref, u8 action, __be32 src = 0, int src_len = 0, u32 target = 0)
	{
		std::vector<unsigned char> m(NLMSG_HDRLEN + sizeof(fib_rule_hdr));
		auto attr = [&](int t, u32 v) {
			size_t at = m.size();
			m.resize(at + 8);
			nlattr a = {8, (u16)t};
			memcpy(&m[at], &a, 4);
			memcpy(&m[at + 4], &v, 4);
		};
		fib_rule_hdr frh = {AF_INET, 0, (u8)src_len, 0, 0, 0, 0, action, 0};
		memcpy(&m[NLMSG_HDRLEN], &frh, sizeof(frh));
		attr(FRA_PRIORITY, pref);
		if (src_len)
			attr(FRA_SRC, src);
		if (target)
			attr(FRA_GOTO, target);
		nlmsghdr h = {(u32)m.size(), type, NLM_F_REQUEST | NLM_F_ACK, 1, 0};
		memcpy(m.data(), &h, sizeof(h));
		int fd = user_socket(NETLINK_ROUTE);
		EXPECT_EQ(send_to_kernel(fd, m), (long)m.size());
		std::vector<unsigned char> ack = receive(fd);
		sys_close(fd);
		if (ack.size() < NLMSG_HDRLEN + 4)
			return -1000;
		int err;
		memcpy(&err, &ack[NLMSG_HDRLEN], 4);
		return err;
	}
	net_device *lo;
};

// One routing table of our own: reject routes need no device, so the table's own rules show.
class FibTableTest : public Ipv4Test {
protected:
	void SetUp() override
	{
		Ipv4Test::SetUp();
		tb = fib_hash_table(77);
		ASSERT_NE(tb, nullptr);
	}
	void TearDown() override
	{
		rtnl_lock();
		for (auto &r : added)
			EXPECT_EQ(tb->tb_delete(tb, &r), 0);
		rtnl_unlock();
		fib_hash_free_zones(tb);
		kfree(tb);
		Ipv4Test::TearDown();
	}
	fib_config cfg(__be32 dst, int len, u8 type, u32 nlflags = NLM_F_CREATE, u32 prio = 0)
	{
		fib_config c;
		memset(&c, 0, sizeof(c));
		c.fc_dst = dst;
		c.fc_dst_len = (u8)len;
		c.fc_type = type;
		c.fc_scope = RT_SCOPE_UNIVERSE;
		c.fc_table = 77;
		c.fc_priority = prio;
		c.fc_nlflags = nlflags;
		c.fc_nlinfo.nl_net = &init_net;
		return c;
	}
	int insert(fib_config c)
	{
		rtnl_lock();
		int err = tb->tb_insert(tb, &c);
		rtnl_unlock();
		if (!err) {
			c.fc_nlflags = 0;
			added.push_back(c);
		}
		return err;
	}
	int find(__be32 dst)
	{
		flowi fl;
		memset(&fl, 0, sizeof(fl));
		fl.fl4_dst = dst;
		fib_result res;
		memset(&res, 0, sizeof(res));
		int err = tb->tb_lookup(tb, &fl, &res);
		if (!err)
			fib_res_put(&res);
		return err;
	}
	fib_table *tb;
	std::vector<fib_config> added;
};

TEST_F(FibTableTest, InsertRefusesHostBitsBadLengthsAndExclusiveDuplicates)
{
	struct Case {
		__be32 dst;
		int len;
		u8 type;
		u32 nlflags;
		int result;
	} cases[] = {
		{ip(10, 0, 0, 1), 8, RTN_UNREACHABLE, NLM_F_CREATE, -EINVAL},  // host bits set
		{ip(10, 0, 0, 0), 8, RTN_UNREACHABLE, NLM_F_CREATE, 0},
		{ip(10, 0, 0, 0), 8, RTN_UNREACHABLE, NLM_F_CREATE | NLM_F_EXCL, -EEXIST},
		{ip(10, 0, 0, 0), 8, RTN_UNREACHABLE, NLM_F_CREATE, -EEXIST},  // the same route again
		{ip(10, 0, 0, 0), 8, RTN_PROHIBIT, NLM_F_CREATE | NLM_F_REPLACE, 0},
		{ip(11, 0, 0, 0), 8, RTN_UNREACHABLE, 0, -ENOENT},  // no create flag
		{ip(12, 0, 0, 0), 33, RTN_UNREACHABLE, NLM_F_CREATE, -EINVAL},
		{ip(13, 0, 0, 0), 8, RTN_NAT, NLM_F_CREATE, -EINVAL},  // below its type's scope
	};
	for (const Case &c : cases) {
		fib_config r = cfg(c.dst, c.len, c.type, c.nlflags);
		if (c.type == RTN_NAT)
			r.fc_scope = RT_SCOPE_UNIVERSE;
		EXPECT_EQ(insert(r), c.result) << std::hex << ntohl(c.dst) << "/" << std::dec << c.len;
	}
	// The replaced route answers as a prohibit route; one route is left to delete.
	EXPECT_EQ(find(ip(10, 9, 9, 9)), -EACCES);
	added.resize(1);
	added[0].fc_type = RTN_PROHIBIT;
}

TEST_F(FibTableTest, TheLongestPrefixDecides)
{
	ASSERT_EQ(insert(cfg(ip(10, 0, 0, 0), 8, RTN_UNREACHABLE)), 0);
	ASSERT_EQ(insert(cfg(ip(10, 1, 0, 0), 16, RTN_PROHIBIT)), 0);
	ASSERT_EQ(insert(cfg(ip(10, 1, 2, 0), 24, RTN_BLACKHOLE)), 0);
	ASSERT_EQ(insert(cfg(0, 0, RTN_THROW)), 0);
	struct {
		__be32 dst;
		int result;
	} lookups[] = {
		{ip(10, 1, 2, 3), -EINVAL},         // blackhole /24
		{ip(10, 1, 3, 3), -EACCES},         // prohibit /16
		{ip(10, 200, 0, 1), -EHOSTUNREACH}, // unreachable /8
		{ip(192, 168, 0, 1), -EAGAIN},      // throw, the default
	};
	for (auto &l : lookups)
		EXPECT_EQ(find(l.dst), l.result) << std::hex << ntohl(l.dst);
	// Without the default nothing matches.
	rtnl_lock();
	fib_config d = cfg(0, 0, RTN_THROW, 0);
	EXPECT_EQ(tb->tb_delete(tb, &d), 0);
	EXPECT_EQ(tb->tb_delete(tb, &d), -ESRCH);
	rtnl_unlock();
	added.pop_back();
	EXPECT_EQ(find(ip(192, 168, 0, 1)), 1);
}

TEST_F(FibTableTest, AppendKeepsBothAliasesAndPriorityOrdersThem)
{
	ASSERT_EQ(insert(cfg(ip(10, 0, 0, 0), 8, RTN_UNREACHABLE, NLM_F_CREATE, 10)), 0);
	// A better (lower) metric goes first and decides.
	ASSERT_EQ(insert(cfg(ip(10, 0, 0, 0), 8, RTN_PROHIBIT, NLM_F_CREATE, 5)), 0);
	EXPECT_EQ(find(ip(10, 1, 1, 1)), -EACCES);
	// An equal key with another type is appended after the first.
	ASSERT_EQ(insert(cfg(ip(10, 0, 0, 0), 8, RTN_BLACKHOLE, NLM_F_CREATE | NLM_F_APPEND, 5)), 0);
	EXPECT_EQ(find(ip(10, 1, 1, 1)), -EACCES);
}

// Metrics and next-hop attributes sit in nests the request checks do not open: each must hold
// its four bytes, or the route is refused.
TEST_F(FibTableTest, NestedAttributesShorterThanTheirValueAreRefused)
{
	lo_up();
	struct Case {
		const char *what;
		bool metrics;     // else a next-hop list
		int attr_type;
		int payload;      // bytes of the attribute's value
		int result;
	} cases[] = {
		{"metric of 2 bytes", true, RTAX_MTU, 2, -EINVAL},
		{"metric of 0 bytes", true, RTAX_WINDOW, 0, -EINVAL},
		{"metric of 4 bytes", true, RTAX_MTU, 4, 0},
		{"gateway of 2 bytes", false, RTA_GATEWAY, 2, -EINVAL},
		{"class of 3 bytes", false, RTA_FLOW, 3, -EINVAL},
		{"class of 4 bytes", false, RTA_FLOW, 4, 0},
	};
	for (const Case &c : cases) {
		alignas(4) unsigned char buf[32] = {};
		nlattr a = {(u16)(NLA_HDRLEN + c.payload), (u16)c.attr_type};
		fib_config r = cfg(ip(10, 40, 0, 0), 16, RTN_UNICAST);
		r.fc_scope = RT_SCOPE_LINK;
		r.fc_oif = lo->ifindex;
		if (c.metrics) {
			memcpy(buf, &a, sizeof(a));
			memset(buf + NLA_HDRLEN, 0x11, (size_t)c.payload);
			r.fc_mx = (nlattr *)buf;
			r.fc_mx_len = NLA_ALIGN(a.nla_len);
		} else {
			rtnexthop nh = {(u16)(sizeof(nh) + a.nla_len), 0, 0, lo->ifindex};
			memcpy(buf, &nh, sizeof(nh));
			memcpy(buf + sizeof(nh), &a, sizeof(a));
			r.fc_mp = (rtnexthop *)buf;
			r.fc_mp_len = (int)NLA_ALIGN(nh.rtnh_len);
		}
		EXPECT_EQ(insert(r), c.result) << c.what;
		if (c.result == 0) {
			// Deleting by the same description finds it.
			rtnl_lock();
			EXPECT_EQ(tb->tb_delete(tb, &r), 0) << c.what;
			rtnl_unlock();
			added.pop_back();
		}
	}
}

TEST_F(Ipv4Test, LoopbackUpCarries127AndItsLocalRoutes)
{
	EXPECT_TRUE(addrs().empty());
	lo_up();
	ASSERT_EQ(addrs().size(), 1u);
	EXPECT_EQ(addrs()[0].first, ip(127, 0, 0, 1));
	EXPECT_EQ(__in_dev_get_rtnl(lo)->ifa_list->ifa_scope, RT_SCOPE_HOST);
	EXPECT_EQ(inet_addr_type(&init_net, ip(127, 0, 0, 1)), (unsigned)RTN_LOCAL);
	EXPECT_EQ(inet_addr_type(&init_net, ip(127, 9, 9, 9)), (unsigned)RTN_LOCAL);  // the network, on lo
	u8 type = 0;
	EXPECT_EQ(lookup(0, ip(127, 0, 0, 1), &type), 0);
	EXPECT_EQ(type, RTN_LOCAL);
	net_device *dev = ip_dev_find(&init_net, ip(127, 0, 0, 1));
	EXPECT_EQ(dev, lo);
	if (dev)
		dev_put(dev);
	EXPECT_EQ(inet_select_addr(lo, 0, RT_SCOPE_HOST), ip(127, 0, 0, 1));
	EXPECT_EQ(inet_select_addr(lo, 0, RT_SCOPE_UNIVERSE), 0u);  // host scope is too narrow
}

TEST_F(Ipv4Test, SecondariesFollowTheirPrimaryOrArePromoted)
{
	lo_up();
	ASSERT_EQ(add_addr(ip(10, 0, 0, 1), 8), 0);
	ASSERT_EQ(add_addr(ip(10, 0, 0, 2), 8), 0);
	ASSERT_EQ(add_addr(ip(10, 0, 0, 3), 8), 0);
	EXPECT_EQ(add_addr(ip(10, 0, 0, 1), 8), -EEXIST);
	EXPECT_EQ(add_addr(ip(10, 0, 0, 9), 8, RT_SCOPE_LINK), -EINVAL);  // another scope, same network
	using A = std::vector<std::pair<__be32, bool>>;
	EXPECT_EQ(addrs(), (A{{ip(127, 0, 0, 1), false}, {ip(10, 0, 0, 1), false}, {ip(10, 0, 0, 2), true},
			      {ip(10, 0, 0, 3), true}}));
	EXPECT_EQ(inet_addr_type(&init_net, ip(10, 0, 0, 2)), (unsigned)RTN_LOCAL);

	// Promotion on: the first secondary takes the primary's place and keeps its routes.
	__in_dev_get_rtnl(lo)->cnf.data[IPV4_DEVCONF_PROMOTE_SECONDARIES - 1] = 1;
	del_addr(ip(10, 0, 0, 1));
	EXPECT_EQ(addrs(), (A{{ip(127, 0, 0, 1), false}, {ip(10, 0, 0, 2), false}, {ip(10, 0, 0, 3), true}}));
	EXPECT_EQ(inet_addr_type(&init_net, ip(10, 0, 0, 2)), (unsigned)RTN_LOCAL);
	EXPECT_EQ(inet_addr_type(&init_net, ip(10, 0, 0, 3)), (unsigned)RTN_LOCAL);
	EXPECT_EQ(inet_select_addr(lo, ip(10, 7, 7, 7), RT_SCOPE_UNIVERSE), ip(10, 0, 0, 2));

	// Promotion off: deleting the primary takes its secondaries and their routes along.
	__in_dev_get_rtnl(lo)->cnf.data[IPV4_DEVCONF_PROMOTE_SECONDARIES - 1] = 0;
	del_addr(ip(10, 0, 0, 2));
	EXPECT_EQ(addrs(), (A{{ip(127, 0, 0, 1), false}}));
	EXPECT_EQ(inet_addr_type(&init_net, ip(10, 0, 0, 3)), (unsigned)RTN_UNICAST);
}

// The deleted primary led the list and no primary of its scope follows: its promoted
// secondary takes the head (host scope before universe) and stays listed.
TEST_F(Ipv4Test, APromotedSecondaryTakesTheHeadItsPrimaryLeft)
{
	lo_up();  // 127.0.0.1/8, host scope, at the head
	ASSERT_EQ(add_addr(ip(10, 0, 0, 1), 8), 0);
	ASSERT_EQ(add_addr(ip(127, 0, 0, 2), 8, RT_SCOPE_HOST), 0);
	using A = std::vector<std::pair<__be32, bool>>;
	ASSERT_EQ(addrs(), (A{{ip(127, 0, 0, 1), false}, {ip(10, 0, 0, 1), false}, {ip(127, 0, 0, 2), true}}));

	__in_dev_get_rtnl(lo)->cnf.data[IPV4_DEVCONF_PROMOTE_SECONDARIES - 1] = 1;
	del_addr(ip(127, 0, 0, 1));
	EXPECT_EQ(addrs(), (A{{ip(127, 0, 0, 2), false}, {ip(10, 0, 0, 1), false}}));
	EXPECT_EQ(inet_select_addr(lo, 0, RT_SCOPE_HOST), ip(127, 0, 0, 2));
	EXPECT_EQ(inet_addr_type(&init_net, ip(127, 0, 0, 2)), (unsigned)RTN_LOCAL);
}

TEST_F(Ipv4Test, RuleJumpsResolveAsTheirTargetsComeAndGo)
{
	const __be32 from = ip(10, 5, 1, 1), to = ip(192, 0, 2, 1);
	EXPECT_EQ(lookup(from, to), -ESRCH);  // no table of the default rules has a route
	ASSERT_EQ(rule(RTM_NEWRULE, 100, FR_ACT_PROHIBIT, ip(10, 5, 0, 0), 16), 0);
	EXPECT_EQ(lookup(from, to), -EACCES);
	EXPECT_EQ(lookup(ip(10, 6, 1, 1), to), -ESRCH);  // the rule's source does not match
	// A lookup the rule refused holds nothing: the list's is its only reference.
	for (fib_rule *r : list_entries(&init_net.ipv4.rules_ops->rules_list, &fib_rule::list)) {
		if (r->pref == 100) {
			EXPECT_EQ(r->refcnt.counter, 1);
		}
	}

	// A jump over the prohibit rule, to a rule that does not exist yet: passed over.
	ASSERT_EQ(rule(RTM_NEWRULE, 50, FR_ACT_GOTO, 0, 0, 200), 0);
	EXPECT_EQ(lookup(from, to), -EACCES);
	ASSERT_EQ(rule(RTM_NEWRULE, 200, FR_ACT_UNREACHABLE), 0);
	EXPECT_EQ(lookup(from, to), -ENETUNREACH);
	EXPECT_EQ(init_net.ipv4.rules_ops->unresolved_rules, 0);
	// Its target deleted, the jump is passed over again.
	ASSERT_EQ(rule(RTM_DELRULE, 200, 0), 0);
	EXPECT_EQ(init_net.ipv4.rules_ops->unresolved_rules, 1);
	EXPECT_EQ(lookup(from, to), -EACCES);

	struct {
		u32 pref;
		u8 action;
		u32 target;
		int result;
	} refused[] = {
		{300, FR_ACT_GOTO, 250, -EINVAL},  // backward
		{300, FR_ACT_GOTO, 300, -EINVAL},  // to itself
		{300, FR_ACT_GOTO, 0, -EINVAL},    // a jump without target
		{300, FR_ACT_TO_TBL, 400, -EINVAL},  // a target without jump
	};
	for (auto &r : refused)
		EXPECT_EQ(rule(RTM_NEWRULE, r.pref, r.action, 0, 0, r.target), r.result) << r.target;
	EXPECT_EQ(rule(RTM_DELRULE, 0, 0), -EPERM);  // the local table's rule is permanent
	EXPECT_EQ(rule(RTM_DELRULE, 12345, 0), -ENOENT);

	// While the jump to 200 still waits, a second rule of a priority another jump reaches
	// leaves that jump at the first rule of it.
	ASSERT_EQ(rule(RTM_NEWRULE, 150, FR_ACT_UNREACHABLE), 0);
	ASSERT_EQ(rule(RTM_NEWRULE, 60, FR_ACT_GOTO, 0, 0, 150), 0);
	EXPECT_EQ(lookup(from, to), -ENETUNREACH);
	ASSERT_EQ(rule(RTM_NEWRULE, 150, FR_ACT_PROHIBIT), 0);
	EXPECT_EQ(lookup(from, to), -ENETUNREACH);
	EXPECT_EQ(init_net.ipv4.rules_ops->unresolved_rules, 1);
}

TEST_F(Ipv4Test, RuleSelectorsShorterThanAnAddressAreRefused)
{
	// A source length needs an FRA_SRC of exactly four bytes.
	std::vector<unsigned char> m(NLMSG_HDRLEN + sizeof(fib_rule_hdr));
	fib_rule_hdr frh = {AF_INET, 16, 0, 0, 0, 0, 0, FR_ACT_PROHIBIT, 0};
	memcpy(&m[NLMSG_HDRLEN], &frh, sizeof(frh));
	for (int len : {-1, 0, 2, 3}) {
		std::vector<unsigned char> req = m;
		if (len >= 0) {
			nlattr a = {(u16)(4 + len), FRA_DST};
			size_t at = req.size();
			req.resize(at + NLA_ALIGN(4 + len), 0x0a);
			memcpy(&req[at], &a, 4);
		}
		nlmsghdr h = {(u32)req.size(), RTM_NEWRULE, NLM_F_REQUEST | NLM_F_ACK, 1, 0};
		memcpy(req.data(), &h, sizeof(h));
		int fd = user_socket(NETLINK_ROUTE);
		ASSERT_EQ(send_to_kernel(fd, req), (long)req.size());
		std::vector<unsigned char> ack = receive(fd);
		sys_close(fd);
		ASSERT_GE(ack.size(), (size_t)NLMSG_HDRLEN + 4);
		int err;
		memcpy(&err, &ack[NLMSG_HDRLEN], 4);
		EXPECT_EQ(err, -EINVAL) << len;
	}
}

}  // namespace

// More addresses than one dump buffer holds: each buffer resumes at the address the last one
// could not take, so every address comes once and in list order.
TEST_F(Ipv4Test, AnAddressDumpResumesWithinADevice)
{
	lo_up();
	for (int i = 1; i <= 150; i++)
		ASSERT_EQ(add_addr(ip(10, 0, (u8)(i >> 8), (u8)i), 8), 0);
	std::vector<__be32> want;
	for (auto &a : addrs())
		want.push_back(a.first);

	std::vector<unsigned char> req(NLMSG_HDRLEN + sizeof(ifaddrmsg));
	nlmsghdr h = {(u32)req.size(), RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, 7, 0};
	ifaddrmsg ifm = {};
	ifm.ifa_family = AF_INET;
	memcpy(req.data(), &h, sizeof(h));
	memcpy(&req[NLMSG_HDRLEN], &ifm, sizeof(ifm));
	int fd = user_socket(NETLINK_ROUTE);
	ASSERT_EQ(send_to_kernel(fd, req), (long)req.size());
	std::vector<__be32> seen;
	int chunks = 0;
	bool done = false;
	for (std::vector<unsigned char> chunk; !done && !(chunk = receive(fd)).empty();) {
		chunks++;
		for (size_t off = 0; off + NLMSG_HDRLEN <= chunk.size();) {
			nlmsghdr m;
			memcpy(&m, &chunk[off], sizeof(m));
			ASSERT_GE(m.nlmsg_len, (u32)NLMSG_HDRLEN);
			if (m.nlmsg_type == NLMSG_DONE) {
				done = true;
				break;
			}
			ASSERT_EQ(m.nlmsg_type, RTM_NEWADDR);
			for (size_t at = off + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg)); at + 4 <= off + m.nlmsg_len;) {
				nlattr a;
				memcpy(&a, &chunk[at], sizeof(a));
				ASSERT_GE(a.nla_len, 4);
				if (a.nla_type == IFA_LOCAL) {
					__be32 v;
					memcpy(&v, &chunk[at + 4], 4);
					seen.push_back(v);
				}
				at += NLA_ALIGN(a.nla_len);
			}
			off += NLMSG_ALIGN(m.nlmsg_len);
		}
	}
	sys_close(fd);
	EXPECT_TRUE(done);
	EXPECT_GT(chunks, 2);
	EXPECT_EQ(seen, want);
}
