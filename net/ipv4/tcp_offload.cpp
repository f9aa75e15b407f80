// TCP's share of segmentation and receive merging, shared by IPv4 and IPv6: a large segment
// becomes MSS-sized ones with their own sequence numbers, flags and checksums; received
// segments that continue one another in one flow become one large segment again.
#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/gro.h>
#include <quorv/kernel.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>
#include <quorv/tcp.h>

#include <stddef.h>

namespace {
// The pseudo-header sum a header holds counts the TCP length: swap in the segment's own, and
// complete the checksum in software when the device will not.
void fix_checksum(sk_buff *seg, tcphdr *th, unsigned int thlen, u16 oldlen)
{
	u16 newlen = (u16)(seg->len - (seg->transport_header - seg->data));
	u32 sum = csum_add32((u16)th->check, (u16)~htons(oldlen));
	sum = csum_add32(sum, htons(newlen));
	th->check = (__sum16)~csum_fold(sum);
	if (seg->ip_summed != CHECKSUM_PARTIAL)
		th->check = csum_fold(csum_partial(th, (int)thlen, seg->csum));
}

u32 header_word(const tcphdr *th, unsigned int offset)
{
	u32 w;
	memcpy(&w, (const u8 *)th + offset, sizeof(w));
	return w;
}

constexpr u8 FLAGS_MAY_DIFFER = TCPHDR_CWR | TCPHDR_FIN | TCPHDR_PSH;
constexpr u8 FLAGS_END_RUN = TCPHDR_URG | TCPHDR_PSH | TCPHDR_RST | TCPHDR_SYN | TCPHDR_FIN;
} // namespace

extern "C" {
sk_buff *tcp_tso_segment(sk_buff *skb, int features)
{
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return (sk_buff *)ERR_PTR(-EINVAL);
	unsigned int thlen = tcp_hdr(skb)->doff * 4u;
	if (thlen < sizeof(tcphdr) || !pskb_may_pull(skb, thlen))
		return (sk_buff *)ERR_PTR(-EINVAL);
	u16 oldlen = (u16)skb->len;
	skb_pull(skb, thlen);
	unsigned int mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return (sk_buff *)ERR_PTR(-EINVAL);

	if (skb_gso_ok(skb, features | NETIF_F_GSO_ROBUST)) {
		// The device segments it: only what an untrusted sender could get wrong is checked.
		int type = skb_shinfo(skb)->gso_type;
		if ((type & ~(SKB_GSO_TCPV4 | SKB_GSO_TCPV6 | SKB_GSO_TCP_ECN | SKB_GSO_DODGY)) ||
		    !(type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6)))
			return (sk_buff *)ERR_PTR(-EINVAL);
		skb_shinfo(skb)->gso_segs = (unsigned short)DIV_ROUND_UP(skb->len, mss);
		return nullptr;
	}

	sk_buff *segs = skb_segment(skb, features);
	if (IS_ERR(segs))
		return segs;
	u32 seq = ntohl(tcp_hdr(segs)->seq);
	for (sk_buff *seg = segs; seg; seg = seg->next) {
		tcphdr *th = tcp_hdr(seg);
		th->seq = htonl(seq);
		if (seg != segs)
			th->cwr = 0;
		if (seg->next)
			th->fin = th->psh = 0;
		fix_checksum(seg, th, thlen, oldlen);
		seq += mss;
	}
	return segs;
}

sk_buff **tcp_gro_receive(sk_buff **head, sk_buff *skb)
{
	sk_buff **pp = nullptr;
	sk_buff *p = nullptr;
	int flush = 1;
	unsigned int mss = 1, len = 0;
	u8 flags = 0;

	const tcphdr *th = (const tcphdr *)skb_gro_header(skb, sizeof(tcphdr));
	unsigned int thlen = th ? th->doff * 4u : 0;
	if (thlen < sizeof(tcphdr) || !(th = (const tcphdr *)skb_gro_header(skb, thlen)))
		goto out;
	skb_gro_pull(skb, thlen);
	len = skb_gro_len(skb);
	flags = tcp_flag_byte(th);

	for (; (p = *head); head = &p->next) {
		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		if (header_word(th, 0) != header_word(tcp_hdr(p), 0)) {
			NAPI_GRO_CB(p)->same_flow = 0;
			continue;
		}
		break;
	}
	if (p) {
		tcphdr *th2 = tcp_hdr(p);
		mss = skb_shinfo(p)->gso_size;
		flush = NAPI_GRO_CB(p)->flush || (flags & TCPHDR_CWR) ||
			((flags ^ tcp_flag_byte(th2)) & ~FLAGS_MAY_DIFFER) || th->ack_seq != th2->ack_seq;
		for (unsigned int i = sizeof(tcphdr); i < thlen; i += 4)
			flush |= header_word(th, i) != header_word(th2, i);
		// A segment without payload is not merged either: it may be a duplicate ACK.
		flush |= len - 1 >= mss;
		flush |= ntohl(th2->seq) + skb_gro_len(p) != ntohl(th->seq);
		if (flush || skb_gro_receive(head, skb)) {
			mss = 1;
		} else {
			p = *head;
			((u8 *)tcp_hdr(p))[13] |= flags & (TCPHDR_FIN | TCPHDR_PSH);
		}
	}
	flush = len < mss || (flags & FLAGS_END_RUN);
	if (p && (!NAPI_GRO_CB(skb)->same_flow || flush))
		pp = head;
out:
	NAPI_GRO_CB(skb)->flush |= flush;
	return pp;
}

int tcp_gro_complete(sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = offsetof(tcphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb_shinfo(skb)->gso_segs = (unsigned short)NAPI_GRO_CB(skb)->count;
	if (th->cwr)
		skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
	return 0;
}
}
