// What the UDP and UDP-Lite files share among themselves: checksum verification over the
// covered bytes, the rate-limited debug messages and buffer helpers of the receive path.
#pragma once

#include <asm/checksum.h>
#include <quorv/icmp.h>
#include <quorv/skbuff.h>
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
