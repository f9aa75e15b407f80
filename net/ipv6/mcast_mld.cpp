// Multicast Listener Discovery: a device tells the routers on its link which groups it listens
// to, with version 2 reports by default and version 1 messages when forced or after hearing a
// version 1 query; joins and leaves are repeated robustness-count times, queries are answered
// after a random delay, and another listener's version 1 report stands for ours.
#include <quorv/addrconf.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/icmpv6.h>
#include <quorv/if_packet.h>
#include <quorv/inet_sock.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include "mcast_mld.h"
#include "ndisc_internal.h"

namespace {

constexpr unsigned long UNSOLICITED_IVAL = 10 * HZ;
constexpr int MLD2_HDRLEN = 8;  // the report's header before its records
constexpr int GREC_LEN = 20;
// Hop-by-hop header: next header ICMPv6, router alert with value 0, two bytes of padding.
constexpr u8 RA_HEADER[8] = {NEXTHDR_ICMP, 0, 5, 2, 0, 0, 1, 0};

const in6_addr ALL_ROUTERS = {{{0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}};
const in6_addr ALL_MLDV2_ROUTERS = {{{0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x16}}};

unsigned long random_below(unsigned long limit) { return limit ? random32() % limit : 0; }

void mld_ifc_start_timer(inet6_dev *idev, unsigned long delay)
{
	if (!mod_timer(&idev->mc_ifc_timer, jiffies + random_below(delay) + 2))
		in6_dev_hold(idev);
}

}  // namespace

extern "C" {

// Version 1 when forced, for the namespace or the device, or while a version 1 querier was
// heard recently.
bool mld_in_v1(const inet6_dev *idev)
{
	const net *net = dev_net(idev->dev);
	return net->ipv6.devconf_all->force_mld_version == 1 || idev->cnf.force_mld_version == 1 ||
	       (idev->mc_v1_seen && time_before(jiffies, idev->mc_v1_seen));
}

void mld_ifc_event(inet6_dev *idev)
{
	if (mld_in_v1(idev))
		return;
	idev->mc_ifc_count = idev->mc_qrv;
	mld_ifc_start_timer(idev, 1);
}

}  // extern "C"

namespace {

void mld_gq_start_timer(inet6_dev *idev)
{
	idev->mc_gq_running = 1;
	if (!mod_timer(&idev->mc_gq_timer, jiffies + random_below(idev->mc_maxdelay) + 2))
		in6_dev_hold(idev);
}

// The source of every MLD message: the device's usable link-local address, else ::.
void mld_source(net_device *dev, in6_addr *saddr)
{
	if (ipv6_get_lladdr(dev, saddr, IFA_F_TENTATIVE))
		*saddr = in6_addr{};
}

// A packet with the IPv6 and router-alert headers in front of room for body_len bytes.
sk_buff *mld_alloc(net_device *dev, const in6_addr *daddr, int size)
{
	sock *sk = dev_net(dev)->ipv6.igmp_sk;
	int err;
	int hlen = LL_RESERVED_SPACE(dev);
	sk_buff *skb = sk ? sock_alloc_send_skb(sk, (unsigned long)(hlen + (int)sizeof(ipv6hdr) + (int)sizeof(RA_HEADER) +
								   size + dev->needed_tailroom),
						 1, &err)
			  : nullptr;
	if (!skb)
		return nullptr;
	skb_reserve(skb, hlen);
	in6_addr saddr;
	mld_source(dev, &saddr);
	ip6_nd_hdr(sk, skb, dev, &saddr, daddr, NEXTHDR_HOP, 0);
	memcpy(skb_put(skb, sizeof(RA_HEADER)), RA_HEADER, sizeof(RA_HEADER));
	skb->transport_header = skb->tail;
	return skb;
}

// Checksums and sends a built message, counting it as a multicast packet of type.
void mld_xmit(sk_buff *skb, net_device *dev, u8 type)
{
	ipv6hdr *hdr = ipv6_hdr(skb);
	unsigned int payload = (unsigned int)(skb->tail - skb->network_header) - sizeof(ipv6hdr);
	hdr->payload_len = htons((u16)payload);
	u8 *icmp = skb->transport_header;
	int icmp_len = (int)(skb->tail - icmp);
	__sum16 zero = 0;
	memcpy(icmp + 2, &zero, 2);
	__sum16 sum = csum_ipv6_magic(&hdr->saddr, &hdr->daddr, (u32)icmp_len, NEXTHDR_ICMP, csum_partial(icmp, icmp_len, 0));
	memcpy(icmp + 2, &sum, 2);
	net *net = dev_net(dev);
	inet6_dev *idev = __in6_dev_get(dev);
	dst_entry *dst = icmp6_dst_alloc(dev, nullptr, &hdr->daddr);
	if (!dst) {
		IP6_INC_STATS(net, idev, IPSTATS_MIB_OUTDISCARDS);
		kfree_skb(skb);
		return;
	}
	if (ndisc_xmit(skb, dst, type)) {
		IP6_INC_STATS(net, idev, IPSTATS_MIB_OUTDISCARDS);
		return;
	}
	IP6_INC_STATS(net, idev, IPSTATS_MIB_OUTMCASTPKTS);
	IP6_ADD_STATS_BH(net, idev, IPSTATS_MIB_OUTMCASTOCTETS, payload);
}

// A version 1 report or done message for the group.
void igmp6_send(const in6_addr *addr, net_device *dev, u8 type)
{
	const in6_addr *daddr = type == ICMPV6_MGM_REDUCTION ? &ALL_ROUTERS : addr;
	sk_buff *skb = mld_alloc(dev, daddr, sizeof(mld1_msg));
	if (!skb)
		return;
	auto *m = (mld1_msg *)skb_put(skb, sizeof(mld1_msg));
	memset(m, 0, sizeof(*m));
	m->type = type;
	m->mca = *addr;
	mld_xmit(skb, dev, type);
}

// Room left for records in a report.
int room(const sk_buff *skb) { return (int)skb->dev->mtu - (int)(skb->tail - skb->network_header); }

sk_buff *mld_newpack(net_device *dev)
{
	sk_buff *skb = mld_alloc(dev, &ALL_MLDV2_ROUTERS, (int)dev->mtu);
	if (!skb)
		return nullptr;
	skb->dev = dev;
	u8 *h = skb_put(skb, MLD2_HDRLEN);
	memset(h, 0, MLD2_HDRLEN);
	h[0] = ICMPV6_MLD2_REPORT;
	return skb;
}

void mld_sendpack(sk_buff *skb) { mld_xmit(skb, skb->dev, ICMPV6_MLD2_REPORT); }

bool is_current_state(int type) { return type == MLD2_MODE_IS_INCLUDE || type == MLD2_MODE_IS_EXCLUDE; }
bool is_source_change(int type) { return type == MLD2_ALLOW_NEW_SOURCES || type == MLD2_BLOCK_OLD_SOURCES; }

// Whether the source belongs in a record of the type (gdeleted: the group was left, sdeleted:
// the source is a tombstone).
bool is_in(const ifmcaddr6 *mc, const ip6_sf_list *psf, int type, bool gdeleted, bool sdeleted)
{
	switch (type) {
	case MLD2_MODE_IS_INCLUDE:
	case MLD2_MODE_IS_EXCLUDE:
		if (gdeleted || sdeleted)
			return false;
		if ((mc->mca_flags & MAF_GSQUERY) && !psf->sf_gsresp)
			return false;
		if (mc->mca_sfmode == MCAST_INCLUDE)
			return true;
		if (psf->sf_count[MCAST_INCLUDE])
			return type == MLD2_MODE_IS_INCLUDE;
		return mc->mca_sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE];
	case MLD2_CHANGE_TO_INCLUDE:
		return !gdeleted && !sdeleted && psf->sf_count[MCAST_INCLUDE] != 0;
	case MLD2_CHANGE_TO_EXCLUDE:
		if (gdeleted || sdeleted || !mc->mca_sfcount[MCAST_EXCLUDE] || psf->sf_count[MCAST_INCLUDE])
			return false;
		return mc->mca_sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE];
	case MLD2_ALLOW_NEW_SOURCES:
		if (gdeleted || !psf->sf_crcount)
			return false;
		return (mc->mca_sfmode == MCAST_INCLUDE) != sdeleted;
	case MLD2_BLOCK_OLD_SOURCES:
		if (mc->mca_sfmode == MCAST_INCLUDE)
			return gdeleted || (psf->sf_crcount && sdeleted);
		return psf->sf_crcount && !gdeleted && !sdeleted;
	}
	return false;
}

int grec_size(const ifmcaddr6 *mc, int type, bool gdeleted, bool sdeleted)
{
	int n = 0;
	for (const ip6_sf_list *psf = sdeleted ? mc->mca_tomb : mc->mca_sources; psf; psf = psf->sf_next)
		n += is_in(mc, psf, type, gdeleted, sdeleted);
	return GREC_LEN + n * (int)sizeof(in6_addr);
}

// A record header of the group appended (a new packet started when none is being filled).
sk_buff *add_grhead(sk_buff *skb, const ifmcaddr6 *mc, int type, mld2_grec **pgr)
{
	if (!skb)
		skb = mld_newpack(mc->idev->dev);
	if (!skb)
		return nullptr;
	auto *g = (mld2_grec *)skb_put(skb, GREC_LEN);
	g->grec_type = (u8)type;
	g->grec_auxwords = 0;
	g->grec_nsrcs = 0;
	g->grec_mca = mc->mca_addr;
	auto *ngrec = (__be16 *)(skb->transport_header + 6);
	*ngrec = htons((u16)(ntohs(*ngrec) + 1));
	*pgr = g;
	return skb;
}

bool has_records(const sk_buff *skb) { return skb && *(const __be16 *)(skb->transport_header + 6); }

// Appends the group's record of the type, continued in new packets as they fill, or cut to one
// packet for the two exclude types (whose sources must all be in one record); returns the
// packet being filled. Allow and block records count a source's retransmissions down; a
// deleted source whose count ends is freed.
sk_buff *add_grec(sk_buff *skb, ifmcaddr6 *mc, int type, bool gdeleted, bool sdeleted)
{
	if (mc->mca_flags & MAF_NOREPORT)
		return skb;
	net_device *dev = mc->idev->dev;
	bool isquery = is_current_state(type);
	bool truncate = type == MLD2_MODE_IS_EXCLUDE || type == MLD2_CHANGE_TO_EXCLUDE;
	ip6_sf_list **psf_list = sdeleted ? &mc->mca_tomb : &mc->mca_sources;
	mld2_grec *pgr = nullptr;
	int scount = 0;

	if (*psf_list) {
		if (truncate && has_records(skb) && room(skb) < grec_size(mc, type, gdeleted, sdeleted)) {
			mld_sendpack(skb);
			skb = mld_newpack(dev);
		}
		bool first = true;
		ip6_sf_list *psf_next;
		for (ip6_sf_list **pp = psf_list, *psf = *pp; psf; psf = psf_next) {
			psf_next = psf->sf_next;
			if (!is_in(mc, psf, type, gdeleted, sdeleted)) {
				pp = &psf->sf_next;
				continue;
			}
			if (isquery)
				psf->sf_gsresp = 0;
			if (!skb || room(skb) < (int)sizeof(in6_addr) + (first ? GREC_LEN : 0)) {
				if (truncate && !first)
					break;  // the rest of the record does not fit: left out
				if (pgr)
					pgr->grec_nsrcs = htons((u16)scount);
				if (skb)
					mld_sendpack(skb);
				skb = mld_newpack(dev);
				first = true;
				scount = 0;
			}
			if (first) {
				skb = add_grhead(skb, mc, type, &pgr);
				first = false;
			}
			if (!skb)
				return nullptr;
			memcpy(skb_put(skb, sizeof(in6_addr)), &psf->sf_addr, sizeof(in6_addr));
			scount++;
			if (is_source_change(type) && psf->sf_crcount) {
				psf->sf_crcount--;
				if ((sdeleted || gdeleted) && psf->sf_crcount == 0) {
					*pp = psf_next;
					kfree(psf);
					continue;
				}
			}
			pp = &psf->sf_next;
		}
	}
	if (!scount) {
		if (is_source_change(type))
			return skb;
		if (mc->mca_crcount || isquery) {
			if (skb && room(skb) < GREC_LEN) {
				mld_sendpack(skb);
				skb = nullptr;
			}
			skb = add_grhead(skb, mc, type, &pgr);
		}
	}
	if (pgr)
		pgr->grec_nsrcs = htons((u16)scount);
	if (isquery)
		mc->mca_flags &= ~MAF_GSQUERY;
	return skb;
}

int current_type(const ifmcaddr6 *mc)
{
	return mc->mca_sfcount[MCAST_EXCLUDE] ? MLD2_MODE_IS_EXCLUDE : MLD2_MODE_IS_INCLUDE;
}

// A current-state report of one group, or of every group of the device.
void mld_send_report(inet6_dev *idev, ifmcaddr6 *only)
{
	sk_buff *skb = nullptr;
	read_lock_bh(&idev->lock);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next) {
		if (only && mc != only)
			continue;
		spin_lock_bh(&mc->mca_lock);
		skb = add_grec(skb, mc, current_type(mc), false, false);
		spin_unlock_bh(&mc->mca_lock);
	}
	read_unlock_bh(&idev->lock);
	if (skb)
		mld_sendpack(skb);
}

void free_zero_crcount(ip6_sf_list **pp)
{
	while (ip6_sf_list *psf = *pp) {
		if (psf->sf_crcount == 0) {
			*pp = psf->sf_next;
			kfree(psf);
		} else {
			pp = &psf->sf_next;
		}
	}
}

// The delete records' part of a change report; records with nothing left to tell go.
sk_buff *add_delrec_records(inet6_dev *idev, sk_buff *skb)
{
	spin_lock_bh(&idev->mc_lock);
	for (ifmcaddr6 **p = &idev->mc_tomb; *p;) {
		ifmcaddr6 *rec = *p;
		if (rec->mca_sfmode == MCAST_INCLUDE) {
			skb = add_grec(skb, rec, MLD2_BLOCK_OLD_SOURCES, true, true);
			skb = add_grec(skb, rec, MLD2_BLOCK_OLD_SOURCES, true, false);
		}
		if (rec->mca_crcount) {
			if (rec->mca_sfmode == MCAST_EXCLUDE)
				skb = add_grec(skb, rec, MLD2_CHANGE_TO_INCLUDE, true, false);
			rec->mca_crcount--;
			if (rec->mca_crcount == 0) {
				free_zero_crcount(&rec->mca_tomb);
				free_zero_crcount(&rec->mca_sources);
			}
		}
		if (rec->mca_crcount == 0 && !rec->mca_tomb && !rec->mca_sources) {
			*p = rec->next;
			in6_dev_put(rec->idev);
			kfree(rec);
			continue;
		}
		p = &rec->next;
	}
	spin_unlock_bh(&idev->mc_lock);
	return skb;
}

// A change report: the left groups still to tell, then each group's changed sources (allowed
// and blocked, the other way round in exclude mode) and its mode change.
void mld_send_cr(inet6_dev *idev)
{
	read_lock_bh(&idev->lock);
	sk_buff *skb = add_delrec_records(idev, nullptr);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next) {
		spin_lock_bh(&mc->mca_lock);
		int type = MLD2_ALLOW_NEW_SOURCES, dtype = MLD2_BLOCK_OLD_SOURCES;
		if (mc->mca_sfcount[MCAST_EXCLUDE]) {
			type = MLD2_BLOCK_OLD_SOURCES;
			dtype = MLD2_ALLOW_NEW_SOURCES;
		}
		skb = add_grec(skb, mc, type, false, false);
		skb = add_grec(skb, mc, dtype, false, true);
		if (mc->mca_crcount) {
			int mode = mc->mca_sfmode == MCAST_EXCLUDE ? MLD2_CHANGE_TO_EXCLUDE : MLD2_CHANGE_TO_INCLUDE;
			skb = add_grec(skb, mc, mode, false, false);
			mc->mca_crcount--;
		}
		spin_unlock_bh(&mc->mca_lock);
	}
	read_unlock_bh(&idev->lock);
	if (skb)
		mld_sendpack(skb);
}

// A copy of a source list, each with the retransmissions of a change; what cannot be
// allocated is left out.
ip6_sf_list *copy_sources(const ip6_sf_list *psf, unsigned char crcount)
{
	ip6_sf_list *head = nullptr, **tail = &head;
	for (; psf; psf = psf->sf_next) {
		auto *copy = (ip6_sf_list *)kmalloc(sizeof(ip6_sf_list), GFP_ATOMIC);
		if (!copy)
			continue;
		*copy = *psf;
		copy->sf_crcount = crcount;
		copy->sf_next = nullptr;
		*tail = copy;
		tail = &copy->sf_next;
	}
	return head;
}

// The delete record of a left group: an include-mode group takes copies of its sources, the
// group keeping its own filter (it may come back up with the device).
void mld_add_delrec(inet6_dev *idev, ifmcaddr6 *mc)
{
	auto *rec = (ifmcaddr6 *)kzalloc(sizeof(ifmcaddr6), GFP_ATOMIC);
	if (!rec)
		return;
	spin_lock_bh(&mc->mca_lock);
	spin_lock_init(&rec->mca_lock);
	rec->idev = idev;
	in6_dev_hold(idev);
	rec->mca_addr = mc->mca_addr;
	rec->mca_crcount = idev->mc_qrv;
	rec->mca_sfmode = mc->mca_sfmode;
	if (rec->mca_sfmode == MCAST_INCLUDE) {
		rec->mca_tomb = copy_sources(mc->mca_tomb, idev->mc_qrv);
		rec->mca_sources = copy_sources(mc->mca_sources, idev->mc_qrv);
	}
	spin_unlock_bh(&mc->mca_lock);
	spin_lock_bh(&idev->mc_lock);
	rec->next = idev->mc_tomb;
	idev->mc_tomb = rec;
	spin_unlock_bh(&idev->mc_lock);
}

void free_delrec(ifmcaddr6 *rec)
{
	ip6_sf_free_list(rec->mca_tomb);
	ip6_sf_free_list(rec->mca_sources);
	in6_dev_put(rec->idev);
	kfree(rec);
}

// The group timer set to a delay below resptime, or kept when it runs out sooner.
void igmp6_group_queried(ifmcaddr6 *mc, unsigned long resptime)
{
	if (ipv6_addr_is_ll_all_nodes(&mc->mca_addr) || (mc->mca_addr.s6_addr[1] & 0x0f) < IPV6_ADDR_SCOPE_LINKLOCAL)
		return;
	unsigned long delay = resptime;
	if (del_timer(&mc->mca_timer)) {
		__atomic_sub_fetch(&mc->mca_refcnt.counter, 1, __ATOMIC_SEQ_CST);
		delay = mc->mca_timer.expires - jiffies;
	}
	if (delay >= resptime)
		delay = resptime ? random_below(resptime) : 1;
	if (!mod_timer(&mc->mca_timer, jiffies + delay))
		__atomic_add_fetch(&mc->mca_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	mc->mca_flags |= MAF_TIMER_RUNNING;
}

// Version 1: the report now and again after a random delay below 10 s.
void igmp6_join_group(ifmcaddr6 *mc)
{
	igmp6_send(&mc->mca_addr, mc->idev->dev, ICMPV6_MGM_REPORT);
	unsigned long delay = random_below(UNSOLICITED_IVAL);
	spin_lock_bh(&mc->mca_lock);
	if (del_timer(&mc->mca_timer)) {
		__atomic_sub_fetch(&mc->mca_refcnt.counter, 1, __ATOMIC_SEQ_CST);
		delay = mc->mca_timer.expires - jiffies;
	}
	if (!mod_timer(&mc->mca_timer, jiffies + delay))
		__atomic_add_fetch(&mc->mca_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	mc->mca_flags |= MAF_TIMER_RUNNING | MAF_LAST_REPORTER;
	spin_unlock_bh(&mc->mca_lock);
}

void igmp6_leave_group(ifmcaddr6 *mc)
{
	inet6_dev *idev = mc->idev;
	if (mld_in_v1(idev)) {
		if (mc->mca_flags & MAF_LAST_REPORTER)
			igmp6_send(&mc->mca_addr, idev->dev, ICMPV6_MGM_REDUCTION);
		return;
	}
	mld_add_delrec(idev, mc);
	mld_ifc_event(idev);
}

void link_filter(ifmcaddr6 *mc, bool add)
{
	net_device *dev = mc->idev->dev;
	char buf[MAX_ADDR_LEN];
	if (ndisc_mc_map(&mc->mca_addr, buf, dev, 0) != 0)
		return;
	if (add)
		dev_mc_add(dev, buf, dev->addr_len, 0);
	else
		dev_mc_delete(dev, buf, dev->addr_len, 0);
}

void mld_ifc_timer_expire(unsigned long data)
{
	auto *idev = (inet6_dev *)data;
	{
		exec_env_guard<> env(idev->dev->owner_env, "mld_ifc_timer_expire", "idev->dev->owner_env", "old_env");
		mld_send_cr(idev);
		if (idev->mc_ifc_count) {
			idev->mc_ifc_count--;
			if (idev->mc_ifc_count)
				mld_ifc_start_timer(idev, idev->mc_maxdelay);
		}
	}
	in6_dev_put(idev);
}

void mld_gq_timer_expire(unsigned long data)
{
	auto *idev = (inet6_dev *)data;
	{
		exec_env_guard<> env(idev->dev->owner_env, "mld_gq_timer_expire", "idev->dev->owner_env", "old_env");
		idev->mc_gq_running = 0;
		mld_send_report(idev, nullptr);
	}
	in6_dev_put(idev);
}

void igmp6_timer_handler(unsigned long data)
{
	auto *mc = (ifmcaddr6 *)data;
	{
		exec_env_guard<> env(mc->idev->dev->owner_env, "igmp6_timer_handler", "ma->idev->dev->owner_env",
				     "old_env");
		if (mld_in_v1(mc->idev))
			igmp6_send(&mc->mca_addr, mc->idev->dev, ICMPV6_MGM_REPORT);
		else
			mld_send_report(mc->idev, mc);
		spin_lock(&mc->mca_lock);
		mc->mca_flags |= MAF_LAST_REPORTER;
		mc->mca_flags &= ~MAF_TIMER_RUNNING;
		spin_unlock(&mc->mca_lock);
	}
	ma_put(mc);
}

// Milliseconds of a version 2 query's maximum response code.
unsigned long mld2_mrc(u16 mrc)
{
	if (mrc < 32768)
		return mrc;
	return (unsigned long)((mrc & 0x0fff) | 0x1000) << (((mrc >> 12) & 7) + 3);
}

unsigned long ms_to_ticks(unsigned long ms) { return (unsigned long)((u64)ms * HZ / 1000); }

// Marks the group's sources a group-and-source query names: whether any was named.
bool mark_queried(ifmcaddr6 *mc, const in6_addr *srcs, int nsrcs)
{
	bool any = false;
	for (ip6_sf_list *psf = mc->mca_sources; psf; psf = psf->sf_next) {
		for (int i = 0; i < nsrcs; i++) {
			if (ipv6_addr_equal(&srcs[i], &psf->sf_addr)) {
				psf->sf_gsresp = 1;
				any = true;
				break;
			}
		}
	}
	return any;
}

// Whether every source the query names is excluded by all of the group's exclude joins.
bool all_excluded(const ifmcaddr6 *mc, const in6_addr *srcs, int nsrcs)
{
	for (int i = 0; i < nsrcs; i++) {
		const ip6_sf_list *psf = mc->mca_sources;
		while (psf && !ipv6_addr_equal(&srcs[i], &psf->sf_addr))
			psf = psf->sf_next;
		if (!psf || psf->sf_count[MCAST_EXCLUDE] != mc->mca_sfcount[MCAST_EXCLUDE])
			return false;
	}
	return true;
}

// A group-specific query (with the sources it names): whether and for which sources the group
// answers.
void group_specific(ifmcaddr6 *mc, const in6_addr *srcs, int nsrcs, unsigned long max_delay)
{
	spin_lock_bh(&mc->mca_lock);
	if (!nsrcs)
		mc->mca_flags &= ~MAF_GSQUERY;
	else if (!(mc->mca_flags & MAF_TIMER_RUNNING))
		mc->mca_flags |= MAF_GSQUERY;
	bool queried = true;
	if (mc->mca_flags & MAF_GSQUERY) {
		if (mc->mca_sfmode == MCAST_INCLUDE) {
			queried = mark_queried(mc, srcs, nsrcs);
			if (!queried)
				mc->mca_flags &= ~MAF_GSQUERY;
		} else {
			queried = !all_excluded(mc, srcs, nsrcs);
			mc->mca_flags &= ~MAF_GSQUERY;
		}
	}
	if (queried)
		igmp6_group_queried(mc, max_delay);
	spin_unlock_bh(&mc->mca_lock);
}

}  // namespace

extern "C" {

bool ipv6_is_mld(sk_buff *skb, int nexthdr)
{
	if (nexthdr != NEXTHDR_ICMP || !pskb_may_pull(skb, sizeof(icmp6hdr)))
		return false;
	switch (skb->transport_header[0]) {
	case ICMPV6_MGM_QUERY:
	case ICMPV6_MGM_REPORT:
	case ICMPV6_MGM_REDUCTION:
	case ICMPV6_MLD2_REPORT:
		return true;
	default:
		return false;
	}
}

void igmp6_group_init(ifmcaddr6 *mc)
{
	setup_timer(&mc->mca_timer, igmp6_timer_handler, (unsigned long)mc);
	mc->mca_sfmode = MCAST_EXCLUDE;
	mc->mca_sfcount[MCAST_EXCLUDE] = 1;
	if (ipv6_addr_is_ll_all_nodes(&mc->mca_addr) || (mc->mca_addr.s6_addr[1] & 0x0f) < IPV6_ADDR_SCOPE_LINKLOCAL)
		mc->mca_flags |= MAF_NOREPORT;
}

void igmp6_group_added(ifmcaddr6 *mc)
{
	inet6_dev *idev = mc->idev;
	spin_lock_bh(&mc->mca_lock);
	if (!(mc->mca_flags & MAF_LOADED)) {
		mc->mca_flags |= MAF_LOADED;
		link_filter(mc, true);
	}
	spin_unlock_bh(&mc->mca_lock);
	if (!(idev->dev->flags & IFF_UP) || (mc->mca_flags & MAF_NOREPORT))
		return;
	if (mld_in_v1(idev)) {
		igmp6_join_group(mc);
		return;
	}
	mc->mca_crcount = idev->mc_qrv;
	mld_ifc_event(idev);
}

void igmp6_group_dropped(ifmcaddr6 *mc)
{
	spin_lock_bh(&mc->mca_lock);
	if (mc->mca_flags & MAF_LOADED) {
		mc->mca_flags &= ~MAF_LOADED;
		link_filter(mc, false);
	}
	bool reports = !(mc->mca_flags & MAF_NOREPORT);
	spin_unlock_bh(&mc->mca_lock);
	if (!reports)
		return;
	if (!mc->idev->dead)
		igmp6_leave_group(mc);
	spin_lock_bh(&mc->mca_lock);
	if (del_timer(&mc->mca_timer))
		__atomic_sub_fetch(&mc->mca_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	spin_unlock_bh(&mc->mca_lock);
}

void mld_clear_delrec(inet6_dev *idev)
{
	spin_lock_bh(&idev->mc_lock);
	ifmcaddr6 *rec = idev->mc_tomb;
	idev->mc_tomb = nullptr;
	spin_unlock_bh(&idev->mc_lock);
	while (rec) {
		ifmcaddr6 *next = rec->next;
		free_delrec(rec);
		rec = next;
	}
	// The groups' tombstones have nothing more to tell either.
	read_lock_bh(&idev->lock);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next) {
		spin_lock_bh(&mc->mca_lock);
		ip6_sf_list *tomb = mc->mca_tomb;
		mc->mca_tomb = nullptr;
		spin_unlock_bh(&mc->mca_lock);
		ip6_sf_free_list(tomb);
	}
	read_unlock_bh(&idev->lock);
}

void mld_del_delrec(inet6_dev *idev, const in6_addr *addr)
{
	spin_lock_bh(&idev->mc_lock);
	for (ifmcaddr6 **p = &idev->mc_tomb; *p; p = &(*p)->next) {
		ifmcaddr6 *rec = *p;
		if (!ipv6_addr_equal(&rec->mca_addr, addr))
			continue;
		*p = rec->next;
		spin_unlock_bh(&idev->mc_lock);
		free_delrec(rec);
		return;
	}
	spin_unlock_bh(&idev->mc_lock);
}

void mld_dev_init(inet6_dev *idev)
{
	setup_timer(&idev->mc_gq_timer, mld_gq_timer_expire, (unsigned long)idev);
	setup_timer(&idev->mc_ifc_timer, mld_ifc_timer_expire, (unsigned long)idev);
	idev->mc_gq_running = 0;
	idev->mc_tomb = nullptr;
	idev->mc_ifc_count = 0;
	idev->mc_qrv = MLD_QRV_DEFAULT;
	idev->mc_maxdelay = UNSOLICITED_IVAL;
	idev->mc_v1_seen = 0;
}

void mld_dev_down(inet6_dev *idev)
{
	idev->mc_ifc_count = 0;
	if (del_timer(&idev->mc_ifc_timer))
		in6_dev_put(idev);
	idev->mc_gq_running = 0;
	if (del_timer(&idev->mc_gq_timer))
		in6_dev_put(idev);
}

int igmp6_event_query(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(in6_addr) + sizeof(icmp6hdr)))
		return -EINVAL;
	// The whole message, not only its part in the head, decides the version.
	int len = (int)skb->len - (int)(skb->transport_header - skb->data);
	if (!(ipv6_addr_type(&ipv6_hdr(skb)->saddr) & IPV6_ADDR_LINKLOCAL))
		return -EINVAL;
	inet6_dev *idev = __in6_dev_get(skb->dev);
	if (!idev)
		return 0;
	auto *m = (mld1_msg *)skb->transport_header;
	// A copy: pulling the source list below may move the header.
	const in6_addr group = m->mca;
	int group_type = ipv6_addr_type(&group);
	if (group_type != IPV6_ADDR_ANY && !(group_type & IPV6_ADDR_MULTICAST))
		return -EINVAL;
	unsigned long max_delay;
	int nsrcs = 0;
	if (len == (int)sizeof(mld1_msg)) {
		// Version 1 querier: version 1 until robustness + 1 of its delays have passed.
		max_delay = ms_to_ticks(ntohs(m->max_delay));
		idev->mc_v1_seen = jiffies + (idev->mc_qrv + 1) * max_delay;
		idev->mc_ifc_count = 0;
		if (del_timer(&idev->mc_ifc_timer))
			in6_dev_put(idev);
		mld_clear_delrec(idev);
	} else if (len >= (int)sizeof(mld2_query)) {
		if (!pskb_may_pull(skb, (unsigned int)(skb->transport_header - skb->data) + sizeof(mld2_query)))
			return -EINVAL;
		auto *q = (mld2_query *)skb->transport_header;
		max_delay = ms_to_ticks(mld2_mrc(ntohs(q->mrc)));
		if (!max_delay)
			max_delay = 1;
		idev->mc_maxdelay = max_delay;
		if (q->qrv & 7)
			idev->mc_qrv = q->qrv & 7;
		nsrcs = ntohs(q->nsrcs);
		if (group_type == IPV6_ADDR_ANY) {
			if (nsrcs)
				return -EINVAL;
			mld_gq_start_timer(idev);
			return 0;
		}
		if (nsrcs && !pskb_may_pull(skb, (unsigned int)(skb->transport_header - skb->data) + sizeof(mld2_query) +
							 (unsigned int)nsrcs * sizeof(in6_addr)))
			return -EINVAL;
	} else {
		return -EINVAL;
	}

	read_lock_bh(&idev->lock);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next) {
		if (group_type == IPV6_ADDR_ANY) {
			spin_lock_bh(&mc->mca_lock);
			igmp6_group_queried(mc, max_delay);
			spin_unlock_bh(&mc->mca_lock);
		} else if (ipv6_addr_equal(&group, &mc->mca_addr)) {
			group_specific(mc, nsrcs ? (const in6_addr *)(skb->transport_header + sizeof(mld2_query)) : nullptr,
				       nsrcs, max_delay);
			break;
		}
	}
	read_unlock_bh(&idev->lock);
	return 0;
}

int igmp6_event_report(sk_buff *skb)
{
	// Our own reports looped back, and reports not sent to a group, say nothing of others.
	if (skb->pkt_type == PACKET_LOOPBACK)
		return 0;
	if (skb->pkt_type != PACKET_MULTICAST && skb->pkt_type != PACKET_BROADCAST)
		return 0;
	if (!pskb_may_pull(skb, sizeof(in6_addr) + sizeof(icmp6hdr)))
		return -EINVAL;
	int addr_type = ipv6_addr_type(&ipv6_hdr(skb)->saddr);
	if (addr_type != IPV6_ADDR_ANY && !(addr_type & IPV6_ADDR_LINKLOCAL))
		return -EINVAL;
	inet6_dev *idev = __in6_dev_get(skb->dev);
	if (!idev)
		return -ENODEV;
	const auto *m = (const mld1_msg *)skb->transport_header;
	read_lock_bh(&idev->lock);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next) {
		if (!ipv6_addr_equal(&mc->mca_addr, &m->mca))
			continue;
		spin_lock(&mc->mca_lock);
		if (del_timer(&mc->mca_timer))
			__atomic_sub_fetch(&mc->mca_refcnt.counter, 1, __ATOMIC_SEQ_CST);
		mc->mca_flags &= ~(MAF_LAST_REPORTER | MAF_TIMER_RUNNING);
		spin_unlock(&mc->mca_lock);
		break;
	}
	read_unlock_bh(&idev->lock);
	return 0;
}

}  // extern "C"
