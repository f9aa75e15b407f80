// The inner steps of the IPv4 receive, forwarding and transmit paths (the continuations the
// packet-filter hooks call), and the small buffer helpers they share.
#pragma once

#include <quorv/ip.h>
#include <quorv/skbuff.h>

struct sock;

// The option area of a header.
#define MAX_IPOPTLEN 40

extern "C" {
int ip_rcv_finish(sk_buff *skb);
int ip_local_deliver_finish(sk_buff *skb);
int ip_forward_finish(sk_buff *skb);
int ip_finish_output(sk_buff *skb);
int ip_finish_output2(sk_buff *skb);
int ip_dev_loopback_xmit(sk_buff *newskb);
void ip_copy_metadata(sk_buff *to, sk_buff *from);
int ip_reply_glue_bits(void *dptr, char *to, int offset, int len, int odd, sk_buff *skb);
void ip_cork_release(sock *sk);
ip_options *ip_options_get_alloc(int optlen);
int ip_options_get_finish(net *net, ip_options **optp, ip_options *opt, int optlen);
// The raw option bytes that follow a socket's options record.
static inline unsigned char *ip_options_data(ip_options *opt) { return (unsigned char *)(opt + 1); }
// Milliseconds since midnight UTC, in network order: the value of a timestamp option slot.
__be32 ip_options_timestamp(void);
}

// The buffer is private and has at least headroom bytes (32 at least) in front of its data.
int ip_skb_cow(sk_buff *skb, unsigned int headroom);
// A private copy of a buffer someone else also holds; null (and the buffer released) on failure.
sk_buff *ip_skb_share_check(sk_buff *skb);
// Drops what the packet filter attached to a buffer.
void ip_nf_reset(sk_buff *skb);
