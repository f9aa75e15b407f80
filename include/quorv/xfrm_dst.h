// A bundle entry: one destination entry per transformation, large enough for either family's
// route record, with what its validation compares.
#pragma once

#include <quorv/ip6_route.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/sock.h>
#include <quorv/xfrm.h>

extern "C" {
// Ties IPsec transformations to routes and packets: bundle entries, a counted list of the states a
// packet has passed, and typed views of the packet's control block. The union comes first, so the
// dst_entry and the whole xfrm_dst share one address. The inline checks at the end settle the
// common case from the namespace's policy counts and the route's flags, and call the full check
// only when those do not decide.
struct xfrm_dst {
	union {
		dst_entry dst;
		rtable rt;
		rt6_info rt6;
	} u;
	dst_entry *route;
	flowi *origin;
	xfrm_selector *partner;
	u32 genid;
	u32 route_mtu_cached;
	u32 child_mtu_cached;
	u32 route_cookie;
	u32 path_cookie;
};

struct sec_path {
	atomic_t refcnt;
	int len;
	xfrm_state *xvec[XFRM_MAX_DEPTH];
};

// Views of a packet's control block while IPsec works on it; the first 24 bytes stay the
// family's own parameters.
struct xfrm_skb_cb {
	u8 family_parm[24];
	// Both views cover the same eight bytes, but input holds the halves in network byte order and
	// output in host order. A value stored through one must not be read through the other.
	union {
		struct {
			__be32 low;
			__be32 hi;
		} input;
		struct {
			u32 low;
			u32 hi;
		} output;
	} seq;
};

struct xfrm_mode_skb_cb {
	u8 family_parm[24];
	__be16 id;
	__be16 frag_off;
	u8 ihl;
	u8 tos;
	u8 ttl;
	u8 protocol;
	u8 optlen;
	u8 flow_lbl[3];
};

struct xfrm_spi_skb_cb {
	u8 family_parm[24];
	// Offset 24 is also where seq lies in xfrm_skb_cb, so storing a sequence number overwrites
	// daddroff and family. Read them out before switching views.
	unsigned int daddroff;
	unsigned int family;
};

#define XFRM_LOOKUP_WAIT 1
#define XFRM_LOOKUP_ICMP 2

int __xfrm_lookup(net *net, dst_entry **dst_p, flowi *fl, sock *sk, int flags);
int xfrm_lookup(net *net, dst_entry **dst_p, flowi *fl, sock *sk, int flags);
int __xfrm_policy_check(sock *sk, int dir, sk_buff *skb, unsigned short family);
int __xfrm_route_forward(sk_buff *skb, unsigned short family);
int __xfrm_decode_session(sk_buff *skb, flowi *fl, unsigned int family, int reverse);
int xfrm_bundle_ok(xfrm_policy *pol, xfrm_dst *first, flowi *fl, int family, int strict);
void xfrm_dst_ifdown(dst_entry *dst, net_device *dev);
// Releases what an entry holds: its flow and selector copies, its route and its state.
void xfrm_dst_destroy(xfrm_dst *xdst);
void __xfrm_garbage_collect(net *net);
int xfrm_init_bundle_cache(void);
sec_path *secpath_dup(sec_path *src);
int xfrm_input(sk_buff *skb, int nexthdr, __be32 spi, int encap_type);
int xfrm_input_resume(sk_buff *skb, int nexthdr);
int xfrm_parse_spi(sk_buff *skb, u8 nexthdr, __be32 *spi, __be32 *seq);
int xfrm_prepare_input(xfrm_state *x, sk_buff *skb);
int xfrm_output(sk_buff *skb);
int xfrm_output_resume(sk_buff *skb, int err);
int xfrm_inner_extract_output(xfrm_state *x, sk_buff *skb);
int xfrm_secpath_init(void);
void __secpath_destroy(sec_path *sp);
}

inline xfrm_skb_cb *XFRM_SKB_CB(sk_buff *skb) { return reinterpret_cast<xfrm_skb_cb *>(skb->cb); }
inline xfrm_mode_skb_cb *XFRM_MODE_SKB_CB(sk_buff *skb) { return reinterpret_cast<xfrm_mode_skb_cb *>(skb->cb); }
inline xfrm_spi_skb_cb *XFRM_SPI_SKB_CB(sk_buff *skb) { return reinterpret_cast<xfrm_spi_skb_cb *>(skb->cb); }

inline void secpath_put(sec_path *sp)
{
	// The decrement and the test are one atomic step, so of several concurrent droppers exactly
	// one sees 0 and destroys the path.
	if (sp && __atomic_sub_fetch(&sp->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		__secpath_destroy(sp);
}

inline sec_path *secpath_get(sec_path *sp)
{
	// A null path passes through, and the return value lets a caller take and store the reference
	// in one expression.
	if (sp)
		__atomic_add_fetch(&sp->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	return sp;
}

// Reads the last filled slot, so the packet must carry a path with len of at least 1.
inline xfrm_state *xfrm_input_state(sk_buff *skb) { return skb->sp->xvec[skb->sp->len - 1]; }

// The per-socket slot a check reads and the inbound checks every protocol makes.
inline int xfrm_policy_check(sock *sk, int dir, sk_buff *skb, unsigned short family)
{
	net *ns = dev_net(skb->dev);
	// The reverse variants add a flag above the direction. With XFRM_POLICY_MAX at 3, direction 0
	// arrives as 4, and 4 & 3 restores 0 as the index; the unmasked dir still goes to the full
	// check.
	int ndir = dir & 3;
	// A socket with its own inbound policy needs the full check even when the namespace counts no
	// policies, so this comes before the short cuts.
	if (sk && sk->sk_policy[XFRM_POLICY_IN])
		return __xfrm_policy_check(sk, dir, skb, family);
	// Nonzero means accepted. A packet that carries a security path does not take the first short
	// cut even with no policies; only a route marked DST_NOPOLICY then spares it the full check.
	return (!ns->xfrm.policy_count[ndir] && !skb->sp) ||
	       (skb_dst(skb) && (skb_dst(skb)->flags & DST_NOPOLICY)) ||
	       __xfrm_policy_check(sk, dir, skb, family);
}

inline int xfrm_route_forward(sk_buff *skb, unsigned short family)
{
	net *ns = dev_net(skb->dev);
	// Once outbound policies exist the route's flags are read directly, so the packet must already
	// have its route attached.
	return !ns->xfrm.policy_count[XFRM_POLICY_OUT] || (skb_dst(skb)->flags & DST_NOXFRM) ||
	       __xfrm_route_forward(skb, family);
}

inline int xfrm4_policy_check(sock *sk, int dir, sk_buff *skb) { return xfrm_policy_check(sk, dir, skb, AF_INET); }
// The check for the flow coming back: an ICMP error about a packet this host sent.
inline int xfrm4_policy_check_reverse(sock *sk, int dir, sk_buff *skb)
{
	return xfrm_policy_check(sk, dir | (XFRM_POLICY_MAX + 1), skb, AF_INET);
}
inline int xfrm4_route_forward(sk_buff *skb) { return xfrm_route_forward(skb, AF_INET); }
inline int xfrm6_policy_check(sock *sk, int dir, sk_buff *skb) { return xfrm_policy_check(sk, dir, skb, AF_INET6); }
inline int xfrm6_policy_check_reverse(sock *sk, int dir, sk_buff *skb)
{
	return xfrm_policy_check(sk, dir | (XFRM_POLICY_MAX + 1), skb, AF_INET6);
}
inline int xfrm6_route_forward(sk_buff *skb) { return xfrm_route_forward(skb, AF_INET6); }
inline int xfrm_decode_session(sk_buff *skb, flowi *fl, unsigned int family)
{
	return __xfrm_decode_session(skb, fl, family, 0);
}
