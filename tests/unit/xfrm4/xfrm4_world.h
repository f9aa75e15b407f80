// IPv4 on lo with IPsec's IPv4 glue as the route set-up registers it, and small stand-ins for
// what outside modules would add: a transformation on ESP's protocol number (SPI, sequence and
// next header, no cryptography), the IPv4 transport mode, and the protocol handler ESP would
// register. Packets are received through ip_rcv on routes the routing tables give, and
// sent through the routes and bundles the output lookup gives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inet_world.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/protocol.h>
#include <quorv/route.h>
#include <quorv/skbuff.h>
#include <quorv/syscalls.h>
#include <quorv/udp.h>
#include <quorv/xfrm.h>
#include <quorv/xfrm_dst.h>

namespace xfrm4_world {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }
const __be32 HOST = ip(127, 0, 0, 1), OTHER = ip(127, 0, 0, 2), PEER = ip(127, 0, 0, 9);
// The protocol the transformed packets carry inside, with a handler that keeps what arrives.
constexpr u8 INNER = 200;

// The stand-in header: where ESP has its SPI and sequence, then the protected next header.
struct test_hdr {
	__be32 spi;
	__be32 seq;
	u8 nexthdr;
	u8 pad[3];
};
static_assert(sizeof(test_hdr) == 12);

struct arrival {
	std::vector<u8> payload;
	int states;  // the length of its security path
};
inline std::vector<arrival> arrived;
inline std::vector<u32> sequences_sent;

inline int keep_inner(sk_buff *skb)
{
	arrived.push_back({std::vector<u8>(skb->data, skb->data + skb->len), skb->sp ? skb->sp->len : 0});
	kfree_skb(skb);
	return 0;
}
inline const net_protocol inner_protocol = {.handler = keep_inner, .netns_ok = 1};
// What ESP's module registers: its packets go straight to IPsec's input.
inline const net_protocol esp_protocol = {.handler = xfrm4_rcv, .no_policy = 1, .netns_ok = 1};

inline int test_init_state(xfrm_state *x)
{
	x->props.header_len = sizeof(test_hdr);
	return 0;
}

// The header comes off; the transport header marks where the IP header must move to.
inline int test_input(xfrm_state *, sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(test_hdr)))
		return -EINVAL;
	test_hdr h;
	memcpy(&h, skb->data, sizeof(h));
	// The IP header alone moves up: a UDP header that carried the packet goes with ours.
	int ihl = ip_hdr(skb)->ihl * 4;
	skb_pull(skb, sizeof(h));
	skb->transport_header = skb->data - ihl;
	return h.nexthdr;
}

// The mode left room for the header behind the IP header and pointed the link-layer header at
// the IP header's protocol byte.
inline int test_output(xfrm_state *x, sk_buff *skb)
{
	auto *h = reinterpret_cast<test_hdr *>(skb->transport_header);
	memset(h, 0, sizeof(*h));
	h->spi = x->id.spi;
	h->seq = htonl(XFRM_SKB_CB(skb)->seq.output.low);
	h->nexthdr = *skb->mac_header;
	*skb->mac_header = IPPROTO_ESP;
	sequences_sent.push_back(XFRM_SKB_CB(skb)->seq.output.low);
	skb_push(skb, (unsigned int)(skb->data - skb->network_header));
	return 0;
}

inline xfrm_type test_esp = [] {
	xfrm_type t{};
	t.description = "test-esp4";
	t.proto = IPPROTO_ESP;
	t.flags = XFRM_TYPE_REPLAY_PROT;
	t.init_state = test_init_state;
	t.input = test_input;
	t.output = test_output;
	return t;
}();

// Transport mode: the IP header moves up to meet the payload on the way in, and down to make
// room for the header on the way out.
inline int transport_input(xfrm_state *, sk_buff *skb)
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

inline int transport_output(xfrm_state *x, sk_buff *skb)
{
	iphdr *iph = ip_hdr(skb);
	int ihl = iph->ihl * 4;
	skb->network_header = skb->data - x->props.header_len;
	skb->mac_header = skb->network_header + offsetof(iphdr, protocol);
	skb->transport_header = skb->network_header + ihl;
	skb_pull(skb, (unsigned int)ihl);
	memmove(skb->network_header, iph, ihl);
	return 0;
}

inline xfrm_mode transport4 = [] {
	xfrm_mode m{};
	m.input = transport_input;
	m.output = transport_output;
	m.encap = XFRM_MODE_TRANSPORT;
	return m;
}();

class Xfrm4World : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		static bool protocols;
		if (!protocols) {
			ASSERT_EQ(inet_add_protocol(&esp_protocol, IPPROTO_ESP), 0);
			ASSERT_EQ(inet_add_protocol(&inner_protocol, INNER), 0);
			protocols = true;
		}
		ASSERT_EQ(xfrm_register_type(&test_esp, AF_INET), 0);
		ASSERT_EQ(xfrm_register_mode(&transport4, AF_INET), 0);
		arrived.clear();
		sequences_sent.clear();
	}

	void TearDown() override
	{
		xfrm_audit audit = {~0u, ~0u, 0};
		xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, &audit);
		xfrm_state_flush(&init_net, 0, &audit);
		EXPECT_EQ(xfrm_unregister_mode(&transport4, AF_INET), 0);
		EXPECT_EQ(xfrm_unregister_type(&test_esp, AF_INET), 0);
		for (int fd : fds)
			sys_close((unsigned int)fd);
		fds.clear();
		set_lo_transforms(false);
		InetWorld::TearDown();
	}

	// lo skips IPsec unless told otherwise; cached routes keep what they were made with.
	void set_lo_transforms(bool on)
	{
		ipv4_devconf_set(__in_dev_get_rtnl(lo), IPV4_DEVCONF_NOXFRM, on ? 0 : 1);
		rt_cache_flush(&init_net, 0);
	}

	// A valid transport-mode state for (daddr, spi) from saddr, as a key manager installs it.
	static xfrm_state *add_state(__be32 daddr, __be32 saddr, u32 spi, u32 reqid = 0, u16 encap_type = 0)
	{
		xfrm_state *x = xfrm_state_alloc(&init_net);
		EXPECT_NE(x, nullptr);
		x->id.daddr.a4 = daddr;
		x->id.spi = htonl(spi);
		x->id.proto = IPPROTO_ESP;
		x->props.saddr.a4 = saddr;
		x->props.family = AF_INET;
		x->props.mode = XFRM_MODE_TRANSPORT;
		x->props.reqid = reqid;
		x->sel.family = AF_INET;
		if (encap_type) {
			x->encap = (xfrm_encap_tmpl *)kzalloc(sizeof(xfrm_encap_tmpl), GFP_KERNEL);
			x->encap->encap_type = encap_type;
			x->encap->encap_sport = x->encap->encap_dport = htons(4500);
		}
		EXPECT_EQ(xfrm_init_state(x), 0);
		EXPECT_EQ(xfrm_state_add(x), 0);
		return x;
	}

	// An outbound policy for the inner protocol to daddr with one transport template per reqid.
	static void add_policy(__be32 daddr, const std::vector<u32> &reqids)
	{
		xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		p->selector.daddr.a4 = daddr;
		p->selector.prefixlen_d = 32;
		p->selector.family = AF_INET;
		p->selector.proto = INNER;
		p->family = AF_INET;
		p->action = XFRM_POLICY_ALLOW;
		p->xfrm_nr = (int)reqids.size();
		for (size_t i = 0; i < reqids.size(); i++) {
			p->xfrm_vec[i].id.proto = IPPROTO_ESP;
			p->xfrm_vec[i].reqid = reqids[i];
			p->xfrm_vec[i].mode = XFRM_MODE_TRANSPORT;
			p->xfrm_vec[i].aalgos = p->xfrm_vec[i].ealgos = p->xfrm_vec[i].calgos = ~0u;
		}
		ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
		xfrm_pol_put(p);
	}

	// The route (or bundle) an INNER packet from HOST to daddr takes, held.
	static dst_entry *output_route(__be32 daddr)
	{
		flowi fl{};
		fl.fl4_dst = daddr;
		fl.fl4_src = HOST;
		fl.proto = INNER;
		rtable *rt = nullptr;
		EXPECT_EQ(ip_route_output_flow(&init_net, &rt, &fl, nullptr, 0), 0);
		return rt ? &rt->u.dst : nullptr;
	}

	// An IPv4 packet from saddr to daddr with the given protocol and payload, data at the IP
	// header, with room in front for what transformations add.
	static sk_buff *ip_packet(__be32 saddr, __be32 daddr, u8 proto, const std::vector<u8> &payload)
	{
		unsigned int len = 20 + (unsigned int)payload.size();
		sk_buff *skb = alloc_skb(128 + len, GFP_KERNEL);
		skb_reserve(skb, 128);
		auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, len));
		memset(iph, 0, 20);
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons((u16)len);
		iph->ttl = 64;
		iph->protocol = proto;
		iph->saddr = saddr;
		iph->daddr = daddr;
		iph->check = ip_fast_csum(iph, 5);
		memcpy(iph + 1, payload.data(), payload.size());
		skb->network_header = skb->data;
		skb->protocol = htons(ETH_P_IP);
		return skb;
	}

	// Received on lo with the route the tables give a local destination, as lo's own
	// transmit hands packets over.
	void receive(sk_buff *skb)
	{
		flowi fl{};
		fl.fl4_dst = ip_hdr(skb)->daddr;
		rtable *rt = nullptr;
		ASSERT_EQ(ip_route_output_key(&init_net, &rt, &fl), 0);
		skb_dst_set(skb, &rt->u.dst);
		skb->dev = lo;
		skb->pkt_type = PACKET_HOST;
		local_bh_disable();
		ip_rcv(skb, lo, &ip_packet_type, lo);
		local_bh_enable();
	}

	// The stand-in header for spi with next header nexthdr.
	static std::vector<u8> header(u32 spi, u32 seq, u8 nexthdr)
	{
		test_hdr h{};
		h.spi = htonl(spi);
		h.seq = htonl(seq);
		h.nexthdr = nexthdr;
		const u8 *p = reinterpret_cast<const u8 *>(&h);
		return std::vector<u8>(p, p + sizeof(h));
	}

	// A UDP socket bound to HOST:port that takes ESP in UDP of the given type.
	int encap_socket(u16 port, int type)
	{
		int fd = (int)sys_socket(AF_INET, SOCK_DGRAM, 0);
		EXPECT_GE(fd, 0);
		fds.push_back(fd);
		sockaddr_in sin{};
		sin.sin_family = AF_INET;
		sin.sin_port = htons(port);
		sin.sin_addr.s_addr = HOST;
		EXPECT_EQ(sys_bind(fd, (sockaddr *)&sin, sizeof(sin)), 0);
		EXPECT_EQ(sys_setsockopt(fd, SOL_UDP, UDP_ENCAP, (char *)&type, sizeof(type)), 0);
		return fd;
	}

	// A datagram from PEER:4500 to HOST:port carrying payload (no checksum).
	static sk_buff *udp_packet(u16 port, const std::vector<u8> &payload)
	{
		std::vector<u8> udp(8);
		udphdr uh{};
		uh.source = htons(4500);
		uh.dest = htons(port);
		uh.len = htons((u16)(8 + payload.size()));
		memcpy(udp.data(), &uh, 8);
		udp.insert(udp.end(), payload.begin(), payload.end());
		return ip_packet(PEER, HOST, IPPROTO_UDP, udp);
	}

	// What a non-blocking read of the socket returns: the byte count or the error.
	static long read_socket(int fd)
	{
		u8 buf[256];
		return sys_recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, nullptr, nullptr);
	}

	std::vector<int> fds;
};

inline u32 mtu_of(const dst_entry *dst) { return dst_metric(dst, RTAX_MTU); }

// Byte vectors joined.
inline std::vector<u8> operator+(std::vector<u8> a, const std::vector<u8> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

}  // namespace xfrm4_world
