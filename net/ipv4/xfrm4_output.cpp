// IPv4 packets leaving through IPsec: the path-MTU check before a tunnel, the inner header
// kept for the mode, and the post-routing hook before each pass through the bundle.
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/icmp.h>
#include <quorv/ip.h>
#include <quorv/netfilter.h>
#include <quorv/route.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

#include "xfrm4.h"

namespace {

// Takes an IPv4 packet through its transforms. Extraction checks the size and saves inner header
// fields, and xfrm4_prepare_output then hands the packet to the outer mode. xfrm4_output runs the
// post-routing hook, after which xfrm4_output_finish picks another transform or plain output. The
// steps share the flags in IPCB, so a bit set by one decides what a later one skips.
int xfrm4_tunnel_check_size(sk_buff *skb)
{
	if (IPCB(skb)->flags & IPSKB_XFRM_TUNNEL_SIZE)
		return 0;
	if (!(ip_hdr(skb)->frag_off & htons(IP_DF)) || skb->local_df)
		return 0;
	dst_entry *dst = skb_dst(skb);
	u32 mtu = dst_metric(dst, RTAX_MTU);
	if (skb->len > mtu) {
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
		return -EMSGSIZE;
	}
	return 0;
}

int xfrm4_output_finish(sk_buff *skb)
{
	// No transform is left on the route, so the packet leaves by dst_output; the flag makes a
	// later xfrm4_output skip the hook.
	if (!skb_dst(skb)->xfrm) {
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return dst_output(skb);
	}
	IPCB(skb)->flags |= IPSKB_XFRM_TRANSFORMED;
	skb->protocol = htons(ETH_P_IP);
	return xfrm_output(skb);
}

}  // namespace

int xfrm4_extract_output(xfrm_state *, sk_buff *skb)
{
	int err = xfrm4_tunnel_check_size(skb);
	if (err)
		return err;
	XFRM_MODE_SKB_CB(skb)->protocol = ip_hdr(skb)->protocol;
	return xfrm4_extract_header(skb);
}

int xfrm4_prepare_output(xfrm_state *x, sk_buff *skb)
{
	int err = xfrm_inner_extract_output(x, skb);
	if (err)
		return err;
	// Flags are set after the clearing, which would wipe them; IPSKB_XFRM_TUNNEL_SIZE then lets
	// the packet past xfrm4_tunnel_check_size.
	memset(IPCB(skb), 0, sizeof(*IPCB(skb)));
	IPCB(skb)->flags |= IPSKB_XFRM_TUNNEL_SIZE | IPSKB_XFRM_TRANSFORMED;
	skb->protocol = htons(ETH_P_IP);
	return x->outer_mode->output2(x, skb);
}

int xfrm4_output(sk_buff *skb)
{
	if (IPCB(skb)->flags & IPSKB_REROUTED)
		return xfrm4_output_finish(skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, skb_dst(skb)->dev, xfrm4_output_finish);
}
