// Software segmentation and receive merging of TCP over IPv4: large segments cut for devices
// that cannot (their lengths, sequence numbers, flags, IP identifications and checksums, from
// linear, paged and chained buffers), the driver hand-off of the pieces with a queue that
// stops midway, the merge and flush rules of a polling context as a table, a merged run cut
// back into its segments, and the capabilities a socket takes from its route's device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inet_world.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/err.h>
#include <quorv/etherdevice.h>
#include <quorv/gro.h>
#include <quorv/inet_sock.h>
#include <quorv/ip.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/protocol.h>
#include <quorv/route.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/tcp.h>
#include <quorv/udp.h>

namespace {

constexpr __be32 SADDR = 0x0100000a, DADDR = 0x0200000a;  // 10.0.0.1 -> 10.0.0.2
constexpr u8 FIN = TCPHDR_FIN, PSH = TCPHDR_PSH, ACK = TCPHDR_ACK, CWR = TCPHDR_CWR, RST = TCPHDR_RST;
constexpr unsigned int HDRS = ETH_HLEN + 20 + 20;

u8 payload_byte(u32 seq) { return (u8)(seq * 7 + 3); }

// The driver of the test device: what it was given, and whether it stops its queue after a
// number of frames.
std::vector<sk_buff *> sent;
int stop_after = -1;
netdev_queue *test_txq;

int record_xmit(sk_buff *skb, net_device *)
{
	sent.push_back(skb);
	if (stop_after >= 0 && (int)sent.size() == stop_after)
		set_bit(__QUEUE_STATE_XOFF, &test_txq->state);
	return NETDEV_TX_OK;
}
const net_device_ops test_ops = {.ndo_start_xmit = record_xmit};
void test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &test_ops;
	dev->tx_queue_len = 0;
}

// What IPv4 receives from the polling context: the test's handler stands in for ip_rcv with
// IPv4's merging hooks, and keeps the packets.
std::vector<sk_buff *> delivered;
int record_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	delivered.push_back(skb);
	return NET_RX_SUCCESS;
}
packet_type ip_recorder = {
	.type = htons(0x0800),
	.func = record_rcv,
	.gso_segment = inet_gso_segment,
	.gso_send_check = inet_gso_send_check,
	.gro_receive = inet_gro_receive,
	.gro_complete = inet_gro_complete,
};

int destructor_calls;
void count_destructor(sk_buff *) { destructor_calls++; }

void free_all(std::vector<sk_buff *> &v)
{
	for (sk_buff *skb : v)
		kfree_skb(skb);
	v.clear();
}

// A TCP segment as it would go out of or come into the test device.
struct Seg {
	u32 seq = 1000;
	u32 ack_seq = 5000;
	u8 flags = ACK;
	unsigned int payload = 100;
	u16 id = 0x1234;
	u8 ttl = 64;
	// Payload bytes kept linear; the rest in page fragments of frag_size, then in chained
	// buffers of chain_size.
	int linear = -1;
	unsigned int frag_size = 0;
	unsigned int max_frags = 4;
	unsigned int chain_size = 0;
	u8 summed = CHECKSUM_UNNECESSARY;
};

void add_frag(sk_buff *skb, u32 seq, unsigned int n)
{
	page *pg = alloc_page(GFP_KERNEL);
	u8 *p = (u8 *)page_address(pg) + 5;
	for (unsigned int i = 0; i < n; i++)
		p[i] = payload_byte(seq + i);
	skb_add_rx_frag(skb, skb_shinfo(skb)->nr_frags, pg, 5, (int)n);
}

sk_buff *chained(u32 seq, unsigned int n)
{
	sk_buff *skb = alloc_skb(n, GFP_KERNEL);
	u8 *p = skb_put(skb, n);
	for (unsigned int i = 0; i < n; i++)
		p[i] = payload_byte(seq + i);
	return skb;
}

// Built with its data at the link-layer header.
sk_buff *build(const Seg &s, net_device *dev)
{
	unsigned int linear = s.linear < 0 ? s.payload : (unsigned int)s.linear;
	// Two bytes more, as drivers reserve: the IP header is 4-byte aligned.
	sk_buff *skb = alloc_skb(66 + HDRS + linear, GFP_KERNEL);
	skb_reserve(skb, 66);
	u8 *p = skb_put(skb, HDRS + linear);
	memset(p, 0, HDRS);
	auto *eth = (ethhdr *)p;
	memset(eth->h_dest, 0x02, ETH_ALEN);
	memset(eth->h_source, 0x04, ETH_ALEN);
	eth->h_proto = htons(0x0800);
	auto *iph = (iphdr *)(p + ETH_HLEN);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)(40 + s.payload));
	iph->id = htons(s.id);
	iph->frag_off = htons(IP_DF);
	iph->ttl = s.ttl;
	iph->protocol = IPPROTO_TCP;
	iph->saddr = SADDR;
	iph->daddr = DADDR;
	iph->check = ip_fast_csum(iph, 5);
	auto *th = (tcphdr *)(p + ETH_HLEN + 20);
	th->source = htons(4000);
	th->dest = htons(80);
	th->seq = htonl(s.seq);
	th->ack_seq = htonl(s.ack_seq);
	th->doff = 5;
	p[ETH_HLEN + 20 + 13] = s.flags;
	th->window = htons(8192);
	for (unsigned int i = 0; i < linear; i++)
		p[HDRS + i] = payload_byte(s.seq + i);
	u32 seq = s.seq + linear;
	unsigned int left = s.payload - linear;
	while (left && s.frag_size && skb_shinfo(skb)->nr_frags < s.max_frags) {
		unsigned int n = left < s.frag_size ? left : s.frag_size;
		add_frag(skb, seq, n);
		seq += n;
		left -= n;
	}
	sk_buff **link = &skb_shinfo(skb)->frag_list;
	while (left) {
		unsigned int n = s.chain_size && left > s.chain_size ? s.chain_size : left;
		*link = chained(seq, n);
		link = &(*link)->next;
		skb->len += n;
		skb->data_len += n;
		skb->truesize += n;
		seq += n;
		left -= n;
	}
	skb->dev = dev;
	skb->protocol = htons(0x0800);
	skb->mac_header = skb->data;
	skb->network_header = skb->data + ETH_HLEN;
	skb->transport_header = skb->data + ETH_HLEN + 20;
	u8 tcp_full[20 + 2048];
	unsigned int tcplen = 20 + s.payload;
	EXPECT_LE(tcplen, sizeof(tcp_full));
	EXPECT_EQ(skb_copy_bits(skb, ETH_HLEN + 20, tcp_full, (int)tcplen), 0);
	th->check = csum_tcpudp_magic(SADDR, DADDR, (u16)tcplen, IPPROTO_TCP, csum_partial(tcp_full, (int)tcplen, 0));
	skb->ip_summed = s.summed;
	return skb;
}

// The bytes a buffer's pieces hold: its linear part, fragments and chained buffers.
unsigned int pieces_len(const sk_buff *skb)
{
	unsigned int n = skb_headlen(skb);
	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
		n += skb_shinfo(skb)->frags[i].size;
	for (const sk_buff *list = skb_shinfo(skb)->frag_list; list; list = list->next)
		n += pieces_len(list);
	return n;
}

// A large segment as TCP hands it down: the pseudo-header sum in the checksum field.
sk_buff *build_large(const Seg &s, unsigned int mss, net_device *dev)
{
	sk_buff *skb = build(s, dev);
	tcphdr *th = tcp_hdr(skb);
	th->check = (__sum16)~csum_tcpudp_magic(SADDR, DADDR, (u16)(20 + s.payload), IPPROTO_TCP, 0);
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = offsetof(tcphdr, check);
	skb_shinfo(skb)->gso_size = (unsigned short)mss;
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4 | ((s.flags & CWR) ? SKB_GSO_TCP_ECN : 0);
	skb_shinfo(skb)->gso_segs = (unsigned short)DIV_ROUND_UP(s.payload, mss);
	return skb;
}

// One packet as the wire or IPv4 sees it, data at the IP header, its checksums completed
// where the device would have.
struct Seen {
	unsigned int ip_len, payload;
	u16 id;
	bool ip_sum_ok, tcp_sum_ok, payload_ok;
	u32 seq;
	u8 flags;
};

Seen look(sk_buff *skb, unsigned int ip_offset)
{
	std::vector<u8> b(skb->len);
	EXPECT_EQ(skb_copy_bits(skb, 0, b.data(), (int)skb->len), 0);
	u8 *ip = b.data() + ip_offset;
	auto *iph = (iphdr *)ip;
	auto *th = (tcphdr *)(ip + 20);
	unsigned int tcplen = (unsigned int)b.size() - ip_offset - 20;
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		// What the device does: the sum from csum_start on, into the field.
		unsigned int start = skb->csum_start - skb_headroom(skb);
		__sum16 sum = csum_fold(csum_partial(b.data() + start, (int)(b.size() - start), 0));
		memcpy(b.data() + start + skb->csum_offset, &sum, 2);
	}
	Seen s{};
	s.ip_len = ntohs(iph->tot_len);
	s.payload = tcplen - th->doff * 4;
	s.id = ntohs(iph->id);
	s.ip_sum_ok = ip_fast_csum(iph, iph->ihl) == 0;
	s.tcp_sum_ok = csum_tcpudp_magic(iph->saddr, iph->daddr, (u16)tcplen, IPPROTO_TCP,
					 csum_partial(th, (int)tcplen, 0)) == 0;
	s.seq = ntohl(th->seq);
	s.flags = ip[20 + 13];
	s.payload_ok = true;
	for (unsigned int i = 0; i < s.payload; i++)
		s.payload_ok &= ip[40 + i] == payload_byte(s.seq + i);
	return s;
}

class OffloadTest : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		static net_device *made;
		if (!made) {
			made = alloc_netdev(0, "gso%d", test_setup);
			ASSERT_NE(made, nullptr);
			ASSERT_EQ(register_netdev(made), 0);
			made->owner_env = &ve0;
		}
		dev = made;
		test_txq = netdev_get_tx_queue(dev, 0);
		clear_bit(__QUEUE_STATE_XOFF, &test_txq->state);
		stop_after = -1;
		destructor_calls = 0;
		__dev_remove_pack(&ip_packet_type);
		dev_add_pack(&ip_recorder);
		dev->features = NETIF_F_GRO;
		netif_napi_add(dev, &napi, nullptr, 64);
	}
	void TearDown() override
	{
		netif_napi_del(&napi);
		__dev_remove_pack(&ip_recorder);
		dev_add_pack(&ip_packet_type);
		free_all(sent);
		free_all(delivered);
		dev->features = 0;
		InetWorld::TearDown();
	}
	// Segments a large buffer as the device path does for dev.
	std::vector<sk_buff *> segment(sk_buff *skb, int features)
	{
		std::vector<sk_buff *> out;
		sk_buff *segs = skb_gso_segment(skb, features);
		EXPECT_FALSE(IS_ERR_OR_NULL(segs));
		if (IS_ERR_OR_NULL(segs))
			return out;
		for (sk_buff *s = segs, *next; s; s = next) {
			next = s->next;
			s->next = nullptr;
			out.push_back(s);
		}
		return out;
	}
	// A received frame as a driver hands it to its polling context.
	int receive(const Seg &s)
	{
		sk_buff *skb = build(s, dev);
		skb_pull(skb, ETH_HLEN);
		return napi_gro_receive(&napi, skb);
	}
	// The context's poll did less than its weight: it completes, as if it had been scheduled.
	void complete()
	{
		INIT_LIST_HEAD(&napi.poll_list);
		set_bit(NAPI_STATE_SCHED, &napi.state);
		napi_complete(&napi);
	}
	net_device *dev = nullptr;
	napi_struct napi{};
};

TEST_F(OffloadTest, LargeSegmentsAreCutWithTheirOwnHeadersAndChecksums)
{
	struct Case {
		const char *what;
		Seg seg;
		unsigned int mss;
		int features;
		std::vector<unsigned int> payloads;
	} cases[] = {
		{"three full segments, linear, device without scatter-gather",
		 [] { Seg s; s.payload = 300; s.flags = ACK | PSH | FIN | CWR; return s; }(), 100, 0, {100, 100, 100}},
		{"short last segment, checksummed by the device",
		 [] { Seg s; s.payload = 250; s.flags = ACK | PSH; return s; }(), 100,
		 NETIF_F_SG | NETIF_F_IP_CSUM, {100, 100, 50}},
		{"payload in page fragments split across segments",
		 [] { Seg s; s.payload = 300; s.linear = 30; s.frag_size = 70; s.flags = ACK | FIN; return s; }(), 100,
		 NETIF_F_SG | NETIF_F_IP_CSUM, {100, 100, 100}},
		{"payload in chained buffers of one segment each",
		 [] { Seg s; s.payload = 300; s.linear = 0; s.frag_size = 100; s.max_frags = 1; s.chain_size = 100; s.flags = ACK | PSH; return s; }(),
		 100, NETIF_F_SG | NETIF_F_HW_CSUM, {100, 100, 100}},
		{"linear bytes, a fragment and a chained buffer in one segment, then a chained one alone",
		 [] { Seg s; s.payload = 150; s.linear = 30; s.frag_size = 20; s.max_frags = 1; s.chain_size = 50; s.flags = ACK | PSH; return s; }(),
		 100, NETIF_F_SG | NETIF_F_IP_CSUM, {100, 50}},
		{"chained buffers without scatter-gather are copied",
		 [] { Seg s; s.payload = 300; s.linear = 0; s.frag_size = 100; s.max_frags = 1; s.chain_size = 100; s.flags = ACK | PSH; return s; }(),
		 100, 0, {100, 100, 100}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<sk_buff *> segs = segment(build_large(c.seg, c.mss, dev), c.features);
		ASSERT_EQ(segs.size(), c.payloads.size());
		u32 seq = c.seg.seq;
		for (size_t i = 0; i < segs.size(); i++) {
			SCOPED_TRACE(i);
			bool first = i == 0, last = i + 1 == segs.size();
			EXPECT_EQ(segs[i]->len, HDRS + c.payloads[i]);
			EXPECT_EQ(pieces_len(segs[i]), segs[i]->len);
			EXPECT_EQ(segs[i]->mac_header, segs[i]->data);
			EXPECT_EQ(segs[i]->ip_summed, c.features & NETIF_F_SG ? CHECKSUM_PARTIAL : CHECKSUM_NONE);
			Seen s = look(segs[i], ETH_HLEN);
			EXPECT_EQ(s.ip_len, 40 + c.payloads[i]);
			EXPECT_EQ(s.payload, c.payloads[i]);
			EXPECT_EQ(s.id, (u16)(c.seg.id + i));
			EXPECT_TRUE(s.ip_sum_ok);
			EXPECT_TRUE(s.tcp_sum_ok);
			EXPECT_TRUE(s.payload_ok);
			EXPECT_EQ(s.seq, seq);
			u8 tail_flags = c.seg.flags & (FIN | PSH), head_flags = c.seg.flags & CWR;
			EXPECT_EQ(s.flags, (c.seg.flags & ~(FIN | PSH | CWR)) | (last ? tail_flags : 0) | (first ? head_flags : 0));
			seq += c.payloads[i];
		}
		// The original, data back at its link-layer header, still owns the whole payload.
		free_all(segs);
	}
}

// A large segment a netfilter hook queues reaches the queue handler as the segments it stands
// for, each whole, each queued on its own.
std::vector<nf_queue_entry *> nf_queued;
int record_queued(nf_queue_entry *entry, unsigned int)
{
	nf_queued.push_back(entry);
	return 0;
}
const nf_queue_handler record_qh = {record_queued, "record"};
unsigned int queue_all(unsigned int, sk_buff *, const net_device *, const net_device *, int (*)(sk_buff *))
{
	return NF_QUEUE;
}
int never_ok(sk_buff *skb)
{
	ADD_FAILURE() << "a queued packet went on";
	kfree_skb(skb);
	return 0;
}

TEST_F(OffloadTest, AQueuedLargeSegmentIsQueuedAsItsSegments)
{
	const struct nf_afinfo *saved_afinfo = nf_afinfo[NFPROTO_IPV4];
	const struct nf_afinfo queue_afinfo = {.family = NFPROTO_IPV4, .route_key_size = 0};
	if (!saved_afinfo) {
		ASSERT_EQ(nf_register_afinfo(&queue_afinfo), 0);
	}
	ASSERT_EQ(nf_register_queue_handler(NFPROTO_IPV4, &record_qh), 0);
	nf_hook_ops ops = {{nullptr, nullptr}, queue_all, nullptr, NFPROTO_IPV4, NF_INET_POST_ROUTING, 0};
	ASSERT_EQ(nf_register_hook(&ops), 0);

	Seg seg;
	seg.payload = 250;
	seg.flags = ACK | PSH;
	sk_buff *skb = build_large(seg, 100, dev);
	skb_pull(skb, ETH_HLEN);
	EXPECT_EQ(NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, dev, never_ok), 0);
	const std::vector<unsigned int> payloads = {100, 100, 50};
	EXPECT_EQ(nf_queued.size(), payloads.size());
	for (size_t i = 0; i < nf_queued.size(); i++) {
		sk_buff *part = nf_queued[i]->skb;
		if (i < payloads.size()) {
			EXPECT_FALSE(skb_is_gso(part)) << i;
			EXPECT_EQ(part->len, 40 + payloads[i]) << i;
			EXPECT_EQ(ntohs(ip_hdr(part)->tot_len), 40 + payloads[i]) << i;
		}
		nf_reinject(nf_queued[i], NF_DROP);
	}
	nf_queued.clear();
	nf_unregister_hook(&ops);
	nf_unregister_queue_handler(NFPROTO_IPV4, &record_qh);
	if (!saved_afinfo)
		nf_unregister_afinfo(&queue_afinfo);
}

TEST_F(OffloadTest, SegmentationRefusesWhatIsNotALargeTcpSegment)
{
	struct Case {
		const char *what;
		unsigned int payload, mss;
		int gso_type;
		int features;
		long result;  // 0: nothing cut, the device takes it
		unsigned short segs;
	} cases[] = {
		{"one segment's worth", 100, 100, SKB_GSO_TCPV4, 0, -EINVAL, 0},
		{"an unknown segmentation type", 300, 100, SKB_GSO_TCPV4 | 0x40, 0, -EINVAL, 0},
		{"UDP type on a TCP packet, for a device that checks", 300, 100, SKB_GSO_UDP | SKB_GSO_DODGY,
		 NETIF_F_UFO | NETIF_F_GSO_ROBUST, -EINVAL, 0},
		{"untrusted sender, device segments: only the count is set", 250, 100, SKB_GSO_TCPV4 | SKB_GSO_DODGY,
		 NETIF_F_TSO | NETIF_F_GSO_ROBUST | NETIF_F_SG | NETIF_F_IP_CSUM, 0, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Seg s;
		s.payload = c.payload;
		sk_buff *skb = build_large(s, c.mss, dev);
		skb_shinfo(skb)->gso_type = (unsigned short)c.gso_type;
		skb_shinfo(skb)->gso_segs = 0;
		sk_buff *segs = skb_gso_segment(skb, c.features);
		if (c.result)
			EXPECT_EQ(PTR_ERR(segs), c.result);
		else
			EXPECT_EQ(segs, nullptr);
		EXPECT_EQ(skb_shinfo(skb)->gso_segs, c.segs);
		EXPECT_EQ(skb->data, skb->mac_header);
		kfree_skb(skb);
	}
}

// A large UDP datagram as the sending side hands it down: Ethernet, IPv4 and UDP headers,
// payload bytes linear, the checksum still to be done.
sk_buff *build_udp(unsigned int payload, unsigned int mss, int gso_type, net_device *dev)
{
	const unsigned int hdrs = ETH_HLEN + 20 + 8;
	sk_buff *skb = alloc_skb(hdrs + payload + 64, GFP_KERNEL);
	skb_reserve(skb, 32);
	u8 *p = skb_put(skb, hdrs + payload);
	memset(p, 0, hdrs);
	auto *iph = (iphdr *)(p + ETH_HLEN);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)(20 + 8 + payload));
	iph->id = htons(77);
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = SADDR;
	iph->daddr = DADDR;
	auto *uh = (udphdr *)(p + ETH_HLEN + 20);
	uh->source = htons(5000);
	uh->dest = htons(6000);
	uh->len = htons((u16)(8 + payload));
	for (unsigned int i = 0; i < payload; i++)
		p[hdrs + i] = payload_byte(i);
	skb->dev = dev;
	skb->protocol = htons(0x0800);
	skb->mac_header = skb->data;
	skb->network_header = skb->data + ETH_HLEN;
	skb->transport_header = skb->data + ETH_HLEN + 20;
	skb_shinfo(skb)->gso_size = (unsigned short)mss;
	skb_shinfo(skb)->gso_type = (unsigned short)gso_type;
	return skb;
}

// The IPv4 layer readies the checksum for the device; a device with UDP segmentation gets the
// datagram whole with its piece count, an untrusted one without the UDP type is refused, and
// any other device gets IPv4 fragments of one datagram whose checksum is right.
TEST_F(OffloadTest, LargeUdpDatagramsLeaveWholeOrAsFragments)
{
	auto ready = [](sk_buff *skb) {
		skb_pull(skb, ETH_HLEN);
		EXPECT_EQ(inet_gso_send_check(skb), 0);
		EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
		skb_push(skb, (unsigned int)(skb->data - skb->mac_header));
		return skb;
	};
	const int ufo = NETIF_F_UFO | NETIF_F_SG | NETIF_F_IP_CSUM;
	sk_buff *skb = ready(build_udp(3000, 1400, SKB_GSO_UDP, dev));
	EXPECT_EQ(skb_gso_segment(skb, ufo), nullptr);
	EXPECT_EQ(skb_shinfo(skb)->gso_segs, 3);
	kfree_skb(skb);
	skb = ready(build_udp(3000, 1400, SKB_GSO_DODGY, dev));
	EXPECT_EQ(PTR_ERR(skb_gso_segment(skb, ufo | NETIF_F_GSO_ROBUST)), -EINVAL);
	kfree_skb(skb);
	skb = ready(build_udp(1392, 1400, SKB_GSO_UDP, dev));
	EXPECT_EQ(PTR_ERR(skb_gso_segment(skb, 0)), -EINVAL);
	kfree_skb(skb);

	skb = ready(build_udp(3000, 1400, SKB_GSO_UDP, dev));
	std::vector<sk_buff *> frags = segment(skb, 0);
	kfree_skb(skb);
	ASSERT_EQ(frags.size(), 3u);
	const unsigned int sizes[] = {1400, 1400, 208};
	std::vector<u8> datagram;
	for (size_t i = 0; i < frags.size(); i++) {
		SCOPED_TRACE(i);
		const iphdr *iph = ip_hdr(frags[i]);
		EXPECT_EQ(ip_fast_csum(iph, iph->ihl), 0);
		EXPECT_EQ(ntohs(iph->tot_len), 20 + sizes[i]);
		EXPECT_EQ(ntohs(iph->id), 77);
		EXPECT_EQ(ntohs(iph->frag_off), (i * 1400 / 8) | (i < 2 ? IP_MF : 0));
		const u8 *piece = (const u8 *)iph + 20;
		datagram.insert(datagram.end(), piece, piece + sizes[i]);
	}
	EXPECT_EQ(csum_tcpudp_magic(SADDR, DADDR, (u16)datagram.size(), IPPROTO_UDP,
				    csum_partial(datagram.data(), (int)datagram.size(), 0)),
		  0);
	EXPECT_EQ(datagram[8 + 2999], payload_byte(2999));
	free_all(frags);
}

TEST_F(OffloadTest, DeviceWithoutSegmentationGetsThePiecesAndResumesAfterItsQueueStops)
{
	dev->features = NETIF_F_SG | NETIF_F_IP_CSUM;
	Seg s;
	s.payload = 300;
	s.flags = ACK | PSH;
	sk_buff *skb = build_large(s, 100, dev);
	skb->destructor = count_destructor;
	ASSERT_TRUE(netif_needs_gso(dev, skb));
	// On a bridge port, the bridge sees each segment the driver gets.
	static int bridge_saw;
	bridge_saw = 0;
	int port;
	dev->br_port = &port;
	br_hard_xmit_hook = [](sk_buff *, void *) { return ++bridge_saw; };

	stop_after = 1;
	test_txq->xmit_lock_owner = -1;
	EXPECT_EQ(dev_hard_start_xmit(skb, dev, test_txq), NETDEV_TX_BUSY);
	ASSERT_EQ(sent.size(), 1u);
	ASSERT_NE(skb->next, nullptr);
	EXPECT_EQ(destructor_calls, 0);  // the original still holds the socket's memory

	clear_bit(__QUEUE_STATE_XOFF, &test_txq->state);
	stop_after = -1;
	EXPECT_EQ(dev_hard_start_xmit(skb, dev, test_txq), NETDEV_TX_OK);
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(destructor_calls, 1);
	br_hard_xmit_hook = nullptr;
	dev->br_port = nullptr;
	EXPECT_EQ(bridge_saw, 3);
	for (size_t i = 0; i < sent.size(); i++) {
		Seen seen = look(sent[i], ETH_HLEN);
		EXPECT_EQ(seen.seq, 1000 + 100 * i);
		EXPECT_TRUE(seen.tcp_sum_ok);
		EXPECT_EQ(seen.flags, i == 2 ? (ACK | PSH) : ACK);
	}

	// A device that segments itself takes the large packet whole.
	dev->features |= NETIF_F_TSO;
	sk_buff *whole = build_large(s, 100, dev);
	EXPECT_FALSE(netif_needs_gso(dev, whole));
	EXPECT_EQ(dev_hard_start_xmit(whole, dev, test_txq), NETDEV_TX_OK);
	ASSERT_EQ(sent.size(), 4u);
	EXPECT_EQ(sent[3], whole);
}

TEST_F(OffloadTest, MergingFollowsTheFlowAndFlushRules)
{
	struct Case {
		const char *what;
		std::vector<Seg> segs;
		std::vector<int> results;
		// Packets IPv4 gets, in order, as (payload, segments merged, flags).
		struct Out {
			unsigned int payload;
			int segs;
			u8 flags;
		};
		std::vector<Out> out;
	};
	auto seg = [](u32 seq, unsigned int payload, u8 flags = ACK) {
		Seg s;
		s.seq = seq;
		s.payload = payload;
		s.flags = flags;
		s.id = (u16)(0x1234 + (seq - 1000) / 100);
		return s;
	};
	auto with = [](Seg s, auto f) {
		f(s);
		return s;
	};
	Case cases[] = {
		{"a run is held until the context completes", {seg(1000, 100), seg(1100, 100), seg(1200, 100)},
		 {GRO_HELD, GRO_MERGED, GRO_MERGED}, {{300, 3, ACK}}},
		{"a short segment ends the run", {seg(1000, 100), seg(1100, 100), seg(1200, 40)},
		 {GRO_HELD, GRO_MERGED, GRO_MERGED}, {{240, 3, ACK}}},
		{"PSH ends the run and is carried over", {seg(1000, 100), seg(1100, 100, ACK | PSH)},
		 {GRO_HELD, GRO_MERGED}, {{200, 2, ACK | PSH}}},
		{"RST goes up on its own, after the held run", {seg(1000, 100), seg(1100, 100, ACK | RST)},
		 {GRO_HELD, GRO_NORMAL}, {{100, 1, ACK}, {100, 1, ACK | RST}}},
		{"a sequence gap starts a new run", {seg(1000, 100), seg(1200, 100)},
		 {GRO_HELD, GRO_HELD}, {{100, 1, ACK}, {100, 1, ACK}}},
		{"another acknowledgement starts a new run",
		 {seg(1000, 100), with(seg(1100, 100), [](Seg &s) { s.ack_seq++; })},
		 {GRO_HELD, GRO_HELD}, {{100, 1, ACK}, {100, 1, ACK}}},
		{"CWR starts a new run", {seg(1000, 100), seg(1100, 100, ACK | CWR)},
		 {GRO_HELD, GRO_HELD}, {{100, 1, ACK}, {100, 1, ACK | CWR}}},
		{"a larger segment than the first starts a new run", {seg(1000, 100), seg(1100, 150)},
		 {GRO_HELD, GRO_HELD}, {{100, 1, ACK}, {150, 1, ACK}}},
		{"another TTL starts a new run", {seg(1000, 100), with(seg(1100, 100), [](Seg &s) { s.ttl = 3; })},
		 {GRO_HELD, GRO_HELD}, {{100, 1, ACK}, {100, 1, ACK}}},
		{"an identification out of step starts a new run",
		 {seg(1000, 100), with(seg(1100, 100), [](Seg &s) { s.id += 5; })},
		 {GRO_HELD, GRO_HELD}, {{100, 1, ACK}, {100, 1, ACK}}},
		{"a bare acknowledgement is not swallowed", {seg(1000, 100), seg(1100, 0)},
		 {GRO_HELD, GRO_NORMAL}, {{100, 1, ACK}, {0, 1, ACK}}},
		{"unverified checksums go up one by one",
		 {with(seg(1000, 100), [](Seg &s) { s.summed = CHECKSUM_NONE; }),
		  with(seg(1100, 100), [](Seg &s) { s.summed = CHECKSUM_NONE; })},
		 {GRO_NORMAL, GRO_NORMAL}, {{100, 1, ACK}, {100, 1, ACK}}},
		{"paged payloads move over as fragments",
		 {with(seg(1000, 100), [](Seg &s) { s.linear = 0; s.frag_size = 100; }),
		  with(seg(1100, 100), [](Seg &s) { s.linear = 0; s.frag_size = 100; })},
		 {GRO_HELD, GRO_MERGED_FREE}, {{200, 2, ACK}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		for (size_t i = 0; i < c.segs.size(); i++)
			EXPECT_EQ(receive(c.segs[i]), c.results[i]) << i;
		complete();
		EXPECT_EQ(napi.gro_list, nullptr);
		ASSERT_EQ(delivered.size(), c.out.size());
		for (size_t i = 0; i < c.out.size(); i++) {
			SCOPED_TRACE(i);
			sk_buff *skb = delivered[i];
			Seen s = look(skb, 0);
			EXPECT_EQ(s.payload, c.out[i].payload);
			EXPECT_EQ(s.ip_len, 40 + c.out[i].payload);
			EXPECT_TRUE(s.ip_sum_ok);
			EXPECT_TRUE(s.payload_ok);
			EXPECT_EQ(s.flags, c.out[i].flags);
			if (c.out[i].segs > 1) {
				// Merged: the device-style checksum is left to complete.
				EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
				EXPECT_TRUE(s.tcp_sum_ok);
				EXPECT_EQ(skb_shinfo(skb)->gso_segs, c.out[i].segs);
				EXPECT_EQ(skb_shinfo(skb)->gso_size, 100);
				EXPECT_EQ(skb_shinfo(skb)->gso_type, SKB_GSO_TCPV4);
			} else {
				EXPECT_EQ(skb_shinfo(skb)->gso_size, 0);
			}
		}
		free_all(delivered);
	}
}

TEST_F(OffloadTest, AMergedRunIsCutBackIntoItsSegments)
{
	for (u32 seq = 1000; seq < 1400; seq += 100) {
		Seg s;
		s.seq = seq;
		s.id = (u16)(0x1234 + (seq - 1000) / 100);
		receive(s);
	}
	complete();
	ASSERT_EQ(delivered.size(), 1u);
	sk_buff *merged = delivered[0];
	delivered.clear();
	ASSERT_NE(skb_shinfo(merged)->frag_list, nullptr);  // linear frames chain

	// Forwarded out of a device that takes neither the large packet nor a chain.
	skb_push(merged, ETH_HLEN);
	std::vector<sk_buff *> segs = segment(merged, NETIF_F_SG | NETIF_F_IP_CSUM);
	ASSERT_EQ(segs.size(), 4u);
	for (size_t i = 0; i < segs.size(); i++) {
		SCOPED_TRACE(i);
		Seen seen = look(segs[i], ETH_HLEN);
		EXPECT_EQ(seen.seq, 1000 + 100 * i);
		EXPECT_EQ(seen.payload, 100u);
		EXPECT_EQ(seen.id, 0x1234 + i);
		EXPECT_TRUE(seen.ip_sum_ok);
		EXPECT_TRUE(seen.tcp_sum_ok);
		EXPECT_TRUE(seen.payload_ok);
	}
	free_all(segs);
	kfree_skb(merged);
}

TEST_F(OffloadTest, SocketsTakeSegmentationFromDevicesThatGatherPages)
{
	struct Case {
		const char *what;
		unsigned long features;
		unsigned int header_len;
		int has, lacks;
	} cases[] = {
		{"gathering device: segmented in software", NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_GSO, 0,
		 NETIF_F_TSO | NETIF_F_SG | NETIF_F_HW_CSUM, 0},
		{"device without gathering", NETIF_F_IP_CSUM, 0, 0, NETIF_F_TSO | NETIF_F_SG},
		{"route that adds headers", NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_GSO, 8, NETIF_F_SG, NETIF_F_TSO},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		dev->features = c.features;
		dev->gso_max_size = 65536;
		rtable rt{};
		rt.u.dst.dev = dev;
		rt.u.dst.__refcnt.counter = 1 << 20;
		rt.u.dst.header_len = c.header_len;
		sock sk{};
		sk.sk_gso_type = SKB_GSO_TCPV4;
		sk_setup_caps(&sk, &rt.u.dst);
		EXPECT_EQ(sk.sk_route_caps & c.has, c.has);
		EXPECT_EQ(sk.sk_route_caps & c.lacks, 0);
		sk.sk_dst_cache = nullptr;
	}
}

} // namespace
