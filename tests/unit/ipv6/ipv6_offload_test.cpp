// IPv6's segmentation and receive-merging hooks over fake transports: the headers in front of
// the transport are walked, refused segment types, UDP pieces numbered as fragments of one
// datagram, and held packets that stop being the same flow.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "ipv6_world.h"

#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_offload.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/ve.h>

namespace {

constexpr u8 FAKE_TCP = 6, FAKE_UDP = 17;

int send_checked_at = -1;
int merges_asked = 0;

int fake_send_check(sk_buff *skb)
{
	send_checked_at = (int)(skb->transport_header - skb->network_header);
	return 0;
}

// Three pieces of a datagram as the UDP hook cuts it: each its own IPv6 header, a fragment
// header and 1448, 1448 and 1112 payload bytes.
sk_buff *fake_udp_segment(sk_buff *skb, int)
{
	const int sizes[] = {1448, 1448, 1112};
	sk_buff *first = nullptr, **link = &first;
	for (int size : sizes) {
		sk_buff *seg = alloc_skb(40 + 8 + (unsigned)size, GFP_ATOMIC);
		auto *h = (ipv6hdr *)skb_put(seg, 40);
		memcpy(h, skb->network_header, 40);
		h->nexthdr = NEXTHDR_FRAGMENT;
		seg->network_header = (unsigned char *)h;
		auto *fh = (frag_hdr *)skb_put(seg, 8);
		memset(fh, 0, 8);
		fh->nexthdr = FAKE_UDP;
		memset(skb_put(seg, (unsigned)size), 0xAB, (size_t)size);
		*link = seg;
		link = &seg->next;
	}
	return first;
}

sk_buff **fake_gro_receive(sk_buff **, sk_buff *)
{
	merges_asked++;
	return nullptr;
}

int fake_gro_complete(sk_buff *) { return 0; }

const inet6_protocol fake_tcp = {
	.handler = nullptr,
	.gso_send_check = fake_send_check,
	.gro_receive = fake_gro_receive,
	.gro_complete = fake_gro_complete,
	.flags = INET6_PROTO_FINAL,
};
const inet6_protocol fake_udp = {
	.handler = nullptr,
	.gso_segment = fake_udp_segment,
	.flags = INET6_PROTO_FINAL,
};

class Ipv6OffloadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		ipv6_world_up();
		// Another test's transports step aside for the fakes.
		for (u8 num : {FAKE_TCP, FAKE_UDP}) {
			saved[num] = inet6_protos[num];
			if (saved[num])
				inet6_del_protocol(saved[num], num);
		}
		ASSERT_EQ(inet6_add_protocol(&fake_tcp, FAKE_TCP), 0);
		ASSERT_EQ(inet6_add_protocol(&fake_udp, FAKE_UDP), 0);
		send_checked_at = -1;
		merges_asked = 0;
	}
	void TearDown() override
	{
		inet6_del_protocol(&fake_tcp, FAKE_TCP);
		inet6_del_protocol(&fake_udp, FAKE_UDP);
		for (u8 num : {FAKE_TCP, FAKE_UDP})
			if (saved[num])
				inet6_add_protocol(saved[num], num);
		for (sk_buff *skb : skbs)
			kfree_skb(skb);
	}
	// An IPv6 packet with the given headers between the fixed one and a 20-byte transport
	// header, then payload bytes; data at the network header, as the device layer hands it.
	sk_buff *packet(u8 first, std::vector<std::vector<u8>> exthdrs, u8 last, int payload, u8 hop_limit = 64)
	{
		int ext = 0;
		for (auto &e : exthdrs)
			ext += (int)e.size();
		sk_buff *skb = alloc_skb((unsigned)(40 + ext + 20 + payload), GFP_ATOMIC);
		skbs.push_back(skb);
		auto *h = (ipv6hdr *)skb_put(skb, 40);
		memset(h, 0, 40);
		h->version = 6;
		h->nexthdr = exthdrs.empty() ? last : first;
		h->hop_limit = hop_limit;
		h->payload_len = htons((u16)(ext + 20 + payload));
		h->saddr.s6_addr[15] = 1;
		h->daddr.s6_addr[15] = 2;
		skb->network_header = (unsigned char *)h;
		for (size_t i = 0; i < exthdrs.size(); i++) {
			std::vector<u8> e = exthdrs[i];
			e[0] = i + 1 < exthdrs.size() ? exthdrs[i + 1][0] : last;
			memcpy(skb_put(skb, (unsigned)e.size()), e.data(), e.size());
		}
		memset(skb_put(skb, (unsigned)(20 + payload)), 0x5A, (size_t)(20 + payload));
		memset(skb->cb, 0, sizeof(skb->cb));
		NAPI_GRO_CB(skb)->count = 1;
		return skb;
	}
	// An 8-byte options header whose first byte is replaced by what follows it; the byte
	// kept here says what this header is.
	static std::vector<u8> opts(u8 self) { return {self, 0, 1, 4, 0, 0, 0, 0}; }
	std::vector<sk_buff *> skbs;
	const inet6_protocol *saved[256] = {};
};

TEST_F(Ipv6OffloadTest, SendCheckWalksTheOptionsHeaders)
{
	sk_buff *skb = packet(NEXTHDR_HOP, {opts(NEXTHDR_HOP), opts(NEXTHDR_DEST)}, FAKE_TCP, 100);
	EXPECT_EQ(ipv6_gso_send_check(skb), 0);
	EXPECT_EQ(send_checked_at, 40 + 16);
	sk_buff *none = packet(0, {}, 99, 10);
	EXPECT_EQ(ipv6_gso_send_check(none), -EPROTONOSUPPORT);
}

TEST_F(Ipv6OffloadTest, OnlyIpv6SegmentTypesAreCut)
{
	for (int type : {SKB_GSO_FCOE, SKB_GSO_TCPV4, SKB_GSO_TCPV6 | SKB_GSO_FCOE}) {
		sk_buff *skb = packet(0, {}, FAKE_UDP, 4000);
		skb_shinfo(skb)->gso_type = type;
		EXPECT_EQ(PTR_ERR(ipv6_gso_segment(skb, NETIF_F_IPV6_CSUM)), -EINVAL) << type;
	}
}

TEST_F(Ipv6OffloadTest, UdpPiecesBecomeFragmentsOfOneDatagram)
{
	sk_buff *skb = packet(0, {}, FAKE_UDP, 4000);
	skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
	sk_buff *segs = ipv6_gso_segment(skb, NETIF_F_IPV6_CSUM);
	ASSERT_FALSE(IS_ERR_OR_NULL(segs));
	const struct {
		int offset, payload;
		bool more;
	} want[] = {{0, 1456, true}, {1448, 1456, true}, {2896, 1120, false}};
	int i = 0;
	for (sk_buff *seg = segs; seg; seg = seg->next, i++) {
		ASSERT_LT(i, 3);
		const auto *fh = (const frag_hdr *)(seg->network_header + 40);
		EXPECT_EQ(ntohs(fh->frag_off) & IP6_OFFSET, want[i].offset) << i;
		EXPECT_EQ(!!(ntohs(fh->frag_off) & IP6_MF), want[i].more) << i;
		EXPECT_EQ(ntohs(ipv6_hdr(seg)->payload_len), want[i].payload) << i;
	}
	EXPECT_EQ(i, 3);
	while (segs) {
		sk_buff *next = segs->next;
		segs->next = nullptr;
		kfree_skb(segs);
		segs = next;
	}
}

// TCP behind a hop-by-hop header: a second packet that differs only in its payload length keeps
// the held one the same flow; one that differs in hop limit does not.
TEST_F(Ipv6OffloadTest, HeldPacketsStayTheSameFlowOnlyWithEqualHeaders)
{
	sk_buff *held = packet(NEXTHDR_HOP, {opts(NEXTHDR_HOP)}, FAKE_TCP, 100);
	sk_buff *head = nullptr;
	EXPECT_EQ(ipv6_gro_receive(&head, held), nullptr);
	EXPECT_EQ(merges_asked, 1);
	EXPECT_EQ(NAPI_GRO_CB(held)->proto, FAKE_TCP);
	EXPECT_EQ(held->transport_header - held->network_header, 48);
	EXPECT_EQ(held->data, held->network_header) << "the data goes back to the network header";
	EXPECT_EQ(NAPI_GRO_CB(held)->flush, 0);
	head = held;

	NAPI_GRO_CB(held)->same_flow = 1;
	sk_buff *longer = packet(NEXTHDR_HOP, {opts(NEXTHDR_HOP)}, FAKE_TCP, 300);
	ipv6_gro_receive(&head, longer);
	EXPECT_EQ(NAPI_GRO_CB(held)->same_flow, 1);
	EXPECT_EQ(NAPI_GRO_CB(held)->flush, 0);

	NAPI_GRO_CB(held)->same_flow = 1;
	sk_buff *other_hops = packet(NEXTHDR_HOP, {opts(NEXTHDR_HOP)}, FAKE_TCP, 100, 63);
	ipv6_gro_receive(&head, other_hops);
	EXPECT_EQ(NAPI_GRO_CB(held)->same_flow, 0);

	// A payload length that does not match the packet marks it for flushing.
	sk_buff *lying = packet(NEXTHDR_HOP, {opts(NEXTHDR_HOP)}, FAKE_TCP, 100);
	ipv6_hdr(lying)->payload_len = htons(7);
	ipv6_gro_receive(&head, lying);
	EXPECT_EQ(NAPI_GRO_CB(lying)->flush, 1);
	EXPECT_EQ(merges_asked, 4);

	sk_buff *unknown = packet(0, {}, 99, 10);
	EXPECT_EQ(ipv6_gro_receive(&head, unknown), nullptr);
	EXPECT_EQ(NAPI_GRO_CB(unknown)->flush, 1) << "no transport to merge with";
	EXPECT_EQ(merges_asked, 4);
}

TEST_F(Ipv6OffloadTest, CompletionWritesThePayloadLength)
{
	sk_buff *skb = packet(0, {}, FAKE_TCP, 1000);
	NAPI_GRO_CB(skb)->proto = FAKE_TCP;
	ipv6_hdr(skb)->payload_len = 0;
	EXPECT_EQ(ipv6_gro_complete(skb), 0);
	EXPECT_EQ(ntohs(ipv6_hdr(skb)->payload_len), 1020);
	NAPI_GRO_CB(skb)->proto = FAKE_UDP;
	EXPECT_EQ(ipv6_gro_complete(skb), -ENOSYS);
}

}  // namespace
