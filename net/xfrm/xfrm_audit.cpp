// The audit records of IPsec: policies and states added and deleted, replays, missing states
// and integrity failures, each with the addresses it concerns.
#include <quorv/byteorder.h>
#include <quorv/export.h>
#include <quorv/ip.h>
#include <quorv/ipv6.h>
#include <quorv/skbuff.h>
#include <quorv/sprintf.h>
#include <quorv/xfrm_dst.h>

#include "xfrm_internal.h"

namespace {

// A record's text, appended piece by piece; a full buffer truncates.
struct audit_buf {
	char text[512];
	size_t len = 0;
	template <typename... A>
	void add(const char *fmt, A... args)
	{
		if (len < sizeof(text))
			len += snprintf(text + len, sizeof(text) - len, fmt, args...);
	}
};

void add_selector_addrs(audit_buf *ab, const xfrm_selector *sel, unsigned short family)
{
	if (family == 2) {
		ab->add(" src=%pI4", &sel->saddr.a4);
		if (sel->prefixlen_s != 32)
			ab->add(" src_prefixlen=%d", sel->prefixlen_s);
		ab->add(" dst=%pI4", &sel->daddr.a4);
		if (sel->prefixlen_d != 32)
			ab->add(" dst_prefixlen=%d", sel->prefixlen_d);
	} else if (family == 10) {
		ab->add(" src=%pI6", sel->saddr.a6);
		if (sel->prefixlen_s != 128)
			ab->add(" src_prefixlen=%d", sel->prefixlen_s);
		ab->add(" dst=%pI6", sel->daddr.a6);
		if (sel->prefixlen_d != 128)
			ab->add(" dst_prefixlen=%d", sel->prefixlen_d);
	}
}

void add_state_info(audit_buf *ab, xfrm_state *x)
{
	if (x->props.family == 2)
		ab->add(" src=%pI4 dst=%pI4", &x->props.saddr.a4, &x->id.daddr.a4);
	else if (x->props.family == 10)
		ab->add(" src=%pI6 dst=%pI6", x->props.saddr.a6, x->id.daddr.a6);
	u32 spi = ntohl(x->id.spi);
	ab->add(" spi=%u(0x%x)", spi, spi);
}

void add_packet_addrs(audit_buf *ab, sk_buff *skb, u16 family)
{
	if (family == 2) {
		iphdr *iph = ip_hdr(skb);
		ab->add(" src=%pI4 dst=%pI4", &iph->saddr, &iph->daddr);
	} else if (family == 10) {
		ipv6hdr *ip6 = ipv6_hdr(skb);
		const u8 *fl = ip6->flow_lbl;
		ab->add(" src=%pI6 dst=%pI6 flowlbl=0x%x%02x%02x", &ip6->saddr, &ip6->daddr, fl[0] & 0x0f,
			fl[1], fl[2]);
	}
}

void audit_policy(const char *op, xfrm_policy *xp, int result, u32 auid, u32 ses)
{
	if (!xfrm_audit_enabled)
		return;
	audit_buf ab;
	ab.add("op=%s", op);
	ab.add(" auid=%u ses=%u", auid, ses);
	ab.add(" res=%u", static_cast<unsigned int>(result));
	add_selector_addrs(&ab, &xp->selector, xp->selector.family);
	xfrm_audit_log(ab.text);
}

void audit_state(const char *op, xfrm_state *x, int result, u32 auid, u32 ses)
{
	if (!xfrm_audit_enabled)
		return;
	audit_buf ab;
	ab.add("op=%s", op);
	ab.add(" auid=%u ses=%u", auid, ses);
	add_state_info(&ab, x);
	ab.add(" res=%u", static_cast<unsigned int>(result));
	xfrm_audit_log(ab.text);
}
EXPORT_SYMBOL(xfrm_audit_state_add);

void audit_packet(const char *op, sk_buff *skb, u16 family, bool with_spi, __be32 net_spi,
		  bool with_seq, __be32 net_seq)
{
	if (!xfrm_audit_enabled)
		return;
	audit_buf ab;
	ab.add("op=%s", op);
	add_packet_addrs(&ab, skb, family);
	u32 spi = ntohl(net_spi);
	if (with_spi)
		ab.add(" spi=%u(0x%x)", spi, spi);
	if (with_seq)
		ab.add(" seqno=%u", ntohl(net_seq));
	xfrm_audit_log(ab.text);
}

}  // namespace

void xfrm_audit_policy_add(xfrm_policy *xp, int result, u32 auid, u32 ses, u32)
{
	audit_policy("SPD-add", xp, result, auid, ses);
}

void xfrm_audit_policy_delete(xfrm_policy *xp, int result, u32 auid, u32 ses, u32)
{
	audit_policy("SPD-delete", xp, result, auid, ses);
}

void xfrm_audit_state_add(xfrm_state *x, int result, u32 auid, u32 ses, u32)
{
	audit_state("SAD-add", x, result, auid, ses);
}

void xfrm_audit_state_delete(xfrm_state *x, int result, u32 auid, u32 ses, u32)
{
	audit_state("SAD-delete", x, result, auid, ses);
}

void xfrm_audit_state_replay_overflow(xfrm_state *x, sk_buff *skb)
{
	audit_packet("SA-replay-overflow", skb, x->props.family, true, x->id.spi, false, 0);
}

void xfrm_audit_state_replay(xfrm_state *x, sk_buff *skb, __be32 net_seq)
{
	audit_packet("SA-replayed-pkt", skb, x->props.family, true, x->id.spi, true, net_seq);
}

void xfrm_audit_state_notfound_simple(sk_buff *skb, u16 family)
{
	audit_packet("SA-notfound", skb, family, false, 0, false, 0);
}

void xfrm_audit_state_notfound(sk_buff *skb, u16 family, __be32 net_spi, __be32 net_seq)
{
	audit_packet("SA-notfound", skb, family, true, net_spi, true, net_seq);
}

// The SPI and sequence number are the packet's own, where its protocol says where they are.
void xfrm_audit_state_icvfail(xfrm_state *x, sk_buff *skb, u8 proto)
{
	__be32 net_spi = 0, net_seq = 0;
	bool parsed = xfrm_parse_spi(skb, proto, &net_spi, &net_seq) == 0;
	audit_packet("SA-icv-failure", skb, x->props.family, parsed, net_spi, parsed, net_seq);
}
