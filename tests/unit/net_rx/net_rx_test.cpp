// The receive path's dispatch: which handlers see a bonding slave's frames, what the ingress
// discipline and the bridge and macvlan hooks take, VLAN devices of a card that strips tags,
// and frames a driver hands over in page fragments.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "net_core_world.h"

#include <quorv/act_api.h>
#include <quorv/arp.h>
#include <quorv/bottom_half.h>
#include <quorv/byteorder.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/gro.h>
#include <quorv/if_packet.h>
#include <quorv/if_vlan.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/skbuff.h>

namespace {

using mac = std::array<u8, ETH_ALEN>;
// The 0x02 first byte marks a locally administered unicast address. It is the source of the frames
// built here, and as a destination it stands for another host, since no test device carries it.
const mac peer = {0x02, 0, 0, 0, 0, 0x99};
const mac broadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// What a handler or hook saw, in the order they saw it.
struct sighting {
	// Names are copied into strings because the frame is freed right after it is noted.
	std::string who, dev;
	int pkt_type;
	u32 priority;
	unsigned int len;
	u16 tc_verd;
};
std::vector<sighting> seen;

void note(const char *who, const sk_buff *skb)
{
	seen.push_back({who, skb->dev->name, skb->pkt_type, skb->priority, skb->len, skb->tc_verd});
}

// The device is the one the frame carried when it was seen, so "slave@bond0" means that the
// handler bound to the slave got a frame already moved to the master.
std::vector<std::string> who_saw()
{
	std::vector<std::string> names;
	for (const sighting &s : seen)
		names.push_back(s.who + "@" + s.dev);
	return names;
}

// One function serves all the handlers, and the label in af_packet_priv tells them apart. A
// handler owns the reference it is given, so the sighting has to be noted before the free.
int record_rcv(sk_buff *skb, net_device *, packet_type *pt, net_device *)
{
	note((const char *)pt->af_packet_priv, skb);
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

int test_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops test_ops = {.ndo_start_xmit = test_xmit};

void test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &test_ops;
}

// A frame from the peer as a driver hands it over, after the Ethernet type routine.
sk_buff *frame(net_device *dev, unsigned short proto, const mac &dest, unsigned int payload = 20)
{
	// The whole frame is filled with 0x5a before the header is written over its start.
	// eth_type_trans then pulls the 14 header bytes, so skb->len is the payload alone (20 by
	// default), and it sets pkt_type by comparing the destination with dev's own address.
	sk_buff *skb = alloc_skb(ETH_HLEN + payload, GFP_KERNEL);
	auto *eth = (ethhdr *)skb_put(skb, ETH_HLEN + payload);
	memset(eth, 0x5a, ETH_HLEN + payload);
	memcpy(eth->h_dest, dest.data(), ETH_ALEN);
	memcpy(eth->h_source, peer.data(), ETH_ALEN);
	eth->h_proto = htons(proto);
	skb->protocol = eth_type_trans(skb, dev);
	return skb;
}

class RxTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		ASSERT_TRUE(net_core_start());
		seen.clear();
	}
	void TearDown() override
	{
		// The receive path's lists link to these packet_type objects, so each is taken off its
		// list before clear() frees it.
		for (auto &pt : packs)
			dev_remove_pack(pt.get());
		packs.clear();
		rtnl_lock();
		// Newest first, so the VLAN devices go before the real device they stand on. The port
		// pointers are cleared before a device is unregistered because tests point them at an int
		// local to their body, which is gone by now.
		for (auto it = made.rbegin(); it != made.rend(); ++it) {
			(*it)->master = nullptr;
			(*it)->br_port = (*it)->macvlan_port = nullptr;
			unregister_netdevice(*it);
		}
		rtnl_unlock();
		made.clear();
	}
	// The address is 02:00:00:00:01:last, so devices of one test need different values of last to
	// be told apart by destination. priv is the size of the private area, which the VLAN devices
	// need for their vlan_dev_info.
	net_device *make(const char *name, u8 last, int priv = 0)
	{
		net_device *dev = alloc_netdev(priv, name, test_setup);
		const mac addr = {0x02, 0, 0, 0, 1, last};
		memcpy(dev->dev_addr, addr.data(), ETH_ALEN);
		EXPECT_EQ(register_netdev(dev), 0);
		made.push_back(dev);
		return dev;
	}
	static mac addr_of(const net_device *dev)
	{
		mac m;
		memcpy(m.data(), dev->dev_addr, ETH_ALEN);
		return m;
	}
	// A null dev matches frames of any device. The name is kept as a pointer, not copied, so it
	// must outlive the handler; the callers pass string literals. Each packet_type has its own
	// allocation, so its address holds while packs grows.
	packet_type *handler(const char *name, unsigned short type, net_device *dev = nullptr)
	{
		packs.push_back(std::make_unique<packet_type>());
		packet_type *pt = packs.back().get();
		pt->type = htons(type);
		pt->dev = dev;
		pt->func = record_rcv;
		pt->af_packet_priv = (void *)name;
		dev_add_pack(pt);
		return pt;
	}
	std::vector<std::unique_ptr<packet_type>> packs;
	std::vector<net_device *> made;
};

TEST_F(RxTest, AnInactiveSlaveKeepsOnlyWhatItsModeNeedsForTheMaster)
{
	net_device *master = make("bond0", 1), *slave = make("slv0", 2);
	slave->master = master;
	for (unsigned short type : {ETH_P_IP, ETH_P_ARP, ETH_P_SLOW}) {
		handler("any", type);
		handler("slave", type, slave);
		handler("master", type, master);
	}
	// Handlers run in the reverse of their registration order: any, slave, master were added, so
	// the master's comes first. All three see bond0 because the frame's device is switched to the
	// master before delivery.
	const std::vector<std::string> kept = {"master@bond0", "slave@bond0", "any@bond0"};
	// A frame dropped for the master still reaches a handler bound to the slave itself, and it
	// keeps the slave as its device. Wildcard handlers miss it.
	const std::vector<std::string> dropped = {"slave@slv0"};
	struct {
		const char *what;
		unsigned short slave_flags, master_flags, proto;
		bool to_broadcast;
		const std::vector<std::string> &expect;
	} cases[] = {
		{"active slave", 0, 0, ETH_P_IP, false, kept},
		{"inactive slave", IFF_SLAVE_INACTIVE, 0, ETH_P_IP, false, dropped},
		{"ARP with needs-ARP", IFF_SLAVE_INACTIVE | IFF_SLAVE_NEEDARP, 0, ETH_P_ARP, false, kept},
		{"IP with needs-ARP", IFF_SLAVE_INACTIVE | IFF_SLAVE_NEEDARP, 0, ETH_P_IP, false, dropped},
		{"ARP without needs-ARP", IFF_SLAVE_INACTIVE, 0, ETH_P_ARP, false, dropped},
		{"unicast under load balancing", IFF_SLAVE_INACTIVE, IFF_MASTER_ALB, ETH_P_IP, false, kept},
		{"broadcast under load balancing", IFF_SLAVE_INACTIVE, IFF_MASTER_ALB, ETH_P_IP, true,
		 dropped},
		{"slow protocol under 802.3ad", IFF_SLAVE_INACTIVE, IFF_MASTER_8023AD, ETH_P_SLOW, true, kept},
		{"IP under 802.3ad", IFF_SLAVE_INACTIVE, IFF_MASTER_8023AD, ETH_P_IP, true, dropped},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		seen.clear();
		// The flags are assigned, not added, so nothing of the previous case remains.
		slave->priv_flags = c.slave_flags;
		master->priv_flags = c.master_flags;
		sk_buff *skb = frame(slave, c.proto, c.to_broadcast ? broadcast : addr_of(slave));
		// The dropped cases return success too, because the handler bound to the slave took the
		// frame.
		EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
		EXPECT_EQ(who_saw(), c.expect);
	}
}

// A hook that returns the frame lets the receive path go on with it. One that returns null has
// taken it, and must then free it itself, as take_bridge does.
sk_buff *pass_bridge(void *, sk_buff *skb)
{
	note("bridge", skb);
	return skb;
}
sk_buff *take_bridge(void *, sk_buff *skb)
{
	note("bridge", skb);
	kfree_skb(skb);
	return nullptr;
}
sk_buff *pass_macvlan(sk_buff *skb)
{
	note("macvlan", skb);
	return skb;
}
sk_buff *take_macvlan(sk_buff *skb)
{
	note("macvlan", skb);
	kfree_skb(skb);
	return nullptr;
}

TEST_F(RxTest, ArpMonitoringAndTheBridgedBalancersAddressRewrite)
{
	net_device *master = make("bond0", 1), *slave = make("slv0", 2);
	slave->master = master;
	// Only the address matters: a non-null port makes the receive path call the hook, and the
	// hooks here ignore their port argument.
	int port;
	master->br_port = &port;
	br_handle_frame_hook = pass_bridge;
	handler("ip", ETH_P_IP);
	master->priv_flags = IFF_MASTER_ARPMON | IFF_MASTER_ALB;
	const unsigned long before = jiffies;
	// Put 100 ticks into the past, so the check below passes only if receiving the frame refreshed
	// last_rx. The comparison goes through time_after_eq because jiffies may wrap.
	slave->last_rx = before - 100;

	sk_buff *skb = frame(slave, ETH_P_IP, addr_of(slave));
	// The handler frees the frame, so an extra reference keeps it alive for reading its header
	// afterwards. The header is reached through mac_header because data already points past it.
	skb_get(skb);
	netif_receive_skb(skb);
	EXPECT_TRUE(time_after_eq(slave->last_rx, before));
	// The frame reached the bridge as the master's, addressed to the master.
	EXPECT_EQ(who_saw(), (std::vector<std::string>{"bridge@bond0", "ip@bond0"}));
	EXPECT_EQ(memcmp(((ethhdr *)skb->mac_header)->h_dest, master->dev_addr, ETH_ALEN), 0);
	kfree_skb(skb);

	// Frames for other hosts keep their address.
	skb = frame(slave, ETH_P_IP, peer);
	skb_get(skb);
	netif_receive_skb(skb);
	EXPECT_EQ(memcmp(((ethhdr *)skb->mac_header)->h_dest, peer.data(), ETH_ALEN), 0);
	kfree_skb(skb);
	// The hook is global, and left set it would still be there for the tests that follow.
	br_handle_frame_hook = nullptr;
}

TEST_F(RxTest, BridgeAndMacvlanHooksComeAfterTheTapsAndMayTakeTheFrame)
{
	net_device *dev = make("rx0", 1);
	handler("tap", ETH_P_ALL);
	handler("ip", ETH_P_IP);
	int port;
	struct {
		const char *what;
		sk_buff *(*bridge)(void *, sk_buff *);
		sk_buff *(*macvlan)(sk_buff *);
		int pkt_type;
		std::vector<std::string> expect;
	} cases[] = {
		{"no ports", nullptr, nullptr, PACKET_HOST, {"tap@rx0", "ip@rx0"}},
		{"bridge passes", pass_bridge, nullptr, PACKET_HOST, {"tap@rx0", "bridge@rx0", "ip@rx0"}},
		{"bridge takes", take_bridge, nullptr, PACKET_HOST, {"tap@rx0", "bridge@rx0"}},
		{"looped back past the bridge", take_bridge, nullptr, PACKET_LOOPBACK,
		 {"tap@rx0", "ip@rx0"}},
		{"macvlan takes", nullptr, take_macvlan, PACKET_HOST, {"tap@rx0", "macvlan@rx0"}},
		{"both pass", pass_bridge, pass_macvlan, PACKET_HOST,
		 {"tap@rx0", "bridge@rx0", "macvlan@rx0", "ip@rx0"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		seen.clear();
		// A hook needs both its global function and a port on the device, so the two are set or
		// cleared together. In the loopback case both are present and it is the packet type alone
		// that keeps the bridge out.
		dev->br_port = c.bridge ? &port : nullptr;
		dev->macvlan_port = c.macvlan ? &port : nullptr;
		br_handle_frame_hook = c.bridge;
		macvlan_handle_frame_hook = c.macvlan;
		sk_buff *skb = frame(dev, ETH_P_IP, addr_of(dev));
		// Replaces the PACKET_HOST that eth_type_trans found for a frame to the device's own
		// address.
		skb->pkt_type = (u8)c.pkt_type;
		netif_receive_skb(skb);
		EXPECT_EQ(who_saw(), c.expect);
	}
	br_handle_frame_hook = nullptr;
	macvlan_handle_frame_hook = nullptr;
}

int ingress_verdict;
// Unlike the hooks that take a frame, this does not free it whatever the verdict; the returned
// verdict tells the caller what to do with it.
int fake_ingress_enqueue(sk_buff *skb, Qdisc *)
{
	note("ingress", skb);
	return ingress_verdict;
}
const Qdisc_ops fake_ingress_ops = {.id = "fakeing", .enqueue = fake_ingress_enqueue};

TEST_F(RxTest, TheIngressDisciplineCountsRedirectsAndMayDropOrSteal)
{
	net_device *dev = make("rx0", 1);
	handler("ip", ETH_P_IP);
	packet_type *tap = handler("tap", ETH_P_ALL);
	Qdisc *q = qdisc_alloc(&dev->rx_queue, &fake_ingress_ops);
	ASSERT_FALSE(IS_ERR(q));
	// The discipline is swapped in directly and the previous one is put back before q is
	// destroyed, so the queue is not left pointing at freed memory.
	Qdisc *plain = dev->rx_queue.qdisc;
	dev->rx_queue.qdisc = q;
	const u16 ingress = 0x1000;
	// tc_verd counts passes from bit 9 up. A frame arriving with 4 << 9 reaches the discipline as
	// 5 << 9, while one arriving with 5 << 9 is dropped with a message. TC_OK2MUNGE is set only
	// when no tap got the frame first, as a tap may share its data. TC_NCLS skips the taps as well
	// as the discipline, so its case expects just the ip handler although a tap is installed.
	struct {
		const char *what;
		bool with_tap, deactivated;
		u16 verd;
		int verdict;
		std::vector<std::string> expect;
		u16 verd_at_ingress;
		bool loop_message;
	} cases[] = {
		{"first pass, nobody ahead", false, false, 0, TC_ACT_OK, {"ingress@rx0", "ip@rx0"},
		 (1 << 9) | ingress | TC_OK2MUNGE, false},
		{"a tap ahead", true, false, 0, TC_ACT_OK, {"tap@rx0", "ingress@rx0", "ip@rx0"}, (1 << 9) | ingress, false},
		{"fifth pass", false, false, 4 << 9, TC_ACT_OK, {"ingress@rx0", "ip@rx0"},
		 (5 << 9) | ingress | TC_OK2MUNGE, false},
		{"sixth pass", true, false, 5 << 9, TC_ACT_OK, {"tap@rx0"}, 0, true},
		{"shot", false, false, 0, TC_ACT_SHOT, {"ingress@rx0"}, (1 << 9) | ingress | TC_OK2MUNGE, false},
		{"stolen", false, false, 0, TC_ACT_STOLEN, {"ingress@rx0"}, (1 << 9) | ingress | TC_OK2MUNGE,
		 false},
		{"not to be classified", true, false, TC_NCLS, TC_ACT_SHOT, {"ip@rx0"}, 0, false},
		{"deactivated", false, true, 0, TC_ACT_SHOT, {"ip@rx0"}, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		seen.clear();
		// Without this the message of the sixth-pass case would still be found in the cases after
		// it.
		host_log_clear();
		// tap is non-null exactly while the tap is on its list. It was registered last, so
		// packs.back() finds it again after tap has been cleared.
		if (c.with_tap != (tap != nullptr)) {
			if (tap) {
				dev_remove_pack(tap);
				tap = nullptr;
			} else {
				dev_add_pack(packs.back().get());
				tap = packs.back().get();
			}
		}
		// Both this case and the TC_NCLS one use TC_ACT_SHOT, so the frame arriving at the ip
		// handler shows that the discipline was not asked.
		if (c.deactivated)
			set_bit(__QDISC_STATE_DEACTIVATED, &q->state);
		else
			clear_bit(__QDISC_STATE_DEACTIVATED, &q->state);
		ingress_verdict = c.verdict;
		sk_buff *skb = frame(dev, ETH_P_IP, addr_of(dev));
		skb->tc_verd = c.verd;
		netif_receive_skb(skb);
		EXPECT_EQ(who_saw(), c.expect);
		for (const sighting &s : seen) {
			if (s.who == "ingress") {
				EXPECT_EQ(s.tc_verd, c.verd_at_ingress);
			} else if (s.who == "ip") {
				// The verdict bits are cleared before protocol handlers run, even when the frame
				// arrived with some set.
				EXPECT_EQ(s.tc_verd, 0);
			}
		}
		const std::string loop = "Redir loop detected Dropping packet (" + std::to_string(dev->ifindex) +
					 "->" + std::to_string(dev->ifindex) + ")";
		EXPECT_EQ(host_log().find(loop) != std::string::npos, c.loop_message);
	}
	// The last case leaves the tap off its list, but TearDown removes every entry of packs, so it
	// has to be on again.
	if (!tap)
		dev_add_pack(packs.back().get());
	dev->rx_queue.qdisc = plain;
	qdisc_destroy(q);
}

// A real device whose card strips tags, with VLAN devices for ids 5 and 7.
class VlanRxTest : public RxTest {
protected:
	void SetUp() override
	{
		RxTest::SetUp();
		real = make("rx0", 1);
		// The VLAN devices get addresses ending in 0x15 and 0x17, different from the real device's
		// 0x01. Tag priority 3 is mapped to skb priority 6, and the other priorities keep the
		// map's initial value.
		for (u16 id : {5, 7}) {
			std::string name = "rx0." + std::to_string(id);
			net_device *vdev = make(name.c_str(), (u8)(0x10 + id), sizeof(vlan_dev_info));
			vdev->priv_flags |= IFF_802_1Q_VLAN;
			vlan_dev_info *info = vlan_dev_info_of(vdev);
			info->real_dev = real;
			info->vlan_id = id;
			info->ingress_priority_map[3] = 6;
			part[id] = vdev;
		}
		grp.real_dev = real;
		// The group finds a device by splitting the id into an array number and a slot. Ids 5 and
		// 7 fall into array 0, so part is indexed by the id itself, and its other slots stay null,
		// such as 6.
		grp.vlan_devices_arrays[0] = part;
	}
	net_device *vlan(u16 id) { return part[id]; }
	net_device *real;
	net_device *part[VLAN_GROUP_ARRAY_PART_LEN] = {};
	vlan_group grp = {};
};

TEST_F(VlanRxTest, TaggedFramesReachTheRealDevicesTapsThenTheirVlanDevice)
{
	handler("realtap", ETH_P_ALL, real);
	handler("vlantap", ETH_P_ALL, vlan(5));
	handler("ip", ETH_P_IP);
	EXPECT_EQ(vlan_dev_real_dev(vlan(5)), real);
	EXPECT_EQ(vlan_dev_vlan_id(vlan(7)), 7);
	const std::vector<std::string> through = {"realtap@rx0", "vlantap@rx0.5", "ip@rx0.5"};
	// The tag holds the priority in its top three bits and the id in the low twelve: (3 << 13) | 5
	// is 0x6005. With polling set the frame is delivered within the call, otherwise through the
	// backlog.
	struct {
		const char *what;
		u16 tci;
		int polling;
		mac dest;
		int result;
		std::vector<std::string> expect;
		u32 priority;
		int pkt_type;
		unsigned long multicast;
	} cases[] = {
		{"priority 3 to the VLAN's address", (3 << 13) | 5, 1, addr_of(vlan(5)), NET_RX_SUCCESS,
		 through, 6, PACKET_HOST, 0},
		{"priority 0 from the backlog", 5, 0, addr_of(vlan(5)), NET_RX_SUCCESS, through, 0,
		 PACKET_HOST, 0},
		{"another host", 5, 1, peer, NET_RX_SUCCESS, through, 0, PACKET_OTHERHOST, 0},
		{"multicast", 5, 1, {0x01, 0, 0x5e, 0, 0, 1}, NET_RX_SUCCESS, through, 0,
		 PACKET_MULTICAST, 1},
		{"an id without a device", 6, 1, addr_of(vlan(5)), NET_RX_DROP, {}, 0, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		seen.clear();
		// The device and its counters live through all the cases, so each case checks differences.
		const net_device_stats before = vlan(5)->stats;
		sk_buff *skb = frame(real, ETH_P_IP, c.dest);
		// Read now because the call consumes the frame.
		unsigned int len = skb->len;
		local_bh_disable();
		EXPECT_EQ(__vlan_hwaccel_rx(skb, &grp, c.tci, c.polling), c.result);
		local_bh_enable();
		// A frame put on the backlog is seen only once the receive softirq has run.
		while (local_softirq_pending())
			do_softirq();
		EXPECT_EQ(who_saw(), c.expect);
		if (c.expect.empty())
			continue;
		// The last sighting is the ip handler's, after the move to the VLAN device. A frame to the
		// VLAN's address was PACKET_OTHERHOST for the real device, whose address differs, and
		// becomes PACKET_HOST when compared with the VLAN device's.
		EXPECT_EQ(seen.back().priority, c.priority);
		EXPECT_EQ(seen.back().pkt_type, c.pkt_type);
		EXPECT_EQ(vlan(5)->stats.rx_packets - before.rx_packets, 1u);
		EXPECT_EQ(vlan(5)->stats.rx_bytes - before.rx_bytes, len);
		EXPECT_EQ(vlan(5)->stats.multicast - before.multicast, c.multicast);
	}
	// An inactive bonding slave's tagged frames go nowhere.
	seen.clear();
	net_device *master = make("bond0", 9);
	real->master = master;
	real->priv_flags |= IFF_SLAVE_INACTIVE;
	EXPECT_EQ(__vlan_hwaccel_rx(frame(real, ETH_P_IP, addr_of(vlan(5))), &grp, 5, 1), NET_RX_DROP);
	EXPECT_TRUE(seen.empty());
}

// A test protocol that merges by the first payload byte: 0xff asks for delivery at once.
int completions;
// Returning null completes no held packet, and since same_flow is not set here, nothing is merged.
// Setting flush keeps the frame from being held, so it is delivered at once; that also happens
// when the payload has no first byte to read.
sk_buff **hold_gro_receive(sk_buff **, sk_buff *skb)
{
	auto *key = (u8 *)skb_gro_header(skb, 1);
	if (!key || *key == 0xff)
		NAPI_GRO_CB(skb)->flush = 1;
	return nullptr;
}
int count_gro_complete(sk_buff *)
{
	completions++;
	return 0;
}
constexpr unsigned short ETH_P_TEST = 0x88b5;

// A frame from the peer placed whole in one page, as a card that receives into pages gives it.
page *attach_frame(sk_buff *skb, const mac &dest, unsigned int payload, u8 key)
{
	page *pg = alloc_page(GFP_KERNEL);
	u8 *p = (u8 *)page_address(pg) + 64;
	ethhdr eth;
	memcpy(eth.h_dest, dest.data(), ETH_ALEN);
	memcpy(eth.h_source, peer.data(), ETH_ALEN);
	eth.h_proto = htons(ETH_P_TEST);
	// The sum may wrap on purpose: a payload of (unsigned)-4 gives a length of 10, less than the
	// 14 of a header. The copy below is then cut to 10 bytes and the payload loop does not run.
	unsigned int len = payload + ETH_HLEN;
	memcpy(p, &eth, std::min<unsigned int>(len, ETH_HLEN));
	for (unsigned int i = ETH_HLEN; i < len; i++)
		p[i] = (u8)(key + i - ETH_HLEN);
	get_page(pg);  // the test's own reference, to see the buffer's go
	skb_add_rx_frag(skb, 0, pg, 64, (int)len);
	return pg;
}

class FragsRxTest : public VlanRxTest {
protected:
	void SetUp() override
	{
		VlanRxTest::SetUp();
		netif_napi_add(real, &napi, nullptr, 64);
		packet_type *pt = handler("test", ETH_P_TEST);
		pt->gro_receive = hold_gro_receive;
		pt->gro_complete = count_gro_complete;
		completions = 0;
	}
	void TearDown() override
	{
		// The NAPI context is removed while its device still exists; the base teardown unregisters
		// the device. The references dropped next are the ones attach_frame took for the test.
		netif_napi_del(&napi);
		for (page *pg : pages)
			put_page(pg);
		pages.clear();
		VlanRxTest::TearDown();
	}
	page *fill(const mac &dest, unsigned int payload, u8 key)
	{
		// Returns the context's waiting buffer, the same one on repeated calls until a frame is
		// handed in, so a test may fetch the pointer before calling this.
		sk_buff *skb = napi_get_frags(&napi);
		EXPECT_NE(skb, nullptr);
		pages.push_back(attach_frame(skb, dest, payload, key));
		return pages.back();
	}
	napi_struct napi{};
	std::vector<page *> pages;
};

TEST_F(FragsRxTest, PageFrameIsDeliveredHeldOrRefusedAndTheSpareComesBack)
{
	struct {
		const char *what;
		bool gro;
		unsigned int payload;
		u8 key;
		int result;
		std::vector<std::string> expect;  // before the flush
	} cases[] = {
		{"device without merging", false, 40, 1, GRO_NORMAL, {"test@rx0"}},
		{"merging holds it", true, 40, 1, GRO_HELD, {}},
		{"merging passes it on", true, 40, 0xff, GRO_NORMAL, {"test@rx0"}},
		{"shorter than an Ethernet header", true, (unsigned)-4, 0, GRO_DROP, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		seen.clear();
		real->features = c.gro ? NETIF_F_GRO : 0;
		sk_buff *spare = napi_get_frags(&napi);
		EXPECT_EQ(napi_get_frags(&napi), spare);
		page *pg = fill(addr_of(real), c.payload, c.key);
		EXPECT_EQ(napi_gro_frags(&napi), c.result);
		EXPECT_EQ(who_saw(), c.expect);
		// Delivers a held frame. After it the held case has its single sighting too, so the checks
		// below fit all the cases that are not refused.
		napi_gro_flush(&napi);
		if (c.result == GRO_DROP) {
			// The refused frame's page went back; the same buffer waits empty.
			EXPECT_EQ(page_count(pg), 1);
			EXPECT_EQ(napi_get_frags(&napi), spare);
			EXPECT_EQ(spare->len, 0u);
			EXPECT_EQ(skb_shinfo(spare)->nr_frags, 0);
			continue;
		}
		ASSERT_EQ(seen.size(), 1u);
		EXPECT_EQ(seen[0].len, c.payload);
		EXPECT_EQ(seen[0].pkt_type, PACKET_HOST);
		EXPECT_EQ(page_count(pg), 1);  // the delivered buffer is gone
		EXPECT_EQ(completions, 0);     // one segment: delivered as it is
	}
}

TEST_F(FragsRxTest, TaggedPageFramesMoveToTheirVlanDevice)
{
	real->features = NETIF_F_GRO;
	// Key 0xff asks for immediate delivery, so no flush is needed before looking at what was seen.
	fill(addr_of(vlan(5)), 30, 0xff);
	EXPECT_EQ(vlan_gro_frags(&napi, &grp, (3 << 13) | 5), GRO_NORMAL);
	ASSERT_EQ(who_saw(), (std::vector<std::string>{"test@rx0.5"}));
	EXPECT_EQ(seen[0].pkt_type, PACKET_HOST);
	EXPECT_EQ(seen[0].priority, 6u);

	seen.clear();
	sk_buff *spare = napi_get_frags(&napi);
	page *pg = fill(addr_of(vlan(5)), 30, 0xff);
	// Id 6 has no device in the group. The frame is refused, its page is released, and the buffer
	// goes back to the context for reuse.
	EXPECT_EQ(vlan_gro_frags(&napi, &grp, 6), GRO_DROP);
	EXPECT_TRUE(seen.empty());
	EXPECT_EQ(page_count(pg), 1);
	EXPECT_EQ(napi_get_frags(&napi), spare);
}

TEST(RxCsumFault, NamesTheDeviceOrSaysUnknown)
{
	// A zeroed device with just a name is enough here, and null is accepted as well.
	net_device dev{};
	strcpy(dev.name, "rx0");
	netdev_rx_csum_fault(&dev);
	netdev_rx_csum_fault(nullptr);
	const std::string log = host_log();
	EXPECT_NE(log.find("rx0: hw csum failure."), std::string::npos);
	EXPECT_NE(log.find("<unknown>: hw csum failure."), std::string::npos);
}

} // namespace

namespace {

int freed_from_irq;
// Run as a buffer's destructor, so the count rises when the buffer is really freed, not when it is
// handed over for freeing.
void count_freed(sk_buff *) { freed_from_irq++; }

// A CPU that goes away leaves nothing behind: its backlog is received on the CPU that takes
// over, its buffers freed from interrupt context are freed there, and a discipline waiting
// for its transmit turn gets one.
TEST_F(RxTest, ADeadCpusBacklogAndTransmitWorkMoveToTheCpuTakingOver)
{
	const bool was_possible = cpu_possible(1), was_online = cpu_online(1);
	// CPU 1 has to be possible before net_dev_rx_init, which sets up the backlogs. The handler is
	// registered after that call because the call empties the handler lists.
	set_cpu_possible(1, true);
	set_cpu_online(1, true);
	net_dev_rx_init();  // CPU 1's backlog too (and empty handler lists)
	net_device *dev = make("rx0", 1);
	handler("ip", ETH_P_IP);
	Qdisc *q = &noop_qdisc;
	freed_from_irq = 0;
	host_set_cpu(1);
	// Work queued from here on belongs to CPU 1. Softirqs stay off until the test is back on CPU
	// 0, otherwise CPU 1 could process its own work and leave nothing to move.
	local_bh_disable();
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(netif_rx(frame(dev, ETH_P_IP, addr_of(dev))), NET_RX_SUCCESS);
	sk_buff *done = alloc_skb(64, GFP_KERNEL);
	done->destructor = count_freed;
	dev_kfree_skb_irq(done);
	__netif_schedule(q);
	host_set_cpu(0);
	local_bh_enable();  // runs nothing of CPU 1's
	EXPECT_TRUE(seen.empty());
	EXPECT_EQ(freed_from_irq, 0);

	set_cpu_online(1, false);
	// The notifier runs on CPU 0 and gets the dead CPU's number as its pointer argument. It moves
	// the work over; the softirqs run below then process it.
	raw_notifier_call_chain(&cpu_chain, CPU_DEAD, (void *)1);
	set_cpu_online(1, was_online);
	set_cpu_possible(1, was_possible);
	while (local_softirq_pending())
		do_softirq();
	EXPECT_EQ(who_saw(), (std::vector<std::string>{"ip@rx0", "ip@rx0"}));
	EXPECT_EQ(freed_from_irq, 1);
	// The bit is set while a discipline waits for its transmit turn, so finding it clear shows
	// that CPU 0 gave it one.
	EXPECT_FALSE(test_bit(__QDISC_STATE_SCHED, &q->state));
}

}  // namespace
