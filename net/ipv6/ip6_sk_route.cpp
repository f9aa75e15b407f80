// The routes sockets send by: a lookup that also chooses the flow's source, and for a socket
// its cached route while that still fits the flow.
#include <quorv/addrconf.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/inet_sock.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_sock.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sock.h>
#include <quorv/string.h>

namespace {

in6_addr *flow_daddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.daddr; }
in6_addr *flow_saddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.saddr; }

// The cached route no longer answers for addr: it is not the host route to it and addr is not
// the address the socket cached it for.
bool key_differs(const rt6key *key, const in6_addr *addr, const in6_addr *cache)
{
	return (key->plen != 128 || !ipv6_addr_equal(addr, &key->addr)) && (!cache || !ipv6_addr_equal(addr, cache));
}

dst_entry *sk_route_check(sock *sk, dst_entry *dst, flowi *fl)
{
	if (!dst)
		return nullptr;
	auto *rt = (rt6_info *)dst;
	ipv6_pinfo *np = inet6_sk(sk);
	if (key_differs(&rt->rt6i_dst, flow_daddr(fl), np->daddr_cache) ||
	    key_differs(&rt->rt6i_src, flow_saddr(fl), np->saddr_cache) || (fl->oif && fl->oif != dst->dev->ifindex)) {
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

// A neighbour not yet known to be reachable from an optimistic source: the default router
// is asked instead.
bool send_to_router(net *net, dst_entry *dst, flowi *fl)
{
	if (!dst->neighbour || (dst->neighbour->nud_state & NUD_VALID))
		return false;
	inet6_ifaddr *ifp = ipv6_get_ifaddr(net, flow_saddr(fl), dst->dev, 1);
	bool optimistic = ifp && (ifp->flags & IFA_F_OPTIMISTIC);
	if (ifp)
		in6_ifa_put(ifp);
	return optimistic;
}

int ip6_dst_lookup_tail(sock *sk, dst_entry **dst, flowi *fl)
{
	net *net = sk ? sock_net(sk) : &init_net;
	int err;
	if (!*dst)
		*dst = ip6_route_output(net, sk, fl);
	err = (*dst)->error;
	if (err)
		goto out_err_release;
	if (ipv6_addr_any(flow_saddr(fl))) {
		inet6_dev *idev = ip6_dst_idev(*dst);
		err = ipv6_dev_get_saddr(net, idev ? idev->dev : nullptr, flow_daddr(fl), sk ? inet6_sk(sk)->srcprefs : 0,
					 flow_saddr(fl));
		if (err)
			goto out_err_release;
	}
	if (send_to_router(net, *dst, fl)) {
		dst_release(*dst);
		flowi fl_gw = *fl;
		memset(fl_gw.nl_u.ip6_u.daddr, 0, 16);
		*dst = ip6_route_output(net, sk, &fl_gw);
		err = (*dst)->error;
		if (err)
			goto out_err_release;
	}
	return 0;

out_err_release:
	if (err == -ENETUNREACH)
		IP6_INC_STATS_BH(net, nullptr, IPSTATS_MIB_OUTNOROUTES);
	dst_release(*dst);
	*dst = nullptr;
	return err;
}

}  // namespace

extern "C" {

int ip6_dst_lookup(sock *sk, dst_entry **dst, flowi *fl)
{
	*dst = nullptr;
	return ip6_dst_lookup_tail(sk, dst, fl);
}

int ip6_sk_dst_lookup(sock *sk, dst_entry **dst, flowi *fl)
{
	*dst = nullptr;
	if (sk) {
		*dst = sk_dst_check(sk, inet6_sk(sk)->dst_cookie);
		*dst = sk_route_check(sk, *dst, fl);
	}
	return ip6_dst_lookup_tail(sk, dst, fl);
}

}  // extern "C"
