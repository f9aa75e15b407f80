// Protocol memory pools of sockets that account their buffers: whole pages forwarded to a
// socket ahead of use, pressure past the protocol's limits, and reclaim of what is left over.
#pragma once

#include <quorv/sock.h>

#define SK_MEM_QUANTUM 4096
// Kinds of __sk_mem_schedule.
#define SK_MEM_SEND 0
#define SK_MEM_RECV 1

// The buffer locks of sk_userlocks, and the least each buffer may be set to.
#define SOCK_SNDBUF_LOCK 1u
#define SOCK_RCVBUF_LOCK 2u
#define SOCK_MIN_SNDBUF 2048
#define SOCK_MIN_RCVBUF 256

extern "C" {
// 1 when the pool grants size more bytes to the socket, 0 when it refuses them.
int __sk_mem_schedule(sock *sk, int size, int kind);
// Gives the whole pages of the socket's forward allocation back to the pool.
void __sk_mem_reclaim(sock *sk);
}

inline int sk_mem_pages(int amt) { return (amt + SK_MEM_QUANTUM - 1) / SK_MEM_QUANTUM; }
inline bool sk_has_account(const sock *sk) { return sk->sk_prot->memory_allocated != nullptr; }

inline bool sk_wmem_schedule(sock *sk, int size)
{
	return !sk_has_account(sk) || size <= sk->sk_forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_SEND);
}

inline bool sk_rmem_schedule(sock *sk, int size)
{
	return !sk_has_account(sk) || size <= sk->sk_forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_RECV);
}

inline void sk_mem_reclaim(sock *sk)
{
	if (sk_has_account(sk) && sk->sk_forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

// Returns pool pages once more than a page is held ahead of use.
inline void sk_mem_reclaim_partial(sock *sk)
{
	if (sk_has_account(sk) && sk->sk_forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

inline void sk_mem_charge(sock *sk, int size)
{
	if (sk_has_account(sk))
		sk->sk_forward_alloc -= size;
}

inline void sk_mem_uncharge(sock *sk, int size)
{
	if (sk_has_account(sk))
		sk->sk_forward_alloc += size;
}
