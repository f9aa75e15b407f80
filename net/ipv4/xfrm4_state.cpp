// The IPv4 half of the IPsec states: template selectors for acquires, the no-path-MTU flag,
// and the header fields a mode reads from the inner packet.
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/ip.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/skbuff.h>
#include <quorv/xfrm_dst.h>

#include "xfrm4.h"

namespace {

// Provides the IPv4 callbacks for IPsec states, gathered in xfrm4_state_afinfo and registered by
// xfrm4_state_init. For an acquire, __xfrm4_init_tempsel narrows a state to one flow and fills its
// identity from the template. On the packet side, input and output extraction share
// xfrm4_extract_header, which copies inner header fields into the control block for the mode to
// read.
constexpr u8 XFRM_STATE_NOPMTUDISC = 4;

int xfrm4_init_flags(xfrm_state *x)
{
	if (ipv4_config.no_pmtu_disc)
		x->props.flags |= XFRM_STATE_NOPMTUDISC;
	return 0;
}

void __xfrm4_init_tempsel(xfrm_state *x, flowi *fl, xfrm_tmpl *tmpl, xfrm_address_t *daddr,
			  xfrm_address_t *saddr)
{
	x->sel.daddr.a4 = fl->fl4_dst;
	x->sel.saddr.a4 = fl->fl4_src;
	x->sel.dport = xfrm_flowi_dport(fl);
	// Full port masks and 32-bit prefixes make the selector match this one flow and no
	// neighbouring address or port.
	x->sel.dport_mask = htons(0xffff);
	x->sel.sport = xfrm_flowi_sport(fl);
	x->sel.sport_mask = htons(0xffff);
	x->sel.family = AF_INET;
	x->sel.prefixlen_d = 32;
	x->sel.prefixlen_s = 32;
	x->sel.proto = fl->proto;
	x->sel.ifindex = fl->oif;
	x->id = tmpl->id;
	// The template may leave its end points at zero; the addresses passed in then stand in. This
	// has to follow the copy of the whole id, which would overwrite it.
	if (x->id.daddr.a4 == 0)
		x->id.daddr.a4 = daddr->a4;
	x->props.saddr = tmpl->saddr;
	if (x->props.saddr.a4 == 0)
		x->props.saddr.a4 = saddr->a4;
	x->props.mode = tmpl->mode;
	x->props.reqid = tmpl->reqid;
	x->props.family = AF_INET;
}

xfrm_state_afinfo xfrm4_state_afinfo;

}  // namespace

int xfrm4_extract_header(sk_buff *skb)
{
	iphdr *iph = ip_hdr(skb);
	xfrm_mode_skb_cb *cb = XFRM_MODE_SKB_CB(skb);
	cb->ihl = sizeof(iphdr);
	cb->id = iph->id;
	cb->frag_off = iph->frag_off;
	cb->tos = iph->tos;
	cb->ttl = iph->ttl;
	// The header length field counts 4-byte words, so a value of 6 means 24 bytes and leaves 4
	// bytes of options; cb->ihl above holds the fixed 20 bytes without them.
	cb->optlen = iph->ihl * 4 - sizeof(iphdr);
	cb->flow_lbl[0] = cb->flow_lbl[1] = cb->flow_lbl[2] = 0;
	return 0;
}

int xfrm4_extract_input(xfrm_state *, sk_buff *skb) { return xfrm4_extract_header(skb); }

void xfrm4_state_init(void)
{
	xfrm4_state_afinfo.family = AF_INET;
	xfrm4_state_afinfo.proto = 4;
	xfrm4_state_afinfo.eth_proto = htons(ETH_P_IP);
	xfrm4_state_afinfo.init_flags = xfrm4_init_flags;
	xfrm4_state_afinfo.init_tempsel = __xfrm4_init_tempsel;
	xfrm4_state_afinfo.output = xfrm4_output;
	xfrm4_state_afinfo.extract_input = xfrm4_extract_input;
	xfrm4_state_afinfo.extract_output = xfrm4_extract_output;
	xfrm4_state_afinfo.transport_finish = xfrm4_transport_finish;
	xfrm_state_register_afinfo(&xfrm4_state_afinfo);
}
