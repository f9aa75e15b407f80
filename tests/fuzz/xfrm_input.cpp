// IPsec input on mutated packets for two states of this host: protocol 253 received by IPv4,
// and ESP carried in UDP (port 4500's encapsulation) for the other. The transformation type
// and transport mode are small stand-ins for the outside modules the system leaves them to; the
// SPI lookup, encapsulation match, replay window, lifetimes and the re-delivery of the inner
// packet are the kernel's. Whatever the bytes, nothing crashes, and no packet whose digest is
// wrong reaches the inner protocol.
//
// Input: one control byte (bit 0: ESP in UDP rather than protocol 253, bit 1: repair the digest,
// bit 2: the other state's SPI, bit 3: a fresh replay window for ESP), then the bytes behind the IPv4
// header (for ESP in UDP: behind the UDP header): SPI, sequence, next header, length, two
// reserved bytes, a 4-byte digest, the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ip4_fuzz.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/jhash.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/protocol.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/udp.h>
#include <quorv/ve.h>
#include <quorv/xfrm.h>


namespace {

constexpr __be32 LOCAL = 0x0200000a, PEER = 0x0900000a;
constexpr u8 PROTO = 253;
constexpr u32 SPI_253 = 0x1001, SPI_ESP = 0x2002, KEY = 0x5eed;

// The stand-in header: SPI and sequence where ESP has them, then the next header and a digest
// of the key over this header (digest zero) and the payload.
struct fake_hdr {
	__be32 spi;
	__be32 seq;
	u8 nexthdr;
	u8 hdrlen;
	u16 reserved;
	u32 digest;
};
static_assert(sizeof(fake_hdr) == 16);

u32 digest_of(const u8 *bytes, size_t len)
{
	fake_hdr h;
	memcpy(&h, bytes, sizeof(h));
	h.digest = 0;
	u32 sum = jhash(&h, sizeof(h), KEY);
	return jhash(bytes + sizeof(h), (u32)(len - sizeof(h)), sum);
}

int fake_input(xfrm_state *, sk_buff *skb)
{
	if (skb->len < sizeof(fake_hdr) || !pskb_may_pull(skb, skb->len))
		return -EINVAL;
	fake_hdr h;
	memcpy(&h, skb->data, sizeof(h));
	if (digest_of(skb->data, skb->len) != h.digest)
		return -EBADMSG;
	int ihl = (int)(skb->data - skb->network_header);
	skb_pull(skb, sizeof(fake_hdr));
	skb->transport_header = skb->data - ihl;
	return h.nexthdr;
}

int fake_init_state(xfrm_state *x)
{
	x->props.header_len = sizeof(fake_hdr);
	return 0;
}

const xfrm_type fake_253 = {.description = "FUZZ253", .proto = PROTO, .flags = XFRM_TYPE_REPLAY_PROT,
			    .init_state = fake_init_state, .input = fake_input};
const xfrm_type fake_esp = {.description = "FUZZESP", .proto = 50, .flags = XFRM_TYPE_REPLAY_PROT,
			    .init_state = fake_init_state, .input = fake_input};

// Transport mode: the network header moves up to meet the payload.
int transport_input(xfrm_state *, sk_buff *skb)
{
	int ihl = (int)(skb->data - skb->transport_header);
	if (skb->transport_header != skb->network_header) {
		memmove(skb->transport_header, skb->network_header, ihl);
		skb->network_header = skb->transport_header;
	}
	skb->transport_header = skb->data;
	ip_hdr(skb)->tot_len = htons((u16)(skb->len + ihl));
	return 0;
}
xfrm_mode transport4 = {.input = transport_input, .encap = XFRM_MODE_TRANSPORT};

std::vector<sk_buff *> kept;  // inner packets delivered
int keep(sk_buff *skb)
{
	kept.push_back(skb);
	return 0;
}
const net_protocol inner = {.handler = keep, .netns_ok = 1};

int rcv253(sk_buff *skb)
{
	if (!pskb_may_pull(skb, 8)) {
		kfree_skb(skb);
		return 0;
	}
	return xfrm4_rcv_encap(skb, PROTO, reinterpret_cast<fake_hdr *>(skb->data)->spi, 0);
}
const net_protocol proto253 = {.handler = rcv253, .netns_ok = 1};

net_device *dev;
rtable local_rt;
xfrm_state *states[2];
alignas(udp_sock) unsigned char encap_sock_area[sizeof(udp_sock)];

xfrm_state *add_state(u8 proto, u32 spi, u16 encap_type)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	if (!x)
		abort();
	x->id.daddr.a4 = LOCAL;
	x->id.spi = htonl(spi);
	x->id.proto = proto;
	x->props.saddr.a4 = PEER;
	x->props.family = AF_INET;
	x->props.mode = XFRM_MODE_TRANSPORT;
	// ESP's sequence is read by the kernel and checked against its window; protocol 253's is
	// the type's own business.
	x->props.replay_window = proto == 50 ? 32 : 0;
	x->sel.family = AF_INET;
	x->lft.soft_byte_limit = x->lft.hard_byte_limit = XFRM_INF;
	x->lft.soft_packet_limit = x->lft.hard_packet_limit = XFRM_INF;
	if (encap_type) {
		x->encap = (xfrm_encap_tmpl *)kzalloc(sizeof(xfrm_encap_tmpl), GFP_KERNEL);
		x->encap->encap_type = encap_type;
		x->encap->encap_sport = x->encap->encap_dport = htons(4500);
	}
	if (xfrm_init_state(x) || xfrm_state_add(x))
		abort();
	return x;
}

void setup()
{
	// The route set-up brings IPsec's databases and the IPv4 glue up with it.
	ip4_fuzz::world_up();
	inet_add_protocol(&inner, IPPROTO_UDP);
	inet_add_protocol(&proto253, PROTO);
	if (xfrm_register_type(&fake_253, AF_INET) || xfrm_register_type(&fake_esp, AF_INET) ||
	    xfrm_register_mode(&transport4, AF_INET))
		abort();
	dev = ip4_fuzz::device();
	local_rt.u.dst.dev = dev;
	local_rt.u.dst.input = ip_local_deliver;
	local_rt.u.dst.output = ip_output;
	local_rt.u.dst.__refcnt.counter = 1 << 30;
	local_rt.rt_type = RTN_LOCAL;
	local_rt.rt_dst = local_rt.rt_src = local_rt.rt_spec_dst = LOCAL;
	states[0] = add_state(PROTO, SPI_253, 0);
	states[1] = add_state(50, SPI_ESP, UDP_ENCAP_ESPINUDP);
	udp_sk((sock *)encap_sock_area)->encap_type = UDP_ENCAP_ESPINUDP;
}

// The IPv4 header (and UDP header) in front of body, the frame as the driver hands it over.
sk_buff *frame(const std::vector<u8> &body, bool in_udp)
{
	unsigned int ulen = in_udp ? 8 : 0, len = 20 + ulen + (unsigned)body.size();
	sk_buff *skb = alloc_skb(64 + len, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	auto *iph = (iphdr *)skb_put(skb, len);
	memset(iph, 0, 20 + ulen);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)len);
	iph->ttl = 64;
	iph->protocol = in_udp ? IPPROTO_UDP : PROTO;
	iph->saddr = PEER;
	iph->daddr = LOCAL;
	iph->check = ip_fast_csum(iph, 5);
	if (in_udp) {
		auto *uh = (udphdr *)(iph + 1);
		uh->source = uh->dest = htons(4500);
		uh->len = htons((u16)(ulen + body.size()));
	}
	if (!body.empty())
		memcpy((u8 *)iph + 20 + ulen, body.data(), body.size());
	skb->pkt_type = PACKET_HOST;
	skb->protocol = htons(ETH_P_IP);
	skb->dev = dev;
	skb_dst_set(skb, dst_clone(&local_rt.u.dst));
	return skb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (size < 1 || size > 1 + 1400)
		return 0;
	host_log_reset();
	const uint8_t control = data[0];
	const bool in_udp = control & 1;
	std::vector<u8> body(data + 1, data + size);
	if (body.size() >= sizeof(fake_hdr)) {
		auto *h = reinterpret_cast<fake_hdr *>(body.data());
		if (control & 4)
			h->spi = htonl(in_udp ? SPI_253 : SPI_ESP);
		if (control & 2)
			h->digest = digest_of(body.data(), body.size());
	}
	const bool genuine = body.size() >= sizeof(fake_hdr) &&
			     reinterpret_cast<fake_hdr *>(body.data())->digest == digest_of(body.data(), body.size());
	if (control & 8) {
		for (xfrm_state *x : states) {
			spin_lock_bh(&x->lock);
			memset(&x->replay, 0, sizeof(x->replay));
			spin_unlock_bh(&x->lock);
		}
	}
	sk_buff *skb = frame(body, in_udp);
	if (!skb)
		return 0;
	if (in_udp) {
		skb->network_header = skb->data;
		skb_pull(skb, 20);
		skb->transport_header = skb->data;
		if (xfrm4_udp_encap_rcv((sock *)encap_sock_area, skb) > 0)
			kfree_skb(skb);  // not encapsulated: the UDP socket's own
	} else {
		ip_rcv(skb, dev, &ip_packet_type, dev);
	}
	if (!kept.empty() && !genuine)
		abort();
	for (sk_buff *k : kept)
		kfree_skb(k);
	kept.clear();
	return 0;
}
