// Multicast Listener Discovery on a fake Ethernet device whose transmit keeps the frames, with
// the IPv6 stack started and the device's timers fired by hand on a fake clock: the reports a
// join and a leave repeat, the answers to version 1 and 2 queries, version 1 fallback, another
// listener's report standing for ours, the queries refused, and reports split at the MTU; and
// sockets' memberships through the socket calls: their source filters merged into the device's
// group, what each socket and the device accept, the options' refusals, and the sources the
// reports carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <vector>

#include "inet_world.h"

#include <asm/checksum.h>
#include <quorv/addrconf.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/icmpv6.h>
#include <quorv/if_packet.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net.h>
#include <quorv/jiffies.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

namespace {

std::vector<sk_buff *> sent;

int fake_xmit(sk_buff *skb, net_device *)
{
	sent.push_back(skb);
	return NETDEV_TX_OK;
}
const net_device_ops fake_ops = {.ndo_start_xmit = fake_xmit};
void fake_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &fake_ops;
	dev->tx_queue_len = 0;
}

in6_addr a6(u16 w0, u16 w7)
{
	in6_addr a = {};
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[7] = htons(w7);
	return a;
}
const in6_addr ALL_NODES = a6(0xff02, 1), ALL_ROUTERS = a6(0xff02, 2), MLDV2_ROUTERS = a6(0xff02, 0x16),
	       QUERIER = a6(0xfe80, 0x99), GROUP = a6(0xff05, 0x1234);

// An MLD message that left the device: the IPv6 header's fields, whether the router-alert
// header came first, and the message, its checksum verified.
struct mld_frame {
	in6_addr saddr, daddr;
	u8 hop_limit;
	bool router_alert, checksum_ok;
	std::vector<u8> msg;
	u8 type() const { return msg.empty() ? 0 : msg[0]; }
	struct record {
		u8 type;
		in6_addr group;
		std::vector<in6_addr> sources;
	};
	// A version 2 report's records with their sources.
	std::vector<record> full_records() const
	{
		std::vector<record> out;
		size_t n = (size_t)(msg[6] << 8 | msg[7]), off = 8;
		for (size_t i = 0; i < n && off + 20 <= msg.size(); i++) {
			record r;
			r.type = msg[off];
			memcpy(&r.group, &msg[off + 4], 16);
			size_t nsrcs = (size_t)(msg[off + 2] << 8 | msg[off + 3]);
			for (size_t k = 0; k < nsrcs && off + 20 + 16 * (k + 1) <= msg.size(); k++) {
				in6_addr a;
				memcpy(&a, &msg[off + 20 + 16 * k], 16);
				r.sources.push_back(a);
			}
			out.push_back(r);
			off += 20 + 16 * nsrcs;
		}
		return out;
	}
	// A version 2 report's records: (type, group).
	std::vector<std::pair<u8, in6_addr>> records() const
	{
		std::vector<std::pair<u8, in6_addr>> out;
		for (const record &r : full_records())
			out.emplace_back(r.type, r.group);
		return out;
	}
};

std::vector<mld_frame> take_mld()
{
	static const u8 ra[8] = {58, 0, 5, 2, 0, 0, 1, 0};
	std::vector<mld_frame> out;
	for (sk_buff *skb : sent) {
		const u8 *p = skb->data;
		auto *h = (const ipv6hdr *)(p + 14);
		if (skb->len >= 14 + 48 + 8 && p[12] == 0x86 && p[13] == 0xdd && h->nexthdr == NEXTHDR_HOP) {
			mld_frame f;
			f.saddr = h->saddr;
			f.daddr = h->daddr;
			f.hop_limit = h->hop_limit;
			f.router_alert = memcmp(p + 54, ra, 8) == 0;
			f.msg.assign(p + 62, p + skb->len);
			f.checksum_ok = csum_ipv6_magic(&h->saddr, &h->daddr, (u32)f.msg.size(), NEXTHDR_ICMP,
							 csum_partial(f.msg.data(), (int)f.msg.size(), 0)) == 0;
			out.push_back(f);
		}
		kfree_skb(skb);
	}
	sent.clear();
	return out;
}

class MldTest : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		current->ve_task_info.exec_env = &ve0;
		saved_jiffies = jiffies_64;
		static bool ready;
		static net_device *shared;
		if (!ready) {
			for (auto &hook : nf_hooks[NFPROTO_IPV6])
				INIT_LIST_HEAD(&hook);
			ASSERT_EQ(inet6_init(), 0);
			shared = alloc_netdev(0, "mld%d", fake_setup);
			ASSERT_NE(shared, nullptr);
			static const u8 mac[6] = {2, 0, 0, 0, 0, 0x10};
			memcpy(shared->dev_addr, mac, 6);
			ASSERT_EQ(register_netdev(shared), 0);
			shared->owner_env = &ve0;
			startup.save();
			ready = true;
		}
		dev = shared;
		rtnl_lock();
		ASSERT_EQ(dev_change_flags(dev, dev->flags | IFF_UP), 0);
		rtnl_unlock();
		idev = __in6_dev_get(dev);
		ASSERT_NE(idev, nullptr);
		// Detection of the link-local address runs out: reports come from it.
		in6_addr ll;
		ASSERT_EQ(ipv6_get_lladdr(dev, &ll, 0), 0);
		inet6_ifaddr *ifp = ipv6_get_ifaddr(&init_net, &ll, dev, 1);
		ASSERT_NE(ifp, nullptr);
		while (timer_pending(&ifp->timer) && (ifp->flags & IFA_F_TENTATIVE))
			fire(&ifp->timer);
		in6_ifa_put(ifp);
		settle();
	}
	void TearDown() override
	{
		ipv6_dev_mc_dec(dev, &GROUP);
		idev->mc_v1_seen = 0;
		idev->mc_qrv = 2;
		rtnl_lock();
		dev_change_flags(dev, dev->flags & ~IFF_UP);
		rtnl_unlock();
		take_mld();
		jiffies_64 = saved_jiffies;
		InetWorld::TearDown();
	}
	static void fire(timer_list *t)
	{
		ASSERT_TRUE(timer_pending(t));
		if (time_before(jiffies, t->expires))
			jiffies_64 = jiffies_64 + (t->expires - jiffies);
		del_timer(t);
		t->function(t->data);
	}
	// Lets the joins of coming up run their course.
	void settle()
	{
		while (timer_pending(&idev->mc_ifc_timer))
			fire(&idev->mc_ifc_timer);
		for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next)
			if (timer_pending(&mc->mca_timer))
				fire(&mc->mca_timer);
		take_mld();
	}
	ifmcaddr6 *group(const in6_addr &a)
	{
		for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next)
			if (ipv6_addr_equal(&mc->mca_addr, &a))
				return mc;
		return nullptr;
	}
	// An MLD message received on the device (no router-alert header: ICMPv6 directly); past
	// its first `linear` bytes the message sits in a chained buffer, outside the head.
	void receive(const in6_addr &src, const in6_addr &dst, std::vector<u8> msg, u8 pkt_type = PACKET_MULTICAST,
		     size_t linear = SIZE_MAX)
	{
		msg[2] = msg[3] = 0;
		__sum16 sum = csum_ipv6_magic(&src, &dst, (u32)msg.size(), NEXTHDR_ICMP,
					      csum_partial(msg.data(), (int)msg.size(), 0));
		memcpy(&msg[2], &sum, 2);
		linear = std::min(linear, msg.size());
		// Its room all in front, so that a pull into the head moves it; over 1 KiB, so that the C
		// library overwrites it when freed under M_PERTURB.
		sk_buff *skb = alloc_skb(1200 + 40 + (unsigned)linear, GFP_ATOMIC);
		skb_reserve(skb, 1200);
		auto *h = (ipv6hdr *)skb_put(skb, 40);
		memset(h, 0, 40);
		h->version = 6;
		h->nexthdr = NEXTHDR_ICMP;
		h->hop_limit = 1;
		h->payload_len = htons((u16)msg.size());
		h->saddr = src;
		h->daddr = dst;
		memcpy(skb_put(skb, (unsigned)linear), msg.data(), linear);
		if (linear < msg.size()) {
			unsigned rest = (unsigned)(msg.size() - linear);
			sk_buff *tail = alloc_skb(rest, GFP_ATOMIC);
			memcpy(skb_put(tail, rest), &msg[linear], rest);
			skb_shinfo(skb)->frag_list = tail;
			skb->len += rest;
			skb->data_len += rest;
		}
		skb->dev = dev;
		skb->pkt_type = pkt_type;
		skb->protocol = htons(ETH_P_IPV6);
		local_bh_disable();
		ipv6_rcv(skb, dev, nullptr, dev);
		local_bh_enable();
	}
	static std::vector<u8> v1(u8 type, u16 delay_ms, const in6_addr &g)
	{
		std::vector<u8> m(24, 0);
		m[0] = type;
		m[4] = (u8)(delay_ms >> 8);
		m[5] = (u8)delay_ms;
		memcpy(&m[8], &g, 16);
		return m;
	}
	static std::vector<u8> v2_query(u16 mrc, const in6_addr &g, u8 qrv, std::vector<in6_addr> sources = {})
	{
		std::vector<u8> m(28, 0);
		m[0] = ICMPV6_MGM_QUERY;
		m[4] = (u8)(mrc >> 8);
		m[5] = (u8)mrc;
		memcpy(&m[8], &g, 16);
		m[24] = qrv;
		m[26] = (u8)(sources.size() >> 8);
		m[27] = (u8)sources.size();
		for (const in6_addr &s : sources)
			m.insert(m.end(), s.s6_addr, s.s6_addr + 16);
		return m;
	}
	net_device *dev = nullptr;
	inet6_dev *idev = nullptr;
	u64 saved_jiffies = 0;
};

// A join is reported as a change to exclude mode robustness-count times, a leave as a change
// to include mode; every report goes to ff02::16 with hop limit 1 behind a router alert.
TEST_F(MldTest, JoinAndLeaveAreReportedRobustnessTimes)
{
	for (int leave = 0; leave <= 1; leave++) {
		SCOPED_TRACE(leave ? "leave" : "join");
		if (leave)
			ASSERT_EQ(ipv6_dev_mc_dec(dev, &GROUP), 0);
		else
			ASSERT_EQ(ipv6_dev_mc_inc(dev, &GROUP), 0);
		std::vector<mld_frame> reports;
		while (timer_pending(&idev->mc_ifc_timer)) {
			fire(&idev->mc_ifc_timer);
			for (const mld_frame &f : take_mld())
				reports.push_back(f);
		}
		ASSERT_EQ(reports.size(), 2u);
		for (const mld_frame &f : reports) {
			EXPECT_EQ(f.type(), ICMPV6_MLD2_REPORT);
			EXPECT_TRUE(ipv6_addr_equal(&f.daddr, &MLDV2_ROUTERS));
			EXPECT_EQ(f.hop_limit, 1);
			EXPECT_TRUE(f.router_alert);
			EXPECT_TRUE(f.checksum_ok);
			EXPECT_TRUE(ipv6_addr_type(&f.saddr) & IPV6_ADDR_LINKLOCAL);
			auto recs = f.records();
			ASSERT_EQ(recs.size(), 1u);
			EXPECT_EQ(recs[0].first, leave ? 3 : 4);
			EXPECT_TRUE(ipv6_addr_equal(&recs[0].second, &GROUP));
		}
	}
	// A join while the leave is still being told withdraws the leave.
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &GROUP), 0);
	ASSERT_EQ(ipv6_dev_mc_dec(dev, &GROUP), 0);
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &GROUP), 0);
	EXPECT_EQ(idev->mc_tomb, nullptr);
}

// A general version 2 query is answered by one current-state report of every reporting group
// (not ff02::1), after a delay below the query's; its robustness value is taken.
TEST_F(MldTest, GeneralQueryIsAnsweredWithEveryGroupsState)
{
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &GROUP), 0);
	settle();
	u64 now = jiffies_64;
	receive(QUERIER, ALL_NODES, v2_query(1000, {}, 3));
	ASSERT_TRUE(timer_pending(&idev->mc_gq_timer));
	EXPECT_LE(idev->mc_gq_timer.expires - (unsigned long)now, (unsigned long)(HZ + 2));
	EXPECT_EQ(idev->mc_qrv, 3);
	EXPECT_TRUE(take_mld().empty());
	fire(&idev->mc_gq_timer);
	std::vector<mld_frame> got = take_mld();
	ASSERT_EQ(got.size(), 1u);
	bool has_group = false;
	for (const auto &r : got[0].records()) {
		EXPECT_EQ(r.first, 2);  // mode is exclude
		EXPECT_FALSE(ipv6_addr_equal(&r.second, &ALL_NODES));
		has_group |= ipv6_addr_equal(&r.second, &GROUP);
	}
	EXPECT_TRUE(has_group);
}

// A version 1 query puts the device in version 1 mode: the group answers with a version 1
// report to itself, a leave sends done to ff02::2, and the mode ends after robustness + 1
// query delays.
TEST_F(MldTest, Version1QueryFallsBackToVersion1Messages)
{
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &GROUP), 0);
	settle();
	receive(QUERIER, ALL_NODES, v1(ICMPV6_MGM_QUERY, 10000, {}));
	EXPECT_EQ(idev->mc_v1_seen, jiffies + 3 * (10 * HZ));
	ifmcaddr6 *mc = group(GROUP);
	ASSERT_NE(mc, nullptr);
	ASSERT_TRUE(timer_pending(&mc->mca_timer));
	fire(&mc->mca_timer);
	std::vector<mld_frame> got = take_mld();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].type(), ICMPV6_MGM_REPORT);
	EXPECT_EQ(got[0].msg.size(), 24u);
	EXPECT_TRUE(ipv6_addr_equal(&got[0].daddr, &GROUP));
	EXPECT_TRUE(got[0].checksum_ok);

	ASSERT_EQ(ipv6_dev_mc_dec(dev, &GROUP), 0);
	got = take_mld();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].type(), ICMPV6_MGM_REDUCTION);
	EXPECT_TRUE(ipv6_addr_equal(&got[0].daddr, &ALL_ROUTERS));
	EXPECT_FALSE(timer_pending(&idev->mc_ifc_timer));

	jiffies_64 = jiffies_64 + 30 * HZ + 1;
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &GROUP), 0);
	EXPECT_TRUE(timer_pending(&idev->mc_ifc_timer));
}

// Another listener's version 1 report for our group stops our answer.
TEST_F(MldTest, AnotherListenersReportStandsForOurs)
{
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &GROUP), 0);
	settle();
	receive(QUERIER, ALL_NODES, v2_query(5000, GROUP, 2));
	ifmcaddr6 *mc = group(GROUP);
	ASSERT_NE(mc, nullptr);
	ASSERT_TRUE(timer_pending(&mc->mca_timer));
	receive(a6(0xfe80, 0x55), GROUP, v1(ICMPV6_MGM_REPORT, 0, GROUP));
	EXPECT_FALSE(timer_pending(&mc->mca_timer));
	EXPECT_FALSE(mc->mca_flags & (MAF_TIMER_RUNNING | MAF_LAST_REPORTER));
}

// A query that arrived partly outside the head is read whole: a group query whose source list
// is pulled into the head (which moves it) still names its group, and a version 2 query with
// only 24 bytes in the head is no version 1 query. Freed memory is overwritten meanwhile, so
// a header read after it moved shows.
TEST_F(MldTest, AQueryPartlyOutsideTheHeadIsReadWhole)
{
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &GROUP), 0);
	settle();
	std::vector<in6_addr> sources;
	for (u16 i = 1; i <= 16; i++)
		sources.push_back(a6(0x2001, i));
	mallopt(M_PERTURB, 0x5a);
	receive(QUERIER, GROUP, v2_query(1000, GROUP, 2, sources), PACKET_MULTICAST, 28);
	ifmcaddr6 *mc = group(GROUP);
	ASSERT_NE(mc, nullptr);
	EXPECT_TRUE(timer_pending(&mc->mca_timer));
	receive(QUERIER, ALL_NODES, v2_query(1000, {}, 2), PACKET_MULTICAST, 24);
	mallopt(M_PERTURB, 0);
	EXPECT_EQ(idev->mc_v1_seen, 0u);
	EXPECT_TRUE(timer_pending(&idev->mc_gq_timer));
}

// Queries the device must not act on.
TEST_F(MldTest, MalformedQueriesChangeNothing)
{
	struct Case {
		const char *what;
		in6_addr src;
		std::vector<u8> msg;
	} cases[] = {
		{"a global source", a6(0x2001, 1), v2_query(1000, {}, 2)},
		{"a general query with sources", QUERIER, v2_query(1000, {}, 2, {a6(0x2001, 7)})},
		{"a unicast group", QUERIER, v2_query(1000, a6(0x2001, 3), 2)},
		{"a length between the versions", QUERIER, std::vector<u8>(26, 0)},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.what);
		c.msg[0] = ICMPV6_MGM_QUERY;
		receive(c.src, ALL_NODES, c.msg);
		EXPECT_FALSE(timer_pending(&idev->mc_gq_timer));
		EXPECT_EQ(idev->mc_qrv, 2);
	}
}

// A current-state report of more groups than one packet holds is split at the MTU; every group
// is in exactly one of the packets.
TEST_F(MldTest, ReportsSplitAtTheMtu)
{
	constexpr int N = 80;  // 80 records of 20 bytes do not fit 1280 bytes
	rtnl_lock();
	ASSERT_EQ(dev_set_mtu(dev, 1280), 0);
	rtnl_unlock();
	for (int i = 0; i < N; i++) {
		in6_addr g = a6(0xff05, (u16)(0x100 + i));
		ASSERT_EQ(ipv6_dev_mc_inc(dev, &g), 0);
	}
	settle();
	receive(QUERIER, ALL_NODES, v2_query(1000, {}, 2));
	fire(&idev->mc_gq_timer);
	std::vector<mld_frame> got = take_mld();
	EXPECT_EQ(got.size(), 2u);
	std::vector<int> seen(N, 0);
	for (const mld_frame &f : got) {
		EXPECT_LE(f.msg.size() + 48, 1280u);
		EXPECT_TRUE(f.checksum_ok);
		for (const auto &r : f.records()) {
			int i = ntohs(r.second.s6_addr16[7]) - 0x100;
			if (r.second.s6_addr16[0] == htons(0xff05) && i >= 0 && i < N)
				seen[i]++;
		}
	}
	for (int i = 0; i < N; i++)
		EXPECT_EQ(seen[i], 1) << i;
	for (int i = 0; i < N; i++) {
		in6_addr g = a6(0xff05, (u16)(0x100 + i));
		ipv6_dev_mc_dec(dev, &g);
	}
	rtnl_lock();
	dev_set_mtu(dev, 1500);
	rtnl_unlock();
}

TEST_F(MldTest, OnlyMldTypesCountAsMld)
{
	for (int type = 0; type < 256; type++) {
		sk_buff *skb = alloc_skb(64, GFP_ATOMIC);
		u8 *p = skb_put(skb, 8);
		memset(p, 0, 8);
		p[0] = (u8)type;
		skb->transport_header = p;
		bool mld = type == 130 || type == 131 || type == 132 || type == 143;
		EXPECT_EQ(ipv6_is_mld(skb, NEXTHDR_ICMP), mld) << type;
		EXPECT_FALSE(ipv6_is_mld(skb, IPPROTO_UDP));
		kfree_skb(skb);
	}
}

}  // namespace

namespace {

const in6_addr SSM = a6(0xff3e, 0x77), S1 = a6(0x2001, 1), S2 = a6(0x2001, 2), S3 = a6(0x2001, 3);
constexpr int IPV6_JOIN_GROUP_OPT = 20, IPV6_LEAVE_GROUP_OPT = 21;

sockaddr_storage storage6(const in6_addr &a, unsigned short family = AF_INET6)
{
	sockaddr_storage ss = {};
	auto *sin6 = (sockaddr_in6 *)&ss;
	sin6->sin6_family = family;
	sin6->sin6_addr = a;
	return ss;
}

// Sockets of family 10 joining groups on the fake device through the option calls.
class MldSocketTest : public MldTest {
protected:
	void TearDown() override
	{
		for (int fd : fds)
			sys_close((unsigned int)fd);
		fds.clear();
		MldTest::TearDown();
	}
	int sock6(int type = SOCK_DGRAM)
	{
		int fd = (int)sys_socket(AF_INET6, type, 0);
		EXPECT_GE(fd, 0);
		fds.push_back(fd);
		return fd;
	}
	static sock *sk_of(int fd)
	{
		int err;
		socket *so = sockfd_lookup(fd, &err);
		if (!so)
			return nullptr;
		sock *sk = so->sk;
		fput(so->file);
		return sk;
	}
	long group_opt(int fd, int opt, const in6_addr &g, unsigned short family = AF_INET6)
	{
		group_req greq = {};
		greq.gr_interface = (u32)dev->ifindex;
		greq.gr_group = storage6(g, family);
		return sys_setsockopt(fd, SOL_IPV6, opt, (char *)&greq, sizeof(greq));
	}
	long source_opt(int fd, int opt, const in6_addr &g, const in6_addr &src, u32 ifindex = ~0u)
	{
		group_source_req gsr = {};
		gsr.gsr_interface = ifindex == ~0u ? (u32)dev->ifindex : ifindex;
		gsr.gsr_group = storage6(g);
		gsr.gsr_source = storage6(src);
		return sys_setsockopt(fd, SOL_IPV6, opt, (char *)&gsr, sizeof(gsr));
	}
	long short_group_opt(int fd, int opt, const in6_addr &g)
	{
		group_req greq = {(u32)dev->ifindex, storage6(g)};
		return sys_setsockopt(fd, SOL_IPV6, opt, (char *)&greq, sizeof(greq) - 1);
	}
	// A join or leave of source S1 in SSM, its length off the record's by extra.
	long sized_source_opt(int fd, int opt, int extra)
	{
		u8 buf[sizeof(group_source_req) + 1] = {};
		group_source_req gsr = {(u32)dev->ifindex, storage6(SSM), storage6(S1)};
		memcpy(buf, &gsr, sizeof(gsr));
		return sys_setsockopt(fd, SOL_IPV6, opt, (char *)buf, (int)sizeof(gsr) + extra);
	}
	long mreq_opt(int fd, int opt, const in6_addr &g, int ifindex)
	{
		ipv6_mreq m = {g, ifindex};
		return sys_setsockopt(fd, SOL_IPV6, opt, (char *)&m, sizeof(m));
	}
	// A filter of the mode with the sources, at the length the record needs (or less by cut).
	long set_filter(int fd, const in6_addr &g, u32 mode, const std::vector<in6_addr> &srcs, int cut = 0)
	{
		std::vector<u8> buf(GROUP_FILTER_SIZE(srcs.size()));
		auto *gf = (group_filter *)buf.data();
		gf->gf_interface = (u32)dev->ifindex;
		gf->gf_group = storage6(g);
		gf->gf_fmode = mode;
		gf->gf_numsrc = (u32)srcs.size();
		for (size_t i = 0; i < srcs.size(); i++)
			gf->gf_slist[i] = storage6(srcs[i]);
		return sys_setsockopt(fd, SOL_IPV6, MCAST_MSFILTER, (char *)buf.data(), (int)buf.size() - cut);
	}
	// Every version 2 record of the group that left the device until its change timer stopped.
	std::vector<mld_frame::record> change_records(const in6_addr &g)
	{
		std::vector<mld_frame::record> out;
		while (timer_pending(&idev->mc_ifc_timer)) {
			fire(&idev->mc_ifc_timer);
			for (const mld_frame &f : take_mld())
				for (const auto &r : f.full_records())
					if (ipv6_addr_equal(&r.group, &g))
						out.push_back(r);
		}
		return out;
	}
	std::vector<int> fds;
};

// The same sources in any order, each once.
bool same_sources(const std::vector<in6_addr> &got, const std::vector<in6_addr> &want)
{
	if (got.size() != want.size())
		return false;
	for (const in6_addr &w : want)
		if (std::count_if(got.begin(), got.end(), [&](const in6_addr &g) { return ipv6_addr_equal(&g, &w); }) != 1)
			return false;
	return true;
}

// One socket includes S1, another excludes S1 and S2: the device's group is in exclude mode
// and takes S1 (some join includes it) and S3 but not S2; each socket takes what its own
// filter lets through, a socket without membership takes all; the group goes with the last
// socket.
TEST_F(MldSocketTest, SocketFiltersMergeIntoTheDeviceGroup)
{
	int inc = sock6(), exc = sock6(), none = sock6();
	ASSERT_EQ(source_opt(inc, MCAST_JOIN_SOURCE_GROUP, SSM, S1), 0);
	ASSERT_EQ(group_opt(exc, MCAST_JOIN_GROUP, SSM), 0);
	ASSERT_EQ(source_opt(exc, MCAST_BLOCK_SOURCE, SSM, S1), 0);
	ASSERT_EQ(source_opt(exc, MCAST_BLOCK_SOURCE, SSM, S2), 0);
	ifmcaddr6 *mc = group(SSM);
	ASSERT_NE(mc, nullptr);
	EXPECT_EQ(mc->mca_users, 2);
	EXPECT_EQ(mc->mca_sfmode, (unsigned)MCAST_EXCLUDE);
	EXPECT_EQ(mc->mca_sfcount[MCAST_EXCLUDE], 1u);
	EXPECT_EQ(mc->mca_sfcount[MCAST_INCLUDE], 1u);
	struct {
		const char *what;
		const in6_addr &src;
		bool device, inc, exc;
	} cases[] = {
		{"S1: included by one join", S1, true, true, false},
		{"S2: excluded by every exclude join", S2, false, false, false},
		{"S3: named by none", S3, true, false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(ipv6_chk_mcast_addr(dev, &SSM, &c.src), c.device);
		EXPECT_EQ(inet6_mc_check(sk_of(inc), &SSM, &c.src), c.inc);
		EXPECT_EQ(inet6_mc_check(sk_of(exc), &SSM, &c.src), c.exc);
		EXPECT_TRUE(inet6_mc_check(sk_of(none), &SSM, &c.src));
	}
	EXPECT_TRUE(ipv6_chk_mcast_addr(dev, &SSM, nullptr));

	// The includer leaves: only the exclude filter remains.
	ASSERT_EQ(sys_close((unsigned)inc), 0);
	fds.erase(fds.begin());
	EXPECT_EQ(mc->mca_users, 1);
	EXPECT_FALSE(ipv6_chk_mcast_addr(dev, &SSM, &S1));
	EXPECT_TRUE(ipv6_chk_mcast_addr(dev, &SSM, &S3));
	ASSERT_EQ(group_opt(exc, MCAST_LEAVE_GROUP, SSM), 0);
	EXPECT_EQ(group(SSM), nullptr);
}

// The kernel's own join of a group a socket filters excludes no source, and its leave takes
// exactly that back; a link going down and up keeps the socket's filter on the device.
TEST_F(MldSocketTest, KernelJoinsAndLinkBouncesKeepSocketFilters)
{
	int fd = sock6();
	ASSERT_EQ(source_opt(fd, MCAST_JOIN_SOURCE_GROUP, SSM, S1), 0);
	EXPECT_FALSE(ipv6_chk_mcast_addr(dev, &SSM, &S2));
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &SSM), 0);
	EXPECT_TRUE(ipv6_chk_mcast_addr(dev, &SSM, &S2));
	ASSERT_EQ(ipv6_dev_mc_dec(dev, &SSM), 0);
	EXPECT_FALSE(ipv6_chk_mcast_addr(dev, &SSM, &S2));
	EXPECT_TRUE(ipv6_chk_mcast_addr(dev, &SSM, &S1));

	rtnl_lock();
	ASSERT_EQ(dev_change_flags(dev, dev->flags & ~IFF_UP), 0);
	ASSERT_EQ(dev_change_flags(dev, dev->flags | IFF_UP), 0);
	rtnl_unlock();
	ifmcaddr6 *mc = group(SSM);
	ASSERT_NE(mc, nullptr);
	EXPECT_EQ(mc->mca_sfmode, (unsigned)MCAST_INCLUDE);
	EXPECT_TRUE(ipv6_chk_mcast_addr(dev, &SSM, &S1));
	EXPECT_FALSE(ipv6_chk_mcast_addr(dev, &SSM, &S2));
	// Coming back up tells the routers the include state again, with its source.
	bool told = false;
	for (const auto &r : change_records(SSM))
		told |= r.type == 3 && same_sources(r.sources, {S1});
	EXPECT_TRUE(told);
}

// What the membership options refuse, and how the source lists grow and shrink.
TEST_F(MldSocketTest, MembershipOptionsRefuse)
{
	int fd = sock6();
	const int idx = dev->ifindex;
	struct Case {
		const char *what;
		std::function<long()> call;
		long want;
	} cases[] = {
		{"join", [&] { return mreq_opt(fd, IPV6_JOIN_GROUP_OPT, GROUP, idx); }, 0},
		{"join again", [&] { return mreq_opt(fd, IPV6_JOIN_GROUP_OPT, GROUP, idx); }, -EADDRINUSE},
		{"join a unicast address", [&] { return mreq_opt(fd, IPV6_JOIN_GROUP_OPT, S1, idx); }, -EINVAL},
		{"join on no device", [&] { return mreq_opt(fd, IPV6_JOIN_GROUP_OPT, SSM, 999); }, -ENODEV},
		{"a group of family 2", [&] { return group_opt(fd, MCAST_JOIN_GROUP, SSM, AF_INET); }, -EADDRNOTAVAIL},
		{"a group request one byte short", [&] { return short_group_opt(fd, MCAST_JOIN_GROUP, SSM); }, -EINVAL},
		{"a source request one byte short", [&] { return sized_source_opt(fd, MCAST_JOIN_SOURCE_GROUP, -1); }, -EINVAL},
		{"block without a join", [&] { return source_opt(fd, MCAST_BLOCK_SOURCE, SSM, S1); }, -EINVAL},
		{"unblock what is not blocked", [&] { return source_opt(fd, MCAST_UNBLOCK_SOURCE, GROUP, S1); }, -EADDRNOTAVAIL},
		{"block", [&] { return source_opt(fd, MCAST_BLOCK_SOURCE, GROUP, S1); }, 0},
		{"block it again", [&] { return source_opt(fd, MCAST_BLOCK_SOURCE, GROUP, S1); }, -EADDRNOTAVAIL},
		{"include beside an exclude list", [&] { return source_opt(fd, MCAST_JOIN_SOURCE_GROUP, GROUP, S2); }, -EINVAL},
		{"leave", [&] { return mreq_opt(fd, IPV6_LEAVE_GROUP_OPT, GROUP, idx); }, 0},
		{"leave again", [&] { return mreq_opt(fd, IPV6_LEAVE_GROUP_OPT, GROUP, idx); }, -EADDRNOTAVAIL},
		{"join a source", [&] { return source_opt(fd, MCAST_JOIN_SOURCE_GROUP, SSM, S1); }, 0},
		{"drop the only source: the group is left", [&] { return source_opt(fd, MCAST_LEAVE_SOURCE_GROUP, SSM, S1); }, 0},
		{"a source request longer than its record", [&] { return sized_source_opt(fd, MCAST_JOIN_SOURCE_GROUP, 1); }, 0},
		{"drop the longer request's source", [&] { return source_opt(fd, MCAST_LEAVE_SOURCE_GROUP, SSM, S1); }, 0},
		{"drop it again", [&] { return source_opt(fd, MCAST_LEAVE_SOURCE_GROUP, SSM, S1); }, -EINVAL},
		{"leave the group it left", [&] { return group_opt(fd, MCAST_LEAVE_GROUP, SSM); }, -EADDRNOTAVAIL},
		{"a filter above mld_max_msf", [&] { return set_filter(fd, SSM, MCAST_INCLUDE, std::vector<in6_addr>(65, S1)); }, -ENOBUFS},
		{"a filter shorter than its sources", [&] { return set_filter(fd, SSM, MCAST_INCLUDE, {S1, S2}, 1); }, -EINVAL},
		{"a filter of mode 2", [&] { return set_filter(fd, SSM, 2, {S1}); }, -EINVAL},
		{"a filter without a join", [&] { return set_filter(fd, SSM, MCAST_EXCLUDE, {S1}); }, -EINVAL},
	};
	for (Case &c : cases)
		EXPECT_EQ(c.call(), c.want) << c.what;
	EXPECT_EQ(group(SSM), nullptr);
	EXPECT_EQ(group(GROUP), nullptr);

	int tcp = sock6(SOCK_STREAM);
	EXPECT_EQ(mreq_opt(tcp, IPV6_JOIN_GROUP_OPT, GROUP, idx), -EPROTO);

	// The list grows ten at a time up to 64 sources; the 65th is refused.
	ASSERT_EQ(group_opt(fd, MCAST_JOIN_GROUP, SSM), 0);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(source_opt(fd, MCAST_BLOCK_SOURCE, SSM, a6(0x2001, (u16)(0x100 + i))), 0) << i;
	EXPECT_EQ(source_opt(fd, MCAST_BLOCK_SOURCE, SSM, a6(0x2001, 0x200)), -ENOBUFS);
	ipv6_mc_socklist *ml = inet6_sk(sk_of(fd))->ipv6_mc_list;
	ASSERT_NE(ml, nullptr);
	ASSERT_NE(ml->sflist, nullptr);
	EXPECT_EQ(ml->sflist->sl_count, 64u);
	EXPECT_EQ(ml->sflist->sl_max, 70u);
}

// A filter read back: the mode and every source counted, as many copied as the caller has
// room for, the length set for those.
TEST_F(MldSocketTest, FilterReadBackIsCutToTheCallersRoom)
{
	int fd = sock6();
	std::vector<in6_addr> five = {S1, S2, S3, a6(0x2001, 4), a6(0x2001, 5)};
	ASSERT_EQ(group_opt(fd, MCAST_JOIN_GROUP, SSM), 0);
	ASSERT_EQ(set_filter(fd, SSM, MCAST_INCLUDE, five), 0);
	std::vector<u8> buf(GROUP_FILTER_SIZE(2));
	auto *gf = (group_filter *)buf.data();
	gf->gf_interface = (u32)dev->ifindex;
	gf->gf_group = storage6(SSM);
	gf->gf_numsrc = 2;
	int len = (int)buf.size();
	ASSERT_EQ(sys_getsockopt(fd, SOL_IPV6, MCAST_MSFILTER, (char *)buf.data(), &len), 0);
	EXPECT_EQ(len, 396);
	EXPECT_EQ(gf->gf_numsrc, 5u);
	EXPECT_EQ(gf->gf_fmode, (u32)MCAST_INCLUDE);
	for (int i = 0; i < 2; i++) {
		auto *sin6 = (const sockaddr_in6 *)&gf->gf_slist[i];
		EXPECT_EQ(sin6->sin6_family, AF_INET6);
		EXPECT_TRUE(ipv6_addr_equal(&sin6->sin6_addr, &five[(size_t)i]));
	}
	// The device counts one include join of each source.
	ifmcaddr6 *mc = group(SSM);
	ASSERT_NE(mc, nullptr);
	EXPECT_EQ(mc->mca_sfmode, (unsigned)MCAST_INCLUDE);
	int sources = 0;
	for (ip6_sf_list *psf = mc->mca_sources; psf; psf = psf->sf_next, sources++)
		EXPECT_EQ(psf->sf_count[MCAST_INCLUDE], 1u);
	EXPECT_EQ(sources, 5);
}

// A source-specific join is told as allowed sources and a change to include mode carrying
// them, robustness-count times; a general query is answered with the include state; a
// group-and-source query only with the sources it names; the leave blocks the sources.
TEST_F(MldSocketTest, ReportsCarryTheSources)
{
	int fd = sock6();
	ASSERT_EQ(source_opt(fd, MCAST_JOIN_SOURCE_GROUP, SSM, S1), 0);
	ASSERT_EQ(source_opt(fd, MCAST_JOIN_SOURCE_GROUP, SSM, S2), 0);
	std::vector<mld_frame::record> recs = change_records(SSM);
	int allows = 0, to_include = 0;
	for (const auto &r : recs) {
		if (r.type == 5) {
			allows++;
			EXPECT_FALSE(r.sources.empty());
		} else if (r.type == 3) {
			to_include++;
			EXPECT_TRUE(same_sources(r.sources, {S1, S2}));
		} else if (r.type != 4) {  // the join before its first source is a change to exclude
			ADD_FAILURE() << "record type " << (int)r.type;
		}
	}
	EXPECT_GE(allows, 2);
	EXPECT_EQ(to_include, 2);

	receive(QUERIER, ALL_NODES, v2_query(1000, {}, 2));
	fire(&idev->mc_gq_timer);
	bool answered = false;
	for (const mld_frame &f : take_mld())
		for (const auto &r : f.full_records())
			if (ipv6_addr_equal(&r.group, &SSM)) {
				EXPECT_EQ(r.type, 1);
				EXPECT_TRUE(same_sources(r.sources, {S1, S2}));
				answered = true;
			}
	EXPECT_TRUE(answered);

	receive(QUERIER, SSM, v2_query(1000, SSM, 2, {S2, S3}));
	ifmcaddr6 *mc = group(SSM);
	ASSERT_NE(mc, nullptr);
	ASSERT_TRUE(timer_pending(&mc->mca_timer));
	fire(&mc->mca_timer);
	std::vector<mld_frame> got = take_mld();
	ASSERT_EQ(got.size(), 1u);
	auto frecs = got[0].full_records();
	ASSERT_EQ(frecs.size(), 1u);
	EXPECT_EQ(frecs[0].type, 1);
	EXPECT_TRUE(same_sources(frecs[0].sources, {S2}));

	ASSERT_EQ(sys_close((unsigned)fd), 0);
	fds.clear();
	EXPECT_EQ(group(SSM), nullptr);
	recs = change_records(SSM);
	ASSERT_FALSE(recs.empty());
	for (const auto &r : recs) {
		EXPECT_EQ(r.type, 6);
		EXPECT_TRUE(same_sources(r.sources, {S1, S2}));
	}
	EXPECT_EQ(idev->mc_tomb, nullptr);
}

// 200 sources excluded on a 1500-byte device: the mode-is-exclude record is cut to what one
// packet holds and the rest is not reported.
TEST_F(MldSocketTest, ExcludeRecordIsCutToOnePacket)
{
	std::vector<in6_addr> srcs;
	for (int i = 0; i < 200; i++)
		srcs.push_back(a6(0x2001, (u16)(0x1000 + i)));
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &SSM), 0);
	ASSERT_EQ(ip6_mc_add_src(idev, &SSM, MCAST_EXCLUDE, 200, srcs.data(), 0), 0);
	ASSERT_EQ(ip6_mc_del_src(idev, &SSM, MCAST_EXCLUDE, 0, nullptr, 0), 0);  // the kernel's empty join
	settle();
	receive(QUERIER, ALL_NODES, v2_query(1000, {}, 2));
	fire(&idev->mc_gq_timer);
	int records = 0;
	for (const mld_frame &f : take_mld()) {
		EXPECT_LE(f.msg.size() + 48, 1500u);
		for (const auto &r : f.full_records())
			if (ipv6_addr_equal(&r.group, &SSM)) {
				records++;
				EXPECT_EQ(r.type, 2);
				EXPECT_EQ(r.sources.size(), (1500u - 48 - 8 - 20) / 16);
			}
	}
	EXPECT_EQ(records, 1);
	ASSERT_EQ(ip6_mc_add_src(idev, &SSM, MCAST_EXCLUDE, 0, nullptr, 0), 0);
	ASSERT_EQ(ip6_mc_del_src(idev, &SSM, MCAST_EXCLUDE, 200, srcs.data(), 0), 0);
	ASSERT_EQ(ipv6_dev_mc_dec(dev, &SSM), 0);
	EXPECT_EQ(group(SSM), nullptr);
}

}  // namespace
