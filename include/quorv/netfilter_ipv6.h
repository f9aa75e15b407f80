// IPv6's helpers for packet filters and queues.
#pragma once

#include <quorv/types.h>

struct sk_buff;

extern "C" {
// The transport checksum with the pseudo-header: 0 when it holds, else the folded sum.
__sum16 nf_ip6_checksum(sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol);
// The same over the first len bytes of the payload.
__sum16 nf_ip6_checksum_partial(sk_buff *skb, unsigned int hook, unsigned int dataoff, unsigned int len,
				u8 protocol);
// Routes a locally sent packet again from its header and mark, through its IPsec bundle: 0,
// -EINVAL without a route, or -1 when the bundle is refused (the packet is left without a route).
int ip6_route_me_harder(sk_buff *skb);
int ipv6_netfilter_init(void);
void ipv6_netfilter_fini(void);
}
