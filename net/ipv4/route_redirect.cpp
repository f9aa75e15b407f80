// ICMP redirects: sending them to hosts that route through us back out of the same link, with
// exponential back-off and silence, and accepting them from our gateways, which replaces the
// cached output routes with redirected copies.
#include <quorv/arp.h>
#include <quorv/errno.h>
#include <quorv/icmp.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include "route_internal.h"

namespace {

void redirect_rejected(in_device *in_dev, __be32 old_gw, __be32 daddr, __be32 new_gw, __be32 saddr,
		       net_device *dev)
{
	if (in_dev_conf_or(in_dev, IPV4_DEVCONF_LOG_MARTIANS) && net_ratelimit())
		printk(KERN_INFO "Redirect from %pI4 on %s about %pI4 ignored.\n"
				 "  Advised path = %pI4 -> %pI4\n",
		       &old_gw, dev->name, &new_gw, &saddr, &daddr);
}

// Whether redirects from this device are believed at all.
bool accepts_redirects(const in_device *in_dev)
{
	if (ipv4_devconf_get(in_dev, IPV4_DEVCONF_FORWARDING))
		return in_dev_conf_and(in_dev, IPV4_DEVCONF_ACCEPT_REDIRECTS);
	return in_dev_conf_or(in_dev, IPV4_DEVCONF_ACCEPT_REDIRECTS);
}

// The redirected copy of rth: a new entry through new_gw, or null (no memory, or the new
// gateway's neighbour not valid yet).
rtable *redirected_copy(rtable *rth, __be32 new_gw)
{
	auto *rt = (rtable *)dst_alloc(&ipv4_dst_ops);
	if (!rt)
		return nullptr;
	// Everything but the destination core's own fields is copied, then those are set anew.
	dst_ops *ops = rt->u.dst.ops;
	*rt = *rth;
	rt->u.dst.ops = ops;
	__atomic_store_n(&rt->u.dst.__refcnt.counter, 1, __ATOMIC_SEQ_CST);
	rt->u.dst.__use = 1;
	rt->u.dst.child = nullptr;
	rt->u.dst.next = nullptr;
	if (rt->u.dst.dev)
		dev_hold(rt->u.dst.dev);
	if (rt->idev)
		in_dev_hold(rt->idev);
	rt->u.dst.obsolete = 0;
	rt->u.dst.lastuse = jiffies;
	rt->u.dst.path = &rt->u.dst;
	rt->u.dst.neighbour = nullptr;
	rt->u.dst.hh = nullptr;
	rt->u.dst.xfrm = nullptr;
	rt->rt_genid = rt_genid(dev_net(rt->u.dst.dev));
	rt->fl.owner_env = get_exec_env();
	rt->rt_flags |= RTCF_REDIRECTED;
	rt->rt_gateway = new_gw;
	if (rt->peer)
		__atomic_add_fetch(&rt->peer->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	return rt;
}

} // namespace

extern "C" {

void ip_rt_send_redirect(sk_buff *skb)
{
	auto *rt = skb_rtable(skb);
	in_device *in_dev = in_dev_get(rt->u.dst.dev);
	if (!in_dev)
		return;
	if (!in_dev_conf_or(in_dev, IPV4_DEVCONF_SEND_REDIRECTS)) {
		in_dev_put(in_dev);
		return;
	}
	dst_entry *dst = &rt->u.dst;
	// rate_tokens counts the redirects sent, rate_last stamps the last one.
	if (time_after(jiffies, dst->rate_last + ip_rt_redirect_silence))
		dst->rate_tokens = 0;
	if (dst->rate_tokens >= (unsigned int)ip_rt_redirect_number) {
		// The host ignores us: stay silent while it keeps sending.
		dst->rate_last = jiffies;
	} else if (dst->rate_tokens == 0 ||
		   time_after(jiffies, dst->rate_last + ((unsigned long)ip_rt_redirect_load << dst->rate_tokens))) {
		icmp_send(skb, ICMP_REDIRECT, 1, rt->rt_gateway);  // redirect for the host
		dst->rate_last = jiffies;
		++dst->rate_tokens;
		if (dst->rate_tokens == (unsigned int)ip_rt_redirect_number &&
		    in_dev_conf_or(in_dev, IPV4_DEVCONF_LOG_MARTIANS) && net_ratelimit())
			printk(KERN_WARNING "host %pI4/if%d ignores redirects for %pI4 to %pI4.\n", &rt->rt_src,
			       rt->rt_iif, &rt->rt_dst, &rt->rt_gateway);
	}
	in_dev_put(in_dev);
}

void ip_rt_redirect(__be32 old_gw, __be32 daddr, __be32 new_gw, __be32 saddr, net_device *dev)
{
	in_device *in_dev = in_dev_get(dev);
	net *net = dev_net(dev);
	if (!in_dev)
		return;

	if (new_gw == old_gw || !accepts_redirects(in_dev) || ipv4_is_multicast(new_gw) ||
	    ipv4_is_lbcast(new_gw) || ipv4_is_zeronet(new_gw) || !rt_caching(net))
		goto reject;
	if (!in_dev_conf_or(in_dev, IPV4_DEVCONF_SHARED_MEDIA)) {
		if (!inet_addr_onlink(in_dev, new_gw, old_gw))
			goto reject;
		if (in_dev_conf_or(in_dev, IPV4_DEVCONF_SECURE_REDIRECTS) && ip_fib_check_default(new_gw, dev))
			goto reject;
	} else if (inet_addr_type(net, new_gw) != RTN_UNICAST) {
		goto reject;
	}

	{
		__be32 skeys[2] = {saddr, 0};
		int ikeys[2] = {dev->ifindex, 0};
		for (int i = 0; i < 2; i++) {
			for (int k = 0; k < 2; k++) {
				unsigned int hash = rt_hash(daddr, skeys[i], ikeys[k], rt_genid(net));
				local_bh_disable();
				rcu_read_lock();
				for (rtable *rth = rcu_dereference(rt_hash_table[hash].chain); rth;
				     rth = rt_next_rcu(rth)) {
					if (rth->fl.fl4_dst != daddr || rth->fl.fl4_src != skeys[i] ||
					    rth->fl.oif != ikeys[k] || rth->fl.iif != 0 || rt_is_expired(rth) ||
					    dev_net(rth->u.dst.dev) != net)
						continue;
					if (rth->rt_dst != daddr || rth->rt_src != saddr || rth->u.dst.error ||
					    rth->rt_gateway != old_gw || rth->u.dst.dev != dev)
						break;
					dst_hold(&rth->u.dst);
					rtable *rt = redirected_copy(rth, new_gw);
					if (!rt) {
						ip_rt_put(rth);
						rcu_read_unlock();
						local_bh_enable();
						goto out;
					}
					if (rth->u.dst.neighbour)
						neigh_confirm(rth->u.dst.neighbour);
					if (arp_bind_neighbour(&rt->u.dst) || !rt->u.dst.neighbour ||
					    !(rt->u.dst.neighbour->nud_state & NUD_VALID)) {
						// Not yet resolved: ask, and wait for the next redirect.
						if (rt->u.dst.neighbour)
							neigh_event_send(rt->u.dst.neighbour, nullptr);
						ip_rt_put(rth);
						rt_drop(rt);
						break;
					}
					netevent_redirect netevent = {&rth->u.dst, &rt->u.dst};
					call_netevent_notifiers(NETEVENT_REDIRECT, &netevent);
					rt_del(hash, rth);
					if (!rt_intern_hash(hash, rt, &rt, nullptr))
						ip_rt_put(rt);
					break;
				}
				rcu_read_unlock();
				local_bh_enable();
			}
		}
	}
out:
	in_dev_put(in_dev);
	return;

reject:
	redirect_rejected(in_dev, old_gw, daddr, new_gw, saddr, dev);
	in_dev_put(in_dev);
}

} // extern "C"
