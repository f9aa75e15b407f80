// IPv4 state of network devices: their addresses with primaries, secondaries and promotion, the
// per-device settings, the address events that routing follows, and the address requests of
// routing netlink and the interface ioctls.
#include <quorv/arp.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/igmp.h>
#include <quorv/inetdevice.h>
#include <quorv/ip_fib.h>
#include <quorv/kernel.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "devinet_sysctl.h"

extern "C" {
// Both records start with the defaults of the table of settings; every new device copies
// "default".
struct ipv4_devconf ipv4_devconf_all_init = {
	.sysctl = nullptr,
	.data = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
	.state = 0,
};
// Equal to the "all" record except at data[8], which is 1 here. Setting numbers start at 1, so
// that slot belongs to setting 9, as ipv4_devconf_all shows with data[attr - 1].
struct ipv4_devconf ipv4_devconf_dflt = {
	.sysctl = nullptr,
	.data = {0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
	.state = 0,
};
}

namespace {

// The address ioctls; 0x8914 (set flags) is the device core's number, which an alias name
// brings here.
enum {
	SIOCGIFADDR = 0x8915,
	SIOCSIFADDR = 0x8916,
	SIOCGIFDSTADDR = 0x8917,
	SIOCSIFDSTADDR = 0x8918,
	SIOCGIFBRDADDR = 0x8919,
	SIOCSIFBRDADDR = 0x891a,
	SIOCGIFNETMASK = 0x891b,
	SIOCSIFNETMASK = 0x891c,
};

BLOCKING_NOTIFIER_HEAD(inetaddr_chain);

constinit const nla_policy ifa_ipv4_policy[IFA_MAX + 1] = {
	{},
	{NLA_U32, 0},         // IFA_ADDRESS
	{NLA_U32, 0},         // IFA_LOCAL
	{NLA_STRING, IFNAMSIZ - 1},  // IFA_LABEL
	{NLA_U32, 0},         // IFA_BROADCAST
	{}, {}, {},
};

// Copies the bytes as they are, so an address in network order stays in network order. The
// attribute must carry at least four bytes, which ifa_ipv4_policy demands during parsing.
u32 nla_u32(const nlattr *nla)
{
	u32 v;
	memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}

// Lists are also walked by RCU readers, so an unlinked entry may still be in use. The callback
// frees it after the grace period and drops its hold on the in_device.
void inet_free_ifa(in_ifaddr *ifa) { call_rcu(&ifa->rcu_head, inet_rcu_free_ifa); }

// Builds one address message for both announcements and dumps. If any part does not fit, the whole
// message is cancelled, so the buffer never keeps half an address.
int inet_fill_ifaddr(sk_buff *skb, in_ifaddr *ifa, u32 pid, u32 seq, int event, unsigned int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(ifaddrmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = (ifaddrmsg *)nlmsg_data(nlh);
	ifm->ifa_family = AF_INET;
	ifm->ifa_prefixlen = ifa->ifa_prefixlen;
	// The permanent flag is added to the message only; the stored flags stay as they are.
	ifm->ifa_flags = ifa->ifa_flags | IFA_F_PERMANENT;
	ifm->ifa_scope = ifa->ifa_scope;
	ifm->ifa_index = (u32)ifa->ifa_dev->dev->ifindex;
	// Fields that are zero and an empty label are left out of the message.
	if ((ifa->ifa_address && nla_put_u32(skb, IFA_ADDRESS, ifa->ifa_address)) ||
	    (ifa->ifa_local && nla_put_u32(skb, IFA_LOCAL, ifa->ifa_local)) ||
	    (ifa->ifa_broadcast && nla_put_u32(skb, IFA_BROADCAST, ifa->ifa_broadcast)) ||
	    (ifa->ifa_label[0] && nla_put_string(skb, IFA_LABEL, ifa->ifa_label))) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

// Announces an address change to the group of IPv4 address listeners.
void rtmsg_ifa(int event, in_ifaddr *ifa, nlmsghdr *nlh, u32 pid)
{
	u32 seq = nlh ? nlh->nlmsg_seq : 0;
	net *net = dev_net(ifa->ifa_dev->dev);
	int err = -ENOBUFS;
	// Room for the largest message: 16 bytes of netlink header, 8 of ifaddrmsg, three addresses at
	// 8 each with their attribute headers, and 20 for a full label, which makes 68.
	sk_buff *skb = alloc_skb(68, GFP_KERNEL);
	if (skb) {
		err = inet_fill_ifaddr(skb, ifa, pid, seq, event, 0);
		if (err < 0) {
			// This would mean that inet_fill_ifaddr puts in more than the size above allows for;
			// the two must change together.
			WARN_ON(err == -EMSGSIZE);
			kfree_skb(skb);
		} else {
			rtnl_notify(skb, net, pid, RTNLGRP_IPV4_IFADDR, nlh, GFP_KERNEL);
			return;
		}
	}
	// Reached when no message could be allocated or filled; the group's listeners get the error in
	// its place.
	rtnl_set_sk_err(net, RTNLGRP_IPV4_IFADDR, err);
}

// Takes the IPv4 state off a device under the RTNL lock. The last reference may outlive this call,
// so the structure itself goes through RCU and in_dev_put.
void inetdev_destroy(in_device *in_dev)
{
	ASSERT_RTNL();
	net_device *dev = in_dev->dev;
	// Must be set before the final put, since in_dev_finish_destroy frees only an in_device marked
	// dead.
	in_dev->dead = 1;
	ip_mc_destroy_dev(in_dev);
	while (in_ifaddr *ifa = in_dev->ifa_list) {
		// Deleting the head may also remove or promote its secondaries, so the loop reads the head
		// afresh each time. With destroy 0 the entry stays ours to free on the next line.
		inet_del_ifa(in_dev, &in_dev->ifa_list, 0);
		inet_free_ifa(ifa);
	}
	dev->ip_ptr = nullptr;
	devinet_sysctl_unregister(in_dev);
	neigh_parms_release(&arp_tbl, in_dev->arp_parms);
	in_dev->arp_parms = nullptr;
	arp_ifdown(dev);
	call_rcu(&in_dev->rcu_head, in_dev_rcu_put);
}

// Relabels a renamed device's addresses: the first takes the name, the others keep their
// alias suffix or get ":<position>".
void inetdev_changename(net_device *dev, in_device *in_dev)
{
	int named = 0;
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		char old[IFNAMSIZ];
		memcpy(old, ifa->ifa_label, IFNAMSIZ);
		memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
		if (named++ == 0)
			goto announce;
		{
			char *dot = strchr(old, ':');
			if (!dot) {
				// named has already been raised, so the second address gets ":2": on a device
				// renamed to eth1 its label becomes "eth1:2".
				snprintf(old, IFNAMSIZ, ":%d", named);
				dot = old;
			}
			size_t len = strlen(dot), nlen = strlen(ifa->ifa_label);
			// The suffix is kept whole and the device name is cut instead. A 13-character name
			// with ":100" would need 17 characters, so nlen drops to 11 and the label ends at 15
			// plus the terminator.
			if (nlen + len > IFNAMSIZ - 1)
				nlen = IFNAMSIZ - 1 - len;
			memcpy(ifa->ifa_label + nlen, dot, len + 1);
		}
	announce:
		rtmsg_ifa(RTM_NEWADDR, ifa, nullptr, 0);
	}
}

// Follows the life of a device: registration creates its in_device, and unregistration or an MTU
// below 68 destroys it. Runs under the RTNL lock.
int inetdev_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	ASSERT_RTNL();
	if (!in_dev) {
		if (event == NETDEV_REGISTER) {
			in_dev = inetdev_init(dev);
			if (!in_dev)
				return notifier_from_errno(-ENOMEM);
			if (dev->flags & IFF_LOOPBACK) {
				ipv4_devconf_set(in_dev, IPV4_DEVCONF_NOXFRM, 1);
				ipv4_devconf_set(in_dev, IPV4_DEVCONF_NOPOLICY, 1);
			}
		} else if (event == NETDEV_CHANGEMTU) {
			// A device that lost its in_device to a small MTU gets a new one here once the MTU is
			// 68 or more again. Its earlier addresses do not come back.
			if (dev->mtu >= 68)
				inetdev_init(dev);
		}
		return NOTIFY_DONE;
	}
	switch (event) {
	case NETDEV_REGISTER:
		printk(KERN_DEBUG "inetdev_event: bug\n");
		dev->ip_ptr = nullptr;
		break;
	case NETDEV_UP:
		if (dev->mtu < 68)
			break;
		if (dev->flags & IFF_LOOPBACK) {
			in_ifaddr *ifa = inet_alloc_ifa();
			if (ifa) {
				ifa->ifa_local = ifa->ifa_address = htonl(INADDR_LOOPBACK);
				ifa->ifa_prefixlen = 8;
				ifa->ifa_mask = inet_make_mask(8);
				// The address keeps its own reference to the in_device, which inet_rcu_free_ifa
				// gives back.
				in_dev_hold(in_dev);
				ifa->ifa_dev = in_dev;
				ifa->ifa_scope = RT_SCOPE_HOST;
				memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
				// If the loopback address is still there from an earlier time up, the insertion
				// returns -EEXIST and frees this copy, so the result needs no check.
				inet_insert_ifa(ifa);
			}
		}
		ip_mc_up(in_dev);
		[[fallthrough]];
	case NETDEV_CHANGEADDR:
	case NETDEV_NOTIFY_PEERS:
		// Also reached from NETDEV_UP, after any loopback address was added. Only the first
		// address in the list is announced.
		if (in_dev_conf_max(in_dev, IPV4_DEVCONF_ARP_NOTIFY) && in_dev->ifa_list)
			arp_send_gratuitous(dev, in_dev->ifa_list->ifa_address);
		break;
	case NETDEV_DOWN:
		ip_mc_down(in_dev);
		break;
	case NETDEV_CHANGEMTU:
		// An MTU that is still large enough changes nothing; a smaller one falls through and tears
		// the IPv4 state down.
		if (dev->mtu >= 68)
			break;
		[[fallthrough]];
	case NETDEV_UNREGISTER:
		inetdev_destroy(in_dev);
		break;
	case NETDEV_CHANGENAME:
		inetdev_changename(dev, in_dev);
		// The settings are registered anew after the rename, because the existing registration was
		// made under the old name.
		devinet_sysctl_unregister(in_dev);
		devinet_sysctl_register(in_dev);
		break;
	case NETDEV_BONDING_OLDTYPE:
		ip_mc_unmap(in_dev);
		break;
	case NETDEV_BONDING_NEWTYPE:
		ip_mc_remap(in_dev);
		break;
	}
	return NOTIFY_DONE;
}

notifier_block ip_netdev_notifier = {inetdev_event, nullptr, 0};

// The address with this label (and, when given, this peer address), with its link.
in_ifaddr **find_labelled(in_device *in_dev, const char *label, __be32 addr, bool by_addr)
{
	// The result is the link that points at the entry, not the entry itself, so callers can pass
	// it straight to inet_del_ifa without walking the list again.
	in_ifaddr **ifap;
	for (ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next) {
		in_ifaddr *ifa = *ifap;
		if (!strcmp(label, ifa->ifa_label) && (!by_addr || addr == ifa->ifa_address))
			return ifap;
	}
	if (!by_addr)
		return nullptr;
	for (ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next)
		if (!strcmp(label, (*ifap)->ifa_label))
			return ifap;
	return nullptr;
}

// Takes over ifa in every case: it ends up in the list or is freed, so the caller must not use it
// after an error.
int inet_set_ifa(net_device *dev, in_ifaddr *ifa)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	ASSERT_RTNL();
	if (!in_dev) {
		kfree(ifa);
		return -ENOBUFS;
	}
	ipv4_devconf_setall(in_dev);
	// A new address takes its reference here. One that was unlinked with destroy 0 still has its
	// own and must not take a second.
	if (ifa->ifa_dev != in_dev) {
		WARN_ON(ifa->ifa_dev);
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
	}
	// Loopback addresses get host scope whatever scope the caller had set.
	if (ipv4_is_loopback(ifa->ifa_local))
		ifa->ifa_scope = RT_SCOPE_HOST;
	return inet_insert_ifa(ifa);
}

// Gives a namespace its "all" and "default" records. The initial namespace uses the static ones;
// others start from a copy of what those hold at that moment.
int devinet_init_net(net *net)
{
	ipv4_devconf *all = &ipv4_devconf_all_init, *dflt = &ipv4_devconf_dflt;
	if (net != &init_net) {
		all = (ipv4_devconf *)kmemdup(all, sizeof(*all), GFP_KERNEL);
		if (!all)
			return -ENOMEM;
		dflt = (ipv4_devconf *)kmemdup(dflt, sizeof(*dflt), GFP_KERNEL);
		if (!dflt) {
			kfree(all);
			return -ENOMEM;
		}
	}
	net->ipv4.devconf_all = all;
	net->ipv4.devconf_dflt = dflt;
	int err = devinet_sysctl_net_register(net);
	if (err) {
		// Only copies are freed; the static records of the initial namespace must never reach
		// kfree.
		if (net != &init_net) {
			kfree(dflt);
			kfree(all);
		}
		return err;
	}
	return 0;
}

void devinet_exit_net(net *net)
{
	// The settings are unregistered before the records behind them are freed.
	devinet_sysctl_net_unregister(net);
	if (net != &init_net) {
		kfree(net->ipv4.devconf_dflt);
		kfree(net->ipv4.devconf_all);
	}
}

pernet_operations devinet_ops = {
	.list = {},
	.init = devinet_init_net,
	.exit = devinet_exit_net,
};

// Looks on one device for an address that fits dst, local and scope, where a zero dst or local
// matches anything. Two things are collected in one walk: addr, a usable address, and same,
// whether a network fitting both was seen. They may come from different entries.
int confirm_addr_indev(in_device *in_dev, __be32 dst, __be32 local, int scope)
{
	int same = 0;
	__be32 addr = 0;
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		if (!addr && (local == ifa->ifa_local || !local) && ifa->ifa_scope <= scope) {
			addr = ifa->ifa_local;
			if (same)
				break;
		}
		if (!same) {
			same = (!local || inet_ifa_match(local, ifa)) && (!dst || inet_ifa_match(dst, ifa));
			if (same && addr) {
				// With local given, addr can only be local itself, and without dst any network
				// will do, so the search is over. Otherwise addr may come from another network: if
				// the first entry does not cover dst but the second does, the second entry's
				// address replaces it.
				if (local || !dst)
					break;
				// Is the selected address in this network?
				if (inet_ifa_match(addr, ifa))
					break;
				// No: take this one if its scope is acceptable.
				if (ifa->ifa_scope <= scope) {
					addr = ifa->ifa_local;
					break;
				}
				// Search for a larger network.
				same = 0;
			}
		}
	}
	// An address alone is not enough: without a fitting network the answer is 0.
	return same ? (int)addr : 0;
}

}  // namespace

extern "C" {

int ipv4_devconf_all(const net *net, int attr) { return net->ipv4.devconf_all->data[attr - 1]; }

in_ifaddr *inet_alloc_ifa(void) { return (in_ifaddr *)kzalloc(sizeof(in_ifaddr), GFP_KERNEL | GFP_UBC); }

void inet_rcu_free_ifa(rcu_head *head)
{
	in_ifaddr *ifa = container_of(head, in_ifaddr, rcu_head);
	// An entry freed before it was tied to a device has no reference to return.
	if (ifa->ifa_dev)
		in_dev_put(ifa->ifa_dev);
	kfree(ifa);
}

// Runs when the last reference is gone. By then inetdev_destroy should have emptied both the
// address and the multicast list.
void in_dev_finish_destroy(in_device *idev)
{
	net_device *dev = idev->dev;
	WARN_ON(idev->ifa_list);
	WARN_ON(idev->mc_list);
	if (!idev->dead) {
		printk("Freeing alive in_device %p\n", idev);
		return;
	}
	dev_put(dev);
	kfree(idev);
}

void in_dev_rcu_put(rcu_head *head) { in_dev_put(container_of(head, in_device, rcu_head)); }

in_device *inetdev_init(net_device *dev)
{
	ASSERT_RTNL();
	auto *in_dev = (in_device *)kzalloc(sizeof(in_device), GFP_KERNEL);
	if (!in_dev)
		return nullptr;
	memcpy(&in_dev->cnf, dev_net(dev)->ipv4.devconf_dflt, sizeof(in_dev->cnf));
	// The copied pointer belongs to the registration of the "default" record; this device gets its
	// own below.
	in_dev->cnf.sysctl = nullptr;
	in_dev->dev = dev;
	in_dev->arp_parms = arp_parms_alloc(dev);
	if (ipv4_devconf_get(in_dev, IPV4_DEVCONF_FORWARDING))
		dev_disable_lro(dev);
	dev_hold(dev);
	// The device's reference.
	__atomic_store_n(&in_dev->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	devinet_sysctl_register(in_dev);
	ip_mc_init_dev(in_dev);
	if (dev->flags & IFF_UP)
		ip_mc_up(in_dev);
	// Set after the fields and the multicast state are filled in, as this pointer is how the rest
	// of the code finds the in_device.
	dev->ip_ptr = in_dev;
	return in_dev;
}

// Returns the in_device with a reference that the caller must give back with in_dev_put, or null
// if the device or its IPv4 state does not exist.
in_device *inetdev_by_index(net *net, int ifindex)
{
	in_device *in_dev = nullptr;
	read_lock(&dev_base_lock);
	net_device *dev = __dev_get_by_index(net, ifindex);
	if (dev)
		in_dev = in_dev_get(dev);
	read_unlock(&dev_base_lock);
	return in_dev;
}

in_ifaddr *inet_ifa_byprefix(in_device *in_dev, __be32 prefix, __be32 mask)
{
	ASSERT_RTNL();
	// Primaries stand before all secondaries in the list, so the walk can end at the first
	// secondary. The other primary-only walks rely on the same order.
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa && !(ifa->ifa_flags & IFA_F_SECONDARY); ifa = ifa->ifa_next)
		if (ifa->ifa_mask == mask && inet_ifa_match(prefix, ifa))
			return ifa;
	return nullptr;
}

// Decides whether an address is primary or secondary, links it and announces it. It takes over ifa
// and frees it on every failure, so callers must not touch it afterwards unless 0 was returned for
// a nonzero address.
int __inet_insert_ifa(in_ifaddr *ifa, nlmsghdr *nlh, u32 pid)
{
	in_device *in_dev = ifa->ifa_dev;
	ASSERT_RTNL();
	// A zero address is dropped and counts as success. Setting address 0 by ioctl relies on this:
	// the old entry is already unlinked, so the result is a removal.
	if (!ifa->ifa_local) {
		inet_free_ifa(ifa);
		return 0;
	}
	// The flag is worked out from the list below; a value sent by the requester does not count.
	ifa->ifa_flags &= ~IFA_F_SECONDARY;
	in_ifaddr **last_primary = &in_dev->ifa_list, **ifap;
	for (ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next) {
		in_ifaddr *ifa1 = *ifap;
		// Keeps primaries in falling order of scope value: a new one goes behind the last primary
		// whose value is at least its own. With primaries of 254 and 0 in the list, one of 253
		// lands between them.
		if (!(ifa1->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_scope <= ifa1->ifa_scope)
			last_primary = &ifa1->ifa_next;
		if (inet_ifa_same_net(ifa1, ifa)) {
			// The same address may exist twice on a device if the networks differ; within one
			// network it is a duplicate.
			if (ifa1->ifa_local == ifa->ifa_local) {
				inet_free_ifa(ifa);
				return -EEXIST;
			}
			if (ifa1->ifa_scope != ifa->ifa_scope) {
				inet_free_ifa(ifa);
				return -EINVAL;
			}
			// The network already has an address, so this one is secondary. The loop runs on to
			// catch duplicates and leaves ifap at the end of the list, where secondaries are
			// added.
			ifa->ifa_flags |= IFA_F_SECONDARY;
		}
	}
	if (!(ifa->ifa_flags & IFA_F_SECONDARY)) {
		srandom32(ifa->ifa_local);
		ifap = last_primary;
	}
	ifa->ifa_next = *ifap;
	*ifap = ifa;
	// The entry is linked before netlink listeners and the notifier chain hear of it, so they find
	// it in the list.
	rtmsg_ifa(RTM_NEWADDR, ifa, nlh, pid);
	blocking_notifier_call_chain(&inetaddr_chain, NETDEV_UP, ifa);
	return 0;
}

int inet_insert_ifa(in_ifaddr *ifa) { return __inet_insert_ifa(ifa, nullptr, 0); }

// Unlinks the address at *ifap and announces it. Deleting a primary also deletes its secondaries,
// or promotes the first of them if the setting asks for it. With destroy 0 the caller keeps the
// entry and may change and insert it again.
void __inet_del_ifa(in_device *in_dev, in_ifaddr **ifap, int destroy, nlmsghdr *nlh, u32 pid)
{
	in_ifaddr *promote = nullptr;
	in_ifaddr *ifa1 = *ifap;
	in_ifaddr *last_prim = in_dev->ifa_list;
	in_ifaddr *prev_prom = nullptr;
	int do_promote = in_dev_conf_or(in_dev, IPV4_DEVCONF_PROMOTE_SECONDARIES);
	ASSERT_RTNL();

	// A primary takes its secondaries with it, unless one of them is promoted.
	if (!(ifa1->ifa_flags & IFA_F_SECONDARY)) {
		in_ifaddr **ifap1 = &ifa1->ifa_next;
		while (in_ifaddr *ifa = *ifap1) {
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa1->ifa_scope <= ifa->ifa_scope)
				last_prim = ifa;
			// Entries of other networks are stepped over. prev_prom remembers the last one passed,
			// which is needed to unlink a promoted secondary.
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) || !inet_ifa_same_net(ifa, ifa1)) {
				ifap1 = &ifa->ifa_next;
				prev_prom = ifa;
				continue;
			}
			if (!do_promote) {
				*ifap1 = ifa->ifa_next;
				rtmsg_ifa(RTM_DELADDR, ifa, nlh, pid);
				blocking_notifier_call_chain(&inetaddr_chain, NETDEV_DOWN, ifa);
				inet_free_ifa(ifa);
			} else {
				// Only the first secondary is promoted; later ones stay secondary, now under the
				// new primary.
				promote = ifa;
				break;
			}
		}
	}

	*ifap = ifa1->ifa_next;
	rtmsg_ifa(RTM_DELADDR, ifa1, nlh, pid);
	blocking_notifier_call_chain(&inetaddr_chain, NETDEV_DOWN, ifa1);

	if (promote) {
		// Without prev_prom the promoted entry directly followed the deleted one and has already
		// taken its place. Otherwise it must move up among the primaries: from A, B, C, D, where C
		// and D are secondaries of A and B is a primary of equal scope, deleting A leaves B, C, D
		// with C now primary.
		if (prev_prom) {
			prev_prom->ifa_next = promote->ifa_next;
			// No primary of its scope is left before it: it leads the list, as its primary did.
			in_ifaddr **at = last_prim == ifa1 ? &in_dev->ifa_list : &last_prim->ifa_next;
			promote->ifa_next = *at;
			*at = promote;
		}
		// The flag changes after the old primary's removal was announced and before the new
		// announcement, so listeners see one address go and a primary arrive.
		promote->ifa_flags &= ~IFA_F_SECONDARY;
		rtmsg_ifa(RTM_NEWADDR, promote, nlh, pid);
		blocking_notifier_call_chain(&inetaddr_chain, NETDEV_UP, promote);
		// The promoted address was announced by the notifier; the other addresses of its network
		// are passed to routing one by one, as no event is sent for them.
		for (in_ifaddr *ifa = promote->ifa_next; ifa; ifa = ifa->ifa_next) {
			if (!inet_ifa_same_net(ifa1, ifa))
				continue;
			fib_add_ifaddr(ifa);
		}
	}
	if (destroy)
		inet_free_ifa(ifa1);
}

void inet_del_ifa(in_device *in_dev, in_ifaddr **ifap, int destroy)
{
	__inet_del_ifa(in_dev, ifap, destroy, nullptr, 0);
}

int register_inetaddr_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&inetaddr_chain, nb); }
int unregister_inetaddr_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&inetaddr_chain, nb);
}

// Picks a source address for dst. On the given device a primary in dst's network wins; failing
// that, the first primary of acceptable scope there. A smaller scope value reaches further, so
// entries above the limit are passed over.
__be32 inet_select_addr(const net_device *dev, __be32 dst, int scope)
{
	__be32 addr = 0;
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (in_dev) {
		for (in_ifaddr *ifa = in_dev->ifa_list; ifa && !(ifa->ifa_flags & IFA_F_SECONDARY); ifa = ifa->ifa_next) {
			if (ifa->ifa_scope > scope)
				continue;
			if (!dst || inet_ifa_match(dst, ifa))
				return ifa->ifa_local;
			if (!addr)
				addr = ifa->ifa_local;
		}
	}
	if (addr)
		return addr;
	// Not on this device: any non-link address of the namespace, loopback first.
	net *net = dev_net(dev);
	read_lock(&dev_base_lock);
	net_device *d;
	for_each_netdev(net, d) {
		in_device *id = __in_dev_get_rcu(d);
		if (!id)
			continue;
		for (in_ifaddr *ifa = id->ifa_list; ifa && !(ifa->ifa_flags & IFA_F_SECONDARY); ifa = ifa->ifa_next) {
			// Link-scope addresses mean nothing on another link, so they are not borrowed from
			// other devices.
			if (ifa->ifa_scope != RT_SCOPE_LINK && ifa->ifa_scope <= scope) {
				addr = ifa->ifa_local;
				goto out;
			}
		}
	}
out:
	read_unlock(&dev_base_lock);
	return addr;
}

__be32 inet_confirm_addr(in_device *in_dev, __be32 dst, __be32 local, int scope)
{
	// Any scope but link is answered from the given device alone; link scope searches every device
	// of the namespace and takes the first match.
	if (scope != RT_SCOPE_LINK)
		return (__be32)confirm_addr_indev(in_dev, dst, local, scope);
	net *net = dev_net(in_dev->dev);
	__be32 addr = 0;
	read_lock(&dev_base_lock);
	net_device *dev;
	for_each_netdev(net, dev) {
		in_device *id = __in_dev_get_rcu(dev);
		if (id) {
			addr = (__be32)confirm_addr_indev(id, dst, local, scope);
			if (addr)
				break;
		}
	}
	read_unlock(&dev_base_lock);
	return addr;
}

// Tells whether one primary network covers both a and b; a zero b is not tested.
int inet_addr_onlink(in_device *in_dev, __be32 a, __be32 b)
{
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa && !(ifa->ifa_flags & IFA_F_SECONDARY); ifa = ifa->ifa_next)
		if (inet_ifa_match(a, ifa) && (!b || inet_ifa_match(b, ifa)))
			return 1;
	return 0;
}

// Gives the prefix length of the historic address class: a first byte of 10 gives 8, 172 gives 16
// and 192 gives 24. The zero network gives 0, and a first byte from 224 up gives -1, which the
// ioctls refuse.
int inet_abc_len(__be32 addr)
{
	u32 haddr = ntohl(addr);
	if (ipv4_is_zeronet(addr))
		return 0;
	if ((haddr & 0x80000000u) == 0)
		return 8;
	if ((haddr & 0xc0000000u) == 0x80000000u)
		return 16;
	if ((haddr & 0xe0000000u) == 0xc0000000u)
		return 24;
	return -1;
}

int inet_rtm_newaddr(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	nlattr *tb[IFA_MAX + 1];
	ASSERT_RTNL();
	// The fixed header must be complete before its fields are read and before the attribute length
	// below is computed.
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(ifaddrmsg)))
		return -EINVAL;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(ifaddrmsg));
	int err = nla_parse(tb, IFA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, ifa_ipv4_policy);
	if (err < 0)
		return err;
	auto *ifm = (ifaddrmsg *)nlmsg_data(nlh);
	if (ifm->ifa_prefixlen > 32 || !tb[IFA_LOCAL])
		return -EINVAL;
	net_device *dev = __dev_get_by_index(net, (int)ifm->ifa_index);
	if (!dev)
		return -ENODEV;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENOBUFS;
	in_ifaddr *ifa = inet_alloc_ifa();
	if (!ifa)
		return -ENOBUFS;
	ipv4_devconf_setall(in_dev);
	in_dev_hold(in_dev);
	ifa->ifa_dev = in_dev;
	ifa->ifa_local = nla_u32(tb[IFA_LOCAL]);
	// Without a separate peer, the address is its own peer.
	ifa->ifa_address = tb[IFA_ADDRESS] ? nla_u32(tb[IFA_ADDRESS]) : ifa->ifa_local;
	ifa->ifa_prefixlen = ifm->ifa_prefixlen;
	ifa->ifa_mask = inet_make_mask(ifm->ifa_prefixlen);
	ifa->ifa_flags = ifm->ifa_flags;
	ifa->ifa_scope = ifm->ifa_scope;
	if (tb[IFA_BROADCAST])
		ifa->ifa_broadcast = nla_u32(tb[IFA_BROADCAST]);
	if (tb[IFA_LABEL])
		nla_strlcpy(ifa->ifa_label, tb[IFA_LABEL], IFNAMSIZ);
	else
		memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
	// From here the insertion owns ifa, including on error, so there is nothing to clean up.
	return __inet_insert_ifa(ifa, nlh, NETLINK_CB(skb)->pid);
}

int inet_rtm_deladdr(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	nlattr *tb[IFA_MAX + 1];
	ASSERT_RTNL();
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(ifaddrmsg)))
		return -EINVAL;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(ifaddrmsg));
	int err = nla_parse(tb, IFA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, ifa_ipv4_policy);
	if (err < 0)
		return err;
	auto *ifm = (ifaddrmsg *)nlmsg_data(nlh);
	// This lookup takes a reference, so every path after it has to reach in_dev_put.
	in_device *in_dev = inetdev_by_index(net, (int)ifm->ifa_index);
	if (!in_dev)
		return -ENODEV;
	err = -EADDRNOTAVAIL;
	// Each attribute narrows the search and a missing one matches everything, so a request with
	// only an index removes the first address. One address at most is deleted per request.
	for (in_ifaddr **ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next) {
		in_ifaddr *ifa = *ifap;
		if (tb[IFA_LOCAL] && ifa->ifa_local != nla_u32(tb[IFA_LOCAL]))
			continue;
		if (tb[IFA_LABEL] && nla_strcmp(tb[IFA_LABEL], ifa->ifa_label))
			continue;
		// The peer address is compared as a network and only together with an equal prefix length.
		if (tb[IFA_ADDRESS] && (ifm->ifa_prefixlen != ifa->ifa_prefixlen ||
					!inet_ifa_match(nla_u32(tb[IFA_ADDRESS]), ifa)))
			continue;
		__inet_del_ifa(in_dev, ifap, 1, nlh, NETLINK_CB(skb)->pid);
		err = 0;
		break;
	}
	in_dev_put(in_dev);
	return err;
}

namespace {

// Dumps one device from index start onwards. When the buffer is full it stores the index of the
// address that did not fit and returns false, so the next call resumes there without skipping or
// repeating one.
bool dump_dev_ifaddrs(sk_buff *skb, netlink_callback *cb, net_device *dev, int, int start, int *pos)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return true;
	int ip_idx = 0;
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next, ip_idx++) {
		if (ip_idx < start)
			continue;
		if (inet_fill_ifaddr(skb, ifa, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, RTM_NEWADDR,
				     NLM_F_MULTI) <= 0) {
			*pos = ip_idx;
			return false;
		}
	}
	*pos = ip_idx;
	return true;
}

}  // namespace

int inet_dump_ifaddr(sk_buff *skb, netlink_callback *cb)
{
	return rtnl_dump_dev_entries(skb, cb, dump_dev_ifaddrs, 0);
}

int inet_gifconf(net_device *dev, char __user *buf, int len)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return 0;
	int done = 0;
	for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		// Without a buffer only the space needed is added up: two addresses give twice the size of
		// ifreq.
		if (!buf) {
			done += (int)sizeof(ifreq);
			continue;
		}
		// Only whole records are written; a shorter rest of the buffer ends the list, and the
		// count covers what was copied.
		if (len < (int)sizeof(ifreq))
			break;
		ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		if (ifa->ifa_label[0])
			strcpy(ifr.ifr_name, ifa->ifa_label);
		else
			strcpy(ifr.ifr_name, dev->name);
		auto *sin = (sockaddr_in *)&ifr.ifru_addr;
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = ifa->ifa_local;
		if (copy_to_user(buf, &ifr, sizeof(ifr)))
			return -EFAULT;
		buf += sizeof(ifreq);
		len -= (int)sizeof(ifreq);
		done += (int)sizeof(ifreq);
	}
	return done;
}

// Which address ioctls exist and who may use them; a read starts from an empty address, and
// matches on the one given when it is IPv4.
static int devinet_ioctl_check(unsigned int cmd, sockaddr_in *sin, bool *tryaddrmatch)
{
	switch (cmd) {
	case SIOCGIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFDSTADDR:
	case SIOCGIFNETMASK:
		*tryaddrmatch = sin->sin_family == AF_INET;
		memset(sin, 0, sizeof(*sin));
		sin->sin_family = AF_INET;
		return 0;
	// This request carries flags in the place of the address, so there is no address family to
	// test.
	case 0x8914:
		return capable(CAP_VE_ADMIN) ? 0 : -EACCES;
	case SIOCSIFADDR:
	case SIOCSIFBRDADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFNETMASK:
		if (!capable(CAP_VE_ADMIN))
			return -EACCES;
		return sin->sin_family == AF_INET ? 0 : -EINVAL;
	default:
		return -EINVAL;
	}
}

// SIOCSIFADDR: a new labelled address, or the labelled one moved to addr, with the class's
// mask and broadcast (a point-to-point link takes /32).
static int devinet_set_address(net_device *dev, in_device *in_dev, in_ifaddr **ifap, in_ifaddr *ifa, __be32 addr,
			       const char *label)
{
	if (inet_abc_len(addr) < 0)
		return -EINVAL;
	if (!ifa) {
		ifa = inet_alloc_ifa();
		if (!ifa)
			return -ENOBUFS;
		memcpy(ifa->ifa_label, label, IFNAMSIZ);
	} else {
		// Setting the same address again changes nothing, and a mask or broadcast set since then
		// is kept.
		if (ifa->ifa_local == addr)
			return 0;
		// Unlinked but not freed, so the label and the in_device reference carry over. The
		// broadcast and scope belonged to the old address and are cleared.
		inet_del_ifa(in_dev, ifap, 0);
		ifa->ifa_broadcast = 0;
		ifa->ifa_scope = 0;
	}
	ifa->ifa_address = ifa->ifa_local = addr;
	if (!(dev->flags & IFF_POINTOPOINT)) {
		ifa->ifa_prefixlen = (unsigned char)inet_abc_len(ifa->ifa_address);
		ifa->ifa_mask = inet_make_mask(ifa->ifa_prefixlen);
		// A class C address gets length 24, so its broadcast is the address with the low 8 bits
		// set.
		if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31)
			ifa->ifa_broadcast = ifa->ifa_address | ~ifa->ifa_mask;
	} else {
		ifa->ifa_prefixlen = 32;
		ifa->ifa_mask = inet_make_mask(32);
	}
	return inet_set_ifa(dev, ifa);
}

// SIOCSIFNETMASK: a contiguous mask; a broadcast that followed the old mask follows the new.
static int devinet_set_netmask(net_device *dev, in_device *in_dev, in_ifaddr **ifap, in_ifaddr *ifa, __be32 mask)
{
	if (!inet_mask_contiguous(mask))
		return -EINVAL;
	// The entry leaves the list before its mask changes, because the mask decides which network it
	// belongs to. The insertion then settles anew whether it is primary or secondary.
	if (ifa->ifa_mask != mask) {
		__be32 old_mask = ifa->ifa_mask;
		inet_del_ifa(in_dev, ifap, 0);
		ifa->ifa_mask = mask;
		ifa->ifa_prefixlen = (unsigned char)inet_mask_len(ifa->ifa_mask);
		// Going from /24 to /16, a broadcast with the low 8 bits set becomes one with the low 16
		// set. A broadcast chosen by hand differs from the old default and stays.
		if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31 &&
		    ifa->ifa_broadcast == (ifa->ifa_local | ~old_mask))
			ifa->ifa_broadcast = ifa->ifa_local | ~mask;
		inet_insert_ifa(ifa);
	}
	return 0;
}

int devinet_ioctl(net *net, unsigned int cmd, void __user *arg)
{
	ifreq ifr;
	if (copy_from_user(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	// The name comes from user space and may lack its terminator, which strchr and the lookups
	// need.
	ifr.ifr_name[IFNAMSIZ - 1] = 0;
	// The full name is the address label; the part before ':' names the device.
	char label[IFNAMSIZ];
	memcpy(label, ifr.ifr_name, IFNAMSIZ);
	char *colon = strchr(ifr.ifr_name, ':');
	if (colon)
		*colon = 0;
	dev_load(net, ifr.ifr_name);
	auto *sin = (sockaddr_in *)&ifr.ifru_addr;
	bool tryaddrmatch = false;
	int err = devinet_ioctl_check(cmd, sin, &tryaddrmatch);
	if (err)
		return err;

	rtnl_lock();
	int ret;
	in_ifaddr **ifap = nullptr, *ifa = nullptr;
	net_device *dev = __dev_get_by_name(net, ifr.ifr_name);
	if (!dev) {
		ret = -ENODEV;
		goto out;
	}
	// The lookup needed the bare device name; the full label is put back so that the reply returns
	// the name the caller sent.
	if (colon)
		*colon = ':';
	{
		in_device *in_dev = __in_dev_get_rtnl(dev);
		if (in_dev) {
			ifap = find_labelled(in_dev, label, sin->sin_addr.s_addr, tryaddrmatch);
			if (ifap)
				ifa = *ifap;
		}
		ret = -EADDRNOTAVAIL;
		// Every other request works on an existing address, so past this point ifa may be null
		// only when setting an address or flags.
		if (!ifa && cmd != SIOCSIFADDR && cmd != 0x8914)
			goto out;

		switch (cmd) {
		case SIOCGIFADDR:
			sin->sin_addr.s_addr = ifa->ifa_local;
			goto copy_back;
		case SIOCGIFBRDADDR:
			sin->sin_addr.s_addr = ifa->ifa_broadcast;
			goto copy_back;
		case SIOCGIFDSTADDR:
			sin->sin_addr.s_addr = ifa->ifa_address;
			goto copy_back;
		case SIOCGIFNETMASK:
			sin->sin_addr.s_addr = ifa->ifa_mask;
		copy_back:
			ret = copy_to_user(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
			break;
		case 0x8914:
			// An alias such as "eth0:1" is an address and has no flags of its own: clearing IFF_UP
			// deletes it, and with IFF_UP set nothing happens.
			if (colon) {
				ret = -EADDRNOTAVAIL;
				if (!ifa)
					break;
				ret = 0;
				if (!(ifr.ifru_flags & IFF_UP))
					inet_del_ifa(in_dev, ifap, 1);
				break;
			}
			ret = dev_change_flags(dev, (unsigned short)ifr.ifru_flags);
			break;
		case SIOCSIFADDR:
			ret = devinet_set_address(dev, in_dev, ifap, ifa, sin->sin_addr.s_addr, colon ? label : dev->name);
			break;
		case SIOCSIFBRDADDR:
			ret = 0;
			if (ifa->ifa_broadcast != sin->sin_addr.s_addr) {
				// Taken out and inserted again rather than changed in place, so that listeners are
				// told of the old values going and the new ones coming.
				inet_del_ifa(in_dev, ifap, 0);
				ifa->ifa_broadcast = sin->sin_addr.s_addr;
				inet_insert_ifa(ifa);
			}
			break;
		case SIOCSIFDSTADDR:
			ret = 0;
			if (ifa->ifa_address == sin->sin_addr.s_addr)
				break;
			ret = -EINVAL;
			// Refuses a peer address that belongs to none of the classes A to C.
			if (inet_abc_len(sin->sin_addr.s_addr) < 0)
				break;
			ret = 0;
			inet_del_ifa(in_dev, ifap, 0);
			ifa->ifa_address = sin->sin_addr.s_addr;
			inet_insert_ifa(ifa);
			break;
		case SIOCSIFNETMASK:
			ret = devinet_set_netmask(dev, in_dev, ifap, ifa, sin->sin_addr.s_addr);
			break;
		}
	}
out:
	rtnl_unlock();
	return ret;
}

void devinet_init(void)
{
	// Must come before the device notifier: inetdev_init copies the namespace's "default" record,
	// which exists only after devinet_init_net has run.
	register_pernet_subsys(&devinet_ops);
	register_gifconf(AF_INET, inet_gifconf);
	register_netdevice_notifier(&ip_netdev_notifier);
	rtnl_register(AF_INET, RTM_NEWADDR, inet_rtm_newaddr, nullptr);
	rtnl_register(AF_INET, RTM_DELADDR, inet_rtm_deladdr, nullptr);
	rtnl_register(AF_INET, RTM_GETADDR, nullptr, inet_dump_ifaddr);
}
}
