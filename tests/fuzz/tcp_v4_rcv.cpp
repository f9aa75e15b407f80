// Arbitrary TCP segments handed to TCP's IPv4 entry, from a peer on the loopback network, while
// the test moves the clock: to a listener (SYN floods, with or without cookies), to one of its
// connections (sequence and acknowledgement numbers taken relative to the connection's own,
// so that in- and out-of-window data, resets and options reach the established paths) or to
// a closed port. Whatever they hold, nothing crashes, the listener's queues stay within their
// bounds and TCP's memory stays below its hard limit.
//
// Input: one control byte (bit 0: repair the checksum, bit 1: SYN cookies on, bit 2:
// tcp_abort_on_overflow), then segments, each a clock step (1 byte, in 8-tick units), a
// target (1 byte: 0 the listener, 1 the connection, 2 a closed port), a 2-byte length and that
// many bytes of TCP header and data.
#include "tcp_fuzz.h"

#include <asm/checksum.h>
#include <quorv/dst.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/route.h>

namespace {

using namespace tcp_fuzz;

constexpr __be32 LOCAL = 0x0100007f;  // 127.0.0.1
constexpr __be32 PEER = 0x0900007f;   // 127.0.0.9: local too, so replies come back and die

rtable local_rt;

sockaddr_in listen_address()
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(LISTEN_PORT);
	a.sin_addr.s_addr = LOCAL;
	return a;
}

void setup()
{
	world_up();
	local_rt.u.dst.dev = lo;
	local_rt.u.dst.__refcnt.counter = 1 << 30;
	local_rt.rt_type = RTN_LOCAL;
	local_rt.rt_src = PEER;
	local_rt.rt_iif = lo->ifindex;
	sockaddr_in a = listen_address();
	listen_on(AF_INET, (sockaddr *)&a, sizeof(a));
}

void inject(const uint8_t *bytes, size_t len, uint8_t target, uint8_t control, const Connection &c)
{
	sk_buff *skb = segment_buffer(bytes, len);
	if (!skb)
		return;
	u8 *p = skb->data;
	// The connection's segments come from its client's address.
	__be32 saddr = target % 3 == 1 && c.server && len >= 12 ? inet_sk(c.server->sk)->daddr : PEER, daddr = LOCAL;
	if ((control & 1) && len >= 20) {
		p[16] = p[17] = 0;
		__sum16 sum = csum_tcpudp_magic(saddr, daddr, (unsigned short)len, IPPROTO_TCP,
						csum_partial(p, (int)len, 0));
		memcpy(p + 16, &sum, 2);
	}
	// The IP header in front, as IPv4 receive leaves it.
	auto *iph = (iphdr *)skb_push(skb, sizeof(iphdr));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)(len + sizeof(iphdr)));
	iph->ttl = 64;
	iph->protocol = IPPROTO_TCP;
	iph->saddr = saddr;
	iph->daddr = daddr;
	iph->check = ip_fast_csum(iph, 5);
	skb->network_header = skb->data;
	skb_pull(skb, sizeof(iphdr));
	skb->transport_header = skb->data;
	skb->protocol = htons(ETH_P_IP);
	skb->pkt_type = PACKET_HOST;
	skb->dev = lo;
	skb_dst_set(skb, dst_clone(&local_rt.u.dst));
	local_bh_disable();
	tcp_v4_rcv(skb);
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
	Connection c;
	sockaddr_in a = listen_address();
	if (!c.open(AF_INET, (sockaddr *)&a, sizeof(a)))
		abort();
	run(data, size, c, [&](const uint8_t *p, size_t len, uint8_t target) { inject(p, len, target, control, c); });
	return 0;
}
