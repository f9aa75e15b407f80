// Segmentation offload of UDP over IPv6: a datagram larger than the device's segment size is
// left to a device that can split it, or cut here into IPv6 fragments of one datagram.
#include <quorv/udp6.h>

#include <asm/checksum.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ip6_checksum.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

namespace {

// The identification of the datagrams cut here, apart from the output path's counter.
spinlock_t ufo_id_lock = __SPIN_LOCK_UNLOCKED(ufo_id_lock);
u32 ufo_ident = 1;

__be32 next_ident()
{
	spin_lock_bh(&ufo_id_lock);
	u32 id = ufo_ident;
	if (++ufo_ident == 0)
		ufo_ident = 1;
	spin_unlock_bh(&ufo_id_lock);
	return htonl(id);
}

// Completes the UDP checksum the device was to fill in: fragments of one datagram cannot be
// summed one by one.
void complete_checksum(sk_buff *skb)
{
	int offset = (int)skb->csum_start - (int)skb_headroom(skb);
	__wsum csum = skb_checksum(skb, offset, (int)skb->len - offset, 0);
	__sum16 folded = csum_fold(csum);
	memcpy(skb->data + offset + skb->csum_offset, &folded, sizeof(folded));
	skb->ip_summed = CHECKSUM_NONE;
}

}  // namespace

extern "C" {

int udp6_ufo_send_check(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(udphdr)))
		return -EINVAL;
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	udphdr *uh = udp_hdr(skb);
	uh->check = (__sum16)~csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, skb->len, IPPROTO_UDP, 0);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = offsetof(udphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	return 0;
}

sk_buff *udp6_ufo_fragment(sk_buff *skb, int features)
{
	unsigned int mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return (sk_buff *)ERR_PTR(-EINVAL);
	if (skb_gso_ok(skb, features | NETIF_F_GSO_ROBUST)) {
		// The device splits it: only the count is ours to give.
		if (skb_shinfo(skb)->gso_type & ~(SKB_GSO_UDP | SKB_GSO_DODGY))
			return (sk_buff *)ERR_PTR(-EINVAL);
		skb_shinfo(skb)->gso_segs = (unsigned short)((skb->len + mss - 1) / mss);
		return nullptr;
	}
	complete_checksum(skb);
	if (skb_headroom(skb) < sizeof(frag_hdr) && pskb_expand_head(skb, sizeof(frag_hdr), 0, GFP_ATOMIC))
		return (sk_buff *)ERR_PTR(-EINVAL);

	// A fragment header goes in after the unfragmentable part; what is in front moves down.
	u8 *prevhdr;
	int unfrag_ip6hlen = ip6_find_1stfragopt(skb, &prevhdr);
	u8 nexthdr = *prevhdr;
	*prevhdr = NEXTHDR_FRAGMENT;
	u8 *start = skb->mac_header ? skb->mac_header : skb->network_header;
	int unfrag_len = (int)(skb->network_header - start) + unfrag_ip6hlen;
	memmove(start - sizeof(frag_hdr), start, (size_t)unfrag_len);
	if (skb->mac_header)
		skb->mac_header -= sizeof(frag_hdr);
	skb->network_header -= sizeof(frag_hdr);

	auto *fptr = (frag_hdr *)(skb->network_header + unfrag_ip6hlen);
	fptr->nexthdr = nexthdr;
	fptr->reserved = 0;
	fptr->frag_off = 0;
	fptr->identification = next_ident();
	return skb_segment(skb, features);
}

}  // extern "C"
