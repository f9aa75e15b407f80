// Segmentation offload of UDP over IPv4: a datagram larger than the segment size is left to
// a device that can split it, or cut here into pieces the IPv4 layer makes fragments of.
#include <asm/checksum.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ip.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>
#include <quorv/udp.h>

extern "C" {

int udp4_ufo_send_check(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(udphdr)))
		return -EINVAL;
	const iphdr *iph = ip_hdr(skb);
	udphdr *uh = udp_hdr(skb);
	uh->check = (__sum16)~csum_tcpudp_magic(iph->saddr, iph->daddr, (unsigned short)skb->len, IPPROTO_UDP, 0);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = offsetof(udphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	return 0;
}

sk_buff *udp4_ufo_fragment(sk_buff *skb, int features)
{
	unsigned int mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return (sk_buff *)ERR_PTR(-EINVAL);
	if (skb_gso_ok(skb, features | NETIF_F_GSO_ROBUST)) {
		// The device splits it: only the count is ours to give.
		unsigned int type = skb_shinfo(skb)->gso_type;
		if (type != SKB_GSO_UDP && type != (SKB_GSO_UDP | SKB_GSO_DODGY))
			return (sk_buff *)ERR_PTR(-EINVAL);
		skb_shinfo(skb)->gso_segs = (unsigned short)((skb->len + mss - 1) / mss);
		return nullptr;
	}
	// Fragments of one datagram cannot be summed one by one: the whole sum goes in now.
	int offset = (int)skb->csum_start - skb_headroom(skb);
	__wsum csum = skb_checksum(skb, offset, (int)skb->len - offset, 0);
	__sum16 folded = csum_fold(csum);
	memcpy(skb->data + offset + skb->csum_offset, &folded, sizeof(folded));
	skb->ip_summed = CHECKSUM_NONE;
	return skb_segment(skb, features);
}

}  // extern "C"
