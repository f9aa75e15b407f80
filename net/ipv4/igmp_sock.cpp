// The multicast memberships of IPv4 sockets: groups joined per interface, each with a source
// list in include or exclude mode that the interface's filter counts, their limits, and the
// delivery test the datagram transports apply.
#include "igmp_internal.h"

#include <quorv/errno.h>
#include <quorv/inet_sock.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

// Keeps each socket's list of joined groups and carries every change into the filter counts of the
// interface concerned. The calls that change memberships run under the routing-netlink lock, find
// the interface through ip_mc_find_dev and then edit the list. Pointers and source arrays change
// under the write side of ip_mc_sk_lock, while ip_mc_sf_allow reads them under the read side for
// each multicast delivery. Memory is allocated before that lock is taken and freed after it is
// dropped. A join begins in exclude mode with no sources, which admits every sender, and the
// source and filter calls narrow it from there.
int sysctl_igmp_max_memberships = 20;
int sysctl_igmp_max_msf = 10;

namespace {

// Delivery reads a socket's memberships in softirq context while the socket's calls change
// them: the lists are changed under the write side, and freed only after.
DEFINE_RWLOCK(ip_mc_sk_lock);

// The interface of a membership: by index, else by address, else the route to the group;
// the index found is written back.
in_device *ip_mc_find_dev(net *net, ip_mreqn *imr)
{
	// An index decides alone: when no interface has it the result is null, with no fallback to the
	// address or the route.
	if (imr->imr_ifindex) {
		in_device *idev = inetdev_by_index(net, imr->imr_ifindex);
		if (idev)
			in_dev_put(idev);  // the routing-netlink lock keeps it
		return idev;
	}
	net_device *dev = nullptr;
	if (imr->imr_address) {
		dev = ip_dev_find(net, imr->imr_address);
		if (!dev)
			return nullptr;
		dev_put(dev);
	}
	if (!dev) {
		flowi fl = {};
		fl.nl_u.ip4_u.daddr = imr->imr_multiaddr;
		rtable *rt;
		if (!ip_route_output_key(net, &rt, &fl)) {
			dev = rt->u.dst.dev;
			ip_rt_put(rt);
		}
	}
	if (!dev)
		return nullptr;
	// Writing the index back lets a join by address and a later call by index meet in the same
	// membership, since the lists are searched by index.
	imr->imr_ifindex = dev->ifindex;
	return __in_dev_get_rtnl(dev);
}

// Both group and interface must match, so one group joined on two interfaces is two memberships.
// Callers hold the routing-netlink lock or ip_mc_sk_lock while the list is walked.
ip_mc_socklist *find_membership(inet_sock *inet, __be32 group, int ifindex)
{
	ip_mc_socklist *pmc = inet->mc_list;
	while (pmc && !(pmc->multi.imr_multiaddr == group && pmc->multi.imr_ifindex == ifindex))
		pmc = pmc->next;
	return pmc;
}

// Takes the socket's source list and filter off the interface's group.
int ip_mc_leave_src(sock *sk, ip_mc_socklist *iml, in_device *in_dev)
{
	ip_sf_socklist *psl = iml->sflist;
	// A delta of 0 takes this socket's filter out of the interface's count for the mode, besides
	// the sources named. With a null in_dev the call returns -ENODEV, but the list below is freed
	// all the same.
	if (!psl)
		return ip_mc_del_src(in_dev, &iml->multi.imr_multiaddr, (int)iml->sfmode, 0, nullptr, 0);
	int err = ip_mc_del_src(in_dev, &iml->multi.imr_multiaddr, (int)iml->sfmode, (int)psl->sl_count,
				psl->sl_addr, 0);
	// The list is unhooked under the write lock before it is freed, so a delivery test sees the
	// whole list or none.
	write_lock_bh(&ip_mc_sk_lock);
	iml->sflist = nullptr;
	write_unlock_bh(&ip_mc_sk_lock);
	sock_kfree_s(sk, psl, IP_SFLSIZE(psl->sl_max));
	return err;
}

int find_source(const ip_sf_socklist *psl, __be32 addr)
{
	for (unsigned int i = 0; i < psl->sl_count; i++)
		if (psl->sl_addr[i] == addr)
			return (int)i;
	return -1;
}

// Removing the last source of an include list is only signalled through leavegroup:
// ip_mc_leave_group takes the routing-netlink lock, which the caller still holds here.
int source_del(sock *sk, ip_mc_socklist *pmc, in_device *in_dev, ip_mreq_source *mreqs, int omode,
	       bool *leavegroup)
{
	ip_sf_socklist *psl = pmc->sflist;
	int i = psl ? find_source(psl, mreqs->imr_sourceaddr) : -1;
	if (i < 0)
		return -EADDRNOTAVAIL;
	// An empty include list is no membership at all.
	if (psl->sl_count == 1 && omode == MCAST_INCLUDE) {
		*leavegroup = true;
		return 0;
	}
	// A delta of 1 leaves the interface's count of filters alone, because the socket's filter
	// stays and just loses one source.
	ip_mc_del_src(in_dev, &mreqs->imr_multiaddr, omode, 1, &mreqs->imr_sourceaddr, 1);
	write_lock_bh(&ip_mc_sk_lock);
	// Later entries close the gap: removing index 1 from A, B, C moves C to slot 1 and the count
	// falls to 2. The capacity sl_max is unchanged, as it also gives the size to free.
	for (unsigned int j = (unsigned int)i + 1; j < psl->sl_count; j++)
		psl->sl_addr[j - 1] = psl->sl_addr[j];
	psl->sl_count--;
	write_unlock_bh(&ip_mc_sk_lock);
	return 0;
}

// The limit is tested before the duplicate, so a source already listed yields -ENOBUFS on a list
// at the limit and -EADDRNOTAVAIL otherwise.
int source_add(sock *sk, ip_mc_socklist *pmc, in_device *in_dev, ip_mreq_source *mreqs, int omode)
{
	ip_sf_socklist *psl = pmc->sflist;
	if (psl && psl->sl_count >= (unsigned int)sysctl_igmp_max_msf)
		return -ENOBUFS;
	if (psl && find_source(psl, mreqs->imr_sourceaddr) >= 0)
		return -EADDRNOTAVAIL;
	if (!psl || psl->sl_count == psl->sl_max) {
		// The array grows by IP_SFBLOCK slots whenever it is full. Old entries are copied before
		// the pointer is switched, so readers find the same sources in either array.
		unsigned int count = IP_SFBLOCK + (psl ? psl->sl_max : 0);
		auto *newpsl = (ip_sf_socklist *)sock_kmalloc(sk, IP_SFLSIZE(count), GFP_KERNEL);
		if (!newpsl)
			return -ENOBUFS;
		newpsl->sl_max = count;
		newpsl->sl_count = psl ? psl->sl_count : 0;
		if (psl)
			memcpy(newpsl->sl_addr, psl->sl_addr, psl->sl_count * sizeof(__be32));
		write_lock_bh(&ip_mc_sk_lock);
		pmc->sflist = newpsl;
		write_unlock_bh(&ip_mc_sk_lock);
		if (psl)
			sock_kfree_s(sk, psl, IP_SFLSIZE(psl->sl_max));
		psl = newpsl;
	}
	write_lock_bh(&ip_mc_sk_lock);
	psl->sl_addr[psl->sl_count++] = mreqs->imr_sourceaddr;
	write_unlock_bh(&ip_mc_sk_lock);
	ip_mc_add_src(in_dev, &mreqs->imr_multiaddr, omode, 1, &mreqs->imr_sourceaddr, 1);
	return 0;
}

}  // namespace

extern "C" {

// On success imr holds the index of the interface found; without an interface the index is zeroed
// and -ENODEV returned.
int ip_mc_join_group(sock *sk, ip_mreqn *imr)
{
	inet_sock *inet = inet_sk(sk);
	__be32 addr = imr->imr_multiaddr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	rtnl_lock();
	int err;
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), imr);
	if (!in_dev) {
		imr->imr_ifindex = 0;
		err = -ENODEV;
		goto done;
	}
	{
		int count = 0;
		// The whole list is walked for a duplicate before the limit is looked at, so joining a
		// group again gives -EADDRINUSE even on a full socket. With the limit at 20, a socket
		// holding 20 memberships counts to 20 and is refused with -ENOBUFS.
		err = -EADDRINUSE;
		for (ip_mc_socklist *i = inet->mc_list; i; i = i->next, count++)
			if (i->multi.imr_multiaddr == addr && i->multi.imr_ifindex == imr->imr_ifindex)
				goto done;
		err = -ENOBUFS;
		if (count >= sysctl_igmp_max_memberships)
			goto done;
		auto *iml = (ip_mc_socklist *)sock_kmalloc(sk, sizeof(ip_mc_socklist), GFP_KERNEL);
		if (!iml)
			goto done;
		iml->multi = *imr;
		iml->sflist = nullptr;
		iml->sfmode = MCAST_EXCLUDE;
		write_lock_bh(&ip_mc_sk_lock);
		iml->next = inet->mc_list;
		inet->mc_list = iml;
		write_unlock_bh(&ip_mc_sk_lock);
		ip_mc_inc_group(in_dev, addr);
		err = 0;
	}
done:
	rtnl_unlock();
	return err;
}

int ip_mc_leave_group(sock *sk, ip_mreqn *imr)
{
	inet_sock *inet = inet_sk(sk);
	__be32 group = imr->imr_multiaddr;
	rtnl_lock();
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), imr);
	// The index is the one passed in or the one just resolved. If neither exists, the membership
	// is matched by the interface address, or by group alone when no address was given, so a leave
	// can still succeed after the lookup failed.
	int ifindex = imr->imr_ifindex;
	for (ip_mc_socklist **imlp = &inet->mc_list; *imlp; imlp = &(*imlp)->next) {
		ip_mc_socklist *iml = *imlp;
		if (iml->multi.imr_multiaddr != group)
			continue;
		if (ifindex) {
			if (iml->multi.imr_ifindex != ifindex)
				continue;
		} else if (imr->imr_address && imr->imr_address != iml->multi.imr_address) {
			continue;
		}
		// The filter goes before the group reference, because ip_mc_del_src must still find the
		// group on the interface.
		ip_mc_leave_src(sk, iml, in_dev);
		write_lock_bh(&ip_mc_sk_lock);
		*imlp = iml->next;
		write_unlock_bh(&ip_mc_sk_lock);
		if (in_dev)
			ip_mc_dec_group(in_dev, group);
		rtnl_unlock();
		sock_kfree_s(sk, iml, sizeof(*iml));
		return 0;
	}
	rtnl_unlock();
	return in_dev ? -EADDRNOTAVAIL : -ENODEV;
}

// Adds or removes one source of an existing membership. The mode may change only while the
// membership has no source list.
int ip_mc_source(int add, int omode, sock *sk, ip_mreq_source *mreqs, int ifindex)
{
	inet_sock *inet = inet_sk(sk);
	if (!ipv4_is_multicast(mreqs->imr_multiaddr))
		return -EINVAL;
	rtnl_lock();
	ip_mreqn imr = {mreqs->imr_multiaddr, mreqs->imr_interface, ifindex};
	bool leavegroup = false;
	int err;
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), &imr);
	ip_mc_socklist *pmc = in_dev ? find_membership(inet, imr.imr_multiaddr, imr.imr_ifindex) : nullptr;
	if (!in_dev) {
		err = -ENODEV;
	} else if (!pmc || (pmc->sflist && pmc->sfmode != (unsigned int)omode)) {
		// No prior join, or a source list of the other mode.
		err = -EINVAL;
	} else {
		// The new mode is counted before the old one is dropped, so this socket's filter never
		// disappears between the two calls. After a plain join, adding an include source raises
		// the include count first, then lowers the exclude count.
		if (pmc->sfmode != (unsigned int)omode) {
			// An empty filter changes mode.
			ip_mc_add_src(in_dev, &mreqs->imr_multiaddr, omode, 0, nullptr, 0);
			ip_mc_del_src(in_dev, &mreqs->imr_multiaddr, (int)pmc->sfmode, 0, nullptr, 0);
			write_lock_bh(&ip_mc_sk_lock);
			pmc->sfmode = (unsigned int)omode;
			write_unlock_bh(&ip_mc_sk_lock);
		}
		err = add ? source_add(sk, pmc, in_dev, mreqs, omode)
			  : source_del(sk, pmc, in_dev, mreqs, omode, &leavegroup);
	}
	rtnl_unlock();
	// The leave takes the routing-netlink lock itself, so it runs after the unlock; imr already
	// carries the resolved index.
	if (leavegroup)
		return ip_mc_leave_group(sk, &imr);
	return err;
}

// Replaces the whole filter of a membership, mode and sources together, instead of editing single
// sources.
int ip_mc_msfilter(sock *sk, ip_msfilter *msf, int ifindex)
{
	inet_sock *inet = inet_sk(sk);
	if (!ipv4_is_multicast(msf->imsf_multiaddr))
		return -EINVAL;
	if (msf->imsf_fmode != MCAST_INCLUDE && msf->imsf_fmode != MCAST_EXCLUDE)
		return -EINVAL;
	rtnl_lock();
	ip_mreqn imr = {msf->imsf_multiaddr, msf->imsf_interface, ifindex};
	bool leavegroup = false;
	int err = 0;
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), &imr);
	ip_mc_socklist *pmc = nullptr;
	ip_sf_socklist *newpsl = nullptr, *psl;
	int mode = (int)msf->imsf_fmode;
	if (!in_dev) {
		err = -ENODEV;
		goto done;
	}
	// Include mode with no sources admits nobody, so it is carried out as a leave. A socket
	// without the membership then gets -EADDRNOTAVAIL from the leave, where other filters give
	// -EINVAL.
	if (mode == MCAST_INCLUDE && msf->imsf_numsrc == 0) {
		leavegroup = true;
		goto done;
	}
	pmc = find_membership(inet, imr.imr_multiaddr, imr.imr_ifindex);
	if (!pmc) {
		err = -EINVAL;
		goto done;
	}
	if (msf->imsf_numsrc) {
		newpsl = (ip_sf_socklist *)sock_kmalloc(sk, IP_SFLSIZE(msf->imsf_numsrc), GFP_KERNEL);
		if (!newpsl) {
			err = -ENOBUFS;
			goto done;
		}
		newpsl->sl_max = newpsl->sl_count = msf->imsf_numsrc;
		memcpy(newpsl->sl_addr, msf->imsf_slist, msf->imsf_numsrc * sizeof(__be32));
		// On failure ip_mc_add_src takes back what it added, so freeing the new list leaves the
		// old filter in force.
		err = ip_mc_add_src(in_dev, &msf->imsf_multiaddr, mode, (int)newpsl->sl_count, newpsl->sl_addr, 0);
		if (err) {
			sock_kfree_s(sk, newpsl, IP_SFLSIZE(newpsl->sl_max));
			goto done;
		}
	} else {
		ip_mc_add_src(in_dev, &msf->imsf_multiaddr, mode, 0, nullptr, 0);
	}
	// The old filter is withdrawn only after the new one is counted. Going from A, B to B, C in
	// the same mode, the count for B rises by one and falls by one, and never touches zero.
	psl = pmc->sflist;
	if (psl)
		ip_mc_del_src(in_dev, &msf->imsf_multiaddr, (int)pmc->sfmode, (int)psl->sl_count, psl->sl_addr, 0);
	else
		ip_mc_del_src(in_dev, &msf->imsf_multiaddr, (int)pmc->sfmode, 0, nullptr, 0);
	// List and mode change in one hold of the lock, so delivery never tests the new list under the
	// old mode.
	write_lock_bh(&ip_mc_sk_lock);
	pmc->sflist = newpsl;
	pmc->sfmode = (unsigned int)mode;
	write_unlock_bh(&ip_mc_sk_lock);
	if (psl)
		sock_kfree_s(sk, psl, IP_SFLSIZE(psl->sl_max));
done:
	rtnl_unlock();
	if (leavegroup)
		err = ip_mc_leave_group(sk, &imr);
	return err;
}

int ip_mc_msfget(sock *sk, ip_msfilter *msf, ip_msfilter __user *optval, int __user *optlen)
{
	inet_sock *inet = inet_sk(sk);
	if (!ipv4_is_multicast(msf->imsf_multiaddr))
		return -EINVAL;
	rtnl_lock();
	ip_mreqn imr = {msf->imsf_multiaddr, msf->imsf_interface, 0};
	in_device *in_dev = ip_mc_find_dev(sock_net(sk), &imr);
	ip_mc_socklist *pmc = in_dev ? find_membership(inet, imr.imr_multiaddr, imr.imr_ifindex) : nullptr;
	rtnl_unlock();
	if (!in_dev)
		return -ENODEV;
	if (!pmc)
		return -EADDRNOTAVAIL;
	// The socket lock, held by the caller, keeps the list.
	msf->imsf_fmode = pmc->sfmode;
	ip_sf_socklist *psl = pmc->sflist;
	unsigned int count = psl ? psl->sl_count : 0;
	// The copy is cut to the caller's room, while the count reported is the full one. With 5
	// sources and room for 3, three are copied and imsf_numsrc says 5.
	unsigned int copycount = count < msf->imsf_numsrc ? count : msf->imsf_numsrc;
	msf->imsf_numsrc = count;
	if (put_user((int)IP_MSFILTER_SIZE(copycount), optlen) ||
	    copy_to_user(optval, msf, IP_MSFILTER_SIZE(0)))
		return -EFAULT;
	if (copycount && copy_to_user(&optval->imsf_slist[0], psl->sl_addr, copycount * sizeof(__be32)))
		return -EFAULT;
	return 0;
}

// The interface index is compared as given, with no lookup by address or route, so it must equal
// the index stored in the membership.
int ip_mc_gsfget(sock *sk, group_filter *gsf, group_filter __user *optval, int __user *optlen)
{
	inet_sock *inet = inet_sk(sk);
	auto *psin = (sockaddr_in *)&gsf->gf_group;
	if (psin->sin_family != AF_INET || !ipv4_is_multicast(psin->sin_addr.s_addr))
		return -EINVAL;
	rtnl_lock();
	ip_mc_socklist *pmc = find_membership(inet, psin->sin_addr.s_addr, (int)gsf->gf_interface);
	rtnl_unlock();
	if (!pmc)
		return -EADDRNOTAVAIL;
	gsf->gf_fmode = pmc->sfmode;
	ip_sf_socklist *psl = pmc->sflist;
	unsigned int count = psl ? psl->sl_count : 0;
	unsigned int copycount = count < gsf->gf_numsrc ? count : gsf->gf_numsrc;
	gsf->gf_numsrc = count;
	if (put_user((int)GROUP_FILTER_SIZE(copycount), optlen) ||
	    copy_to_user(optval, gsf, GROUP_FILTER_SIZE(0)))
		return -EFAULT;
	for (unsigned int i = 0; i < copycount; i++) {
		sockaddr_storage ss;
		// The whole storage goes to user space, so it is cleared first; otherwise stale stack
		// bytes would go along.
		memset(&ss, 0, sizeof(ss));
		auto *sin = (sockaddr_in *)&ss;
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = psl->sl_addr[i];
		if (copy_to_user(&optval->gf_slist[i], &ss, sizeof(ss)))
			return -EFAULT;
	}
	return 0;
}

// Returns nonzero when a datagram from rmt_addr to loc_addr, arriving on interface dif, may be
// delivered to this socket. Unicast destinations always pass.
int ip_mc_sf_allow(sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif)
{
	inet_sock *inet = inet_sk(sk);
	if (!ipv4_is_multicast(loc_addr))
		return 1;
	read_lock(&ip_mc_sk_lock);
	int ret = 1;
	ip_mc_socklist *pmc = find_membership(inet, loc_addr, dif);
	if (!pmc) {
		// Without a membership on this interface the socket's mc_all setting decides.
		ret = inet->mc_all;
	} else if (!pmc->sflist) {
		ret = pmc->sfmode == MCAST_EXCLUDE;
	} else {
		// With one source S listed, include mode admits S alone and exclude mode admits everyone
		// but S.
		bool listed = find_source(pmc->sflist, rmt_addr) >= 0;
		ret = pmc->sfmode == MCAST_INCLUDE ? listed : !listed;
	}
	read_unlock(&ip_mc_sk_lock);
	return ret;
}

void ip_mc_drop_socket(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	if (!inet->mc_list)
		return;
	rtnl_lock();
	while (ip_mc_socklist *iml = inet->mc_list) {
		write_lock_bh(&ip_mc_sk_lock);
		inet->mc_list = iml->next;
		write_unlock_bh(&ip_mc_sk_lock);
		// The interface may be gone by now. The filter and the membership are freed either way,
		// but the group reference is dropped only if the interface was found.
		in_device *in_dev = inetdev_by_index(sock_net(sk), iml->multi.imr_ifindex);
		ip_mc_leave_src(sk, iml, in_dev);
		if (in_dev) {
			ip_mc_dec_group(in_dev, iml->multi.imr_multiaddr);
			in_dev_put(in_dev);
		}
		sock_kfree_s(sk, iml, sizeof(*iml));
	}
	rtnl_unlock();
}

}  // extern "C"
