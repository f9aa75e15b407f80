// Arbitrary MIF and cache records from a multicast routing daemon's socket, between multicast
// packets and PIM registers arriving on an Ethernet device and steps of the clock that expire
// unresolved entries. Whatever they hold, each record is stored or refused, each packet is
// forwarded, queued, reported or dropped, and once the daemon's socket is closed no MIF, entry,
// unresolved packet or register interface is left.
//
// Input: records, each a control byte (bits 0-2: the kind; bits 4-7: clock steps of half a
// second before it), a length byte and that many bytes of body. Kinds: 0 a MIF record, 1 a MIF
// to delete, 2 a cache entry, 3 a cache entry to delete, 4 the assert or PIM switch (body bit
// 0 of the first byte chooses, the rest the value), 5 a multicast packet (hop limit, then the
// group's last 14 bytes and the source's last byte; the rest payload), 6 a PIM register (the
// header checksummed unless bit 3 of the control byte is set; the body then is the packet it
// carries), 7 a counter ioctl. In the MIF and cache records, bit 3 of the control byte puts
// the device's index where the record names an interface, and addresses get family 10.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "inet6_fuzz.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ipv6_sock.h>
#include <quorv/mroute6.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>

using net_fuzz::advance;
using net_fuzz::record_of;

namespace {

constexpr u8 NEXTHDR_PIM = 103;

net_device *dev;
in6_addr our_ll;

int set(socket *s, int name, const void *v, size_t len)
{
	return s->ops->setsockopt(s, SOL_IPV6, name, (char *)v, (unsigned)len);
}

void mif_record(socket *s, uint8_t control, const uint8_t *body, size_t len)
{
	auto c = record_of<mif6ctl>(body, len);
	if (control & 8)
		c.mif6c_pifi = (u16)dev->ifindex;
	set(s, MRT6_ADD_MIF, &c, sizeof(c));
}

void cache_record(socket *s, int name, uint8_t control, const uint8_t *body, size_t len)
{
	auto c = record_of<mf6cctl>(body, len);
	if (control & 8) {
		((sockaddr_in6 *)c.mf6cc_origin)->sin6_family = AF_INET6;
		((sockaddr_in6 *)c.mf6cc_mcastgrp)->sin6_family = AF_INET6;
	}
	set(s, name, &c, sizeof(c));
}

in6_addr peer()
{
	in6_addr a{};
	a.s6_addr[0] = 0xfe;
	a.s6_addr[1] = 0x80;
	a.s6_addr[15] = 0x99;
	return a;
}

void multicast_packet(const uint8_t *body, size_t len)
{
	if (len < 16)
		return;
	in6_addr group{}, src{};
	group.s6_addr[0] = 0xff;
	group.s6_addr[1] = 0x1e;
	memcpy(&group.s6_addr[2], body + 1, 14);
	src.s6_addr[0] = 0xfe;
	src.s6_addr[1] = 0xc0;
	src.s6_addr[15] = body[15];
	inet6_fuzz::arrive(dev, src, group, NEXTHDR_NONE, body[0], body + 16, len - 16, PACKET_MULTICAST);
}

void pim_register(uint8_t control, const uint8_t *body, size_t len)
{
	std::vector<uint8_t> pim(8 + len, 0);
	pim[0] = 0x21;  // version 2, register
	if (len)
		memcpy(pim.data() + 8, body, len);
	in6_addr src = peer();
	if (!(control & 8)) {
		__sum16 sum = csum_ipv6_magic(&src, &our_ll, 8, NEXTHDR_PIM, csum_partial(pim.data(), 8, 0));
		memcpy(&pim[2], &sum, 2);
	}
	inet6_fuzz::arrive(dev, src, our_ll, NEXTHDR_PIM, 64, pim.data(), pim.size(), PACKET_HOST);
}

void counters(socket *s, const uint8_t *body, size_t len)
{
	if (len < 1)
		return;
	uint8_t buf[128] = {};
	memcpy(buf, body + 1, len - 1 < sizeof(buf) ? len - 1 : sizeof(buf));
	auto *sin = (sockaddr_in6 *)buf;
	sin->sin6_family = AF_INET6;
	s->ops->ioctl(s, (body[0] & 1) ? SIOCGETSGCNT_IN6 : SIOCGETMIFCNT_IN6, (unsigned long)buf);
}

void record(socket *s, uint8_t control, const uint8_t *body, size_t len)
{
	switch (control & 7) {
	case 0:
		mif_record(s, control, body, len);
		break;
	case 1: {
		u16 mifi = len >= 2 ? (u16)(body[0] | body[1] << 8) : 0;
		set(s, MRT6_DEL_MIF, &mifi, sizeof(mifi));
		break;
	}
	case 2:
	case 3:
		cache_record(s, (control & 7) == 2 ? MRT6_ADD_MFC : MRT6_DEL_MFC, control, body, len);
		break;
	case 4: {
		int v = len >= 2 ? body[1] : 0;
		set(s, len && (body[0] & 1) ? MRT6_PIM : MRT6_ASSERT, &v, sizeof(v));
		break;
	}
	case 5:
		multicast_packet(body, len);
		break;
	case 6:
		pim_register(control, body, len);
		break;
	default:
		counters(s, body, len);
	}
}

// With the daemon gone, what it added went with it.
void check_tables()
{
	net *net = &init_net;
	for (int i = 0; i < MAXMIFS; i++)
		if (net->ipv6.vif6_table[i].dev)
			abort();
	for (int i = 0; i < MFC6_LINES; i++)
		if (net->ipv6.mfc6_cache_array[i])
			abort();
	if (__atomic_load_n(&net->ipv6.cache_resolve_queue_len.counter, __ATOMIC_SEQ_CST) || net->ipv6.mroute_reg_vif_num != -1 ||
	    net->ipv6.mroute6_sk)
		abort();
	rtnl_lock();
	net_device *reg = __dev_get_by_name(net, "pim6reg");
	rtnl_unlock();
	if (reg)
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		if (!inet6_fuzz::world_up() || !(dev = inet6_fuzz::ethernet_up(net_fuzz::drop_xmit, &our_ll)))
			abort();
		ready = true;
	}
	socket *s = nullptr;
	if (sock_create_kern(AF_INET6, SOCK_RAW, NEXTHDR_ICMP, &s))
		abort();
	int on = 1;
	if (set(s, MRT6_INIT, &on, sizeof(on)))
		abort();
	net_fuzz::each_record(data, size, HZ / 2,
			      [&](uint8_t control, const uint8_t *body, size_t len) { record(s, control, body, len); });
	sock_release(s);
	check_tables();
	// Whatever waited elsewhere (reports to the gone socket, link-layer queues) runs out.
	advance(15 * HZ);
	return 0;
}
