// IPv6 packets leaving through IPsec: the path-MTU check before a transformation, the inner
// header kept for the mode, and the post-routing hook before each pass through the bundle.
#include <quorv/byteorder.h>
#include <quorv/ipv6.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

#include "xfrm6.h"

namespace {

// A packet passes the post-routing hook in xfrm6_output, and xfrm6_output_finish then marks it as
// transformed and hands it to the common output loop. For a mode that needs the inner header,
// xfrm6_extract_output first checks the size and then saves the header fields. With a path MTU of
// 1000 the limit is raised to 1280, so 1200 bytes pass and 1300 are answered with Packet Too Big.
int xfrm6_tunnel_check_size(sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	u32 mtu = dst_metric(dst, RTAX_MTU);
	if (mtu < IPV6_MIN_MTU)
		mtu = IPV6_MIN_MTU;
	if (!skb->local_df && skb->len > mtu) {
		skb->dev = dst->dev;
		icmpv6_send(skb, ICMPV6_PKT_TOOBIG, 0, htonl(mtu), skb->dev);
		return -EMSGSIZE;
	}
	return 0;
}

int xfrm6_output_finish(sk_buff *skb)
{
	IP6CB(skb)->flags |= IP6SKB_XFRM_TRANSFORMED;
	skb->protocol = htons(ETH_P_IPV6);
	return xfrm_output(skb);
}

}  // namespace

int xfrm6_extract_output(xfrm_state *, sk_buff *skb)
{
	int err = xfrm6_tunnel_check_size(skb);
	if (err)
		return err;
	XFRM_MODE_SKB_CB(skb)->protocol = ipv6_hdr(skb)->nexthdr;
	return xfrm6_extract_header(skb);
}

int xfrm6_prepare_output(xfrm_state *x, sk_buff *skb)
{
	int err = xfrm_inner_extract_output(x, skb);
	if (err)
		return err;
	// The clearing must come before the flag is set, or it would wipe it.
	memset(IP6CB(skb), 0, sizeof(*IP6CB(skb)));
	IP6CB(skb)->flags |= IP6SKB_XFRM_TRANSFORMED;
	skb->protocol = htons(ETH_P_IPV6);
	// With local_df set, xfrm6_tunnel_check_size no longer refuses this packet on a later pass.
	skb->local_df = 1;
	return x->outer_mode->output2(x, skb);
}

int xfrm6_output(sk_buff *skb)
{
	return NF_HOOK(NFPROTO_IPV6, NF_INET_POST_ROUTING, skb, nullptr, skb_dst(skb)->dev, xfrm6_output_finish);
}

int xfrm6_find_1stfragopt(xfrm_state *, sk_buff *skb, u8 **prevhdr)
{
	return ip6_find_1stfragopt(skb, prevhdr);
}
