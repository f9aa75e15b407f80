// The IPv6 multicast memberships of sockets: groups joined per interface, each with a source
// list in include or exclude mode that the interface group's filter counts, the three filter
// interfaces, and the delivery test the datagram transports apply. The socket's lock (held by
// the option layer) orders a socket's changes; ipv6_sk_mc_lock and a membership's sflock let
// packet input read the lists meanwhile.
#include <quorv/errno.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/netdevice.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

DEFINE_RWLOCK(ipv6_sk_mc_lock);

// The interface record of a membership, held: by index, or the device of the route to the
// group; none, or one that is going away, gives null.
inet6_dev *ip6_mc_find_dev(net *net, const in6_addr *group, int ifindex)
{
	net_device *dev = nullptr;
	if (ifindex) {
		dev = dev_get_by_index(net, ifindex);
	} else {
		rt6_info *rt = rt6_lookup(net, group, nullptr, 0, 0);
		if (rt) {
			dev = rt->dst.dev;
			dev_hold(dev);
			ip6_rt_put(rt);
		}
	}
	if (!dev)
		return nullptr;
	inet6_dev *idev = in6_dev_get(dev);
	dev_put(dev);
	if (idev && idev->dead) {
		in6_dev_put(idev);
		return nullptr;
	}
	return idev;
}

// The socket's membership of the group on the interface (any interface for 0).
ipv6_mc_socklist *find_membership(ipv6_pinfo *np, const in6_addr *group, int ifindex)
{
	ipv6_mc_socklist *mc = np->ipv6_mc_list;
	while (mc && !(ipv6_addr_equal(&mc->addr, group) && (!ifindex || mc->ifindex == ifindex)))
		mc = mc->next;
	return mc;
}

// The membership on exactly that interface index (the filter interfaces take no "any").
ipv6_mc_socklist *find_exact(ipv6_pinfo *np, const in6_addr *group, int ifindex)
{
	ipv6_mc_socklist *mc = np->ipv6_mc_list;
	while (mc && !(ipv6_addr_equal(&mc->addr, group) && mc->ifindex == ifindex))
		mc = mc->next;
	return mc;
}

int find_source(const ip6_sf_socklist *psl, const in6_addr *addr)
{
	for (unsigned int i = 0; psl && i < psl->sl_count; i++)
		if (ipv6_addr_equal(&psl->sl_addr[i], addr))
			return (int)i;
	return -1;
}

// Takes the membership's join and its sources off the interface group.
int ip6_mc_leave_src(sock *sk, ipv6_mc_socklist *iml, inet6_dev *idev)
{
	ip6_sf_socklist *psl = iml->sflist;
	if (!psl)
		return idev ? ip6_mc_del_src(idev, &iml->addr, (int)iml->sfmode, 0, nullptr, 0) : 0;
	int err = idev ? ip6_mc_del_src(idev, &iml->addr, (int)iml->sfmode, (int)psl->sl_count, psl->sl_addr, 0) : 0;
	write_lock_bh(&iml->sflock);
	iml->sflist = nullptr;
	write_unlock_bh(&iml->sflock);
	sock_kfree_s(sk, psl, IP6_SFLSIZE(psl->sl_max));
	return err;
}

// Leaves the interface of an unlinked membership (when it still exists) and frees it.
void leave_membership(sock *sk, ipv6_mc_socklist *mc)
{
	net_device *dev = dev_get_by_index(sock_net(sk), mc->ifindex);
	inet6_dev *idev = dev ? in6_dev_get(dev) : nullptr;
	ip6_mc_leave_src(sk, mc, idev);
	if (idev) {
		__ipv6_dev_mc_dec(idev, &mc->addr);
		in6_dev_put(idev);
	}
	if (dev)
		dev_put(dev);
	sock_kfree_s(sk, mc, sizeof(*mc));
}

int source_del(ipv6_mc_socklist *pmc, inet6_dev *idev, const in6_addr *group, const in6_addr *source, int omode,
	       bool *leavegroup)
{
	ip6_sf_socklist *psl = pmc->sflist;
	int i = find_source(psl, source);
	if (i < 0)
		return -EADDRNOTAVAIL;
	// An include list without sources is no membership at all.
	if (psl->sl_count == 1 && omode == MCAST_INCLUDE) {
		*leavegroup = true;
		return 0;
	}
	ip6_mc_del_src(idev, group, omode, 1, source, 1);
	write_lock_bh(&pmc->sflock);
	for (unsigned int j = (unsigned int)i + 1; j < psl->sl_count; j++)
		psl->sl_addr[j - 1] = psl->sl_addr[j];
	psl->sl_count--;
	write_unlock_bh(&pmc->sflock);
	return 0;
}

int source_add(sock *sk, ipv6_mc_socklist *pmc, inet6_dev *idev, const in6_addr *group, const in6_addr *source,
	       int omode)
{
	ip6_sf_socklist *psl = pmc->sflist;
	if (psl && psl->sl_count >= (unsigned int)sysctl_mld_max_msf)
		return -ENOBUFS;
	if (find_source(psl, source) >= 0)
		return -EADDRNOTAVAIL;
	if (!psl || psl->sl_count == psl->sl_max) {
		unsigned int count = IP6_SFBLOCK + (psl ? psl->sl_max : 0);
		auto *newpsl = (ip6_sf_socklist *)sock_kmalloc(sk, IP6_SFLSIZE(count), GFP_KERNEL);
		if (!newpsl)
			return -ENOBUFS;
		newpsl->sl_max = count;
		newpsl->sl_count = psl ? psl->sl_count : 0;
		if (psl)
			memcpy(newpsl->sl_addr, psl->sl_addr, psl->sl_count * sizeof(in6_addr));
		write_lock_bh(&pmc->sflock);
		pmc->sflist = newpsl;
		write_unlock_bh(&pmc->sflock);
		if (psl)
			sock_kfree_s(sk, psl, IP6_SFLSIZE(psl->sl_max));
		psl = newpsl;
	}
	write_lock_bh(&pmc->sflock);
	psl->sl_addr[psl->sl_count++] = *source;
	write_unlock_bh(&pmc->sflock);
	ip6_mc_add_src(idev, group, omode, 1, source, 1);
	return 0;
}

const in6_addr &sin6_addr_of(const sockaddr_storage &ss) { return ((const sockaddr_in6 *)&ss)->sin6_addr; }

}  // namespace

extern "C" {

int ipv6_sock_mc_join(sock *sk, int ifindex, const in6_addr *addr)
{
	ipv6_pinfo *np = inet6_sk(sk);
	if (!ipv6_addr_is_multicast(addr))
		return -EINVAL;
	read_lock_bh(&ipv6_sk_mc_lock);
	bool joined = find_membership(np, addr, ifindex) != nullptr;
	read_unlock_bh(&ipv6_sk_mc_lock);
	if (joined)
		return -EADDRINUSE;
	auto *mc = (ipv6_mc_socklist *)sock_kmalloc(sk, sizeof(ipv6_mc_socklist), GFP_KERNEL);
	if (!mc)
		return -ENOMEM;
	inet6_dev *idev = ip6_mc_find_dev(sock_net(sk), addr, ifindex);
	if (!idev) {
		sock_kfree_s(sk, mc, sizeof(*mc));
		return -ENODEV;
	}
	mc->addr = *addr;
	mc->ifindex = idev->dev->ifindex;
	mc->next = nullptr;
	rwlock_init(&mc->sflock);
	mc->sfmode = MCAST_EXCLUDE;
	mc->sflist = nullptr;
	int err = ipv6_dev_mc_inc(idev->dev, addr);
	in6_dev_put(idev);
	if (err) {
		sock_kfree_s(sk, mc, sizeof(*mc));
		return err;
	}
	write_lock_bh(&ipv6_sk_mc_lock);
	mc->next = np->ipv6_mc_list;
	np->ipv6_mc_list = mc;
	write_unlock_bh(&ipv6_sk_mc_lock);
	return 0;
}

int ipv6_sock_mc_drop(sock *sk, int ifindex, const in6_addr *addr)
{
	ipv6_pinfo *np = inet6_sk(sk);
	write_lock_bh(&ipv6_sk_mc_lock);
	for (ipv6_mc_socklist **lnk = &np->ipv6_mc_list; *lnk; lnk = &(*lnk)->next) {
		ipv6_mc_socklist *mc = *lnk;
		if (!ipv6_addr_equal(&mc->addr, addr) || (ifindex && mc->ifindex != ifindex))
			continue;
		*lnk = mc->next;
		write_unlock_bh(&ipv6_sk_mc_lock);
		leave_membership(sk, mc);
		return 0;
	}
	write_unlock_bh(&ipv6_sk_mc_lock);
	return -EADDRNOTAVAIL;
}

void ipv6_sock_mc_close(sock *sk)
{
	ipv6_pinfo *np = inet6_sk(sk);
	write_lock_bh(&ipv6_sk_mc_lock);
	while (ipv6_mc_socklist *mc = np->ipv6_mc_list) {
		np->ipv6_mc_list = mc->next;
		write_unlock_bh(&ipv6_sk_mc_lock);
		leave_membership(sk, mc);
		write_lock_bh(&ipv6_sk_mc_lock);
	}
	write_unlock_bh(&ipv6_sk_mc_lock);
}

int ip6_mc_source(int add, int omode, sock *sk, group_source_req *pgsr)
{
	const in6_addr *group = &sin6_addr_of(pgsr->gsr_group);
	const in6_addr *source = &sin6_addr_of(pgsr->gsr_source);
	if (!ipv6_addr_is_multicast(group))
		return -EINVAL;
	inet6_dev *idev = ip6_mc_find_dev(sock_net(sk), group, (int)pgsr->gsr_interface);
	if (!idev)
		return -ENODEV;
	ipv6_mc_socklist *pmc = find_membership(inet6_sk(sk), group, (int)pgsr->gsr_interface);
	// Without an index the membership's own interface is the one its filter lives on.
	if (pmc && pmc->ifindex != idev->dev->ifindex) {
		in6_dev_put(idev);
		idev = ip6_mc_find_dev(sock_net(sk), group, pmc->ifindex);
		if (!idev)
			return -ENODEV;
	}
	int err;
	bool leavegroup = false;
	if (!pmc || (pmc->sflist && pmc->sfmode != (unsigned int)omode)) {
		// No prior join, or a source list of the other mode.
		err = -EINVAL;
	} else {
		if (pmc->sfmode != (unsigned int)omode) {
			// An empty filter changes mode.
			ip6_mc_add_src(idev, group, omode, 0, nullptr, 0);
			ip6_mc_del_src(idev, group, (int)pmc->sfmode, 0, nullptr, 0);
			write_lock_bh(&pmc->sflock);
			pmc->sfmode = (unsigned int)omode;
			write_unlock_bh(&pmc->sflock);
		}
		err = add ? source_add(sk, pmc, idev, group, source, omode)
			  : source_del(pmc, idev, group, source, omode, &leavegroup);
	}
	int ifindex = pmc ? pmc->ifindex : 0;
	in6_dev_put(idev);
	if (leavegroup)
		return ipv6_sock_mc_drop(sk, ifindex, group);
	return err;
}

int ip6_mc_msfilter(sock *sk, group_filter *gsf)
{
	const in6_addr *group = &sin6_addr_of(gsf->gf_group);
	int mode = (int)gsf->gf_fmode;
	if (!ipv6_addr_is_multicast(group))
		return -EINVAL;
	if (mode != MCAST_INCLUDE && mode != MCAST_EXCLUDE)
		return -EINVAL;
	inet6_dev *idev = ip6_mc_find_dev(sock_net(sk), group, (int)gsf->gf_interface);
	if (!idev)
		return -ENODEV;
	int err = 0;
	ip6_sf_socklist *newpsl = nullptr, *psl;
	ipv6_mc_socklist *pmc;
	if (mode == MCAST_INCLUDE && gsf->gf_numsrc == 0) {
		in6_dev_put(idev);
		return ipv6_sock_mc_drop(sk, (int)gsf->gf_interface, group);
	}
	pmc = find_exact(inet6_sk(sk), group, (int)gsf->gf_interface);
	if (!pmc) {
		err = -EINVAL;
		goto done;
	}
	if (gsf->gf_numsrc) {
		newpsl = (ip6_sf_socklist *)sock_kmalloc(sk, IP6_SFLSIZE(gsf->gf_numsrc), GFP_KERNEL);
		if (!newpsl) {
			err = -ENOBUFS;
			goto done;
		}
		newpsl->sl_max = newpsl->sl_count = gsf->gf_numsrc;
		for (unsigned int i = 0; i < gsf->gf_numsrc; i++)
			newpsl->sl_addr[i] = sin6_addr_of(gsf->gf_slist[i]);
		err = ip6_mc_add_src(idev, group, mode, (int)newpsl->sl_count, newpsl->sl_addr, 0);
		if (err) {
			sock_kfree_s(sk, newpsl, IP6_SFLSIZE(newpsl->sl_max));
			goto done;
		}
	} else {
		ip6_mc_add_src(idev, group, mode, 0, nullptr, 0);
	}
	psl = pmc->sflist;
	if (psl)
		ip6_mc_del_src(idev, group, (int)pmc->sfmode, (int)psl->sl_count, psl->sl_addr, 0);
	else
		ip6_mc_del_src(idev, group, (int)pmc->sfmode, 0, nullptr, 0);
	write_lock_bh(&pmc->sflock);
	pmc->sflist = newpsl;
	pmc->sfmode = (unsigned int)mode;
	write_unlock_bh(&pmc->sflock);
	if (psl)
		sock_kfree_s(sk, psl, IP6_SFLSIZE(psl->sl_max));
done:
	in6_dev_put(idev);
	return err;
}

int ip6_mc_msfget(sock *sk, group_filter *gsf, group_filter __user *optval, int __user *optlen)
{
	const in6_addr *group = &sin6_addr_of(gsf->gf_group);
	if (!ipv6_addr_is_multicast(group))
		return -EINVAL;
	inet6_dev *idev = ip6_mc_find_dev(sock_net(sk), group, (int)gsf->gf_interface);
	if (!idev)
		return -ENODEV;
	in6_dev_put(idev);
	ipv6_mc_socklist *pmc = find_exact(inet6_sk(sk), group, (int)gsf->gf_interface);
	if (!pmc)
		return -EADDRNOTAVAIL;
	// The socket lock, held by the caller, keeps the list.
	gsf->gf_fmode = pmc->sfmode;
	const ip6_sf_socklist *psl = pmc->sflist;
	unsigned int count = psl ? psl->sl_count : 0;
	unsigned int copycount = count < gsf->gf_numsrc ? count : gsf->gf_numsrc;
	gsf->gf_numsrc = count;
	if (put_user((int)GROUP_FILTER_SIZE(copycount), optlen) || copy_to_user(optval, gsf, GROUP_FILTER_SIZE(0)))
		return -EFAULT;
	for (unsigned int i = 0; i < copycount; i++) {
		sockaddr_storage ss;
		memset(&ss, 0, sizeof(ss));
		auto *sin6 = (sockaddr_in6 *)&ss;
		sin6->sin6_family = AF_INET6;
		sin6->sin6_addr = psl->sl_addr[i];
		if (copy_to_user(&optval->gf_slist[i], &ss, sizeof(ss)))
			return -EFAULT;
	}
	return 0;
}

bool inet6_mc_check(sock *sk, const in6_addr *mc_addr, const in6_addr *src_addr)
{
	bool accept = true;
	read_lock(&ipv6_sk_mc_lock);
	ipv6_mc_socklist *mc = find_membership(inet6_sk(sk), mc_addr, 0);
	if (mc) {
		read_lock(&mc->sflock);
		const ip6_sf_socklist *psl = mc->sflist;
		if (!psl) {
			accept = mc->sfmode == MCAST_EXCLUDE;
		} else {
			bool listed = find_source(psl, src_addr) >= 0;
			accept = mc->sfmode == MCAST_INCLUDE ? listed : !listed;
		}
		read_unlock(&mc->sflock);
	}
	read_unlock(&ipv6_sk_mc_lock);
	return accept;
}

}  // extern "C"
