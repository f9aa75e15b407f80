// Receiving through IPsec: the security path of a packet and the loop that finds each state by
// SPI, checks replay and lifetime, runs the transformation and its mode, and re-queues a
// decapsulated packet or hands a transport packet back to its family.
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/ip_steps.h>
#include <quorv/netdevice.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

#include "xfrm_internal.h"

namespace {

xfrm_mode *inner_mode_for(xfrm_state *x, int protocol)
{
	if (x->sel.family != 0)
		return x->inner_mode;
	bool own = (protocol == 4 && x->props.family == 2) || (protocol == 41 && x->props.family == 10);
	return own ? x->inner_mode : x->inner_mode_iaf;
}

int drop(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

}  // namespace

int xfrm_prepare_input(xfrm_state *x, sk_buff *skb)
{
	int err = x->outer_mode->afinfo->extract_input(x, skb);
	if (err)
		return err;
	xfrm_mode *inner = inner_mode_for(x, XFRM_MODE_SKB_CB(skb)->protocol);
	if (!inner)
		return -EAFNOSUPPORT;
	skb->protocol = inner->afinfo->eth_proto;
	return inner->input2(x, skb);
}

int xfrm_input(sk_buff *skb, int nexthdr, __be32 spi, int encap_type)
{
	net *net = dev_net(skb->dev);
	xfrm_state *x;
	xfrm_address_t *daddr;
	xfrm_mode *inner_mode = nullptr;
	unsigned int family;
	__be32 seq = 0;
	int decaps = 0;
	int async = 0;

	if (encap_type < 0) {
		async = 1;
		x = xfrm_input_state(skb);
		seq = XFRM_SKB_CB(skb)->seq.input.low;
		goto resume;
	}
	if (!skb->sp || __atomic_load_n(&skb->sp->refcnt.counter, __ATOMIC_SEQ_CST) != 1) {
		sec_path *sp = secpath_dup(skb->sp);
		if (!sp)
			return drop(skb);
		if (skb->sp)
			secpath_put(skb->sp);
		skb->sp = sp;
	}
	daddr = reinterpret_cast<xfrm_address_t *>(skb->network_header + XFRM_SPI_SKB_CB(skb)->daddroff);
	family = XFRM_SPI_SKB_CB(skb)->family;
	if (!spi && xfrm_parse_spi(skb, nexthdr, &spi, &seq) != 0)
		return drop(skb);

	do {
		if (skb->sp->len == XFRM_MAX_DEPTH)
			return drop(skb);
		x = xfrm_state_lookup(net, daddr, spi, nexthdr, family);
		if (!x) {
			xfrm_audit_state_notfound(skb, family, spi, seq);
			return drop(skb);
		}
		skb->sp->xvec[skb->sp->len++] = x;

		spin_lock(&x->lock);
		if (x->km.state != XFRM_STATE_VALID ||
		    (x->encap ? x->encap->encap_type : 0) != encap_type ||
		    (x->props.replay_window && xfrm_replay_check(x, skb, seq)) || xfrm_state_check_expire(x)) {
			spin_unlock(&x->lock);
			return drop(skb);
		}
		spin_unlock(&x->lock);

		XFRM_SKB_CB(skb)->seq.input.low = seq;
		nexthdr = x->type->input(x, skb);
		if (nexthdr == -EINPROGRESS)
			return 0;
	resume:
		spin_lock(&x->lock);
		if (nexthdr <= 0) {
			if (nexthdr == -EBADMSG) {
				xfrm_audit_state_icvfail(x, skb, x->type->proto);
				x->stats.integrity_failed++;
			}
			spin_unlock(&x->lock);
			return drop(skb);
		}
		// Only the first state comes through the encapsulation.
		encap_type = 0;
		if (x->props.replay_window)
			xfrm_replay_advance(x, seq);
		x->curlft.bytes += skb->len;
		x->curlft.packets++;
		spin_unlock(&x->lock);

		XFRM_MODE_SKB_CB(skb)->protocol = nexthdr;
		inner_mode = inner_mode_for(x, XFRM_MODE_SKB_CB(skb)->protocol);
		if (!inner_mode || inner_mode->input(x, skb))
			return drop(skb);
		if (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL) {
			decaps = 1;
			break;
		}
		family = x->outer_mode->afinfo->family;
		daddr = &x->id.daddr;
		int err = xfrm_parse_spi(skb, nexthdr, &spi, &seq);
		if (err < 0)
			return drop(skb);
		if (err > 0)
			break;
	} while (true);

	ip_nf_reset(skb);
	if (decaps) {
		skb_dst_drop(skb);
		netif_rx(skb);
		return 0;
	}
	return inner_mode->afinfo->transport_finish(skb, async);
}

int xfrm_input_resume(sk_buff *skb, int nexthdr) { return xfrm_input(skb, nexthdr, 0, -1); }
