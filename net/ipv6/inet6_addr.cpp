// IPv6 address records: each address sits in the system-wide hash by value and on its device's
// list in source-scope order, held once by each list and once by each caller that got it.
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

ATOMIC_NOTIFIER_HEAD(inet6addr_chain);

// Bytes 8 to 15 folded into one of the 16 buckets.
u32 ipv6_addr_hash(const in6_addr *addr)
{
	// The low nibble of the result is the XOR of all eight nibbles of the word, so byte order does
	// not change the bucket. ::1 folds to bucket 1, and so does fe80::1 because bytes 0 to 7 are
	// left out; walks of a bucket therefore have to compare whole addresses.
	u32 word = addr->s6_addr32[2] ^ addr->s6_addr32[3];
	word ^= word >> 16;
	word ^= word >> 8;
	return (word ^ (word >> 4)) & (IN6_ADDR_HSIZE - 1);
}

// A null dev accepts the address on whichever device holds it. With a dev given, an address of
// another device passes only if strict is 0 and its scope is neither link-local nor loopback,
// since those mean something only on their own device.
bool on_device_rule(const inet6_ifaddr *ifp, const net_device *dev, int strict)
{
	if (!dev || ifp->idev->dev == dev)
		return true;
	return !strict && !(ifp->scope & (IPV6_ADDR_LINKLOCAL | IPV6_ADDR_LOOPBACK));
}

// Runs when the last reference goes. A record not marked dead may still be linked somewhere, so it
// is reported and left allocated rather than freed.
void inet6_ifa_finish_destroy(inet6_ifaddr *ifp)
{
	if (!ifp->dead) {
		printk(KERN_WARNING "Freeing alive inet6 address %p\n", ifp);
		return;
	}
	in6_dev_put(ifp->idev);
	if (ifp->rt)
		ip6_rt_put(ifp->rt);
	kfree(ifp);
}

// Links the new record into the device list before the first of no larger scope.
void link_to_device(inet6_dev *idev, inet6_ifaddr *ifa)
{
	// Source scope is 14 for global and 2 for link-local, so a new global address goes ahead of
	// the existing globals, and a new link-local one goes behind the globals but ahead of other
	// link-locals.
	int scope = ipv6_addr_src_scope(&ifa->addr);
	inet6_ifaddr **ifap = &idev->addr_list;
	while (*ifap && ipv6_addr_src_scope(&(*ifap)->addr) > scope)
		ifap = &(*ifap)->if_next;
	ifa->if_next = *ifap;
	*ifap = ifa;
	in6_ifa_hold(ifa);
	if (ifa->flags & IFA_F_TEMPORARY) {
		ifa->tmp_next = idev->tempaddr_list;
		idev->tempaddr_list = ifa;
		in6_ifa_hold(ifa);
	}
}

// The member pointer selects which of the record's chains to walk. The result tells the caller
// whether that chain held a reference to drop, so a record that was not linked does not lose one.
bool unlink_from(inet6_ifaddr **head, inet6_ifaddr *ifp, inet6_ifaddr *inet6_ifaddr::*next)
{
	for (inet6_ifaddr **p = head; *p; p = &((*p)->*next)) {
		if (*p == ifp) {
			*p = ifp->*next;
			ifp->*next = nullptr;
			return true;
		}
	}
	return false;
}

}  // namespace

extern "C" {

DEFINE_RWLOCK(addrconf_hash_lock);
inet6_ifaddr *inet6_addr_lst[IN6_ADDR_HSIZE];

void in6_ifa_put(inet6_ifaddr *ifp)
{
	if (__atomic_sub_fetch(&ifp->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		inet6_ifa_finish_destroy(ifp);
}

// Returns the new record or an ERR_PTR, not null. A successful add takes three references, or four
// for a temporary address: caller, hash, device list and temporary list.
inet6_ifaddr *ipv6_add_addr(inet6_dev *idev, const in6_addr *addr, int pfxlen, int scope, u32 flags)
{
	int addr_type = ipv6_addr_type(addr);
	if (addr_type == (int)IPV6_ADDR_ANY || (addr_type & IPV6_ADDR_MULTICAST) ||
	    (!(idev->dev->flags & IFF_LOOPBACK) && (addr_type & IPV6_ADDR_LOOPBACK)))
		return ERR_PTR(-EADDRNOTAVAIL);
	if (idev->dead)
		return ERR_PTR(-ENODEV);
	if (idev->cnf.disable_ipv6)
		return ERR_PTR(-EACCES);

	net *net = dev_net(idev->dev);
	u32 hash = ipv6_addr_hash(addr);
	// The lock spans both the duplicate check and the insertion, so two callers adding the same
	// address cannot both succeed. Nothing may sleep while it is held, hence the atomic allocation
	// below.
	write_lock_bh(&addrconf_hash_lock);
	for (inet6_ifaddr *i = inet6_addr_lst[hash]; i; i = i->lst_next) {
		if (ipv6_addr_equal(&i->addr, addr) && i->idev->dev == idev->dev && dev_net(i->idev->dev) == net) {
			write_unlock_bh(&addrconf_hash_lock);
			return ERR_PTR(-EEXIST);
		}
	}
	auto *ifa = (inet6_ifaddr *)kzalloc(sizeof(inet6_ifaddr), GFP_ATOMIC | GFP_UBC);
	if (!ifa) {
		write_unlock_bh(&addrconf_hash_lock);
		return ERR_PTR(-ENOBUFS);
	}
	rt6_info *rt = addrconf_dst_alloc(idev, addr, false);
	if (IS_ERR(rt)) {
		write_unlock_bh(&addrconf_hash_lock);
		kfree(ifa);
		return ERR_CAST(rt);
	}
	ifa->addr = *addr;
	spin_lock_init(&ifa->lock);
	ifa->prefix_len = (u32)pfxlen;
	ifa->scope = (u16)scope;
	// The address starts tentative whatever the caller passes, and ipv6_chk_addr ignores it until
	// the flag is cleared.
	ifa->flags = (u8)(flags | IFA_F_TENTATIVE);
	ifa->valid_lft = ifa->prefered_lft = 0xFFFFFFFF;
	ifa->cstamp = ifa->tstamp = jiffies;
	ifa->rt = rt;
	// No neighbour entry to speak for the address yet: it cannot be used optimistically.
	if (!rt->dst.neighbour)
		ifa->flags &= (u8)~IFA_F_OPTIMISTIC;
	ifa->idev = idev;
	in6_dev_hold(idev);
	ifa->refcnt.counter = 2;  // the caller and the hash
	ifa->lst_next = inet6_addr_lst[hash];
	inet6_addr_lst[hash] = ifa;
	write_unlock_bh(&addrconf_hash_lock);

	// The hash lock has been released by now: here and in ipv6_del_addr the two locks are taken
	// one after the other, not nested.
	write_lock_bh(&idev->lock);
	link_to_device(idev, ifa);
	write_unlock_bh(&idev->lock);
	atomic_notifier_call_chain(&inet6addr_chain, NETDEV_UP, ifa);
	return ifa;
}

// Consumes the caller's reference as well as those of the lists, so ifp must not be used
// afterwards unless the caller holds another. The puts wait until the locks are dropped.
void ipv6_del_addr(inet6_ifaddr *ifp)
{
	inet6_dev *idev = ifp->idev;
	ifp->dead = 1;
	write_lock_bh(&addrconf_hash_lock);
	bool hashed = unlink_from(&inet6_addr_lst[ipv6_addr_hash(&ifp->addr)], ifp, &inet6_ifaddr::lst_next);
	write_unlock_bh(&addrconf_hash_lock);
	if (hashed)
		in6_ifa_put(ifp);

	write_lock_bh(&idev->lock);
	bool temp = (ifp->flags & IFA_F_TEMPORARY) && unlink_from(&idev->tempaddr_list, ifp, &inet6_ifaddr::tmp_next);
	inet6_ifaddr *pub = temp ? ifp->ifpub : nullptr;
	ifp->ifpub = nullptr;
	bool listed = unlink_from(&idev->addr_list, ifp, &inet6_ifaddr::if_next);
	write_unlock_bh(&idev->lock);
	if (pub)
		in6_ifa_put(pub);
	if (temp)
		in6_ifa_put(ifp);
	if (listed)
		in6_ifa_put(ifp);
	// The caller's reference is given up last so that the notifier callbacks still see a valid
	// record.
	atomic_notifier_call_chain(&inet6addr_chain, NETDEV_DOWN, ifp);
	in6_ifa_put(ifp);
}

// Unlike ipv6_chk_addr this also finds tentative addresses. The hit is held before the lock is
// released, and the caller must give it back with in6_ifa_put; null means no match.
inet6_ifaddr *ipv6_get_ifaddr(net *net, const in6_addr *addr, net_device *dev, int strict)
{
	inet6_ifaddr *found = nullptr;
	read_lock_bh(&addrconf_hash_lock);
	for (inet6_ifaddr *ifp = inet6_addr_lst[ipv6_addr_hash(addr)]; ifp; ifp = ifp->lst_next) {
		if (dev_net(ifp->idev->dev) == net && ipv6_addr_equal(&ifp->addr, addr) &&
		    on_device_rule(ifp, dev, strict)) {
			found = ifp;
			in6_ifa_hold(ifp);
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
		if (dev_net(ifp->idev->dev) == net && ipv6_addr_equal(&ifp->addr, addr) &&
		    !(ifp->flags & IFA_F_TENTATIVE) && on_device_rule(ifp, dev, strict)) {
			ok = 1;
			break;
		}
	}
	read_unlock_bh(&addrconf_hash_lock);
	return ok;
}

// Takes the first link-local address that carries none of banned_flags; addr is written only when
// 0 is returned.
int ipv6_get_lladdr(net_device *dev, in6_addr *addr, unsigned char banned_flags)
{
	int err = -EADDRNOTAVAIL;
	rcu_read_lock();
	inet6_dev *idev = __in6_dev_get(dev);
	if (idev) {
		read_lock_bh(&idev->lock);
		for (inet6_ifaddr *ifp = idev->addr_list; ifp; ifp = ifp->if_next) {
			if (ifp->scope == IPV6_ADDR_LINKLOCAL && !(ifp->flags & banned_flags)) {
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
	int n = 0;
	read_lock_bh(&idev->lock);
	for (inet6_ifaddr *ifp = idev->addr_list; ifp; ifp = ifp->if_next)
		n++;
	read_unlock_bh(&idev->lock);
	return n;
}

int register_inet6addr_notifier(notifier_block *nb) { return atomic_notifier_chain_register(&inet6addr_chain, nb); }

int unregister_inet6addr_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&inet6addr_chain, nb);
}

}  // extern "C"
