// IPv6's share of segmentation and receive merging: the fixed header and the extension headers
// in front of the transport are stepped over, the transport does the work, and each resulting
// packet gets its payload length (and, for UDP, its fragment offset) back.
#include <asm/checksum.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/gro.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_offload.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

namespace {

constexpr int V6_CSUM_FEATURES = NETIF_F_IPV6_CSUM | NETIF_F_NO_CSUM | NETIF_F_HW_CSUM;
constexpr int IPPROTO_UDP6 = 17;

const inet6_protocol *handler_of(int proto) { return rcu_dereference(inet6_protos[proto]); }

// Steps over the walkable extension headers at data: the next header behind them.
int ipv6_gso_pull_exthdrs(sk_buff *skb, int proto)
{
	for (;;) {
		if (proto != NEXTHDR_HOP) {
			const inet6_protocol *ops = handler_of(proto);
			if (!ops || !(ops->flags & INET6_PROTO_GSO_EXTHDR))
				break;
		}
		if (!pskb_may_pull(skb, 8))
			break;
		unsigned len = (((const ipv6_opt_hdr *)skb->data)->hdrlen + 1u) * 8;
		if (!pskb_may_pull(skb, len))
			break;
		proto = ((const ipv6_opt_hdr *)skb->data)->nexthdr;
		skb_pull(skb, len);
	}
	return proto;
}

// Checks the fixed header at data and steps over it and the extension headers behind it: the
// transport's number, or -1 when the header is not there.
int pull_headers(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(ipv6hdr)))
		return -1;
	int nexthdr = ipv6_hdr(skb)->nexthdr;
	skb_pull(skb, sizeof(ipv6hdr));
	int proto = ipv6_gso_pull_exthdrs(skb, nexthdr);
	skb->transport_header = skb->data;
	return proto;
}

// Numbers the UDP pieces as fragments of one datagram.
void set_fragment_offset(sk_buff *seg, unsigned offset)
{
	u8 *prevhdr;
	int unfrag = ip6_find_1stfragopt(seg, &prevhdr);
	auto *fh = (frag_hdr *)(seg->network_header + unfrag);
	u16 frag_off = (u16)offset;
	if (seg->next)
		frag_off |= IP6_MF;
	fh->frag_off = htons(frag_off);
}

}  // namespace

extern "C" {

int ipv6_gso_send_check(sk_buff *skb)
{
	int proto = pull_headers(skb);
	if (proto < 0)
		return -EINVAL;
	const inet6_protocol *ops = handler_of(proto);
	if (!ops || !ops->gso_send_check)
		return -EPROTONOSUPPORT;
	return ops->gso_send_check(skb);
}

sk_buff *ipv6_gso_segment(sk_buff *skb, int features)
{
	if (!(features & V6_CSUM_FEATURES))
		features &= ~NETIF_F_SG;
	if (skb_shinfo(skb)->gso_type & ~(SKB_GSO_UDP | SKB_GSO_DODGY | SKB_GSO_TCP_ECN | SKB_GSO_TCPV6))
		return (sk_buff *)ERR_PTR(-EINVAL);
	int proto = pull_headers(skb);
	if (proto < 0)
		return (sk_buff *)ERR_PTR(-EINVAL);
	const inet6_protocol *ops = handler_of(proto);
	if (!ops || !ops->gso_segment)
		return (sk_buff *)ERR_PTR(-EPROTONOSUPPORT);
	sk_buff *segs = ops->gso_segment(skb, features);
	if (IS_ERR_OR_NULL(segs))
		return segs;
	unsigned offset = 0;
	for (sk_buff *seg = segs; seg; seg = seg->next) {
		unsigned payload = seg->len - seg->mac_len - sizeof(ipv6hdr);
		ipv6_hdr(seg)->payload_len = htons((u16)payload);
		if (proto == IPPROTO_UDP6) {
			set_fragment_offset(seg, offset);
			offset += payload - sizeof(frag_hdr);
		}
	}
	return segs;
}

sk_buff **ipv6_gro_receive(sk_buff **head, sk_buff *skb)
{
	sk_buff **pp = nullptr;
	int flush = 1;
	auto *iph = (const ipv6hdr *)skb_gro_header(skb, sizeof(ipv6hdr));
	if (!iph)
		goto out;
	{
		skb_gro_pull(skb, sizeof(ipv6hdr));
		skb->transport_header = skb->data + skb_gro_offset(skb);
		flush += ntohs(iph->payload_len) != skb_gro_len(skb);
		int proto = iph->nexthdr;
		const inet6_protocol *ops = handler_of(proto);
		if (!ops || !ops->gro_receive) {
			// Extension headers first: walked in the linear part, then the data goes back.
			if (!pskb_may_pull(skb, skb_gro_offset(skb)))
				goto out;
			skb_pull(skb, skb_gro_offset(skb));
			proto = ipv6_gso_pull_exthdrs(skb, proto);
			skb_gro_pull(skb, (unsigned)(skb->data - skb->transport_header));
			skb->transport_header = skb->data;
			skb_push(skb, skb_gro_offset(skb));
			ops = handler_of(proto);
			if (!ops || !ops->gro_receive)
				goto out;
			iph = ipv6_hdr(skb);
		}
		NAPI_GRO_CB(skb)->proto = proto;
		flush--;
		unsigned nlen = (unsigned)(skb->transport_header - skb->network_header);
		for (sk_buff *p = *head; p; p = p->next) {
			if (!NAPI_GRO_CB(p)->same_flow)
				continue;
			const ipv6hdr *iph2 = ipv6_hdr(p);
			// Version, class and label; then next header, hop limit, addresses and options.
			if (nlen != (unsigned)(p->transport_header - p->network_header) || memcmp(iph, iph2, 4) ||
			    memcmp(&iph->nexthdr, &iph2->nexthdr, nlen - offsetof(ipv6hdr, nexthdr))) {
				NAPI_GRO_CB(p)->same_flow = 0;
				continue;
			}
			NAPI_GRO_CB(p)->flush |= flush;
		}
		NAPI_GRO_CB(skb)->flush |= flush;
		__wsum csum = skb->csum;
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->csum = csum_sub(skb->csum, csum_partial(iph, (int)nlen, 0));
		pp = ops->gro_receive(head, skb);
		skb->csum = csum;
	}
out:
	NAPI_GRO_CB(skb)->flush |= flush;
	return pp;
}

int ipv6_gro_complete(sk_buff *skb)
{
	ipv6hdr *iph = ipv6_hdr(skb);
	iph->payload_len = htons((u16)(skb->len - (skb->network_header - skb->data) - sizeof(ipv6hdr)));
	const inet6_protocol *ops = handler_of(NAPI_GRO_CB(skb)->proto);
	if (!ops || !ops->gro_complete) {
		printk(KERN_WARNING "IPv6: no merge completion for protocol %d (%s:%d)\n", NAPI_GRO_CB(skb)->proto,
		       __FILE__, __LINE__);
		return -ENOSYS;
	}
	return ops->gro_complete(skb);
}

}  // extern "C"
