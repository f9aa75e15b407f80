// The IPv4 route cache: cached routes, the input and output lookups that make them, and the
// path data (MTU, redirects, identification) they carry.
#pragma once

#include <quorv/dst.h>
#include <quorv/flow.h>
#include <quorv/types.h>

struct net;
struct sock;
struct in_device;
struct inet_peer;
struct iphdr;
struct sk_buff;
struct netlink_callback;
struct nlmsghdr;

// rt_flags (the upper 16 bits also go out as netlink rtm_flags).
#define RTCF_NOTIFY 0x00010000
#define RTCF_REDIRECTED 0x00040000
#define RTCF_DOREDIRECT 0x01000000
#define RTCF_DIRECTSRC 0x04000000
#define RTCF_BROADCAST 0x10000000
#define RTCF_MULTICAST 0x20000000
#define RTCF_LOCAL 0x80000000

// The TOS bits that select a route, and the on-link bit an output key may add to them.
#define IPTOS_RT_MASK 0x1C
#define RTO_ONLINK 0x01

// 1: an output route refuses a source address that is not the host's own.
extern int ip_rt_src_check;

extern "C" {
struct rtable {
	union {
		dst_entry dst;
	} u;
	flowi fl;
	in_device *idev;
	int rt_genid;
	unsigned int rt_flags;
	u16 rt_type;
	__be32 rt_dst;
	__be32 rt_src;
	int rt_iif;
	__be32 rt_gateway;
	__be32 rt_spec_dst;
	inet_peer *peer;
};

extern dst_ops ipv4_dst_ops;

int ip_route_input(sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev);
int __ip_route_output_key(net *net, rtable **rp, const flowi *flp);
int ip_route_output_flow(net *net, rtable **rp, flowi *flp, sock *sk, int flags);
int ip_route_output_key(net *net, rtable **rp, flowi *flp);
void ip_rt_get_source(u8 *addr, rtable *rt);
void ip_rt_send_redirect(sk_buff *skb);
void ip_rt_redirect(__be32 old_gw, __be32 daddr, __be32 new_gw, __be32 saddr, net_device *dev);
unsigned short ip_rt_frag_needed(net *net, iphdr *iph, unsigned short new_mtu, net_device *dev);
void ip_rt_update_pmtu(dst_entry *dst, u32 mtu);
void rt_bind_peer(rtable *rt, int create);
void __ip_select_ident(iphdr *iph, dst_entry *dst, int more);
void ip_rt_multicast_event(in_device *in_dev);

// Flushing after a change of the tables; delay >= 0 also purges the entries at once.
void rt_cache_flush(net *net, int delay);
// The cached routes as a routing-netlink dump (requests with the cloned flag).
int ip_rt_dump(sk_buff *skb, netlink_callback *cb);
int ip_rt_init(void);
void ip_static_sysctl_init(void);

// Bytes and packets per route class, per CPU, counted by the receive path.
struct rt_acct {
	u32 o_bytes;
	u32 o_packets;
	u32 i_bytes;
	u32 i_packets;
};
extern rt_acct *ip_rt_acct;
// Routes that replace those the transform layer would have queued.
extern dst_ops ipv4_dst_blackhole_ops;
// The RTM_GETROUTE handler: one route resolved as asked and sent back to the asker.
int inet_rtm_getroute(sk_buff *in_skb, nlmsghdr *nlh, void *arg);
}

inline void ip_rt_put(rtable *rt)
{
	if (rt)
		dst_release(&rt->u.dst);
}

inline rtable *skb_rtable(const sk_buff *skb) { return (rtable *)skb_dst(skb); }

// The route of a connecting socket: a plain lookup first fills in a missing destination or
// source, then the socket's own lookup (which may sleep) is made.
inline int ip_route_connect(rtable **rp, __be32 dst, __be32 src, u32 tos, int oif, u8 protocol, __be16 sport,
			    __be16 dport, sock *sk, int flags, net *net, u32 mark, bool transparent)
{
	flowi fl = {};
	fl.oif = oif;
	fl.mark = mark;
	fl.fl4_dst = dst;
	fl.fl4_src = src;
	fl.fl4_tos = (u8)tos;
	fl.proto = protocol;
	fl.flags = transparent ? FLOWI_FLAG_ANYSRC : 0;
	fl.uli_u.ports.sport = sport;
	fl.uli_u.ports.dport = dport;
	if (!dst || !src) {
		int err = __ip_route_output_key(net, rp, &fl);
		if (err)
			return err;
		fl.fl4_dst = (*rp)->rt_dst;
		fl.fl4_src = (*rp)->rt_src;
		ip_rt_put(*rp);
		*rp = nullptr;
	}
	return ip_route_output_flow(net, rp, &fl, sk, flags);
}

// The route again when the connecting socket's ports changed after the first lookup.
inline int ip_route_newports(rtable **rp, u8 protocol, __be16 sport, __be16 dport, sock *sk, net *net)
{
	if (sport != (*rp)->fl.uli_u.ports.sport || dport != (*rp)->fl.uli_u.ports.dport) {
		flowi fl = (*rp)->fl;
		fl.uli_u.ports.sport = sport;
		fl.uli_u.ports.dport = dport;
		fl.proto = protocol;
		ip_rt_put(*rp);
		*rp = nullptr;
		return ip_route_output_flow(net, rp, &fl, sk, 0);
	}
	return 0;
}
