// What IPv4 routes do as destination entries: their operation tables, path-MTU learning from
// ICMP and from sockets, expiry times, negative advice, link failure and devices going away.
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/icmp.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/neighbour.h>

#include "route_internal.h"

namespace {

// Path-MTU plateaus, highest first: a router that does not say its MTU gets the next one down.
const unsigned short mtu_plateau[] = {32000, 17914, 8166, 4352, 2002, 1492, 576, 296, 216, 128};

// The comparison is strict, so a length equal to a plateau still steps down: 1500 gives 1492,
// while 1492 gives 576. At 128 or below no plateau matches and the result is 68, the IPv4 minimum.
unsigned short guess_mtu(unsigned short old_mtu)
{
	for (unsigned short p : mtu_plateau)
		if (old_mtu > p)
			return p;
	return 68;
}

dst_entry *ipv4_dst_check(dst_entry *, u32) { return nullptr; }

// Both operation tables use this destructor. Each pointer is cleared before its reference is
// dropped, and an entry with no peer or no idev is accepted.
void ipv4_dst_destroy(dst_entry *dst)
{
	auto *rt = (rtable *)dst;
	if (inet_peer *peer = rt->peer) {
		rt->peer = nullptr;
		inet_putpeer(peer);
	}
	if (in_device *idev = rt->idev) {
		rt->idev = nullptr;
		in_dev_put(idev);
	}
}

void ipv4_dst_ifdown(dst_entry *dst, net_device *dev, int)
{
	auto *rt = (rtable *)dst;
	in_device *idev = rt->idev;
	net_device *lo = dev_net(dev)->loopback_dev;
	if (dev != lo && idev && idev->dev == dev) {
		// The loopback reference is taken before the old one is dropped, so the entry is never
		// left without an idev. If loopback has none, the entry keeps its old idev and reference.
		in_device *loopback_idev = in_dev_get(lo);
		if (loopback_idev) {
			rt->idev = loopback_idev;
			in_dev_put(idev);
		}
	}
}

// Takes over the caller's reference when it returns null; when it returns dst, the caller still
// holds it.
dst_entry *ipv4_negative_advice(dst_entry *dst)
{
	auto *rt = (rtable *)dst;
	if (!rt)
		return nullptr;
	if (dst->obsolete) {
		ip_rt_put(rt);
		return nullptr;
	}
	// Any nonzero expiry is enough here, even one still in the future, so a route with a learned
	// MTU is dropped at the first bad advice.
	if ((rt->rt_flags & RTCF_REDIRECTED) || rt->u.dst.expires) {
		unsigned int hash = rt_hash(rt->fl.fl4_dst, rt->fl.fl4_src, rt->fl.oif, rt_genid(dev_net(dst->dev)));
		rt_del(hash, rt);
		return nullptr;
	}
	return dst;
}

void ipv4_link_failure(sk_buff *skb)
{
	icmp_send(skb, ICMP_DEST_UNREACH, 1, 0);  // host unreachable
	if (auto *rt = skb_rtable(skb))
		dst_set_expires(&rt->u.dst, 0);
}

dst_entry *ipv4_blackhole_dst_check(dst_entry *, u32) { return nullptr; }
void ipv4_rt_blackhole_update_pmtu(dst_entry *, u32) {}

// Metrics are stored one below their RTAX number, and the lock word has one bit per metric, at the
// RTAX number itself.
bool mtu_locked(const dst_entry *dst) { return dst->metrics[RTAX_LOCK - 1] & (1u << RTAX_MTU); }

} // namespace

extern "C" {

dst_ops ipv4_dst_ops = {
	AF_INET, htons(ETH_P_IP), 1024, rt_garbage_collect, ipv4_dst_check, ipv4_dst_destroy,
	ipv4_dst_ifdown, ipv4_negative_advice, ipv4_link_failure, ip_rt_update_pmtu, __ip_local_out,
	{0}, nullptr,
};

dst_ops ipv4_dst_blackhole_ops = {
	AF_INET, htons(ETH_P_IP), 0, nullptr, ipv4_blackhole_dst_check, ipv4_dst_destroy,
	nullptr, nullptr, nullptr, ipv4_rt_blackhole_update_pmtu, nullptr,
	{0}, nullptr,
};

// Can only bring an expiry nearer: with 500 ticks left, a timeout of 800 changes nothing and one
// of 100 replaces it.
void dst_set_expires(dst_entry *dst, int timeout)
{
	unsigned long expires = jiffies + timeout;
	// Zero means "no expiry", so a sum that wraps to exactly 0 is moved to 1.
	if (expires == 0)
		expires = 1;
	if (dst->expires == 0 || time_before(expires, dst->expires))
		dst->expires = expires;
}

unsigned short ip_rt_frag_needed(net *net, iphdr *iph, unsigned short new_mtu, net_device *dev)
{
	if (ipv4_config.no_pmtu_disc)
		return 0;
	unsigned short old_mtu = ntohs(iph->tot_len);
	unsigned short est_mtu = 0;
	__be32 skeys[2] = {iph->saddr, 0};
	int ikeys[2] = {dev->ifindex, 0};

	// An output route may be cached with its source or interface given or left as 0, so four keys
	// are tried, each in its own hash chain.
	for (int k = 0; k < 2; k++) {
		for (int i = 0; i < 2; i++) {
			unsigned int hash = rt_hash(iph->daddr, skeys[i], ikeys[k], rt_genid(net));
			local_bh_disable();
			rcu_read_lock();
			for (rtable *rth = rcu_dereference(rt_hash_table[hash].chain); rth;
			     rth = rt_next_rcu(rth)) {
				if (rth->fl.fl4_dst != iph->daddr || rth->fl.fl4_src != skeys[i] || rth->rt_dst != iph->daddr ||
				    rth->rt_src != iph->saddr || rth->fl.oif != ikeys[k] || rth->fl.iif != 0 ||
				    mtu_locked(&rth->u.dst) || dev_net(rth->u.dst.dev) != net || rt_is_expired(rth))
					continue;
				unsigned short mtu = new_mtu;
				// A reported MTU is used only if it is at least 68 and smaller than the packet
				// that failed. A report of 0 for a quoted length of 1520, with a 20-byte header
				// and a route MTU of 1500, becomes 1500 and then plateau 1492.
				if (new_mtu < 68 || new_mtu >= old_mtu) {
					// Old routers send 0: guess from the quoted length, less its header.
					if (mtu == 0 && old_mtu >= dst_metric(&rth->u.dst, RTAX_MTU) &&
					    old_mtu >= 68 + (iph->ihl << 2))
						old_mtu -= iph->ihl << 2;
					mtu = guess_mtu(old_mtu);
				}
				if (mtu <= dst_metric(&rth->u.dst, RTAX_MTU)) {
					if (mtu < dst_metric(&rth->u.dst, RTAX_MTU)) {
						if (rth->u.dst.neighbour)
							neigh_confirm(rth->u.dst.neighbour);
						// Below the configured minimum the value is raised to it and locked, and
						// the mtu_locked tests then keep later reports from changing it.
						if (mtu < ip_rt_min_pmtu) {
							mtu = (unsigned short)ip_rt_min_pmtu;
							rth->u.dst.metrics[RTAX_LOCK - 1] |= 1u << RTAX_MTU;
						}
						rth->u.dst.metrics[RTAX_MTU - 1] = mtu;
						dst_set_expires(&rth->u.dst, ip_rt_mtu_expires);
					}
					// Also reached when the route already has this MTU; its expiry is then left as
					// it was.
					est_mtu = mtu;
				}
			}
			rcu_read_unlock();
			local_bh_enable();
		}
	}
	return est_mtu ? est_mtu : new_mtu;
}

// The socket-side counterpart of ip_rt_frag_needed: it changes one known entry, only downwards,
// and ignores values under 68.
void ip_rt_update_pmtu(dst_entry *dst, u32 mtu)
{
	if (dst_metric(dst, RTAX_MTU) > mtu && mtu >= 68 && !mtu_locked(dst)) {
		if (mtu < (u32)ip_rt_min_pmtu) {
			mtu = ip_rt_min_pmtu;
			dst->metrics[RTAX_LOCK - 1] |= 1u << RTAX_MTU;
		}
		dst->metrics[RTAX_MTU - 1] = mtu;
		dst_set_expires(dst, ip_rt_mtu_expires);
		call_netevent_notifiers(NETEVENT_PMTU_UPDATE, dst);
	}
}

} // extern "C"
