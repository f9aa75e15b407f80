// Arbitrary TCP segments handed to TCP's IPv6 entry, from ::1 to ::1 on the loopback device,
// while the test moves the clock: to a listener of [::1] (SYN floods, with or without cookies,
// cookie ACKs, MD5 options against its key), to one of its connections (sequence and
// acknowledgement numbers taken relative to the connection's own) or to a closed port.
// Whatever they hold, nothing crashes, the listener's queues stay within their bounds and
// TCP's memory stays below its hard limit.
//
// Input: one control byte (bit 0: repair the checksum, bit 1: SYN cookies on, bit 2:
// tcp_abort_on_overflow, bit 3: the listener holds an MD5 key for ::1), then segments, each a clock step (1 byte, in 8-tick units), a
// target (1 byte: 0 the listener, 1 the connection, 2 a closed port), a 2-byte length and that
// many bytes of TCP header and data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "vfs_world.h"

#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/file.h>
#include <quorv/fib_rules.h>
#include <quorv/genetlink.h>
#include <quorv/idr.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_sock.h>
#include <quorv/interrupt.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_sock.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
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
#include <quorv/tcp.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "../../net/netlink/af_netlink.h"

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

constexpr u16 LISTEN_PORT = 80, CLOSED_PORT = 81;
constexpr int BACKLOG = 4;

net_device *lo;
socket *listener;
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
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	current->ve_task_exec = &ve0;
	ub_init_early();  // the host's beancounter, without limits: sockets are charged to it
	vfs_world_up();
	mnt_init();
	init_timers();
	if (net_ns_init() || net_inuse_init() || sock_init() || netlink_proto_init() || genl_init() ||
	    devices_init() || classes_init() || net_dev_init() || net_sysctl_init() || fib_rules_init())
		abort();
	for (int pf : {NFPROTO_IPV4, NFPROTO_IPV6})
		for (auto &hook : nf_hooks[pf])
			INIT_LIST_HEAD(&hook);
	if (inet_init() || inet6_init())
		abort();
	lo = init_net.loopback_dev;
	rtnl_lock();
	if (dev_change_flags(lo, lo->flags | IFF_UP))
		abort();
	rtnl_unlock();
	// Bit waits on host words (socket inodes going away) must not take them for frames.
	max_mapnr = 0;
	local_rt.dst.dev = lo;
	local_rt.dst.__refcnt.counter = 1 << 30;
	local_rt.rt6i_flags = RTF_LOCAL;

	if (sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &listener))
		abort();
	sockaddr_in6 a = loopback6(LISTEN_PORT);
	if (kernel_bind(listener, (sockaddr *)&a, sizeof(a)) || kernel_listen(listener, BACKLOG))
		abort();
}

// Moves the clock and runs the timers that fall due, as the tick would.
void advance(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	local_bh_enable();
}

// Runs the receive work the socket calls left raised (a segment sent from process context).
void settle()
{
	local_bh_disable();
	local_bh_enable();
}

// A connection to the listener from the loopback network, with both ends' sockets.
struct Connection {
	socket *client = nullptr, *server = nullptr;
	bool open()
	{
		if (sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &client))
			return false;
		sockaddr_in6 a = loopback6(LISTEN_PORT);
		int err = kernel_connect(client, (sockaddr *)&a, sizeof(a), O_NONBLOCK);
		if (err && err != -EINPROGRESS)
			return false;
		settle();
		return kernel_accept(listener, &server, O_NONBLOCK) == 0;
	}
	// Closes with a reset: nothing lingers into the next input.
	static void abort_close(socket *&s)
	{
		if (!s)
			return;
		int linger[2] = {1, 0};
		kernel_setsockopt(s, SOL_SOCKET, 13, (char *)linger, sizeof(linger));
		sock_release(s);
		s = nullptr;
	}
	void close()
	{
		abort_close(client);
		abort_close(server);
	}
};

void inject(const uint8_t *bytes, size_t len, uint8_t target, uint8_t control, const Connection &c)
{
	if (len < 4)
		return;
	const in6_addr loop = loopback6(0).sin6_addr;
	sk_buff *skb = alloc_skb((unsigned)(MAX_TCP_HEADER + len), GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, MAX_TCP_HEADER);
	u8 *p = skb_put(skb, (unsigned)len);
	memcpy(p, bytes, len);
	switch (target % 3) {
	case 0:
		p[2] = 0;
		p[3] = LISTEN_PORT;
		break;
	case 1:
		if (c.server && len >= 12) {
			// The client's ports, and numbers relative to what the server expects.
			const sock *sk = c.server->sk;
			const inet_sock *inet = inet_sk(sk);
			memcpy(p, &inet->dport, 2);
			memcpy(p + 2, &inet->sport, 2);
			__be32 seq, ack;
			memcpy(&seq, p + 4, 4);
			memcpy(&ack, p + 8, 4);
			seq = htonl(ntohl(seq) + tcp_sk(sk)->rcv_nxt);
			ack = htonl(ntohl(ack) + tcp_sk(sk)->snd_una);
			memcpy(p + 4, &seq, 4);
			memcpy(p + 8, &ack, 4);
		}
		break;
	default:
		p[2] = 0;
		p[3] = CLOSED_PORT;
		break;
	}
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

void check_bounds()
{
	sock *sk = listener->sk;
	if (sk->sk_ack_backlog > sk->sk_max_ack_backlog + 1)
		abort();
	request_sock_queue *q = &inet_csk(sk)->icsk_accept_queue;
	if (reqsk_queue_len(q) > (1 << q->listen_opt->max_qlen_log))
		abort();
	if (__atomic_load_n(&tcp_memory_allocated.counter, __ATOMIC_RELAXED) > sysctl_tcp_mem[2])
		abort();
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
	if (!c.open())
		abort();
	size_t pos = 1;
	while (pos + 4 <= size) {
		advance((unsigned long)data[pos] * 8);
		uint8_t target = data[pos + 1];
		size_t len = (size_t)data[pos + 2] << 8 | data[pos + 3];
		pos += 4;
		if (len > size - pos)
			len = size - pos;
		std::vector<uint8_t> seg(data + pos, data + pos + len);
		inject(seg.data(), seg.size(), target, control, c);
		check_bounds();
		pos += len;
	}
	c.close();
	// Whatever the segments made of the listen queue is taken and reset.
	socket *child;
	while (kernel_accept(listener, &child, O_NONBLOCK) == 0)
		Connection::abort_close(child);
	check_bounds();
	return 0;
}
