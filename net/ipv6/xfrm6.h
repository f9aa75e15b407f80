// What the IPv6 IPsec glue's files share.
#pragma once

#include <quorv/xfrm.h>

extern "C" {
int xfrm6_state_init(void);
void xfrm6_state_fini(void);
// Fills a flow from an IPv6 packet; reverse swaps addresses and ports.
void _decode_session6(sk_buff *skb, flowi *fl, int reverse);
int xfrm6_extract_header(sk_buff *skb);
int xfrm6_extract_input(xfrm_state *x, sk_buff *skb);
int xfrm6_extract_output(xfrm_state *x, sk_buff *skb);
int xfrm6_transport_finish(sk_buff *skb, int async);
int xfrm6_output(sk_buff *skb);
// The IPv6 order of states and templates: transport (AH after the rest), route optimisation,
// tunnel, the other modes.
int __xfrm6_state_sort(xfrm_state **dst, xfrm_state **src, int n);
int __xfrm6_tmpl_sort(xfrm_tmpl **dst, xfrm_tmpl **src, int n);
}
