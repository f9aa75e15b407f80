// Arbitrary TCP segments handed to TCP's IPv6 entry, from ::1 to ::1 on the loopback device,
// while the test moves the clock: to a listener of [::1] (SYN floods, with or without cookies,
// cookie ACKs, MD5 options against its key), to one of its connections (sequence and
// acknowledgement numbers taken relative to the connection's own) or to a closed port.
// Whatever they hold, nothing crashes, the listener's queues stay within their bounds and
// TCP's memory stays below its hard limit.
//
// Input: one control byte (bit 0: repair the checksum, bit 1: SYN cookies on, bit 2:
// tcp_abort_on_overflow, bit 3: the listener holds an MD5 key for ::1), then segments, each a
// clock step (1 byte, in 8-tick units), a target (1 byte: 0 the listener, 1 the connection, 2
// a closed port), a 2-byte length and that many bytes of TCP header and data.
#include "tcp_fuzz.h"

#include <asm/checksum.h>
#include <quorv/dst.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_sock.h>

namespace {

using namespace tcp_fuzz;

rt6_info local_rt;

sockaddr_in6 loopback6(u16 port)
{
	sockaddr_in6 a = {};
	a.sin6_family = AF_INET6;
	a.sin6_port = htons(port);
	a.sin6_addr.s6_addr[15] = 1;
	return a;
}

// The listener's key for ::1, or none.
void listener_key(bool on)
{
	tcp_md5sig sig = {};
	sockaddr_in6 a = loopback6(0);
	memcpy(sig.tcpm_addr, &a, sizeof(a));
	sig.tcpm_keylen = on ? 6 : 0;
	memcpy(sig.tcpm_key, "secret", 6);
	kernel_setsockopt(listener, IPPROTO_TCP, TCP_MD5SIG, (char *)&sig, sizeof(sig));
}

void setup()
{
	world_up();
	if (inet6_init())
		abort();
	local_rt.dst.dev = lo;
	local_rt.dst.__refcnt.counter = 1 << 30;
	local_rt.rt6i_flags = RTF_LOCAL;
	sockaddr_in6 a = loopback6(LISTEN_PORT);
	listen_on(AF_INET6, (sockaddr *)&a, sizeof(a));
}

void inject(const uint8_t *bytes, size_t len, uint8_t control)
{
	const in6_addr loop = loopback6(0).sin6_addr;
	sk_buff *skb = segment_buffer(bytes, len);
	if (!skb)
		return;
	u8 *p = skb->data;
	if ((control & 1) && len >= 20) {
		p[16] = p[17] = 0;
		__sum16 sum = csum_ipv6_magic(&loop, &loop, (u32)len, IPPROTO_TCP, csum_partial(p, (int)len, 0));
		memcpy(p + 16, &sum, 2);
	}
	// The IPv6 header in front, as IPv6 receive leaves it.
	auto *ip6h = (ipv6hdr *)skb_push(skb, sizeof(ipv6hdr));
	memset(ip6h, 0, sizeof(*ip6h));
	ip6h->version = 6;
	ip6h->payload_len = htons((u16)len);
	ip6h->nexthdr = IPPROTO_TCP;
	ip6h->hop_limit = 64;
	ip6h->saddr = loop;
	ip6h->daddr = loop;
	skb->network_header = skb->data;
	skb_pull(skb, sizeof(ipv6hdr));
	skb->transport_header = skb->data;
	skb->protocol = htons(ETH_P_IPV6);
	skb->pkt_type = PACKET_HOST;
	skb->dev = lo;
	IP6CB(skb)->iif = lo->ifindex;
	skb_dst_set(skb, dst_clone(&local_rt.dst));
	local_bh_disable();
	tcp_v6_rcv(skb);
	local_bh_enable();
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
	host_log_reset();
	uint8_t control = data[0];
	sysctl_tcp_syncookies = (control & 2) ? 1 : 0;
	sysctl_tcp_abort_on_overflow = (control & 4) ? 1 : 0;
	listener_key(control & 8);
	Connection c;
	sockaddr_in6 a = loopback6(LISTEN_PORT);
	if (!c.open(AF_INET6, (sockaddr *)&a, sizeof(a)))
		abort();
	run(data, size, c, [&](const uint8_t *p, size_t len, uint8_t) { inject(p, len, control); });
	return 0;
}
