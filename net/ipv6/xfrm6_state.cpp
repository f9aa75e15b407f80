// The IPv6 half of the IPsec states: template selectors for acquires, the order in which an
// IPv6 packet takes its transformations, and the header fields a mode reads from the packet.
#include <quorv/byteorder.h>
#include <quorv/ipv6.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

#include "xfrm6.h"

namespace {

// Fills the IPv6 slot of the xfrm state layer: xfrm6_state_init puts the callbacks into one static
// table and registers it, and xfrm6_state_fini withdraws the same table. The selector callback
// turns a flow and a template into the identity of a new state. The two sort callbacks share one
// sorting template and differ in the class function and class count they pass. The header callback
// copies IPv6 fields into the packet's control block.
void __xfrm6_init_tempsel(xfrm_state *x, flowi *fl, xfrm_tmpl *tmpl, xfrm_address_t *daddr,
			  xfrm_address_t *saddr)
{
	memcpy(&x->sel.daddr, fl->nl_u.ip6_u.daddr, 16);
	memcpy(&x->sel.saddr, fl->nl_u.ip6_u.saddr, 16);
	x->sel.dport = xfrm_flowi_dport(fl);
	// Full port masks and the /128 prefixes below confine the selector to this one flow.
	x->sel.dport_mask = htons(0xffff);
	x->sel.sport = xfrm_flowi_sport(fl);
	x->sel.sport_mask = htons(0xffff);
	x->sel.family = AF_INET6;
	x->sel.prefixlen_d = 128;
	x->sel.prefixlen_s = 128;
	x->sel.proto = fl->proto;
	x->sel.ifindex = fl->oif;
	x->id = tmpl->id;
	// An unspecified address in the template is filled from the caller's; the source address below
	// follows the same rule.
	if (xfrm_addr_any(&x->id.daddr, AF_INET6))
		x->id.daddr = *daddr;
	x->props.saddr = tmpl->saddr;
	if (xfrm_addr_any(&x->props.saddr, AF_INET6))
		x->props.saddr = *saddr;
	x->props.mode = tmpl->mode;
	x->props.reqid = tmpl->reqid;
	x->props.family = AF_INET6;
}

// Lower classes come first in the output. AH in transport mode (protocol 51) is held back to 3,
// behind route optimization and ahead of the tunnels.
int state_class(const xfrm_state *x)
{
	switch (x->props.mode) {
	case XFRM_MODE_TRANSPORT:
		return x->id.proto == 51 ? 3 : 1;
	case XFRM_MODE_ROUTEOPTIMIZATION:
	case XFRM_MODE_IN_TRIGGER:
		return 2;
	case XFRM_MODE_TUNNEL:
	case XFRM_MODE_BEET:
		return 4;
	default:
		return 5;
	}
}

// Templates are not split by protocol, so four classes suffice; the highest must equal the count
// __xfrm6_tmpl_sort passes.
int tmpl_class(const xfrm_tmpl *t)
{
	switch (t->mode) {
	case XFRM_MODE_TRANSPORT:
		return 1;
	case XFRM_MODE_ROUTEOPTIMIZATION:
	case XFRM_MODE_IN_TRIGGER:
		return 2;
	case XFRM_MODE_TUNNEL:
	case XFRM_MODE_BEET:
		return 3;
	default:
		return 4;
	}
}

// A stable counting sort by class that empties the source.
template <typename T>
void sort_by_class(T **dst, T **src, int n, int classes, int (*class_of)(const T *))
{
	// Each pass collects one class in source order: classes 4, 1, 3, 1 come out as 1, 1, 3, 4,
	// with the two 1s in their old order.
	int j = 0;
	for (int c = 1; c <= classes; c++)
		for (int i = 0; i < n; i++)
			if (src[i] && class_of(src[i]) == c) {
				dst[j++] = src[i];
				src[i] = nullptr;
			}
}

xfrm_state_afinfo xfrm6_state_afinfo;

}  // namespace

int __xfrm6_state_sort(xfrm_state **dst, xfrm_state **src, int n)
{
	sort_by_class(dst, src, n, 5, state_class);
	return 0;
}

int __xfrm6_tmpl_sort(xfrm_tmpl **dst, xfrm_tmpl **src, int n)
{
	sort_by_class(dst, src, n, 4, tmpl_class);
	return 0;
}

int xfrm6_extract_header(sk_buff *skb)
{
	const ipv6hdr *iph = ipv6_hdr(skb);
	xfrm_mode_skb_cb *cb = XFRM_MODE_SKB_CB(skb);
	cb->ihl = sizeof(ipv6hdr);
	cb->id = 0;
	cb->frag_off = htons(0x4000);
	// The traffic class straddles the first two bytes, after the 4-bit version: 0x6B 0x80 reads as
	// 0x6B80, shifts to 0x6B8 and is masked to 0xB8.
	cb->tos = (u8)((ntohs(*reinterpret_cast<const __be16 *>(iph)) >> 4) & 0xff);
	cb->ttl = iph->hop_limit;
	cb->optlen = 0;
	memcpy(cb->flow_lbl, iph->flow_lbl, 3);
	return 0;
}

int xfrm6_extract_input(xfrm_state *, sk_buff *skb) { return xfrm6_extract_header(skb); }

int xfrm6_state_init(void)
{
	xfrm6_state_afinfo.family = AF_INET6;
	xfrm6_state_afinfo.proto = 41;
	xfrm6_state_afinfo.eth_proto = htons(ETH_P_IPV6);
	xfrm6_state_afinfo.init_tempsel = __xfrm6_init_tempsel;
	xfrm6_state_afinfo.tmpl_sort = __xfrm6_tmpl_sort;
	xfrm6_state_afinfo.state_sort = __xfrm6_state_sort;
	xfrm6_state_afinfo.output = xfrm6_output;
	xfrm6_state_afinfo.extract_input = xfrm6_extract_input;
	xfrm6_state_afinfo.extract_output = xfrm6_extract_output;
	xfrm6_state_afinfo.transport_finish = xfrm6_transport_finish;
	return xfrm_state_register_afinfo(&xfrm6_state_afinfo);
}

void xfrm6_state_fini(void) { xfrm_state_unregister_afinfo(&xfrm6_state_afinfo); }
