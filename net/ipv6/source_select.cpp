// Source address selection: of this host's unicast addresses, the one ten comparison rules
// prefer for a destination. Each rule is computed for a candidate at most once, and most
// comparisons end at the first few.
#include <quorv/errno.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/sock_sysctl.h>
#include <quorv/spinlock.h>

namespace {

// The order is the priority: the first rule on which two candidates differ decides. Each value is
// also a bit position in scorebits, so there can't be more than 32.
enum {
	IPV6_SADDR_RULE_INIT,
	IPV6_SADDR_RULE_LOCAL,
	IPV6_SADDR_RULE_SCOPE,
	IPV6_SADDR_RULE_PREFERRED,
	IPV6_SADDR_RULE_HOA,
	IPV6_SADDR_RULE_OIF,
	IPV6_SADDR_RULE_LABEL,
	IPV6_SADDR_RULE_PRIVACY,
	IPV6_SADDR_RULE_ORCHID,
	IPV6_SADDR_RULE_PREFIX,
	IPV6_SADDR_RULE_MAX
};

// Caches one candidate's results. rule is the last one computed, -1 for none; yes-or-no results
// are bits in scorebits, while scope and prefix need a full number and have their own fields.
struct ipv6_saddr_score {
	int rule;
	int addr_type;
	inet6_ifaddr *ifa;
	u32 scorebits;
	int scopedist;
	int matchlen;
};

struct ipv6_saddr_dst {
	const in6_addr *addr;
	int ifindex;
	int scope;
	u32 label;
	unsigned prefs;
};

// Returns the candidate's value for rule i, where larger is better. Rules must be asked for in
// ascending order without gaps, because anything up to score->rule is answered from the cache.
int ipv6_get_saddr_eval(net *net, ipv6_saddr_score *score, const ipv6_saddr_dst *dst, int i)
{
	if (i <= score->rule) {
		if (i == IPV6_SADDR_RULE_SCOPE)
			return score->scopedist;
		if (i == IPV6_SADDR_RULE_PREFIX)
			return score->matchlen;
		return (score->scorebits >> i) & 1;
	}
	int ret;
	inet6_ifaddr *ifa = score->ifa;
	switch (i) {
	case IPV6_SADDR_RULE_INIT:
		// An empty best slot scores 0 against 1 for a real address and loses at once, so the later
		// rules never follow a null ifa.
		ret = !!ifa;
		break;
	case IPV6_SADDR_RULE_LOCAL:
		ret = ipv6_addr_equal(&ifa->addr, dst->addr);
		break;
	case IPV6_SADDR_RULE_SCOPE: {
		int s = __ipv6_addr_src_scope(score->addr_type);
		// Prefers the smallest scope that still reaches the destination. For scope 14, a source of
		// 14 gives -14 and one of 2 gives -126, so 14 wins; for scope 2 they give -14 and -2, so 2
		// wins.
		ret = s >= dst->scope ? -s : s - 128;
		score->scopedist = ret;
		break;
	}
	case IPV6_SADDR_RULE_PREFERRED:
		ret = (score->addr_type & (int)(IPV6_ADDR_MAPPED | IPV6_ADDR_COMPATv4 | IPV6_ADDR_LOOPBACK |
						IPV6_ADDR_RESERVED)) ||
		      !(ifa->flags & (IFA_F_DEPRECATED | IFA_F_OPTIMISTIC));
		break;
	case IPV6_SADDR_RULE_HOA:
		// Home addresses win by default; with IPV6_PREFER_SRC_COA the others do.
		ret = !(ifa->flags & IFA_F_HOMEADDRESS) ^ !(dst->prefs & IPV6_PREFER_SRC_COA);
		break;
	case IPV6_SADDR_RULE_OIF:
		// Without an outgoing device every candidate passes, and the rule decides nothing.
		ret = !dst->ifindex || dst->ifindex == ifa->idev->dev->ifindex;
		break;
	case IPV6_SADDR_RULE_LABEL:
		ret = ipv6_addr_label(net, &ifa->addr, score->addr_type, ifa->idev->dev->ifindex) == dst->label;
		break;
	case IPV6_SADDR_RULE_PRIVACY: {
		// A preference in the request overrides the setting of the candidate's own device, where 2
		// or more favours temporary addresses.
		bool preftmp = (dst->prefs & (IPV6_PREFER_SRC_PUBLIC | IPV6_PREFER_SRC_TMP))
				       ? !!(dst->prefs & IPV6_PREFER_SRC_TMP)
				       : ifa->idev->cnf.use_tempaddr >= 2;
		ret = !(ifa->flags & IFA_F_TEMPORARY) ^ preftmp;
		break;
	}
	case IPV6_SADDR_RULE_ORCHID:
		// True when both addresses are ORCHIDs or neither is.
		ret = !(ipv6_addr_orchid(&ifa->addr) ^ ipv6_addr_orchid(dst->addr));
		break;
	case IPV6_SADDR_RULE_PREFIX:
		// The number of leading bits shared with the destination.
		ret = ipv6_addr_diff(&ifa->addr, dst->addr);
		score->matchlen = ret;
		break;
	default:
		ret = 0;
	}
	if (ret && i != IPV6_SADDR_RULE_SCOPE && i != IPV6_SADDR_RULE_PREFIX)
		score->scorebits |= 1u << i;
	score->rule = i;
	return ret;
}

// Whether the address can stand as a source at all. The loopback address is valid only inside
// this host: it never goes out through a device that is not a loopback one.
bool usable(inet6_ifaddr *ifa, net_device *dev, bool leaves_host)
{
	// A tentative address is still being checked for duplicates; an optimistic one may be used
	// meanwhile, though the PREFERRED rule ranks it lower.
	if ((ifa->flags & IFA_F_TENTATIVE) && !(ifa->flags & IFA_F_OPTIMISTIC))
		return false;
	int type = __ipv6_addr_type(&ifa->addr);
	if (leaves_host && (type & (int)IPV6_ADDR_LOOPBACK))
		return false;
	if (type & (int)IPV6_ADDR_MULTICAST || type == (int)IPV6_ADDR_ANY) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "ADDRCONF: unspecified / multicast address assigned as unicast address on %s",
			       dev->name);
		return false;
	}
	return true;
}

// Compares every usable address of the device with the best so far; the winner is held.
void score_device(net *net, inet6_dev *idev, const ipv6_saddr_dst *dst, bool leaves_host,
		  ipv6_saddr_score **best, ipv6_saddr_score **score)
{
	read_lock_bh(&idev->lock);
	for (inet6_ifaddr *ifa = idev->addr_list; ifa; ifa = ifa->if_next) {
		if (!usable(ifa, idev->dev, leaves_host))
			continue;
		ipv6_saddr_score *s = *score;
		s->ifa = ifa;
		s->addr_type = __ipv6_addr_type(&ifa->addr);
		// The slot may hold results of an earlier candidate; resetting rule makes them all be
		// computed afresh.
		s->rule = -1;
		s->scorebits = 0;
		for (int i = 0; i < IPV6_SADDR_RULE_MAX; i++) {
			int minihiscore = ipv6_get_saddr_eval(net, *best, dst, i);
			int miniscore = ipv6_get_saddr_eval(net, s, dst, i);
			// Equal values go on to the next rule. A tie on all of them keeps the earlier address.
			if (minihiscore > miniscore)
				break;
			if (minihiscore < miniscore) {
				if ((*best)->ifa)
					in6_ifa_put((*best)->ifa);
				// The reference keeps the winner alive after this device's lock is released, while
				// other devices are scanned. The two slots then swap, so the winner's cached
				// results carry over to later comparisons.
				in6_ifa_hold(ifa);
				*score = *best;
				*best = s;
				// The old best's slot is reused for the next candidate.
				(*score)->ifa = nullptr;
				break;
			}
		}
	}
	read_unlock_bh(&idev->lock);
}

}  // namespace

extern "C" {

// Returns 0 with the address in saddr, or -EADDRNOTAVAIL with saddr untouched. dst_dev may be null
// when no outgoing device is known.
int ipv6_dev_get_saddr(net *net, net_device *dst_dev, const in6_addr *daddr, unsigned prefs, in6_addr *saddr)
{
	ipv6_saddr_score scores[2] = {}, *best = &scores[0], *score = &scores[1];
	int dst_type = __ipv6_addr_type(daddr);
	ipv6_saddr_dst dst = {
		daddr,
		dst_dev ? dst_dev->ifindex : 0,
		__ipv6_addr_src_scope(dst_type),
		ipv6_addr_label(net, daddr, dst_type, dst_dev ? dst_dev->ifindex : 0),
		prefs,
	};
	best->rule = -1;
	// For multicast and for destinations of link-local scope or narrower, only addresses of the
	// outgoing device are considered; otherwise any device in the namespace may supply one.
	bool only_oif = dst_dev && ((dst_type & (int)IPV6_ADDR_MULTICAST) || dst.scope <= IPV6_ADDR_SCOPE_LINKLOCAL);
	bool leaves_host = dst_dev && !(dst_dev->flags & IFF_LOOPBACK);

	read_lock(&dev_base_lock);
	rcu_read_lock();
	net_device *dev;
	for_each_netdev(net, dev) {
		if (only_oif && dev != dst_dev)
			continue;
		inet6_dev *idev = __in6_dev_get(dev);
		if (idev)
			score_device(net, idev, &dst, leaves_host, &best, &score);
	}
	rcu_read_unlock();
	read_unlock(&dev_base_lock);

	if (!best->ifa)
		return -EADDRNOTAVAIL;
	*saddr = best->ifa->addr;
	// The reference from score_device is dropped only after the address has been copied out.
	in6_ifa_put(best->ifa);
	return 0;
}

}  // extern "C"
