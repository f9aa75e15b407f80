// IPv6 packets entering IPsec: the receive entries into the common input loop, the return of a
// transport-mode packet to IPv6, and the states applied by address that the home-address
// option and the type-2 routing header ask for.
#include <quorv/byteorder.h>
#include <quorv/export.h>
#include <quorv/ipv6.h>
#include <quorv/netfilter.h>
#include <quorv/skbuff.h>
#include <quorv/xfrm_dst.h>

#include "xfrm6.h"

namespace {

// A security path the packet owns alone; false when memory is short.
bool own_secpath(sk_buff *skb)
{
	if (skb->sp && __atomic_load_n(&skb->sp->refcnt.counter, __ATOMIC_SEQ_CST) == 1)
		return true;
	sec_path *sp = secpath_dup(skb->sp);
	if (!sp)
		return false;
	if (skb->sp)
		secpath_put(skb->sp);
	skb->sp = sp;
	return true;
}

// The state the lookup by addresses finds, held, when it applies to this packet: only the exact
// pair's, or a wildcard one that accepts any sender.
xfrm_state *usable_state(net *net, sk_buff *skb, xfrm_address_t *daddr, xfrm_address_t *saddr, u8 proto,
			 bool exact)
{
	xfrm_state *x = xfrm_state_lookup_byaddr(net, daddr, saddr, proto, AF_INET6);
	if (!x)
		return nullptr;
	spin_lock(&x->lock);
	bool usable = (exact || (x->props.flags & XFRM_STATE_WILDRECV)) && x->km.state == XFRM_STATE_VALID &&
		      !xfrm_state_check_expire(x);
	spin_unlock(&x->lock);
	if (usable && x->type->input(x, skb) > 0)
		return x;
	xfrm_state_put(x);
	return nullptr;
}

}  // namespace

int xfrm6_rcv_spi(sk_buff *skb, int nexthdr, __be32 spi)
{
	XFRM_SPI_SKB_CB(skb)->family = AF_INET6;
	XFRM_SPI_SKB_CB(skb)->daddroff = offsetof(ipv6hdr, daddr);
	return xfrm_input(skb, nexthdr, spi, 0);
}
EXPORT_SYMBOL(xfrm6_rcv_spi);

int xfrm6_rcv(sk_buff *skb) { return xfrm6_rcv_spi(skb, skb->network_header[IP6CB(skb)->nhoff], 0); }

int xfrm6_transport_finish(sk_buff *skb, int)
{
	skb->network_header[IP6CB(skb)->nhoff] = XFRM_MODE_SKB_CB(skb)->protocol;
	ipv6_hdr(skb)->payload_len = htons(skb->len);
	skb_push(skb, skb->data - skb->network_header);
	NF_HOOK(NFPROTO_IPV6, NF_INET_PRE_ROUTING, skb, skb->dev, nullptr, ip6_rcv_finish);
	return -1;
}

int xfrm6_input_addr(sk_buff *skb, xfrm_address_t *daddr, xfrm_address_t *saddr, u8 proto)
{
	net *net = dev_net(skb->dev);
	if (!own_secpath(skb) || skb->sp->len >= XFRM_MAX_DEPTH - 1)
		return -1;
	xfrm_address_t any{};
	xfrm_address_t *pairs[3][2] = {{daddr, saddr}, {daddr, &any}, {&any, &any}};
	xfrm_state *x = nullptr;
	for (int i = 0; i < 3 && !x; i++)
		x = usable_state(net, skb, pairs[i][0], pairs[i][1], proto, i == 0);
	if (!x) {
		xfrm_audit_state_notfound_simple(skb, AF_INET6);
		return -1;
	}
	skb->sp->xvec[skb->sp->len++] = x;
	spin_lock(&x->lock);
	x->curlft.bytes += skb->len;
	x->curlft.packets++;
	spin_unlock(&x->lock);
	return 1;
}
