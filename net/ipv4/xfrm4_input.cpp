// IPv4 packets entering IPsec: the receive entries into the common input loop, the return of
// a transport-mode packet to IP, and ESP carried in UDP (keepalives, non-IKE markers).
#include <quorv/byteorder.h>
#include <quorv/export.h>
#include <quorv/ip.h>
#include <quorv/netfilter.h>
#include <quorv/route.h>
#include <quorv/skbuff.h>
#include <quorv/udp.h>
#include <quorv/xfrm_dst.h>

#include "xfrm4.h"

namespace {

int xfrm4_rcv_encap_finish(sk_buff *skb)
{
	if (!skb_dst(skb)) {
		const iphdr *iph = ip_hdr(skb);
		if (ip_route_input(skb, iph->daddr, iph->saddr, iph->tos, skb->dev)) {
			kfree_skb(skb);
			return NET_RX_DROP;
		}
	}
	return dst_input(skb);
}

constexpr int UDP_ENCAP_ESPINUDP_NON_IKE_TYPE = 1;

}  // namespace

int xfrm4_rcv_encap(sk_buff *skb, int nexthdr, __be32 spi, int encap_type)
{
	XFRM_SPI_SKB_CB(skb)->family = AF_INET;
	XFRM_SPI_SKB_CB(skb)->daddroff = offsetof(iphdr, daddr);
	return xfrm_input(skb, nexthdr, spi, encap_type);
}
EXPORT_SYMBOL(xfrm4_rcv_encap);

int xfrm4_rcv(sk_buff *skb) { return xfrm4_rcv_encap(skb, ip_hdr(skb)->protocol, 0, 0); }

int xfrm4_transport_finish(sk_buff *skb, int async)
{
	iphdr *iph = ip_hdr(skb);
	iph->protocol = XFRM_MODE_SKB_CB(skb)->protocol;
	skb_push(skb, skb->data - skb->network_header);
	iph->tot_len = htons(skb->len);
	ip_send_check(iph);
	(void)async;
	NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, skb, skb->dev, nullptr, xfrm4_rcv_encap_finish);
	return 0;
}

int xfrm4_udp_encap_rcv(sock *sk, sk_buff *skb)
{
	udp_sock *up = udp_sk(sk);
	u16 encap_type = up->encap_type;
	if (!encap_type)
		return 1;
	// The UDP header and up to eight payload bytes must be linear to be read.
	unsigned int len = skb->len - sizeof(udphdr);
	if (!pskb_may_pull(skb, sizeof(udphdr) + (len < 8 ? len : 8)))
		return 1;
	udphdr *uh = reinterpret_cast<udphdr *>(skb->data);
	u8 *udpdata = reinterpret_cast<u8 *>(uh) + sizeof(*uh);
	__be32 *udpdata32 = reinterpret_cast<__be32 *>(udpdata);
	if (len == 1 && udpdata[0] == 0xff)
		goto drop;
	{
		unsigned int strip;
		if (encap_type == UDP_ENCAP_ESPINUDP_NON_IKE_TYPE) {
			if (len > 2 * sizeof(u32) + 8 && udpdata32[0] == 0 && udpdata32[1] == 0)
				strip = sizeof(udphdr) + 2 * sizeof(u32);
			else
				return 1;
		} else {
			if (len > 8 && udpdata32[0] != 0)
				strip = sizeof(udphdr);
			else
				return 1;
		}
		if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
			goto drop;
		iphdr *iph = ip_hdr(skb);
		unsigned int iphlen = iph->ihl * 4;
		// skb->len counts from the UDP header; the packet starts at the IP header.
		if (skb->len + (unsigned int)(skb->data - skb->network_header) < iphlen + strip)
			goto drop;
		iph->tot_len = htons(ntohs(iph->tot_len) - strip);
		skb_pull(skb, strip);
		skb->transport_header = skb->data;
		return xfrm4_rcv_encap(skb, 50, 0, encap_type);
	}
drop:
	kfree_skb(skb);
	return 0;
}
