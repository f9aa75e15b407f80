// TCP segments of any length, flags, sequence step and layout (linear, paged, partly paged)
// received through a polling context that merges them, and every packet IPv4 gets cut again
// in software for a device with or without scatter-gather and chaining: whatever arrives,
// nothing crashes, at most 8 runs are held, a delivered packet's lengths and checksums agree
// with its bytes, merged payload is the segments' payload in order, and the cut pieces are at
// most one segment size each and add up to the whole.
//
// Input: one byte of device features for the cut (bit 0 scatter-gather, bit 1 chains, bit 2
// IP checksumming), then segments of 5 bytes each: TCP flags, a 2-byte payload length (at
// most 1400), a sequence step (0: continues the last one) and a layout byte (bits 0-1: all
// linear, all paged, a linear head then pages; bit 2: checksum not verified; bit 3: another
// acknowledgement; bit 4: another TTL; bit 5: identification out of step; bit 6: complete the
// context afterwards; bit 7: a source port of 16 picked by the sequence step, another flow).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "vfs_world.h"

#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/genetlink.h>
#include <quorv/gro.h>
#include <quorv/idr.h>
#include <quorv/ip.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/protocol.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/tcp.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "../../net/netlink/af_netlink.h"

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

constexpr unsigned int HDRS = ETH_HLEN + 40;

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

u8 payload_byte(u32 seq) { return (u8)(seq * 7 + 3); }

std::vector<sk_buff *> delivered;
int record_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	delivered.push_back(skb);
	return NET_RX_SUCCESS;
}
packet_type ip_recorder;

int drop_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
net_device_ops test_ops;
void test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &test_ops;
	dev->tx_queue_len = 0;
}

net_device *dev;
napi_struct napi;

void setup()
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	ub_init_early();
	vfs_world_up();
	mnt_init();
	init_timers();
	if (net_ns_init() || net_inuse_init() || sock_init() || netlink_proto_init() || genl_init() ||
	    devices_init() || classes_init() || net_dev_init() || net_sysctl_init() || fib_rules_init())
		abort();
	for (auto &hook : nf_hooks[NFPROTO_IPV4])
		INIT_LIST_HEAD(&hook);
	if (inet_init())
		abort();
	// IPv4's merging hooks, with a handler that keeps what it gets.
	__dev_remove_pack(&ip_packet_type);
	ip_recorder.type = htons(0x0800);
	ip_recorder.func = record_rcv;
	ip_recorder.gso_segment = inet_gso_segment;
	ip_recorder.gso_send_check = inet_gso_send_check;
	ip_recorder.gro_receive = inet_gro_receive;
	ip_recorder.gro_complete = inet_gro_complete;
	dev_add_pack(&ip_recorder);
	test_ops.ndo_start_xmit = drop_xmit;
	dev = alloc_netdev(0, "gro%d", test_setup);
	if (!dev || register_netdev(dev))
		abort();
	dev->owner_env = &ve0;
	dev->features = NETIF_F_GRO;
	netif_napi_add(dev, &napi, nullptr, 64);
}

struct Spec {
	u8 flags;
	unsigned int payload;
	u32 seq, ack;
	u16 id;
	u8 ttl;
	u8 layout;
	bool unverified;
	u16 sport;
};

sk_buff *frame(const Spec &s)
{
	unsigned int linear = s.layout == 0 ? s.payload : s.layout == 1 ? 0 : s.payload / 3;
	// Two bytes more, as drivers reserve: the IP header is 4-byte aligned.
	sk_buff *skb = alloc_skb(66 + HDRS + linear, GFP_ATOMIC);
	if (!skb)
		abort();
	skb_reserve(skb, 66);
	u8 *p = skb_put(skb, HDRS + linear);
	memset(p, 0, HDRS);
	memset(p, 2, 12);
	p[12] = 0x08;
	auto *iph = (iphdr *)(p + ETH_HLEN);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)(40 + s.payload));
	iph->id = htons(s.id);
	iph->frag_off = htons(IP_DF);
	iph->ttl = s.ttl;
	iph->protocol = IPPROTO_TCP;
	iph->saddr = 0x0100000a;
	iph->daddr = 0x0200000a;
	iph->check = ip_fast_csum(iph, 5);
	auto *th = (tcphdr *)(iph + 1);
	th->source = htons(s.sport);
	th->dest = htons(80);
	th->seq = htonl(s.seq);
	th->ack_seq = htonl(s.ack);
	th->doff = 5;
	((u8 *)th)[13] = s.flags;
	for (unsigned int i = 0; i < linear; i++)
		p[HDRS + i] = payload_byte(s.seq + i);
	for (unsigned int done = linear; done < s.payload;) {
		unsigned int n = s.payload - done < 700 ? s.payload - done : 700;
		page *pg = alloc_page(GFP_ATOMIC);
		if (!pg)
			abort();
		for (unsigned int i = 0; i < n; i++)
			((u8 *)page_address(pg))[i] = payload_byte(s.seq + done + i);
		skb_add_rx_frag(skb, skb_shinfo(skb)->nr_frags, pg, 0, (int)n);
		done += n;
	}
	std::vector<u8> tcp(20 + s.payload);
	check(skb_copy_bits(skb, ETH_HLEN + 20, tcp.data(), (int)tcp.size()) == 0);
	th->check = csum_tcpudp_magic(iph->saddr, iph->daddr, (u16)tcp.size(), IPPROTO_TCP,
				      csum_partial(tcp.data(), (int)tcp.size(), 0));
	skb->dev = dev;
	skb->protocol = htons(0x0800);
	skb->mac_header = skb->data;
	skb_pull(skb, ETH_HLEN);
	skb->ip_summed = s.unverified ? CHECKSUM_NONE : CHECKSUM_UNNECESSARY;
	return skb;
}

// A packet whose IP header starts ip_offset bytes in: lengths, checksums (completed where a
// device would) and payload bytes agree. Its payload length.
unsigned int verify(sk_buff *skb, unsigned int ip_offset, u32 *seq)
{
	std::vector<u8> all(skb->len);
	check(skb_copy_bits(skb, 0, all.data(), (int)all.size()) == 0);
	check(all.size() >= ip_offset + 40);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		unsigned int start = skb->csum_start - skb_headroom(skb);
		check(start + skb->csum_offset + 2 <= skb_headlen(skb));
		__sum16 sum = csum_fold(csum_partial(all.data() + start, (int)(all.size() - start), 0));
		memcpy(all.data() + start + skb->csum_offset, &sum, 2);
	}
	// From the IP header on, in an aligned copy.
	std::vector<u8> b(all.begin() + ip_offset, all.end());
	auto *iph = (iphdr *)b.data();
	auto *th = (tcphdr *)(iph + 1);
	unsigned int tcplen = (unsigned int)b.size() - 20;
	check(ntohs(iph->tot_len) == b.size());
	check(ip_fast_csum(iph, 5) == 0);
	check(csum_tcpudp_magic(iph->saddr, iph->daddr, (u16)tcplen, IPPROTO_TCP, csum_partial(th, (int)tcplen, 0)) == 0);
	*seq = ntohl(th->seq);
	for (unsigned int i = 40; i < b.size(); i++)
		check(b[i] == payload_byte(*seq + i - 40));
	return tcplen - 20;
}

void cut_again(sk_buff *skb, int features)
{
	u32 seq;
	unsigned int payload = verify(skb, 0, &seq);
	unsigned int mss = skb_shinfo(skb)->gso_size;
	if (!mss || payload <= mss)
		return;
	skb_push(skb, ETH_HLEN);
	sk_buff *segs = skb_gso_segment(skb, features);
	check(!IS_ERR_OR_NULL(segs));
	unsigned int total = 0;
	while (segs) {
		sk_buff *next = segs->next;
		segs->next = nullptr;
		u32 s;
		unsigned int n = verify(segs, ETH_HLEN, &s);
		check(n && n <= mss && s == seq + total);
		total += n;
		kfree_skb(segs);
		segs = next;
	}
	check(total == payload);
}

void drain(int features)
{
	for (sk_buff *skb : delivered) {
		cut_again(skb, features);
		kfree_skb(skb);
	}
	delivered.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (size < 1 || size > 5 * 200 + 1)
		return 0;
	host_log_reset();
	int features = ((data[0] & 1) ? NETIF_F_SG : 0) | ((data[0] & 2) ? NETIF_F_FRAGLIST : 0) |
		       ((data[0] & 4) ? NETIF_F_IP_CSUM : 0);
	Spec s{};
	s.seq = 1000;
	s.ack = 77;
	s.id = 1;
	s.ttl = 64;
	u32 next = s.seq;
	for (size_t pos = 1; pos + 5 <= size; pos += 5) {
		const uint8_t *r = data + pos;
		s.flags = r[0];
		s.payload = (unsigned int)(r[1] << 8 | r[2]) % 1401;
		s.seq = next + r[3];
		s.sport = (r[4] & 128) ? (u16)(4000 + (r[3] & 15)) : 4000;
		s.layout = r[4] & 3;
		if (s.layout == 3)
			s.layout = 2;
		s.unverified = r[4] & 4;
		if (r[4] & 8)
			s.ack++;
		s.ttl = (r[4] & 16) ? (u8)(s.ttl + 1) : s.ttl;
		s.id = (u16)(s.id + ((r[4] & 32) ? 3 : 1));
		next = s.seq + s.payload;
		napi_gro_receive(&napi, frame(s));
		check(napi.gro_count <= MAX_GRO_SKBS);
		if (r[4] & 64)
			napi_gro_flush(&napi);
		drain(features);
	}
	napi_gro_flush(&napi);
	check(!napi.gro_list && !napi.gro_count);
	drain(features);
	return 0;
}
