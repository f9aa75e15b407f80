// IPv6 address records: the system-wide hash that finds an address by value, each device's
// list ordered by scope, adding and removing addresses with their local routes, and the
// address-change notifier chain.
#include <quorv/addrconf.h>
#include <quorv/anycast.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

#include "addrconf_internal.h"

extern "C" {
// Keeps IPv6 address records reachable in two ways: a hash over the whole system under
// addrconf_hash_lock, and lists on each device under idev->lock. ipv6_add_addr links a record into
// both and ipv6_del_addr takes it out again, one lock after the other. Every list that holds a
// record owns a reference to it, and lookups that return a record add one for the caller. Changes
// are announced after the locks are dropped, through __ipv6_ifa_notify for routes and groups and
// through the notifier chain for other listeners.
rwlock_t addrconf_hash_lock = __RW_LOCK_UNLOCKED(addrconf_hash_lock);
inet6_ifaddr *inet6_addr_lst[IN6_ADDR_HSIZE];
}

namespace {

ATOMIC_NOTIFIER_HEAD(inet6addr_chain);

net *ifa_net(const inet6_ifaddr *ifp) { return dev_net(ifp->idev->dev); }

// Whether ifp on its device answers a lookup for dev under the strictness rule.
bool device_matches(const inet6_ifaddr *ifp, const net_device *dev, int strict)
{
	// Without a device any record will do. Otherwise a record on another device answers just when
	// the lookup is not strict and the address has neither link nor host scope, as such addresses
	// mean something on their own device alone.
	if (!dev || ifp->idev->dev == dev)
		return true;
	return !strict && !(ifp->scope & (IFA_LINK | IFA_HOST));
}

// The hash bucket's record of the address on the device, held; caller holds the lock.
inet6_ifaddr *find_locked(net *net, const in6_addr *addr, const net_device *dev)
{
	// The count is not raised here, so the result may be used just while the lock is held;
	// ipv6_add_addr merely tests it for null.
	for (inet6_ifaddr *ifp = inet6_addr_lst[ipv6_addr_hash(addr)]; ifp; ifp = ifp->lst_next)
		if (ifa_net(ifp) == net && ipv6_addr_equal(&ifp->addr, addr) && ifp->idev->dev == dev)
			return ifp;
	return nullptr;
}

// Inserts the record so that the list runs from high scope value to low, a new one going ahead of
// its equals. The lock is taken without disabling bottom halves, so the caller must have done that
// already, as ipv6_add_addr does.
void link_in_device(inet6_dev *idev, inet6_ifaddr *ifa)
{
	int scope = ipv6_addr_src_scope(&ifa->addr);
	write_lock(&idev->lock);
	inet6_ifaddr **pos = &idev->addr_list;
	while (*pos && ipv6_addr_src_scope(&(*pos)->addr) > scope)
		pos = &(*pos)->if_next;
	ifa->if_next = *pos;
	*pos = ifa;
	in6_ifa_hold(ifa);
	if (ifa->flags & IFA_F_TEMPORARY) {
		ifa->tmp_next = idev->tempaddr_list;
		idev->tempaddr_list = ifa;
		// Membership in the temporary list counts separately from the device list, and
		// ipv6_del_addr drops the two one by one.
		in6_ifa_hold(ifa);
	}
	write_unlock(&idev->lock);
}

// Expiry in ticks of an autoconfigured address: its valid lifetime is in seconds, capped so
// that the ticks fit.
unsigned long ifa_expiry(const inet6_ifaddr *ifp)
{
	// With HZ at 1000 the cap is 2147483 seconds, and an infinite lifetime is cut to it as well.
	u32 lft = ifp->valid_lft < 0x7FFFFFFFu / HZ ? ifp->valid_lft : 0x7FFFFFFFu / HZ;
	return ifp->tstamp + (unsigned long)lft * HZ;
}

// After a permanent address went: the prefix route goes too unless an address on the prefix
// remains; with only autoconfigured ones left, it expires with the latest of them.
void prefix_route_after_delete(inet6_ifaddr *ifp, int onlink, unsigned long expires)
{
	in6_addr prefix;
	ipv6_addr_prefix(&prefix, &ifp->addr, (int)ifp->prefix_len);
	fib6_table *tb = fib6_get_table(ifa_net(ifp), RT6_TABLE_MAIN);
	if (!tb)
		return;
	rt6_info *found = nullptr;
	read_lock_bh(&tb->tb6_lock);
	fib6_node *fn = fib6_locate(&tb->tb6_root, &prefix, (int)ifp->prefix_len, nullptr, 0);
	for (rt6_info *rt = fn ? fn->leaf : nullptr; rt; rt = (rt6_info *)rt->dst.next) {
		// Gateway and default routes may share the prefix but don't stem from an address on it, so
		// they are passed over.
		if (rt->dst.dev == ifp->idev->dev && !(rt->rt6i_flags & (RTF_GATEWAY | RTF_DEFAULT))) {
			found = rt;
			// The hold is taken under the table lock because the route is used after the unlock;
			// it ends in ip6_del_rt or in the release at the end.
			dst_hold(&rt->dst);
			break;
		}
	}
	read_unlock_bh(&tb->tb6_lock);
	if (!found)
		return;
	if (onlink == 0) {
		// Deleted as any route is, so that it is freed with its hold on the device.
		ip6_del_rt(found);
		return;
	}
	// A route that already has an expiry keeps it; a lasting one gets the latest expiry found
	// among the remaining addresses.
	if (!(found->rt6i_flags & RTF_EXPIRES)) {
		found->dst.expires = expires;
		found->rt6i_flags |= RTF_EXPIRES;
	}
	dst_release(&found->dst);
}

}  // namespace

extern "C" {

// Folds the interface identifier down to a bucket number. For ::1 on a little-endian machine w
// starts as 0x01000000, becomes 0x01000100, then 0x01010101, and the last fold gives 0x01111111
// before the mask. The mask needs IN6_ADDR_HSIZE to be a power of two.
unsigned int ipv6_addr_hash(const in6_addr *addr)
{
	// The two low words read as the machine stores them.
	u32 w = addr->s6_addr32[2] ^ addr->s6_addr32[3];
	w ^= w >> 16;
	w ^= w >> 8;
	return (w ^ (w >> 4)) & (IN6_ADDR_HSIZE - 1);
}

u32 addrconf_timeout_fixup(u32 timeout, unsigned int unit)
{
	// Keeps timeout times unit within 31 bits: for a unit of 1000, 3600 passes unchanged and
	// 3000000 becomes 2147483. The infinite value passes through, so callers must test for it
	// before they multiply. A unit of zero would divide by zero.
	if (timeout == INFINITY_LIFE_TIME || timeout <= 0x7FFFFFFFu / unit)
		return timeout;
	return 0x7FFFFFFFu / unit;
}

int register_inet6addr_notifier(notifier_block *nb) { return atomic_notifier_chain_register(&inet6addr_chain, nb); }

int unregister_inet6addr_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&inet6addr_chain, nb);
}

void inet6addr_notify(unsigned long event, inet6_ifaddr *ifa)
{
	atomic_notifier_call_chain(&inet6addr_chain, event, ifa);
}

// Last step in a record's life, once no reference remains. The record must be off the lists with
// its timer stopped, and one not marked dead is logged and left allocated instead of freed.
void inet6_ifa_finish_destroy(inet6_ifaddr *ifp)
{
	WARN_ON(ifp->if_next);
	WARN_ON(ifp->lst_next);
	in6_dev_put(ifp->idev);
	if (del_timer(&ifp->timer))
		printk("Timer is still running, when freeing ifa=%p\n", ifp);
	if (!ifp->dead) {
		printk("Freeing alive inet6 address %p\n", ifp);
		return;
	}
	if (ifp->rt)
		ip6_rt_put(ifp->rt);
	kfree(ifp);
}

// Creates a tentative record, links it in and announces it. The result is an error pointer or a
// record with one reference that the caller must put; null is not returned.
inet6_ifaddr *ipv6_add_addr(inet6_dev *idev, const in6_addr *addr, int pfxlen, int scope, u32 flags)
{
	int type = ipv6_addr_type(addr);
	if (type == (int)IPV6_ADDR_ANY || (type & IPV6_ADDR_MULTICAST) ||
	    (!(idev->dev->flags & IFF_LOOPBACK) && (type & IPV6_ADDR_LOOPBACK)))
		return (inet6_ifaddr *)ERR_PTR(-EADDRNOTAVAIL);

	// Bottom halves stay off across both the hash and the device lock, which lets the plain lock
	// calls be used for each.
	local_bh_disable();
	inet6_ifaddr *ifa = nullptr;
	int err = 0;
	if (idev->dead)
		err = -ENODEV;
	else if (idev->cnf.disable_ipv6)
		err = -EACCES;
	if (err)
		goto out;

	write_lock(&addrconf_hash_lock);
	// Test and insertion happen under the same write lock, so two callers can't both add the
	// address to this device.
	if (find_locked(dev_net(idev->dev), addr, idev->dev)) {
		err = -EEXIST;
		goto out_unlock;
	}
	// The lock is held and sleeping is not allowed, hence the atomic allocation.
	ifa = (inet6_ifaddr *)kzalloc(sizeof(*ifa), GFP_ATOMIC | GFP_UBC);
	if (!ifa) {
		err = -ENOBUFS;
		goto out_unlock;
	}
	{
		rt6_info *rt = addrconf_dst_alloc(idev, addr, 0);
		if (IS_ERR(rt)) {
			err = (int)PTR_ERR(rt);
			kfree(ifa);
			ifa = nullptr;
			goto out_unlock;
		}
		ifa->rt = rt;
	}
	ifa->addr = *addr;
	spin_lock_init(&ifa->lock);
	setup_timer(&ifa->timer, addrconf_dad_timer, (unsigned long)ifa);
	ifa->prefix_len = (u32)pfxlen;
	ifa->scope = (u16)scope;
	// The address starts as tentative whatever the caller passes, and ipv6_chk_addr doesn't count
	// it until that flag is cleared.
	ifa->flags = (u8)(flags | IFA_F_TENTATIVE);
	ifa->cstamp = ifa->tstamp = jiffies;
	if (!ifa->rt->dst.neighbour)
		ifa->flags &= (u8)~IFA_F_OPTIMISTIC;
	ifa->idev = idev;
	in6_dev_hold(idev);
	// The count ends at 3 for an ordinary address, for the caller, the hash and the device list,
	// and at 4 for a temporary one.
	ifa->refcnt.counter = 1;  // the caller's
	{
		unsigned int hash = ipv6_addr_hash(addr);
		ifa->lst_next = inet6_addr_lst[hash];
		inet6_addr_lst[hash] = ifa;
		in6_ifa_hold(ifa);
	}
	write_unlock(&addrconf_hash_lock);
	link_in_device(idev, ifa);
	local_bh_enable();
	inet6addr_notify(NETDEV_UP, ifa);
	return ifa;

out_unlock:
	write_unlock(&addrconf_hash_lock);
out:
	local_bh_enable();
	return (inet6_ifaddr *)ERR_PTR(err);
}

// Unlinks the record, announces its end and consumes one reference of the caller, who must
// therefore hold one and not use the record afterwards without another.
void ipv6_del_addr(inet6_ifaddr *ifp)
{
	inet6_dev *idev = ifp->idev;
	// onlink sums up the other addresses on the prefix: 1 when a permanent one remains, -1 when
	// there are just autoconfigured ones, 0 when there are none. It stays 0 if the deleted address
	// is not permanent.
	int deleted = 0, onlink = 0;
	unsigned long expires = jiffies;
	// inet6_ifa_finish_destroy frees the memory just for records with this mark.
	ifp->dead = 1;

	write_lock_bh(&addrconf_hash_lock);
	for (inet6_ifaddr **p = &inet6_addr_lst[ipv6_addr_hash(&ifp->addr)]; *p; p = &(*p)->lst_next) {
		if (*p == ifp) {
			*p = ifp->lst_next;
			ifp->lst_next = nullptr;
			__in6_ifa_put(ifp);
			break;
		}
	}
	write_unlock_bh(&addrconf_hash_lock);

	write_lock_bh(&idev->lock);
	if (ifp->flags & IFA_F_TEMPORARY) {
		for (inet6_ifaddr **p = &idev->tempaddr_list; *p; p = &(*p)->tmp_next) {
			if (*p == ifp) {
				*p = ifp->tmp_next;
				if (ifp->ifpub) {
					// A temporary address holds a reference to the public one it was made from; it
					// ends here.
					in6_ifa_put(ifp->ifpub);
					ifp->ifpub = nullptr;
				}
				__in6_ifa_put(ifp);
				break;
			}
		}
	}
	for (inet6_ifaddr **p = &idev->addr_list; *p;) {
		inet6_ifaddr *ifa = *p;
		if (ifa == ifp) {
			*p = ifp->if_next;
			ifp->if_next = nullptr;
			__in6_ifa_put(ifp);
			// The scan can stop now if the address was not permanent or another permanent one was
			// already seen. Otherwise it goes on, as the rest of the list still decides the fate
			// of the prefix route. No step forward is needed, since *p already points at the next
			// record.
			if (!(ifp->flags & IFA_F_PERMANENT) || onlink > 0)
				break;
			deleted = 1;
			continue;
		}
		if ((ifp->flags & IFA_F_PERMANENT) && ipv6_prefix_equal(&ifa->addr, &ifp->addr, ifp->prefix_len)) {
			if (ifa->flags & IFA_F_PERMANENT) {
				onlink = 1;
				if (deleted)
					break;
			} else {
				// Keeps the latest expiry: with addresses that end in 100 and 500 seconds, the
				// prefix route has to last 500.
				unsigned long lifetime = ifa_expiry(ifa);
				if (time_before(expires, lifetime))
					expires = lifetime;
				if (!onlink)
					onlink = -1;
			}
		}
		p = &ifa->if_next;
	}
	write_unlock_bh(&idev->lock);

	addrconf_del_timer(ifp);
	// From here no list lock is held, and the caller's reference keeps the record valid for the
	// listeners until the final put.
	ipv6_ifa_notify(RTM_DELADDR, ifp);
	inet6addr_notify(NETDEV_DOWN, ifp);
	if ((ifp->flags & IFA_F_PERMANENT) && onlink < 1)
		prefix_route_after_delete(ifp, onlink, expires);
	in6_ifa_put(ifp);
}

inet6_ifaddr *ipv6_get_ifaddr(net *net, const in6_addr *addr, net_device *dev, int strict)
{
	inet6_ifaddr *found = nullptr;
	read_lock_bh(&addrconf_hash_lock);
	for (inet6_ifaddr *ifp = inet6_addr_lst[ipv6_addr_hash(addr)]; ifp; ifp = ifp->lst_next) {
		if (ifa_net(ifp) == net && ipv6_addr_equal(&ifp->addr, addr) && device_matches(ifp, dev, strict)) {
			// Taken before the unlock, so a concurrent delete can't free the record; the caller
			// must put it. Null means no match.
			in6_ifa_hold(ifp);
			found = ifp;
			break;
		}
	}
	read_unlock_bh(&addrconf_hash_lock);
	return found;
}

int ipv6_chk_addr(net *net, const in6_addr *addr, net_device *dev, int strict)
{
	int ok = 0;
	read_lock_bh(&addrconf_hash_lock);
	for (inet6_ifaddr *ifp = inet6_addr_lst[ipv6_addr_hash(addr)]; ifp; ifp = ifp->lst_next) {
		// A tentative address doesn't count as ours yet, whereas ipv6_get_ifaddr returns it too.
		if (ifa_net(ifp) == net && ipv6_addr_equal(&ifp->addr, addr) && !(ifp->flags & IFA_F_TENTATIVE) &&
		    device_matches(ifp, dev, strict)) {
			ok = 1;
			break;
		}
	}
	read_unlock_bh(&addrconf_hash_lock);
	return ok;
}

int ipv6_chk_home_addr(net *net, const in6_addr *addr)
{
	int ok = 0;
	read_lock_bh(&addrconf_hash_lock);
	for (inet6_ifaddr *ifp = inet6_addr_lst[ipv6_addr_hash(addr)]; ifp; ifp = ifp->lst_next) {
		if (ifa_net(ifp) == net && ipv6_addr_equal(&ifp->addr, addr) && (ifp->flags & IFA_F_HOMEADDRESS)) {
			ok = 1;
			break;
		}
	}
	read_unlock_bh(&addrconf_hash_lock);
	return ok;
}

int ipv6_chk_prefix(const in6_addr *addr, net_device *dev)
{
	int onlink = 0;
	rcu_read_lock();
	inet6_dev *idev = __in6_dev_get(dev);
	if (idev) {
		read_lock_bh(&idev->lock);
		for (inet6_ifaddr *ifa = idev->addr_list; ifa; ifa = ifa->if_next) {
			// onlink keeps the result of the last comparison, so it is 0 after a full pass without
			// a match and also for a device without addresses.
			onlink = ipv6_prefix_equal(addr, &ifa->addr, ifa->prefix_len);
			if (onlink)
				break;
		}
		read_unlock_bh(&idev->lock);
	}
	rcu_read_unlock();
	return onlink;
}

int ipv6_get_lladdr(net_device *dev, in6_addr *addr, unsigned char banned_flags)
{
	int err = -EADDRNOTAVAIL;
	rcu_read_lock();
	inet6_dev *idev = __in6_dev_get(dev);
	if (idev) {
		read_lock_bh(&idev->lock);
		for (inet6_ifaddr *ifp = idev->addr_list; ifp; ifp = ifp->if_next) {
			// Addresses with any of the banned flags are skipped; autonomous_prefix uses this to
			// leave out tentative ones. On failure *addr is not written.
			if (ifp->scope == IFA_LINK && !(ifp->flags & banned_flags)) {
				*addr = ifp->addr;
				err = 0;
				break;
			}
		}
		read_unlock_bh(&idev->lock);
	}
	rcu_read_unlock();
	return err;
}

int ipv6_count_addresses(inet6_dev *idev)
{
	int cnt = 0;
	read_lock_bh(&idev->lock);
	for (inet6_ifaddr *ifp = idev->addr_list; ifp; ifp = ifp->if_next)
		cnt++;
	read_unlock_bh(&idev->lock);
	return cnt;
}

void addrconf_join_solict(net_device *dev, const in6_addr *addr)
{
	// These devices don't take part in address resolution by multicast; addrconf_leave_solict
	// makes the same test so that leaves pair with joins.
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP))
		return;
	in6_addr maddr;
	addrconf_addr_solict_mult(addr, &maddr);
	ipv6_dev_mc_inc(dev, &maddr);
}

void addrconf_leave_solict(inet6_dev *idev, const in6_addr *addr)
{
	if (idev->dev->flags & (IFF_LOOPBACK | IFF_NOARP))
		return;
	in6_addr maddr;
	addrconf_addr_solict_mult(addr, &maddr);
	// The record itself, as the device may already have let go of it; the join excluded no
	// source.
	ip6_mc_del_src(idev, &maddr, MCAST_EXCLUDE, 0, nullptr, 0);
	__ipv6_dev_mc_dec(idev, &maddr);
}

void addrconf_join_anycast(inet6_ifaddr *ifp)
{
	in6_addr addr;
	ipv6_addr_prefix(&addr, &ifp->addr, (int)ifp->prefix_len);
	// A zero prefix gives the unspecified address, which can't be an anycast address; the leave
	// skips it in the same way.
	if (ipv6_addr_any(&addr))
		return;
	ipv6_dev_ac_inc(ifp->idev->dev, &addr);
}

void addrconf_leave_anycast(inet6_ifaddr *ifp)
{
	in6_addr addr;
	ipv6_addr_prefix(&addr, &ifp->addr, (int)ifp->prefix_len);
	if (ipv6_addr_any(&addr))
		return;
	__ipv6_dev_ac_dec(ifp->idev, &addr);
}

void __ipv6_ifa_notify(int event, inet6_ifaddr *ifp)
{
	// Event 0 marks a change to an existing address, such as new lifetimes, and listeners see it
	// as RTM_NEWADDR.
	inet6_ifa_notify(event ? event : RTM_NEWADDR, ifp);
	switch (event) {
	case 0:
	case RTM_NEWADDR:
		// A null rt6i_node means the route is not in the table yet, so repeated notices don't
		// insert it twice; the delete case tests the reverse.
		if (ifp->rt && !ifp->rt->rt6i_node)
			addrconf_ins_local_rt(ifp->rt);
		if (ifp->idev->cnf.forwarding)
			addrconf_join_anycast(ifp);
		break;
	case RTM_DELADDR:
		if (ifp->idev->cnf.forwarding)
			addrconf_leave_anycast(ifp);
		addrconf_leave_solict(ifp->idev, &ifp->addr);
		if (ifp->rt && ifp->rt->rt6i_node)
			addrconf_del_local_rt(ifp->rt);
		break;
	default:
		break;
	}
}

void ipv6_ifa_notify(int event, inet6_ifaddr *ifp)
{
	rcu_read_lock();
	// A dead device gets no notices, which also skips the route and group changes made in
	// __ipv6_ifa_notify.
	if (!ifp->idev->dead)
		__ipv6_ifa_notify(event, ifp);
	rcu_read_unlock();
}

}  // extern "C"
