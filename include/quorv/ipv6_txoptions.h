// A transmit option set of IPv6: the extension headers a socket or one message sends, in one
// allocation with the headers after the record.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/types.h>

struct sock;

// The socket options that change one header of the set.
#define IPV6_HOPOPTS 54
#define IPV6_RTHDRDSTOPTS 55
#define IPV6_RTHDR 57
#define IPV6_DSTOPTS 59

extern "C" {
struct ipv6_txoptions {
	int tot_len;     // the whole allocation
	u16 opt_flen;    // after a fragment header: the final destination options
	u16 opt_nflen;   // in every fragment: hop-by-hop, destination options before routing, routing
	ipv6_opt_hdr *hopopt;
	ipv6_opt_hdr *dst0opt;
	ipv6_rt_hdr *srcrt;
	ipv6_opt_hdr *dst1opt;
};

// A new set with one header replaced from user memory: the set, none when nothing is left,
// or an error pointer.
ipv6_txoptions *ipv6_renew_options(sock *sk, ipv6_txoptions *opt, int newtype, const void __user *newopt,
				   int newoptlen);
// A copy in the socket's option memory, or none.
ipv6_txoptions *ipv6_dup_options(sock *sk, const ipv6_txoptions *opt);
// The set to send: destination options before routing go only with a routing header.
ipv6_txoptions *ipv6_fixup_options(ipv6_txoptions *opt_space, ipv6_txoptions *opt);
// Push the headers in front of a packet; *proto becomes the first pushed header's type and
// the routing header may replace *daddr by its first address.
void ipv6_push_nfrag_opts(sk_buff *skb, ipv6_txoptions *opt, u8 *proto, in6_addr **daddr);
void ipv6_push_frag_opts(sk_buff *skb, ipv6_txoptions *opt, u8 *proto);
}

inline int ipv6_optlen(const void *hdr) { return (((const ipv6_opt_hdr *)hdr)->hdrlen + 1) << 3; }
