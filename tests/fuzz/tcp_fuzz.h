// What the TCP entry targets share: the world both families start in, the clock, a listener
// with one connection to it, segments aimed at the listener, the connection or a closed port,
// the bounds checked after each, and the input's walk. Each target adds its family's
// addresses, header and entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "vfs_world.h"

#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/file.h>
#include <quorv/genetlink.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_sock.h>
#include <quorv/interrupt.h>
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

namespace tcp_fuzz {

constexpr u16 LISTEN_PORT = 80, CLOSED_PORT = 81;
constexpr int BACKLOG = 4;

inline net_device *lo;
inline socket *listener;

// The machine, the socket layer and the IPv4 family, with lo up.
inline void world_up()
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	current->ve_task_info.exec_env = &ve0;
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
	if (inet_init())
		abort();
	lo = init_net.loopback_dev;
	rtnl_lock();
	if (dev_change_flags(lo, lo->flags | IFF_UP))
		abort();
	rtnl_unlock();
	// Bit waits on host words (socket inodes going away) must not take them for frames.
	max_mapnr = 0;
}

// The listener on the address (its port LISTEN_PORT).
inline void listen_on(int family, sockaddr *a, int len)
{
	if (sock_create_kern(family, SOCK_STREAM, IPPROTO_TCP, &listener))
		abort();
	if (kernel_bind(listener, a, len) || kernel_listen(listener, BACKLOG))
		abort();
}

// Moves the clock and runs the timers that fall due, as the tick would.
inline void advance(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	local_bh_enable();
}

// Runs the receive work the socket calls left raised (a segment sent from process context).
inline void settle()
{
	local_bh_disable();
	local_bh_enable();
}

// Closes with a reset: nothing lingers into the next input.
inline void abort_close(socket *&s)
{
	if (!s)
		return;
	int linger[2] = {1, 0};
	kernel_setsockopt(s, SOL_SOCKET, 13, (char *)linger, sizeof(linger));
	sock_release(s);
	s = nullptr;
}

// A connection to the listener at the address, with both ends' sockets.
struct Connection {
	socket *client = nullptr, *server = nullptr;
	bool open(int family, sockaddr *a, int len)
	{
		if (sock_create_kern(family, SOCK_STREAM, IPPROTO_TCP, &client))
			return false;
		int err = kernel_connect(client, a, len, O_NONBLOCK);
		if (err && err != -EINPROGRESS)
			return false;
		settle();
		return kernel_accept(listener, &server, O_NONBLOCK) == 0;
	}
	void close()
	{
		abort_close(client);
		abort_close(server);
	}
};

// Aims the segment's ports: at the listener, at the connection (with sequence and
// acknowledgement taken relative to what its server expects) or at a closed port.
inline void aim(u8 *p, size_t len, uint8_t target, const Connection &c)
{
	switch (target % 3) {
	case 0:
		p[2] = 0;
		p[3] = LISTEN_PORT;
		break;
	case 1:
		if (c.server && len >= 12) {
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
}

inline void check_bounds()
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

// The input's segments, each a clock step, a target, a 2-byte length and its bytes, handed
// to inject; then the connection and whatever the listen queue holds are reset.
template <typename Inject>
void run(const uint8_t *data, size_t size, Connection &c, Inject inject)
{
	size_t pos = 1;
	while (pos + 4 <= size) {
		advance((unsigned long)data[pos] * 8);
		uint8_t target = data[pos + 1];
		size_t len = (size_t)data[pos + 2] << 8 | data[pos + 3];
		pos += 4;
		if (len > size - pos)
			len = size - pos;
		std::vector<uint8_t> seg(data + pos, data + pos + len);
		if (seg.size() >= 4) {
			aim(seg.data(), seg.size(), target, c);
			inject(seg.data(), seg.size(), target);
		}
		check_bounds();
		pos += len;
	}
	c.close();
	socket *child;
	while (kernel_accept(listener, &child, O_NONBLOCK) == 0)
		abort_close(child);
	check_bounds();
}

// The segment in a buffer with room for the network header in front.
inline sk_buff *segment_buffer(const uint8_t *bytes, size_t len)
{
	sk_buff *skb = alloc_skb((unsigned)(MAX_TCP_HEADER + len), GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, MAX_TCP_HEADER);
	memcpy(skb_put(skb, (unsigned)len), bytes, len);
	return skb;
}

}  // namespace tcp_fuzz
