// Walking IPv6 extension headers without changing the packet: finding the upper-layer header
// and finding an option inside an options header. Both read only bytes the packet holds.
#include <quorv/byteorder.h>
#include <quorv/ipv6.h>
#include <quorv/skbuff.h>

extern "C" {

bool ipv6_ext_hdr(u8 nexthdr)
{
	return nexthdr == NEXTHDR_HOP || nexthdr == NEXTHDR_ROUTING || nexthdr == NEXTHDR_FRAGMENT ||
	       nexthdr == NEXTHDR_AUTH || nexthdr == NEXTHDR_NONE || nexthdr == NEXTHDR_DEST;
}

int ipv6_skip_exthdr(const sk_buff *skb, int start, u8 *nexthdrp)
{
	u8 nexthdr = *nexthdrp;
	int base = (int)(skb->network_header - skb->data);

	while (ipv6_ext_hdr(nexthdr)) {
		ipv6_opt_hdr hdr;
		int hdrlen;

		if (nexthdr == NEXTHDR_NONE)
			return -1;
		if (start < 0 || skb_copy_bits(skb, base + start, &hdr, sizeof(hdr)) < 0)
			return -1;
		if (nexthdr == NEXTHDR_FRAGMENT) {
			__be16 frag_off;
			if (skb_copy_bits(skb, base + start + 2, &frag_off, sizeof(frag_off)) < 0)
				return -1;
			// A later fragment: what follows is not a header.
			if (ntohs(frag_off) & ~0x7)
				break;
			hdrlen = 8;
		} else if (nexthdr == NEXTHDR_AUTH) {
			hdrlen = (hdr.hdrlen + 2) << 2;
		} else {
			hdrlen = (hdr.hdrlen + 1) << 3;
		}
		nexthdr = hdr.nexthdr;
		start += hdrlen;
	}
	*nexthdrp = nexthdr;
	return start;
}

int ipv6_find_tlv(sk_buff *skb, int offset, int type)
{
	const unsigned char *nh = skb->network_header;
	int packet_len = (int)(skb->tail - skb->network_header);

	if (offset < 0 || offset + 2 > packet_len)
		return -1;
	const auto *hdr = (const ipv6_opt_hdr *)(nh + offset);
	int len = (hdr->hdrlen + 1) << 3;
	if (offset + len > packet_len)
		return -1;

	offset += 2;
	len -= 2;
	while (len > 0) {
		int opttype = nh[offset];
		int optlen;

		if (opttype == IPV6_TLV_PAD0) {
			optlen = 1;
		} else {
			if (len < 2)
				return -1;
			optlen = nh[offset + 1] + 2;
			if (optlen > len)
				return -1;
		}
		// Only an option wholly inside the header is reported.
		if (opttype == type)
			return offset;
		offset += optlen;
		len -= optlen;
	}
	return -1;
}

}  // extern "C"
