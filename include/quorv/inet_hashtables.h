// The lookup tables of connection-oriented inet sockets: established (with TIME_WAIT), bound
// ports and listeners. TCP over IPv4 keeps one instance, tcp_hashinfo.
#pragma once

#include <quorv/list.h>
#include <quorv/list_nulls.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct inet_timewait_death_row;
struct inet_timewait_sock;
struct kmem_cache;
struct net;
struct sock;

extern "C" {
struct inet_ehash_bucket {
	hlist_nulls_head chain;    // established and SYN_RECV sockets
	hlist_nulls_head twchain;  // TIME_WAIT sockets
};

struct inet_bind_bucket {
	net *ib_net;
	unsigned short port;
	signed short fastreuse;  // 1 every owner reuses, 0 not, -1 made by connect's port search
	int num_owners;
	hlist_node node;
	hlist_head owners;
};

struct inet_bind_hashbucket {
	spinlock_t lock;
	hlist_head chain;
};

#define INET_LHTABLE_SIZE 32

struct inet_listen_hashbucket {
	spinlock_t lock;
	hlist_nulls_head head;
};

// Chains of the listening buckets end on values from here up, apart from the established ones.
#define LISTENING_NULLS_BASE (1U << 29)

struct inet_hashinfo {
	inet_ehash_bucket *ehash;
	spinlock_t *ehash_locks;
	unsigned int ehash_size;
	unsigned int ehash_locks_mask;
	inet_bind_hashbucket *bhash;
	unsigned int bhash_size;
	kmem_cache *bind_bucket_cachep;
	inet_listen_hashbucket listening_hash[INET_LHTABLE_SIZE];
	atomic_t bsockets;
};

extern u32 inet_ehash_secret;

void inet_hash(sock *sk);
void inet_unhash(sock *sk);
void __inet_hash_nolisten(sock *sk);
sock *__inet_lookup_established(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport,
				__be32 daddr, u16 hnum, int dif);
sock *__inet_lookup_listener(net *net, inet_hashinfo *hashinfo, __be32 daddr, u16 hnum, int dif);
void inet_put_port(sock *sk);
void __inet_inherit_port(sock *sk, sock *child);
int inet_hash_connect(inet_timewait_death_row *death_row, sock *sk);
int __inet_hash_connect(inet_timewait_death_row *death_row, sock *sk, u32 port_offset,
			int (*check_established)(inet_timewait_death_row *, sock *, u16, inet_timewait_sock **),
			void (*hash)(sock *sk));
int __inet_check_established(inet_timewait_death_row *death_row, sock *sk, u16 lport,
			     inet_timewait_sock **twp);
inet_bind_bucket *inet_bind_bucket_create(kmem_cache *cachep, net *net, inet_bind_hashbucket *head,
					  unsigned short snum);
void inet_bind_bucket_destroy(kmem_cache *cachep, inet_bind_bucket *tb);
void inet_bind_hash(sock *sk, inet_bind_bucket *tb, unsigned short snum);
void inet_hashinfo_init(inet_hashinfo *h);
u32 inet_ehashfn(net *net, __be32 laddr, u16 lport, __be32 faddr, __be16 fport);
// A referenced established (or TIME_WAIT) socket for the segment, else a referenced listener.
sock *__inet_lookup(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr,
		    __be16 dport, int dif);
}

inline unsigned int inet_bhashfn(net *net, u16 lport, unsigned int bhash_size)
{
	return (lport + ((unsigned long)net >> 5)) & (bhash_size - 1);
}
inline int inet_lhashfn(net *net, unsigned short num)
{
	return (num + ((unsigned long)net >> 5)) & (INET_LHTABLE_SIZE - 1);
}
inline inet_ehash_bucket *inet_ehash_bucket_of(inet_hashinfo *hashinfo, unsigned int hash)
{
	return &hashinfo->ehash[hash & (hashinfo->ehash_size - 1)];
}
inline spinlock_t *inet_ehash_lockp(inet_hashinfo *hashinfo, unsigned int hash)
{
	return &hashinfo->ehash_locks[hash & hashinfo->ehash_locks_mask];
}
