// The source filters of an interface's group: how many socket filters of each mode name each
// source, the group's mode that follows from them, and which sources changed state and must
// be reported again.
#include "igmp_internal.h"

#include <quorv/errno.h>
#include <quorv/route.h>
#include <quorv/slab.h>

namespace {

ip_mc_list *find_group(in_device *in_dev, __be32 addr)
{
	ip_mc_list *pmc = in_dev->mc_list;
	while (pmc && pmc->multiaddr != addr)
		pmc = pmc->next;
	return pmc;
}

// Whether the source is forwarded now (sf_oldin keeps the answer from before a change).
bool forwarded_now(const ip_mc_list *pmc, const ip_sf_list *psf)
{
	if (pmc->sfcount[MCAST_EXCLUDE])
		return pmc->sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE] && !psf->sf_count[MCAST_INCLUDE];
	return psf->sf_count[MCAST_INCLUDE] != 0;
}

void sf_markstate(ip_mc_list *pmc)
{
	for (ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
		psf->sf_oldin = forwarded_now(pmc, psf);
}

ip_sf_list *unlink_source(ip_sf_list **list, __be32 addr)
{
	for (ip_sf_list **pp = list; *pp; pp = &(*pp)->sf_next) {
		if ((*pp)->sf_inaddr == addr) {
			ip_sf_list *psf = *pp;
			*pp = psf->sf_next;
			return psf;
		}
	}
	return nullptr;
}

// The sources whose state changed get retransmissions (and a deleted-source record when they
// stop being forwarded); returns how many changed.
int sf_setstate(ip_mc_list *pmc)
{
	unsigned char qrv = pmc->interface->mr_qrv;
	int rv = 0;
	for (ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next) {
		bool new_in = forwarded_now(pmc, psf);
		if (new_in) {
			if (psf->sf_oldin)
				continue;
			kfree(unlink_source(&pmc->tomb, psf->sf_inaddr));
			psf->sf_crcount = qrv;
			rv++;
		} else if (psf->sf_oldin) {
			psf->sf_crcount = 0;
			ip_sf_list *dpsf = pmc->tomb;
			while (dpsf && dpsf->sf_inaddr != psf->sf_inaddr)
				dpsf = dpsf->sf_next;
			if (!dpsf) {
				dpsf = (ip_sf_list *)kmalloc(sizeof(*dpsf), GFP_ATOMIC);
				if (!dpsf)
					continue;
				*dpsf = *psf;
				dpsf->sf_next = pmc->tomb;
				pmc->tomb = dpsf;
			}
			dpsf->sf_crcount = qrv;
			rv++;
		}
	}
	return rv;
}

// One filter of mode sfmode stops naming the source: -ESRCH when none named it, 1 when the
// source went to the deleted list (a change to report), else 0.
int ip_mc_del1_src(ip_mc_list *pmc, int sfmode, __be32 src)
{
	ip_sf_list *psf_prev = nullptr, *psf = pmc->sources;
	while (psf && psf->sf_inaddr != src) {
		psf_prev = psf;
		psf = psf->sf_next;
	}
	if (!psf || psf->sf_count[sfmode] == 0)
		return -ESRCH;
	psf->sf_count[sfmode]--;
	if (psf->sf_count[sfmode] == 0)
		ip_rt_multicast_event(pmc->interface);
	if (psf->sf_count[MCAST_INCLUDE] || psf->sf_count[MCAST_EXCLUDE])
		return 0;
	in_device *in_dev = pmc->interface;
	if (psf_prev)
		psf_prev->sf_next = psf->sf_next;
	else
		pmc->sources = psf->sf_next;
	if (psf->sf_oldin && igmp_version(in_dev) == 3) {
		psf->sf_crcount = igmp_qrv(in_dev);
		psf->sf_next = pmc->tomb;
		pmc->tomb = psf;
		return 1;
	}
	kfree(psf);
	return 0;
}

int ip_mc_add1_src(ip_mc_list *pmc, int sfmode, __be32 src)
{
	ip_sf_list *psf_prev = nullptr, *psf = pmc->sources;
	while (psf && psf->sf_inaddr != src) {
		psf_prev = psf;
		psf = psf->sf_next;
	}
	if (!psf) {
		psf = (ip_sf_list *)kzalloc(sizeof(*psf), GFP_ATOMIC);
		if (!psf)
			return -ENOBUFS;
		psf->sf_inaddr = src;
		if (psf_prev)
			psf_prev->sf_next = psf;
		else
			pmc->sources = psf;
	}
	psf->sf_count[sfmode]++;
	if (psf->sf_count[sfmode] == 1)
		ip_rt_multicast_event(pmc->interface);
	return 0;
}

// The group switched mode: every source is reported afresh with the new mode.
void mode_changed(ip_mc_list *pmc)
{
	in_device *in_dev = pmc->interface;
	pmc->crcount = igmp_qrv(in_dev);
	in_dev->mr_ifc_count = pmc->crcount;
	for (ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
		psf->sf_crcount = 0;
	igmp_ifc_event(in_dev);
}

// The group about to change, its lock taken and its sources' forwarding recorded: 0, or
// -ENODEV without an interface and -ESRCH when the interface lacks the group.
int begin_change(in_device *in_dev, __be32 addr, ip_mc_list **pmcp)
{
	if (!in_dev)
		return -ENODEV;
	read_lock_bh(&in_dev->mc_list_lock);
	ip_mc_list *pmc = find_group(in_dev, addr);
	if (pmc)
		spin_lock_bh(&pmc->lock);
	read_unlock_bh(&in_dev->mc_list_lock);
	if (!pmc)
		return -ESRCH;
	sf_markstate(pmc);
	*pmcp = pmc;
	return 0;
}

}  // namespace

extern "C" {

bool igmp_sf_forwarded(const ip_mc_list *pmc, const ip_sf_list *psf) { return forwarded_now(pmc, psf); }

int ip_mc_del_src(in_device *in_dev, const __be32 *pmca, int sfmode, int sfcount, const __be32 *psfsrc,
		  int delta)
{
	ip_mc_list *pmc;
	int ret = begin_change(in_dev, *pmca, &pmc);
	if (ret)
		return ret;
	int err = 0;
	if (!delta) {
		if (!pmc->sfcount[sfmode]) {
			spin_unlock_bh(&pmc->lock);
			return -EINVAL;
		}
		pmc->sfcount[sfmode]--;
	}
	bool changerec = false;
	for (int i = 0; i < sfcount; i++) {
		int rv = ip_mc_del1_src(pmc, sfmode, psfsrc[i]);
		changerec |= rv > 0;
		if (!err && rv < 0)
			err = rv;
	}
	if (pmc->sfmode == MCAST_EXCLUDE && pmc->sfcount[MCAST_EXCLUDE] == 0 && pmc->sfcount[MCAST_INCLUDE]) {
		pmc->sfmode = MCAST_INCLUDE;
		mode_changed(pmc);
	} else if (sf_setstate(pmc) || changerec) {
		igmp_ifc_event(pmc->interface);
	}
	spin_unlock_bh(&pmc->lock);
	return err;
}

int ip_mc_add_src(in_device *in_dev, const __be32 *pmca, int sfmode, int sfcount, const __be32 *psfsrc,
		  int delta)
{
	ip_mc_list *pmc;
	int ret = begin_change(in_dev, *pmca, &pmc);
	if (ret)
		return ret;
	bool isexclude = pmc->sfmode == MCAST_EXCLUDE;
	if (!delta)
		pmc->sfcount[sfmode]++;
	int err = 0, i;
	for (i = 0; i < sfcount; i++) {
		err = ip_mc_add1_src(pmc, sfmode, psfsrc[i]);
		if (err)
			break;
	}
	if (err) {
		// Undo what this call added.
		if (!delta)
			pmc->sfcount[sfmode]--;
		for (int j = 0; j < i; j++)
			ip_mc_del1_src(pmc, sfmode, psfsrc[j]);
	} else if (isexclude != (pmc->sfcount[MCAST_EXCLUDE] != 0)) {
		pmc->sfmode = pmc->sfcount[MCAST_EXCLUDE] ? MCAST_EXCLUDE : MCAST_INCLUDE;
		mode_changed(pmc);
	} else if (sf_setstate(pmc)) {
		igmp_ifc_event(in_dev);
	}
	spin_unlock_bh(&pmc->lock);
	return err;
}

void ip_mc_clear_src(ip_mc_list *pmc)
{
	spin_lock_bh(&pmc->lock);
	ip_sf_list *lists[2] = {pmc->tomb, pmc->sources};
	pmc->tomb = pmc->sources = nullptr;
	pmc->sfmode = MCAST_EXCLUDE;
	pmc->sfcount[MCAST_INCLUDE] = 0;
	pmc->sfcount[MCAST_EXCLUDE] = 1;
	spin_unlock_bh(&pmc->lock);
	for (ip_sf_list *psf : lists)
		igmp_free_sources(psf);
}

void igmp_free_sources(ip_sf_list *psf)
{
	while (psf) {
		ip_sf_list *next = psf->sf_next;
		kfree(psf);
		psf = next;
	}
}

}  // extern "C"
