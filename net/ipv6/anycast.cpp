// IPv6 anycast addresses of devices: each counted by its users (the system and sockets that
// joined it), with an anycast route in the local table and the solicited-node group joined
// while held; /proc/net/anycast6 lists them.
#include <quorv/addrconf.h>
#include <quorv/anycast.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/ipv6_sock.h>
#include <quorv/sock.h>
#include <quorv/fs.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/ip6_route.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

// A socket's anycast address, on the socket's ipv6_ac_list.
struct ipv6_ac_socklist {
	in6_addr acl_addr;
	// Kept as an index, not a pointer, so the entry holds no reference on the device; drop and
	// close look it up again and skip the device's count if it is gone.
	int acl_ifindex;
	ipv6_ac_socklist *acl_next;
};
// 16 bytes of address, 4 of index and a 4-byte pointer: 16 + 4 + 4 = 24.
static_assert(sizeof(ipv6_ac_socklist) == 24);

namespace {

// One lock for the ipv6_ac_list of every socket; the device's own list has its own lock,
// idev->lock, and the two are not nested here.
DEFINE_RWLOCK(ipv6_sk_ac_lock);

// The first device that is up and not loopback, held.
net_device *first_up_device(net *net)
{
	net_device *dev, *found = nullptr;
	read_lock(&dev_base_lock);
	for_each_netdev(net, dev) {
		if ((dev->flags & IFF_UP) && !(dev->flags & IFF_LOOPBACK)) {
			// The reference must be taken before dev_base_lock is released, as the list no longer
			// protects the device after that.
			dev_hold(dev);
			found = dev;
			break;
		}
	}
	read_unlock(&dev_base_lock);
	return found;
}

// The device a socket joins an anycast address on, held: by index, or the route's, or (on a
// router) the first one up. *err says why there is none.
net_device *ac_join_device(net *net, int ifindex, const in6_addr *addr, int *err)
{
	*err = -ENODEV;
	// A given index is final: if it finds nothing, the route and the router rule are not tried and
	// *err stays -ENODEV.
	if (ifindex)
		return dev_get_by_index(net, ifindex);
	rt6_info *rt = rt6_lookup(net, addr, nullptr, 0, 0);
	if (rt) {
		net_device *dev = rt->dst.dev;
		// Held before the route is put, since the route's reference may be the one keeping the
		// device.
		dev_hold(dev);
		ip6_rt_put(rt);
		return dev;
	}
	if (!net->ipv6.devconf_all->forwarding) {
		*err = -EADDRNOTAVAIL;
		return nullptr;
	}
	return first_up_device(net);
}

// Drops one reference to the object, which is separate from aca_users, the count of joins. An
// entry starts with one reference, dropped by __ipv6_dev_ac_dec after unlinking; the last put
// gives back the device state, the route and the memory.
void aca_put(ifacaddr6 *ac)
{
	if (__atomic_sub_fetch(&ac->aca_refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		in6_dev_put(ac->aca_idev);
		if (ac->aca_rt)
			ip6_rt_put(ac->aca_rt);
		kfree(ac);
	}
}

bool dev_has_acast(inet6_dev *idev, const in6_addr *addr)
{
	bool found = false;
	read_lock_bh(&idev->lock);
	for (ifacaddr6 *ac = idev->ac_list; ac && !found; ac = ac->aca_next)
		found = ipv6_addr_equal(&ac->aca_addr, addr);
	read_unlock_bh(&idev->lock);
	return found;
}

// /proc/net/anycast6: the devices' entries, the device list read-locked from start to stop
// and the device whose entries are being shown read-locked while inside its list.
struct ac6_iter_state {
	seq_net_private p;
	// Non-null exactly while this device's lock is held by the walk; ac6_seq_stop decides by it
	// whether to unlock.
	inet6_dev *idev;
};

// The namespace's devices in list order; none after the last.
net_device *netdev_after(net *net, list_head *link)
{
	// The list is circular and its head is not part of a device, so it must not reach list_entry.
	// Passing the head itself as link gives the first device.
	return link->next == &net->dev_base_head ? nullptr : list_entry(link->next, net_device, dev_list);
}

// The first entry from dev on, leaving its device's list locked; none (nothing locked).
ifacaddr6 *ac6_first_from(ac6_iter_state *state, net_device *dev)
{
	for (; dev; dev = netdev_after(dev_net(dev), &dev->dev_list)) {
		inet6_dev *idev = __in6_dev_get(dev);
		if (!idev)
			continue;
		read_lock_bh(&idev->lock);
		if (idev->ac_list) {
			state->idev = idev;
			return idev->ac_list;
		}
		read_unlock_bh(&idev->lock);
	}
	// Cleared so that ac6_seq_stop does not unlock a device the walk has already left.
	state->idev = nullptr;
	return nullptr;
}

// Steps within the locked list, or unlocks it and looks on from the following device. That device
// stays on the list because dev_base_lock is held throughout.
ifacaddr6 *ac6_next(ac6_iter_state *state, ifacaddr6 *ac)
{
	if (ac->aca_next)
		return ac->aca_next;
	inet6_dev *idev = state->idev;
	read_unlock_bh(&idev->lock);
	return ac6_first_from(state, netdev_after(dev_net(idev->dev), &idev->dev->dev_list));
}

// Counts forward from the first entry each time. With one entry on the first device and three on
// the second, pos 2 steps twice and returns the second device's second entry, with that device
// locked. Past the end it returns null with no device locked.
ifacaddr6 *ac6_get(seq_file *seq, loff_t pos)
{
	auto *state = (ac6_iter_state *)seq->private_;
	net *net = seq_file_net(seq);
	ifacaddr6 *ac = ac6_first_from(state, netdev_after(net, &net->dev_base_head));
	while (ac && pos--)
		ac = ac6_next(state, ac);
	return ac;
}

void *ac6_seq_start(seq_file *seq, loff_t *pos)
{
	// Taken even if no entry is found; ac6_seq_stop releases it in either case.
	read_lock(&dev_base_lock);
	return ac6_get(seq, *pos);
}

void *ac6_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return ac6_next((ac6_iter_state *)seq->private_, (ifacaddr6 *)v);
}

// Releases in the reverse order of locking: the device's list first if one is held, then the
// device list.
void ac6_seq_stop(seq_file *seq, void *)
{
	auto *state = (ac6_iter_state *)seq->private_;
	if (state->idev) {
		read_unlock_bh(&state->idev->lock);
		state->idev = nullptr;
	}
	read_unlock(&dev_base_lock);
}

int ac6_seq_show(seq_file *seq, void *v)
{
	auto *ac = (ifacaddr6 *)v;
	net_device *dev = ac->aca_idev->dev;
	seq_printf(seq, "%-4d %-15s %pi6 %5d\n", dev->ifindex, dev->name, &ac->aca_addr, ac->aca_users);
	return 0;
}

const seq_operations ac6_seq_ops = {
	.start = ac6_seq_start,
	.stop = ac6_seq_stop,
	.next = ac6_seq_next,
	.show = ac6_seq_show,
};

int ac6_seq_open(inode *inode, file *file) { return seq_open_net(inode, file, &ac6_seq_ops, sizeof(ac6_iter_state)); }

const file_operations ac6_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ac6_seq_open,
	.release = seq_release_net,
};

}  // namespace

extern "C" {

// Counts the address on the device first and links the socket's entry only if that succeeded, so
// each listed entry stands for one use to be given back by drop or close. Allocating before the
// device lookup means a failed allocation has nothing to undo.
int ipv6_sock_ac_join(sock *sk, int ifindex, const in6_addr *addr)
{
	ipv6_pinfo *np = inet6_sk(sk);
	net *net = sock_net(sk);
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	if (ipv6_addr_is_multicast(addr) || ipv6_chk_addr(net, addr, nullptr, 0))
		return -EINVAL;
	auto *pac = (ipv6_ac_socklist *)sock_kmalloc(sk, sizeof(ipv6_ac_socklist), GFP_KERNEL);
	if (!pac)
		return -ENOMEM;
	pac->acl_next = nullptr;
	pac->acl_addr = *addr;
	int err;
	net_device *dev = ac_join_device(net, ifindex, addr, &err);
	if (!dev) {
		sock_kfree_s(sk, pac, sizeof(*pac));
		return err;
	}
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev) {
		err = ifindex ? -ENODEV : -EADDRNOTAVAIL;
	} else if (!idev->cnf.forwarding && !ipv6_chk_prefix(addr, dev)) {
		// A host answers only for addresses of its own prefixes.
		err = -EADDRNOTAVAIL;
	} else {
		err = ipv6_dev_ac_inc(dev, addr);
	}
	if (idev)
		in6_dev_put(idev);
	if (err) {
		sock_kfree_s(sk, pac, sizeof(*pac));
	} else {
		// The index of the device actually chosen, so a join with ifindex 0 can later be undone on
		// the same device.
		pac->acl_ifindex = dev->ifindex;
		write_lock_bh(&ipv6_sk_ac_lock);
		pac->acl_next = np->ipv6_ac_list;
		np->ipv6_ac_list = pac;
		write_unlock_bh(&ipv6_sk_ac_lock);
	}
	dev_put(dev);
	return err;
}

// Removes one entry per call, so an address joined twice must be dropped twice. With ifindex 0 the
// first match on any device goes, which is the latest join, as new entries are put in front.
int ipv6_sock_ac_drop(sock *sk, int ifindex, const in6_addr *addr)
{
	ipv6_pinfo *np = inet6_sk(sk);
	write_lock_bh(&ipv6_sk_ac_lock);
	for (ipv6_ac_socklist **pp = &np->ipv6_ac_list; *pp; pp = &(*pp)->acl_next) {
		ipv6_ac_socklist *pac = *pp;
		if (!ipv6_addr_equal(&pac->acl_addr, addr) || (ifindex && pac->acl_ifindex != ifindex))
			continue;
		*pp = pac->acl_next;
		// Once unlinked the entry belongs to this call alone, so the device work and the free can
		// run without the lock.
		write_unlock_bh(&ipv6_sk_ac_lock);
		net_device *dev = dev_get_by_index(sock_net(sk), pac->acl_ifindex);
		if (dev) {
			ipv6_dev_ac_dec(dev, &pac->acl_addr);
			dev_put(dev);
		}
		sock_kfree_s(sk, pac, sizeof(*pac));
		return 0;
	}
	write_unlock_bh(&ipv6_sk_ac_lock);
	return -ENOENT;
}

// Takes the whole list off the socket under the lock, then gives back each use from the detached
// chain.
void ipv6_sock_ac_close(sock *sk)
{
	ipv6_pinfo *np = inet6_sk(sk);
	if (!np->ipv6_ac_list)
		return;
	write_lock_bh(&ipv6_sk_ac_lock);
	ipv6_ac_socklist *pac = np->ipv6_ac_list;
	np->ipv6_ac_list = nullptr;
	write_unlock_bh(&ipv6_sk_ac_lock);
	net_device *dev = nullptr;
	int prev_index = 0;
	while (pac) {
		ipv6_ac_socklist *next = pac->acl_next;
		// Neighbouring entries on one device share a lookup: indexes 2, 2, 3 need two. A failed
		// lookup is remembered too, leaving dev null for the entries that follow with that index.
		if (pac->acl_ifindex != prev_index) {
			if (dev)
				dev_put(dev);
			dev = dev_get_by_index(sock_net(sk), pac->acl_ifindex);
			prev_index = pac->acl_ifindex;
		}
		if (dev)
			ipv6_dev_ac_dec(dev, &pac->acl_addr);
		sock_kfree_s(sk, pac, sizeof(*pac));
		pac = next;
	}
	if (dev)
		dev_put(dev);
}

int ac6_proc_init(net *net) { return proc_net_fops_create(net, "anycast6", 0444, &ac6_seq_fops) ? 0 : -ENOMEM; }

void ac6_proc_exit(net *net) { proc_net_remove(net, "anycast6"); }


// Adds one use of the address. The first use creates the entry, its route and the group
// membership; later ones only raise aca_users.
int ipv6_dev_ac_inc(net_device *dev, const in6_addr *addr)
{
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev)
		return -EINVAL;
	write_lock_bh(&idev->lock);
	int err = 0;
	// Tested under the lock, so no entry is added to device state already marked dead.
	if (idev->dead) {
		err = -ENODEV;
		goto out;
	}
	for (ifacaddr6 *ac = idev->ac_list; ac; ac = ac->aca_next) {
		if (ipv6_addr_equal(&ac->aca_addr, addr)) {
			ac->aca_users++;
			goto out;
		}
	}
	{
		// Atomic, because a lock is held and the allocation must not sleep.
		auto *ac = (ifacaddr6 *)kzalloc(sizeof(ifacaddr6), GFP_ATOMIC);
		if (!ac) {
			err = -ENOMEM;
			goto out;
		}
		rt6_info *rt = addrconf_dst_alloc(idev, addr, 1);
		if (IS_ERR(rt)) {
			kfree(ac);
			err = (int)PTR_ERR(rt);
			goto out;
		}
		ac->aca_addr = *addr;
		ac->aca_idev = idev;
		// The entry's own reference, returned by aca_put; the one from in6_dev_get is dropped
		// before returning.
		in6_dev_hold(idev);
		ac->aca_rt = rt;
		ac->aca_users = 1;
		ac->aca_refcnt.counter = 1;
		spin_lock_init(&ac->aca_lock);
		ac->aca_cstamp = ac->aca_tstamp = jiffies;
		ac->aca_next = idev->ac_list;
		idev->ac_list = ac;
		// The entry is complete and linked by now; the route and the group are set up outside the
		// lock.
		write_unlock_bh(&idev->lock);
		addrconf_ins_local_rt(rt);
		addrconf_join_solict(dev, addr);
		in6_dev_put(idev);
		return 0;
	}
out:
	write_unlock_bh(&idev->lock);
	in6_dev_put(idev);
	return err;
}

int __ipv6_dev_ac_dec(inet6_dev *idev, const in6_addr *addr)
{
	write_lock_bh(&idev->lock);
	for (ifacaddr6 **p = &idev->ac_list; *p; p = &(*p)->aca_next) {
		ifacaddr6 *ac = *p;
		if (!ipv6_addr_equal(&ac->aca_addr, addr))
			continue;
		// With two users the first call leaves 1 and returns; the second reaches 0 and takes the
		// entry down.
		if (--ac->aca_users > 0) {
			write_unlock_bh(&idev->lock);
			return 0;
		}
		*p = ac->aca_next;
		// Unlinked first, so lookups stop finding the address before its group and route are
		// removed.
		write_unlock_bh(&idev->lock);
		addrconf_leave_solict(idev, &ac->aca_addr);
		if (ac->aca_rt && ac->aca_rt->rt6i_node)
			addrconf_del_local_rt(ac->aca_rt);
		aca_put(ac);
		return 0;
	}
	write_unlock_bh(&idev->lock);
	return -ENOENT;
}

int ipv6_dev_ac_dec(net_device *dev, const in6_addr *addr)
{
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev)
		return -ENODEV;
	int err = __ipv6_dev_ac_dec(idev, addr);
	in6_dev_put(idev);
	return err;
}

int ipv6_chk_acast_dev(net_device *dev, const in6_addr *addr)
{
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev)
		return 0;
	bool found = dev_has_acast(idev, addr);
	in6_dev_put(idev);
	return found;
}

// With a device, asks only that one; without, searches the namespace's devices under
// dev_base_lock, using dev as the cursor.
int ipv6_chk_acast_addr(net *net, net_device *dev, const in6_addr *addr)
{
	if (dev)
		return ipv6_chk_acast_dev(dev, addr);
	bool found = false;
	read_lock(&dev_base_lock);
	for_each_netdev(net, dev) {
		inet6_dev *idev = __in6_dev_get(dev);
		if (idev && dev_has_acast(idev, addr)) {
			found = true;
			break;
		}
	}
	read_unlock(&dev_base_lock);
	return found;
}

}  // extern "C"
