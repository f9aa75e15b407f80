// IPv6's record for packet filters and queues, reached as the queue code reaches it: a packet
// sent from here and queued at local-out is routed again on reinjection when its destination
// changed, kept otherwise, refused without a route; transport checksums with the pseudo-header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ipv6_route_world.h"

#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_fib.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>

namespace {

// Packets made by packet() are freed in TearDown, while a test that calls entry() frees what it
// put in entries itself.
class Ipv6NetfilterTest : public Ipv6RouteWorld {
protected:
	void SetUp() override
	{
		Ipv6RouteWorld::SetUp();
		afinfo = nf_afinfo[NFPROTO_IPV6];
		ASSERT_NE(afinfo, nullptr);
		ASSERT_EQ(afinfo->route_key_size, 36);
	}
	void TearDown() override
	{
		// A packet may still hold the route ip6_route_output gave it, so packets go before the
		// world does.
		for (sk_buff *skb : skbs)
			kfree_skb(skb);
		Ipv6RouteWorld::TearDown();
	}
	int route(u16 type, const char *dst, int plen)
	{
		rtmsg r{};
		r.rtm_family = AF_INET6;
		r.rtm_dst_len = (u8)plen;
		r.rtm_table = RT6_TABLE_MAIN;
		r.rtm_type = RTN_UNICAST;
		// Adding is exclusive, so a route already in the table shows as an error instead of being
		// reused.
		nl_message m(type, NLM_F_ACK | (type == RTM_NEWROUTE ? NLM_F_CREATE | NLM_F_EXCL : 0), &r, sizeof(r));
		in6_addr a = parse6(dst);
		int oif = dev->ifindex;
		m.attr(RTA_DST, &a, 16).attr(RTA_OIF, &oif, 4);
		return request(m.done());
	}
	// A UDP-like datagram from src to dst with payload bytes, its checksum right.
	sk_buff *packet(const char *src, const char *dst, int payload = 24)
	{
		// There is no headroom, so data starts at the IPv6 header: with 24 payload bytes the
		// packet is 72 long, data[40] opens the transport header and data[48] the payload.
		sk_buff *skb = alloc_skb(40 + 8 + payload, GFP_KERNEL);
		skbs.push_back(skb);
		auto *h = (ipv6hdr *)skb_put(skb, 40);
		memset(h, 0, 40);
		h->version = 6;
		h->nexthdr = 17;
		h->payload_len = htons((u16)(8 + payload));
		h->saddr = parse6(src);
		h->daddr = parse6(dst);
		skb->network_header = (unsigned char *)h;
		u8 *udp = (u8 *)skb_put(skb, 8 + payload);
		// The checksum field has to be zero while the sum is taken below, and the length at byte 4
		// has to be written by then because it is summed too.
		memset(udp, 0, 8);
		for (int i = 0; i < payload; i++)
			udp[8 + i] = (u8)(i * 7 + 1);
		u16 len = htons((u16)(8 + payload));
		memcpy(udp + 4, &len, 2);
		__sum16 sum = csum_ipv6_magic(&h->saddr, &h->daddr, (u32)(8 + payload), 17, csum_partial(udp, 8 + payload, 0));
		memcpy(udp + 6, &sum, 2);
		return skb;
	}
	nf_queue_entry *entry(unsigned hook)
	{
		auto *e = (nf_queue_entry *)kzalloc(sizeof(nf_queue_entry) + afinfo->route_key_size, GFP_KERNEL);
		e->hook = hook;
		entries.push_back(e);
		return e;
	}
	unsigned long no_routes()
	{
		return snmp_fold_field((void **)init_net.mib.ipv6_statistics, IPSTATS_MIB_OUTNOROUTES);
	}
	const struct nf_afinfo *afinfo = nullptr;
	std::vector<sk_buff *> skbs;
	std::vector<nf_queue_entry *> entries;
};

TEST_F(Ipv6NetfilterTest, AQueuedLocalPacketIsRoutedAgainOnlyWhenItsKeyChanged)
{
	ASSERT_EQ(route(RTM_NEWROUTE, "2001:db8:a::", 48), 0);
	ASSERT_EQ(route(RTM_NEWROUTE, "2001:db8:b::", 48), 0);
	sk_buff *skb = packet("2001:db8:1::1", "2001:db8:a::1");
	// The flow is static because its address leaves the lambda. The packet takes over the
	// reference to the returned route.
	skb_dst_set(skb, ip6_route_output(&init_net, nullptr, [] {
		static flowi fl{};
		in6_addr d = parse6("2001:db8:a::1");
		memcpy(fl.nl_u.ip6_u.daddr, &d, 16);
		return &fl;
	}()));
	// The on-link /48 answers with its host clone for the destination.
	rt6_info *first = skb_rt6(skb);
	ASSERT_EQ(first->rt6i_dst.plen, 128);
	ASSERT_TRUE(first->rt6i_flags & RTF_CACHE);

	nf_queue_entry *out = entry(NF_INET_LOCAL_OUT);
	afinfo->saveroute(skb, out);
	EXPECT_EQ(afinfo->reroute(skb, out), 0);
	EXPECT_EQ(skb_rt6(skb), first) << "unchanged: the route is kept";

	// The key in out was saved with a::1 and stays so, which is why the later reroute through it
	// sees a change and looks up b::1.
	ipv6_hdr(skb)->daddr = parse6("2001:db8:b::1");
	nf_queue_entry *forward = entry(NF_INET_FORWARD);
	afinfo->saveroute(skb, forward);
	EXPECT_EQ(afinfo->reroute(skb, forward), 0);
	EXPECT_EQ(skb_rt6(skb), first) << "other hooks never re-route";
	EXPECT_EQ(afinfo->reroute(skb, out), 0);
	in6_addr b = parse6("2001:db8:b::1");
	EXPECT_TRUE(ipv6_addr_equal(&skb_rt6(skb)->rt6i_dst.addr, &b)) << "the changed destination's route";

	// Saving again makes b::1 the key, so the mark is the only difference at the next reroute.
	// That lookup finds the same host route, hence the same pointer.
	afinfo->saveroute(skb, out);
	skb->mark = 7;
	rt6_info *second = skb_rt6(skb);
	EXPECT_EQ(afinfo->reroute(skb, out), 0);
	EXPECT_EQ(skb_rt6(skb), second) << "a new mark routes again to the same place";

	afinfo->saveroute(skb, out);
	ipv6_hdr(skb)->daddr = parse6("2001:db8:c::1");
	// Read after the earlier lookups, so the difference counts only the failed one for
	// 2001:db8:c::1.
	unsigned long before = no_routes();
	EXPECT_EQ(afinfo->reroute(skb, out), -EINVAL);
	EXPECT_EQ(no_routes(), before + 1);
	EXPECT_EQ(skb_rt6(skb), second) << "a refused packet keeps what it had";

	for (nf_queue_entry *e : entries)
		kfree(e);
	EXPECT_EQ(route(RTM_DELROUTE, "2001:db8:a::", 48), 0);
	EXPECT_EQ(route(RTM_DELROUTE, "2001:db8:b::", 48), 0);
}

TEST_F(Ipv6NetfilterTest, ChecksumsTakeThePseudoHeader)
{
	sk_buff *good = packet("2001:db8::1", "2001:db8::2");
	EXPECT_EQ(afinfo->checksum(good, NF_INET_LOCAL_IN, 40, 17), 0);
	EXPECT_EQ(good->ip_summed, CHECKSUM_UNNECESSARY);

	sk_buff *bad = packet("2001:db8::1", "2001:db8::2");
	// The first payload byte goes from 0x01 to 0x11, which moves the 16-bit sum by 0x1000 and
	// cannot cancel out.
	bad->data[40 + 8] ^= 0x10;
	EXPECT_NE(afinfo->checksum(bad, NF_INET_LOCAL_IN, 40, 17), 0);
	EXPECT_NE(afinfo->checksum(packet("2001:db8::1", "2001:db8::2"), NF_INET_LOCAL_IN, 40, 6), 0)
		<< "another protocol in the pseudo-header";

	// A hardware sum of the whole packet: checked at the receiving hooks, trusted elsewhere.
	sk_buff *hw = packet("2001:db8::1", "2001:db8::2");
	hw->ip_summed = CHECKSUM_COMPLETE;
	// This sum covers the 40 header bytes as well, so they have to be taken out again before the
	// transport check can come out right.
	hw->csum = csum_partial(hw->data, (int)hw->len, 0);
	EXPECT_EQ(afinfo->checksum(hw, NF_INET_PRE_ROUTING, 40, 17), 0);
	EXPECT_EQ(hw->ip_summed, CHECKSUM_UNNECESSARY);
	sk_buff *hw_bad = packet("2001:db8::1", "2001:db8::2");
	// The byte changes before the sum is taken, so the hardware sum agrees with the damaged bytes
	// and only the UDP checksum disagrees.
	hw_bad->data[40 + 9] ^= 0x01;
	hw_bad->ip_summed = CHECKSUM_COMPLETE;
	hw_bad->csum = csum_partial(hw_bad->data, (int)hw_bad->len, 0);
	EXPECT_EQ(afinfo->checksum(hw_bad, NF_INET_FORWARD, 40, 17), 0) << "forward trusts the hardware";
	EXPECT_NE(afinfo->checksum(hw_bad, NF_INET_LOCAL_IN, 40, 17), 0);

	// Partial: only the first bytes count, so a fault past them passes.
	sk_buff *part = packet("2001:db8::1", "2001:db8::2", 24);
	u8 *udp = part->data + 40;
	// A checksum over the header and first 8 payload bytes only, as UDP-Lite coverage does.
	memset(udp + 6, 0, 2);
	// The pseudo-header carries the whole length, 8 + 24 = 32, although the sum runs over 16
	// bytes. 136 is UDP-Lite's protocol number, and the check below has to be given the same one.
	__sum16 sum = csum_ipv6_magic(&ipv6_hdr(part)->saddr, &ipv6_hdr(part)->daddr, 32, 136, csum_partial(udp, 16, 0));
	memcpy(udp + 6, &sum, 2);
	// This is byte 28 of the datagram, beyond the 16 that are covered.
	udp[8 + 20] ^= 0xFF;
	EXPECT_EQ(afinfo->checksum_partial(part, NF_INET_LOCAL_IN, 40, 16, 136), 0);
	EXPECT_EQ(part->ip_summed, CHECKSUM_UNNECESSARY);
	sk_buff *part_bad = packet("2001:db8::1", "2001:db8::2", 24);
	part_bad->data[40 + 9] ^= 0x01;
	EXPECT_NE(afinfo->checksum_partial(part_bad, NF_INET_LOCAL_IN, 40, 16, 17), 0);
}

}  // namespace
