// The walks of the connection tables that IPv4 and IPv6 sockets take alike: the lock-free
// lookups of an established (or TIME_WAIT) socket and of a listener, and connect's claim of a
// four-tuple. Each family gives only its hash and its address matches.
#pragma once

#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_sock.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>

inline bool inet_sk_unhashed(const sock *sk) { return hlist_nulls_unhashed(&sk->sk_nulls_node); }

// A reference unless the object is already on its way out.
inline bool inet_ref_not_zero(atomic_t *count)
{
	int old = __atomic_load_n(&count->counter, __ATOMIC_RELAXED);
	while (old != 0) {
		if (__atomic_compare_exchange_n(&count->counter, &old, old + 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return true;
	}
	return false;
}

// Whether sk may take over the TIME_WAIT socket sktw's four-tuple (its protocol decides).
inline int inet_twsk_unique(sock *sk, sock *sktw, inet_timewait_sock **twp)
{
	const timewait_sock_ops *ops = (const timewait_sock_ops *)sk->sk_prot->twsk_prot;
	return ops && ops->twsk_unique ? ops->twsk_unique(sk, sktw, twp) : 0;
}

// The established socket of the four-tuple that hashes to hash (match(sk)), else its TIME_WAIT
// one (tw_match(sk)), held; none. A walk that ends in another chain (an entry moved under it),
// or an entry reused for another connection before it was held, starts that walk again.
template <typename Match, typename TwMatch>
sock *inet_ehash_lookup(inet_hashinfo *hashinfo, u32 hash, Match match, TwMatch tw_match)
{
	unsigned int slot = hash & (hashinfo->ehash_size - 1);
	inet_ehash_bucket *head = &hashinfo->ehash[slot];
	sock *sk;
	hlist_nulls_node *node;

	rcu_read_lock();
begin:
	hlist_nulls_for_each_entry_rcu(sk, node, &head->chain, sk_nulls_node) {
		if (!match(sk))
			continue;
		if (!inet_ref_not_zero(&sk->sk_refcnt))
			goto begintw;
		if (!match(sk)) {
			sock_put(sk);
			goto begin;
		}
		goto out;
	}
	if (get_nulls_value(node) != slot)
		goto begin;

begintw:
	hlist_nulls_for_each_entry_rcu(sk, node, &head->twchain, sk_nulls_node) {
		if (!tw_match(sk))
			continue;
		if (!inet_ref_not_zero(&inet_twsk(sk)->tw_refcnt)) {
			sk = nullptr;
			goto out;
		}
		if (!tw_match(sk)) {
			inet_twsk_put(inet_twsk(sk));
			goto begintw;
		}
		goto out;
	}
	if (get_nulls_value(node) != slot)
		goto begintw;
	sk = nullptr;
out:
	rcu_read_unlock();
	return sk;
}

// The best-scoring listener of listening slot hash (score(sk) < 0: not a candidate), held;
// none. The walk starts again as the established one does, or when the choice changed
// before it was held.
template <typename Score>
sock *inet_lhash_lookup(inet_hashinfo *hashinfo, unsigned int hash, Score score)
{
	inet_listen_hashbucket *ilb = &hashinfo->listening_hash[hash];
	sock *sk, *result;
	hlist_nulls_node *node;
	int hiscore;

	rcu_read_lock();
begin:
	result = nullptr;
	hiscore = -1;
	hlist_nulls_for_each_entry_rcu(sk, node, &ilb->head, sk_nulls_node) {
		int s = score(sk);
		if (s > hiscore) {
			result = sk;
			hiscore = s;
		}
	}
	if (get_nulls_value(node) != hash + LISTENING_NULLS_BASE)
		goto begin;
	if (result) {
		if (!inet_ref_not_zero(&result->sk_refcnt)) {
			result = nullptr;
		} else if (score(result) < hiscore) {
			sock_put(result);
			goto begin;
		}
	}
	rcu_read_unlock();
	return result;
}

// connect's claim of the four-tuple that hashes to hash with local port lport: -EADDRNOTAVAIL
// when a connection holds it (match(sk2)) or a TIME_WAIT one (tw_match(sk2)) may not be taken
// over; else sk is hashed and the TIME_WAIT socket taken over is handed to *twp, or without
// twp descheduled here.
template <typename Match, typename TwMatch>
int inet_ehash_claim(inet_timewait_death_row *death_row, sock *sk, u16 lport, inet_timewait_sock **twp, u32 hash,
		     Match match, TwMatch tw_match)
{
	inet_hashinfo *hinfo = death_row->hashinfo;
	inet_sock *inet = inet_sk(sk);
	net *net = sock_net(sk);
	inet_ehash_bucket *head = inet_ehash_bucket_of(hinfo, hash);
	spinlock_t *lock = inet_ehash_lockp(hinfo, hash);
	inet_timewait_sock *tw = nullptr;
	sock *sk2;
	hlist_nulls_node *node;

	spin_lock(lock);
	// TIME_WAIT first: one that may be taken over leaves the tuple free.
	hlist_nulls_for_each_entry(sk2, node, &head->twchain, sk_nulls_node) {
		if (tw_match(sk2)) {
			if (!inet_twsk_unique(sk, sk2, twp))
				goto not_unique;
			tw = inet_twsk(sk2);
			goto unique;
		}
	}
	hlist_nulls_for_each_entry(sk2, node, &head->chain, sk_nulls_node) {
		if (match(sk2))
			goto not_unique;
	}

unique:
	inet->num = lport;
	inet->sport = htons(lport);
	sk->sk_hash = hash;
	WARN_ON(!inet_sk_unhashed(sk));
	hlist_nulls_add_head_rcu(&sk->sk_nulls_node, &head->chain);
	spin_unlock(lock);
	sock_prot_inuse_add(net, sk->sk_prot, 1);

	if (tw)
		NET_INC_STATS_BH(net, QUORV_MIB_TIMEWAITRECYCLED);
	if (twp) {
		*twp = tw;
	} else if (tw) {
		inet_twsk_deschedule(tw, death_row);
		inet_twsk_put(tw);
	}
	return 0;

not_unique:
	spin_unlock(lock);
	return -EADDRNOTAVAIL;
}
