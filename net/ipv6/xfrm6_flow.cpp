// The flow of an IPv6 packet as the policy lookups see it: addresses, then along the extension
// headers to the upper protocol, its ports, ICMPv6 type and code or Mobility Header type. A
// header whose bytes the packet lacks ends the walk with the addresses only.
#include <quorv/ipv6.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

#include "xfrm6.h"

namespace {

// The n bytes at offset off from the network header, linear; none when the packet is shorter.
const u8 *header_bytes(sk_buff *skb, unsigned int off, unsigned int n)
{
	long rel = (long)(skb->network_header - skb->data) + off;
	// Bytes before the data pointer were pulled already and sit in the linear area.
	if (rel + (long)n > 0 && !pskb_may_pull(skb, (unsigned int)(rel + n)))
		return nullptr;
	return skb->network_header + off;
}

bool ports_carried(u8 nexthdr)
{
	return nexthdr == 6 || nexthdr == 17 || nexthdr == 33 || nexthdr == 132 || nexthdr == 136;
}

// Reads the upper header's selector fields; false when its bytes are missing.
bool read_upper(sk_buff *skb, unsigned int off, u8 nexthdr, flowi *fl, int reverse)
{
	if (ports_carried(nexthdr)) {
		const u8 *p = header_bytes(skb, off, 4);
		if (!p)
			return false;
		memcpy(reverse ? &fl->uli_u.ports.dport : &fl->uli_u.ports.sport, p, 2);
		memcpy(reverse ? &fl->uli_u.ports.sport : &fl->uli_u.ports.dport, p + 2, 2);
	} else if (nexthdr == 58) {
		const u8 *p = header_bytes(skb, off, 2);
		if (!p)
			return false;
		fl->uli_u.icmpt.type = p[0];
		fl->uli_u.icmpt.code = p[1];
	} else if (nexthdr == 135) {
		const u8 *p = header_bytes(skb, off, 3);
		if (!p)
			return false;
		fl->uli_u.icmpt.type = p[2];
	}
	return true;
}

}  // namespace

void _decode_session6(sk_buff *skb, flowi *fl, int reverse)
{
	memset(fl, 0, sizeof(*fl));
	const ipv6hdr *hdr = ipv6_hdr(skb);
	memcpy(fl->nl_u.ip6_u.daddr, reverse ? &hdr->saddr : &hdr->daddr, 16);
	memcpy(fl->nl_u.ip6_u.saddr, reverse ? &hdr->daddr : &hdr->saddr, 16);

	unsigned int off = (unsigned int)(skb->transport_header - skb->network_header);
	u8 nexthdr = skb->network_header[IP6CB(skb)->nhoff];
	bool proto_only = false;
	while (header_bytes(skb, off, 1)) {
		switch (nexthdr) {
		case 0:
		case 43:
		case 60:
		case 44: {
			const u8 *p = header_bytes(skb, off, 2);
			if (!p)
				return;
			if (nexthdr == 44)
				proto_only = true;
			nexthdr = p[0];
			off += 8 + 8 * p[1];
			continue;
		}
		default:
			if (!proto_only && !read_upper(skb, off, nexthdr, fl, reverse))
				return;
			fl->proto = nexthdr;
			return;
		}
	}
}
