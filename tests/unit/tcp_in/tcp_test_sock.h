// A TCP socket made the way the IPv4 family makes one (the record of tcp_prot and TCP's own
// initialisation), for tests that then point its output and congestion control at their own
// and drive TCP's halves directly. The test keeps a reference of its own, so a case that ends
// in TCP destroying the socket leaves it readable until the test lets go.
#pragma once

#include <quorv/inet_connection_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu_counter.h>
#include <quorv/sock.h>
#include <quorv/tcp.h>
#include <quorv/timer.h>

inline sock *tcp_test_sock_create(gfp_t gfp)
{
	static bool ready;
	if (!ready) {
		// What the IPv4 start-up gives every TCP socket: the timer wheel and the socket count.
		init_timers();
		if (percpu_counter_init(&tcp_sockets_allocated, 0))
			return nullptr;
		ready = true;
	}
	sock *sk = sk_alloc(&init_net, AF_INET, gfp, &tcp_prot);
	if (!sk)
		return nullptr;
	sock_init_data(nullptr, sk);
	sk->sk_type = SOCK_STREAM;
	sk->sk_protocol = IPPROTO_TCP;
	if (tcp_prot.init(sk)) {
		sk_free(sk);
		return nullptr;
	}
	sock_hold(sk);
	return sk;
}

// Closes what the case left open as the last close of an unhashed socket does, stops every
// timer (the wheel outlives the test's memory) and drops the test's reference.
inline void tcp_test_sock_destroy(sock *sk)
{
	sk_stop_timer(sk, &sk->sk_timer);
	if (!sock_flag(sk, SOCK_DEAD) || sk->sk_state != TCP_CLOSE) {
		tcp_set_state(sk, TCP_CLOSE);
		sock_set_flag(sk, SOCK_DEAD);
		sk->sk_prot->destroy(sk);
		sk_stream_kill_queues(sk);
		sock_put(sk);
	}
	inet_csk_clear_xmit_timers(sk);
	sock_put(sk);
}
