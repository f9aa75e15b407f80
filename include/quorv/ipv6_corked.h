// Corked IPv6 datagrams: appended over one or more calls, sent as one packet.
#pragma once

#include <quorv/flow.h>
#include <quorv/types.h>

struct inet_sock;
struct ipv6_pinfo;
struct ipv6_txoptions;
struct rt6_info;
struct sk_buff;
struct sock;

extern "C" {
// Copies (and sums) len bytes of the caller's data at offset into to; negative on a fault.
typedef int (*ip6_getfrag_t)(void *from, char *to, int offset, int len, int odd, sk_buff *skb);

// The first call fixes route, flow, options, hop limit and traffic class; later calls take
// them from the cork. 0 or a negative error.
int ip6_append_data(sock *sk, ip6_getfrag_t getfrag, void *from, int length, int transhdrlen, int hlimit,
		    int tclass, ipv6_txoptions *opt, flowi *fl, rt6_info *rt, unsigned int flags);
// Sends the corked datagram (nothing corked: 0) and releases the cork.
int ip6_push_pending_frames(sock *sk);
void ip6_flush_pending_frames(sock *sk);
void ip6_cork_release(inet_sock *inet, ipv6_pinfo *np);
}
