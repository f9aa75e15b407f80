// UDP's port tables with binding and the ephemeral search, the lock-free lookup, the receive
// path (unicast, broadcast and multicast), reading, ICMP errors, ioctl and poll, and the
// protocol's start-up.
#include <quorv/export.h>
#include <quorv/udp.h>

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/fs.h>
#include <quorv/icmp.h>
#include <quorv/igmp.h>
#include <quorv/inetdevice.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/ipv6_sock.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/route.h>
#include <quorv/slub_def.h>
#include <quorv/sock_mem.h>
#include <quorv/sock_sysctl.h>
#include <quorv/snmp.h>
#include <quorv/sockios.h>
#include <quorv/string.h>
#include <quorv/inet_sockstat.h>
#include <quorv/swap.h>
#include <quorv/uaccess.h>

#include <quorv/icmp.h>
#include <quorv/igmp.h>
#include <quorv/xfrm_dst.h>
#include "udp_impl.h"

extern "C" {
// Sockets sit in a table of slots chosen by local port and namespace; binding and unhashing change
// a chain under its slot's lock, while unicast lookup walks it under RCU and returns the socket
// held. A received datagram is length-checked, prepared for checksum verification, matched to a
// socket and put on its receive queue, or on its backlog while a process owns the socket.
// Verification is put off as far as possible, so the reader often finds a bad sum, drops the
// datagram and tries the next. Table and protocol number are parameters, which lets UDP-Lite share
// the paths.
struct udp_table udp_table;
atomic_t udp_memory_allocated;
int sysctl_udp_mem[3];
int sysctl_udp_rmem_min;
int sysctl_udp_wmem_min;
}

namespace {
// One bit per port of the 512 that share a slot.
constexpr int PORTS_PER_CHAIN = 65536 / UDP_HTABLE_SIZE;

// Depends on the node being unlinked with the _init variant, which clears pprev; udp_lib_unhash
// does so.
bool sk_hashed(const sock *sk) { return sk->sk_node.pprev != nullptr; }

// Conflict of sk's binding with the sockets of the slot: with a bitmap, every conflicting
// socket's port is marked instead (bit port / 128) and 0 is returned.
int udp_lib_lport_inuse(net *net, u16 num, const udp_hslot *hslot, unsigned long *bitmap, sock *sk,
			int (*saddr_comp)(const sock *, const sock *))
{
	// The walk needs the slot's lock, which udp_lib_get_port holds. Two sockets conflict when they
	// share namespace and port, do not both allow reuse, are not bound to different devices, and
	// have addresses that saddr_comp finds overlapping.
	for (hlist_nulls_node *n = hslot->head.first; !is_a_nulls(n); n = n->next) {
		sock *sk2 = udp_node_sock(n);
		if (sock_net(sk2) == net && sk2 != sk && (bitmap || sk2->sk_hash == num) &&
		    (!sk2->__sk_common.skc_reuse || !sk->__sk_common.skc_reuse) &&
		    sk->__sk_common.skc_reuse != 2 &&
		    (!sk2->__sk_common.skc_bound_dev_if || !sk->__sk_common.skc_bound_dev_if ||
		     sk2->__sk_common.skc_bound_dev_if == sk->__sk_common.skc_bound_dev_if) &&
		    saddr_comp(sk, sk2)) {
			if (!bitmap)
				return 1;
			// Ports in one slot differ by multiples of 128, so the quotient tells them apart: 53
			// gives bit 0, 181 gives bit 1, 65461 gives bit 511.
			unsigned int bit = sk2->sk_hash / UDP_HTABLE_SIZE;
			bitmap[bit / BITS_PER_LONG] |= 1UL << (bit % BITS_PER_LONG);
		}
	}
	return 0;
}

// Taken from the protocol, so UDP and UDP-Lite sockets binding the same port number do not meet if
// their protocols name different tables.
struct udp_table *table_of(const sock *sk) { return (struct udp_table *)sk->sk_prot->h; }

// Each field the socket has fixed must match, or it is no candidate (-1); each match adds 2, so
// the most specific socket wins. An AF_INET socket bound to the destination address and connected
// to the sender scores 1 + 2 + 2 + 2 = 7, against 1 for a wildcard one. The family's single point
// only breaks ties, in favour of AF_INET over an IPv6 socket that also takes IPv4.
int compute_score(sock *sk, net *net, __be32 saddr, u16 hnum, __be16 sport, __be32 daddr,
		  __be16 dport, int dif)
{
	(void)dport;
	if (sock_net(sk) != net || sk->sk_hash != hnum || ipv6_only_sock(sk))
		return -1;
	const inet_sock *inet = inet_sk(sk);
	int score = sk->sk_family == AF_INET ? 1 : 0;
	if (inet->rcv_saddr) {
		if (inet->rcv_saddr != daddr)
			return -1;
		score += 2;
	}
	if (inet->daddr) {
		if (inet->daddr != saddr)
			return -1;
		score += 2;
	}
	if (inet->dport) {
		if (inet->dport != sport)
			return -1;
		score += 2;
	}
	if (sk->__sk_common.skc_bound_dev_if) {
		if (sk->__sk_common.skc_bound_dev_if != dif)
			return -1;
		score += 2;
	}
	return score;
}

// The next socket from sk on (sk included) that takes a broadcast or multicast datagram.
sock *udp_v4_mcast_next(net *net, hlist_nulls_node *n, u16 hnum, __be32 loc_addr, __be16 rmt_port,
			__be32 rmt_addr, int dif)
{
	// Unlike compute_score this ranks nothing: a socket either takes the datagram or is passed
	// over. The caller holds the slot's lock, so the chain cannot change between calls.
	for (; !is_a_nulls(n); n = n->next) {
		sock *s = udp_node_sock(n);
		const inet_sock *inet = inet_sk(s);
		if (sock_net(s) != net || s->sk_hash != hnum || ipv6_only_sock(s) ||
		    (inet->daddr && inet->daddr != rmt_addr) || (inet->dport && inet->dport != rmt_port) ||
		    (inet->rcv_saddr && inet->rcv_saddr != loc_addr) ||
		    (s->__sk_common.skc_bound_dev_if && s->__sk_common.skc_bound_dev_if != dif))
			continue;
		// Asked last, once the cheaper comparisons have passed: the socket's multicast membership
		// and source filter may still refuse this sender.
		if (!ip_mc_sf_allow(s, loc_addr, rmt_addr, dif))
			continue;
		return s;
	}
	return nullptr;
}

// Every socket on the destination port gets the datagram, the last one the original.
int __udp4_lib_mcast_deliver(net *net, sk_buff *skb, udphdr *uh, __be32 saddr, __be32 daddr,
		      struct udp_table *udptable)
{
	u16 hnum = ntohs(uh->dest);
	udp_hslot *hslot = &udptable->hash[udp_hashfn(net, hnum)];
	int dif = skb->dev->ifindex;
	// Held over the whole delivery, which keeps the sockets on the chain and makes a reference for
	// each unnecessary.
	spin_lock(&hslot->lock);
	sock *sk = udp_v4_mcast_next(net, hslot->head.first, hnum, daddr, uh->source, saddr, dif);
	if (sk) {
		sock *sknext;
		do {
			sk_buff *skb1 = skb;
			// The next receiver is found before this one is served, both to know whether a clone
			// is needed and because uh points into skb, which may be freed once handed over.
			sknext = udp_v4_mcast_next(net, sk->sk_nulls_node.next, hnum, daddr, uh->source, saddr, dif);
			if (sknext)
				skb1 = skb_clone(skb, GFP_ATOMIC);
			// When a clone cannot be allocated only this socket misses the datagram; the walk goes
			// on.
			if (skb1) {
				int ret = udp_queue_rcv_skb(sk, skb1);
				// A positive result is an encapsulation handler's request to process the packet
				// further, which is not followed here, so the buffer is still ours to free. On 0
				// or -1 it has already been taken or freed.
				if (ret > 0)
					kfree_skb(skb1);
			}
			sk = sknext;
		} while (sknext);
	} else {
		consume_skb(skb);
	}
	spin_unlock(&hslot->lock);
	return 0;
}

// Sets up verification: after it, a pass over the covered bytes from skb->csum completes it.
int udp4_csum_init(sk_buff *skb, udphdr *uh, int proto)
{
	// Full coverage is the default; udplite_checksum_init overwrites both fields when the datagram
	// covers less.
	UDP_SKB_CB(skb)->partial_cov = 0;
	UDP_SKB_CB(skb)->cscov = (u16)skb->len;
	if (proto == IPPROTO_UDPLITE) {
		int err = udplite_checksum_init(skb, uh);
		if (err)
			return err;
	}
	const iphdr *iph = ip_hdr(skb);
	// A zero checksum field means the sender computed none. For UDP-Lite that case was already
	// refused above.
	if (uh->check == 0) {
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	} else if (skb->ip_summed == CHECKSUM_COMPLETE) {
		// The device summed the whole datagram; folding in the pseudo-header gives 0 when the
		// checksum is right. Otherwise the device's sum is discarded below and the datagram is
		// summed in software.
		if (!csum_tcpudp_magic(iph->saddr, iph->daddr, (unsigned short)skb->len, (unsigned short)proto,
				       skb->csum))
			skb->ip_summed = CHECKSUM_UNNECESSARY;
	}
	// Seeds the sum with the pseudo-header, so that the later pass needs only the bytes of the
	// datagram.
	if (!udp_csum_unnecessary(skb))
		skb->csum = csum_tcpudp_nofold(iph->saddr, iph->daddr, (unsigned short)skb->len,
					       (unsigned short)proto, 0);
	return 0;
}

const char *lite_suffix(int proto) { return proto == IPPROTO_UDPLITE ? "-Lite" : ""; }

// The length of the first datagram with a good checksum, dropping the bad ones before it.
unsigned int first_packet_length(sock *sk)
{
	// Bad datagrams are moved to a private list under the queue's lock and freed after it is
	// dropped, since freeing them gives back receive memory, which is done under the socket lock.
	sk_buff_head *rcvq = &sk->sk_receive_queue, list_kill;
	__skb_queue_head_init(&list_kill);
	spin_lock_bh(&rcvq->lock);
	sk_buff *skb;
	while ((skb = skb_peek(rcvq)) != nullptr && udp_lib_checksum_complete(skb)) {
		UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_INERRORS, udp_is_lite(sk));
		__skb_unlink(skb, rcvq);
		__skb_queue_tail(&list_kill, skb);
	}
	// The length still includes the UDP header, so a datagram without data gives 8 and 0 means
	// only that nothing readable is queued.
	unsigned int res = skb ? skb->len : 0;
	spin_unlock_bh(&rcvq->lock);
	if (!skb_queue_empty(&list_kill)) {
		lock_sock(sk);
		__skb_queue_purge(&list_kill);
		sk_mem_reclaim_partial(sk);
		release_sock(sk);
	}
	return res;
}
}  // namespace

// UDP-Lite reuses the length field as checksum coverage. For a datagram of 100 bytes, 0 or 100
// covers everything, 20 covers the header and 12 bytes of data, and 5 or 101 is refused: coverage
// must include the 8-byte header and stay inside the datagram.
int udplite_checksum_init(sk_buff *skb, udphdr *uh)
{
	if (uh->check == 0) {
		if (udp_warn())
			printk(KERN_DEBUG "UDPLITE: zeroed checksum field\n");
		return 1;
	}
	unsigned int cscov = ntohs(uh->len);
	if (cscov == 0) {
		cscov = skb->len;
	} else if (cscov < sizeof(udphdr) || cscov > skb->len) {
		if (udp_warn())
			printk(KERN_DEBUG "UDPLITE: bad csum coverage %d/%d\n", (int)cscov, (int)skb->len);
		return 1;
	} else if (cscov < skb->len) {
		UDP_SKB_CB(skb)->partial_cov = 1;
		UDP_SKB_CB(skb)->cscov = (u16)cscov;
		// A device's sum runs over the whole datagram and says nothing about a part of it, so the
		// covered bytes are summed in software.
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
	}
	return 0;
}

// The order matters: with warnings off, the rate limiter is not consulted and no allowance is used
// up.
bool udp_warn() { return net_msg_warn && net_ratelimit(); }

__sum16 __udp_lib_checksum_complete(sk_buff *skb)
{
	if (UDP_SKB_CB(skb)->partial_cov)
		return __skb_checksum_complete_head(skb, UDP_SKB_CB(skb)->cscov);
	return __skb_checksum_complete(skb);
}

extern "C" {

void udp_table_init(struct udp_table *table)
{
	for (unsigned int i = 0; i < UDP_HTABLE_SIZE; i++) {
		// Each chain ends in its own slot number instead of null. A lockless walk carried onto
		// another chain by a reused socket sees a foreign number at the end and starts again.
		INIT_HLIST_NULLS_HEAD(&table->hash[i].head, i);
		spin_lock_init(&table->hash[i].lock);
	}
}

int ipv4_rcv_saddr_equal(const sock *sk1, const sock *sk2)
{
	// An IPv6-only socket leaves the IPv4 side of its port free.
	if (ipv6_only_sock(sk2))
		return 0;
	__be32 a1 = inet_sk(sk1)->rcv_saddr, a2 = inet_sk(sk2)->rcv_saddr;
	return !a1 || !a2 || a1 == a2;
}

// Binds to snum, or to a free port from the local range when snum is 0. Returns 0 on success and 1
// when the port, or the whole range, is taken. The check and the insertion happen under one hold
// of the slot's lock, so two sockets cannot both claim a port.
int udp_lib_get_port(sock *sk, unsigned short snum, int (*saddr_comp)(const sock *, const sock *))
{
	struct udp_table *udptable = table_of(sk);
	net *net = sock_net(sk);
	udp_hslot *hslot;
	if (!snum) {
		int low, high;
		inet_get_local_port_range(&low, &high);
		unsigned int remaining = (unsigned int)(high - low) + 1;
		u32 rand = random32();
		// Scales the random number to the range without a division: with 32768-61000 there are
		// 28233 ports, and a rand of 0x80000000 gives offset 14116, so the search starts at 46884.
		unsigned short first = (unsigned short)((((u64)rand * remaining) >> 32) + (unsigned int)low);
		rand = (rand | 1) * UDP_HTABLE_SIZE;
		unsigned long bitmap[PORTS_PER_CHAIN / BITS_PER_LONG];
		// 128 consecutive ports fall into 128 different slots, so each slot is tried once. The
		// 16-bit counters may wrap past 65535, hence the test for inequality rather than order.
		for (unsigned short last = (unsigned short)(first + UDP_HTABLE_SIZE); first != last; first++) {
			hslot = &udptable->hash[udp_hashfn(net, first)];
			memset(bitmap, 0, sizeof(bitmap));
			spin_lock_bh(&hslot->lock);
			// One walk of the chain marks all taken ports, instead of one walk for each candidate.
			udp_lib_lport_inuse(net, snum, hslot, bitmap, sk, saddr_comp);
			snum = first;
			// Steps of an odd multiple of 128 visit all 512 ports of this slot.
			do {
				unsigned int bit = snum / UDP_HTABLE_SIZE;
				// The steps run over all 16-bit ports of the slot, so those outside the configured
				// range have to be skipped here.
				if ((int)snum >= low && (int)snum <= high &&
				    !(bitmap[bit / BITS_PER_LONG] & (1UL << (bit % BITS_PER_LONG))))
					goto found;
				snum = (unsigned short)(snum + rand);
			} while (snum != first);
			spin_unlock_bh(&hslot->lock);
		}
		return 1;
	}
	hslot = &udptable->hash[udp_hashfn(net, snum)];
	spin_lock_bh(&hslot->lock);
	if (udp_lib_lport_inuse(net, snum, hslot, nullptr, sk, saddr_comp)) {
		spin_unlock_bh(&hslot->lock);
		return 1;
	}
// Both ways here hold hslot's lock, and hslot is the slot of snum.
found:
	inet_sk(sk)->num = snum;
	// Set before the socket is linked, because lockless lookups compare sk_hash as soon as they
	// can reach it.
	sk->sk_hash = snum;
	if (!sk_hashed(sk)) {
		// The table's own reference, dropped again in udp_lib_unhash.
		sock_hold(sk);
		hlist_nulls_add_head_rcu(&sk->sk_nulls_node, &hslot->head);
		sock_prot_inuse_add(net, sk->sk_prot, 1);
	}
	spin_unlock_bh(&hslot->lock);
	return 0;
}
EXPORT_SYMBOL(udp_lib_get_port);

int udp_v4_get_port(sock *sk, unsigned short snum)
{
	return udp_lib_get_port(sk, snum, ipv4_rcv_saddr_equal);
}

void udp_lib_hash(sock *)
{
	// Sockets enter the table through get_port only.
	BUG();
}

// Harmless on a socket that was never bound or is already unhashed. The test is repeated under the
// lock because another caller may have unlinked the socket in between.
void udp_lib_unhash(sock *sk)
{
	if (!sk_hashed(sk))
		return;
	udp_hslot *hslot = &table_of(sk)->hash[udp_hashfn(sock_net(sk), sk->sk_hash)];
	spin_lock_bh(&hslot->lock);
	if (sk_hashed(sk)) {
		// The node's next pointer is left usable for readers still standing on it under RCU.
		hlist_nulls_del_init_rcu(&sk->sk_nulls_node);
		// The table's reference is never the last: the caller holds one.
		WARN_ON(__atomic_sub_fetch(&sk->sk_refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0);
		inet_sk(sk)->num = 0;
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	}
	spin_unlock_bh(&hslot->lock);
}
EXPORT_SYMBOL(udp_lib_unhash);

void udp_lib_close(sock *sk, long) { sk_common_release(sk); }

sock *__udp4_lib_lookup(net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif,
			struct udp_table *udptable)
{
	u16 hnum = ntohs(dport);
	return udp_lib_lookup_slot(net, udptable, hnum, [&](sock *sk) {
		return compute_score(sk, net, saddr, hnum, sport, daddr, dport, dif);
	});
}

sock *udp4_lib_lookup(net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif)
{
	return __udp4_lib_lookup(net, saddr, sport, daddr, dport, dif, &udp_table);
}

// A full receive buffer (-ENOMEM) counts both as a buffer error and as an input error; other
// refusals, such as a filter's, count only as the latter. After -1 the caller must not touch skb.
int udp_lib_queue_skb(sock *sk, sk_buff *skb, bool v6)
{
	int rc = sock_queue_rcv_skb(sk, skb);
	if (rc < 0) {
		if (rc == -ENOMEM) {
			udp_count_bh(sk, v6, UDP_MIB_RCVBUFERRORS);
			__atomic_add_fetch(&sk->sk_drops.counter, 1, __ATOMIC_SEQ_CST);
		}
		udp_count_bh(sk, v6, UDP_MIB_INERRORS);
		kfree_skb(skb);
		return -1;
	}
	return 0;
}

int __udp_queue_rcv_skb(sock *sk, sk_buff *skb) { return udp_lib_queue_skb(sk, skb, false); }

bool udp_lib_may_queue(sock *sk, sk_buff *skb, const char *name)
{
	const udp_sock *up = udp_sk(sk);
	// Only partly covered datagrams are tested, and only if the socket set a receive coverage.
	// With a minimum of 20, a datagram covering 12 bytes is refused; a minimum of 0 refuses every
	// partial one.
	if ((up->pcflag & UDPLITE_RECV_CC) && UDP_SKB_CB(skb)->partial_cov) {
		if (up->pcrlen == 0) {
			if (udp_warn())
				printk(KERN_WARNING "%s: partial coverage %d while full coverage %d requested\n", name,
				       UDP_SKB_CB(skb)->cscov, (int)skb->len);
			return false;
		}
		if (UDP_SKB_CB(skb)->cscov < up->pcrlen) {
			if (udp_warn())
				printk(KERN_WARNING "%s: coverage %d too small, need min %d\n", name,
				       UDP_SKB_CB(skb)->cscov, up->pcrlen);
			return false;
		}
	}
	// A filter never sees a corrupt datagram.
	return !(sk->sk_filter && udp_lib_checksum_complete(skb));
}

// Consumes skb when it returns 0 or -1. A positive value comes from the encapsulation handler and
// leaves the buffer with the caller.
int udp_queue_rcv_skb(sock *sk, sk_buff *skb)
{
	udp_sock *up = udp_sk(sk);
	bool is_udplite = udp_is_lite(sk);
	int rc;
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb))
		goto drop;
	skb->nfct = nullptr;
	// The handler sees the packet first, but only if there is data after the header. A result
	// above 0 means it is ordinary UDP and goes on below; 0 or less ends the work here, so -50 is
	// returned as 50.
	if (up->encap_type && skb->len > sizeof(udphdr) && up->encap_rcv) {
		int ret = up->encap_rcv(sk, skb);
		if (ret <= 0) {
			UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_INDATAGRAMS, is_udplite);
			return -ret;
		}
	}
	if (!udp_lib_may_queue(sk, skb, "UDPLITE"))
		goto drop;

	spin_lock(&sk->sk_lock.slock);
	rc = 0;
	// The spinlock keeps the owner from changing during the test. While a process holds the
	// socket, the datagram waits on the backlog, which is later fed through backlog_rcv, the same
	// __udp_queue_rcv_skb.
	if (!sock_owned_by_user(sk)) {
		rc = __udp_queue_rcv_skb(sk, skb);
	} else {
		int limit = sk->sk_backlog_limit > sk->sk_rcvbuf << 1 ? sk->sk_backlog_limit : sk->sk_rcvbuf << 1;
		// Bounds the memory a busy owner can let pile up, by truesize rather than datagram length.
		// The limit is the larger of the backlog limit and twice the receive buffer.
		if (sk->sk_backlog_len >= limit) {
			spin_unlock(&sk->sk_lock.slock);
			goto drop;
		}
		sk->sk_backlog_len += (int)skb->truesize;
		sk_add_backlog(sk, skb);
	}
	spin_unlock(&sk->sk_lock.slock);
	return rc;

drop:
	UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_INERRORS, is_udplite);
	kfree_skb(skb);
	return -1;
}

// Takes over skb. The result is 0 even for a dropped datagram; a negative value passes on an
// encapsulation handler's request, so 50 from udp_queue_rcv_skb becomes -50.
int __udp4_lib_rcv(sk_buff *skb, struct udp_table *udptable, int proto)
{
	rtable *rt = skb_rtable(skb);
	net *net = dev_net(skb->dev);
	udphdr *uh;
	__be32 saddr, daddr;
	unsigned int ulen;
	sock *sk;

	if (!pskb_may_pull(skb, sizeof(udphdr)))
		goto drop;
	uh = udp_hdr(skb);
	ulen = ntohs(uh->len);
	saddr = ip_hdr(skb)->saddr;
	daddr = ip_hdr(skb)->daddr;
	if (ulen > skb->len)
		goto short_packet;
	if (proto == IPPROTO_UDP) {
		// Bytes past the UDP length, such as link padding, are cut off so that they are neither
		// summed nor delivered. UDP-Lite skips this, as its field holds the coverage.
		if (ulen < sizeof(udphdr) || udp_trim_rcsum(skb, ulen))
			goto short_packet;
		// Trimming may have moved the header, so the pointer is fetched again.
		uh = udp_hdr(skb);
	}
	if (udp4_csum_init(skb, uh, proto))
		goto csum_error;

	if (rt && (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST)))
		return __udp4_lib_mcast_deliver(net, skb, uh, saddr, daddr, udptable);

	if (skb->sk) {
		// An earlier stage chose the socket; its reference passes to us.
		sk = skb->sk;
		skb->sk = nullptr;
		skb->destructor = nullptr;
	} else {
		sk = __udp4_lib_lookup(net, saddr, uh->source, daddr, uh->dest, rt ? rt->rt_iif : skb->dev->ifindex,
				       udptable);
	}
	if (sk) {
		int ret = udp_queue_rcv_skb(sk, skb);
		sock_put(sk);
		return ret > 0 ? -ret : 0;
	}

	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
		goto drop;
	skb->nfct = nullptr;
	// The sum is verified before replying, since a corrupt datagram may carry a wrong port or
	// address and deserves no port-unreachable.
	if (udp_lib_checksum_complete(skb))
		goto csum_error;
	UDP_INC_STATS_BH(net, UDP_MIB_NOPORTS, proto == IPPROTO_UDPLITE);
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
	kfree_skb(skb);
	return 0;

short_packet:
	if (udp_warn())
		printk(KERN_DEBUG "UDP%s: short packet: From %pI4:%u %d/%d to %pI4:%u\n", lite_suffix(proto),
		       &saddr, ntohs(uh->source), (int)ulen, (int)skb->len, &daddr, ntohs(uh->dest));
	goto drop;

csum_error:
	if (udp_warn())
		printk(KERN_DEBUG "UDP%s: bad checksum. From %pI4:%u to %pI4:%u ulen %d\n", lite_suffix(proto),
		       &saddr, ntohs(uh->source), &daddr, ntohs(uh->dest), (int)ulen);
drop:
	UDP_INC_STATS_BH(net, UDP_MIB_INERRORS, proto == IPPROTO_UDPLITE);
	kfree_skb(skb);
	return 0;
}

int udp_rcv(sk_buff *skb) { return __udp4_lib_rcv(skb, &udp_table, IPPROTO_UDP); }

void __udp4_lib_err(sk_buff *skb, u32 info, struct udp_table *udptable)
{
	// The data starts with the IP header of the packet that caused the error, one this host had
	// sent. Its source is therefore our socket and its destination the peer, which is why the
	// lookup passes the addresses and ports swapped. The header length is in 4-byte words: 5 means
	// 20 bytes.
	const iphdr *iph = (const iphdr *)skb->data;
	const udphdr *uh = (const udphdr *)(skb->data + iph->ihl * 4);
	int type = udp_icmp_hdr(skb)->type, code = udp_icmp_hdr(skb)->code;
	net *net = dev_net(skb->dev);
	sock *sk = __udp4_lib_lookup(net, iph->daddr, uh->dest, iph->saddr, uh->source, skb->dev->ifindex,
				     udptable);
	if (!sk) {
		ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
		return;
	}
	int err = 0, harderr = 0;
	inet_sock *inet = inet_sk(sk);
	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		goto out;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = 1;
		break;
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			// A socket doing path MTU discovery has to learn that its datagram was too big; for
			// others the message is ignored.
			if (inet->pmtudisc != 0) {
				err = EMSGSIZE;
				harderr = 1;
				break;
			}
			goto out;
		}
		err = EHOSTUNREACH;
		// Guards the table index; a code beyond it stays a soft EHOSTUNREACH.
		if (code <= NR_ICMP_UNREACH) {
			harderr = icmp_err_convert[code].fatal;
			err = icmp_err_convert[code].errno_;
		}
		break;
	}
	udp_lib_report_error(sk, inet->recverr, harderr, err,
			     [&] { ip_icmp_error(sk, skb, err, uh->dest, info, (u8 *)(uh + 1)); });
out:
	sock_put(sk);
}

void udp_err(sk_buff *skb, u32 info) { __udp4_lib_err(skb, info, &udp_table); }

namespace {

// Copies the datagram's data: 0, a copy error, or 1 when its sum is bad. Without verify_first
// a part, or a part covered, is verified before it is copied and a whole datagram while it is.
int udp_copy_data(sk_buff *skb, msghdr *msg, unsigned int copied, unsigned int ulen, bool verify_first)
{
	// A checksum spans all covered bytes, so it cannot be completed while copying only some of
	// them.
	if ((verify_first || copied < ulen || UDP_SKB_CB(skb)->partial_cov) && udp_lib_checksum_complete(skb))
		return 1;
	if (verify_first || udp_csum_unnecessary(skb))
		return skb_copy_datagram_iovec(skb, sizeof(udphdr), msg->msg_iov, (int)copied);
	int err = skb_copy_and_csum_datagram_iovec(skb, sizeof(udphdr), msg->msg_iov);
	// -EINVAL from this helper means a bad sum. It is turned into 1 to keep it apart from real
	// copy errors such as -EFAULT, which go to the caller.
	return err == -EINVAL ? 1 : err;
}

}  // namespace

int udp_lib_recvmsg(sock *sk, msghdr *msg, size_t len, int noblock, int flags, const udp_recv_family *fam)
{
try_again:
	int peeked, err;
	sk_buff *skb = __skb_recv_datagram(sk, (unsigned int)flags | (noblock ? MSG_DONTWAIT : 0), &peeked, &err);
	if (!skb)
		return err;
	{
		unsigned int ulen = skb->len - sizeof(udphdr);
		// For a 1400-byte datagram and a 100-byte buffer, 100 bytes are copied, MSG_TRUNC is set
		// in the message, and the result is 100, or 1400 if the caller passed MSG_TRUNC.
		unsigned int copied = len < ulen ? (unsigned int)len : ulen;
		if (copied < ulen)
			msg->msg_flags |= MSG_TRUNC;
		err = udp_copy_data(skb, msg, copied, ulen, fam->verify_first);
		if (err == 1)
			goto csum_copy_err;
		if (err)
			goto out_free;
		// A datagram an earlier MSG_PEEK already returned was counted then.
		if (!peeked)
			udp_count_user(sk, fam->counts_v6(skb), UDP_MIB_INDATAGRAMS);
		sock_recv_timestamp(msg, sk, skb);
		sk->sk_stamp = skb->tstamp;
		fam->put_source(sk, msg, skb);
		err = (int)copied;
		if (flags & MSG_TRUNC)
			err = (int)ulen;
	}
out_free:
	skb_free_datagram_locked(sk, skb);
	return err;

csum_copy_err:
	{
		// Counted by the datagram's family, read before it is freed.
		bool v6 = fam->counts_v6(skb);
		lock_sock(sk);
		// Fails when a peeked datagram has meanwhile been taken off the queue by another reader;
		// the error is then not counted twice.
		if (!skb_kill_datagram(sk, skb, (unsigned int)flags))
			udp_count_user(sk, v6, UDP_MIB_INERRORS);
		release_sock(sk);
	}
	if (noblock)
		return -EAGAIN;
	goto try_again;
}

namespace {

bool udp4_counts_v6(const sk_buff *) { return false; }

void udp4_put_source(sock *sk, msghdr *msg, sk_buff *skb)
{
	if (auto *sin = (sockaddr_in *)msg->msg_name) {
		sin->sin_family = AF_INET;
		sin->sin_port = udp_hdr(skb)->source;
		sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
		// The padding goes out with the address, so it must not carry leftover memory contents.
		memset(sin->sin_zero, 0, sizeof(sin->sin_zero));
	}
	if (inet_sk(sk)->cmsg_flags)
		ip_cmsg_recv(msg, skb);
}

const udp_recv_family udp4_recv = {
	.verify_first = false,
	.counts_v6 = udp4_counts_v6,
	.put_source = udp4_put_source,
};

}  // namespace

int udp_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	if (addr_len)
		*addr_len = sizeof(sockaddr_in);
	if (flags & MSG_ERRQUEUE)
		return ip_recv_error(sk, msg, (int)len);
	return udp_lib_recvmsg(sk, msg, len, noblock, flags, &udp4_recv);
}

int udp_ioctl(sock *sk, int cmd, unsigned long arg)
{
	switch (cmd) {
	case SIOCOUTQ: {
		int amount = sk_wmem_alloc_get(sk);
		return put_user(amount, (int __user *)arg) ? -EFAULT : 0;
	}
	case SIOCINQ: {
		// An empty queue and a datagram without data both report 0 here.
		unsigned int amount = first_packet_length(sk);
		// The header is not data.
		if (amount)
			amount -= sizeof(udphdr);
		return put_user((int)amount, (int __user *)arg) ? -EFAULT : 0;
	}
	default:
		return -ENOIOCTLCMD;
	}
}
EXPORT_SYMBOL(udp_ioctl);

unsigned int udp_poll(file *file, socket *sock, poll_table_struct *wait)
{
	unsigned int mask = datagram_poll(file, sock, wait);
	struct sock *sk = sock->sk;
	// A blocking reader is not woken for a datagram it would only throw away.
	if ((mask & POLLRDNORM) && !(file->f_flags & O_NONBLOCK) && !(sk->sk_shutdown & RCV_SHUTDOWN) &&
	    !first_packet_length(sk))
		mask &= ~(POLLIN | POLLRDNORM);
	return mask;
}
EXPORT_SYMBOL(udp_poll);

void udp_init(void)
{
	udp_table_init(&udp_table);
	// Low memory in pages: all of it less the high pages.
	unsigned long nr_pages = totalram_pages - totalhigh_pages;
	// An example with 262144 low pages: (65536 >> 8) * (262144 >> 8) = 262144, halved to 131072,
	// which gives the three values 98304, 131072 and 196608. Below 65536 pages the product shrinks
	// with the square of memory, down to the floor of 128.
	unsigned long limit = ((nr_pages < 65536 ? nr_pages : 65536) >> 8) * (nr_pages >> 8);
	limit >>= 1;
	if (limit < 128)
		limit = 128;
	// The third value must fit an int.
	if (limit > 715827882)
		limit = 715827882;
	sysctl_udp_mem[0] = (int)((limit >> 2) * 3);
	sysctl_udp_mem[1] = (int)limit;
	sysctl_udp_mem[2] = (int)((limit >> 2) * 6);
	sysctl_udp_rmem_min = SK_MEM_QUANTUM;
	sysctl_udp_wmem_min = SK_MEM_QUANTUM;
}

int udp_sockstat_memory_allocated(void)
{
	return __atomic_load_n(&udp_memory_allocated.counter, __ATOMIC_RELAXED);
}

// SLAB_DESTROY_BY_RCU lets a freed socket be reused at once while its memory stays a socket until
// readers are done. The lookup relies on this: it takes a reference only if the count is not zero,
// then scores the socket again.
proto udp_prot = {
	.close = udp_lib_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = udp_ioctl,
	.destroy = udp_destroy_sock,
	.setsockopt = udp_setsockopt,
	.getsockopt = udp_getsockopt,
	.sendmsg = udp_sendmsg,
	.recvmsg = udp_recvmsg,
	.sendpage = udp_sendpage,
	.backlog_rcv = __udp_queue_rcv_skb,
	.hash = udp_lib_hash,
	.unhash = udp_lib_unhash,
	.get_port = udp_v4_get_port,
	.memory_allocated = &udp_memory_allocated,
	.sysctl_mem = sysctl_udp_mem,
	.sysctl_wmem = &sysctl_udp_wmem_min,
	.sysctl_rmem = &sysctl_udp_rmem_min,
	.obj_size = sizeof(udp_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.h = &udp_table,
	.name = "UDP",
};
}
