// Arbitrary UDP and UDP-Lite datagrams over IPv6 handed to their receive entries on lo, and
// arbitrary packets quoted by ICMPv6 errors handed to their error entries, with sockets of
// both protocols bound there (one connected, one wanting error reports, one requiring a
// UDP-Lite coverage) and read after each input. Whatever they hold, nothing crashes, reads
// return at most what was queued, and the sockets' memory goes back to nothing once read.
//
// Input: records, each a control byte (bit 0: UDP-Lite, bit 1: repair the checksum, bit 2: an
// ICMPv6 error about the bytes instead of a datagram, bits 3-4: the destination ::1, the
// all-nodes group, another address or an IPv4-mapped one; bits 5-7: the error's type), a
// length byte and that many bytes from the UDP header on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "net_fuzz.h"
#include "vfs_world.h"

#include "../../net/netlink/af_netlink.h"

#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/fib_rules.h>
#include <quorv/genetlink.h>
#include <quorv/idr.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/mount.h>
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
#include <quorv/udp6.h>
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

constexpr u16 PORT = 53;
net_device *lo;
std::vector<socket *> socks;

in6_addr addr(int which)
{
	in6_addr a = {};
	switch (which & 3) {
	case 0:
		a.s6_addr[15] = 1;
		break;
	case 1:
		a.s6_addr[0] = 0xff;
		a.s6_addr[1] = 0x02;
		a.s6_addr[15] = 1;
		break;
	case 2:
		a.s6_addr[0] = 0x20;
		a.s6_addr[1] = 0x01;
		a.s6_addr[15] = 9;
		break;
	default:
		ipv6_addr_set_v4mapped(htonl(0x7f000001), &a);
		break;
	}
	return a;
}

socket *bound(int protocol, int which, bool connect, int option_level, int option, int value)
{
	socket *s;
	if (sock_create_kern(AF_INET6, SOCK_DGRAM, protocol, &s))
		abort();
	sockaddr_in6 a = {};
	a.sin6_family = AF_INET6;
	a.sin6_port = htons(PORT);
	if (which >= 0)
		a.sin6_addr = addr(which);
	int one = 1;
	kernel_setsockopt(s, SOL_SOCKET, 2, (char *)&one, sizeof(one));  // share the port
	if (kernel_bind(s, (sockaddr *)&a, sizeof(a)))
		abort();
	if (connect) {
		a.sin6_port = htons(5000);
		a.sin6_addr = addr(0);
		kernel_connect(s, (sockaddr *)&a, sizeof(a), 0);
	}
	if (option_level)
		kernel_setsockopt(s, option_level, option, (char *)&value, sizeof(value));
	return s;
}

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
	for (auto &hook : nf_hooks[NFPROTO_IPV6])
		INIT_LIST_HEAD(&hook);
	if (inet_init() || inet6_init())
		abort();
	lo = init_net.loopback_dev;
	rtnl_lock();
	if (dev_change_flags(lo, lo->flags | IFF_UP))
		abort();
	rtnl_unlock();
	max_mapnr = 0;
	socks.push_back(bound(IPPROTO_UDP, 0, false, 0, 0, 0));
	socks.push_back(bound(IPPROTO_UDP, -1, false, 0, 0, 0));  // the wildcard
	socks.push_back(bound(IPPROTO_UDP, 0, true, SOL_IPV6, IPV6_RECVERR, 1));
	socks.push_back(bound(IPPROTO_UDPLITE, 0, false, SOL_UDPLITE, UDPLITE_RECV_CSCOV, 20));
	socks.push_back(bound(IPPROTO_UDPLITE, 0, false, 0, 0, 0));
}

// An IPv6 packet on lo: the header, then the bytes; data left at the bytes.
sk_buff *packet(const in6_addr &src, const in6_addr &dst, u8 nexthdr, const std::vector<u8> &bytes)
{
	sk_buff *skb = alloc_skb((unsigned)(64 + 40 + bytes.size()), GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	auto *h = (ipv6hdr *)skb_put(skb, 40);
	memset(h, 0, 40);
	h->version = 6;
	h->nexthdr = nexthdr;
	h->hop_limit = 64;
	h->payload_len = htons((u16)bytes.size());
	h->saddr = src;
	h->daddr = dst;
	u8 *body = skb_put(skb, (unsigned)bytes.size());
	if (!bytes.empty())
		memcpy(body, bytes.data(), bytes.size());
	skb->network_header = (u8 *)h;
	skb_pull(skb, 40);
	skb->transport_header = skb->data;
	skb->dev = lo;
	skb->protocol = htons(ETH_P_IPV6);
	IP6CB(skb)->iif = lo->ifindex;
	return skb;
}

void datagram(uint8_t control, std::vector<u8> bytes)
{
	bool lite = control & 1;
	in6_addr src = addr(2), dst = addr(control >> 3);
	if (bytes.size() >= 8) {
		bytes[2] = (u8)(PORT >> 8);
		bytes[3] = (u8)PORT;
		if (control & 2) {
			bytes[6] = bytes[7] = 0;
			__sum16 sum = csum_ipv6_magic(&src, &dst, (u32)bytes.size(), lite ? IPPROTO_UDPLITE : IPPROTO_UDP,
						      csum_partial(bytes.data(), (int)bytes.size(), 0));
			memcpy(&bytes[6], &sum, 2);
		}
	}
	sk_buff *skb = packet(src, dst, lite ? IPPROTO_UDPLITE : IPPROTO_UDP, bytes);
	if (!skb)
		return;
	local_bh_disable();
	if (lite)
		udplitev6_rcv(skb);
	else
		udpv6_rcv(skb);
	local_bh_enable();
}

// An error about a datagram we sent: the quoted IPv6 header from us, then the bytes.
void error(uint8_t control, const std::vector<u8> &bytes)
{
	static const u8 types[8] = {1, 2, 3, 4, 1, 1, 3, 4};
	std::vector<u8> quoted(40, 0);
	auto *q = (ipv6hdr *)quoted.data();
	q->version = 6;
	q->nexthdr = (control & 1) ? IPPROTO_UDPLITE : IPPROTO_UDP;
	q->payload_len = htons((u16)bytes.size());
	q->saddr = addr(0);
	q->daddr = addr(control >> 3);
	quoted.insert(quoted.end(), bytes.begin(), bytes.end());
	if (quoted.size() >= 48) {
		quoted[40] = (u8)(PORT >> 8);
		quoted[41] = (u8)PORT;
	}
	sk_buff *skb = packet(addr(2), addr(0), NEXTHDR_ICMP, quoted);
	if (!skb)
		return;
	// The ICMPv6 layer has stepped over its header: data at the quoted packet.
	local_bh_disable();
	if (skb->len >= 48) {
		u8 type = types[control >> 5];
		if (control & 1)
			udplitev6_err(skb, nullptr, type, control & 7, 40, 0);
		else
			udpv6_err(skb, nullptr, type, control & 7, 40, 0);
	}
	local_bh_enable();
	kfree_skb(skb);
}

// Everything queued is read: data, errors, and the queues' memory back to nothing.
void drain()
{
	char buf[2048];
	for (socket *s : socks) {
		// A datagram whose checksum fails is dropped by the read that finds it: read until both
		// queues are empty.
		sock *sk = s->sk;
		for (int i = 0; i < 256 && (!skb_queue_empty(&sk->sk_receive_queue) || !skb_queue_empty(&sk->sk_error_queue));
		     i++) {
			iovec iov = {buf, sizeof(buf)};
			msghdr msg = {};
			msg.msg_iov = &iov;
			msg.msg_iovlen = 1;
			int n = kernel_recvmsg(s, &msg, (kvec *)&iov, 1, sizeof(buf), MSG_DONTWAIT | MSG_ERRQUEUE);
			int m = kernel_recvmsg(s, &msg, (kvec *)&iov, 1, sizeof(buf), MSG_DONTWAIT);
			if (m > (int)sizeof(buf) || n > (int)sizeof(buf))
				abort();
		}
		if (__atomic_load_n(&s->sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) != 0)
			abort();
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	net_fuzz::each_record(data, size, [](uint8_t control, const uint8_t *body, size_t len) {
		std::vector<u8> bytes(body, body + len);
		if (control & 4)
			error(control, bytes);
		else
			datagram(control, bytes);
	});
	drain();
	return 0;
}
