// IPv4's helpers for packet filters and queues.
#pragma once

#include <quorv/types.h>

struct sk_buff;

extern "C" {
// The transport checksum with the pseudo-header (none for protocol 0): 0 when it holds, else
// the folded sum. A hardware sum is trusted only on receipt.
__sum16 nf_ip_checksum(sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol);
// The same over the first len bytes of the payload.
__sum16 nf_ip_checksum_partial(sk_buff *skb, unsigned int hook, unsigned int dataoff, unsigned int len,
			       u8 protocol);
// Routes a locally sent packet again from its header and mark, through its IPsec bundle (an
// address type of 0 takes the source's own): 0, or -1 without a route.
int ip_route_me_harder(sk_buff *skb, unsigned int addr_type);
// Puts a packet not yet transformed on the bundle its flow now takes: 0, or -1.
int ip_xfrm_me_harder(sk_buff *skb);
int ipv4_netfilter_init(void);
void ipv4_netfilter_fini(void);
}
