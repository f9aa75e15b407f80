// Arbitrary IGMP queries and reports and PIM messages (version 1 inside IGMP, version 2 as
// its own protocol, registers with whatever they carry) received on an Ethernet device with
// an IPv4 address, while a routing daemon holds the multicast tables with PIM on, the device
// as one interface and the register interface as another; between them groups are joined and
// left and the clock steps so the report timers run. Whatever arrives is answered, noted,
// decapsulated, handed to the daemon or dropped; every IGMP message the device sends fits
// its MTU and carries good IP and IGMP checksums, and what the daemon is sent is read off.
//
// Input: records, each a control byte (bits 0-2: query, version 1 report, version 2 report,
// leave, version 3 report, PIM version 1, PIM version 2, or a join or leave of the group the
// body names; bit 3: for IGMP, sent to the body's group rather than all hosts, for PIM, the
// checksum over the 8-byte header only; bits 4-7: clock steps of a quarter second before
// it), a length byte and that many bytes of body after the message's first byte. The
// checksum is always repaired, as a sender would write it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ip4_mc_fuzz.h"

#include <asm/checksum.h>
#include <quorv/igmp.h>
#include <quorv/inet_sock.h>
#include <quorv/mroute.h>

namespace {

using net_fuzz::advance;
using ip4_mc_fuzz::ip;
using ip4_mc_fuzz::OURS;
using ip4_mc_fuzz::PEER;

net_device *dev;
socket *daemon_sock;

// What the device sends is checked and dropped.
int check_xmit(sk_buff *skb, net_device *d)
{
	const u8 *p = skb->data;
	if (skb->len > d->mtu + 14u)
		abort();
	if (skb->len >= 14 + 20 && p[12] == 0x08 && p[13] == 0x00) {
		auto *iph = (const iphdr *)(p + 14);
		unsigned hl = iph->ihl * 4u, total = ntohs(iph->tot_len);
		if (hl < 20 || total > skb->len - 14 || hl > total || ip_fast_csum(iph, iph->ihl))
			abort();
		if (iph->protocol == IPPROTO_IGMP && csum_fold(csum_partial(p + 14 + hl, (int)(total - hl), 0)))
			abort();
	}
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

int setopt(int name, const void *value, unsigned len)
{
	return kernel_setsockopt(daemon_sock, SOL_IP, name, (char *)value, len);
}

// The daemon: the tables, PIM on, the device as interface 0 and the register interface 1.
bool daemon_up()
{
	if (sock_create_kern(AF_INET, SOCK_RAW, IPPROTO_IGMP, &daemon_sock))
		return false;
	int one = 1;
	vifctl phys = {0, 0, 1, 0, OURS, 0}, reg = {1, VIFF_REGISTER, 1, 0, 0, 0};
	return setopt(MRT_INIT, &one, 4) == 0 && setopt(MRT_PIM, &one, 4) == 0 &&
	       setopt(MRT_ADD_VIF, &phys, sizeof(phys)) == 0 && setopt(MRT_ADD_VIF, &reg, sizeof(reg)) == 0;
}

bool world_up()
{
	dev = ip4_mc_fuzz::world_up(check_xmit);
	return dev && daemon_up();
}

__be32 group_of(const uint8_t *body, size_t len)
{
	u8 g[4] = {};
	for (size_t i = 0; i < 4 && i < len; i++)
		g[i] = body[i];
	g[0] = (u8)(0xe0 | (g[0] & 0x0f));
	__be32 addr;
	memcpy(&addr, g, 4);
	return addr;
}

void receive(uint8_t control, const uint8_t *body, size_t len)
{
	static const uint8_t types[7] = {0x11, 0x12, 0x16, 0x17, 0x22, 0x14, 0x21};
	int kind = control & 7;
	bool pim2 = kind == 6;
	std::vector<uint8_t> msg(1 + len < 8 ? 8 : 1 + len);
	msg[0] = types[kind];
	if (len)
		memcpy(msg.data() + 1, body, len);
	msg[2] = msg[3] = 0;
	size_t summed = pim2 && (control & 8) ? 8 : msg.size();
	__sum16 sum = csum_fold(csum_partial(msg.data(), (int)summed, 0));
	memcpy(&msg[2], &sum, 2);

	__be32 dst = pim2 ? ip(224, 0, 0, 13) : (control & 8) && len >= 8 ? group_of(body + 3, len - 3) : ip(224, 0, 0, 1);
	ip4_mc_fuzz::arrive(dev, PEER, dst, pim2 ? IPPROTO_PIM : IPPROTO_IGMP, 1, msg.data(), msg.size(),
			    PACKET_MULTICAST);
}

// Joins the group the body names, or leaves it when joined here.
void join_or_leave(const uint8_t *body, size_t len, std::vector<__be32> &joined)
{
	__be32 g = group_of(body, len);
	in_device *in_dev = __in_dev_get_rtnl(dev);
	rtnl_lock();
	bool left = false;
	for (size_t i = 0; i < joined.size() && !left; i++)
		if (joined[i] == g) {
			ip_mc_dec_group(in_dev, g);
			joined.erase(joined.begin() + (long)i);
			left = true;
		}
	if (!left) {
		ip_mc_inc_group(in_dev, g);
		joined.push_back(g);
	}
	rtnl_unlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		if (!world_up())
			abort();
		ready = true;
	}
	std::vector<__be32> joined;
	net_fuzz::each_record(data, size, HZ / 4, [&](uint8_t control, const uint8_t *body, size_t len) {
		if ((control & 7) == 7)
			join_or_leave(body, len, joined);
		else
			receive(control, body, len);
		ip4_mc_fuzz::drain(daemon_sock);
	});
	// Every group joined here is left, and the timers run out.
	rtnl_lock();
	for (__be32 g : joined)
		ip_mc_dec_group(__in_dev_get_rtnl(dev), g);
	rtnl_unlock();
	for (int i = 0; i < 40; i++)
		advance(HZ);
	ip4_mc_fuzz::drain(daemon_sock);
	return 0;
}
