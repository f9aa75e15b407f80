// The four other link layers: headers as built for each payload type, Token Ring's source
// routes learned from received frames and used on transmission, the receive classifiers (with
// Ethernet's beside them), and the limits of the devices' settings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inet_world.h"

#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/fcdevice.h>
#include <quorv/fddidevice.h>
#include <quorv/hippidevice.h>
#include <quorv/ipv6.h>
#include <quorv/jiffies.h>
#include <quorv/llc.h>
#include <quorv/neighbour.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/trdevice.h>

namespace {

using bytes = std::vector<u8>;
const u8 LOCAL[6] = {0x40, 0, 0, 0, 0, 1};
const u8 PEER[6] = {0x40, 0, 0, 0, 0, 2};

// Fixture for the tests below. Devices made through dev() are freed in TearDown, and the clock and
// the global route table are put back, so a test may move jiffies_64 and learn routes freely.
class LinkLayers : public InetWorld {
protected:
	void SetUp() override
	{
		saved_jiffies = jiffies_64;
		InetWorld::SetUp();
		static bool ready;
		// The route table outlives a single test, so rif_init runs once per process. A failed
		// ASSERT returns before ready is set, and the next test tries again.
		if (!ready) {
			ASSERT_EQ(rif_init(), 0);
			ready = true;
		}
	}
	void TearDown() override
	{
		// Every learned route goes with the clock moved past its lifetime.
		jiffies_64 = jiffies_64 + (u64)sysctl_tr_rif_timeout + 1;
		// Routes go before their devices are freed and before the clock is set back; with the old
		// time restored they would no longer count as expired.
		rif_check_expire(0);
		for (net_device *d : devs)
			free_netdev(d);
		devs.clear();
		jiffies_64 = saved_jiffies;
		InetWorld::TearDown();
	}
	// Gives d the address LOCAL and hands it to TearDown for freeing. Returning the same pointer
	// lets callers wrap the allocation in a declaration.
	net_device *dev(net_device *d)
	{
		memcpy(d->dev_addr, LOCAL, 6);
		devs.push_back(d);
		return d;
	}
	// A header built for type toward dest (or none) in front of payload bytes.
	static sk_buff *built(net_device *d, unsigned short type, const u8 *dest, int *ret, unsigned int payload = 0)
	{
		// Of the 128 spare bytes 64 become headroom, which holds the longest header built here, 40
		// bytes.
		sk_buff *skb = alloc_skb(128 + payload, GFP_KERNEL);
		skb_reserve(skb, 64);
		memset(skb_put(skb, payload), 0x5a, payload);
		skb->dev = d;
		*ret = d->header_ops->create(skb, d, type, dest, nullptr, payload);
		return skb;
	}
	// A received frame of these bytes, classified by fn.
	static __be16 classify(__be16 (*fn)(sk_buff *, net_device *), net_device *d, const bytes &frame, sk_buff **out)
	{
		sk_buff *skb = alloc_skb(256, GFP_KERNEL);
		// The data starts at the first MAC byte, as the classifiers expect. The caller gets the
		// buffer through out and has to free it.
		memcpy(skb_put(skb, (unsigned int)frame.size()), frame.data(), frame.size());
		__be16 proto = fn(skb, d);
		*out = skb;
		return proto;
	}
	// Eight bytes: the two SAPs, the control byte, a zero organisation code and the type, high
	// byte first. ETH_P_IP (0x0800) ends in 08 00.
	static bytes snap(u16 type) { return {0xAA, 0xAA, 0x03, 0, 0, 0, (u8)(type >> 8), (u8)type}; }
	// A Token Ring frame from PEER with a routing field of rif bytes (0: none).
	static bytes tr_frame(const u8 *dest, unsigned int rif, u16 rcf, bytes payload)
	{
		bytes f = {AC, LLC_FRAME};
		f.insert(f.end(), dest, dest + 6);
		f.insert(f.end(), PEER, PEER + 6);
		if (rif) {
			// Byte 8 is the first of the source address, after 2 control bytes and 6 of
			// destination. PEER's 0x40 becomes 0xC0, which announces that a routing field follows.
			f[8] |= TR_RII;
			f.push_back((u8)(rcf >> 8));
			f.push_back((u8)rcf);
			// Starts at 2 because rif counts the two control bytes just written: rif 6 adds four
			// bytes, 0x12 to 0x15.
			for (unsigned int i = 2; i < rif; i++)
				f.push_back((u8)(0x10 + i));
		}
		f.insert(f.end(), payload.begin(), payload.end());
		return f;
	}
	// Looks through every hash chain for addr. The result points into the live table, so it must
	// not be used after rif_check_expire has dropped the entry.
	static rif_cache *learned(const u8 *addr)
	{
		for (rif_cache *e : rif_table)
			for (; e; e = e->next)
				if (!memcmp(e->addr, addr, 6))
					return e;
		return nullptr;
	}

	std::vector<net_device *> devs;
	u64 saved_jiffies;
};

TEST_F(LinkLayers, TokenRingRoutesAreLearnedAndUsed)
{
	net_device *tr = dev(alloc_trdev(0));
	// An arbitrary index that the learned entry must repeat in its iface.
	tr->ifindex = 77;
	const struct {
		const char *what;
		unsigned int rif;
		u16 rcf;
		bool local_ring;
		// The full header is 40 bytes: 14 up to the source, 18 of routing field and 8 of SNAP. The
		// unused part of the field is cut out. A 6-byte route drops 12 and leaves 14 + 6 + 8 = 28;
		// the local ring drops all 18 and leaves 22.
		unsigned int header;  // as sent afterwards, SNAP included
		// Zero means that no routing field may be sent. For the 6-byte route 0x8690 becomes
		// 0x0610: the broadcast bit 0x8000 is cleared, the length 6 stays, and the direction bit
		// 0x0080 flips.
		u16 sent_rcf;
	} cases[] = {
		{"never heard: all-routes broadcast", 0, 0, false, 40 - 16, 0xC220},
		{"a 2-byte field: the local ring", 2, 0x0200, true, 40 - 18, 0},
		{"a 6-byte route, direction flipped", 6, 0x8690, false, 40 - 12, 0x0610},
		{"a field longer than the header holds: no route", 31, 0x1F00, true, 40 - 18, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Only the first case has neither, so nothing is received there and PEER stays unknown.
		if (c.rif || c.local_ring) {
			sk_buff *in;
			EXPECT_EQ(classify(tr_type_trans, tr, tr_frame(LOCAL, c.rif, c.rcf, snap(ETH_P_IP)), &in),
				  htons(ETH_P_IP));
			kfree_skb(in);
			// The frame carried 0xC0 as first source byte, yet the lookup with 0x40 succeeds: the
			// route is stored without the indicator bit.
			rif_cache *e = learned(PEER);
			ASSERT_NE(e, nullptr);
			EXPECT_EQ(e->local_ring, c.local_ring);
			EXPECT_EQ(e->iface, 77);
		}
		int ret;
		sk_buff *out = built(tr, ETH_P_IP, PEER, &ret);
		// The return value stays at the full 40 even when the header in the buffer was shortened;
		// only out->len shows the real size.
		EXPECT_EQ(ret, 40);
		// No payload was added, so len is the header alone. This is an ASSERT because the reads
		// below rely on that length.
		ASSERT_EQ(out->len, c.header);
		auto *trh = (trh_hdr *)out->data;
		EXPECT_EQ(trh->ac, AC);
		EXPECT_EQ(trh->fc, LLC_FRAME);
		EXPECT_EQ(memcmp(trh->daddr, PEER, 6), 0);
		EXPECT_EQ(trh->saddr[0] & TR_RII, c.sent_rcf ? TR_RII : 0);
		if (c.sent_rcf) {
			EXPECT_EQ(ntohs(trh->rcf), c.sent_rcf);
		}
		// The SNAP header follows the used part of the field.
		EXPECT_EQ(bytes(out->data + c.header - 8, out->data + c.header), snap(ETH_P_IP));
		kfree_skb(out);
		// Drops the route so that the next case starts with PEER unknown.
		jiffies_64 = jiffies_64 + (u64)sysctl_tr_rif_timeout + 1;
		rif_check_expire(0);
		EXPECT_EQ(learned(PEER), nullptr);
	}
}

TEST_F(LinkLayers, RoutesExpireOnlyWhenUnused)
{
	net_device *tr = dev(alloc_trdev(0));
	sk_buff *in;
	classify(tr_type_trans, tr, tr_frame(LOCAL, 2, 0x0200, snap(ETH_P_IP)), &in);
	kfree_skb(in);
	// Ten ticks short of the lifetime, so the entry must survive the sweep.
	jiffies_64 = jiffies_64 + (u64)sysctl_tr_rif_timeout - 10;
	rif_check_expire(0);
	ASSERT_NE(learned(PEER), nullptr);
	// Sending to it keeps it.
	int ret;
	kfree_skb(built(tr, ETH_P_IP, PEER, &ret));
	// Now timeout + 10 ticks since the frame was received but only 20 since the transmission, so
	// the entry survives only if sending renewed its time.
	jiffies_64 = jiffies_64 + 20;
	rif_check_expire(0);
	ASSERT_NE(learned(PEER), nullptr);
	jiffies_64 = jiffies_64 + (u64)sysctl_tr_rif_timeout;
	rif_check_expire(0);
	EXPECT_EQ(learned(PEER), nullptr);
}

TEST_F(LinkLayers, ReceivedFramesAreClassified)
{
	net_device *tr = dev(alloc_trdev(0));
	net_device *fddi = dev(alloc_fddidev(0));
	net_device *hip = dev(alloc_hippi_dev(0));
	net_device *eth = dev(alloc_etherdev(0));
	// GROUP has the bit 0x80 set in its first byte, which marks a group address on Token Ring.
	// LOCAL and PEER, with 0x40, are single stations there and on Ethernet, whose group bit is
	// 0x01.
	const u8 BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, GROUP[6] = {0xC0, 0, 0, 0, 0x10, 0};
	// Ethernet's destinations that differ from ours or the broadcast address in one word only.
	const u8 NEAR_BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, FIRST_WORD[6] = {0x42, 0, 0, 0, 0, 1},
		 MIDDLE_WORD[6] = {0x40, 0, 0, 0x80, 0, 1};
	auto eth_frame = [&](const u8 *dest, u16 type) {
		bytes f(dest, dest + 6);
		f.insert(f.end(), PEER, PEER + 6);
		f.push_back((u8)(type >> 8));
		f.push_back((u8)type);
		// Twenty bytes of payload make 34 in all, so 20 remain once the 14-byte header is pulled.
		f.insert(f.end(), 20, 0);
		return f;
	};
	auto fddi_frame = [&](const u8 *dest, bytes llc) {
		// One frame control byte and two addresses make 13 bytes; with SNAP behind them the header
		// is 21.
		bytes f = {FDDI_FC_K_ASYNC_LLC_DEF};
		f.insert(f.end(), dest, dest + 6);
		f.insert(f.end(), PEER, PEER + 6);
		f.insert(f.end(), llc.begin(), llc.end());
		return f;
	};
	bytes hippi(40, 0);
	// The type is in the last two bytes of the 40-byte header, here 0x86DD for IPv6.
	hippi[38] = 0x86;
	hippi[39] = 0xDD;
	struct {
		const char *what;
		__be16 (*fn)(sk_buff *, net_device *);
		net_device *d;
		bytes frame;
		// Set for exactly those cases that expect PACKET_OTHERHOST.
		bool promisc;
		u16 proto;
		// Bytes the classifier takes off the front. SNAP goes with the MAC header (14 + 8 = 22 on
		// Token Ring), while a plain 802.2 header stays for the next layer: 14 + 4 of routing
		// field = 18. A frame cut short is left whole.
		unsigned int pulled;
		u8 pkt_type;
	} cases[] = {
		{"token ring broadcast", tr_type_trans, tr, tr_frame(BCAST, 0, 0, snap(ETH_P_ARP)), false, ETH_P_ARP, 22, PACKET_BROADCAST},
		{"token ring group", tr_type_trans, tr, tr_frame(GROUP, 0, 0, snap(ETH_P_IPV6)), false, ETH_P_IPV6, 22, PACKET_MULTICAST},
		{"token ring 802.2", tr_type_trans, tr, tr_frame(LOCAL, 4, 0x0400, {0x42, 0x42, 0x03}), false, ETH_P_TR_802_2, 18, PACKET_HOST},
		{"token ring for another station", tr_type_trans, tr, tr_frame(PEER, 0, 0, snap(ETH_P_IP)), true, ETH_P_IP, 22, PACKET_OTHERHOST},
		{"token ring cut short", tr_type_trans, tr, bytes{AC, LLC_FRAME, 0, 0}, false, ETH_P_TR_802_2, 0, PACKET_HOST},
		{"fddi snap", fddi_type_trans, fddi, fddi_frame(LOCAL, snap(ETH_P_IP)), false, ETH_P_IP, 21, PACKET_HOST},
		{"fddi 802.2 by its DSAP", fddi_type_trans, fddi, fddi_frame(BCAST, {0xE0, 0xE0, 0x03, 0, 0, 0, 0, 0}), false, ETH_P_802_2, 13, PACKET_BROADCAST},
		{"fddi for another station", fddi_type_trans, fddi, fddi_frame(PEER, snap(ETH_P_ARP)), true, ETH_P_ARP, 21, PACKET_OTHERHOST},
		{"hippi", hippi_type_trans, hip, hippi, false, ETH_P_IPV6, 40, PACKET_HOST},
		{"hippi cut short", hippi_type_trans, hip, bytes(20, 0), false, 0, 0, PACKET_HOST},
		{"ethernet to us", eth_type_trans, eth, eth_frame(LOCAL, ETH_P_IP), false, ETH_P_IP, 14, PACKET_HOST},
		{"ethernet broadcast", eth_type_trans, eth, eth_frame(BCAST, ETH_P_ARP), false, ETH_P_ARP, 14, PACKET_BROADCAST},
		{"ethernet group one bit off the broadcast", eth_type_trans, eth, eth_frame(NEAR_BCAST, ETH_P_IP), false, ETH_P_IP, 14, PACKET_MULTICAST},
		{"ethernet for another station", eth_type_trans, eth, eth_frame(PEER, ETH_P_IP), true, ETH_P_IP, 14, PACKET_OTHERHOST},
		{"ethernet, first word another", eth_type_trans, eth, eth_frame(FIRST_WORD, ETH_P_IP), true, ETH_P_IP, 14, PACKET_OTHERHOST},
		{"ethernet, middle word another", eth_type_trans, eth, eth_frame(MIDDLE_WORD, ETH_P_IPV6), true, ETH_P_IPV6, 14, PACKET_OTHERHOST},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Cases share their devices, so the flag is cleared as well as set; otherwise one
		// promiscuous case would affect those after it.
		c.d->flags = c.promisc ? c.d->flags | IFF_PROMISC : c.d->flags & ~IFF_PROMISC;
		sk_buff *skb;
		EXPECT_EQ(classify(c.fn, c.d, c.frame, &skb), htons(c.proto));
		EXPECT_EQ(skb->len, c.frame.size() - c.pulled);
		EXPECT_EQ(skb->pkt_type, c.pkt_type);
		EXPECT_EQ(skb->dev, c.d);
		kfree_skb(skb);
	}
}

TEST_F(LinkLayers, HeadersCarrySnapForTheProtocolsTheyResolve)
{
	net_device *tr = dev(alloc_trdev(0)), *fddi = dev(alloc_fddidev(0)), *hip = dev(alloc_hippi_dev(0)),
		   *fc = dev(alloc_fcdev(0));
	// Where the source lands, and whether rebuilding is asked of ARP (IPv4) or refused.
	struct {
		const char *what;
		net_device *d;
		unsigned short type;
		bool dest;
		// Negative when no destination was given: the header is in place at its full length, but
		// the address still has to be filled in.
		int ret;
		// Offset of the source address: 7 behind FDDI's control byte and destination, 6 on Fibre
		// Channel, 8 on Token Ring. With -1 the check is skipped, as HIPPI carries only three
		// bytes of the address.
		int src_at;
		// False means that rebuild is not called at all, not that it is expected to succeed.
		bool refused_rebuild;
	} cases[] = {
		{"fddi ip", fddi, ETH_P_IP, true, 21, 7, false},
		{"fddi ipv6 without destination", fddi, ETH_P_IPV6, false, -21, 7, true},
		{"fddi other", fddi, ETH_P_802_2, true, 13, 7, false},
		{"fc arp", fc, ETH_P_ARP, true, 20, 6, true},
		{"fc ipv6", fc, ETH_P_IPV6, true, 12, 6, false},
		{"fc without destination", fc, ETH_P_IP, false, -20, 6, false},
		{"token ring other", tr, 0x0600, true, 32, 8, false},
		{"token ring arp without destination", tr, ETH_P_ARP, false, -40, 8, true},
		{"hippi arp without destination", hip, ETH_P_ARP, false, -40, -1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		int ret;
		sk_buff *skb = built(c.d, c.type, c.dest ? PEER : nullptr, &ret, 10);
		EXPECT_EQ(ret, c.ret);
		if (c.src_at >= 0) {
			// Token Ring's routing indicator rides on the source's first bit.
			bytes src(skb->data + c.src_at, skb->data + c.src_at + 6);
			// Token Ring sends 0xC0 here when a routing field is present. Clearing the bit changes
			// nothing for the other devices, since LOCAL starts with 0x40.
			src[0] &= (u8)~TR_RII;
			EXPECT_EQ(src, bytes(LOCAL, LOCAL + 6));
		}
		if (c.refused_rebuild) {
			EXPECT_EQ(c.d->header_ops->rebuild(skb), 0);
		}
		kfree_skb(skb);
	}
	// HIPPI: framing, sizes, switch addresses and the I-field from the destination.
	int ret;
	sk_buff *skb = built(hip, ETH_P_IP, PEER, &ret, 100);
	ASSERT_EQ(ret, 40);
	const u8 *h = skb->data;
	// The last four bytes are a big-endian size, 100 of payload plus 8 of SNAP. Without payload it
	// is 8, as checked further down.
	EXPECT_EQ(bytes(h, h + 8), (bytes{0x04, 0x80, 0x00, 0x18, 0, 0, 0, 108}));
	EXPECT_EQ(h[8], 0);
	// Only the low three bytes of an address fit beside the one-byte field before them.
	EXPECT_EQ(bytes(h + 9, h + 12), bytes(PEER + 3, PEER + 6));
	EXPECT_EQ(h[12], 0x22);
	EXPECT_EQ(bytes(h + 13, h + 16), bytes(LOCAL + 3, LOCAL + 6));
	EXPECT_EQ(bytes(h + 32, h + 40), snap(ETH_P_IP));
	__be32 ifield;
	// The I-field is the last four bytes of the destination, copied unswapped because the value is
	// already in network order.
	memcpy(&ifield, PEER + 2, 4);
	EXPECT_EQ(((hippi_cb *)skb->cb)->ifield, ifield);
	kfree_skb(skb);
	skb = built(hip, ETH_P_IP, nullptr, &ret, 0);
	EXPECT_EQ(((hippi_cb *)skb->cb)->ifield, 0u);
	EXPECT_EQ(bytes(skb->data + 4, skb->data + 8), (bytes{0, 0, 0, 8}));
	kfree_skb(skb);
}

TEST_F(LinkLayers, DeviceSettingsKeepTheirBounds)
{
	net_device *fddi = dev(alloc_fddidev(0)), *hip = dev(alloc_hippi_dev(0));
	struct {
		int (*change)(net_device *, int);
		net_device *d;
		int mtu, ret;
	} cases[] = {
		{fddi_change_mtu, fddi, 20, -EINVAL}, {fddi_change_mtu, fddi, 21, 0},
		{fddi_change_mtu, fddi, 4470, 0},     {fddi_change_mtu, fddi, 4471, -EINVAL},
		{hippi_change_mtu, hip, 67, -EINVAL}, {hippi_change_mtu, hip, 68, 0},
		{hippi_change_mtu, hip, 65280, 0},    {hippi_change_mtu, hip, 65281, -EINVAL},
	};
	for (const auto &c : cases) {
		// A refused change must leave the old value in place.
		unsigned int before = c.d->mtu;
		EXPECT_EQ(c.change(c.d, c.mtu), c.ret) << c.mtu;
		EXPECT_EQ(c.d->mtu, c.ret ? before : (unsigned int)c.mtu) << c.mtu;
	}
	// HIPPI resolves IPv4 through static entries only.
	neigh_table v4 = {}, v6 = {};
	v6.family = AF_INET6;
	for (neigh_table *t : {&v4, &v6}) {
		neigh_parms p = {};
		p.tbl = t;
		p.ucast_probes = p.mcast_probes = 3;
		EXPECT_EQ(hippi_neigh_setup_dev(hip, &p), 0);
		EXPECT_EQ(p.mcast_probes, 0);
		EXPECT_EQ(p.ucast_probes, t == &v6 ? 3 : 0);
	}
	sockaddr a = {};
	memcpy(a.sa_data, PEER, 6);
	EXPECT_EQ(hippi_mac_addr(hip, &a), 0);
	EXPECT_EQ(memcmp(hip->dev_addr, PEER, 6), 0);
	// Marks the device as running, in which state its address may not change. The bit is cleared
	// again before TearDown frees the device.
	set_bit(__LINK_STATE_START, &hip->state);
	EXPECT_EQ(hippi_mac_addr(hip, &a), -EBUSY);
	clear_bit(__LINK_STATE_START, &hip->state);
	EXPECT_EQ(hip->type, ARPHRD_HIPPI);
	EXPECT_EQ(hip->flags, 0u);
	// Three bytes more than the 21-byte SNAP header that is actually built.
	EXPECT_EQ(fddi->hard_header_len, 24);
}

}  // namespace
