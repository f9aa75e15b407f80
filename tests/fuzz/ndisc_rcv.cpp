// Arbitrary ICMPv6 messages, checksummed as a sender would, received on an Ethernet device
// that holds a valid link-local address: neighbour discovery (solicitations, advertisements,
// router solicitations and advertisements with their prefix, MTU, route and user options,
// redirects), echo and the error types. Whatever they hold, each is answered, learned from or
// dropped; the option parser and the prefix option's handler also take the raw bytes.
//
// Input: messages, each a control byte (bits 0-1: the destination: our address, all nodes,
// our solicited-node group, another group; bit 2: from :: instead of a link-local peer; bit
// 3: hop limit 64 instead of 255; bit 4: forwarding on; bits 5-7: the type: 133 to 137, echo,
// an error, or the first body byte as it is), a length byte, then that many bytes of body
// after the 4-byte ICMPv6 header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include "fake_machine.h"
#include "inet6_fuzz.h"
#include "net_fuzz.h"
#include "vfs_world.h"

#include "../../net/netlink/af_netlink.h"

#include <asm/checksum.h>
#include <quorv/addrconf.h>
#include <quorv/device.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/genetlink.h>
#include <quorv/icmpv6.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/inet_sock.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/jiffies.h>
#include <quorv/mount.h>
#include <quorv/ndisc.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/netlink.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

net_device *dev;
in6_addr our_ll;

// The network's start-up as at boot, then the device up with its address past detection.
bool world_up()
{
	host_reset();
	fake_layout layout = {};
	layout.dma = 256;
	layout.normal = fake_machine::max_pages - 256;
	fake_machine::build(layout);
	vfs_world_up();
	mnt_init();
	init_task.ve_task_info.exec_env = &ve0;
	max_mapnr = 0;
	init_timers();
	if (device_core_up() || classes_init())
		return false;
	if (net_ns_init() || net_inuse_init() || sock_init() || netlink_proto_init() || genl_init() ||
	    net_dev_init() || neigh_init() || net_sysctl_init() || fib_rules_init())
		return false;
	for (auto &hook : nf_hooks[NFPROTO_IPV4])
		INIT_LIST_HEAD(&hook);
	for (auto &hook : nf_hooks[NFPROTO_IPV6])
		INIT_LIST_HEAD(&hook);
	// IPv4 first, as at boot: ICMPv6 errors reach the UDP and TCP tables it makes. The whole
	// IPv6 family: ICMPv6's control sockets are raw sockets of it.
	if (inet_init() || inet6_init())
		return false;
	init_net.ipv6.icmpv6_time = HZ;
	if (!(dev = inet6_fuzz::ethernet_up(net_fuzz::drop_xmit, &our_ll)))
		return false;
	inet6_ifaddr *ifp = ipv6_get_ifaddr(&init_net, &our_ll, dev, 1);
	if (!ifp)
		return false;
	bool valid = !(ifp->flags & IFA_F_TENTATIVE);
	in6_ifa_put(ifp);
	return valid;
}

in6_addr destination(uint8_t control)
{
	in6_addr a{};
	switch (control & 3) {
	case 0:
		return our_ll;
	case 1:
		a.s6_addr[0] = 0xff;
		a.s6_addr[1] = 0x02;
		a.s6_addr[15] = 1;
		return a;
	case 2:
		addrconf_addr_solict_mult(&our_ll, &a);
		return a;
	default:
		a.s6_addr[0] = 0xff;
		a.s6_addr[1] = 0x02;
		a.s6_addr[15] = 0x42;
		return a;
	}
}

void receive(uint8_t control, const uint8_t *body, size_t len)
{
	static const uint8_t types[8] = {133, 134, 135, 136, 137, 128, 1, 0};
	std::vector<uint8_t> msg(4 + len);
	msg[0] = types[control >> 5];
	if (control >> 5 == 7)
		msg[0] = len ? body[0] : 0;
	msg[1] = 0;
	if (len)
		memcpy(msg.data() + 4, body, len);
	in6_addr src{};
	if (!(control & 4)) {
		src.s6_addr[0] = 0xfe;
		src.s6_addr[1] = 0x80;
		src.s6_addr[15] = 0x20;
	}
	in6_addr dst = destination(control);
	__sum16 sum = csum_ipv6_magic(&src, &dst, (u32)msg.size(), NEXTHDR_ICMP, csum_partial(msg.data(), (int)msg.size(), 0));
	memcpy(&msg[2], &sum, 2);

	sk_buff *skb = alloc_skb((unsigned)(64 + 40 + msg.size()), GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, 64);
	auto *h = (ipv6hdr *)skb_put(skb, 40);
	memset(h, 0, 40);
	h->version = 6;
	h->nexthdr = NEXTHDR_ICMP;
	h->hop_limit = (control & 8) ? 64 : 255;
	h->payload_len = htons((u16)msg.size());
	h->saddr = src;
	h->daddr = dst;
	memcpy(skb_put(skb, (unsigned)msg.size()), msg.data(), msg.size());
	skb->dev = dev;
	skb->pkt_type = PACKET_HOST;
	skb->protocol = htons(ETH_P_IPV6);
	__in6_dev_get(dev)->cnf.forwarding = (control & 0x10) ? 1 : 0;
	local_bh_disable();
	ipv6_rcv(skb, dev, nullptr, dev);
	local_bh_enable();
}

// The raw bytes straight to the parsers: options anywhere in them, and a prefix option.
void parse(const uint8_t *body, size_t len)
{
	std::vector<uint8_t> copy(body, body + len);
	ndisc_options opts;
	ndisc_options *o = ndisc_parse_options(copy.data(), (int)copy.size(), &opts);
	if (o) {
		for (int i = 0; i < __ND_OPT_ARRAY_MAX; i++) {
			auto *p = (uint8_t *)o->nd_opt_array[i];
			if (p && (p < copy.data() || p + (p[1] << 3) > copy.data() + copy.size()))
				__builtin_trap();
		}
	}
	if (len >= 32 && body[0] == ND_OPT_PREFIX_INFO)
		addrconf_prefix_rcv(dev, copy.data(), (int)copy.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool up = world_up();
	if (!up)
		__builtin_trap();
	if (size > 4096)
		return 0;
	host_log_reset();
	size_t pos = 0;
	while (pos + 2 <= size) {
		uint8_t control = data[pos];
		size_t len = data[pos + 1];
		pos += 2;
		if (len > size - pos)
			len = size - pos;
		std::vector<uint8_t> body(data + pos, data + pos + len);
		receive(control, body.data(), body.size());
		parse(body.data(), body.size());
		pos += len;
	}
	// What one input learned stays out of the next one's way.
	neigh_ifdown(&nd_tbl, dev);
	__in6_dev_get(dev)->cnf.forwarding = 0;
	return 0;
}
