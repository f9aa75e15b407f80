// The source filter of a device's IPv6 group: how many joins of each mode name each source,
// the group's mode that follows from them, which sources changed and must be reported again,
// and whether the device takes a packet from a source to the group.
#include <quorv/addrconf.h>
#include <quorv/errno.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/netdevice.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

ifmcaddr6 *find_group(inet6_dev *idev, const in6_addr *addr)
{
	ifmcaddr6 *mc = idev->mc_list;
	while (mc && !ipv6_addr_equal(&mc->mca_addr, addr))
		mc = mc->next;
	return mc;
}

ip6_sf_list *find_source(ip6_sf_list *psf, const in6_addr *addr)
{
	while (psf && !ipv6_addr_equal(&psf->sf_addr, addr))
		psf = psf->sf_next;
	return psf;
}

ip6_sf_list *unlink_source(ip6_sf_list **list, const in6_addr *addr)
{
	for (ip6_sf_list **pp = list; *pp; pp = &(*pp)->sf_next) {
		if (ipv6_addr_equal(&(*pp)->sf_addr, addr)) {
			ip6_sf_list *psf = *pp;
			*pp = psf->sf_next;
			return psf;
		}
	}
	return nullptr;
}

void sf_markstate(ifmcaddr6 *mc)
{
	for (ip6_sf_list *psf = mc->mca_sources; psf; psf = psf->sf_next)
		psf->sf_oldin = ip6_sf_in_filter(mc, psf);
}

// Sources that came into the filter get retransmissions and lose their tombstone; sources
// that left it get one. Returns how many changed.
int sf_setstate(ifmcaddr6 *mc)
{
	unsigned char qrv = mc->idev->mc_qrv;
	int changed = 0;
	for (ip6_sf_list *psf = mc->mca_sources; psf; psf = psf->sf_next) {
		bool now_in = ip6_sf_in_filter(mc, psf);
		if (now_in == (bool)psf->sf_oldin)
			continue;
		if (now_in) {
			kfree(unlink_source(&mc->mca_tomb, &psf->sf_addr));
			psf->sf_crcount = qrv;
		} else {
			psf->sf_crcount = 0;
			ip6_sf_list *dpsf = find_source(mc->mca_tomb, &psf->sf_addr);
			if (!dpsf) {
				dpsf = (ip6_sf_list *)kmalloc(sizeof(*dpsf), GFP_ATOMIC);
				if (!dpsf)
					continue;
				*dpsf = *psf;
				dpsf->sf_next = mc->mca_tomb;
				mc->mca_tomb = dpsf;
			}
			dpsf->sf_crcount = qrv;
		}
		changed++;
	}
	return changed;
}

// The group switched mode: every source is reported afresh with the new mode.
void mode_changed(ifmcaddr6 *mc)
{
	inet6_dev *idev = mc->idev;
	mc->mca_crcount = idev->mc_qrv;
	idev->mc_ifc_count = mc->mca_crcount;
	for (ip6_sf_list *psf = mc->mca_sources; psf; psf = psf->sf_next)
		psf->sf_crcount = 0;
	mld_ifc_event(idev);
}

// One join of mode sfmode stops naming the source: -ESRCH when none named it, 1 when the
// source became a tombstone (a change to report), else 0.
int del1_src(ifmcaddr6 *mc, int sfmode, const in6_addr *src)
{
	ip6_sf_list **pp = &mc->mca_sources;
	while (*pp && !ipv6_addr_equal(&(*pp)->sf_addr, src))
		pp = &(*pp)->sf_next;
	ip6_sf_list *psf = *pp;
	if (!psf || psf->sf_count[sfmode] == 0)
		return -ESRCH;
	psf->sf_count[sfmode]--;
	if (psf->sf_count[MCAST_INCLUDE] || psf->sf_count[MCAST_EXCLUDE])
		return 0;
	*pp = psf->sf_next;
	inet6_dev *idev = mc->idev;
	if (psf->sf_oldin && !(mc->mca_flags & MAF_NOREPORT) && !mld_in_v1(idev)) {
		psf->sf_crcount = idev->mc_qrv;
		psf->sf_next = mc->mca_tomb;
		mc->mca_tomb = psf;
		return 1;
	}
	kfree(psf);
	return 0;
}

int add1_src(ifmcaddr6 *mc, int sfmode, const in6_addr *src)
{
	ip6_sf_list **pp = &mc->mca_sources;
	while (*pp && !ipv6_addr_equal(&(*pp)->sf_addr, src))
		pp = &(*pp)->sf_next;
	ip6_sf_list *psf = *pp;
	if (!psf) {
		psf = (ip6_sf_list *)kzalloc(sizeof(*psf), GFP_ATOMIC);
		if (!psf)
			return -ENOBUFS;
		psf->sf_addr = *src;
		*pp = psf;
	}
	psf->sf_count[sfmode]++;
	return 0;
}

// The device's group, its lock taken (the device's lock held for reading around it) and the
// sources' present state recorded: 0, -ENODEV without a device record, -ESRCH without the group.
int begin_change(inet6_dev *idev, const in6_addr *addr, ifmcaddr6 **mcp)
{
	if (!idev)
		return -ENODEV;
	read_lock_bh(&idev->lock);
	ifmcaddr6 *mc = find_group(idev, addr);
	if (!mc) {
		read_unlock_bh(&idev->lock);
		return -ESRCH;
	}
	spin_lock_bh(&mc->mca_lock);
	sf_markstate(mc);
	*mcp = mc;
	return 0;
}

void end_change(inet6_dev *idev, ifmcaddr6 *mc)
{
	spin_unlock_bh(&mc->mca_lock);
	read_unlock_bh(&idev->lock);
}

}  // namespace

extern "C" {

bool ip6_sf_in_filter(const ifmcaddr6 *mc, const ip6_sf_list *psf)
{
	if (mc->mca_sfcount[MCAST_EXCLUDE])
		return mc->mca_sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE] && !psf->sf_count[MCAST_INCLUDE];
	return psf->sf_count[MCAST_INCLUDE] != 0;
}

int ip6_mc_add_src(inet6_dev *idev, const in6_addr *pmca, int sfmode, int sfcount, const in6_addr *psfsrc,
		   int delta)
{
	ifmcaddr6 *mc;
	int err = begin_change(idev, pmca, &mc);
	if (err)
		return err;
	bool had_exclude = mc->mca_sfcount[MCAST_EXCLUDE] != 0;
	if (!delta)
		mc->mca_sfcount[sfmode]++;
	int i;
	for (i = 0; i < sfcount; i++) {
		err = add1_src(mc, sfmode, &psfsrc[i]);
		if (err)
			break;
	}
	if (err) {
		// Undo what this call added.
		if (!delta)
			mc->mca_sfcount[sfmode]--;
		for (int j = 0; j < i; j++)
			del1_src(mc, sfmode, &psfsrc[j]);
	} else if (had_exclude != (mc->mca_sfcount[MCAST_EXCLUDE] != 0)) {
		if (mc->mca_sfcount[MCAST_EXCLUDE])
			mc->mca_sfmode = MCAST_EXCLUDE;
		else if (mc->mca_sfcount[MCAST_INCLUDE])
			mc->mca_sfmode = MCAST_INCLUDE;
		mode_changed(mc);
	} else if (sf_setstate(mc)) {
		mld_ifc_event(idev);
	}
	end_change(idev, mc);
	return err;
}

int ip6_mc_del_src(inet6_dev *idev, const in6_addr *pmca, int sfmode, int sfcount, const in6_addr *psfsrc,
		   int delta)
{
	ifmcaddr6 *mc;
	int err = begin_change(idev, pmca, &mc);
	if (err)
		return err;
	if (!delta) {
		if (!mc->mca_sfcount[sfmode]) {
			end_change(idev, mc);
			return -EINVAL;
		}
		mc->mca_sfcount[sfmode]--;
	}
	bool tombstoned = false;
	for (int i = 0; i < sfcount; i++) {
		int rv = del1_src(mc, sfmode, &psfsrc[i]);
		tombstoned |= rv > 0;
		if (!err && rv < 0)
			err = rv;
	}
	if (mc->mca_sfmode == MCAST_EXCLUDE && mc->mca_sfcount[MCAST_EXCLUDE] == 0 && mc->mca_sfcount[MCAST_INCLUDE]) {
		mc->mca_sfmode = MCAST_INCLUDE;
		mode_changed(mc);
	} else if (sf_setstate(mc) || tombstoned) {
		mld_ifc_event(idev);
	}
	end_change(idev, mc);
	return err;
}

void ip6_sf_free_list(ip6_sf_list *psf)
{
	while (psf) {
		ip6_sf_list *next = psf->sf_next;
		kfree(psf);
		psf = next;
	}
}

void ip6_mc_clear_src(ifmcaddr6 *mc)
{
	spin_lock_bh(&mc->mca_lock);
	ip6_sf_list *lists[2] = {mc->mca_tomb, mc->mca_sources};
	mc->mca_tomb = mc->mca_sources = nullptr;
	mc->mca_sfmode = MCAST_EXCLUDE;
	mc->mca_sfcount[MCAST_INCLUDE] = 0;
	mc->mca_sfcount[MCAST_EXCLUDE] = 1;
	spin_unlock_bh(&mc->mca_lock);
	for (ip6_sf_list *psf : lists)
		ip6_sf_free_list(psf);
}

bool ipv6_chk_mcast_addr(net_device *dev, const in6_addr *group, const in6_addr *src)
{
	bool accept = false;
	rcu_read_lock();
	inet6_dev *idev = __in6_dev_get(dev);
	if (idev) {
		read_lock_bh(&idev->lock);
		ifmcaddr6 *mc = find_group(idev, group);
		if (mc && (!src || ipv6_addr_any(src))) {
			accept = true;
		} else if (mc) {
			spin_lock_bh(&mc->mca_lock);
			const ip6_sf_list *psf = find_source(mc->mca_sources, src);
			if (psf)
				accept = psf->sf_count[MCAST_INCLUDE] ||
					 psf->sf_count[MCAST_EXCLUDE] != mc->mca_sfcount[MCAST_EXCLUDE];
			else
				accept = mc->mca_sfcount[MCAST_EXCLUDE] != 0;
			spin_unlock_bh(&mc->mca_lock);
		}
		read_unlock_bh(&idev->lock);
	}
	rcu_read_unlock();
	return accept;
}

}  // extern "C"
