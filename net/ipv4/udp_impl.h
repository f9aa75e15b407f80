// What the UDP and UDP-Lite files share among themselves: checksum verification over the
// covered bytes, the rate-limited debug messages and buffer helpers of the receive path.
#pragma once

#include <asm/checksum.h>
#include <quorv/icmp.h>
#include <quorv/net_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/udp.h>

// Network warnings are on and the rate limit lets one more through.
bool udp_warn();
// The folded sum over the covered bytes from skb->csum (set up by the receive path): 0 when
// the checksum is good; a good full-coverage datagram is marked verified.
__sum16 __udp_lib_checksum_complete(sk_buff *skb);
// UDP-Lite's checks of a received datagram's checksum field and coverage: non-zero to drop it;
// a partial coverage is noted in the control block.
int udplite_checksum_init(sk_buff *skb, udphdr *uh);
// The registration of UDP-Lite's /proc listing in every namespace.
int udplite4_proc_init(void);

// Verified already, or made on this host with the sum left to a device (looped back before
// any device filled it in): nothing to check.
inline bool udp_csum_unnecessary(const sk_buff *skb) { return (skb->ip_summed & CHECKSUM_UNNECESSARY) != 0; }

inline bool udp_lib_checksum_complete(sk_buff *skb)
{
	return !udp_csum_unnecessary(skb) && __udp_lib_checksum_complete(skb);
}

inline icmphdr *udp_icmp_hdr(const sk_buff *skb) { return (icmphdr *)skb->transport_header; }

// Trims a received buffer to len bytes; a device's sum over the old length no longer holds.
inline int udp_trim_rcsum(sk_buff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	return pskb_trim(skb, len);
}

// The slot of a local port in a table, the same for both families.
inline unsigned int udp_hashfn(const net *net, unsigned int num)
{
	return (num + ((unsigned long)net >> 5)) & (UDP_HTABLE_SIZE - 1);
}

inline sock *udp_node_sock(hlist_nulls_node *n) { return container_of(n, sock, __sk_common.skc_nulls_node); }

// A reference on a socket found under RCU, unless it is already being freed.
inline bool sock_hold_not_zero(sock *sk)
{
	int c = __atomic_load_n(&sk->sk_refcnt.counter, __ATOMIC_RELAXED);
	while (c != 0)
		if (__atomic_compare_exchange_n(&sk->sk_refcnt.counter, &c, c + 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return true;
	return false;
}

// A datagram counted in its family's statistics (v6: IPv6's), UDP-Lite's set for a UDP-Lite
// socket.
inline void udp_count_bh(sock *sk, bool v6, int field)
{
	if (v6)
		UDP6_INC_STATS_BH(sock_net(sk), field, udp_is_lite(sk));
	else
		UDP_INC_STATS_BH(sock_net(sk), field, udp_is_lite(sk));
}
inline void udp_count_user(sock *sk, bool v6, int field)
{
	if (v6)
		UDP6_INC_STATS_USER(sock_net(sk), field, udp_is_lite(sk));
	else
		UDP_INC_STATS_USER(sock_net(sk), field, udp_is_lite(sk));
}

// The best-scoring socket of a local port's slot (score(sk) < 0: not a candidate), found
// without locks and returned held. A walk that strays onto another chain (a socket freed and
// reused meanwhile) starts again, as does one whose choice changed before it was held.
template <typename Score>
sock *udp_lib_lookup_slot(const net *net, struct udp_table *udptable, u16 hnum, Score score)
{
	unsigned int slot = udp_hashfn(net, hnum);
	udp_hslot *hslot = &udptable->hash[slot];
	sock *result;
	int badness;
	rcu_read_lock();
begin:
	result = nullptr;
	badness = -1;
	hlist_nulls_node *n;
	for (n = __atomic_load_n(&hslot->head.first, __ATOMIC_ACQUIRE); !is_a_nulls(n);
	     n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE)) {
		sock *sk = udp_node_sock(n);
		int s = score(sk);
		if (s > badness) {
			result = sk;
			badness = s;
		}
	}
	if (get_nulls_value(n) != slot)
		goto begin;
	if (result) {
		if (!sock_hold_not_zero(result))
			result = nullptr;
		else if (score(result) < badness) {
			sock_put(result);
			goto begin;
		}
	}
	rcu_read_unlock();
	return result;
}

// An ICMP error for a socket: queued (queue()) for a reader that asked for them (recverr),
// and then reported; without that only a hard error on a connected socket is reported.
template <typename Queue>
void udp_lib_report_error(sock *sk, bool recverr, int harderr, int err, Queue queue)
{
	if (!recverr) {
		if (!harderr || sk->sk_state != TCP_ESTABLISHED)
			return;
	} else {
		queue();
	}
	sk->sk_err = err;
	sk->sk_error_report(sk);
}

extern "C" {
// UDP-Lite's coverage demands of the socket, then a filter never seeing a corrupt datagram:
// false to drop it. name begins the warnings ("UDPLITE", "UDPLITE6").
bool udp_lib_may_queue(sock *sk, sk_buff *skb, const char *name);
// Onto the socket's receive queue: 0, or -1 with the datagram counted (v6: in IPv6's
// statistics) and freed.
int udp_lib_queue_skb(sock *sk, sk_buff *skb, bool v6);

// What a family gives to reading a datagram.
struct udp_recv_family {
	bool verify_first;  // every datagram's sum is checked before a byte is copied
	bool (*counts_v6)(const sk_buff *skb);  // counted in IPv6's statistics
	void (*put_source)(sock *sk, msghdr *msg, sk_buff *skb);  // the sender's address and control data
};
// The datagram reading both families share: a datagram with a bad sum is dropped, counted
// and the next one waited for (-EAGAIN without waiting).
int udp_lib_recvmsg(sock *sk, msghdr *msg, size_t len, int noblock, int flags, const udp_recv_family *fam);

// What a family gives to sending a corked datagram: its statistics, whether a socket may send
// without a checksum, the pseudo-header's sum folded with a data sum, and its own push.
struct udp_push_family {
	bool v6;
	bool no_check;
	__sum16 (*magic)(sock *sk, int len, u8 proto, __wsum csum);
	int (*push)(sock *sk);
	bool (*recverr)(sock *sk);  // extended errors asked for
};
// Writes the header and checksum of the corked datagram and sends it, counting the result.
int udp_lib_push_pending_frames(sock *sk, const udp_push_family *fam);
}
