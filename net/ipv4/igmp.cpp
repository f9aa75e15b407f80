// The multicast groups of IPv4 interfaces: joining and leaving them, announcing each change
// with IGMP, the records of left groups whose leave is still to be reported, the interface's
// life (up, down, destroyed, retyped) and the membership test routing asks.
#include "igmp_internal.h"

#include <quorv/arp.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/netdevice.h>
#include <quorv/random.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>

// The kernel-side membership calls name this file when the caller forgot the lock.
#define ASSERT_RTNL_IGMP()                                              \
	do {                                                            \
		if (!rtnl_is_locked())                                  \
			rtnl_assert_failed("net/ipv4/igmp", __LINE__); \
	} while (0)

namespace {

// The device's link-layer filter follows the group.
void ip_mc_filter_add(in_device *in_dev, __be32 addr)
{
	u8 buf[MAX_ADDR_LEN];
	net_device *dev = in_dev->dev;
	if (arp_mc_map(addr, buf, dev, 0) == 0)
		dev_mc_add(dev, buf, dev->addr_len, 0);
}

void ip_mc_filter_del(in_device *in_dev, __be32 addr)
{
	u8 buf[MAX_ADDR_LEN];
	net_device *dev = in_dev->dev;
	if (arp_mc_map(addr, buf, dev, 0) == 0)
		dev_mc_delete(dev, buf, dev->addr_len, 0);
}

// A version-3 leave to report: a copy of the group, with its sources in include mode.
void igmpv3_add_delrec(in_device *in_dev, ip_mc_list *im)
{
	// The record is allocated before im->lock is taken, since GFP_KERNEL may sleep. If that fails
	// nothing is queued, and no version-3 leave record exists for the group.
	auto *pmc = (ip_mc_list *)kzalloc(sizeof(ip_mc_list), GFP_KERNEL);
	if (!pmc)
		return;
	spin_lock_bh(&im->lock);
	spin_lock_init(&pmc->lock);
	pmc->interface = im->interface;
	// The record holds its own reference on the interface, dropped again wherever a record is
	// freed.
	in_dev_hold(in_dev);
	pmc->multiaddr = im->multiaddr;
	pmc->crcount = igmp_qrv(in_dev);
	pmc->sfmode = im->sfmode;
	if (pmc->sfmode == MCAST_INCLUDE) {
		pmc->tomb = im->tomb;
		pmc->sources = im->sources;
		// The lists move instead of being copied, so each source has one owner: igmp_group_dropped
		// calls ip_mc_clear_src on the group afterwards, and the record's sources must outlive
		// that.
		im->tomb = im->sources = nullptr;
		for (ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
			psf->sf_crcount = pmc->crcount;
	}
	spin_unlock_bh(&im->lock);
	spin_lock_bh(&in_dev->mc_tomb_lock);
	pmc->next = in_dev->mc_tomb;
	in_dev->mc_tomb = pmc;
	spin_unlock_bh(&in_dev->mc_tomb_lock);
}

// A rejoined group's pending leave is no longer news.
void igmpv3_del_delrec(in_device *in_dev, __be32 multiaddr)
{
	ip_mc_list *pmc = nullptr;
	spin_lock_bh(&in_dev->mc_tomb_lock);
	for (ip_mc_list **pp = &in_dev->mc_tomb; *pp; pp = &(*pp)->next) {
		if ((*pp)->multiaddr == multiaddr) {
			// Once unlinked, the record can no longer be found by the report timer, so it is freed
			// after the lock is released.
			pmc = *pp;
			*pp = pmc->next;
			break;
		}
	}
	spin_unlock_bh(&in_dev->mc_tomb_lock);
	if (!pmc)
		return;
	igmp_free_sources(pmc->tomb);
	igmp_free_sources(pmc->sources);
	in_dev_put(pmc->interface);
	kfree(pmc);
}

// The loaded flag lets ip_mc_up and ip_mc_remap call this for groups whose filter is already set.
// Below version 3 the group's own timer sends the announcement; in version 3 the interface's
// change timer does, for all groups together.
void igmp_group_added(ip_mc_list *im)
{
	in_device *in_dev = im->interface;
	if (!im->loaded) {
		im->loaded = 1;
		ip_mc_filter_add(in_dev, im->multiaddr);
	}
	if (igmp_is_all_hosts(im) || in_dev->dead)
		return;
	if (igmp_version(in_dev) < 3) {
		spin_lock_bh(&im->lock);
		igmp_start_timer(im, IGMP_INITIAL_REPORT_DELAY);
		spin_unlock_bh(&im->lock);
		return;
	}
	// The number of state-change reports that still carry this group's filter mode; igmpv3_send_cr
	// takes one off each time.
	im->crcount = igmp_qrv(in_dev);
	igmp_ifc_event(in_dev);
}

void igmp_group_dropped(ip_mc_list *im)
{
	in_device *in_dev = im->interface;
	// A group can be dropped twice, by ip_mc_down and again by ip_mc_destroy_dev; the flag makes
	// the second pass skip the filter.
	if (im->loaded) {
		im->loaded = 0;
		ip_mc_filter_del(in_dev, im->multiaddr);
	}
	if (igmp_is_all_hosts(im))
		return;
	// Read before igmp_stop_timer clears it; read afterwards, it would suppress the version-2
	// leave.
	bool reporter = im->reporter;
	igmp_stop_timer(im);
	if (!in_dev->dead) {
		switch (igmp_version(in_dev)) {
		case 1:
			break;
		case 2:
			// Only the last reporter speaks for the link.
			if (reporter)
				igmp_send_report(in_dev, im, IGMP_HOST_LEAVE_MESSAGE);
			break;
		default:
			igmpv3_add_delrec(in_dev, im);
			igmp_ifc_event(in_dev);
			break;
		}
	}
	ip_mc_clear_src(im);
}

}  // namespace

extern "C" {

// The interface's list holds one reference and a pending timer another. The last one to go also
// releases the interface reference taken in ip_mc_inc_group.
void ip_ma_put(ip_mc_list *im)
{
	if (__atomic_sub_fetch(&im->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		in_dev_put(im->interface);
		kfree(im);
	}
}

// Called with the group's lock held: a report within max_delay, plus the two-tick margin.
void igmp_start_timer(ip_mc_list *im, int max_delay)
{
	// max_delay must be above zero for the modulo. With 2500 the timer fires 2 to 2501 ticks from
	// now; with an initial delay of 1 it is exactly 2.
	unsigned long tv = random32() % (unsigned long)max_delay;
	im->tm_running = 1;
	// mod_timer returns 0 for an idle timer, which then needs a reference of its own; a timer that
	// was already pending keeps the one it has.
	if (!mod_timer(&im->timer, jiffies + tv + 2))
		__atomic_add_fetch(&im->refcnt.counter, 1, __ATOMIC_SEQ_CST);
}

void igmp_stop_timer(ip_mc_list *im)
{
	spin_lock_bh(&im->lock);
	// A deleted pending timer will not run its handler, so its reference is dropped here. This
	// plain decrement does not free the group: another reference, such as the list's, must still
	// be held.
	if (del_timer(&im->timer))
		__atomic_sub_fetch(&im->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	im->tm_running = 0;
	im->reporter = 0;
	im->unsolicit_count = 0;
	spin_unlock_bh(&im->lock);
}

// A query asks for a report within max_delay: a sooner pending one stands.
void igmp_mod_timer(ip_mc_list *im, int max_delay)
{
	spin_lock_bh(&im->lock);
	im->unsolicit_count = 0;
	if (del_timer(&im->timer)) {
		// The signed difference stays right when jiffies wraps. With 100 ticks left and max_delay
		// 250 the timer goes back with its reference; with 400 left the reference is dropped and
		// igmp_start_timer takes a new one.
		if ((long)(im->timer.expires - jiffies) < max_delay) {
			add_timer(&im->timer);
			im->tm_running = 1;
			spin_unlock_bh(&im->lock);
			return;
		}
		__atomic_sub_fetch(&im->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	}
	igmp_start_timer(im, max_delay);
	spin_unlock_bh(&im->lock);
}

void igmp_gq_start_timer(in_device *in_dev)
{
	// The version-3 query handler stores at least 1 in mr_maxdelay before calling this, so the
	// modulo has a nonzero divisor.
	unsigned long tv = random32() % in_dev->mr_maxdelay;
	in_dev->mr_gq_running = 1;
	if (!mod_timer(&in_dev->mr_gq_timer, jiffies + tv + 2))
		in_dev_hold(in_dev);
}

void igmp_ifc_start_timer(in_device *in_dev, int delay)
{
	unsigned long tv = random32() % (unsigned long)delay;
	if (!mod_timer(&in_dev->mr_ifc_timer, jiffies + tv + 2))
		in_dev_hold(in_dev);
}

void igmp_ifc_event(in_device *in_dev)
{
	if (igmp_version(in_dev) < 3)
		return;
	// With a robustness of 2 the timer fires three times, because its handler sends first and then
	// rearms while the count is above zero: 2, 1, 0. A further change starts the count again.
	in_dev->mr_ifc_count = igmp_qrv(in_dev);
	igmp_ifc_start_timer(in_dev, 1);
}

void igmpv3_clear_delrec(in_device *in_dev)
{
	spin_lock_bh(&in_dev->mc_tomb_lock);
	// The whole list is detached under the lock, so the records can be freed without holding it.
	ip_mc_list *pmc = in_dev->mc_tomb;
	in_dev->mc_tomb = nullptr;
	spin_unlock_bh(&in_dev->mc_tomb_lock);
	while (pmc) {
		ip_mc_list *next = pmc->next;
		igmp_free_sources(pmc->tomb);
		igmp_free_sources(pmc->sources);
		in_dev_put(pmc->interface);
		kfree(pmc);
		pmc = next;
	}
	// The current groups' deleted sources go too.
	read_lock_bh(&in_dev->mc_list_lock);
	for (pmc = in_dev->mc_list; pmc; pmc = pmc->next) {
		spin_lock_bh(&pmc->lock);
		ip_sf_list *psf = pmc->tomb;
		pmc->tomb = nullptr;
		spin_unlock_bh(&pmc->lock);
		igmp_free_sources(psf);
	}
	read_unlock_bh(&in_dev->mc_list_lock);
}

void ip_mc_inc_group(in_device *in_dev, __be32 addr)
{
	ASSERT_RTNL_IGMP();
	// RTNL keeps other writers out, so this walk needs no mc_list_lock. Readers on the receive
	// path and in timers do not hold RTNL, which is why the link itself is changed under the write
	// lock.
	for (ip_mc_list *im = in_dev->mc_list; im; im = im->next) {
		if (im->multiaddr == addr) {
			im->users++;
			ip_mc_add_src(in_dev, &addr, MCAST_EXCLUDE, 0, nullptr, 0);
			return;
		}
	}
	auto *im = (ip_mc_list *)kzalloc(sizeof(ip_mc_list), GFP_KERNEL);
	if (!im)
		return;
	im->users = 1;
	im->interface = in_dev;
	in_dev_hold(in_dev);
	im->multiaddr = addr;
	// A new group starts with one exclude filter and no sources, which accepts any sender.
	im->sfmode = MCAST_EXCLUDE;
	im->sfcount[MCAST_EXCLUDE] = 1;
	im->refcnt.counter = 1;
	spin_lock_init(&im->lock);
	setup_timer(&im->timer, igmp_timer_expire, (unsigned long)im);
	// In versions 1 and 2 this gives three reports if nothing stops the timer or resets the count:
	// igmp_timer_expire rearms at 2 and at 1, and the report sent at 0 is the last.
	im->unsolicit_count = 2;
	write_lock_bh(&in_dev->mc_list_lock);
	im->next = in_dev->mc_list;
	in_dev->mc_list = im;
	in_dev->mc_count++;
	write_unlock_bh(&in_dev->mc_list_lock);
	// The old leave is removed before the join is announced, so the next change report does not
	// carry both.
	igmpv3_del_delrec(in_dev, addr);
	igmp_group_added(im);
	if (!in_dev->dead)
		ip_rt_multicast_event(in_dev);
}

void ip_mc_dec_group(in_device *in_dev, __be32 addr)
{
	ASSERT_RTNL_IGMP();
	for (ip_mc_list **ip = &in_dev->mc_list; *ip; ip = &(*ip)->next) {
		ip_mc_list *i = *ip;
		if (i->multiaddr != addr)
			continue;
		if (--i->users == 0) {
			write_lock_bh(&in_dev->mc_list_lock);
			*ip = i->next;
			in_dev->mc_count--;
			write_unlock_bh(&in_dev->mc_list_lock);
			// The group is already unlinked, so list readers cannot find it while its timer and
			// sources are taken down. The list's reference goes last.
			igmp_group_dropped(i);
			if (!in_dev->dead)
				ip_rt_multicast_event(in_dev);
			ip_ma_put(i);
		}
		return;
	}
}

void ip_mc_rejoin_group(ip_mc_list *im)
{
	in_device *in_dev = im->interface;
	if (igmp_is_all_hosts(im))
		return;
	if (igmp_version(in_dev) < 3) {
		igmp_mod_timer(im, IGMP_INITIAL_REPORT_DELAY);
		return;
	}
	im->crcount = igmp_qrv(in_dev);
	igmp_ifc_event(in_dev);
}
EXPORT_SYMBOL(ip_mc_rejoin_group);

void ip_mc_init_dev(in_device *in_dev)
{
	ASSERT_RTNL_IGMP();
	in_dev->mc_tomb = nullptr;
	in_dev->mr_gq_running = 0;
	setup_timer(&in_dev->mr_gq_timer, igmp_gq_timer_expire, (unsigned long)in_dev);
	in_dev->mr_ifc_count = 0;
	in_dev->mc_count = 0;
	setup_timer(&in_dev->mr_ifc_timer, igmp_ifc_timer_expire, (unsigned long)in_dev);
	in_dev->mr_qrv = IGMP_QUERY_ROBUSTNESS_VARIABLE;
	rwlock_init(&in_dev->mc_list_lock);
	spin_lock_init(&in_dev->mc_tomb_lock);
}

void ip_mc_up(in_device *in_dev)
{
	ASSERT_RTNL_IGMP();
	ip_mc_inc_group(in_dev, IGMP_ALL_HOSTS);
	for (ip_mc_list *i = in_dev->mc_list; i; i = i->next)
		igmp_group_added(i);
}

void ip_mc_down(in_device *in_dev)
{
	ASSERT_RTNL_IGMP();
	// Dropping groups can queue version-3 leave records and start the change timer, so the timers
	// are stopped and the records cleared after this loop. Each timer deleted while pending gives
	// back its interface reference.
	for (ip_mc_list *i = in_dev->mc_list; i; i = i->next)
		igmp_group_dropped(i);
	in_dev->mr_ifc_count = 0;
	if (del_timer(&in_dev->mr_ifc_timer))
		in_dev_put(in_dev);
	in_dev->mr_gq_running = 0;
	if (del_timer(&in_dev->mr_gq_timer))
		in_dev_put(in_dev);
	igmpv3_clear_delrec(in_dev);
	ip_mc_dec_group(in_dev, IGMP_ALL_HOSTS);
}

void ip_mc_destroy_dev(in_device *in_dev)
{
	ASSERT_RTNL_IGMP();
	ip_mc_down(in_dev);
	write_lock_bh(&in_dev->mc_list_lock);
	while (ip_mc_list *i = in_dev->mc_list) {
		in_dev->mc_list = i->next;
		in_dev->mc_count--;
		// The lock is released because igmp_group_dropped takes other locks and may sleep in an
		// allocation; the loop then starts again from the list head.
		write_unlock_bh(&in_dev->mc_list_lock);
		igmp_group_dropped(i);
		ip_ma_put(i);
		write_lock_bh(&in_dev->mc_list_lock);
	}
	write_unlock_bh(&in_dev->mc_list_lock);
}

// Around a device type change the link-layer filters and announcements are made anew.
void ip_mc_unmap(in_device *in_dev)
{
	ASSERT_RTNL_IGMP();
	for (ip_mc_list *i = in_dev->mc_list; i; i = i->next)
		igmp_group_dropped(i);
}

void ip_mc_remap(in_device *in_dev)
{
	ASSERT_RTNL_IGMP();
	for (ip_mc_list *i = in_dev->mc_list; i; i = i->next)
		igmp_group_added(i);
}

int ip_check_mc(in_device *in_dev, __be32 mc_addr, __be32 src_addr, u16 proto)
{
	int rv = 0;
	read_lock(&in_dev->mc_list_lock);
	ip_mc_list *im = in_dev->mc_list;
	while (im && im->multiaddr != mc_addr)
		im = im->next;
	if (im && proto == IPPROTO_IGMP) {
		rv = 1;
	} else if (im && src_addr) {
		spin_lock_bh(&im->lock);
		ip_sf_list *psf = im->sources;
		while (psf && psf->sf_inaddr != src_addr)
			psf = psf->sf_next;
		// A listed source passes if an include filter names it or if some exclude filter does not.
		// With two exclude filters and a source excluded by one, 1 != 2 lets it in; excluded by
		// both, 2 == 2 keeps it out.
		if (psf)
			rv = psf->sf_count[MCAST_INCLUDE] || psf->sf_count[MCAST_EXCLUDE] != im->sfcount[MCAST_EXCLUDE];
		else
			rv = im->sfcount[MCAST_EXCLUDE] != 0;
		spin_unlock_bh(&im->lock);
	} else if (im) {
		rv = 1;
	}
	read_unlock(&in_dev->mc_list_lock);
	return rv;
}

}  // extern "C"
