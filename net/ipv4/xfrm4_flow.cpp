// The flow of an IPv4 packet as the policy lookups see it: addresses, protocol, and ports,
// ICMP type and code, or the SPI of an IPsec header when those bytes are there.
#include <quorv/byteorder.h>
#include <quorv/ip.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

#include "xfrm4.h"

namespace {

// The bytes at xprth are readable up to n past it; the pull may move the data.
bool transport_bytes(sk_buff *skb, u8 **xprth, int n)
{
	int off = *xprth - skb->data;
	// Bytes before the data pointer were pulled already and sit in the linear area.
	if (off + n <= 0)
		return true;
	if (!pskb_may_pull(skb, off + n))
		return false;
	*xprth = skb->data + off;
	return true;
}

}  // namespace

void _decode_session4(sk_buff *skb, flowi *fl, int reverse)
{
	iphdr *iph = ip_hdr(skb);
	u8 *xprth = skb->network_header + iph->ihl * 4;
	memset(fl, 0, sizeof(*fl));
	if (!(iph->frag_off & htons(IP_MF | IP_OFFSET))) {
		switch (iph->protocol) {
		case 17:
		case 136:
		case 6:
		case 132:
		case 33:
			if (transport_bytes(skb, &xprth, 4)) {
				auto *ports = reinterpret_cast<__be16 *>(xprth);
				fl->uli_u.ports.sport = ports[!!reverse];
				fl->uli_u.ports.dport = ports[!reverse];
			}
			break;
		case 1:
			if (transport_bytes(skb, &xprth, 2)) {
				fl->uli_u.icmpt.type = xprth[0];
				fl->uli_u.icmpt.code = xprth[1];
			}
			break;
		// The SPI and CPI are read only when the header holds them: a short packet keeps 0.
		case 50:
			if (transport_bytes(skb, &xprth, 4))
				memcpy(&fl->uli_u.spi, xprth, 4);
			break;
		case 51:
			if (transport_bytes(skb, &xprth, 8))
				memcpy(&fl->uli_u.spi, xprth + 4, 4);
			break;
		case 108:
			if (transport_bytes(skb, &xprth, 4)) {
				__be16 cpi;
				memcpy(&cpi, xprth + 2, 2);
				fl->uli_u.spi = htonl(ntohs(cpi));
			}
			break;
		default:
			fl->uli_u.spi = 0;
			break;
		}
	}
	iph = ip_hdr(skb);
	fl->proto = iph->protocol;
	fl->fl4_dst = reverse ? iph->saddr : iph->daddr;
	fl->fl4_src = reverse ? iph->daddr : iph->saddr;
	fl->fl4_tos = iph->tos;
}
