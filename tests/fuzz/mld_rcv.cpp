// Arbitrary MLD queries and reports, checksummed as a sender would, received on an Ethernet
// device holding a valid link-local address, between joins and leaves of groups, arbitrary
// membership options of two sockets (their group, source and filter records) and steps of the
// clock that run the report timers. Whatever they hold, each is answered, noted, refused or
// dropped, every report the device sends fits its MTU and carries a good checksum, and once
// the sockets are closed the device's groups hold no source and count one exclude join per
// user.
//
// Input: records, each a control byte (bits 0-1: the type: query, version 1 report, done,
// version 2 report; bit 2: from a global address instead of a link-local one; bit 3: join or
// leave the group the body names first; bits 4-7: clock steps of a quarter second before it),
// a length byte and that many bytes of body after the 4-byte ICMPv6 header. A version 2 report
// from a global address (bits 0-2 all set) is instead a socket option: the body's first byte
// chooses the socket (bit 0), the option (bits 1-4), whether the rest is the value as it is
// (bit 6) and whether its interface field becomes the device's (bit 7). Unless taken as it
// is, the rest of a protocol-independent record is written compactly and widened: the 4-byte
// interface, then each address in 16 bytes, placed in a socket-address storage of family 10
// (a filter: interface, group, mode and count in 4 bytes each, then the sources).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "inet6_fuzz.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/icmpv6.h>
#include <quorv/if_packet.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>

using net_fuzz::advance;

namespace {

net_device *dev;
in6_addr our_ll;

// What the device sends is checked and dropped.
int check_xmit(sk_buff *skb, net_device *d)
{
	const u8 *p = skb->data;
	if (skb->len > d->mtu + 14u)
		abort();
	if (skb->len >= 14 + 48 + 8 && p[12] == 0x86 && p[13] == 0xdd && p[14 + 6] == NEXTHDR_HOP) {
		auto *h = (const ipv6hdr *)(p + 14);
		const u8 *msg = p + 62;
		u32 len = skb->len - 62;
		if (ntohs(h->payload_len) != len + 8 ||
		    csum_ipv6_magic(&h->saddr, &h->daddr, len, NEXTHDR_ICMP, csum_partial(msg, (int)len, 0)))
			abort();
	}
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

void receive(uint8_t control, const uint8_t *body, size_t len)
{
	static const uint8_t types[4] = {ICMPV6_MGM_QUERY, ICMPV6_MGM_REPORT, ICMPV6_MGM_REDUCTION, ICMPV6_MLD2_REPORT};
	std::vector<uint8_t> msg(4 + len);
	msg[0] = types[control & 3];
	if (len)
		memcpy(msg.data() + 4, body, len);
	in6_addr src{}, dst{};
	src.s6_addr[0] = (control & 4) ? 0x20 : 0xfe;
	src.s6_addr[1] = (control & 4) ? 0x01 : 0x80;
	src.s6_addr[15] = 0x99;
	dst.s6_addr[0] = 0xff;
	dst.s6_addr[1] = 0x02;
	dst.s6_addr[15] = 1;
	__sum16 sum = csum_ipv6_magic(&src, &dst, (u32)msg.size(), NEXTHDR_ICMP, csum_partial(msg.data(), (int)msg.size(), 0));
	memcpy(&msg[2], &sum, 2);
	inet6_fuzz::arrive(dev, src, dst, NEXTHDR_ICMP, 1, msg.data(), msg.size(), PACKET_MULTICAST);
}

// Joins the multicast group the body names (scope and all), or leaves it when joined.
void join_or_leave(const uint8_t *body, size_t len, std::vector<in6_addr> &joined)
{
	if (len < 16)
		return;
	in6_addr g;
	memcpy(&g, body, 16);
	g.s6_addr[0] = 0xff;
	for (size_t i = 0; i < joined.size(); i++) {
		if (ipv6_addr_equal(&joined[i], &g)) {
			ipv6_dev_mc_dec(dev, &g);
			joined.erase(joined.begin() + (long)i);
			return;
		}
	}
	if (ipv6_dev_mc_inc(dev, &g) == 0)
		joined.push_back(g);
}

// The membership options of level 41 (set, and the filter read back), by number.
const int options[] = {20, 21, 27, 28, 42, 43, 44, 45, 46, 47, 48, -48};

// Appends the address at p (zeros past end) as a socket-address storage of family 10.
void put_storage(std::vector<uint8_t> &out, const uint8_t *p, const uint8_t *end)
{
	sockaddr_storage ss = {};
	sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	for (int i = 0; i < 16 && p + i < end; i++)
		sin6.sin6_addr.s6_addr[i] = p[i];
	memcpy(&ss, &sin6, sizeof(sin6));
	const auto *b = (const uint8_t *)&ss;
	out.insert(out.end(), b, b + sizeof(ss));
}

// The compact form of a protocol-independent record widened to the one the option reads.
std::vector<uint8_t> widen(int opt, const uint8_t *p, const uint8_t *end)
{
	std::vector<uint8_t> out(4, 0);
	for (int i = 0; i < 4 && p + i < end; i++)
		out[(size_t)i] = p[i];
	p += 4;
	put_storage(out, p, end);  // the group
	p += 16;
	if (opt == 48 || opt == -48) {
		for (int i = 0; i < 8; i++)  // mode and source count
			out.push_back(p + i < end ? p[i] : 0);
		for (p += 8; p < end; p += 16)
			put_storage(out, p, end);
	} else if (opt != 42 && opt != 45) {
		put_storage(out, p, end);  // the source
	}
	return out;
}

void socket_option(socket *const socks[2], const uint8_t *body, size_t len)
{
	if (len < 1)
		return;
	sock *sk = socks[body[0] & 1]->sk;
	int opt = options[((body[0] >> 1) & 15) % (sizeof(options) / sizeof(options[0]))];
	bool raw = (body[0] & 0x40) || (opt > 0 && opt <= 28);
	std::vector<uint8_t> value = raw ? std::vector<uint8_t>(body + 1, body + len) : widen(opt, body + 1, body + len);
	// The interface field: after the group in the IPv6 request, first in the others.
	size_t at = opt > 0 && opt <= 28 ? 16 : 0;
	if ((body[0] & 0x80) && value.size() >= at + 4)
		memcpy(&value[at], &dev->ifindex, 4);
	if (opt > 0) {
		ipv6_setsockopt(sk, SOL_IPV6, opt, (char *)value.data(), (unsigned)value.size());
		return;
	}
	int vlen = (int)value.size();
	value.resize(value.size() + 1024);  // room for sources the header asks for
	ipv6_getsockopt(sk, SOL_IPV6, -opt, (char *)value.data(), &vlen);
}

// With every socket gone, only the kernel's own joins are left: no sources, one exclude
// join per user.
void check_groups()
{
	inet6_dev *idev = __in6_dev_get(dev);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next)
		if (mc->mca_sources || mc->mca_sfcount[MCAST_INCLUDE] ||
		    mc->mca_sfcount[MCAST_EXCLUDE] != (unsigned long)mc->mca_users)
			abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		if (!inet6_fuzz::world_up() || !(dev = inet6_fuzz::ethernet_up(check_xmit, &our_ll)))
			abort();
		ready = true;
	}
	std::vector<in6_addr> joined;
	socket *socks[2] = {};
	if (sock_create_kern(AF_INET6, SOCK_DGRAM, 0, &socks[0]) || sock_create_kern(AF_INET6, SOCK_DGRAM, 0, &socks[1]))
		abort();
	net_fuzz::each_record(data, size, HZ / 4, [&](uint8_t control, const uint8_t *body, size_t len) {
		if (control & 8)
			join_or_leave(body, len, joined);
		if ((control & 7) == 7)
			socket_option(socks, body, len);
		else
			receive(control, body, len);
	});
	// Every group joined here is left, and the timers run out.
	for (const in6_addr &g : joined)
		ipv6_dev_mc_dec(dev, &g);
	sock_release(socks[0]);
	sock_release(socks[1]);
	check_groups();
	for (int i = 0; i < 40; i++)
		advance(HZ);
	return 0;
}
