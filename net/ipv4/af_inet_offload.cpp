// IPv4's share of segmentation and receive merging: the IP header is checked and stepped
// over, the transport protocol does the work, and each resulting packet gets its own IP
// header fields back.
#include <asm/checksum.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/gro.h>
#include <quorv/ip.h>
#include <quorv/netdevice.h>
#include <quorv/protocol.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

namespace {
constexpr int V4_CSUM_FEATURES = NETIF_F_IP_CSUM | NETIF_F_NO_CSUM | NETIF_F_HW_CSUM;

// Checks the IP header at data and steps over it: its length, or 0 when it is not there.
unsigned int pull_ip_header(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		return 0;
	unsigned int ihl = ip_hdr(skb)->ihl * 4u;
	if (ihl < sizeof(iphdr) || !pskb_may_pull(skb, ihl))
		return 0;
	skb_pull(skb, ihl);
	skb->transport_header = skb->data;
	return ihl;
}

// Replaces a 16-bit word the header checksum covers, keeping the checksum right.
void csum_replace16(__sum16 *sum, __be16 from, __be16 to)
{
	u32 s = (u16)~*sum;
	s = csum_add32(s, (u16)~from);
	s = csum_add32(s, to);
	*sum = csum_fold(s);
}
} // namespace

extern "C" {
int inet_gso_send_check(sk_buff *skb)
{
	if (!pull_ip_header(skb))
		return -EINVAL;
	const net_protocol *ops = inet_protos[ip_hdr(skb)->protocol];
	if (!ops || !ops->gso_send_check)
		return -EPROTONOSUPPORT;
	return ops->gso_send_check(skb);
}

sk_buff *inet_gso_segment(sk_buff *skb, int features)
{
	if (!(features & V4_CSUM_FEATURES))
		features &= ~NETIF_F_SG;
	if (skb_shinfo(skb)->gso_type & ~(SKB_GSO_TCPV4 | SKB_GSO_UDP | SKB_GSO_DODGY | SKB_GSO_TCP_ECN))
		return (sk_buff *)ERR_PTR(-EINVAL);
	if (!pull_ip_header(skb))
		return (sk_buff *)ERR_PTR(-EINVAL);
	const iphdr *iph = ip_hdr(skb);
	u8 proto = iph->protocol;
	u16 id = ntohs(iph->id);
	const net_protocol *ops = inet_protos[proto];
	if (!ops || !ops->gso_segment)
		return (sk_buff *)ERR_PTR(-EPROTONOSUPPORT);
	sk_buff *segs = ops->gso_segment(skb, features);
	if (IS_ERR_OR_NULL(segs))
		return segs;

	unsigned int offset = 0;
	for (sk_buff *seg = segs; seg; seg = seg->next) {
		iphdr *h = ip_hdr(seg);
		if (proto == IPPROTO_UDP) {
			// Fragments of one datagram: one identification, running offsets.
			h->id = htons(id);
			u16 frag = (u16)(offset >> 3);
			if (seg->next)
				frag |= IP_MF;
			h->frag_off = htons(frag);
			offset += seg->len - seg->mac_len - h->ihl * 4u;
		} else {
			h->id = htons(id++);
		}
		h->tot_len = htons((u16)(seg->len - seg->mac_len));
		h->check = 0;
		h->check = ip_fast_csum(h, h->ihl);
	}
	return segs;
}

sk_buff **inet_gro_receive(sk_buff **head, sk_buff *skb)
{
	sk_buff **pp = nullptr;
	int flush = 1;
	const iphdr *iph = (const iphdr *)skb_gro_header(skb, sizeof(iphdr));
	const net_protocol *ops = iph ? inet_protos[iph->protocol] : nullptr;
	if (!ops || !ops->gro_receive || *(const u8 *)iph != 0x45 || ip_fast_csum(iph, iph->ihl))
		goto out;

	flush = ntohs(iph->tot_len) != skb_gro_len(skb) || iph->frag_off != htons(IP_DF);
	for (sk_buff *p = *head; p; p = p->next) {
		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		const iphdr *iph2 = ip_hdr(p);
		if (iph->protocol != iph2->protocol || iph->tos != iph2->tos || iph->saddr != iph2->saddr ||
		    iph->daddr != iph2->daddr) {
			NAPI_GRO_CB(p)->same_flow = 0;
			continue;
		}
		// The next packet of a held run comes with the next identification.
		u16 expected = (u16)(ntohs(iph2->id) + NAPI_GRO_CB(p)->count);
		NAPI_GRO_CB(p)->flush |= iph->ttl != iph2->ttl || ntohs(iph->id) != expected || flush;
	}
	NAPI_GRO_CB(skb)->flush |= flush;
	skb_gro_pull(skb, sizeof(iphdr));
	skb->transport_header = skb->data + skb_gro_offset(skb);
	pp = ops->gro_receive(head, skb);
out:
	NAPI_GRO_CB(skb)->flush |= flush;
	return pp;
}

int inet_gro_complete(sk_buff *skb)
{
	iphdr *iph = ip_hdr(skb);
	__be16 newlen = htons((u16)(skb->len - (skb->network_header - skb->data)));
	csum_replace16(&iph->check, iph->tot_len, newlen);
	iph->tot_len = newlen;
	const net_protocol *ops = inet_protos[iph->protocol];
	if (WARN_ON(!ops || !ops->gro_complete))
		return -ENOSYS;
	return ops->gro_complete(skb);
}
}
