// The lookup tables of connection-oriented inet sockets: bind buckets of local ports, the
// established table (with TIME_WAIT), the listening table, lock-free lookup for incoming
// segments, and connect's choice of a local port.
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jhash.h>
#include <quorv/net_namespace.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/tcp.h>

#include "inet_hashtables_impl.h"

namespace {
// Makes sockets findable by local port and by address pair. An incoming segment is matched against
// connections first and listeners second, through shared lookup templates that take a match or
// score function. A local port is held through a bind bucket that lists its owners and is freed
// with the last of them; connect secures a port there before its socket counts as connected.
// Spinlocks guard changes to the tables and are also taken in softirq context, so functions using
// plain spin_lock expect bottom halves to be off already, which the wrappers arrange.
inet_hashinfo *sk_hashinfo(const sock *sk) { return (inet_hashinfo *)sk->sk_prot->h; }

bool sk_unhashed(const sock *sk) { return inet_sk_unhashed(sk); }

u32 inet_sk_ehashfn(const sock *sk)
{
	const inet_sock *inet = inet_sk(sk);
	// The local end goes first and the remote end second, with num in host order and dport in
	// network order. Incoming lookups pass their fields in the same roles, so they reach the same
	// hash.
	return inet_ehashfn(sock_net(sk), inet->rcv_saddr, inet->num, inet->daddr, inet->dport);
}

// The socket of an incoming segment from (saddr, sport) to (daddr, hnum) on interface dif.
bool established_match(const sock *sk, net *net, u32 hash, __be32 saddr, __be16 sport, __be32 daddr,
		       u16 hnum, int dif)
{
	const inet_sock *inet = inet_sk(sk);
	int bound = sk->__sk_common.skc_bound_dev_if;
	// Names follow the segment's view, so its source is the socket's daddr. The hash comparison
	// rejects most strangers cheaply, and an unbound socket accepts any interface.
	return sk->sk_hash == hash && sock_net(sk) == net && inet->daddr == saddr && inet->rcv_saddr == daddr &&
	       inet->dport == sport && inet->num == hnum && (!bound || bound == dif);
}

bool timewait_match(const inet_timewait_sock *tw, net *net, u32 hash, __be32 saddr, __be16 sport,
		    __be32 daddr, u16 hnum, int dif)
{
	int bound = tw->tw_bound_dev_if;
	return tw->tw_hash == hash && twsk_net(tw) == net && tw->tw_daddr == saddr && tw->tw_rcv_saddr == daddr &&
	       tw->tw_dport == sport && tw->tw_num == hnum && (!bound || bound == dif);
}

void sk_nulls_add(sock *sk, hlist_nulls_head *list) { hlist_nulls_add_head_rcu(&sk->sk_nulls_node, list); }

bool sk_nulls_del(sock *sk)
{
	// Returning false for a socket already removed keeps inet_unhash from lowering the in-use
	// count twice.
	if (sk_unhashed(sk))
		return false;
	hlist_nulls_del_init_rcu(&sk->sk_nulls_node);
	return true;
}

int listen_score(sock *sk, net *net, u16 hnum, __be32 daddr, int dif)
{
	const inet_sock *inet = inet_sk(sk);
	if (sock_net(sk) != net || inet->num != hnum)
		return -1;
	// The more specific listener scores higher: an AF_INET wildcard gets 1, a matching address
	// makes it 3, and a matching bound device as well makes it 5. A set address or device that
	// differs rules the socket out.
	int score = sk->sk_family == AF_INET ? 1 : 0;
	if (inet->rcv_saddr) {
		if (inet->rcv_saddr != daddr)
			return -1;
		score += 2;
	}
	int bound = sk->__sk_common.skc_bound_dev_if;
	if (bound) {
		if (bound != dif)
			return -1;
		score += 2;
	}
	return score;
}

void __inet_put_port(sock *sk)
{
	inet_hashinfo *hashinfo = sk_hashinfo(sk);
	// The bucket is found from num, so this must come before num is cleared below.
	unsigned int bhash = inet_bhashfn(sock_net(sk), inet_sk(sk)->num, hashinfo->bhash_size);
	inet_bind_hashbucket *head = &hashinfo->bhash[bhash];

	__atomic_sub_fetch(&hashinfo->bsockets.counter, 1, __ATOMIC_SEQ_CST);
	spin_lock(&head->lock);
	inet_bind_bucket *tb = inet_csk(sk)->icsk_bind_hash;
	__hlist_del(&sk->__sk_common.skc_bind_node);
	INIT_HLIST_NODE(&sk->__sk_common.skc_bind_node);
	tb->num_owners--;
	inet_csk(sk)->icsk_bind_hash = nullptr;
	inet_sk(sk)->num = 0;
	// This frees the bucket if the last owner just left, so tb must not be used afterwards.
	inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
	spin_unlock(&head->lock);
}

void __inet_hash(sock *sk)
{
	if (sk->sk_state != TCP_LISTEN) {
		__inet_hash_nolisten(sk);
		return;
	}
	inet_hashinfo *hashinfo = sk_hashinfo(sk);
	WARN_ON(!sk_unhashed(sk));
	inet_listen_hashbucket *ilb = &hashinfo->listening_hash[inet_lhashfn(sock_net(sk), inet_sk(sk)->num)];
	spin_lock(&ilb->lock);
	sk_nulls_add(sk, &ilb->head);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	spin_unlock(&ilb->lock);
}

// Spread connects over the range; the hint is shared by all sockets and updated without a lock.
u32 connect_hint;
}  // namespace

extern "C" {
// TCP's tables; their arrays are sized and allocated by TCP's start-up.
inet_hashinfo tcp_hashinfo;

u32 inet_ehashfn(net *net, __be32 laddr, u16 lport, __be32 faddr, __be16 fport)
{
	// The ports share one word: local port 80 contributes 80 << 16, or 5242880, plus the remote
	// port. Secret and namespace address are mixed in so that chains are hard to predict and equal
	// tuples in different namespaces spread apart.
	return jhash_3words((u32)laddr, (u32)faddr, ((u32)lport << 16) + (u32)fport,
			    inet_ehash_secret + (u32)((unsigned long)net >> 5));
}

inet_bind_bucket *inet_bind_bucket_create(kmem_cache *cachep, net *net, inet_bind_hashbucket *head,
					  unsigned short snum)
{
	// The caller holds head->lock, since the chain is changed below without locking, and therefore
	// the allocation may not sleep.
	inet_bind_bucket *tb = (inet_bind_bucket *)kmem_cache_alloc(cachep, GFP_ATOMIC);
	if (!tb)
		return nullptr;
	// No counted reference: the bucket lives only while its owners do, and TIME_WAIT owners
	// must not keep a namespace alive whose exit is what purges them.
	tb->ib_net = net;
	tb->port = snum;
	tb->fastreuse = 0;
	tb->num_owners = 0;
	tb->owners.first = nullptr;
	hlist_add_head(&tb->node, &head->chain);
	return tb;
}

void inet_bind_bucket_destroy(kmem_cache *cachep, inet_bind_bucket *tb)
{
	// Callers may try this after each departing owner; the bucket stays while others remain.
	if (!hlist_empty(&tb->owners))
		return;
	__hlist_del(&tb->node);
	kmem_cache_free(cachep, tb);
}

void inet_bind_hash(sock *sk, inet_bind_bucket *tb, unsigned short snum)
{
	// The caller holds the bucket's lock. Counter, num, owner list and icsk_bind_hash are set as a
	// group, and __inet_put_port undoes them as a group.
	__atomic_add_fetch(&sk_hashinfo(sk)->bsockets.counter, 1, __ATOMIC_SEQ_CST);
	inet_sk(sk)->num = snum;
	hlist_add_head(&sk->__sk_common.skc_bind_node, &tb->owners);
	tb->num_owners++;
	inet_csk(sk)->icsk_bind_hash = tb;
}

void inet_put_port(sock *sk)
{
	local_bh_disable();
	__inet_put_port(sk);
	local_bh_enable();
}

void __inet_inherit_port(sock *sk, sock *child)
{
	inet_hashinfo *table = sk_hashinfo(sk);
	// The lock is chosen by the child's port but the bucket comes from the parent, so the two must
	// have the same port number.
	unsigned int bhash = inet_bhashfn(sock_net(sk), inet_sk(child)->num, table->bhash_size);
	inet_bind_hashbucket *head = &table->bhash[bhash];

	spin_lock(&head->lock);
	inet_bind_bucket *tb = inet_csk(sk)->icsk_bind_hash;
	hlist_add_head(&child->__sk_common.skc_bind_node, &tb->owners);
	// The child leaves through inet_put_port like any owner, so it counts as one.
	tb->num_owners++;
	__atomic_add_fetch(&table->bsockets.counter, 1, __ATOMIC_SEQ_CST);
	inet_csk(child)->icsk_bind_hash = tb;
	spin_unlock(&head->lock);
}

void __inet_hash_nolisten(sock *sk)
{
	inet_hashinfo *hashinfo = sk_hashinfo(sk);
	WARN_ON(!sk_unhashed(sk));
	// Addresses and ports must be final by now. The stored hash is what lookups compare and what
	// inet_unhash uses to find the same lock again.
	sk->sk_hash = inet_sk_ehashfn(sk);
	inet_ehash_bucket *head = inet_ehash_bucket_of(hashinfo, sk->sk_hash);
	spinlock_t *lock = inet_ehash_lockp(hashinfo, sk->sk_hash);

	spin_lock(lock);
	sk_nulls_add(sk, &head->chain);
	spin_unlock(lock);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
}

void inet_hash(sock *sk)
{
	if (sk->sk_state == TCP_CLOSE)
		return;
	local_bh_disable();
	__inet_hash(sk);
	local_bh_enable();
}

void inet_unhash(sock *sk)
{
	// A quick exit without the lock; sk_nulls_del repeats the test under it, because another CPU
	// may remove the socket in between.
	if (sk_unhashed(sk))
		return;
	inet_hashinfo *hashinfo = sk_hashinfo(sk);
	spinlock_t *lock;
	// The lock must be the one used for hashing. A listener's is derived from num, so the socket
	// has to be unhashed before its port is given up.
	if (sk->sk_state == TCP_LISTEN)
		lock = &hashinfo->listening_hash[inet_lhashfn(sock_net(sk), inet_sk(sk)->num)].lock;
	else
		lock = inet_ehash_lockp(hashinfo, sk->sk_hash);

	spin_lock_bh(lock);
	if (sk_nulls_del(sk))
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	spin_unlock_bh(lock);
}

sock *__inet_lookup_established(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr,
				u16 hnum, int dif)
{
	u32 hash = inet_ehashfn(net, daddr, hnum, saddr, sport);
	return inet_ehash_lookup(
		hashinfo, hash, [&](sock *sk) { return established_match(sk, net, hash, saddr, sport, daddr, hnum, dif); },
		[&](sock *sk) { return timewait_match(inet_twsk(sk), net, hash, saddr, sport, daddr, hnum, dif); });
}

sock *__inet_lookup_listener(net *net, inet_hashinfo *hashinfo, __be32 daddr, u16 hnum, int dif)
{
	return inet_lhash_lookup(hashinfo, (unsigned int)inet_lhashfn(net, hnum),
				 [&](sock *sk) { return listen_score(sk, net, hnum, daddr, dif); });
}

sock *__inet_lookup(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport,
		    int dif)
{
	u16 hnum = ntohs(dport);
	sock *sk = __inet_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif);
	// Connections come first, so a segment of an existing connection is not handed to a listener
	// on the same port.
	return sk ? sk : __inet_lookup_listener(net, hashinfo, daddr, hnum, dif);
}

int __inet_check_established(inet_timewait_death_row *death_row, sock *sk, u16 lport,
			     inet_timewait_sock **twp)
{
	const inet_sock *inet = inet_sk(sk);
	// The names are swapped on purpose: the tuple is written as a reply from the peer would carry
	// it, which is the form the match functions expect.
	__be32 daddr = inet->rcv_saddr;
	__be32 saddr = inet->daddr;
	__be16 dport = inet->dport;
	int dif = sk->__sk_common.skc_bound_dev_if;
	net *net = sock_net(sk);
	u32 hash = inet_ehashfn(net, daddr, lport, saddr, dport);
	return inet_ehash_claim(
		death_row, sk, lport, twp, hash,
		[&](sock *sk2) { return established_match(sk2, net, hash, saddr, dport, daddr, lport, dif); },
		[&](sock *sk2) { return timewait_match(inet_twsk(sk2), net, hash, saddr, dport, daddr, lport, dif); });
}

int __inet_hash_connect(inet_timewait_death_row *death_row, sock *sk, u32 port_offset,
			int (*check_established)(inet_timewait_death_row *, sock *, u16, inet_timewait_sock **),
			void (*hash)(sock *sk))
{
	inet_hashinfo *hinfo = death_row->hashinfo;
	unsigned short snum = inet_sk(sk)->num;
	net *net = sock_net(sk);
	inet_bind_hashbucket *head;
	inet_bind_bucket *tb;
	int ret;

	if (!snum) {
		int low, high;
		inet_get_local_port_range(&low, &high);
		int remaining = high - low + 1;
		// The caller's offset varies the starting point by destination, and the hint moves it on
		// with successive connects.
		u32 offset = connect_hint + port_offset;
		inet_timewait_sock *tw = nullptr;
		int i, port = 0;

		local_bh_disable();
		for (i = 1; i <= remaining; i++) {
			// With a range of 32768 to 60999, remaining is 28232; an offset of 10 makes the first
			// try 32779, and tries past the top wrap to the bottom.
			port = low + (int)((i + offset) % (u32)remaining);
			head = &hinfo->bhash[inet_bhashfn(net, (u16)port, hinfo->bhash_size)];
			spin_lock(&head->lock);
			hlist_node *pos;
			for (pos = head->chain.first; pos; pos = pos->next) {
				tb = container_of(pos, inet_bind_bucket, node);
				if (tb->ib_net == net && tb->port == port)
					break;
			}
			if (pos) {
				// Ports bound by bind are never shared with connect's choice.
				if (tb->fastreuse >= 0)
					goto next_port;
				WARN_ON(hlist_empty(&tb->owners));
				// A negative fastreuse marks a bucket made by an earlier connect. Its port can be
				// shared if the full address pair is unused, which a return of 0 confirms.
				if (!check_established(death_row, sk, (u16)port, &tw))
					goto ok;
				goto next_port;
			}
			tb = inet_bind_bucket_create(hinfo->bind_bucket_cachep, net, head, (unsigned short)port);
			if (!tb) {
				// Running out of memory ends the search with the same error as an exhausted range.
				spin_unlock(&head->lock);
				break;
			}
			tb->fastreuse = -1;
			goto ok;
		next_port:
			spin_unlock(&head->lock);
		}
		local_bh_enable();
		return -EADDRNOTAVAIL;

	ok:
		// Skips the ports just tried for the next connect. A lost concurrent update only costs
		// extra tries. The bucket lock from the loop is still held here.
		connect_hint += i;
		inet_bind_hash(sk, tb, (unsigned short)port);
		// On a shared port check_established may have hashed the socket already, and hashing it
		// twice would corrupt the chain.
		if (sk_unhashed(sk)) {
			inet_sk(sk)->sport = htons((u16)port);
			hash(sk);
		}
		spin_unlock(&head->lock);
		// Left until the bucket lock is released, because retiring a TIME_WAIT socket can itself
		// need that lock to leave its port.
		if (tw) {
			inet_twsk_deschedule(tw, death_row);
			inet_twsk_put(tw);
		}
		local_bh_enable();
		return 0;
	}

	head = &hinfo->bhash[inet_bhashfn(net, snum, hinfo->bhash_size)];
	tb = inet_csk(sk)->icsk_bind_hash;
	spin_lock_bh(&head->lock);
	// As the only owner of the port, the socket cannot clash with another connection and is hashed
	// without a check.
	if (tb->owners.first == &sk->__sk_common.skc_bind_node && !sk->__sk_common.skc_bind_node.next) {
		hash(sk);
		spin_unlock_bh(&head->lock);
		return 0;
	}
	// Only the lock is dropped; bottom halves stay off because check_established needs them off.
	spin_unlock(&head->lock);
	// Others share the port: the four-tuple decides.
	ret = check_established(death_row, sk, snum, nullptr);
	local_bh_enable();
	return ret;
}

int inet_hash_connect(inet_timewait_death_row *death_row, sock *sk)
{
	const inet_sock *inet = inet_sk(sk);
	return __inet_hash_connect(death_row, sk, secure_ipv4_port_ephemeral(inet->rcv_saddr, inet->daddr, inet->dport),
				   __inet_check_established, __inet_hash_nolisten);
}

void inet_hashinfo_init(inet_hashinfo *h)
{
	__atomic_store_n(&h->bsockets.counter, 0, __ATOMIC_SEQ_CST);
	for (unsigned int i = 0; i < INET_LHTABLE_SIZE; i++) {
		spin_lock_init(&h->listening_hash[i].lock);
		// The end marker of each chain carries its own number, so a lock-free reader carried onto
		// another chain by a moving socket can tell and restart. The base keeps these numbers
		// apart from those of the established table.
		INIT_HLIST_NULLS_HEAD(&h->listening_hash[i].head, i + LISTENING_NULLS_BASE);
	}
}
}
