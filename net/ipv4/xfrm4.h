// What the IPv4 IPsec glue's files share.
#pragma once

#include <quorv/xfrm.h>

extern "C" {
void xfrm4_state_init(void);
// Fills a flow from an IPv4 packet; reverse swaps addresses and ports.
void _decode_session4(sk_buff *skb, flowi *fl, int reverse);
int xfrm4_extract_header(sk_buff *skb);
int xfrm4_extract_input(xfrm_state *x, sk_buff *skb);
int xfrm4_extract_output(xfrm_state *x, sk_buff *skb);
int xfrm4_transport_finish(sk_buff *skb, int async);
int xfrm4_output(sk_buff *skb);
}
