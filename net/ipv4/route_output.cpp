// Routes for locally generated flows when the cache has none: the source and device chosen
// from the key and the forwarding tables, local, broadcast, multicast and unicast entries, and
// the next hop's metrics copied into the entry.
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/igmp.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/mroute.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/ve.h>
#include <quorv/inetpeer.h>
#include <quorv/xfrm_dst.h>

#include "route_internal.h"

namespace {

// Fills the empty halves of the class tag.
void set_class_tag(rtable *rt, u32 tag)
{
	if (!(rt->u.dst.tclassid & 0xFFFF))
		rt->u.dst.tclassid |= tag & 0xFFFF;
	if (!(rt->u.dst.tclassid & 0xFFFF0000))
		rt->u.dst.tclassid |= tag & 0xFFFF0000;
}

int mkroute_output(rtable **result, fib_result *res, const flowi *fl, const flowi *oldflp,
		   net_device *dev_out, unsigned int flags)
{
	u32 tos = fl->fl4_tos & (IPTOS_RT_MASK | RTO_ONLINK);
	if (ipv4_is_loopback(fl->fl4_src) && !(dev_out->flags & IFF_LOOPBACK))
		return -EINVAL;
	if (fl->fl4_dst == htonl(INADDR_BROADCAST))
		res->type = RTN_BROADCAST;
	else if (ipv4_is_multicast(fl->fl4_dst))
		res->type = RTN_MULTICAST;
	else if (ipv4_is_zeronet(fl->fl4_dst))
		return -EINVAL;
	if (dev_out->flags & IFF_LOOPBACK)
		flags |= RTCF_LOCAL;

	in_device *in_dev = in_dev_get(dev_out);
	if (!in_dev)
		return -EINVAL;

	if (res->type == RTN_BROADCAST) {
		flags |= RTCF_BROADCAST | RTCF_LOCAL;
		if (res->fi) {
			fib_info_put(res->fi);
			res->fi = nullptr;
		}
	} else if (res->type == RTN_MULTICAST) {
		flags |= RTCF_MULTICAST | RTCF_LOCAL;
		if (!ip_check_mc(in_dev, oldflp->fl4_dst, oldflp->fl4_src, oldflp->proto))
			flags &= ~RTCF_LOCAL;
		// A default route serves multicast without its gateway.
		if (res->fi && res->prefixlen < 4) {
			fib_info_put(res->fi);
			res->fi = nullptr;
		}
	}

	auto *rth = (rtable *)dst_alloc(&ipv4_dst_ops);
	if (!rth) {
		in_dev_put(in_dev);
		return -ENOBUFS;
	}
	__atomic_store_n(&rth->u.dst.__refcnt.counter, 1, __ATOMIC_SEQ_CST);
	rth->u.dst.flags = DST_HOST;
	if (ipv4_devconf_get(in_dev, IPV4_DEVCONF_NOXFRM))
		rth->u.dst.flags |= DST_NOXFRM;
	if (ipv4_devconf_get(in_dev, IPV4_DEVCONF_NOPOLICY))
		rth->u.dst.flags |= DST_NOPOLICY;

	rth->fl.fl4_dst = oldflp->fl4_dst;
	rth->fl.fl4_tos = (u8)tos;
	rth->fl.fl4_src = oldflp->fl4_src;
	rth->fl.oif = oldflp->oif;
	rth->fl.mark = oldflp->mark;
	rth->fl.owner_env = get_exec_env();
	rth->rt_dst = fl->fl4_dst;
	rth->rt_src = fl->fl4_src;
	rth->rt_iif = oldflp->oif ? oldflp->oif : dev_out->ifindex;
	rth->u.dst.dev = dev_out;
	dev_hold(dev_out);
	rth->idev = in_dev_get(dev_out);
	rth->rt_gateway = fl->fl4_dst;
	rth->rt_spec_dst = fl->fl4_src;
	rth->u.dst.output = ip_output;
	rth->rt_genid = rt_genid(dev_net(dev_out));
	RT_CACHE_STAT_INC(out_slow_tot);

	if (flags & RTCF_LOCAL) {
		rth->u.dst.input = ip_local_deliver;
		rth->rt_spec_dst = fl->fl4_dst;
	}
	if (flags & (RTCF_BROADCAST | RTCF_MULTICAST)) {
		rth->rt_spec_dst = fl->fl4_src;
		if ((flags & RTCF_LOCAL) && !(dev_out->flags & IFF_LOOPBACK)) {
			rth->u.dst.output = ip_mc_output;
			RT_CACHE_STAT_INC(out_slow_mc);
		}
		if ((flags & RTCF_MULTICAST) && !ipv4_is_local_multicast(oldflp->fl4_dst) &&
		    in_dev_conf_and(in_dev, IPV4_DEVCONF_MC_FORWARDING)) {
			rth->u.dst.input = ip_mr_input;
			rth->u.dst.output = ip_mc_output;
		}
	}
	rt_set_nexthop(rth, res, 0);
	rth->rt_flags = flags;
	*result = rth;
	in_dev_put(in_dev);
	return 0;
}

int ip_mkroute_output(rtable **rp, fib_result *res, const flowi *fl, const flowi *oldflp,
		      net_device *dev_out, unsigned int flags)
{
	rtable *rth = nullptr;
	int err = mkroute_output(&rth, res, fl, oldflp, dev_out, flags);
	if (err == 0) {
		unsigned int hash = rt_hash(oldflp->fl4_dst, oldflp->fl4_src, oldflp->oif, rt_genid(dev_net(dev_out)));
		err = rt_intern_hash(hash, rth, rp, nullptr);
	}
	return err;
}

} // namespace

extern "C" {

void rt_set_nexthop(rtable *rt, fib_result *res, u32 itag)
{
	fib_info *fi = res->fi;
	u32 *m = rt->u.dst.metrics;
	if (fi) {
		fib_nh &nh = fib_res_nh(*res);
		if (nh.nh_gw && nh.nh_scope == RT_SCOPE_LINK)
			rt->rt_gateway = nh.nh_gw;
		memcpy(m, fi->fib_metrics, sizeof(rt->u.dst.metrics));
		if (fi->fib_metrics[RTAX_MTU - 1] == 0) {
			m[RTAX_MTU - 1] = rt->u.dst.dev->mtu;
			if ((m[RTAX_LOCK - 1] & (1u << RTAX_MTU)) && rt->rt_gateway != rt->rt_dst &&
			    rt->u.dst.dev->mtu > 576)
				m[RTAX_MTU - 1] = 576;
		}
		rt->u.dst.tclassid = nh.nh_tclassid;
	} else {
		m[RTAX_MTU - 1] = rt->u.dst.dev->mtu;
	}
	if (m[RTAX_HOPLIMIT - 1] == 0)
		m[RTAX_HOPLIMIT - 1] = sysctl_ip_default_ttl;
	if (m[RTAX_MTU - 1] > 0xFFF0)  // 65520
		m[RTAX_MTU - 1] = 0xFFF0;
	if (m[RTAX_ADVMSS - 1] == 0) {
		int mss = (int)rt->u.dst.dev->mtu - 40;
		m[RTAX_ADVMSS - 1] = (u32)(mss > ip_rt_min_advmss ? mss : ip_rt_min_advmss);
	}
	if (m[RTAX_ADVMSS - 1] > 65535 - 40)
		m[RTAX_ADVMSS - 1] = 65535 - 40;
	set_class_tag(rt, fib_rules_tclass(res));
	set_class_tag(rt, itag);
	rt->rt_type = res->type;
}

int ip_route_output_slow(net *net, rtable **rp, const flowi *oldflp)
{
	u32 tos = oldflp->fl4_tos & (IPTOS_RT_MASK | RTO_ONLINK);
	net_device *lo = net->loopback_dev;
	net_device *dev_out = nullptr;
	unsigned int flags = 0;
	int free_res = 0;
	fib_result res;
	flowi fl;
	int err;

	memset(&fl, 0, sizeof(fl));
	fl.oif = oldflp->oif;
	fl.mark = oldflp->mark;
	fl.fl4_dst = oldflp->fl4_dst;
	fl.fl4_src = oldflp->fl4_src;
	fl.fl4_tos = (u8)(tos & IPTOS_RT_MASK);
	fl.fl4_scope = (tos & RTO_ONLINK) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
	fl.iif = lo->ifindex;
	memset(&res, 0, sizeof(res));

	if (oldflp->fl4_src) {
		err = -EINVAL;
		if (ipv4_is_multicast(oldflp->fl4_src) || ipv4_is_lbcast(oldflp->fl4_src) ||
		    ipv4_is_zeronet(oldflp->fl4_src))
			goto out;
		// Multicast senders without an interface pick it by their source address.
		if (oldflp->oif == 0 && (ipv4_is_multicast(oldflp->fl4_dst) || oldflp->fl4_dst == htonl(INADDR_BROADCAST))) {
			dev_out = ip_dev_find(net, oldflp->fl4_src);
			if (!dev_out)
				goto out;
			fl.oif = dev_out->ifindex;
			goto make_route;
		}
		if (!(oldflp->flags & FLOWI_FLAG_ANYSRC) && ip_rt_src_check) {
			dev_out = ip_dev_find(net, oldflp->fl4_src);
			if (!dev_out)
				goto out;
			dev_put(dev_out);
			dev_out = nullptr;
		}
	}

	if (oldflp->oif) {
		dev_out = dev_get_by_index(net, oldflp->oif);
		err = -ENODEV;
		if (!dev_out)
			goto out;
		if (!__in_dev_get_rtnl(dev_out)) {
			dev_put(dev_out);
			goto out;
		}
		if (rt_local_multicast(oldflp->fl4_dst) || oldflp->fl4_dst == htonl(INADDR_BROADCAST)) {
			if (!fl.fl4_src)
				fl.fl4_src = inet_select_addr(dev_out, 0, RT_SCOPE_LINK);
			goto make_route;
		}
		if (!fl.fl4_src) {
			if (ipv4_is_multicast(oldflp->fl4_dst))
				fl.fl4_src = inet_select_addr(dev_out, 0, fl.fl4_scope);
			else if (!oldflp->fl4_dst)
				fl.fl4_src = inet_select_addr(dev_out, 0, RT_SCOPE_HOST);
		}
	}

	if (!fl.fl4_dst) {
		fl.fl4_dst = fl.fl4_src;
		if (!fl.fl4_dst)
			fl.fl4_dst = fl.fl4_src = htonl(INADDR_LOOPBACK);
		if (dev_out)
			dev_put(dev_out);
		dev_out = lo;
		dev_hold(dev_out);
		fl.oif = lo->ifindex;
		res.type = RTN_LOCAL;
		flags |= RTCF_LOCAL;
		goto make_route;
	}

	if (fib_lookup(net, &fl, &res)) {
		res.fi = nullptr;
		if (oldflp->oif) {
			// No route, but the caller named the device: the destination is taken as on link.
			if (fl.fl4_src == 0)
				fl.fl4_src = inet_select_addr(dev_out, 0, RT_SCOPE_LINK);
			res.type = RTN_UNICAST;
			goto make_route;
		}
		if (dev_out)
			dev_put(dev_out);
		err = -ENETUNREACH;
		goto out;
	}
	free_res = 1;

	if (res.type == RTN_LOCAL) {
		if (!fl.fl4_src)
			fl.fl4_src = fl.fl4_dst;
		if (dev_out)
			dev_put(dev_out);
		dev_out = lo;
		dev_hold(dev_out);
		fl.oif = dev_out->ifindex;
		if (res.fi)
			fib_info_put(res.fi);
		res.fi = nullptr;
		flags |= RTCF_LOCAL;
		goto make_route;
	}

	if (res.fi->fib_nhs > 1 && fl.oif == 0)
		fib_select_multipath(&fl, &res);
	else if (!res.prefixlen && res.type == RTN_UNICAST && !fl.oif)
		fib_select_default(net, &fl, &res);

	if (!fl.fl4_src)
		fl.fl4_src = fib_res_prefsrc(res);
	if (dev_out)
		dev_put(dev_out);
	dev_out = fib_res_nh(res).nh_dev;
	dev_hold(dev_out);
	fl.oif = dev_out->ifindex;

make_route:
	err = ip_mkroute_output(rp, &res, &fl, oldflp, dev_out, flags);
	if (free_res)
		fib_res_put(&res);
	if (dev_out)
		dev_put(dev_out);
out:
	return err;
}

namespace {

// A one-shot route that discards what it is given, standing in for a bundle whose states are
// still being negotiated.
int ipv4_dst_blackhole(net *net, rtable **rp)
{
	rtable *ort = *rp;
	auto *rt = static_cast<rtable *>(dst_alloc(&ipv4_dst_blackhole_ops));
	if (rt) {
		dst_entry *n = &rt->u.dst;
		__atomic_store_n(&n->__refcnt.counter, 1, __ATOMIC_SEQ_CST);
		n->__use = 1;
		n->input = dst_discard;
		n->output = dst_discard;
		memcpy(n->metrics, ort->u.dst.metrics, sizeof(n->metrics));
		n->dev = ort->u.dst.dev;
		if (n->dev)
			dev_hold(n->dev);
		rt->fl = ort->fl;
		rt->idev = ort->idev;
		if (rt->idev)
			in_dev_hold(rt->idev);
		rt->rt_genid = rt_genid(net);
		rt->rt_flags = ort->rt_flags;
		rt->rt_type = ort->rt_type;
		rt->rt_dst = ort->rt_dst;
		rt->rt_src = ort->rt_src;
		rt->rt_iif = ort->rt_iif;
		rt->rt_gateway = ort->rt_gateway;
		rt->rt_spec_dst = ort->rt_spec_dst;
		rt->peer = ort->peer;
		if (rt->peer)
			__atomic_add_fetch(&rt->peer->refcnt.counter, 1, __ATOMIC_SEQ_CST);
		dst_free(n);
	}
	dst_release(&ort->u.dst);
	*rp = rt;
	return rt ? 0 : -ENOMEM;
}

}  // namespace

int ip_route_output_flow(net *net, rtable **rp, flowi *flp, sock *sk, int flags)
{
	int err = __ip_route_output_key(net, rp, flp);
	if (err)
		return err;
	if (flp->proto) {
		if (!flp->fl4_src)
			flp->fl4_src = (*rp)->rt_src;
		if (!flp->fl4_dst)
			flp->fl4_dst = (*rp)->rt_dst;
		err = __xfrm_lookup(net, reinterpret_cast<dst_entry **>(rp), flp, sk, flags ? XFRM_LOOKUP_WAIT : 0);
		if (err == -EREMOTE)
			err = ipv4_dst_blackhole(net, rp);
		return err;
	}
	return 0;
}

int ip_route_output_key(net *net, rtable **rp, flowi *flp) { return ip_route_output_flow(net, rp, flp, nullptr, 0); }

void ip_rt_get_source(u8 *addr, rtable *rt)
{
	__be32 src;
	if (rt->fl.iif == 0) {
		src = rt->rt_src;
	} else {
		fib_result res;
		memset(&res, 0, sizeof(res));
		if (fib_lookup(dev_net(rt->u.dst.dev), &rt->fl, &res) == 0) {
			src = fib_res_prefsrc(res);
			fib_res_put(&res);
		} else {
			src = inet_select_addr(rt->u.dst.dev, rt->rt_gateway, RT_SCOPE_UNIVERSE);
		}
	}
	memcpy(addr, &src, 4);
}

} // extern "C"
