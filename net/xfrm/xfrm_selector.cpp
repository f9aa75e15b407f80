// Whether a flow falls under a selector: address prefixes, ports (or ICMP type and code, or the
// Mobility Header type), protocol and output interface.
#include <quorv/byteorder.h>
#include <quorv/string.h>

#include "xfrm_internal.h"

namespace {

bool addr_match(const void *token1, const void *token2, int prefixlen)
{
	const __be32 *a1 = static_cast<const __be32 *>(token1);
	const __be32 *a2 = static_cast<const __be32 *>(token2);
	unsigned int pdw = prefixlen >> 5;
	unsigned int pbi = prefixlen & 0x1f;
	if (pdw && memcmp(a1, a2, pdw << 2))
		return false;
	if (pbi) {
		__be32 mask = htonl((0xffffffffu) << (32 - pbi));
		if ((a1[pdw] ^ a2[pdw]) & mask)
			return false;
	}
	return true;
}

bool ports_carried(u8 proto)
{
	return proto == 6 || proto == 17 || proto == 132 || proto == 136;
}

}  // namespace

__be16 xfrm_flowi_dport(const flowi *fl)
{
	if (ports_carried(fl->proto))
		return fl->uli_u.ports.dport;
	if (fl->proto == 1 || fl->proto == 58)
		return htons(fl->uli_u.icmpt.code);
	return 0;
}

__be16 xfrm_flowi_sport(const flowi *fl)
{
	if (ports_carried(fl->proto))
		return fl->uli_u.ports.sport;
	if (fl->proto == 1 || fl->proto == 58)
		return htons(fl->uli_u.icmpt.type);
	if (fl->proto == 135)
		return htons(fl->uli_u.icmpt.type);
	return 0;
}

xfrm_address_t *xfrm_flowi_daddr(flowi *fl, unsigned short family)
{
	if (family == 2)
		return reinterpret_cast<xfrm_address_t *>(&fl->nl_u.ip4_u.daddr);
	if (family == 10)
		return reinterpret_cast<xfrm_address_t *>(fl->nl_u.ip6_u.daddr);
	return nullptr;
}

xfrm_address_t *xfrm_flowi_saddr(flowi *fl, unsigned short family)
{
	if (family == 2)
		return reinterpret_cast<xfrm_address_t *>(&fl->nl_u.ip4_u.saddr);
	if (family == 10)
		return reinterpret_cast<xfrm_address_t *>(fl->nl_u.ip6_u.saddr);
	return nullptr;
}

int xfrm_selector_match(const xfrm_selector *sel, const flowi *fl, unsigned short family)
{
	const void *d, *s;
	if (family == 2) {
		d = &fl->nl_u.ip4_u.daddr;
		s = &fl->nl_u.ip4_u.saddr;
	} else if (family == 10) {
		d = fl->nl_u.ip6_u.daddr;
		s = fl->nl_u.ip6_u.saddr;
	} else {
		return 0;
	}
	if (!addr_match(d, &sel->daddr, sel->prefixlen_d) || !addr_match(s, &sel->saddr, sel->prefixlen_s))
		return 0;
	if ((xfrm_flowi_dport(fl) ^ sel->dport) & sel->dport_mask)
		return 0;
	if ((xfrm_flowi_sport(fl) ^ sel->sport) & sel->sport_mask)
		return 0;
	if (sel->proto && sel->proto != fl->proto)
		return 0;
	return !sel->ifindex || sel->ifindex == fl->oif;
}
