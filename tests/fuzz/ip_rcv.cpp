// Arbitrary IPv4 frames received on a test device: headers, options and fragments are the
// sender's own, routed to this host or through it. Whatever they hold, every frame is
// delivered, forwarded, queued for reassembly or dropped and counted; reassembly memory stays
// under its high mark, and nothing outside a frame is read.
//
// Input: one control byte (bit 0: repair the header checksum, bit 1: repair the total length,
// bits 2-3: route to this host, through it, or none attached, bit 4: another host's frame),
// then frames, each a 2-byte length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ip4_fuzz.h"

#include <asm/checksum.h>
#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/mount.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/protocol.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timer.h>
#include <quorv/ve.h>


namespace {

constexpr __be32 LOCAL = 0x0200000a;
constexpr __be32 FAR = 0x0300030a;

std::vector<sk_buff *> kept;

int keep(sk_buff *skb)
{
	kept.push_back(skb);
	return 0;
}

const net_protocol udp_like = {.handler = keep, .netns_ok = 1};

net_device *dev;
neighbour neigh;
rtable local_rt, far_rt;

void make_route(rtable *rt, u16 type, int (*input)(sk_buff *), __be32 dst, u32 mtu)
{
	rt->u.dst.dev = dev;
	rt->u.dst.input = input;
	rt->u.dst.output = ip_output;
	rt->u.dst.neighbour = &neigh;
	rt->u.dst.metrics[RTAX_MTU - 1] = mtu;
	rt->u.dst.metrics[RTAX_HOPLIMIT - 1] = 64;
	rt->u.dst.__refcnt.counter = 1 << 30;
	rt->rt_type = type;
	rt->rt_dst = dst;
	rt->rt_gateway = dst;
	rt->rt_src = LOCAL;
	rt->rt_spec_dst = LOCAL;
}

void setup()
{
	// Frames without a route are looked up in the route cache, and forwarding and ICMP replies
	// look up their way out.
	ip4_fuzz::world_up();
	inet_add_protocol(&udp_like, 17);
	dev = ip4_fuzz::device();
	neigh.output = keep;
	make_route(&local_rt, RTN_LOCAL, ip_local_deliver, LOCAL, 1500);
	make_route(&far_rt, RTN_UNICAST, ip_forward, FAR, 576);
}

// Drops every reassembly queue: with both marks at 0 a refused runt runs the evictor.
void flush_queues()
{
	int high = init_net.ipv4.frags.high_thresh, low = init_net.ipv4.frags.low_thresh;
	init_net.ipv4.frags.high_thresh = 0;
	init_net.ipv4.frags.low_thresh = 0;
	sk_buff *runt = alloc_skb(64, GFP_ATOMIC);
	skb_put(runt, 8);
	runt->network_header = runt->data;
	ip_defrag(runt, IP_DEFRAG_LOCAL_DELIVER);
	init_net.ipv4.frags.high_thresh = high;
	init_net.ipv4.frags.low_thresh = low;
}

void receive(const uint8_t *bytes, size_t len, uint8_t control)
{
	sk_buff *skb = alloc_skb((unsigned)(64 + len), GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, 64);
	// An exact-size copy in the buffer: nothing past len is the frame's.
	u8 *to = skb_put(skb, (unsigned)len);
	if (len)
		memcpy(to, bytes, len);
	if (len >= 20) {
		auto *iph = (iphdr *)skb->data;
		if (control & 2)
			iph->tot_len = htons((u16)len);
		unsigned int hlen = iph->ihl * 4u;
		if ((control & 1) && hlen >= 20 && hlen <= len) {
			iph->check = 0;
			iph->check = ip_fast_csum(iph, iph->ihl);
		}
	}
	skb->pkt_type = (control & 0x10) ? PACKET_OTHERHOST : PACKET_HOST;
	skb->protocol = htons(ETH_P_IP);
	skb->dev = dev;
	switch ((control >> 2) & 3) {
	case 0:
		skb_dst_set(skb, dst_clone(&local_rt.u.dst));
		break;
	case 1:
		skb_dst_set(skb, dst_clone(&far_rt.u.dst));
		break;
	default:
		break;  // the route cache decides
	}
	unsigned long before = snmp_fold_field((void **)init_net.mib.ip_statistics, IPSTATS_MIB_INPKTS);
	ip_rcv(skb, dev, &ip_packet_type, dev);
	unsigned long after = snmp_fold_field((void **)init_net.mib.ip_statistics, IPSTATS_MIB_INPKTS);
	if (after != before + ((control & 0x10) ? 0 : 1))
		abort();
	if (ip_frag_mem(&init_net) > init_net.ipv4.frags.high_thresh)
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (size < 1 || size > 70000)
		return 0;
	host_log_reset();  // the leftover warnings would otherwise pile up in the host log
	uint8_t control = data[0];
	size_t pos = 1;
	while (pos + 2 <= size) {
		size_t len = (size_t)data[pos] << 8 | data[pos + 1];
		pos += 2;
		if (len > size - pos)
			len = size - pos;
		std::vector<uint8_t> frame(data + pos, data + pos + len);
		receive(frame.data(), frame.size(), control);
		pos += len;
	}
	for (sk_buff *skb : kept)
		kfree_skb(skb);
	kept.clear();
	flush_queues();
	if (ip_frag_nqueues(&init_net) || ip_frag_mem(&init_net))
		abort();
	return 0;
}
