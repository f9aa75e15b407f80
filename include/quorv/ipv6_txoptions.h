// Building and sending transmit option sets (the record is in ipv6.h).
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
