// What TCP's receive files (segment acceptance, ACK processing, the receive queue) share among
// themselves: the debug message of sockets marked for debugging and small helpers over the
// socket's route and timers.
#pragma once

#include <quorv/dst.h>
#include <quorv/neighbour.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/tcp.h>

// Debug-level messages of a socket that has SO_DEBUG set.
#define tcp_in_debug(sk, ...)                                  \
	do {                                                   \
		if (sock_flag((sk), SOCK_DBG))                 \
			printk(KERN_DEBUG __VA_ARGS__);        \
	} while (0)

inline dst_entry *tcp_in_dst(const sock *sk) { return (dst_entry *)sk->sk_dst_cache; }

// The route's neighbour answered: its entry stays fresh without probing.
inline void tcp_in_dst_confirm(const sock *sk)
{
	dst_entry *dst = tcp_in_dst(sk);
	if (dst)
		neigh_confirm(dst->neighbour);
}

// Stops the write timer's pending event (the timer itself fires and finds nothing to do).
inline void tcp_in_clear_xmit_timer(sock *sk) { inet_csk(sk)->icsk_pending = 0; }

inline int tcp_in_atomic(const atomic_t *a) { return __atomic_load_n(&a->counter, __ATOMIC_RELAXED); }

// Asynchronous wake-up of the socket's owner (SIGIO and friends) when it asked for one.
inline void tcp_in_wake_async(sock *sk, int how, int band)
{
	if (sk->sk_socket && sk->sk_socket->fasync_list)
		sock_wake_async(sk->sk_socket, how, band);
}
