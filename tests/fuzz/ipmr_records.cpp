// Arbitrary vif and cache records from an IPv4 multicast routing daemon's socket and from
// another privileged socket, whose records are static, between multicast packets and PIM
// registers arriving on an Ethernet device and steps of the clock that expire unresolved
// entries. Whatever they hold, each record is stored or refused, each packet is forwarded,
// queued, reported or dropped, and once the daemon's socket is closed only the other socket's
// static vifs and entries are left.
//
// Input: records, each a control byte (bits 0-2: the kind; bit 3: the record names the
// device's address, or the packet is of this host; bits 4-6: clock steps of half a second
// before it; bit 7: from the other socket), a length byte and that many bytes of body. Kinds:
// 0 a vif record, 1 a vif to delete, 2 a cache entry, 3 a cache entry to delete, 4 the
// version, assert or PIM option (set and read), 5 a multicast packet (TTL, then the group's
// last three bytes and the source's last byte; the rest payload), 6 a PIM register (the header
// checksummed unless bit 3 is set; the body then is the packet it carries), 7 a counter ioctl.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ip4_mc_fuzz.h"

#include <asm/checksum.h>
#include <quorv/inet_sock.h>
#include <quorv/mroute.h>

namespace {

using ip4_mc_fuzz::ip;
using ip4_mc_fuzz::OURS;
using ip4_mc_fuzz::PEER;
using net_fuzz::advance;
using net_fuzz::record_of;

net_device *dev;

int set(socket *s, int name, const void *v, size_t len)
{
	return kernel_setsockopt(s, SOL_IP, name, (char *)v, (unsigned)len);
}

void vif_record(socket *s, uint8_t control, const uint8_t *body, size_t len)
{
	auto c = record_of<vifctl>(body, len);
	if (control & 8)
		c.vifc_lcl_addr = OURS;
	set(s, MRT_ADD_VIF, &c, sizeof(c));
}

void cache_record(socket *s, int name, uint8_t control, const uint8_t *body, size_t len)
{
	auto c = record_of<mfcctl>(body, len);
	if (control & 8) {
		c.mfcc_origin = PEER;
		c.mfcc_mcastgrp = ip(239, 1, 1, (u8)c.mfcc_mcastgrp);
	}
	set(s, name, &c, sizeof(c));
}

void options(socket *s, const uint8_t *body, size_t len)
{
	static const int names[] = {MRT_VERSION, MRT_ASSERT, MRT_PIM};
	int name = names[(len ? body[0] : 0) % 3];
	int v = len >= 2 ? body[1] : 0;
	set(s, name, &v, sizeof(v));
	int got[2] = {}, got_len = len >= 3 ? body[2] % 8 : 4;
	kernel_getsockopt(s, SOL_IP, name, (char *)got, &got_len);
}

void multicast_packet(uint8_t control, const uint8_t *body, size_t len)
{
	if (len < 5)
		return;
	__be32 group = ip(239, body[1], body[2], body[3]);
	__be32 src = (control & 8) ? OURS : ip(10, 0, 0, body[4]);
	ip4_mc_fuzz::arrive(dev, src, group, IPPROTO_UDP, body[0], body + 5, len - 5, PACKET_MULTICAST);
}

void pim_register(uint8_t control, const uint8_t *body, size_t len)
{
	std::vector<uint8_t> pim(8 + len, 0);
	pim[0] = 0x21;  // version 2, register
	if (len)
		memcpy(pim.data() + 8, body, len);
	__sum16 sum = csum_fold(csum_partial(pim.data(), (control & 8) ? (int)pim.size() : 8, 0));
	memcpy(&pim[2], &sum, 2);
	ip4_mc_fuzz::arrive(dev, PEER, OURS, IPPROTO_PIM, 64, pim.data(), pim.size(), PACKET_HOST);
}

void counters(socket *s, const uint8_t *body, size_t len)
{
	if (len < 1)
		return;
	uint8_t buf[20] = {};
	memcpy(buf, body + 1, len - 1 < sizeof(buf) ? len - 1 : sizeof(buf));
	s->ops->ioctl(s, (body[0] & 1) ? SIOCGETSGCNT : SIOCGETVIFCNT, (unsigned long)buf);
}

void record(socket *s, uint8_t control, const uint8_t *body, size_t len)
{
	switch (control & 7) {
	case 0:
		vif_record(s, control, body, len);
		break;
	case 1: {
		auto c = record_of<vifctl>(body, len);
		set(s, MRT_DEL_VIF, &c, sizeof(c));
		break;
	}
	case 2:
	case 3:
		cache_record(s, (control & 7) == 2 ? MRT_ADD_MFC : MRT_DEL_MFC, control, body, len);
		break;
	case 4:
		options(s, body, len);
		break;
	case 5:
		multicast_packet(control, body, len);
		break;
	case 6:
		pim_register(control, body, len);
		break;
	default:
		counters(s, body, len);
	}
}

// With the daemon gone, only static vifs and entries are left: the other socket takes them
// too, so that the next input starts from empty tables.
void check_and_clear(socket *admin)
{
	net *net = &init_net;
	if (net->ipv4.mroute_sk || __atomic_load_n(&net->ipv4.cache_resolve_queue_len.counter, __ATOMIC_SEQ_CST))
		abort();
	for (int i = 0; i < MAXVIFS; i++) {
		vif_device *v = &net->ipv4.vif_table[i];
		if (!v->dev)
			continue;
		if (!(v->flags & VIFF_STATIC))
			abort();
		vifctl c = {};
		c.vifc_vifi = (u16)i;
		if (set(admin, MRT_DEL_VIF, &c, sizeof(c)))
			abort();
	}
	for (int line = 0; line < MFC_LINES; line++) {
		while (mfc_cache *e = net->ipv4.mfc_cache_array[line]) {
			if (!(e->mfc_flags & MFC_STATIC))
				abort();
			mfcctl c = {};
			c.mfcc_origin = e->mfc_origin;
			c.mfcc_mcastgrp = e->mfc_mcastgrp;
			if (set(admin, MRT_DEL_MFC, &c, sizeof(c)))
				abort();
		}
	}
	if (net->ipv4.maxvif || net->ipv4.mroute_reg_vif_num != -1)
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		if (!(dev = ip4_mc_fuzz::world_up(net_fuzz::drop_xmit)))
			abort();
		ready = true;
	}
	socket *daemon = nullptr, *admin = nullptr;
	if (sock_create_kern(AF_INET, SOCK_RAW, IPPROTO_IGMP, &daemon) ||
	    sock_create_kern(AF_INET, SOCK_RAW, IPPROTO_IGMP, &admin))
		abort();
	int on = 1;
	if (set(daemon, MRT_INIT, &on, sizeof(on)))
		abort();
	net_fuzz::each_record(data, size, [&](uint8_t control, const uint8_t *body, size_t len) {
		advance((unsigned long)((control >> 4) & 7) * (HZ / 2));
		record((control & 0x80) ? admin : daemon, control, body, len);
		ip4_mc_fuzz::drain(daemon);
	});
	sock_release(daemon);
	check_and_clear(admin);
	sock_release(admin);
	// Whatever waited elsewhere (link-layer queues, the register device's end) runs out.
	advance(15 * HZ);
	return 0;
}
