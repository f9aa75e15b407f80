// ARP on two fake Ethernet devices: fe0 holds 10.0.0.1/24, fe1 10.1.0.1/24, with the route
// cache and forwarding tables underneath. Frames enter through the receive path, leave through
// the devices' transmit and are read back off the wire; entries' timers fire by hand on a fake
// clock.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "netlink_world.h"
#include "percpu_host.h"
#include "../route/route_world.h"

#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/capability.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/inetpeer.h>
#include <quorv/ip_fib.h>
#include <quorv/jiffies.h>
#include <quorv/neighbour.h>
#include <quorv/netfilter.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

using mac = std::array<u8, 6>;
const mac dev_mac[2] = {{2, 0, 0, 0, 0, 0x10}, {2, 0, 0, 0, 0, 0x11}};
const mac peer = {2, 0, 0, 0, 0, 0x20}, peer2 = {2, 0, 0, 0, 0, 0x21};
const mac bcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, zero = {};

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

// An ARP frame as it went out on the wire.
struct Frame {
	mac eth_dst;
	u16 op;
	mac sha;
	__be32 sip;
	mac tha;
	__be32 tip;
};

bool parse(sk_buff *skb, Frame *f)
{
	const u8 *p = skb->data;
	if (skb->len < 14 + 28 || p[12] != 0x08 || p[13] != 0x06)
		return false;
	memcpy(f->eth_dst.data(), p, 6);
	p += 14;
	f->op = (u16)(p[6] << 8 | p[7]);
	memcpy(f->sha.data(), p + 8, 6);
	memcpy(&f->sip, p + 14, 4);
	memcpy(f->tha.data(), p + 18, 6);
	memcpy(&f->tip, p + 24, 4);
	return true;
}

// The ARP frames sent since the last call, taken off the wire.
std::vector<Frame> arp_sent()
{
	std::vector<Frame> out;
	std::vector<sk_buff *> rest;
	for (sk_buff *skb : sent) {
		Frame f;
		if (parse(skb, &f)) {
			out.push_back(f);
			kfree_skb(skb);
		} else {
			rest.push_back(skb);
		}
	}
	sent = rest;
	return out;
}

class ArpTest : public NetlinkWorld {
protected:
	void SetUp() override
	{
		saved_jiffies = jiffies_64;
		NetlinkWorld::SetUp();
		current->ve_task_info.exec_env = &ve0;
		static bool ready;
		static net_device *devs[2];
		if (!ready) {
			init_timers();
			netfilter_init();
			neigh_init();
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(fib_rules_init(), 0);
			ASSERT_EQ(init_ipv4_mibs(), 0);
			arp_init();
			ASSERT_EQ(ip_rt_init(), 0);
			keep_route_cache();
			inet_initpeers();
			// The devices live as long as the namespace set up once above.
			for (int i = 0; i < 2; i++) {
				net_device *dev = alloc_netdev(0, "fe%d", fake_setup);
				ASSERT_NE(dev, nullptr);
				ASSERT_EQ(register_netdev(dev), 0);
				memcpy(dev->dev_addr, dev_mac[i].data(), 6);
				dev->owner_env = &ve0;
				devs[i] = dev;
			}
			fake_machine::keep_taken();
			ready = true;
		}
		// The receive lists are made afresh per test: ARP's handler joins them again.
		net_dev_rx_init();
		static packet_type arp_pt = {htons(ETH_P_ARP), nullptr, arp_rcv};
		dev_add_pack(&arp_pt);
		fe[0] = devs[0];
		fe[1] = devs[1];
		rtnl_lock();
		for (net_device *dev : fe)
			ASSERT_EQ(dev_change_flags(dev, dev->flags | IFF_UP), 0);
		rtnl_unlock();
		add_addr(fe[0], ip(10, 0, 0, 1), 24);
		add_addr(fe[1], ip(10, 1, 0, 1), 24);
		for (sk_buff *skb : sent)
			kfree_skb(skb);
		sent.clear();
	}
	void TearDown() override
	{
		static constexpr int settings[] = {IPV4_DEVCONF_ARP_IGNORE, IPV4_DEVCONF_ARP_ANNOUNCE, IPV4_DEVCONF_ARPFILTER,
						   IPV4_DEVCONF_ARP_ACCEPT, IPV4_DEVCONF_PROXY_ARP, IPV4_DEVCONF_FORWARDING,
						   IPV4_DEVCONF_MEDIUM_ID, IPV4_DEVCONF_ARP_NOTIFY};
		for (int s : settings) {
			init_net.ipv4.devconf_all->data[s - 1] = 0;
			for (net_device *dev : fe)
				__in_dev_get_rtnl(dev)->cnf.data[s - 1] = 0;
		}
		// Drop the proxy queue's waiting requests before the devices go down.
		del_timer(&arp_tbl.proxy_timer);
		skb_queue_purge(&arp_tbl.proxy_queue);
		rtnl_lock();
		for (net_device *dev : fe) {
			in_device *in_dev = __in_dev_get_rtnl(dev);
			while (in_dev->ifa_list)
				inet_del_ifa(in_dev, &in_dev->ifa_list, 1);
			dev_change_flags(dev, dev->flags & ~IFF_UP);
		}
		rtnl_unlock();
		rt_cache_flush(&init_net, 0);
		for (net_device *dev : fe)
			arp_ifdown(dev);
		for (sk_buff *skb : sent)
			kfree_skb(skb);
		sent.clear();
		jiffies_64 = saved_jiffies;
		NetlinkWorld::TearDown();
	}
	static void add_addr(net_device *dev, __be32 addr, int len)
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
		EXPECT_EQ(inet_insert_ifa(ifa), 0);
		rtnl_unlock();
	}
	static void set(net_device *dev, int attr, int val)
	{
		if (dev)
			ipv4_devconf_set(__in_dev_get_rtnl(dev), attr, val);
		else
			init_net.ipv4.devconf_all->data[attr - 1] = val;
	}
	// An ARP frame arriving on dev from the link.
	static void receive(net_device *dev, u16 op, const mac &sha, __be32 sip, const mac &tha, __be32 tip,
			    const mac &eth_dst = bcast)
	{
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 2);
		u8 *p = skb_put(skb, 14 + 28);
		memcpy(p, eth_dst.data(), 6);
		memcpy(p + 6, sha.data(), 6);
		p[12] = 0x08;
		p[13] = 0x06;
		p += 14;
		const u8 head[8] = {0, 1, 8, 0, 6, 4, 0, (u8)op};
		memcpy(p, head, 8);
		memcpy(p + 8, sha.data(), 6);
		memcpy(p + 14, &sip, 4);
		memcpy(p + 18, tha.data(), 6);
		memcpy(p + 24, &tip, 4);
		skb->dev = dev;
		skb->protocol = eth_type_trans(skb, dev);
		local_bh_disable();
		netif_receive_skb(skb);
		local_bh_enable();
	}
	// An IPv4 packet from src waiting for its next hop.
	static sk_buff *ip_packet(__be32 src, __be32 dst)
	{
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 32);
		skb->network_header = skb->data;
		u8 *p = skb_put(skb, 20);
		memset(p, 0, 20);
		p[0] = 0x45;
		memcpy(p + 12, &src, 4);
		memcpy(p + 16, &dst, 4);
		skb->protocol = htons(ETH_P_IP);
		return skb;
	}
	static neighbour *entry(__be32 addr, net_device *dev) { return neigh_lookup(&arp_tbl, &addr, dev); }
	static neighbour *create(__be32 addr, net_device *dev)
	{
		neighbour *n = neigh_create(&arp_tbl, &addr, dev);
		EXPECT_FALSE(IS_ERR(n));
		return IS_ERR(n) ? nullptr : n;
	}
	// Moves the clock to the entry's timer and runs it as the wheel would.
	static void fire(neighbour *n)
	{
		ASSERT_TRUE(timer_pending(&n->timer));
		if (time_before(jiffies, n->timer.expires))
			jiffies_64 = jiffies_64 + (n->timer.expires - jiffies);
		del_timer(&n->timer);
		n->timer.function(n->timer.data);
	}
	static void advance(unsigned long ticks) { jiffies_64 = jiffies_64 + ticks; }
	static mac ha(neighbour *n)
	{
		mac m;
		memcpy(m.data(), n->ha, 6);
		return m;
	}
	net_device *fe[2];
	u64 saved_jiffies;
};

TEST_F(ArpTest, EntriesTakeTheirStateAndAddressFromTheKindOfNextHop)
{
	struct Case {
		__be32 key;
		u8 state;
		mac addr;
	} cases[] = {
		{ip(10, 0, 0, 2), NUD_NONE, zero},                           // resolved on the wire
		{ip(10, 0, 0, 255), NUD_NOARP, bcast},                       // the network's broadcast
		{ip(224, 0, 0, 5), NUD_NOARP, {0x01, 0x00, 0x5e, 0, 0, 5}},  // group mapped
		{ip(239, 129, 2, 3), NUD_NOARP, {0x01, 0x00, 0x5e, 0x01, 2, 3}},
	};
	for (const Case &c : cases) {
		neighbour *n = create(c.key, fe[0]);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->nud_state, c.state);
		EXPECT_EQ(ha(n), c.addr);
		EXPECT_EQ(n->parms, __in_dev_get_rtnl(fe[0])->arp_parms);
		// Valid states send straight away; the others resolve first.
		if (c.state == NUD_NONE) {
			EXPECT_EQ(n->output, neigh_resolve_output);
		}
		EXPECT_NE(n->ops->solicit, nullptr);
		neigh_release(n);
	}
	// Loopback never resolves: its entries are ready and send at once.
	net_device *lo = init_net.loopback_dev;
	neighbour *n = create(ip(127, 0, 0, 1), lo);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_NOARP);
	EXPECT_EQ(n->output, n->ops->connected_output);
	neigh_release(n);
	arp_ifdown(lo);
}

TEST_F(ArpTest, ResolutionBroadcastsThreeRequestsThenProbesTheKnownAddressByUnicast)
{
	// A route to the host binds it to its entry; a packet sent on it waits for the address.
	flowi fl = {};
	fl.fl4_dst = ip(10, 0, 0, 2);
	rtable *rt;
	ASSERT_EQ(ip_route_output_key(&init_net, &rt, &fl), 0);
	neighbour *n = rt->u.dst.neighbour;
	ASSERT_NE(n, nullptr);
	neigh_hold(n);
	EXPECT_EQ(n->dev, fe[0]);
	sk_buff *skb = ip_packet(ip(10, 0, 0, 1), ip(10, 0, 0, 2));
	skb->dev = fe[0];
	skb_dst_set(skb, dst_clone(&rt->u.dst));
	ip_rt_put(rt);
	EXPECT_EQ(n->output(skb), 0);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	for (int i = 0; i < 3; i++)
		fire(n);
	std::vector<Frame> out = arp_sent();
	ASSERT_EQ(out.size(), 3u);
	for (const Frame &f : out) {
		EXPECT_EQ(f.eth_dst, bcast);
		EXPECT_EQ(f.op, ARPOP_REQUEST);
		EXPECT_EQ(f.sha, dev_mac[0]);
		EXPECT_EQ(f.sip, ip(10, 0, 0, 1));
		EXPECT_EQ(f.tha, zero);
		EXPECT_EQ(f.tip, ip(10, 0, 0, 2));
	}

	// The reply resolves it and lets the waiting packet go to the answering address.
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 2), dev_mac[0], ip(10, 0, 0, 1), dev_mac[0]);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	EXPECT_EQ(ha(n), peer);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(0, memcmp(sent[0]->data, peer.data(), 6));
	EXPECT_EQ(0, memcmp(sent[0]->data + 6, dev_mac[0].data(), 6));
	EXPECT_EQ(sent[0]->data[12], 0x08);
	EXPECT_EQ(sent[0]->data[13], 0x00);
	kfree_skb(sent[0]);
	sent.clear();

	// Unconfirmed and in use: through DELAY into PROBE, which asks the known address directly,
	// ucast_probes times, then gives up.
	advance(n->parms->reachable_time + 1);
	n->used = jiffies;
	fire(n);
	EXPECT_EQ(n->nud_state, NUD_DELAY);
	fire(n);
	EXPECT_EQ(n->nud_state, NUD_PROBE);
	fire(n);
	fire(n);
	out = arp_sent();
	ASSERT_EQ(out.size(), 3u);
	for (const Frame &f : out) {
		EXPECT_EQ(f.eth_dst, peer);
		EXPECT_EQ(f.tip, ip(10, 0, 0, 2));
	}
	fire(n);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	EXPECT_TRUE(arp_sent().empty());
	neigh_release(n);
}

TEST_F(ArpTest, RebuiltEthernetHeadersTakeTheirDestinationFromArpAndOtherTypesOnlyTheirSource)
{
	// An IPv4 header built before its next hop was known gets the entry's address.
	flowi fl = {};
	fl.fl4_dst = ip(10, 0, 0, 2);
	rtable *rt;
	ASSERT_EQ(ip_route_output_key(&init_net, &rt, &fl), 0);
	neighbour *n = rt->u.dst.neighbour;
	ASSERT_NE(n, nullptr);
	ASSERT_EQ(neigh_update(n, peer.data(), NUD_PERMANENT, NEIGH_UPDATE_F_ADMIN), 0);
	sk_buff *skb = ip_packet(ip(10, 0, 0, 1), ip(10, 0, 0, 2));
	skb->dev = fe[0];
	skb_dst_set(skb, dst_clone(&rt->u.dst));
	ip_rt_put(rt);
	EXPECT_EQ(eth_header(skb, fe[0], ETH_P_IP, nullptr, nullptr, skb->len), -ETH_HLEN);
	EXPECT_EQ(eth_rebuild_header(skb), 0);
	EXPECT_EQ(0, memcmp(skb->data, peer.data(), 6));
	kfree_skb(skb);

	// Another type cannot be resolved: only the source becomes the device's address.
	skb = alloc_skb(64, GFP_KERNEL);
	skb->dev = fe[0];
	u8 *hdr = skb_put(skb, ETH_HLEN);
	memset(hdr, 0, ETH_HLEN);
	hdr[12] = 0x88;
	hdr[13] = 0xb5;
	EXPECT_EQ(eth_rebuild_header(skb), 0);
	EXPECT_EQ(0, memcmp(hdr + 6, dev_mac[0].data(), 6));
	EXPECT_EQ(hdr[0], 0);
	kfree_skb(skb);
	neigh_update(n, nullptr, NUD_FAILED, NEIGH_UPDATE_F_ADMIN);
}

TEST_F(ArpTest, AnnounceChoosesTheSourceOfARequest)
{
	struct Case {
		int all, dev;
		__be32 packet_src, expected;
	} cases[] = {
		// 0: any local source of the packet, even of another device.
		{0, 0, ip(10, 1, 0, 1), ip(10, 1, 0, 1)},
		// 1: only one on the target's network of this device.
		{0, 1, ip(10, 1, 0, 1), ip(10, 0, 0, 1)},
		{0, 1, ip(10, 0, 0, 1), ip(10, 0, 0, 1)},
		// 2: always the device's own choice; the larger of "all" and the device counts.
		{2, 0, ip(10, 1, 0, 1), ip(10, 0, 0, 1)},
		// A source that is not ours is never used.
		{0, 0, ip(10, 0, 0, 77), ip(10, 0, 0, 1)},
	};
	for (const Case &c : cases) {
		set(nullptr, IPV4_DEVCONF_ARP_ANNOUNCE, c.all);
		set(fe[0], IPV4_DEVCONF_ARP_ANNOUNCE, c.dev);
		neighbour *n = create(ip(10, 0, 0, 9), fe[0]);
		ASSERT_NE(n, nullptr);
		neigh_event_send(n, ip_packet(c.packet_src, ip(10, 0, 0, 9)));
		fire(n);
		std::vector<Frame> out = arp_sent();
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0].sip, c.expected) << c.all << " " << c.dev << " " << ntohl(c.packet_src);
		neigh_release(n);
		arp_ifdown(fe[0]);
	}
}

TEST_F(ArpTest, ADuplicateAddressProbeIsAnsweredToZeroAndLeavesNoEntry)
{
	struct Case {
		int dev;
		int ignore;
		__be32 target;
		bool answered;
	} cases[] = {
		{0, 0, ip(10, 0, 0, 1), true},
		{1, 0, ip(10, 0, 0, 1), true},    // our address, asked on the other device
		{1, 1, ip(10, 0, 0, 1), false},   // ...which arp_ignore 1 leaves to fe0
		{0, 1, ip(10, 0, 0, 1), true},
		{0, 2, ip(10, 0, 0, 1), true},
		{0, 8, ip(10, 0, 0, 1), false},   // never answer
		{0, 0, ip(10, 0, 0, 99), false},  // not ours
	};
	for (const Case &c : cases) {
		net_device *dev = fe[c.dev];
		set(dev, IPV4_DEVCONF_ARP_IGNORE, c.ignore);
		int entries = __atomic_load_n(&arp_tbl.entries.counter, __ATOMIC_SEQ_CST);
		receive(dev, ARPOP_REQUEST, peer, 0, zero, c.target);
		std::vector<Frame> out = arp_sent();
		ASSERT_EQ(out.size(), c.answered ? 1u : 0u) << c.dev << " " << c.ignore;
		if (c.answered) {
			EXPECT_EQ(out[0].op, ARPOP_REPLY);
			EXPECT_EQ(out[0].eth_dst, peer);
			EXPECT_EQ(out[0].sha, dev_mac[c.dev]);
			EXPECT_EQ(out[0].sip, c.target);
			EXPECT_EQ(out[0].tha, peer);
			EXPECT_EQ(out[0].tip, 0u);
		}
		set(dev, IPV4_DEVCONF_ARP_IGNORE, 0);
		EXPECT_EQ(entry(0, dev), nullptr);
		EXPECT_EQ(__atomic_load_n(&arp_tbl.entries.counter, __ATOMIC_SEQ_CST), entries);
	}
}

TEST_F(ArpTest, RepliesUpdateEntriesAndTheFirstOfBackToBackRepliesWins)
{
	// Unsolicited: learnt only with all/arp_accept.
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 3), dev_mac[0], ip(10, 0, 0, 1), dev_mac[0]);
	EXPECT_EQ(entry(ip(10, 0, 0, 3), fe[0]), nullptr);
	set(fe[0], IPV4_DEVCONF_ARP_ACCEPT, 1);  // the device's value is not read
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 3), dev_mac[0], ip(10, 0, 0, 1), dev_mac[0]);
	EXPECT_EQ(entry(ip(10, 0, 0, 3), fe[0]), nullptr);
	set(nullptr, IPV4_DEVCONF_ARP_ACCEPT, 1);
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 3), dev_mac[0], ip(10, 0, 0, 1), dev_mac[0]);
	neighbour *learnt = entry(ip(10, 0, 0, 3), fe[0]);
	ASSERT_NE(learnt, nullptr);
	EXPECT_EQ(learnt->nud_state, NUD_REACHABLE);
	neigh_release(learnt);

	// A pending entry: the first reply resolves it; a different answer within locktime of the
	// last one does not replace it, one after that does.
	neighbour *n = create(ip(10, 0, 0, 2), fe[0]);
	ASSERT_NE(n, nullptr);
	neigh_event_send(n, nullptr);
	advance(HZ);
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 2), dev_mac[0], ip(10, 0, 0, 1), dev_mac[0]);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	EXPECT_EQ(ha(n), peer);
	advance(HZ / 2);
	receive(fe[0], ARPOP_REPLY, peer2, ip(10, 0, 0, 2), dev_mac[0], ip(10, 0, 0, 1), dev_mac[0]);
	EXPECT_EQ(ha(n), peer);
	advance(HZ + 1);
	receive(fe[0], ARPOP_REPLY, peer2, ip(10, 0, 0, 2), dev_mac[0], ip(10, 0, 0, 1), dev_mac[0]);
	EXPECT_EQ(ha(n), peer2);

	// A broadcast answer is only a hint: stale, not reachable.
	advance(2 * HZ);
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 2), dev_mac[0], ip(10, 0, 0, 1), bcast);
	EXPECT_EQ(n->nud_state, NUD_STALE);
	EXPECT_EQ(ha(n), peer);
	neigh_release(n);
}

TEST_F(ArpTest, FramesTheLinkShouldNotHaveSentAreDropped)
{
	neighbour *n = create(ip(10, 0, 0, 2), fe[0]);
	ASSERT_NE(n, nullptr);
	neigh_event_send(n, nullptr);
	// For another host, or naming a loopback or multicast target: no update, no answer.
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 2), dev_mac[0], ip(10, 0, 0, 1), peer2);
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 2), zero, ip(127, 0, 0, 1));
	receive(fe[0], ARPOP_REPLY, peer, ip(10, 0, 0, 2), zero, ip(224, 0, 0, 1));
	receive(fe[0], 3, peer, ip(10, 0, 0, 2), zero, ip(10, 0, 0, 1));
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	EXPECT_TRUE(arp_sent().empty());
	neigh_release(n);
}

struct ReqResult {
	int err;
	arpreq r;
};

ReqResult arp_req(unsigned int cmd, __be32 addr, const char *dev, int flags, const mac &hw = zero,
		  __be32 mask = 0, u16 family = AF_INET)
{
	ReqResult out;
	memset(&out.r, 0, sizeof(out.r));
	sockaddr_in pa = {};
	pa.sin_family = family;
	pa.sin_addr.s_addr = addr;
	memcpy(&out.r.arp_pa, &pa, sizeof(pa));
	out.r.arp_ha.sa_family = ARPHRD_ETHER;
	memcpy(out.r.arp_ha.sa_data, hw.data(), 6);
	sockaddr_in nm = {};
	nm.sin_addr.s_addr = mask;
	memcpy(&out.r.arp_netmask, &nm, sizeof(nm));
	out.r.arp_flags = flags;
	if (dev)
		strcpy(out.r.arp_dev, dev);
	out.err = arp_ioctl(&init_net, cmd, (void __user *)&out.r);
	return out;
}

TEST_F(ArpTest, IoctlsSetGetAndDeleteEntries)
{
	ASSERT_EQ(arp_req(SIOCSARP, ip(10, 0, 0, 2), fe[0]->name, ATF_PERM, peer).err, 0);
	ReqResult got = arp_req(SIOCGARP, ip(10, 0, 0, 2), fe[0]->name, 0);
	ASSERT_EQ(got.err, 0);
	EXPECT_EQ(got.r.arp_flags, ATF_PERM | ATF_COM);
	EXPECT_EQ(0, memcmp(got.r.arp_ha.sa_data, peer.data(), 6));
	EXPECT_EQ(got.r.arp_ha.sa_family, ARPHRD_ETHER);
	EXPECT_STREQ(got.r.arp_dev, fe[0]->name);
	// A permanent entry ignores what the wire says.
	receive(fe[0], ARPOP_REPLY, peer2, ip(10, 0, 0, 2), dev_mac[0], ip(10, 0, 0, 1), dev_mac[0]);
	EXPECT_EQ(0, memcmp(arp_req(SIOCGARP, ip(10, 0, 0, 2), fe[0]->name, 0).r.arp_ha.sa_data, peer.data(), 6));

	ASSERT_EQ(arp_req(SIOCSARP, ip(10, 0, 0, 3), fe[0]->name, ATF_COM, peer2).err, 0);
	EXPECT_EQ(arp_req(SIOCGARP, ip(10, 0, 0, 3), fe[0]->name, 0).r.arp_flags, ATF_COM);

	ASSERT_EQ(arp_req(SIOCDARP, ip(10, 0, 0, 2), fe[0]->name, 0).err, 0);
	got = arp_req(SIOCGARP, ip(10, 0, 0, 2), fe[0]->name, 0);
	EXPECT_EQ(got.err, 0);
	EXPECT_EQ(got.r.arp_flags, 0);

	struct Refusal {
		unsigned int cmd;
		__be32 addr;
		const char *dev;
		int flags;
		__be32 mask;
		u16 family;
		int err;
	} refusals[] = {
		{SIOCSARP, ip(10, 0, 0, 4), "fe0", ATF_PERM, 0, AF_INET + 1, -EPFNOSUPPORT},
		{SIOCSARP, ip(10, 0, 0, 4), "fe0", ATF_NETMASK, ip(255, 255, 255, 255), AF_INET, -EINVAL},
		{SIOCSARP, ip(10, 0, 0, 4), "fe0", ATF_DONTPUB, 0, AF_INET, -EINVAL},
		{SIOCSARP, ip(10, 0, 0, 4), "nosuch", ATF_PERM, 0, AF_INET, -ENODEV},
		{SIOCSARP, ip(10, 0, 0, 0), "fe0", ATF_PUBL | ATF_NETMASK, ip(255, 255, 0, 0), AF_INET, -EINVAL},
		{SIOCGARP, ip(10, 0, 0, 4), nullptr, 0, 0, AF_INET, -ENODEV},
		{SIOCGARP, ip(10, 0, 0, 4), "fe0", 0, 0, AF_INET, -ENXIO},
		{SIOCDARP, ip(10, 0, 0, 4), "fe0", 0, 0, AF_INET, -ENXIO},
		{0x8956, ip(10, 0, 0, 4), "fe0", 0, 0, AF_INET, -EINVAL},
	};
	for (const Refusal &r : refusals)
		EXPECT_EQ(arp_req(r.cmd, r.addr, r.dev, r.flags, peer, r.mask, r.family).err, r.err) << ntohl(r.addr);

	host_set_capable(false);
	EXPECT_EQ(arp_req(SIOCSARP, ip(10, 0, 0, 4), "fe0", ATF_PERM, peer).err, -EPERM);
	EXPECT_EQ(arp_req(SIOCDARP, ip(10, 0, 0, 3), "fe0", 0).err, -EPERM);
	EXPECT_EQ(arp_req(SIOCGARP, ip(10, 0, 0, 3), "fe0", 0).err, 0);
	// Either network administration or a container's administration lets a caller change entries.
	for (int cap : {CAP_NET_ADMIN, CAP_VE_ADMIN}) {
		SCOPED_TRACE(cap);
		host_set_capabilities(1ull << cap);
		EXPECT_EQ(arp_req(SIOCSARP, ip(10, 0, 0, 4), "fe0", ATF_PERM, peer).err, 0);
		EXPECT_EQ(arp_req(SIOCDARP, ip(10, 0, 0, 4), "fe0", 0).err, 0);
	}
	host_set_capable(true);
}

TEST_F(ArpTest, PublishedIoctlsMakeProxyEntriesOrTurnOnProxyArp)
{
	const __be32 host = ip(255, 255, 255, 255);
	ASSERT_EQ(arp_req(SIOCSARP, ip(10, 0, 0, 7), "fe0", ATF_PUBL | ATF_NETMASK, zero, host).err, 0);
	__be32 key = ip(10, 0, 0, 7);
	rtnl_lock();
	EXPECT_NE(pneigh_lookup(&arp_tbl, &init_net, &key, fe[0], 0), nullptr);
	rtnl_unlock();
	ASSERT_EQ(arp_req(SIOCDARP, ip(10, 0, 0, 7), "fe0", ATF_PUBL | ATF_NETMASK, zero, host).err, 0);
	rtnl_lock();
	EXPECT_EQ(pneigh_lookup(&arp_tbl, &init_net, &key, fe[0], 0), nullptr);
	rtnl_unlock();

	// Netmask 0: proxy ARP for the device, or without one for all devices.
	ASSERT_EQ(arp_req(SIOCSARP, 0, "fe1", ATF_PUBL | ATF_NETMASK, zero, 0).err, 0);
	EXPECT_EQ(ipv4_devconf_get(__in_dev_get_rtnl(fe[1]), IPV4_DEVCONF_PROXY_ARP), 1);
	EXPECT_EQ(ipv4_devconf_all(&init_net, IPV4_DEVCONF_PROXY_ARP), 0);
	ASSERT_EQ(arp_req(SIOCSARP, 0, nullptr, ATF_PUBL | ATF_NETMASK, zero, 0).err, 0);
	EXPECT_EQ(ipv4_devconf_all(&init_net, IPV4_DEVCONF_PROXY_ARP), 1);
	ASSERT_EQ(arp_req(SIOCDARP, 0, nullptr, ATF_PUBL | ATF_NETMASK, zero, 0).err, 0);
	EXPECT_EQ(ipv4_devconf_all(&init_net, IPV4_DEVCONF_PROXY_ARP), 0);
}

// What the /proc iterator of the table yields, as (is proxy, key) pairs after the header.
std::vector<std::pair<bool, __be32>> walk(unsigned int flags, loff_t from = 0)
{
	neigh_seq_state state = {};
	state.p.net = &init_net;
	seq_file seq = {};
	seq.private_ = &state;
	std::vector<std::pair<bool, __be32>> out;
	loff_t pos = from;
	void *v = neigh_seq_start(&seq, &pos, &arp_tbl, flags);
	for (; v; v = neigh_seq_next(&seq, v, &pos)) {
		if (v == SEQ_START_TOKEN)
			continue;
		__be32 key;
		bool proxy = state.flags & NEIGH_SEQ_IS_PNEIGH;
		memcpy(&key, proxy ? ((pneigh_entry *)v)->key : ((neighbour *)v)->primary_key, 4);
		out.push_back({proxy, key});
	}
	neigh_seq_stop(&seq, v);
	return out;
}

TEST_F(ArpTest, TheIteratorListsEntriesThenProxiesAndCanSkipNoArpOnes)
{
	ASSERT_EQ(arp_req(SIOCSARP, ip(10, 0, 0, 2), "fe0", ATF_PERM, peer).err, 0);
	neighbour *noarp = create(ip(10, 0, 0, 255), fe[0]);
	ASSERT_EQ(arp_req(SIOCSARP, ip(10, 0, 0, 7), "fe0", ATF_PUBL | ATF_NETMASK, zero, ip(255, 255, 255, 255)).err, 0);

	using L = std::vector<std::pair<bool, __be32>>;
	EXPECT_EQ(walk(NEIGH_SEQ_SKIP_NOARP), (L{{false, ip(10, 0, 0, 2)}, {true, ip(10, 0, 0, 7)}}));
	EXPECT_EQ(walk(NEIGH_SEQ_SKIP_NOARP | NEIGH_SEQ_NEIGH_ONLY), (L{{false, ip(10, 0, 0, 2)}}));
	// Starting again where a read stopped.
	EXPECT_EQ(walk(NEIGH_SEQ_SKIP_NOARP, 2), (L{{true, ip(10, 0, 0, 7)}}));
	EXPECT_EQ(walk(NEIGH_SEQ_SKIP_NOARP, 3), L{});
	L all = walk(0);
	EXPECT_EQ(all.size(), 3u);
	neigh_release(noarp);
	ASSERT_EQ(arp_req(SIOCDARP, ip(10, 0, 0, 7), "fe0", ATF_PUBL | ATF_NETMASK, zero, ip(255, 255, 255, 255)).err, 0);
}

TEST_F(ArpTest, ANewHardwareAddressForgetsTheDevicesEntriesAndIsAnnouncedWithArpNotify)
{
	ASSERT_EQ(arp_req(SIOCSARP, ip(10, 0, 0, 2), "fe0", ATF_COM, peer).err, 0);
	ASSERT_EQ(arp_req(SIOCSARP, ip(10, 1, 0, 2), "fe1", ATF_COM, peer).err, 0);
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_CHANGEADDR, fe[0]);
	rtnl_unlock();
	EXPECT_EQ(entry(ip(10, 0, 0, 2), fe[0]), nullptr);
	neighbour *kept = entry(ip(10, 1, 0, 2), fe[1]);
	EXPECT_NE(kept, nullptr);
	if (kept)
		neigh_release(kept);
	EXPECT_TRUE(arp_sent().empty());

	// With arp_notify the device tells the link its address's new owner, after a new address
	// and when its driver asks for the peers to be told (a moved machine).
	set(fe[0], IPV4_DEVCONF_ARP_NOTIFY, 1);
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_CHANGEADDR, fe[0]);
	rtnl_unlock();
	netif_notify_peers(fe[0]);
	set(fe[0], IPV4_DEVCONF_ARP_NOTIFY, 0);
	std::vector<Frame> out = arp_sent();
	ASSERT_EQ(out.size(), 2u);
	for (const Frame &f : out) {
		EXPECT_EQ(f.op, ARPOP_REQUEST);
		EXPECT_EQ(f.eth_dst, bcast);
		EXPECT_EQ(f.sha, dev_mac[0]);
		EXPECT_EQ(f.sip, ip(10, 0, 0, 1));
		EXPECT_EQ(f.tip, ip(10, 0, 0, 1));
	}
}

TEST_F(ArpTest, RequestsForOurAddressesFollowArpIgnore)
{
	struct Case {
		int dev;
		int ignore;
		__be32 target, sender;
		bool answered;
	} cases[] = {
		{0, 0, ip(10, 0, 0, 1), ip(10, 0, 0, 5), true},
		{1, 0, ip(10, 0, 0, 1), ip(10, 1, 0, 5), true},   // our address, asked on the other device
		{1, 1, ip(10, 0, 0, 1), ip(10, 1, 0, 5), false},  // ...left to the device holding it
		{0, 1, ip(10, 0, 0, 1), ip(10, 0, 0, 5), true},
		{0, 2, ip(10, 0, 0, 1), ip(10, 0, 0, 5), true},
		{0, 2, ip(10, 0, 0, 1), ip(10, 9, 0, 5), false},  // a sender outside the address's network
		{0, 8, ip(10, 0, 0, 1), ip(10, 0, 0, 5), false},
		{0, 0, ip(10, 0, 0, 99), ip(10, 0, 0, 5), false}, // not ours, no proxy
	};
	for (const Case &c : cases) {
		net_device *dev = fe[c.dev];
		set(dev, IPV4_DEVCONF_ARP_IGNORE, c.ignore);
		receive(dev, ARPOP_REQUEST, peer, c.sender, zero, c.target);
		std::vector<Frame> out = arp_sent();
		ASSERT_EQ(out.size(), c.answered ? 1u : 0u) << c.dev << " " << c.ignore << " " << ntohl(c.sender);
		neighbour *n = entry(c.sender, dev);
		if (c.answered) {
			EXPECT_EQ(out[0].op, ARPOP_REPLY);
			EXPECT_EQ(out[0].eth_dst, peer);
			EXPECT_EQ(out[0].sha, dev_mac[c.dev]);
			EXPECT_EQ(out[0].sip, c.target);
			EXPECT_EQ(out[0].tha, peer);
			EXPECT_EQ(out[0].tip, c.sender);
			// The requester is learnt on the way.
			ASSERT_NE(n, nullptr);
			EXPECT_EQ(n->nud_state, NUD_STALE);
			EXPECT_EQ(ha(n), peer);
		}
		if (n)
			neigh_release(n);
		set(dev, IPV4_DEVCONF_ARP_IGNORE, 0);
		arp_ifdown(dev);
	}
}

TEST_F(ArpTest, ArpFilterAnswersOnlyWhereTheReplyWouldLeaveAndCountsTheRest)
{
	auto filtered = [] { return snmp_fold_field((void **)init_net.mib.net_statistics, QUORV_MIB_ARPFILTER); };
	set(nullptr, IPV4_DEVCONF_ARPFILTER, 1);
	unsigned long before = filtered();
	// The way back to 10.1.0.5 is fe1 itself: answered.
	receive(fe[1], ARPOP_REQUEST, peer, ip(10, 1, 0, 5), zero, ip(10, 0, 0, 1));
	EXPECT_EQ(arp_sent().size(), 1u);
	EXPECT_EQ(filtered(), before);
	// The way back to 10.0.0.5 is fe0: not answered on fe1, and counted.
	receive(fe[1], ARPOP_REQUEST, peer, ip(10, 0, 0, 5), zero, ip(10, 0, 0, 1));
	EXPECT_TRUE(arp_sent().empty());
	EXPECT_EQ(filtered(), before + 1);
	// Without the filter the same request is answered.
	set(nullptr, IPV4_DEVCONF_ARPFILTER, 0);
	receive(fe[1], ARPOP_REQUEST, peer, ip(10, 0, 0, 5), zero, ip(10, 0, 0, 1));
	EXPECT_EQ(arp_sent().size(), 1u);
}

TEST_F(ArpTest, ProxyArpAnswersForHostsBehindAnotherDevice)
{
	struct Case {
		bool forwarding, proxy_arp, published;
		int medium_in, medium_out;
		bool answered;
	} cases[] = {
		{true, true, false, 0, 0, true},
		{false, true, false, 0, 0, false},  // a host that does not forward proxies nothing
		{true, false, false, 0, 0, false},
		{true, false, true, 0, 0, true},    // a published entry for the address
		{true, true, false, -1, 0, false},  // proxying turned off for this medium
		{true, true, false, 1, 1, false},   // both devices on the same medium
		{true, true, false, 1, 2, true},
	};
	__be32 target = ip(10, 0, 0, 7);
	for (const Case &c : cases) {
		set(fe[1], IPV4_DEVCONF_FORWARDING, c.forwarding);
		set(fe[1], IPV4_DEVCONF_PROXY_ARP, c.proxy_arp);
		set(fe[1], IPV4_DEVCONF_MEDIUM_ID, c.medium_in);
		set(fe[0], IPV4_DEVCONF_MEDIUM_ID, c.medium_out);
		if (c.published) {
			ASSERT_EQ(arp_req(SIOCSARP, target, "fe1", ATF_PUBL | ATF_NETMASK, zero, ip(255, 255, 255, 255)).err, 0);
		}
		// Addressed to us: answered at once, whatever the proxy delay.
		receive(fe[1], ARPOP_REQUEST, peer, ip(10, 1, 0, 5), zero, target, dev_mac[1]);
		std::vector<Frame> out = arp_sent();
		ASSERT_EQ(out.size(), c.answered ? 1u : 0u) << c.forwarding << c.proxy_arp << c.published << c.medium_in;
		if (c.answered) {
			EXPECT_EQ(out[0].sha, dev_mac[1]);
			EXPECT_EQ(out[0].sip, target);
			EXPECT_EQ(out[0].tip, ip(10, 1, 0, 5));
		}
		if (c.published) {
			ASSERT_EQ(arp_req(SIOCDARP, target, "fe1", ATF_PUBL | ATF_NETMASK, zero, ip(255, 255, 255, 255)).err, 0);
		}
	}
}

TEST_F(ArpTest, BroadcastProxyRequestsWaitOnTheProxyQueueUnlessTheDelayIsZero)
{
	set(fe[1], IPV4_DEVCONF_FORWARDING, 1);
	set(fe[1], IPV4_DEVCONF_PROXY_ARP, 1);
	neigh_parms *p = __in_dev_get_rtnl(fe[1])->arp_parms;
	int saved = p->proxy_delay;
	receive(fe[1], ARPOP_REQUEST, peer, ip(10, 1, 0, 5), zero, ip(10, 0, 0, 7));
	EXPECT_TRUE(arp_sent().empty());
	EXPECT_EQ(arp_tbl.proxy_queue.qlen, 1u);
	// The proxy timer's run answers it.
	advance((unsigned long)p->proxy_delay + 1);
	del_timer(&arp_tbl.proxy_timer);
	arp_tbl.proxy_timer.function(arp_tbl.proxy_timer.data);
	EXPECT_EQ(arp_tbl.proxy_queue.qlen, 0u);
	EXPECT_EQ(arp_sent().size(), 1u);

	p->proxy_delay = 0;
	receive(fe[1], ARPOP_REQUEST, peer, ip(10, 1, 0, 5), zero, ip(10, 0, 0, 7));
	EXPECT_EQ(arp_sent().size(), 1u);
	EXPECT_EQ(arp_tbl.proxy_queue.qlen, 0u);
	p->proxy_delay = saved;
}

} // namespace
