// The host side of IPv6 on a fake Ethernet device whose transmit keeps the frames: what the
// device sends when it comes up (duplicate detection, router solicitations) with the address
// timers fired by hand on a fake clock, neighbour solicitations and advertisements received
// through ipv6_rcv, router advertisements with their prefixes and lifetimes, temporary
// addresses, and ICMPv6 echo and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <vector>

#include "inet_world.h"
#include "host_kernel.h"
#include "nl_message.h"
#include "percpu_host.h"
#include "../../../net/ipv6/ip6mr_internal.h"

#include <asm/checksum.h>
#include <quorv/addrconf.h>
#include <quorv/anycast.h>
#include <quorv/byteorder.h>
#include <quorv/completion.h>
#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/icmpv6.h>
#include <quorv/if_tunnel.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/mroute6.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/xfrm.h>
#include <quorv/xfrm_dst.h>

extern "C" int ipv6_create_tempaddr(inet6_ifaddr *ifp, inet6_ifaddr *ift);
extern "C" int __ipv6_isatap_ifid(u8 *eui, __be32 addr);
extern "C" void addrconf_verify(unsigned long unused);

namespace {

using mac = std::array<u8, 6>;
const mac dev_mac = {2, 0, 0, 0, 0, 0x10};
const mac peer_mac = {2, 0, 0, 0, 0, 0x20};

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
	dev->tx_queue_len = 0;  // no queue: frames reach the driver at once
}

in6_addr a6(std::initializer_list<u16> words)
{
	in6_addr a{};
	int i = 0;
	for (u16 w : words)
		a.s6_addr16[i++] = htons(w);
	return a;
}
in6_addr a6_tail(std::initializer_list<u16> head, std::initializer_list<u16> tail)
{
	in6_addr a = a6(head);
	int i = 8 - (int)tail.size();
	for (u16 w : tail)
		a.s6_addr16[i++] = htons(w);
	return a;
}

// What left the device: the Ethernet destination, the IPv6 header and the ICMPv6 message.
struct frame {
	mac eth_dst;
	in6_addr saddr, daddr;
	u8 hop_limit;
	std::vector<u8> icmp;  // from the ICMPv6 header on
	u8 type() const { return icmp.empty() ? 0 : icmp[0]; }
};

std::vector<frame> take_sent()
{
	std::vector<frame> out;
	for (sk_buff *skb : sent) {
		const u8 *p = skb->data;
		if (skb->len >= 14 + 40 && p[12] == 0x86 && p[13] == 0xdd) {
			frame f;
			memcpy(f.eth_dst.data(), p, 6);
			auto *h = (const ipv6hdr *)(p + 14);
			f.saddr = h->saddr;
			f.daddr = h->daddr;
			f.hop_limit = h->hop_limit;
			if (h->nexthdr == NEXTHDR_ICMP)
				f.icmp.assign(p + 14 + 40, p + skb->len);
			out.push_back(f);
		}
		kfree_skb(skb);
	}
	sent.clear();
	return out;
}

std::vector<frame> of_type(const std::vector<frame> &frames, u8 type)
{
	std::vector<frame> out;
	for (const frame &f : frames)
		if (f.type() == type)
			out.push_back(f);
	return out;
}

// An ND option with a link-layer address.
std::vector<u8> lladdr_opt(u8 type, const mac &m)
{
	std::vector<u8> o = {type, 1};
	o.insert(o.end(), m.begin(), m.end());
	return o;
}

std::vector<u8> cat(std::vector<u8> a, const std::vector<u8> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

std::vector<u8> bytes_of(const in6_addr &a) { return std::vector<u8>(a.s6_addr, a.s6_addr + 16); }

// An IPsec policy on one upper protocol of IPv6, with no lifetime, inserted in direction dir.
xfrm_policy *insert_policy(int dir, u8 proto, u8 action, u8 flags = 0)
{
	xfrm_policy *pol = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	pol->family = AF_INET6;
	pol->selector.family = AF_INET6;
	pol->selector.proto = proto;
	pol->action = action;
	pol->flags = flags;
	pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = XFRM_INF;
	pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = XFRM_INF;
	EXPECT_EQ(xfrm_policy_insert(dir, pol, 0), 0);
	return pol;
}

void remove_policy(int dir, xfrm_policy *pol)
{
	xfrm_policy_delete(pol, dir);
	xfrm_pol_put(pol);
}

std::vector<u8> be32_bytes(u32 v) { return {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v}; }

std::vector<u8> prefix_opt(const in6_addr &prefix, u8 plen, u8 flags, u32 valid, u32 preferred)
{
	std::vector<u8> o = {ND_OPT_PREFIX_INFO, 4, plen, flags};
	o = cat(o, be32_bytes(valid));
	o = cat(o, be32_bytes(preferred));
	o = cat(o, {0, 0, 0, 0});
	return cat(o, bytes_of(prefix));
}

class Ipv6HostsTest : public InetWorld {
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
			// The whole family: ICMPv6's control sockets are raw sockets of it.
			ASSERT_EQ(inet6_init(), 0);
			init_net.ipv6.icmpv6_time = HZ;  // as the stack's start-up sets it
			shared = alloc_netdev(0, "fe%d", fake_setup);
			ASSERT_NE(shared, nullptr);
			memcpy(shared->dev_addr, dev_mac.data(), 6);
			ASSERT_EQ(register_netdev(shared), 0);
			shared->owner_env = &ve0;
			host_percpu_keep_allocated();
			ready = true;
		}
		dev = shared;
		rtnl_lock();
		ASSERT_EQ(dev_change_flags(dev, dev->flags | IFF_UP), 0);
		rtnl_unlock();
		take_sent();
	}
	void TearDown() override
	{
		inet6_dev *idev = __in6_dev_get(dev);
		if (idev) {
			idev->cnf.use_tempaddr = 0;
			idev->cnf.dad_transmits = 1;
			idev->cnf.forwarding = 0;
		}
		rtnl_lock();
		dev_change_flags(dev, dev->flags & ~IFF_UP);
		rtnl_unlock();
		take_sent();
		jiffies_64 = saved_jiffies;
		// A window the rate limit opened on the later clock would stay open on the rewound one
		// and keep later tests' messages suppressed.
		net_ratelimit_state.begin = 0;
		net_ratelimit_state.printed = 0;
		net_ratelimit_state.missed = 0;
		InetWorld::TearDown();
	}
	// Runs an armed timer as the wheel would, the clock moved to its expiry.
	static void fire(timer_list *t)
	{
		ASSERT_TRUE(timer_pending(t));
		if (time_before(jiffies, t->expires))
			jiffies_64 = jiffies_64 + (t->expires - jiffies);
		del_timer(t);
		t->function(t->data);
	}
	inet6_ifaddr *find(const in6_addr &a) { return ipv6_get_ifaddr(&init_net, &a, dev, 1); }
	// A packet of len payload bytes (the first one given) from src to dst as reception leaves
	// it on the device.
	sk_buff *received_packet(const in6_addr &src, const in6_addr &dst, u8 nexthdr, int len, u8 first)
	{
		sk_buff *skb = alloc_skb(64 + 40 + (unsigned)len, GFP_ATOMIC);
		skb_reserve(skb, 64);
		auto *h = (ipv6hdr *)skb_put(skb, 40);
		memset(h, 0, 40);
		h->version = 6;
		h->nexthdr = nexthdr;
		h->hop_limit = 64;
		h->payload_len = htons((u16)len);
		h->saddr = src;
		h->daddr = dst;
		u8 *body = skb_put(skb, (unsigned)len);
		memset(body, 0, (size_t)len);
		body[0] = first;
		skb->network_header = skb->data;
		skb->transport_header = body;
		IP6CB(skb)->nhoff = offsetof(ipv6hdr, nexthdr);
		skb->dev = dev;
		skb->pkt_type = PACKET_HOST;
		return skb;
	}
	in6_addr linklocal() const { return a6_tail({0xfe80}, {0x0000, 0x00ff, 0xfe00, 0x0010}); }
	// A neighbour on the link, reachable at peer_mac; nullptr when it cannot be made.
	neighbour *reachable_neighbour(const in6_addr &a)
	{
		neighbour *n = neigh_create(&nd_tbl, &a, dev);
		if (IS_ERR(n))
			return nullptr;
		neigh_update(n, peer_mac.data(), NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE);
		return n;
	}
	// Runs detection of the address to its end; the frames it sent are dropped.
	void settle(const in6_addr &a)
	{
		inet6_ifaddr *ifp = find(a);
		ASSERT_NE(ifp, nullptr);
		while (timer_pending(&ifp->timer) && (ifp->flags & IFA_F_TENTATIVE))
			fire(&ifp->timer);
		in6_ifa_put(ifp);
		take_sent();
	}
	// An ICMPv6 message from src to dst arriving on the device, checksummed.
	void receive(const in6_addr &src, const in6_addr &dst, std::vector<u8> icmp, u8 hop_limit = 255,
		     bool corrupt = false, u8 nodetype = NDISC_NODETYPE_UNSPEC, sec_path *sp = nullptr)
	{
		icmp[2] = icmp[3] = 0;
		__sum16 sum = csum_ipv6_magic(&src, &dst, (u32)icmp.size(), NEXTHDR_ICMP,
					      csum_partial(icmp.data(), (int)icmp.size(), 0));
		if (corrupt)
			sum = (__sum16)(sum ^ 0x0101);
		memcpy(&icmp[2], &sum, 2);
		sk_buff *skb = alloc_skb(64 + 40 + (unsigned)icmp.size(), GFP_ATOMIC);
		skb_reserve(skb, 64);
		auto *h = (ipv6hdr *)skb_put(skb, 40);
		memset(h, 0, 40);
		h->version = 6;
		h->nexthdr = NEXTHDR_ICMP;
		h->hop_limit = hop_limit;
		h->payload_len = htons((u16)icmp.size());
		h->saddr = src;
		h->daddr = dst;
		memcpy(skb_put(skb, (unsigned)icmp.size()), icmp.data(), icmp.size());
		skb->dev = dev;
		skb->pkt_type = PACKET_HOST;
		skb->protocol = htons(ETH_P_IPV6);
		skb->ndisc_nodetype = nodetype & 3;
		skb->sp = sp;  // the states it came through, when any
		local_bh_disable();
		ipv6_rcv(skb, dev, nullptr, dev);
		local_bh_enable();
	}
	unsigned long icmp_msg(int slot)
	{
		return snmp_fold_field((void **)init_net.mib.icmpv6msg_statistics, slot);
	}
	net_device *dev;
	u64 saved_jiffies;
};

TEST(Ipv6AddressType, ClassifiesByTheFirstRuleThatFits)
{
	const struct {
		in6_addr a;
		int type;
	} cases[] = {
		{a6_tail({}, {1}), 0x00020011},
		{a6_tail({}, {2}), 0x000E0081},
		{a6({}), 0},
		{a6_tail({}, {0xffff, 0x0102, 0x0304}), 0x000E1000},
		{a6_tail({0xff05}, {1}), 0x00050042},
		{a6_tail({0xff0e}, {1}), 0x000E0002},
		{a6_tail({0xff01}, {1}), 0x00010012},
		{a6_tail({0xff02}, {1}), 0x00020022},
		{a6_tail({0xfc00}, {1}), 0x000E0001},
		{a6_tail({0x2001, 0xdb8}, {1}), 0x000E0001},
		{a6_tail({0xfe80}, {1}), 0x00020021},
		{a6_tail({0xfec0}, {1}), 0x00050041},
		{a6_tail({0x0100}, {1}), 0x000E2000},
	};
	for (const auto &c : cases) {
		char buf[64];
		snprintf(buf, sizeof(buf), "%04x:...:%04x", ntohs(c.a.s6_addr16[0]), ntohs(c.a.s6_addr16[7]));
		EXPECT_EQ(__ipv6_addr_type(&c.a), c.type) << buf;
	}
}

TEST(Ipv6InterfaceId, FromEthernetAddressesAndIsatap)
{
	net_device d{};
	d.type = ARPHRD_ETHER;
	d.addr_len = 6;
	u8 hw[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	d.dev_addr = hw;
	const struct {
		unsigned short dev_id;
		std::array<u8, 8> eui;
	} cases[] = {
		{0, {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}},
		{0x0102, {0x00, 0x11, 0x22, 0x01, 0x02, 0x33, 0x44, 0x55}},
	};
	for (const auto &c : cases) {
		d.dev_id = c.dev_id;
		std::array<u8, 8> eui{};
		ASSERT_EQ(ipv6_generate_eui64(eui.data(), &d), 0);
		EXPECT_EQ(eui, c.eui) << c.dev_id;
	}
	d.addr_len = 4;
	u8 eui[8];
	EXPECT_EQ(ipv6_generate_eui64(eui, &d), -1);
	d.type = ARPHRD_LOOPBACK;
	EXPECT_EQ(ipv6_generate_eui64(eui, &d), -1);

	EXPECT_EQ(__ipv6_isatap_ifid(eui, htonl(0xC0A80101)), 0);  // 192.168.1.1
	EXPECT_EQ(eui[0], 0x00);
	EXPECT_EQ(__ipv6_isatap_ifid(eui, htonl(0x08080808)), 0);  // 8.8.8.8
	EXPECT_EQ(eui[0], 0x02);
	EXPECT_EQ(eui[2], 0x5E);
	EXPECT_EQ(eui[3], 0xFE);
	EXPECT_EQ(__ipv6_isatap_ifid(eui, 0), -1);
}

TEST(Ipv6NdiscMap, SolicitedNodeGroupOnEthernet)
{
	net_device d{};
	d.type = ARPHRD_ETHER;
	d.addr_len = 6;
	in6_addr group = a6_tail({0xff02}, {0x0001, 0xff12, 0x3456});
	char buf[6];
	ASSERT_EQ(ndisc_mc_map(&group, buf, &d, 0), 0);
	const u8 want[6] = {0x33, 0x33, 0xff, 0x12, 0x34, 0x56};
	EXPECT_EQ(memcmp(buf, want, 6), 0);
}

TEST(Ipv6NdiscOptions, MalformedOptionsRefuseTheMessage)
{
	const struct {
		const char *name;
		std::vector<u8> opts;
		bool valid;
	} cases[] = {
		{"none", {}, true},
		{"source address", lladdr_opt(1, peer_mac), true},
		{"length 0", {1, 0, 0, 0, 0, 0, 0, 0}, false},
		{"beyond the end", {1, 2, 0, 0, 0, 0, 0, 0}, false},
		{"a single byte", {1}, false},
		{"unknown type skipped", {200, 1, 0, 0, 0, 0, 0, 0}, true},
	};
	for (const auto &c : cases) {
		u8 buf[64];
		memcpy(buf, c.opts.data(), c.opts.size());
		ndisc_options o;
		EXPECT_EQ(ndisc_parse_options(buf, (int)c.opts.size(), &o) != nullptr, c.valid) << c.name;
	}
}

// Records: ::1 only on loopback, one address per device, the list ordered by scope.
TEST_F(Ipv6HostsTest, AddressRecordsRefuseAndOrder)
{
	inet6_dev *idev = __in6_dev_get(dev);
	ASSERT_NE(idev, nullptr);
	inet6_ifaddr *bad = ipv6_add_addr(idev, &in6addr_loopback, 128, IFA_HOST, IFA_F_PERMANENT);
	EXPECT_EQ(PTR_ERR(bad), -EADDRNOTAVAIL);
	in6_addr global = a6_tail({0x2001, 0xdb8}, {1});
	inet6_ifaddr *g = ipv6_add_addr(idev, &global, 64, IFA_GLOBAL, IFA_F_PERMANENT);
	ASSERT_FALSE(IS_ERR(g));
	EXPECT_EQ(PTR_ERR(ipv6_add_addr(idev, &global, 64, IFA_GLOBAL, IFA_F_PERMANENT)), -EEXIST);
	in6_addr ll2 = a6_tail({0xfe80}, {0x99});
	inet6_ifaddr *l2 = ipv6_add_addr(idev, &ll2, 64, IFA_LINK, IFA_F_PERMANENT);
	ASSERT_FALSE(IS_ERR(l2));
	std::vector<in6_addr> order;
	for (inet6_ifaddr *ifp = idev->addr_list; ifp; ifp = ifp->if_next)
		order.push_back(ifp->addr);
	ASSERT_EQ(order.size(), 3u);
	EXPECT_TRUE(ipv6_addr_equal(&order[0], &global));
	EXPECT_TRUE(ipv6_addr_equal(&order[1], &ll2));  // the newer link-local first
	in6_addr first_ll = linklocal();
	EXPECT_TRUE(ipv6_addr_equal(&order[2], &first_ll));
	ipv6_del_addr(g);
	ipv6_del_addr(l2);
}

// Anycast addresses are counted by their users and answered for while held.
// The address listeners hear of every address a device loses when it goes down, as they heard
// of it when it came.
TEST_F(Ipv6HostsTest, AddressListenersHearOfTheAddressesADeviceLosesGoingDown)
{
	settle(linklocal());
	static std::vector<std::pair<unsigned long, in6_addr>> heard;
	heard.clear();
	notifier_block listener = {[](notifier_block *, unsigned long event, void *ptr) {
					   heard.emplace_back(event, ((inet6_ifaddr *)ptr)->addr);
					   return NOTIFY_DONE;
				   },
				   nullptr, 0};
	ASSERT_EQ(register_inet6addr_notifier(&listener), 0);
	rtnl_lock();
	ASSERT_EQ(dev_change_flags(dev, dev->flags & ~IFF_UP), 0);
	ASSERT_EQ(dev_change_flags(dev, dev->flags | IFF_UP), 0);
	rtnl_unlock();
	unregister_inet6addr_notifier(&listener);
	in6_addr ll = linklocal();
	ASSERT_EQ(heard.size(), 2u);
	EXPECT_EQ(heard[0].first, (unsigned long)NETDEV_DOWN);
	EXPECT_TRUE(ipv6_addr_equal(&heard[0].second, &ll));
	EXPECT_EQ(heard[1].first, (unsigned long)NETDEV_UP);
	EXPECT_TRUE(ipv6_addr_equal(&heard[1].second, &ll));
}

TEST_F(Ipv6HostsTest, AnycastEntriesAreCounted)
{
	in6_addr ac = a6_tail({0x2001, 0xdb8, 0, 7}, {0});
	EXPECT_EQ(ipv6_dev_ac_dec(dev, &ac), -ENOENT);
	ASSERT_EQ(ipv6_dev_ac_inc(dev, &ac), 0);
	ASSERT_EQ(ipv6_dev_ac_inc(dev, &ac), 0);
	inet6_dev *idev = __in6_dev_get(dev);
	ASSERT_NE(idev->ac_list, nullptr);
	EXPECT_EQ(idev->ac_list->aca_users, 2);
	EXPECT_EQ(idev->ac_list->aca_next, nullptr);
	EXPECT_TRUE(ipv6_chk_acast_addr(&init_net, dev, &ac));
	EXPECT_TRUE(ipv6_chk_acast_addr(&init_net, nullptr, &ac));
	in6_addr solicited;
	addrconf_addr_solict_mult(&ac, &solicited);
	EXPECT_TRUE(ipv6_chk_mcast_addr(dev, &solicited, nullptr));
	EXPECT_EQ(ipv6_dev_ac_dec(dev, &ac), 0);
	EXPECT_TRUE(ipv6_chk_acast_dev(dev, &ac));
	EXPECT_EQ(ipv6_dev_ac_dec(dev, &ac), 0);
	EXPECT_FALSE(ipv6_chk_acast_dev(dev, &ac));
	EXPECT_FALSE(ipv6_chk_mcast_addr(dev, &solicited, nullptr));
	EXPECT_EQ(idev->ac_list, nullptr);
}

// Up: detection of the link-local address sends one probe from ::, then the address is valid
// and three router solicitations follow at 4 s intervals.
TEST_F(Ipv6HostsTest, DetectionThenRouterSolicitations)
{
	in6_addr ll = linklocal();
	inet6_ifaddr *ifp = find(ll);
	ASSERT_NE(ifp, nullptr);
	EXPECT_TRUE(ifp->flags & IFA_F_TENTATIVE);
	EXPECT_FALSE(ipv6_chk_addr(&init_net, &ll, dev, 1));
	fire(&ifp->timer);
	std::vector<frame> ns = of_type(take_sent(), NDISC_NEIGHBOUR_SOLICITATION);
	ASSERT_EQ(ns.size(), 1u);
	in6_addr solicited = a6_tail({0xff02}, {0x0001, 0xff00, 0x0010});
	EXPECT_TRUE(ipv6_addr_any(&ns[0].saddr));
	EXPECT_TRUE(ipv6_addr_equal(&ns[0].daddr, &solicited));
	EXPECT_EQ(ns[0].hop_limit, 255);
	EXPECT_EQ(ns[0].icmp.size(), 24u);  // no source link-layer option from ::
	EXPECT_EQ(memcmp(ns[0].icmp.data() + 8, ll.s6_addr, 16), 0);
	const mac group_mac = {0x33, 0x33, 0xff, 0x00, 0x00, 0x10};
	EXPECT_EQ(ns[0].eth_dst, group_mac);
	EXPECT_TRUE(ifp->flags & IFA_F_TENTATIVE);

	unsigned long before = jiffies;
	fire(&ifp->timer);  // no more probes: valid
	EXPECT_EQ(jiffies - before, (unsigned long)HZ);  // one retransmission time after the probe
	EXPECT_FALSE(ifp->flags & IFA_F_TENTATIVE);
	EXPECT_TRUE(ipv6_chk_addr(&init_net, &ll, dev, 1));
	std::vector<unsigned long> rs_times;
	std::vector<frame> rs = of_type(take_sent(), NDISC_ROUTER_SOLICITATION);
	ASSERT_EQ(rs.size(), 1u);
	rs_times.push_back((unsigned long)jiffies);
	in6_addr routers = a6_tail({0xff02}, {2});
	EXPECT_TRUE(ipv6_addr_equal(&rs[0].daddr, &routers));
	EXPECT_TRUE(ipv6_addr_equal(&rs[0].saddr, &ll));
	EXPECT_EQ(rs[0].icmp.size(), 16u);  // with the source link-layer option
	while (timer_pending(&ifp->timer)) {
		fire(&ifp->timer);
		if (!of_type(take_sent(), NDISC_ROUTER_SOLICITATION).empty())
			rs_times.push_back((unsigned long)jiffies);
	}
	ASSERT_EQ(rs_times.size(), 3u);
	EXPECT_EQ(rs_times[1] - rs_times[0], 4ul * HZ);
	EXPECT_EQ(rs_times[2] - rs_times[1], 4ul * HZ);
	in6_ifa_put(ifp);
}

// The messages the host sends on its own answer to the IPsec policies like any other: a policy
// refusing ICMPv6 keeps the detection probe and the listener report in.
TEST_F(Ipv6HostsTest, IpsecPoliciesRefuseDiscoveryAndListenerMessagesToo)
{
	inet6_ifaddr *ifp = find(linklocal());
	ASSERT_NE(ifp, nullptr);
	inet6_dev *idev = __in6_dev_get(dev);
	const in6_addr group = a6_tail({0xff02}, {0x99}), mld_routers = a6_tail({0xff02}, {0x16});
	auto reports = [&](const std::vector<frame> &out) {
		return std::count_if(out.begin(), out.end(),
				     [&](const frame &f) { return ipv6_addr_equal(&f.daddr, &mld_routers); });
	};
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &group), 0);
	xfrm_policy *pol = insert_policy(XFRM_POLICY_OUT, NEXTHDR_ICMP, XFRM_POLICY_BLOCK);
	fire(&ifp->timer);
	ASSERT_TRUE(timer_pending(&idev->mc_ifc_timer));
	fire(&idev->mc_ifc_timer);
	std::vector<frame> out = take_sent();
	EXPECT_TRUE(of_type(out, NDISC_NEIGHBOUR_SOLICITATION).empty());
	EXPECT_EQ(reports(out), 0);
	remove_policy(XFRM_POLICY_OUT, pol);
	ASSERT_TRUE(timer_pending(&idev->mc_ifc_timer));
	fire(&idev->mc_ifc_timer);
	EXPECT_EQ(reports(take_sent()), 1);
	ipv6_dev_mc_dec(dev, &group);
	take_sent();
	in6_ifa_put(ifp);
}

TEST_F(Ipv6HostsTest, NoProbesMeansValidAtTheFirstTimer)
{
	rtnl_lock();
	dev_change_flags(dev, dev->flags & ~IFF_UP);
	__in6_dev_get(dev)->cnf.dad_transmits = 0;
	dev_change_flags(dev, dev->flags | IFF_UP);
	rtnl_unlock();
	take_sent();
	inet6_ifaddr *ifp = find(linklocal());
	ASSERT_NE(ifp, nullptr);
	fire(&ifp->timer);
	EXPECT_FALSE(ifp->flags & IFA_F_TENTATIVE);
	std::vector<frame> out = take_sent();
	EXPECT_TRUE(of_type(out, NDISC_NEIGHBOUR_SOLICITATION).empty());
	EXPECT_EQ(of_type(out, NDISC_ROUTER_SOLICITATION).size(), 1u);
	in6_ifa_put(ifp);
}

// In a container whose network is switched off nobody would answer the probes: the address is
// valid at once, and no solicitation for it leaves.
TEST_F(Ipv6HostsTest, SwitchedOffContainerSkipsDetection)
{
	static ve_struct off;
	off.disable_net = 1;
	rtnl_lock();
	dev_change_flags(dev, dev->flags & ~IFF_UP);
	dev->owner_env = &off;
	dev_change_flags(dev, dev->flags | IFF_UP);
	rtnl_unlock();
	inet6_ifaddr *ifp = find(linklocal());
	ASSERT_NE(ifp, nullptr);
	EXPECT_FALSE(ifp->flags & IFA_F_TENTATIVE);
	in6_addr ll = linklocal();
	EXPECT_TRUE(ipv6_chk_addr(&init_net, &ll, dev, 1));
	EXPECT_TRUE(of_type(take_sent(), NDISC_NEIGHBOUR_SOLICITATION).empty());
	in6_ifa_put(ifp);
	rtnl_lock();
	dev_change_flags(dev, dev->flags & ~IFF_UP);
	dev->owner_env = &ve0;
	rtnl_unlock();
}

// Solicitations for our valid address, as received.
TEST_F(Ipv6HostsTest, SolicitationsAreAnsweredOrDropped)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x20});
	in6_addr solicited = a6_tail({0xff02}, {0x0001, 0xff00, 0x0010});
	in6_addr all_nodes = a6_tail({0xff02}, {1});
	std::vector<u8> ns = cat({NDISC_NEIGHBOUR_SOLICITATION, 0, 0, 0, 0, 0, 0, 0}, bytes_of(ll));
	const struct {
		const char *name;
		in6_addr src, dst;
		std::vector<u8> msg;
		u8 hop_limit;
		bool answered;
		in6_addr answer_to;
		u8 flags;  // router, solicited, override
	} cases[] = {
		{"hop limit 254", peer, solicited, cat(ns, lladdr_opt(1, peer_mac)), 254, false, {}, 0},
		{"probe with a source option", in6addr_any, solicited, cat(ns, lladdr_opt(1, peer_mac)), 255, false, {}, 0},
		{"probe not to the solicited group", in6addr_any, all_nodes, ns, 255, false, {}, 0},
		{"probe for our address", in6addr_any, solicited, ns, 255, true, all_nodes, ND_NA_OVERRIDE},
		{"from a neighbour", peer, solicited, cat(ns, lladdr_opt(1, peer_mac)), 255, true, peer,
		 ND_NA_SOLICITED | ND_NA_OVERRIDE},
		{"unicast from a neighbour", peer, ll, cat(ns, lladdr_opt(1, peer_mac)), 255, true, peer, ND_NA_SOLICITED},
	};
	for (const auto &c : cases) {
		receive(c.src, c.dst, c.msg, c.hop_limit);
		std::vector<frame> na = of_type(take_sent(), NDISC_NEIGHBOUR_ADVERTISEMENT);
		ASSERT_EQ(na.size(), c.answered ? 1u : 0u) << c.name;
		if (!c.answered)
			continue;
		EXPECT_TRUE(ipv6_addr_equal(&na[0].daddr, &c.answer_to)) << c.name;
		EXPECT_TRUE(ipv6_addr_equal(&na[0].saddr, &ll)) << c.name;
		EXPECT_EQ(na[0].hop_limit, 255) << c.name;
		EXPECT_EQ(na[0].icmp[4], c.flags) << c.name;
		EXPECT_EQ(memcmp(na[0].icmp.data() + 8, ll.s6_addr, 16), 0) << c.name;
	}
	// The neighbour that asked is known now, at its link-layer address.
	neighbour *n = neigh_lookup(&nd_tbl, &peer, dev);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(memcmp(n->ha, peer_mac.data(), 6), 0);
	EXPECT_TRUE(n->nud_state & NUD_VALID);
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
}

// A packet to a host on the link takes a host clone of the on-link route, with the host's own
// entry: it waits there until a solicitation resolves it, then leaves to the host's link-layer
// address.
TEST_F(Ipv6HostsTest, PacketsToAHostOnTheLinkResolveItsEntry)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x22});
	flowi fl = {};
	fl.oif = dev->ifindex;
	memcpy(fl.nl_u.ip6_u.daddr, peer.s6_addr, 16);
	memcpy(fl.nl_u.ip6_u.saddr, ll.s6_addr, 16);
	dst_entry *dst = ip6_route_output(&init_net, nullptr, &fl);
	ASSERT_EQ(dst->error, 0);
	EXPECT_TRUE(((rt6_info *)dst)->rt6i_flags & RTF_CACHE);
	ASSERT_NE(dst->neighbour, nullptr);
	EXPECT_EQ(memcmp(dst->neighbour->primary_key, peer.s6_addr, 16), 0);
	sk_buff *skb = alloc_skb(64 + 40, GFP_ATOMIC);
	skb_reserve(skb, 64);
	auto *h = (ipv6hdr *)skb_put(skb, 40);
	memset(h, 0, 40);
	h->version = 6;
	h->nexthdr = NEXTHDR_NONE;
	h->hop_limit = 64;
	h->saddr = ll;
	h->daddr = peer;
	skb->network_header = skb->data;
	skb->protocol = htons(ETH_P_IPV6);
	skb_dst_set(skb, dst);
	local_bh_disable();
	EXPECT_EQ(dst_output(skb), 0);
	local_bh_enable();
	neighbour *n = neigh_lookup(&nd_tbl, &peer, dev);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	fire(&n->timer);  // the first solicitation
	neigh_release(n);
	std::vector<frame> ns = of_type(take_sent(), NDISC_NEIGHBOUR_SOLICITATION);
	ASSERT_EQ(ns.size(), 1u);
	EXPECT_EQ(memcmp(ns[0].icmp.data() + 8, peer.s6_addr, 16), 0);

	receive(peer, ll,
		cat(cat({NDISC_NEIGHBOUR_ADVERTISEMENT, 0, 0, 0, ND_NA_SOLICITED | ND_NA_OVERRIDE, 0, 0, 0}, bytes_of(peer)),
		    lladdr_opt(2, peer_mac)));
	std::vector<frame> out = take_sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].eth_dst, peer_mac);
	EXPECT_TRUE(ipv6_addr_equal(&out[0].daddr, &peer));
	neigh_ifdown(&nd_tbl, dev);
}

// A probe for our tentative address: the permanent address stays, tentative and failed.
TEST_F(Ipv6HostsTest, ProbeForATentativeAddressFailsDetection)
{
	in6_addr ll = linklocal();
	in6_addr solicited = a6_tail({0xff02}, {0x0001, 0xff00, 0x0010});
	receive(in6addr_any, solicited, cat({NDISC_NEIGHBOUR_SOLICITATION, 0, 0, 0, 0, 0, 0, 0}, bytes_of(ll)));
	inet6_ifaddr *ifp = find(ll);
	ASSERT_NE(ifp, nullptr);
	EXPECT_EQ(ifp->flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED), IFA_F_TENTATIVE | IFA_F_DADFAILED);
	EXPECT_FALSE(timer_pending(&ifp->timer));
	EXPECT_TRUE(of_type(take_sent(), NDISC_NEIGHBOUR_ADVERTISEMENT).empty());
	EXPECT_NE(host_log().find(std::string(dev->name) + ": IPv6 duplicate address fe80::ff:fe00:10 detected!\n"),
		  std::string::npos)
		<< host_log();
	in6_ifa_put(ifp);
}

// Advertisements: one solicited to a group is dropped, a solicited unicast one makes the
// entry reachable.
TEST_F(Ipv6HostsTest, AdvertisementsUpdateEntries)
{
	settle(linklocal());
	in6_addr peer = a6_tail({0xfe80}, {0x21});
	neighbour *n = neigh_create(&nd_tbl, &peer, dev);
	ASSERT_FALSE(IS_ERR(n));
	std::vector<u8> na = cat(cat({NDISC_NEIGHBOUR_ADVERTISEMENT, 0, 0, 0, ND_NA_SOLICITED | ND_NA_OVERRIDE, 0, 0, 0},
				     bytes_of(peer)),
				 lladdr_opt(2, peer_mac));
	receive(peer, a6_tail({0xff02}, {1}), na);
	EXPECT_FALSE(n->nud_state & NUD_VALID);
	receive(peer, linklocal(), na);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	EXPECT_EQ(memcmp(n->ha, peer_mac.data(), 6), 0);
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
}

// A router advertisement: the default route through the router, the link's parameters, and
// the prefix's address.
class Ipv6RaTest : public Ipv6HostsTest {
protected:
	std::vector<u8> ra(u16 lifetime, u32 reachable_ms, u32 retrans_ms, std::vector<u8> opts, u8 hop_limit = 64)
	{
		std::vector<u8> m = {NDISC_ROUTER_ADVERTISEMENT, 0, 0, 0, hop_limit, 0, (u8)(lifetime >> 8), (u8)lifetime};
		m = cat(m, be32_bytes(reachable_ms));
		m = cat(m, be32_bytes(retrans_ms));
		return cat(m, opts);
	}
	void advertise(std::vector<u8> m) { receive(router, a6_tail({0xff02}, {1}), m); }
	rt6_info *default_route()
	{
		fib6_table *tb = fib6_get_table(&init_net, RT6_TABLE_MAIN);
		fib6_node *fn = fib6_locate(&tb->tb6_root, &in6addr_any, 0, nullptr, 0);
		for (rt6_info *rt = fn ? fn->leaf : nullptr; rt; rt = (rt6_info *)rt->dst.next)
			if (rt->dst.dev == dev && ipv6_addr_equal(&rt->rt6i_gateway, &router))
				return rt;
		return nullptr;
	}
	// The device's /64 route to prefix in the main table; none.
	rt6_info *prefix_route(const in6_addr &pfx)
	{
		fib6_table *tb = fib6_get_table(&init_net, RT6_TABLE_MAIN);
		fib6_node *fn = fib6_locate(&tb->tb6_root, &pfx, 64, nullptr, 0);
		for (rt6_info *rt = fn ? fn->leaf : nullptr; rt; rt = (rt6_info *)rt->dst.next)
			if (rt->dst.dev == dev)
				return rt;
		return nullptr;
	}
	// Up or down, then the destination collector frees what nothing holds any more.
	void set_up(bool up)
	{
		rtnl_lock();
		dev_change_flags(dev, up ? dev->flags | IFF_UP : dev->flags & ~IFF_UP);
		rtnl_unlock();
		take_sent();
		dst_gc_task(nullptr);
	}
	in6_addr router = a6_tail({0xfe80}, {1});
	in6_addr prefix = a6({0x2001, 0xdb8, 0, 1});
	in6_addr slaac = a6_tail({0x2001, 0xdb8, 0, 1}, {0x0000, 0x00ff, 0xfe00, 0x0010});
};

TEST_F(Ipv6RaTest, DefaultRouteAndLinkParameters)
{
	settle(linklocal());
	// The largest reachable time taken: its ticks need more than 32 bits on the way.
	advertise(ra(1800, 2863310999u, 10, lladdr_opt(1, peer_mac)));
	rt6_info *rt = default_route();
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt6i_flags & (RTF_GATEWAY | RTF_DEFAULT | RTF_ADDRCONF | RTF_EXPIRES),
		  (u32)(RTF_GATEWAY | RTF_DEFAULT | RTF_ADDRCONF | RTF_EXPIRES));
	EXPECT_EQ(rt->dst.expires - jiffies, 1800ul * HZ);
	neigh_parms *p = __in6_dev_get(dev)->nd_parms;
	EXPECT_EQ(p->base_reachable_time, (int)(2863310999ull * HZ / 1000));
	EXPECT_EQ(p->retrans_time, HZ / 10);  // 10 ms raised to the floor
	EXPECT_TRUE(__in6_dev_get(dev)->if_flags & IF_RA_RCVD);
	// One more than the largest is not taken; nor is 0.
	advertise(ra(1800, 2863311000u, 0, {}));
	EXPECT_EQ(p->base_reachable_time, (int)(2863310999ull * HZ / 1000));
	advertise(ra(0, 0, 0, {}));  // lifetime 0: the router is gone
	EXPECT_EQ(default_route(), nullptr);
	p->base_reachable_time = 30 * HZ;
	p->retrans_time = HZ;
	neigh_ifdown(&nd_tbl, dev);
}

// The receive path's node-type mark: an advertisement from a host is dropped whole; one from
// a router that is no default only refreshes the sender's entry and adds its more-specific
// routes, never a default route, an address, the link's MTU or hop limit.
TEST_F(Ipv6RaTest, AdvertisementsMarkedAsFromAHostOrANoDefaultRouter)
{
	settle(linklocal());
	inet6_dev *idev = __in6_dev_get(dev);
	idev->cnf.accept_ra_rt_info_max_plen = 64;
	auto route_info = [](u8 plen, const in6_addr &p) {
		return cat({ND_OPT_ROUTE_INFO, 3, plen, 0, 0, 0, 2, 0x58}, bytes_of(p));
	};
	in6_addr specific = a6({0x2001, 0xdb8, 0x99});
	std::vector<u8> opts = cat(cat(cat(cat(lladdr_opt(1, peer_mac), route_info(48, specific)),
					   route_info(0, in6addr_any)),
				       prefix_opt(prefix, 64, 0xC0, 600, 300)),
				   cat({ND_OPT_MTU, 1, 0, 0}, be32_bytes(1400)));
	int mtu6 = idev->cnf.mtu6, hop_limit = idev->cnf.hop_limit;
	auto info_route = [&](const in6_addr &p, int plen) {
		rt6_info *rt = rt6_get_route_info(&init_net, &p, plen, &router, dev->ifindex);
		if (rt)
			dst_release(&rt->dst);
		return rt != nullptr;
	};

	receive(router, a6_tail({0xff02}, {1}), ra(1800, 0, 0, opts, 7), 255, false, NDISC_NODETYPE_HOST);
	EXPECT_EQ(neigh_lookup(&nd_tbl, &router, dev), nullptr) << "from a host: not even the entry";
	EXPECT_FALSE(info_route(specific, 48));

	receive(router, a6_tail({0xff02}, {1}), ra(1800, 0, 0, opts, 7), 255, false, NDISC_NODETYPE_NODEFAULT);
	neighbour *n = neigh_lookup(&nd_tbl, &router, dev);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_STALE);
	EXPECT_EQ(memcmp(n->ha, peer_mac.data(), 6), 0);
	neigh_release(n);
	EXPECT_TRUE(info_route(specific, 48));
	EXPECT_FALSE(info_route(in6addr_any, 0)) << "a default route by route information";
	EXPECT_EQ(default_route(), nullptr);
	EXPECT_EQ(find(slaac), nullptr);
	EXPECT_EQ(idev->cnf.mtu6, mtu6);
	EXPECT_EQ(idev->cnf.hop_limit, hop_limit);
	EXPECT_FALSE(idev->if_flags & IF_RA_RCVD);
	idev->cnf.accept_ra_rt_info_max_plen = 0;
	neigh_ifdown(&nd_tbl, dev);
}

// Prefix lifetimes: the option's own, then an update under the two-hour rule.
// Each recursive DNS server option of an advertisement reaches the listeners of user options
// as a notice of its own: the option as it came, with the router's address.
TEST_F(Ipv6RaTest, DnsServerOptionsReachListenersOneByOne)
{
	settle(linklocal());
	int fd = user_socket(NETLINK_ROUTE);
	sockaddr_nl groups = {AF_NETLINK, 0, 0, 1u << (RTNLGRP_ND_USEROPT - 1)};
	ASSERT_EQ(sys_bind(fd, (sockaddr *)&groups, sizeof(groups)), 0);
	const in6_addr servers[2] = {a6_tail({0x2001, 0xdb8}, {0x53}), a6_tail({0x2001, 0xdb8}, {0x54})};
	std::vector<u8> opts;
	for (const in6_addr &s : servers)
		opts = cat(cat(opts, cat({ND_OPT_RDNSS, 3, 0, 0}, be32_bytes(600))), bytes_of(s));
	advertise(ra(0, 0, 0, opts));
	for (const in6_addr &s : servers) {
		std::vector<unsigned char> notice = NetlinkWorld::receive(fd);
		ASSERT_GE(notice.size(), NLMSG_HDRLEN + 16 + 24u);
		nlmsghdr h;
		memcpy(&h, notice.data(), sizeof(h));
		EXPECT_EQ(h.nlmsg_type, RTM_NEWNDUSEROPT);
		const unsigned char *msg = notice.data() + NLMSG_HDRLEN;
		EXPECT_EQ(msg[0], AF_INET6);
		EXPECT_EQ(msg[2] | msg[3] << 8, 24);  // the option's length
		EXPECT_EQ(msg[8], NDISC_ROUTER_ADVERTISEMENT);
		EXPECT_EQ(msg[16], ND_OPT_RDNSS);
		EXPECT_EQ(memcmp(msg + 16 + 8, s.s6_addr, 16), 0);
		auto tb = attrs_of(notice, 16 + 24, 1);
		ASSERT_EQ(tb[1].size(), 16u);  // the source
		EXPECT_EQ(memcmp(tb[1].data(), router.s6_addr, 16), 0);
	}
	EXPECT_TRUE(NetlinkWorld::receive(fd).empty());
	sys_close(fd);
}

// A redirect from the current first hop sends the destination through the better router
// from then on (a dynamic host route); one from another router changes nothing, nor does one
// the receive path marked as from a host or a router that is no default, nor the same
// redirect again.
TEST_F(Ipv6RaTest, ARedirectFromTheFirstHopChangesTheRoute)
{
	settle(linklocal());
	advertise(ra(1800, 0, 0, lladdr_opt(1, peer_mac)));
	ASSERT_NE(default_route(), nullptr);
	in6_addr better = a6_tail({0xfe80}, {2}), dest = a6_tail({0x2001, 0xdb8, 0x77}, {1});
	auto redirect = [&](const in6_addr &from, u8 nodetype = NDISC_NODETYPE_UNSPEC) {
		receive(from, linklocal(),
			cat(cat(cat({NDISC_REDIRECT, 0, 0, 0, 0, 0, 0, 0}, bytes_of(better)), bytes_of(dest)),
			    lladdr_opt(2, peer_mac)),
			255, false, nodetype);
	};
	auto route_to_dest = [&]() {
		rt6_info *rt = rt6_lookup(&init_net, &dest, nullptr, 0, 0);
		EXPECT_NE(rt, nullptr);
		if (rt)
			dst_release(&rt->dst);
		return rt;
	};
	redirect(a6_tail({0xfe80}, {3}));
	EXPECT_EQ(route_to_dest(), default_route()) << "not the first hop: ignored";
	for (u8 mark : {NDISC_NODETYPE_HOST, NDISC_NODETYPE_NODEFAULT}) {
		redirect(router, mark);
		EXPECT_EQ(route_to_dest(), default_route()) << "marked " << (int)mark << ": ignored";
	}

	redirect(router);
	rt6_info *rt = route_to_dest();
	ASSERT_NE(rt, default_route());
	EXPECT_EQ(rt->rt6i_dst.plen, 128);
	EXPECT_EQ(rt->rt6i_flags & (RTF_DYNAMIC | RTF_CACHE | RTF_GATEWAY), (u32)(RTF_DYNAMIC | RTF_CACHE | RTF_GATEWAY));
	EXPECT_TRUE(ipv6_addr_equal(&rt->rt6i_gateway, &better));
	ASSERT_NE(rt->dst.neighbour, nullptr);
	EXPECT_EQ(memcmp(rt->dst.neighbour->primary_key, better.s6_addr, 16), 0);
	EXPECT_EQ(rt->dst.neighbour->nud_state, NUD_STALE);
	redirect(router);
	EXPECT_EQ(route_to_dest(), rt) << "the same redirect again";
	// The router going takes the clones below its route with it.
	advertise(ra(0, 0, 0, {}));
	EXPECT_EQ(rt6_lookup(&init_net, &dest, nullptr, 0, 0), nullptr);
	neigh_ifdown(&nd_tbl, dev);
}

// A router tells a sender on its link of the better first hop with the packet's start; a sender
// it reaches only through another router is no neighbour and is told nothing.
TEST_F(Ipv6RaTest, ARedirectGoesOnlyToASenderOnTheLink)
{
	settle(linklocal());
	advertise(ra(1800, 0, 0, lladdr_opt(1, peer_mac)));
	ASSERT_NE(default_route(), nullptr);
	in6_addr better = a6_tail({0xfe80}, {2}), dest = a6_tail({0x2001, 0xdb8, 0x77}, {1}), ll = linklocal();
	in6_addr sender = a6_tail({0xfe80}, {5});
	neighbour *n = reachable_neighbour(better), *to_sender = reachable_neighbour(sender);
	ASSERT_NE(n, nullptr);
	ASSERT_NE(to_sender, nullptr);
	const struct {
		const char *name;
		in6_addr src;
		size_t redirects;
	} cases[] = {
		{"on the link", sender, 1},
		{"behind the default router", a6_tail({0x2001, 0xdb8, 0x99}, {1}), 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sk_buff *skb = received_packet(c.src, dest, NEXTHDR_NONE, 16, 0);
		ndisc_send_redirect(skb, n, &better);
		kfree_skb(skb);
		std::vector<frame> got = of_type(take_sent(), NDISC_REDIRECT);
		ASSERT_EQ(got.size(), c.redirects);
		if (!c.redirects)
			continue;
		EXPECT_TRUE(ipv6_addr_equal(&got[0].daddr, &c.src));
		EXPECT_TRUE(ipv6_addr_equal(&got[0].saddr, &ll));
		EXPECT_EQ(got[0].hop_limit, 255);
		ASSERT_GE(got[0].icmp.size(), 8u + 32 + 8 + 8 + 56);
		EXPECT_EQ(memcmp(&got[0].icmp[8], better.s6_addr, 16), 0);
		EXPECT_EQ(memcmp(&got[0].icmp[24], dest.s6_addr, 16), 0);
		// The target's link address, then the redirected packet from its header on.
		EXPECT_EQ(got[0].icmp[40], ND_OPT_TARGET_LL_ADDR);
		EXPECT_EQ(memcmp(&got[0].icmp[42], peer_mac.data(), 6), 0);
		EXPECT_EQ(got[0].icmp[48], ND_OPT_REDIRECT_HDR);
		EXPECT_EQ(got[0].icmp[49], 8);  // 8 + the 56 bytes of the packet
		EXPECT_EQ(memcmp(&got[0].icmp[56 + 8], c.src.s6_addr, 16), 0);
	}
	neigh_release(n);
	neigh_release(to_sender);
	neigh_ifdown(&nd_tbl, dev);
}

TEST_F(Ipv6RaTest, PrefixLifetimes)
{
	settle(linklocal());
	advertise(ra(0, 0, 0, prefix_opt(prefix, 64, 0xC0, 50, 100)));  // preferred above valid
	EXPECT_EQ(find(slaac), nullptr);
	advertise(ra(0, 0, 0, prefix_opt(prefix, 48, 0xC0, 600, 300)));  // wrong length: no address
	EXPECT_EQ(find(slaac), nullptr);
	advertise(ra(0, 0, 0, prefix_opt(prefix, 225, 0xC0, 600, 300)));  // longer than an address
	EXPECT_EQ(find(slaac), nullptr);
	const struct {
		const char *name;
		u32 age;  // seconds since the previous advertisement
		u32 valid, preferred;
		bool updated;
		u32 want_valid, want_preferred;
	} cases[] = {
		{"new", 0, 3 * 3600 + 600, 3600, true, 3 * 3600 + 600, 3600},
		{"three hours left, 600 advertised", 600, 600, 300, true, 7200, 300},
		{"one hour left, a new preferred", 3600, 600, 200, true, 3600, 200},
		{"one hour left, the same preferred", 0, 600, 200, false, 3600, 200},
		{"longer than two hours", 60, 90000, 80000, true, 90000, 80000},
	};
	for (const auto &c : cases) {
		jiffies_64 = jiffies_64 + (u64)c.age * HZ;
		inet6_ifaddr *old = find(slaac);
		unsigned long old_tstamp = old ? old->tstamp : 0;
		if (old)
			in6_ifa_put(old);
		advertise(ra(0, 0, 0, prefix_opt(prefix, 64, 0xC0, c.valid, c.preferred)));
		inet6_ifaddr *ifp = find(slaac);
		ASSERT_NE(ifp, nullptr) << c.name;
		EXPECT_EQ(ifp->valid_lft, c.want_valid) << c.name;
		EXPECT_EQ(ifp->prefered_lft, c.want_preferred) << c.name;
		EXPECT_EQ(ifp->tstamp, c.updated ? (unsigned long)jiffies : old_tstamp) << c.name;
		in6_ifa_put(ifp);
	}
	// Once its valid lifetime is over the address goes at the next check.
	jiffies_64 = jiffies_64 + 90001ull * HZ;
	addrconf_verify(0);
	EXPECT_EQ(find(slaac), nullptr);
}

// A prefix route that leaves with its address, or with its advertised prefix, is freed: once
// the device is down, nothing it held is left holding the device.
TEST_F(Ipv6RaTest, PrefixRoutesThatGoLetGoOfTheDevice)
{
	const struct {
		const char *name;
		in6_addr prefix;
		bool advertised;  // else the prefix of the link-local address
	} cases[] = {
		{"the link-local address deleted", a6({0xfe80}), false},
		{"the on-link prefix withdrawn", prefix, true},
	};
	for (const auto &c : cases) {
		set_up(false);
		int down_refs = __atomic_load_n(&dev->refcnt.counter, __ATOMIC_SEQ_CST);
		set_up(true);
		settle(linklocal());
		if (c.advertised) {
			advertise(ra(0, 0, 0, prefix_opt(c.prefix, 64, 0x80, 600, 300)));
			ASSERT_NE(prefix_route(c.prefix), nullptr) << c.name;
			advertise(ra(0, 0, 0, prefix_opt(c.prefix, 64, 0x80, 0, 0)));
		} else {
			ipv6_del_addr(find(linklocal()));
		}
		EXPECT_EQ(prefix_route(c.prefix), nullptr) << c.name;
		set_up(false);
		EXPECT_EQ(__atomic_load_n(&dev->refcnt.counter, __ATOMIC_SEQ_CST), down_refs) << c.name;
		set_up(true);
	}
}

// A permanent address deleted while only an autoconfigured one keeps its prefix: the prefix
// route stays and expires with that address, whose valid lifetime is in seconds.
TEST_F(Ipv6RaTest, PrefixRouteOfADeletedAddressExpiresWithTheAutoconfiguredOne)
{
	settle(linklocal());
	advertise(ra(0, 0, 0, prefix_opt(prefix, 64, 0x40, 86400, 3600)));  // autonomous, not on-link
	inet6_ifaddr *autoconf = find(slaac);
	ASSERT_NE(autoconf, nullptr);
	in6_ifreq req{a6_tail({0x2001, 0xdb8, 0, 1}, {1}), 64, dev->ifindex};
	ASSERT_EQ(addrconf_add_ifaddr(&init_net, &req), 0);
	rt6_info *rt = prefix_route(prefix);
	ASSERT_NE(rt, nullptr);
	EXPECT_FALSE(rt->rt6i_flags & RTF_EXPIRES);
	jiffies_64 = jiffies_64 + 600ull * HZ;
	ASSERT_EQ(addrconf_del_ifaddr(&init_net, &req), 0);
	rt = prefix_route(prefix);
	ASSERT_NE(rt, nullptr);
	EXPECT_TRUE(rt->rt6i_flags & RTF_EXPIRES);
	EXPECT_EQ(rt->dst.expires, autoconf->tstamp + 86400ul * HZ);
	EXPECT_EQ(rt->dst.expires - jiffies, (86400ul - 600) * HZ);
	ipv6_del_addr(autoconf);
}

// Temporary addresses: made beside the public one with capped lifetimes, and made anew
// before they stop being preferred.
TEST_F(Ipv6RaTest, TemporaryAddressesAreRegenerated)
{
	settle(linklocal());
	inet6_dev *idev = __in6_dev_get(dev);
	idev->cnf.use_tempaddr = 1;
	advertise(ra(0, 0, 0, prefix_opt(prefix, 64, 0xC0, 2000000, 1000000)));
	inet6_ifaddr *pub = find(slaac);
	ASSERT_NE(pub, nullptr);
	inet6_ifaddr *tmp = idev->tempaddr_list;
	ASSERT_NE(tmp, nullptr);
	EXPECT_EQ(tmp->ifpub, pub);
	EXPECT_TRUE(tmp->flags & IFA_F_TEMPORARY);
	EXPECT_TRUE(ipv6_prefix_equal(&tmp->addr, &prefix, 64));
	EXPECT_EQ(memcmp(tmp->addr.s6_addr + 8, idev->rndid, 8), 0);
	EXPECT_EQ(tmp->valid_lft, 604800u);
	EXPECT_EQ(tmp->prefered_lft, 86400u - 600u);
	settle(tmp->addr);
	settle(slaac);
	in6_addr first = tmp->addr;
	// regen_advance is 5 × 1 × 1 s: the replacement comes 5 s before the end of preference.
	jiffies_64 = jiffies_64 + (u64)(86400 - 600 - 5) * HZ;
	addrconf_verify(0);
	inet6_ifaddr *next = idev->tempaddr_list;
	ASSERT_NE(next, nullptr);
	EXPECT_FALSE(ipv6_addr_equal(&next->addr, &first));
	EXPECT_EQ(next->ifpub, pub);
	in6_ifa_put(pub);
	while (idev->tempaddr_list) {
		inet6_ifaddr *t = idev->tempaddr_list;
		in6_ifa_hold(t);
		ipv6_del_addr(t);
	}
	inet6_ifaddr *p = find(slaac);
	if (p)
		ipv6_del_addr(p);
}

// ICMPv6: echo answered with the request's body; errors are at most 1280 bytes, never about
// an error, and limited per destination.
TEST_F(Ipv6HostsTest, EchoIsAnswered)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x22});
	neighbour *n = reachable_neighbour(peer);
	ASSERT_NE(n, nullptr);
	unsigned long in128 = icmp_msg(128), out129 = icmp_msg(256 + 129);
	std::vector<u8> echo = {ICMPV6_ECHO_REQUEST, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 'p', 'i', 'n', 'g'};
	receive(peer, ll, echo, 64);
	std::vector<frame> replies = of_type(take_sent(), ICMPV6_ECHO_REPLY);
	ASSERT_EQ(replies.size(), 1u);
	EXPECT_TRUE(ipv6_addr_equal(&replies[0].saddr, &ll));
	EXPECT_TRUE(ipv6_addr_equal(&replies[0].daddr, &peer));
	EXPECT_EQ(replies[0].eth_dst, peer_mac);
	ASSERT_EQ(replies[0].icmp.size(), echo.size());
	EXPECT_EQ(memcmp(replies[0].icmp.data() + 4, echo.data() + 4, echo.size() - 4), 0);
	in6_addr src = replies[0].saddr, dst = replies[0].daddr;
	EXPECT_EQ(csum_ipv6_magic(&src, &dst, (u32)echo.size(), NEXTHDR_ICMP,
				  csum_partial(replies[0].icmp.data(), (int)echo.size(), 0)),
		  0);
	EXPECT_EQ(icmp_msg(128), in128 + 1);
	EXPECT_EQ(icmp_msg(256 + 129), out129 + 1);
	// A bad checksum is counted as an input error and answered by nothing.
	unsigned long errs = snmp_fold_field((void **)init_net.mib.icmpv6_statistics, ICMP6_MIB_INERRORS);
	receive(peer, ll, echo, 64, true);
	EXPECT_TRUE(take_sent().empty());
	EXPECT_EQ(snmp_fold_field((void **)init_net.mib.icmpv6_statistics, ICMP6_MIB_INERRORS), errs + 1);
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
}

// An echo sent to all nodes is answered from the source address selection chooses for the
// asker: of two global addresses, the one that shares its prefix.
TEST_F(Ipv6HostsTest, EchoToAllNodesIsAnsweredFromTheSelectedSource)
{
	settle(linklocal());
	const in6_addr ours[] = {a6_tail({0x2001, 0xdb8, 1}, {0x10}), a6_tail({0x2001, 0xdb8, 2}, {0x10})};
	for (const in6_addr &a : ours) {
		in6_ifreq req{a, 64, dev->ifindex};
		ASSERT_EQ(addrconf_add_ifaddr(&init_net, &req), 0);
		settle(a);
	}
	in6_addr all_nodes = a6_tail({0xff02}, {1});
	std::vector<u8> echo = {ICMPV6_ECHO_REQUEST, 0, 0, 0, 0x12, 0x34, 0x00, 0x01};
	for (u16 net = 1; net <= 2; net++) {
		in6_addr peer = a6_tail({0x2001, 0xdb8, net}, {0x99});
		neighbour *n = reachable_neighbour(peer);
		ASSERT_NE(n, nullptr);
		receive(peer, all_nodes, echo, 64);
		std::vector<frame> replies = of_type(take_sent(), ICMPV6_ECHO_REPLY);
		ASSERT_EQ(replies.size(), 1u) << "asker in 2001:db8:" << net << "::/64";
		EXPECT_TRUE(ipv6_addr_equal(&replies[0].saddr, &ours[net - 1])) << "asker in 2001:db8:" << net << "::/64";
		EXPECT_TRUE(ipv6_addr_equal(&replies[0].daddr, &peer));
		neigh_release(n);
	}
	neigh_ifdown(&nd_tbl, dev);
	for (const in6_addr &a : ours) {
		in6_ifreq req{a, 64, dev->ifindex};
		EXPECT_EQ(addrconf_del_ifaddr(&init_net, &req), 0);
	}
}

// An echo sent to one of our anycast addresses is answered from a unicast source (an anycast
// address names no one host to answer from).
TEST_F(Ipv6HostsTest, EchoToAnAnycastAddressIsAnsweredFromAUnicastOne)
{
	settle(linklocal());
	const in6_addr mine = a6_tail({0x2001, 0xdb8, 3}, {0x10});
	in6_ifreq req{mine, 64, dev->ifindex};
	ASSERT_EQ(addrconf_add_ifaddr(&init_net, &req), 0);
	settle(mine);
	const in6_addr anycast = a6_tail({0x2001, 0xdb8, 3}, {0});
	ASSERT_EQ(ipv6_dev_ac_inc(dev, &anycast), 0);
	const in6_addr peer = a6_tail({0x2001, 0xdb8, 3}, {0x99});
	neighbour *n = reachable_neighbour(peer);
	ASSERT_NE(n, nullptr);
	std::vector<u8> echo = {ICMPV6_ECHO_REQUEST, 0, 0, 0, 0x12, 0x34, 0x00, 0x02};
	receive(peer, anycast, echo, 64);
	std::vector<frame> replies = of_type(take_sent(), ICMPV6_ECHO_REPLY);
	ASSERT_EQ(replies.size(), 1u);
	EXPECT_TRUE(ipv6_addr_equal(&replies[0].saddr, &mine));
	EXPECT_TRUE(ipv6_addr_equal(&replies[0].daddr, &peer));
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
	EXPECT_EQ(ipv6_dev_ac_dec(dev, &anycast), 0);
	EXPECT_EQ(addrconf_del_ifaddr(&init_net, &req), 0);
}

// An echo longer than the link's MTU is answered in fragments instead of being refused as
// too big to ourselves.
TEST_F(Ipv6HostsTest, LongEchoIsAnsweredInFragments)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x24});
	neighbour *n = reachable_neighbour(peer);
	ASSERT_NE(n, nullptr);
	std::vector<u8> echo(3008, 'e');
	echo[0] = ICMPV6_ECHO_REQUEST;
	echo[1] = 0;
	receive(peer, ll, echo, 64);
	std::vector<frame> out = take_sent();
	size_t pieces = 0;
	for (const frame &f : out)
		pieces += ipv6_addr_equal(&f.daddr, &peer) && f.icmp.empty();  // behind a fragment header
	EXPECT_EQ(pieces, 3u) << out.size() << " frames";
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
}

// Packet too big teaches routing the path MTU: the destination gets a host route with the
// smaller MTU and an expiry.
TEST_F(Ipv6HostsTest, PacketTooBigLowersThePathMtu)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr router = a6_tail({0xfe80}, {0x25}), far = a6_tail({0xfe80}, {0x26});
	std::vector<u8> ptb = {ICMPV6_PKT_TOOBIG, 0, 0, 0, 0, 0, 0x05, 0x00};  // MTU 1280
	std::vector<u8> orig(48, 0);
	auto *h = (ipv6hdr *)orig.data();
	h->version = 6;
	h->nexthdr = NEXTHDR_UDP;
	h->hop_limit = 64;
	h->payload_len = htons(8);
	h->saddr = ll;
	h->daddr = far;
	ptb.insert(ptb.end(), orig.begin(), orig.end());
	receive(router, ll, ptb, 64);
	take_sent();
	rt6_info *rt = rt6_lookup(&init_net, &far, &ll, dev->ifindex, 0);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->dst.metrics[RTAX_MTU - 1], 1280u);
	EXPECT_EQ(rt->rt6i_dst.plen, 128);
	EXPECT_TRUE(rt->rt6i_flags & RTF_EXPIRES);
	ip6_del_rt(rt);
}

// A packet from a mobile node carries its home address in a destination option: the error
// about it goes to the home address, not to the care-of source.
TEST_F(Ipv6HostsTest, AnErrorGoesToTheHomeAddressOfAMobileSender)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr care_of = a6_tail({0xfe80}, {0x27}), home = a6_tail({0xfe80}, {0x28});
	neighbour *n1 = reachable_neighbour(care_of), *n2 = reachable_neighbour(home);
	ASSERT_NE(n1, nullptr);
	ASSERT_NE(n2, nullptr);
	sk_buff *skb = received_packet(care_of, ll, NEXTHDR_DEST, 24 + 8, NEXTHDR_UDP);
	u8 *opts = skb->network_header + 40;
	opts[1] = 2;  // 24 bytes
	opts[2] = 1;  // PadN of 2 bytes puts the option at 8n + 6
	opts[3] = 2;
	opts[6] = IPV6_TLV_HAO;
	opts[7] = 16;
	memcpy(opts + 8, home.s6_addr, 16);
	IP6CB(skb)->dsthao = 40;
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, dev);
	kfree_skb(skb);
	std::vector<frame> out = of_type(take_sent(), ICMPV6_DEST_UNREACH);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_TRUE(ipv6_addr_equal(&out[0].daddr, &home));
	// The quoted packet is the swapped one: its source is the home address.
	ASSERT_GE(out[0].icmp.size(), 8u + 40u);
	EXPECT_EQ(memcmp(out[0].icmp.data() + 8 + 8, home.s6_addr, 16), 0);
	neigh_release(n1);
	neigh_release(n2);
	neigh_ifdown(&nd_tbl, dev);
}

TEST_F(Ipv6HostsTest, ErrorsFitTheMinimumMtuAndAreLimited)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x23});
	neighbour *n = reachable_neighbour(peer);
	ASSERT_NE(n, nullptr);
	auto offending = [&](u8 nexthdr, const in6_addr &dst, int len, u8 first) {
		return received_packet(peer, dst, nexthdr, len, first);
	};
	const struct {
		const char *name;
		u8 nexthdr, first;
		bool multicast;
		int type;
		bool sent;
	} cases[] = {
		{"port unreachable", NEXTHDR_UDP, 0, false, ICMPV6_DEST_UNREACH, true},
		{"about an error", NEXTHDR_ICMP, ICMPV6_DEST_UNREACH, false, ICMPV6_DEST_UNREACH, false},
		{"about an echo", NEXTHDR_ICMP, ICMPV6_ECHO_REQUEST, false, ICMPV6_PARAMPROB, true},
		{"to a group", NEXTHDR_UDP, 0, true, ICMPV6_DEST_UNREACH, false},
		{"too big to a group", NEXTHDR_UDP, 0, true, ICMPV6_PKT_TOOBIG, true},
	};
	for (const auto &c : cases) {
		jiffies_64 = jiffies_64 + 10ull * HZ;  // a full bucket each time
		sk_buff *skb = offending(c.nexthdr, c.multicast ? a6_tail({0xff02}, {1}) : ll, 1400, c.first);
		icmpv6_send(skb, c.type, 0, 0, dev);
		kfree_skb(skb);
		std::vector<frame> out = of_type(take_sent(), (u8)c.type);
		ASSERT_EQ(out.size(), c.sent ? 1u : 0u) << c.name;
		if (c.sent) {
			EXPECT_EQ(40u + out[0].icmp.size(), (unsigned)IPV6_MIN_MTU) << c.name;
		}
	}
	// A burst of errors to one peer: the bucket gives a few, then one per interval.
	jiffies_64 = jiffies_64 + 10ull * HZ;
	int burst = 0;
	for (int i = 0; i < 20; i++) {
		sk_buff *skb = offending(NEXTHDR_UDP, ll, 100, 0);
		icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, dev);
		kfree_skb(skb);
		burst += (int)of_type(take_sent(), ICMPV6_DEST_UNREACH).size();
	}
	EXPECT_GT(burst, 0);
	EXPECT_LT(burst, 20);
	jiffies_64 = jiffies_64 + (u64)HZ;
	sk_buff *skb = offending(NEXTHDR_UDP, ll, 100, 0);
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, dev);
	kfree_skb(skb);
	EXPECT_EQ(of_type(take_sent(), ICMPV6_DEST_UNREACH).size(), 1u);
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
}

// The registered entry holding data under the given name, found as the sysctl tree holds it.
ctl_table *entry_in(ctl_table *t, const void *data, const char *name)
{
	for (; t && (t->procname || t->ctl_name); t++) {
		ctl_table *found = t->child ? entry_in(t->child, data, name) : nullptr;
		if (found)
			return found;
		if (!t->child && t->data == data && t->procname && !strcmp(t->procname, name))
			return t;
	}
	return nullptr;
}
ctl_table *registered_entry(const void *data, const char *name)
{
	for (ctl_table_header *h = sysctl_head_next(nullptr); h; h = sysctl_head_next(h)) {
		ctl_table *found = entry_in(h->ctl_table_arg, data, name);
		if (found) {
			sysctl_head_finish(h);
			return found;
		}
	}
	return nullptr;
}

std::string sysctl_text(ctl_table *t, const char *value = nullptr)
{
	std::string buf = value ? value : std::string(32, '\0');
	size_t len = buf.size();
	loff_t pos = 0;
	EXPECT_EQ(t->proc_handler(t, value != nullptr, buf.data(), &len, &pos), 0);
	buf.resize(len);
	return buf;
}

// A host that starts forwarding forgets the default routers its advertisements taught it.
TEST_F(Ipv6RaTest, ForwardingOnDropsTheLearnedDefaultRouters)
{
	settle(linklocal());
	advertise(ra(1800, 0, 0, lladdr_opt(1, peer_mac)));
	ASSERT_NE(default_route(), nullptr);
	ctl_table *t = registered_entry(&init_net.ipv6.devconf_all->forwarding, "forwarding");
	ASSERT_NE(t, nullptr);
	sysctl_text(t, "1");
	EXPECT_EQ(__in6_dev_get(dev)->cnf.forwarding, 1);
	EXPECT_EQ(default_route(), nullptr);
	sysctl_text(t, "0");
	EXPECT_EQ(__in6_dev_get(dev)->cnf.forwarding, 0);
	neigh_ifdown(&nd_tbl, dev);
}

// A bonding master changing its link type takes its groups off the old link layer and puts
// them on the new one.
TEST_F(Ipv6HostsTest, GroupsFollowALinkTypeChange)
{
	settle(linklocal());
	int loaded = dev->mc_count;
	ASSERT_GT(loaded, 0);
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_BONDING_OLDTYPE, dev);
	EXPECT_EQ(dev->mc_count, 0);
	call_netdevice_notifiers(NETDEV_BONDING_NEWTYPE, dev);
	EXPECT_EQ(dev->mc_count, loaded);
	rtnl_unlock();
	take_sent();
}

// Deprecation warnings seen so far in this run: their limit holds for the kernel's whole life.
int deprecation_warnings_seen;
int deprecation_warnings(const std::string &log)
{
	int n = 0;
	for (size_t at = log.find("is using deprecated sysctl"); at != std::string::npos;
	     at = log.find("is using deprecated sysctl", at + 1))
		n++;
	return n;
}

// The IPv6 neighbour time entries: seconds, ticks and milliseconds by name in text, by number
// in the binary call; a change on the device draws a new reachable time.
TEST_F(Ipv6HostsTest, NeighbourTimeEntriesReadAndWriteInTheirUnits)
{
	neigh_parms *p = __in6_dev_get(dev)->nd_parms;
	const int retrans = p->retrans_time, base = p->base_reachable_time;
	struct {
		const char *name;
		int *field;
		const char *written;
		int ticks;
	} cases[] = {
		{"retrans_time", &p->retrans_time, "250", 250},
		{"retrans_time_ms", &p->retrans_time, "1500", 3 * HZ / 2},
		{"base_reachable_time", &p->base_reachable_time, "40", 40 * HZ},
		{"base_reachable_time_ms", &p->base_reachable_time, "20000", 20 * HZ},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ctl_table *t = registered_entry(c.field, c.name);
		ASSERT_NE(t, nullptr);
		sysctl_text(t, c.written);
		EXPECT_EQ(*c.field, c.ticks);
		EXPECT_EQ(sysctl_text(t), std::string(c.written) + "\n");
	}
	// The last write was the base time: the reachable time is drawn around it again.
	EXPECT_GE(p->reachable_time, 10 * HZ);
	EXPECT_LT(p->reachable_time, 30 * HZ);
	EXPECT_EQ(__in6_dev_get(dev)->tstamp, jiffies);

	// Numbered: 18 in milliseconds, 5 in seconds, under net.ipv6.neigh.<index>.
	struct {
		int id;
		int value;
		int *field;
		int ticks;
	} numbered[] = {
		{18, 15000, &p->base_reachable_time, 15 * HZ},
		{17, 200, &p->retrans_time, HZ / 5},
		{5, 35, &p->base_reachable_time, 35 * HZ},
	};
	for (const auto &c : numbered) {
		SCOPED_TRACE(c.id);
		int name[5] = {CTL_NET, NET_IPV6, NET_IPV6_NEIGH, dev->ifindex, c.id};
		int old = -1, value = c.value;
		size_t oldlen = sizeof(old);
		EXPECT_EQ(do_sysctl(name, 5, &old, &oldlen, &value, sizeof(value)), 0);
		EXPECT_EQ(*c.field, c.ticks);
	}
	p->retrans_time = retrans;
	p->base_reachable_time = base;
	deprecation_warnings_seen += deprecation_warnings(host_log());
}

// The old-unit entries warn that the millisecond ones replace them: never twice in a row for
// one program, five times at most in all.
TEST_F(Ipv6HostsTest, OldUnitEntriesWarnAFewTimes)
{
	neigh_parms *p = __in6_dev_get(dev)->nd_parms;
	ctl_table *t = registered_entry(&p->retrans_time, "retrans_time");
	ASSERT_NE(t, nullptr);
	char comm[sizeof(current->comm)];
	memcpy(comm, current->comm, sizeof(comm));
	const std::string warning = std::string("process `prog0' is using deprecated sysctl (syscall) net.ipv6.neigh.") +
				    dev->name + ".retrans_time; Use net.ipv6.neigh." + dev->name +
				    ".retrans_time_ms instead.";
	const int expected = std::max(0, 5 - deprecation_warnings_seen);
	int warnings = 0;
	for (int i = 0; i < 8; i++) {
		snprintf(current->comm, sizeof(current->comm), "prog%d", i);
		for (int again = 0; again < 2; again++) {
			host_log_clear();
			sysctl_text(t);
			bool warned = host_log().find("is using deprecated sysctl") != std::string::npos;
			if (again) {
				EXPECT_FALSE(warned) << "twice in a row for " << current->comm;
			}
			warnings += warned;
			if (expected && i == 0 && !again) {
				EXPECT_NE(host_log().find(warning), std::string::npos) << host_log();
			}
		}
	}
	EXPECT_EQ(warnings, expected);
	deprecation_warnings_seen += warnings;
	memcpy(current->comm, comm, sizeof(comm));
}


// Replies leave on this CPU's control socket of the namespace: one sent while that socket is
// held (a send nested in another on this CPU) is dropped, and replies the device still holds
// count against the socket's send buffer.
TEST_F(Ipv6HostsTest, RepliesLeaveThroughThisCpusControlSocket)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x24});
	neighbour *n = reachable_neighbour(peer);
	ASSERT_NE(n, nullptr);
	sock *ctl = init_net.ipv6.icmp_sk[smp_processor_id()];
	ASSERT_NE(ctl, nullptr);
	std::vector<u8> echo(8 + 1000, 'x');
	echo[0] = ICMPV6_ECHO_REQUEST;
	echo[1] = echo[2] = echo[3] = 0;

	spin_lock(&ctl->sk_lock.slock);
	receive(peer, ll, echo, 64);
	spin_unlock(&ctl->sk_lock.slock);
	EXPECT_TRUE(take_sent().empty());

	size_t answered = 0;
	for (int i = 0; i < 200 && sent.size() == answered; i++) {
		receive(peer, ll, echo, 64);
		answered++;
	}
	// The buffer filled before the requests ran out: the last one went unanswered.
	EXPECT_LT(sent.size(), answered);
	EXPECT_GT(sent.size(), 1u);
	EXPECT_GE(sk_wmem_alloc_get(ctl) + 1, ctl->sk_sndbuf);
	take_sent();
	EXPECT_EQ(sk_wmem_alloc_get(ctl), 0);
	receive(peer, ll, echo, 64);
	EXPECT_EQ(of_type(take_sent(), ICMPV6_ECHO_REPLY).size(), 1u);
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
}

// Neighbour discovery's messages are the namespace's control socket's: the ones the device
// still holds count against its send buffer, and once it is full a solicitation is not built
// (and says why) until the device lets go of them.
TEST_F(Ipv6HostsTest, DiscoveryMessagesAreChargedToTheNamespacesSocket)
{
	in6_addr ll = linklocal();
	settle(ll);
	sock *ctl = init_net.ipv6.ndisc_sk;
	ASSERT_NE(ctl, nullptr);
	EXPECT_EQ(sk_wmem_alloc_get(ctl), 0);
	in6_addr peer = a6_tail({0xfe80}, {0x25});
	in6_addr group = a6_tail({0xff02}, {0x0001, 0xff00, 0x0025});
	// Earlier tests of this program may have spent the network messages' rate budget.
	net_ratelimit_state.begin = 0;
	net_ratelimit_state.printed = 0;
	net_ratelimit_state.missed = 0;
	size_t asked = 0;
	for (int i = 0; i < 5000 && sent.size() == asked; i++) {
		ndisc_send_ns(dev, nullptr, &peer, &group, nullptr);
		asked++;
	}
	EXPECT_LT(sent.size(), asked);
	EXPECT_GT(sent.size(), 1u);
	EXPECT_NE(host_log().find("ICMPv6 ND: ndisc_build_skb() failed to allocate an skb, err=-11.\n"),
		  std::string::npos)
		<< host_log();
	for (sk_buff *skb : sent)
		EXPECT_EQ(skb->sk, ctl);
	take_sent();
	EXPECT_EQ(sk_wmem_alloc_get(ctl), 0);

	ndisc_send_ns(dev, nullptr, &peer, &group, nullptr);
	std::vector<frame> ns = of_type(take_sent(), NDISC_NEIGHBOUR_SOLICITATION);
	ASSERT_EQ(ns.size(), 1u);
	EXPECT_EQ(ns[0].hop_limit, 255);
	EXPECT_TRUE(ipv6_addr_equal(&ns[0].saddr, &ll));
}

// A discovery message's short-lived route waits on the shared list while its frame holds it;
// the namespace's collection, started by the send, frees it once let go, and a device going
// down takes its own off the list at once.
TEST_F(Ipv6HostsTest, DiscoveryRoutesWaitUntilTheirFrameLetsGo)
{
	settle(linklocal());
	auto listed = [](const dst_entry *dst) {
		bool found = false;
		spin_lock_bh(&icmp6_dst_lock);
		for (dst_entry *d = icmp6_dst_gc_list; d; d = d->next)
			found |= d == dst;
		spin_unlock_bh(&icmp6_dst_lock);
		return found;
	};
	in6_addr peer = a6_tail({0xfe80}, {0x27});
	in6_addr group = a6_tail({0xff02}, {0x0001, 0xff00, 0x0027});
	// A driver that keeps the route with the frame it holds.
	dev->priv_flags &= ~IFF_XMIT_DST_RELEASE;
	int in_use = icmp6_dst_gc();

	for (int i = 0; i < 2; i++)
		ndisc_send_ns(dev, nullptr, &peer, &group, nullptr);
	ASSERT_EQ(sent.size(), 2u);
	dst_entry *dst = skb_dst(sent[0]);
	ASSERT_NE(dst, nullptr);
	EXPECT_NE(dst, skb_dst(sent[1]));
	EXPECT_EQ(dst->dev, dev);
	EXPECT_EQ(dst_metric(dst, RTAX_HOPLIMIT), 255u);
	EXPECT_TRUE(listed(dst));
	EXPECT_EQ(icmp6_dst_gc(), in_use + 2);
	timer_list *gc = init_net.ipv6.ip6_fib_timer;
	ASSERT_TRUE(timer_pending(gc));
	fire(gc);
	EXPECT_TRUE(listed(dst));  // still held: kept, and the collection comes again
	EXPECT_TRUE(timer_pending(gc));
	take_sent();
	fire(gc);
	EXPECT_FALSE(listed(dst));
	EXPECT_EQ(icmp6_dst_gc(), in_use);

	ndisc_send_ns(dev, nullptr, &peer, &group, nullptr);
	ASSERT_EQ(sent.size(), 1u);
	dst = skb_dst(sent[0]);
	ASSERT_TRUE(listed(dst));
	rtnl_lock();
	ASSERT_EQ(dev_change_flags(dev, dev->flags & ~IFF_UP), 0);
	rtnl_unlock();
	EXPECT_FALSE(listed(dst));
	EXPECT_EQ(skb_dst(sent[0])->dev, dev);  // the frame keeps what it holds
	take_sent();
	dev->priv_flags |= IFF_XMIT_DST_RELEASE;
}

// A lookup that passes over a router whose reachability is unknown asks it again. Above the
// route count's threshold the solicitation's route first runs the collection, which takes the
// tables' lock for writing: the lookup must have let go of its table by then.
TEST_F(Ipv6HostsTest, ARouterProbeIsSentOnceTheLookupLetsGoOfTheTable)
{
	settle(linklocal());
	const in6_addr gws[] = {a6_tail({0xfe80}, {0xa1}), a6_tail({0xfe80}, {0xa2})};
	rt6_info *routers[2];
	unsigned long interval = (unsigned long)__in6_dev_get(dev)->cnf.rtr_probe_interval;
	for (int i = 0; i < 2; i++) {
		routers[i] = rt6_add_dflt_router(&gws[i], dev, ICMPV6_ROUTER_PREF_MEDIUM);
		ASSERT_NE(routers[i], nullptr);
		ASSERT_NE(routers[i]->dst.neighbour, nullptr);
		routers[i]->dst.expires = jiffies + 600 * HZ;
		routers[i]->dst.neighbour->updated = jiffies - interval - 1;
	}
	dst_ops *ops = init_net.ipv6.ip6_dst_ops;
	auto &s = init_net.ipv6.route_sysctl;
	const unsigned thresh = ops->gc_thresh;
	const int min_interval = s.ip6_rt_gc_min_interval;
	ops->gc_thresh = 0;
	s.ip6_rt_gc_min_interval = 0;
	init_net.ipv6.ip6_rt_last_gc = jiffies - HZ;  // earlier tests ran the clock further
	flowi fl{};
	in6_addr to = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
	memcpy(fl.nl_u.ip6_u.daddr, &to, sizeof(to));
	dst_entry *dst = ip6_route_output(&init_net, nullptr, &fl);
	ops->gc_thresh = thresh;
	s.ip6_rt_gc_min_interval = min_interval;

	ASSERT_TRUE(dst == &routers[0]->dst || dst == &routers[1]->dst);
	const in6_addr &passed_over = dst == &routers[0]->dst ? gws[1] : gws[0];
	dst_release(dst);
	std::vector<frame> ns = of_type(take_sent(), NDISC_NEIGHBOUR_SOLICITATION);
	ASSERT_EQ(ns.size(), 1u);
	in6_addr group;
	addrconf_addr_solict_mult(&passed_over, &group);
	EXPECT_TRUE(ipv6_addr_equal(&ns[0].daddr, &group));
	EXPECT_EQ(ns[0].icmp.size(), 8u + 16 + 8);
	EXPECT_EQ(0, memcmp(&ns[0].icmp[8], &passed_over, 16));
	for (rt6_info *rt : routers)
		dst_release(&rt->dst);
}

// A new namespace has a socket of its own, on which the messages of its devices are built.
TEST_F(Ipv6HostsTest, EachNamespaceBuildsOnItsOwnSocket)
{
	net *ns = copy_net_ns(FORK_NEW_NET, &init_net);
	ASSERT_FALSE(IS_ERR(ns));
	sock *own = ns->ipv6.ndisc_sk;
	ASSERT_NE(own, nullptr);
	EXPECT_NE(own, init_net.ipv6.ndisc_sk);
	EXPECT_EQ(sock_net(own), ns);
	net_device *moved = alloc_netdev(0, "fn%d", fake_setup);
	ASSERT_NE(moved, nullptr);
	memcpy(moved->dev_addr, peer_mac.data(), 6);
	ASSERT_EQ(register_netdev(moved), 0);
	moved->owner_env = &ve0;
	rtnl_lock();
	ASSERT_EQ(dev_change_net_namespace(moved, ns, nullptr), 0);
	ASSERT_EQ(dev_change_flags(moved, moved->flags | IFF_UP), 0);
	rtnl_unlock();
	take_sent();

	in6_addr target = a6_tail({0xfe80}, {0x26});
	in6_addr group = a6_tail({0xff02}, {0x0001, 0xff00, 0x0026});
	// Its routes, the message's own included, count against its own limits; its special
	// routes lead to its own loopback.
	dst_ops *ops = ns->ipv6.ip6_dst_ops;
	ASSERT_NE(ops, init_net.ipv6.ip6_dst_ops);
	const int entries = ops->entries.counter, host_entries = init_net.ipv6.ip6_dst_ops->entries.counter;
	ndisc_send_ns(moved, nullptr, &target, &group, &in6addr_any);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0]->sk, own);
	EXPECT_EQ(sk_wmem_alloc_get(init_net.ipv6.ndisc_sk), 0);
	EXPECT_EQ(ops->entries.counter, entries + 1);
	EXPECT_EQ(init_net.ipv6.ip6_dst_ops->entries.counter, host_entries);
	for (rt6_info *special : {ns->ipv6.ip6_null_entry, ns->ipv6.ip6_prohibit_entry, ns->ipv6.ip6_blk_hole_entry}) {
		EXPECT_EQ(special->dst.dev, ns->loopback_dev);
		EXPECT_EQ(special->dst.ops, ops);
	}
	EXPECT_NE(ns->ipv6.ip6_null_entry, init_net.ipv6.ip6_null_entry);
	take_sent();

	// A socket of the namespace without a route of its own takes the namespace's hop limit.
	socket *sock = nullptr;
	ASSERT_EQ(__sock_create(ns, AF_INET6, SOCK_DGRAM, 0, &sock, 1), 0);
	ns->ipv6.devconf_all->hop_limit = 17;
	int hops = 0, len = sizeof(hops);
	EXPECT_EQ(ipv6_getsockopt(sock->sk, SOL_IPV6, IPV6_UNICAST_HOPS, (char *)&hops, &len), 0);
	EXPECT_EQ(hops, 17);
	sock_release(sock);

	unregister_netdev(moved);
	free_netdev(moved);
	completion done;
	init_completion(&done);
	ns->sysfs_completion = &done;
	put_net(ns);
	wait_for_completion(&done);
}

// An error whose own flow IPsec refuses goes back the way the offending packet came when a
// policy for that packet's reversed flow lets ICMP through; without one nothing is sent.
TEST_F(Ipv6HostsTest, RefusedErrorsTakeTheOffendingPacketsReversedFlow)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x25});
	neighbour *n = reachable_neighbour(peer);
	ASSERT_NE(n, nullptr);
	auto policy = [](u8 proto, u8 action, u8 flags) { return insert_policy(XFRM_POLICY_OUT, proto, action, flags); };
	auto drop_policy = [](xfrm_policy *pol) { remove_policy(XFRM_POLICY_OUT, pol); };
	// A UDP datagram from the peer to a closed port.
	auto offending = [&] { return received_packet(peer, ll, NEXTHDR_UDP, 16, 0x30); };
	xfrm_policy *no_icmp = policy(NEXTHDR_ICMP, XFRM_POLICY_BLOCK, 0);
	const struct {
		const char *what;
		bool reverse_policy;
		u8 action, flags;
		bool sent;
	} cases[] = {
		{"no policy for the reversed flow", false, 0, 0, false},
		{"one letting ICMP through", true, XFRM_POLICY_ALLOW, XFRM_POLICY_ICMP, true},
		{"one without the ICMP flag", true, XFRM_POLICY_ALLOW, 0, false},
		{"one refusing", true, XFRM_POLICY_BLOCK, XFRM_POLICY_ICMP, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		xfrm_policy *reverse = c.reverse_policy ? policy(NEXTHDR_UDP, c.action, c.flags) : nullptr;
		jiffies_64 = jiffies_64 + 10ull * HZ;  // a full bucket each time
		sk_buff *skb = offending();
		icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, dev);
		kfree_skb(skb);
		EXPECT_EQ(of_type(take_sent(), ICMPV6_DEST_UNREACH).size(), c.sent ? 1u : 0u);
		if (reverse)
			drop_policy(reverse);
	}
	drop_policy(no_icmp);
	// With nothing refused, the error leaves as before.
	jiffies_64 = jiffies_64 + 10ull * HZ;
	sk_buff *skb = offending();
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, dev);
	kfree_skb(skb);
	EXPECT_EQ(of_type(take_sent(), ICMPV6_DEST_UNREACH).size(), 1u);
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
}


// An error refused by the inbound policy is still taken when the IPsec state it came through
// admits ICMP and the policy lets the packet it reports on be sent: here no policy covers that
// UDP packet.
TEST_F(Ipv6HostsTest, AnErrorThroughAStateThatAdmitsIcmpPassesARefusingPolicy)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x26});
	xfrm_policy *pol = insert_policy(XFRM_POLICY_IN, NEXTHDR_ICMP, XFRM_POLICY_BLOCK);
	// Port unreachable about a UDP datagram this host sent to the peer.
	std::vector<u8> error = {ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, 0, 0, 0, 0, 0,
				 0x60, 0, 0, 0, 0, 8, NEXTHDR_UDP, 64};
	error = cat(error, bytes_of(ll));
	error = cat(error, bytes_of(peer));
	error.resize(error.size() + 8);
	const struct {
		const char *what;
		bool through_state;
		u32 state_flags;
		bool taken;
	} cases[] = {
		{"no security path", false, 0, false},
		{"a state without the ICMP flag", true, 0, false},
		{"a state that admits ICMP", true, XFRM_STATE_ICMP, true},
	};
	for (const auto &c : cases) {
		sec_path *sp = nullptr;
		if (c.through_state) {
			xfrm_state *x = xfrm_state_alloc(&init_net);
			ASSERT_NE(x, nullptr);
			x->props.family = AF_INET6;
			x->props.mode = XFRM_MODE_TRANSPORT;
			x->props.flags = (u8)c.state_flags;
			sp = secpath_dup(nullptr);
			ASSERT_NE(sp, nullptr);
			sp->xvec[sp->len++] = x;
		}
		unsigned long before = icmp_msg(ICMPV6_DEST_UNREACH);
		receive(peer, ll, error, 64, false, NDISC_NODETYPE_UNSPEC, sp);
		EXPECT_EQ(icmp_msg(ICMPV6_DEST_UNREACH) - before, c.taken ? 1u : 0u) << c.what;
	}
	remove_policy(XFRM_POLICY_IN, pol);
}

// A connection's cached route serves while the IPsec policies stay as they were; a policy
// added since may send its segments another way, here nowhere.
TEST_F(Ipv6HostsTest, AConnectionLooksItsRouteUpAgainOncePoliciesChange)
{
	in6_addr ll = linklocal();
	settle(ll);
	in6_addr peer = a6_tail({0xfe80}, {0x28});
	neighbour *n = reachable_neighbour(peer);
	ASSERT_NE(n, nullptr);
	socket *conn = nullptr;
	ASSERT_EQ(__sock_create(&init_net, AF_INET6, SOCK_STREAM, IPPROTO_TCP, &conn, 1), 0);
	sock *sk = conn->sk;
	inet6_sk(sk)->daddr = peer;
	inet6_sk(sk)->saddr = ll;
	sk->__sk_common.skc_bound_dev_if = dev->ifindex;
	auto segment = [&] {
		sk_buff *skb = alloc_skb(128 + 20, GFP_KERNEL);
		skb_reserve(skb, 128);
		memset(skb_put(skb, 20), 0, 20);
		skb->sk = sk;
		int err = inet6_csk_xmit(skb, 0);
		return std::make_pair(err, take_sent().size());
	};
	EXPECT_EQ(segment(), std::make_pair(0, size_t(1)));
	EXPECT_EQ(segment(), std::make_pair(0, size_t(1)));

	xfrm_policy *pol = insert_policy(XFRM_POLICY_OUT, IPPROTO_TCP, XFRM_POLICY_BLOCK);
	EXPECT_EQ(segment(), std::make_pair(-EPERM, size_t(0)));
	remove_policy(XFRM_POLICY_OUT, pol);
	EXPECT_EQ(segment(), std::make_pair(0, size_t(1)));

	sock_release(conn);
	neigh_release(n);
	neigh_ifdown(&nd_tbl, dev);
}


// Multicast routing between the fake device and a second one, with a routing socket of
// its own (raw, protocol 58) that collects the upcalls.
struct mroute_sock {
	inet_sock inet;
	ipv6_pinfo inet6;
};
proto fake_raw6 = {.obj_size = sizeof(mroute_sock), .name = "fake-raw6"};

class Ip6mrTest : public Ipv6HostsTest {
protected:
	void SetUp() override
	{
		Ipv6HostsTest::SetUp();
		static bool ready;
		static net_device *second;
		if (!ready) {
			second = alloc_netdev(0, "fo%d", fake_setup);
			ASSERT_NE(second, nullptr);
			memcpy(second->dev_addr, peer_mac.data(), 6);
			ASSERT_EQ(register_netdev(second), 0);
			second->owner_env = &ve0;
			ready = true;
		}
		out = second;
		rtnl_lock();
		ASSERT_EQ(dev_change_flags(out, out->flags | IFF_UP), 0);
		rtnl_unlock();
		sk = sk_alloc(&init_net, AF_INET6, GFP_KERNEL, &fake_raw6);
		ASSERT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		sk->sk_type = SOCK_RAW;
		inet_sk(sk)->num = NEXTHDR_ICMP;
		int on = 1;
		ASSERT_EQ(opt(MRT6_INIT, &on, sizeof(on)), 0);
		take_sent();
	}
	void TearDown() override
	{
		ip6mr_sk_done(sk);
		skb_queue_purge(&sk->sk_receive_queue);
		sk_free(sk);
		rtnl_lock();
		dev_change_flags(out, out->flags & ~IFF_UP);
		rtnl_unlock();
		Ipv6HostsTest::TearDown();
	}
	int opt(int name, const void *v, unsigned len) { return ip6_mroute_setsockopt(sk, name, (char *)v, len); }
	int add_mif(u16 mifi, net_device *d, u8 flags = 0)
	{
		mif6ctl c = {};
		c.mif6c_mifi = mifi;
		c.mif6c_flags = flags;
		c.mif6c_pifi = d ? (u16)d->ifindex : 0;
		return opt(MRT6_ADD_MIF, &c, sizeof(c));
	}
	int mfc(int name, const in6_addr &origin, const in6_addr &group, u16 parent, u32 ifset)
	{
		mf6cctl c = {};
		auto *o = (sockaddr_in6 *)c.mf6cc_origin;
		auto *g = (sockaddr_in6 *)c.mf6cc_mcastgrp;
		o->sin6_family = g->sin6_family = AF_INET6;
		o->sin6_addr = origin;
		g->sin6_addr = group;
		c.mf6cc_parent = parent;
		c.mf6cc_ifset[0] = ifset;
		return opt(name, &c, sizeof(c));
	}
	// A packet without payload from src to group arriving on the fake device.
	void receive_mc(const in6_addr &src, const in6_addr &group, u8 hop_limit)
	{
		sk_buff *skb = alloc_skb(64 + 48, GFP_ATOMIC);
		skb_reserve(skb, 64);
		auto *h = (ipv6hdr *)skb_put(skb, 48);
		memset(h, 0, 48);
		h->version = 6;
		h->nexthdr = NEXTHDR_NONE;
		h->hop_limit = hop_limit;
		h->payload_len = htons(8);
		h->saddr = src;
		h->daddr = group;
		skb->dev = dev;
		skb->pkt_type = PACKET_MULTICAST;
		skb->protocol = htons(ETH_P_IPV6);
		local_bh_disable();
		ipv6_rcv(skb, dev, nullptr, dev);
		local_bh_enable();
	}
	// The hop limits of what left the second device, the frames dropped.
	std::vector<int> sent_on_out()
	{
		std::vector<int> hops;
		for (sk_buff *skb : sent)
			if (skb->dev == out && skb->len >= 14 + 40)
				hops.push_back(((const ipv6hdr *)(skb->data + 14))->hop_limit);
		take_sent();
		return hops;
	}
	// The upcalls queued on the routing socket: type and MIF of each.
	std::vector<std::pair<int, int>> upcalls()
	{
		std::vector<std::pair<int, int>> out;
		while (sk_buff *skb = skb_dequeue(&sk->sk_receive_queue)) {
			auto *m = (const mrt6msg *)skb->transport_header;
			out.push_back({m->im6_msgtype, m->im6_mif});
			kfree_skb(skb);
		}
		return out;
	}
	net_device *out;
	sock *sk;
	const in6_addr src = a6_tail({0xfec0}, {1});
	const in6_addr group = a6_tail({0xff1e}, {1});
};

TEST_F(Ip6mrTest, MifsAndEntriesRefuseWhatDoesNotFit)
{
	ASSERT_EQ(add_mif(0, dev), 0);
	ASSERT_EQ(add_mif(5, nullptr, MIFF_REGISTER), 0);
	u16 free_mif = 3;
	int on = 1;
	struct {
		const char *what;
		std::function<int()> call;
		int err;
	} cases[] = {
		{"MIF 32", [&] { return add_mif(32, dev); }, -ENFILE},
		{"a used MIF", [&] { return add_mif(0, out); }, -EADDRINUSE},
		{"a second register MIF", [&] { return add_mif(6, nullptr, MIFF_REGISTER); }, -EADDRINUSE},
		{"an unknown flag", [&] { return add_mif(7, dev, 0x4); }, -EINVAL},
		{"an entry whose parent is MIF 32", [&] { return mfc(MRT6_ADD_MFC, src, group, 32, 0); }, -EINVAL},
		{"an entry whose parent is all ones", [&] { return mfc(MRT6_ADD_MFC, src, group, 0xffff, 0); }, -EINVAL},
		{"an entry for a unicast group", [&] { return mfc(MRT6_ADD_MFC, src, src, 0, 0); }, -EINVAL},
		{"deleting an absent entry", [&] { return mfc(MRT6_DEL_MFC, src, group, 0, 0); }, -ENOENT},
		{"deleting a free MIF", [&] { return opt(MRT6_DEL_MIF, &free_mif, sizeof(free_mif)); }, -EADDRNOTAVAIL},
		{"a second routing socket", [&] { return opt(MRT6_INIT, &on, sizeof(on)); }, -EADDRINUSE},
		{"a short record", [&] { return opt(MRT6_ADD_MIF, &on, sizeof(on)); }, -EINVAL},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.call(), c.err) << c.what;
	// Nothing was stored for the refused parents.
	read_lock(&mrt6_lock);
	EXPECT_EQ(ip6mr_cache_find(&init_net, &src, &group), nullptr);
	read_unlock(&mrt6_lock);
	EXPECT_NE(__dev_get_by_name(&init_net, "pim6reg"), nullptr);
}

TEST_F(Ip6mrTest, ForwardsBelowTheHopLimitAndAssertsOnTheWrongMif)
{
	ASSERT_EQ(add_mif(0, dev), 0);
	ASSERT_EQ(add_mif(1, out), 0);
	ASSERT_EQ(mfc(MRT6_ADD_MFC, src, group, 0, 1u << 1), 0);
	struct {
		u8 hop_limit;
		std::vector<int> sent;
	} cases[] = {
		{1, {}},  // the threshold of 1 is not below it
		{2, {1}},
		{64, {63}},
	};
	for (auto &c : cases) {
		receive_mc(src, group, c.hop_limit);
		EXPECT_EQ(sent_on_out(), c.sent) << "hop limit " << (int)c.hop_limit;
	}
	// Arriving on the outgoing MIF: counted as wrong, one assert per 3 s.
	int on = 1;
	ASSERT_EQ(opt(MRT6_ASSERT, &on, sizeof(on)), 0);
	ASSERT_EQ(mfc(MRT6_ADD_MFC, src, group, 1, 1u << 0), 0);
	jiffies_64 = jiffies_64 + 4ull * HZ;
	receive_mc(src, group, 64);
	receive_mc(src, group, 64);
	EXPECT_EQ(upcalls(), (std::vector<std::pair<int, int>>{{MRT6MSG_WRONGMIF, 0}}));
	EXPECT_TRUE(sent_on_out().empty());
	read_lock(&mrt6_lock);
	mfc6_cache *c = ip6mr_cache_find(&init_net, &src, &group);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->mfc_un.res.wrong_if, 2u);
	read_unlock(&mrt6_lock);
}

// A PIM register to this host: its inner packet arrives on pim6reg, where no entry waits for
// it, so the daemon hears of it from the register MIF; a register that fails a check is dropped.
TEST_F(Ip6mrTest, RegistersDeliverTheirInnerPacketOnTheRegisterInterface)
{
	settle(linklocal());
	ASSERT_EQ(add_mif(0, dev), 0);
	ASSERT_EQ(add_mif(5, nullptr, MIFF_REGISTER), 0);
	net_device *reg = __dev_get_by_name(&init_net, "pim6reg");
	ASSERT_NE(reg, nullptr);
	const in6_addr outer_src = a6_tail({0xfe80}, {0x99}), inner_src = a6_tail({0xfec0}, {7});
	// A register: its header, then an inner packet of eight payload bytes to dst.
	auto pim_register = [&](const in6_addr &dst, u8 type, u32 flags, bool bad_sum) {
		std::vector<u8> m(8 + 40 + 8, 0);
		m[0] = type;
		__be32 f = htonl(flags);
		memcpy(&m[4], &f, 4);
		auto *in = (ipv6hdr *)&m[8];
		in->version = 6;
		in->nexthdr = NEXTHDR_NONE;
		in->hop_limit = 64;
		in->payload_len = htons(8);
		in->saddr = inner_src;
		in->daddr = dst;
		const in6_addr to = linklocal();
		__sum16 sum = csum_ipv6_magic(&outer_src, &to, 8, 103, csum_partial(m.data(), 8, 0));
		memcpy(&m[2], &sum, 2);
		if (bad_sum)
			m[3] ^= 1;
		return m;
	};
	struct {
		const char *what;
		std::vector<u8> msg;
		size_t upcalls;
	} cases[] = {
		{"a register", pim_register(group, 0x21, 0, false), 1},
		{"a null register", pim_register(group, 0x21, 0x40000000, false), 0},
		{"a bad checksum", pim_register(group, 0x21, 0, true), 0},
		{"not a register", pim_register(group, 0x20, 0, false), 0},
		{"unicast inside", pim_register(src, 0x21, 0, false), 0},
	};
	unsigned long rx = reg->stats.rx_packets;
	for (auto &c : cases) {
		sk_buff *skb = received_packet(outer_src, linklocal(), 103, (int)c.msg.size(), 0);
		memcpy(skb->transport_header, c.msg.data(), c.msg.size());
		skb->protocol = htons(ETH_P_IPV6);
		local_bh_disable();
		ipv6_rcv(skb, dev, nullptr, dev);
		local_bh_enable();
		std::vector<std::pair<int, int>> want(c.upcalls, {MRT6MSG_NOCACHE, 5});
		EXPECT_EQ(upcalls(), want) << c.what;
		rx += c.upcalls;
		EXPECT_EQ(reg->stats.rx_packets, rx) << c.what;
	}
}

TEST_F(Ip6mrTest, UnresolvedPacketsWaitALittleThenGo)
{
	ASSERT_EQ(add_mif(0, dev), 0);
	ASSERT_EQ(add_mif(1, out), 0);
	// Four packets of one pair wait; the fifth is dropped. One upcall for the pair.
	for (int i = 0; i < 5; i++)
		receive_mc(src, group, 64);
	EXPECT_EQ(upcalls(), (std::vector<std::pair<int, int>>{{MRT6MSG_NOCACHE, 0}}));
	// Ten pairs wait at most: the eleventh gets nothing.
	for (u16 g = 2; g <= 11; g++)
		receive_mc(src, a6_tail({0xff1e}, {g}), 64);
	EXPECT_EQ(upcalls().size(), 9u);
	EXPECT_EQ(init_net.ipv6.cache_resolve_queue_len.counter, 10);
	// The entry for the first pair lets its four packets go.
	ASSERT_EQ(mfc(MRT6_ADD_MFC, src, group, 0, 1u << 1), 0);
	EXPECT_EQ(sent_on_out(), (std::vector<int>{63, 63, 63, 63}));
	EXPECT_EQ(init_net.ipv6.cache_resolve_queue_len.counter, 9);
	// The others expire 10 s after their first packet: a new pair finds them gone.
	jiffies_64 = jiffies_64 + 11ull * HZ;
	receive_mc(src, a6_tail({0xff1e}, {12}), 64);
	EXPECT_EQ(init_net.ipv6.cache_resolve_queue_len.counter, 1);
}

// `ip -6 route get` of a group from a source arriving on a MIF: the entry's incoming
// interface and outgoing ones, or, without an entry, the answer once the daemon adds it, or
// the time-out when it never does.
TEST_F(Ip6mrTest, RouteQueriesAnswerFromTheCache)
{
	ASSERT_EQ(add_mif(0, dev), 0);
	ASSERT_EQ(add_mif(1, out), 0);
	ASSERT_EQ(mfc(MRT6_ADD_MFC, src, group, 0, 1u << 1), 0);
	int fd = user_socket(NETLINK_ROUTE);
	auto query = [&](const in6_addr &g) {
		rtmsg req{};
		req.rtm_family = AF_INET6;
		req.rtm_dst_len = req.rtm_src_len = 128;
		u32 iif = (u32)dev->ifindex;
		std::vector<unsigned char> m = nl_message(RTM_GETROUTE, 0, &req, sizeof(req))
						       .attr(RTA_DST, &g, 16)
						       .attr(RTA_SRC, &src, 16)
						       .attr(RTA_IIF, &iif, 4)
						       .done();
		ASSERT_EQ(send_to_kernel(fd, m), (long)m.size());
	};
	auto expect_route = [&](const std::vector<unsigned char> &reply) {
		ASSERT_GE(reply.size(), NLMSG_HDRLEN + sizeof(rtmsg));
		rtmsg got;
		memcpy(&got, &reply[NLMSG_HDRLEN], sizeof(got));
		EXPECT_EQ(got.rtm_type, RTN_MULTICAST);
		auto tb = attrs_of(reply, sizeof(rtmsg), RTA_MULTIPATH);
		ASSERT_EQ(tb[RTA_IIF].size(), 4u);
		EXPECT_EQ(*(const u32 *)tb[RTA_IIF].data(), (u32)dev->ifindex);
		ASSERT_EQ(tb[RTA_MULTIPATH].size(), sizeof(rtnexthop));
		rtnexthop nh;
		memcpy(&nh, tb[RTA_MULTIPATH].data(), sizeof(nh));
		EXPECT_EQ(nh.rtnh_ifindex, out->ifindex);
		EXPECT_EQ(nh.rtnh_hops, 1);
	};
	query(group);
	expect_route(NetlinkWorld::receive(fd));

	const in6_addr later = a6_tail({0xff1e}, {2}), never = a6_tail({0xff1e}, {3});
	query(later);
	query(never);
	EXPECT_TRUE(NetlinkWorld::receive(fd).empty()) << "both wait for the daemon";
	ASSERT_EQ(mfc(MRT6_ADD_MFC, src, later, 0, 1u << 1), 0);
	expect_route(NetlinkWorld::receive(fd));
	jiffies_64 = jiffies_64 + 11ull * HZ;
	receive_mc(src, a6_tail({0xff1e}, {4}), 64);  // a new pair runs the expiry
	std::vector<unsigned char> err = NetlinkWorld::receive(fd);
	ASSERT_EQ(err.size(), NLMSG_LENGTH(sizeof(nlmsgerr)));
	nlmsghdr h;
	memcpy(&h, err.data(), sizeof(h));
	EXPECT_EQ(h.nlmsg_type, NLMSG_ERROR);
	nlmsgerr e;
	memcpy(&e, &err[NLMSG_HDRLEN], sizeof(e));
	EXPECT_EQ(e.error, -ETIMEDOUT);
	sys_close(fd);
}

}  // namespace
// Tunnels: a tunnel device of each kind registered and brought up gets its first addresses from
// the address configuration, with no tunnel driver behind it.
void fake_tunnel_setup(net_device *dev)
{
	dev->netdev_ops = &fake_ops;
	dev->tx_queue_len = 0;
	dev->mtu = 1480;
	dev->flags = IFF_NOARP;
}

class Ipv6TunnelTest : public Ipv6HostsTest {
protected:
	net_device *tunnel = nullptr;

	// A tunnel of that type whose hardware address is its own IPv4 end.
	void bring_up(unsigned short type, u32 local, unsigned int flags, unsigned short priv_flags, int iflink = 0)
	{
		tunnel = alloc_netdev(0, "tn%d", fake_tunnel_setup);
		ASSERT_NE(tunnel, nullptr);
		tunnel->type = type;
		tunnel->addr_len = type == ARPHRD_SIT ? 4 : 16;
		__be32 end = htonl(local);
		memcpy(tunnel->dev_addr, &end, 4);
		tunnel->flags |= flags;
		tunnel->priv_flags |= priv_flags;
		tunnel->iflink = iflink;
		ASSERT_EQ(register_netdev(tunnel), 0);
		tunnel->owner_env = &ve0;
		rtnl_lock();
		ASSERT_EQ(dev_change_flags(tunnel, tunnel->flags | IFF_UP), 0);
		rtnl_unlock();
		take_sent();
	}
	void TearDown() override
	{
		if (tunnel) {
			unregister_netdev(tunnel);
			free_netdev(tunnel);
		}
		Ipv6HostsTest::TearDown();
	}
	// The tunnel's address, or null; its scope and prefix length are the caller's to read.
	inet6_ifaddr *tunnel_addr(const in6_addr &a) { return ipv6_get_ifaddr(&init_net, &a, tunnel, 1); }
	// Whether the route to a reaches straight through the tunnel.
	bool routed_onto_tunnel(const in6_addr &a)
	{
		rt6_info *rt = rt6_lookup(&init_net, &a, nullptr, tunnel->ifindex, 1);
		if (!rt)
			return false;
		bool onto = rt->dst.dev == tunnel && (rt->rt6i_flags & RTF_NONEXTHOP);
		dst_release(&rt->dst);
		return onto;
	}
};

TEST_F(Ipv6TunnelTest, SitTunnelsTakeAddressesFromTheirIpv4End)
{
	const struct {
		const char *what;
		unsigned int flags;
		unsigned short priv_flags;
		u32 local;
		in6_addr addr;
		int plen, scope;
	} cases[] = {
		{"IPv4-compatible", 0, 0, 0xC0000201, a6_tail({0}, {0xc000, 0x0201}), 128, IPV6_ADDR_COMPATv4},
		{"point-to-point", IFF_POINTOPOINT, 0, 0xC0000201, a6_tail({0xfe80}, {0xc000, 0x0201}), 128, IFA_LINK},
		{"ISATAP", 0, IFF_ISATAP, 0x08080808, a6_tail({0xfe80}, {0x0200, 0x5efe, 0x0808, 0x0808}), 64, IFA_LINK},
	};
	for (const auto &c : cases) {
		bring_up(ARPHRD_SIT, c.local, c.flags, c.priv_flags);
		inet6_ifaddr *ifp = tunnel_addr(c.addr);
		ASSERT_NE(ifp, nullptr) << c.what;
		EXPECT_EQ(ifp->prefix_len, c.plen) << c.what;
		EXPECT_EQ(ifp->scope, c.scope) << c.what;
		in6_ifa_put(ifp);
		if (!c.flags && !c.priv_flags) {
			EXPECT_TRUE(routed_onto_tunnel(a6_tail({0}, {0x0a00, 0x0001}))) << "::/96 onto the tunnel";
		}
		if (c.flags) {
			EXPECT_TRUE(routed_onto_tunnel(a6_tail({0xfe80}, {0x99}))) << "fe80::/64 onto the tunnel";
		}
		unregister_netdev(tunnel);
		free_netdev(tunnel);
		tunnel = nullptr;
	}
}

TEST_F(Ipv6TunnelTest, Ip6Ip6TunnelBorrowsTheLinkLocalAddressOfItsLink)
{
	settle(linklocal());
	bring_up(ARPHRD_TUNNEL6, 0, IFF_POINTOPOINT, 0, dev->ifindex);
	inet6_ifaddr *ifp = tunnel_addr(linklocal());
	ASSERT_NE(ifp, nullptr);
	EXPECT_EQ(ifp->scope, IFA_LINK);
	in6_ifa_put(ifp);
}

// Without an IPv4 end of its own a SIT tunnel takes one address for each IPv4 address of the
// namespace's devices that are up: link-scope ones skipped, host-scope ones marked as such.
TEST_F(Ipv6TunnelTest, SitTunnelWithoutAnEndTakesTheNamespacesIpv4Addresses)
{
	const struct {
		u32 v4;
		unsigned char scope;
		int v6_scope;  // -1: no address
	} cases[] = {
		{0xC6336407, RT_SCOPE_UNIVERSE, IPV6_ADDR_COMPATv4},
		{0xA9FE0001, RT_SCOPE_LINK, -1},
		{0x7F000005, RT_SCOPE_HOST, IPV6_ADDR_COMPATv4 | IFA_HOST},
	};
	for (const auto &c : cases) {
		rtnl_lock();
		in_device *in_dev = __in_dev_get_rtnl(dev);
		ASSERT_NE(in_dev, nullptr);
		in_ifaddr *ifa = inet_alloc_ifa();
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
		ifa->ifa_local = ifa->ifa_address = htonl(c.v4);
		ifa->ifa_prefixlen = 32;
		ifa->ifa_mask = inet_make_mask(32);
		ifa->ifa_scope = c.scope;
		strcpy(ifa->ifa_label, dev->name);
		ASSERT_EQ(inet_insert_ifa(ifa), 0);
		rtnl_unlock();

		bring_up(ARPHRD_SIT, 0, 0, 0);
		inet6_ifaddr *ifp = tunnel_addr(a6_tail({0}, {(u16)(c.v4 >> 16), (u16)c.v4}));
		if (c.v6_scope < 0) {
			EXPECT_EQ(ifp, nullptr) << std::hex << c.v4;
		} else {
			ASSERT_NE(ifp, nullptr) << std::hex << c.v4;
			EXPECT_EQ(ifp->prefix_len, 96);
			EXPECT_EQ(ifp->scope, c.v6_scope) << std::hex << c.v4;
			in6_ifa_put(ifp);
		}
		unregister_netdev(tunnel);
		free_netdev(tunnel);
		tunnel = nullptr;
		rtnl_lock();
		for (in_ifaddr **p = &in_dev->ifa_list; *p; p = &(*p)->ifa_next)
			if (*p == ifa) {
				inet_del_ifa(in_dev, p, 1);
				break;
			}
		rtnl_unlock();
	}
}

// Setting a SIT tunnel's far end: the device is asked to add a tunnel towards the IPv4 address
// the IPv4-compatible address ends in, and the device it names is opened.
namespace {
ip_tunnel_parm asked;
int asked_cmd;
const char *tunnel_made = "";  // the name the device writes back

int fake_tunnel_ioctl(net_device *, ifreq *ifr, int cmd)
{
	asked_cmd = cmd;
	if (copy_from_user(&asked, ifr->ifru_data, sizeof(asked)))
		return -EFAULT;
	ip_tunnel_parm made = asked;
	strncpy(made.name, tunnel_made, IFNAMSIZ);
	return copy_to_user(ifr->ifru_data, &made, sizeof(made)) ? -EFAULT : 0;
}
const net_device_ops fake_tunnel_ops = {.ndo_start_xmit = fake_xmit, .ndo_do_ioctl = fake_tunnel_ioctl};
}  // namespace

TEST_F(Ipv6TunnelTest, ASitEndIsAskedOfTheDeviceAndTheTunnelItNamesIsOpened)
{
	bring_up(ARPHRD_SIT, 0xC0000201, 0, 0);
	net_device *made = alloc_netdev(0, "sit%d", fake_tunnel_setup);
	ASSERT_NE(made, nullptr);
	made->type = ARPHRD_SIT;
	made->netdev_ops = &fake_tunnel_ops;
	ASSERT_EQ(register_netdev(made), 0);
	made->owner_env = &ve0;
	const in6_addr compat = a6_tail({0}, {0xc633, 0x6407});
	const struct {
		const char *what;
		int ifindex;
		in6_addr addr;
		const net_device_ops *ops;
		const char *writes_back;
		int err;
	} cases[] = {
		{"not a SIT device", dev->ifindex, compat, &fake_tunnel_ops, made->name, -ENODEV},
		{"not IPv4-compatible", tunnel->ifindex, a6_tail({0x2001, 0xdb8}, {1}), &fake_tunnel_ops, made->name,
		 -EADDRNOTAVAIL},
		{"no tunnel operation", tunnel->ifindex, compat, &fake_ops, made->name, -EOPNOTSUPP},
		{"names no device", tunnel->ifindex, compat, &fake_tunnel_ops, "nosuch0", -ENOBUFS},
		{"opens the named tunnel", tunnel->ifindex, compat, &fake_tunnel_ops, made->name, 0},
	};
	for (const auto &c : cases) {
		tunnel->netdev_ops = c.ops;
		tunnel_made = c.writes_back;
		asked_cmd = 0;
		in6_ifreq req{c.addr, 128, c.ifindex};
		EXPECT_EQ(addrconf_set_dstaddr(&init_net, &req), c.err) << c.what;
		EXPECT_EQ((made->flags & IFF_UP) != 0, c.err == 0) << c.what;
	}
	EXPECT_EQ(asked_cmd, 0x89F1);
	EXPECT_EQ(asked.name[0], 0);
	EXPECT_EQ(asked.iph.daddr, htonl(0xC6336407));
	EXPECT_EQ(asked.iph.version, 4);
	EXPECT_EQ(asked.iph.ihl, 5);
	EXPECT_EQ(asked.iph.protocol, 41);
	EXPECT_EQ(asked.iph.ttl, 64);
	tunnel->netdev_ops = &fake_ops;
	unregister_netdev(made);
	free_netdev(made);
}
