// IGMP reports as they leave: version 1 and 2 reports and leaves of one group, version 3
// current-state and state-change reports built record by record into packets the size of
// the device's MTU, and the three timers that send them.
#include "igmp_internal.h"

#include <asm/checksum.h>
#include <quorv/etherdevice.h>
#include <quorv/ip.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

// The header every report carries: TOS 0xc0, DF, TTL 1 and the router-alert option.
constexpr unsigned int IGMP_IPHDR_LEN = sizeof(iphdr) + 4;
constexpr u8 ROUTER_ALERT[4] = {148, 4, 0, 0};

// The route of a report to dst out of the interface, or null when it has no source address.
rtable *report_route(net_device *dev, __be32 dst)
{
	flowi fl = {};
	fl.oif = dev->ifindex;
	fl.nl_u.ip4_u.daddr = dst;
	fl.proto = IPPROTO_IGMP;
	rtable *rt;
	if (ip_route_output_key(dev_net(dev), &rt, &fl))
		return nullptr;
	// The route is given back here, since the caller receives null and has nothing to release.
	if (!rt->rt_src) {
		ip_rt_put(rt);
		return nullptr;
	}
	return rt;
}

// A packet with its IP header and the route, room reserved for the link layer.
sk_buff *report_skb(rtable *rt, __be32 dst, unsigned int size)
{
	net_device *dev = rt->u.dst.dev;
	sk_buff *skb = alloc_skb(size + LL_ALLOCATED_SPACE(dev), GFP_ATOMIC);
	if (!skb) {
		// The route reference is consumed either way: released here on failure, otherwise handed
		// to the packet. Callers must not release it after this call.
		ip_rt_put(rt);
		return nullptr;
	}
	skb_dst_set(skb, &rt->u.dst);
	skb_reserve(skb, LL_RESERVED_SPACE(dev));
	skb->protocol = htons(ETH_P_IP);
	auto *iph = (iphdr *)skb_put(skb, IGMP_IPHDR_LEN);
	skb->network_header = (u8 *)iph;
	iph->version = 4;
	// The length is counted in 32-bit words: 20 bytes of header plus 4 of option give 6.
	iph->ihl = IGMP_IPHDR_LEN / 4;
	iph->tos = 0xc0;
	iph->tot_len = 0;
	iph->id = 0;
	iph->frag_off = htons(IP_DF);
	iph->ttl = 1;
	iph->protocol = IPPROTO_IGMP;
	iph->check = 0;
	iph->saddr = rt->rt_src;
	iph->daddr = dst;
	memcpy(iph + 1, ROUTER_ALERT, sizeof(ROUTER_ALERT));
	skb->transport_header = skb_tail_pointer(skb);
	return skb;
}

int send_v12(in_device *in_dev, ip_mc_list *pmc, int type)
{
	__be32 group = pmc ? pmc->multiaddr : 0;
	// A leave is addressed to all routers. A report goes to the group it names, so that other
	// members hear it and cancel their own.
	__be32 dst = type == IGMP_HOST_LEAVE_MESSAGE ? IGMP_ALL_ROUTER : group;
	rtable *rt = report_route(in_dev->dev, dst);
	if (!rt)
		return -1;
	sk_buff *skb = report_skb(rt, dst, IGMP_IPHDR_LEN + sizeof(igmphdr));
	if (!skb)
		return -1;
	auto *ih = (igmphdr *)skb_put(skb, sizeof(igmphdr));
	ih->type = (u8)type;
	ih->code = 0;
	// The field must be zero while the checksum is computed over the message.
	ih->csum = 0;
	ih->group = group;
	ih->csum = ip_compute_csum(ih, sizeof(igmphdr));
	return ip_local_out(skb);
}

// Version 3 packets: a report header after the IP header, group records appended.
inline igmpv3_report *report_hdr(sk_buff *skb) { return (igmpv3_report *)skb->transport_header; }

// Room left in the packet under the device's MTU.
unsigned int available(sk_buff *skb)
{
	if (!skb)
		return 0;
	unsigned int used = (unsigned int)(skb_tail_pointer(skb) - skb->network_header);
	unsigned int mtu = skb_dst(skb)->dev->mtu;
	// With an MTU of 1500, the 24-byte IP header and the 8-byte report header leave 1468 bytes,
	// enough for one record of 365 sources. The buffer may have more tailroom than the MTU allows,
	// so the smaller value counts; a device MTU lowered meanwhile gives 0.
	unsigned int room = mtu > used ? mtu - used : 0;
	return room < skb_tailroom(skb) ? room : skb_tailroom(skb);
}

sk_buff *v3_newpack(net_device *dev)
{
	rtable *rt = report_route(dev, IGMPV3_ALL_MCR);
	if (!rt)
		return nullptr;
	sk_buff *skb = report_skb(rt, IGMPV3_ALL_MCR, dev->mtu);
	if (!skb)
		return nullptr;
	auto *pig = (igmpv3_report *)skb_put(skb, sizeof(igmpv3_report));
	memset(pig, 0, sizeof(*pig));
	pig->type = IGMPV3_HOST_MEMBERSHIP_REPORT;
	return skb;
}

int v3_sendpack(sk_buff *skb)
{
	igmpv3_report *pig = report_hdr(skb);
	// The sum covers the report header and the records behind it, so it is taken when nothing more
	// will be appended. v3_newpack has left the field zero.
	pig->csum = ip_compute_csum(pig, (int)(skb_tail_pointer(skb) - skb->transport_header));
	return ip_local_out(skb);
}

// Whether the source belongs in a record of the type (gdeleted: the group is being left,
// sdeleted: the source is a deleted one).
bool is_in(const ip_mc_list *pmc, const ip_sf_list *psf, int type, bool gdeleted, bool sdeleted)
{
	switch (type) {
	case IGMPV3_MODE_IS_INCLUDE:
	case IGMPV3_MODE_IS_EXCLUDE:
		if (gdeleted || sdeleted)
			return false;
		// When the query named sources, the answer lists just those that igmp_marksources marked.
		if (pmc->gsquery && !psf->sf_gsresp)
			return false;
		if (pmc->sfmode == MCAST_INCLUDE)
			return true;
		if (psf->sf_count[MCAST_INCLUDE])
			return type == IGMPV3_MODE_IS_INCLUDE;
		// In exclude mode a source is listed when all exclude filters name it. With two such
		// filters, a source excluded by one is left out, because the other still wants it.
		return pmc->sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE];
	case IGMPV3_CHANGE_TO_INCLUDE:
		if (gdeleted || sdeleted)
			return false;
		return psf->sf_count[MCAST_INCLUDE] != 0;
	case IGMPV3_CHANGE_TO_EXCLUDE:
		if (gdeleted || sdeleted)
			return false;
		if (pmc->sfcount[MCAST_EXCLUDE] == 0 || psf->sf_count[MCAST_INCLUDE])
			return false;
		return pmc->sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE];
	case IGMPV3_ALLOW_NEW_SOURCES:
		if (gdeleted || !psf->sf_crcount)
			return false;
		// Include mode allows sources on the live list. Exclude mode allows those on the deleted
		// list, since a source no longer excluded is let in.
		return (pmc->sfmode == MCAST_INCLUDE) != sdeleted;
	case IGMPV3_BLOCK_OLD_SOURCES:
		if (pmc->sfmode == MCAST_INCLUDE)
			return gdeleted || (psf->sf_crcount && sdeleted);
		return psf->sf_crcount && !gdeleted && !sdeleted;
	}
	return false;
}

unsigned int grec_size(const ip_mc_list *pmc, int type, bool gdel, bool sdel)
{
	unsigned int n = 0;
	// Each match adds one 4-byte address to the 8-byte record header, so three sources need 20
	// bytes.
	for (const ip_sf_list *psf = sdel ? pmc->tomb : pmc->sources; psf; psf = psf->sf_next)
		n += is_in(pmc, psf, type, gdel, sdel);
	return (unsigned int)sizeof(igmpv3_grec) + n * 4;
}

sk_buff *add_grhead(sk_buff *skb, const ip_mc_list *pmc, int type, igmpv3_grec **ppgr)
{
	if (!skb)
		skb = v3_newpack(pmc->interface->dev);
	if (!skb)
		return nullptr;
	auto *pgr = (igmpv3_grec *)skb_put(skb, sizeof(igmpv3_grec));
	pgr->grec_type = (u8)type;
	pgr->grec_auxwords = 0;
	pgr->grec_nsrcs = 0;
	pgr->grec_mca = pmc->multiaddr;
	igmpv3_report *pih = report_hdr(skb);
	pih->ngrec = htons((u16)(ntohs(pih->ngrec) + 1));
	*ppgr = pgr;
	return skb;
}

// Appends the group's record of the type (continued in new packets as they fill, or cut to
// one packet for the exclude types); returns the packet being filled.
sk_buff *add_grec(sk_buff *skb, ip_mc_list *pmc, int type, bool gdeleted, bool sdeleted)
{
	if (igmp_is_all_hosts(pmc))
		return skb;
	net_device *dev = pmc->interface->dev;
	bool isquery = type == IGMPV3_MODE_IS_INCLUDE || type == IGMPV3_MODE_IS_EXCLUDE;
	bool truncate = type == IGMPV3_MODE_IS_EXCLUDE || type == IGMPV3_CHANGE_TO_EXCLUDE;
	bool source_change = type == IGMPV3_ALLOW_NEW_SOURCES || type == IGMPV3_BLOCK_OLD_SOURCES;
	ip_sf_list **psf_list = sdeleted ? &pmc->tomb : &pmc->sources;
	igmpv3_grec *pgr = nullptr;
	unsigned int scount = 0;

	if (*psf_list) {
		// An exclude record may not continue in a second packet, so a packet that already has
		// records is sent first if this one would not fit whole.
		if (truncate && skb && report_hdr(skb)->ngrec && available(skb) < grec_size(pmc, type, gdeleted, sdeleted)) {
			v3_sendpack(skb);
			skb = v3_newpack(dev);
		}
		bool first = true;
		ip_sf_list *psf_prev = nullptr, *psf_next;
		for (ip_sf_list *psf = *psf_list; psf; psf = psf_next) {
			// The next link is saved now because the source may be freed below.
			psf_next = psf->sf_next;
			if (!is_in(pmc, psf, type, gdeleted, sdeleted)) {
				psf_prev = psf;
				continue;
			}
			if (isquery)
				psf->sf_gsresp = 0;
			// A missing packet has no room, so the first source also opens the first packet.
			// Starting a record takes 12 bytes, header and one source; each further source takes
			// 4.
			if (available(skb) < sizeof(__be32) + (first ? sizeof(igmpv3_grec) : 0)) {
				if (truncate && !first)
					break;  // the record must fit one packet: the rest is left out
				// The record being closed gets its own source count before its packet leaves; the
				// new packet starts a new record from zero.
				if (pgr)
					pgr->grec_nsrcs = htons((u16)scount);
				if (skb)
					v3_sendpack(skb);
				skb = v3_newpack(dev);
				first = true;
				scount = 0;
			}
			if (first) {
				skb = add_grhead(skb, pmc, type, &pgr);
				first = false;
			}
			if (!skb)
				return nullptr;
			auto *psrc = (__be32 *)skb_put(skb, sizeof(__be32));
			*psrc = psf->sf_inaddr;
			scount++;
			// Each report that carries the source uses up one of its repeats. A source on its way
			// out is unlinked and freed after the last one, while sources of a live group stay
			// listed.
			if (source_change && psf->sf_crcount) {
				psf->sf_crcount--;
				if ((sdeleted || gdeleted) && psf->sf_crcount == 0) {
					if (psf_prev)
						psf_prev->sf_next = psf->sf_next;
					else
						*psf_list = psf->sf_next;
					kfree(psf);
					continue;
				}
			}
			psf_prev = psf;
		}
	}
	if (!scount) {
		// An allow or block record without sources says nothing and is omitted. A mode record
		// without sources still has meaning: a plain join is a change to exclude with an empty
		// list.
		if (source_change)
			return skb;
		if (pmc->crcount || isquery) {
			if (skb && available(skb) < sizeof(igmpv3_grec)) {
				v3_sendpack(skb);
				skb = nullptr;
			}
			skb = add_grhead(skb, pmc, type, &pgr);
		}
	}
	if (pgr)
		pgr->grec_nsrcs = htons((u16)scount);
	// The source-specific query is answered, so the next current-state report lists sources
	// unmarked again.
	if (isquery)
		pmc->gsquery = 0;
	return skb;
}

// One exclude filter is enough to put the whole group in exclude mode.
int current_state_type(const ip_mc_list *pmc)
{
	return pmc->sfcount[MCAST_EXCLUDE] ? IGMPV3_MODE_IS_EXCLUDE : IGMPV3_MODE_IS_INCLUDE;
}

int send_v3_report(in_device *in_dev, ip_mc_list *pmc)
{
	sk_buff *skb = nullptr;
	if (!pmc) {
		read_lock_bh(&in_dev->mc_list_lock);
		for (pmc = in_dev->mc_list; pmc; pmc = pmc->next) {
			if (igmp_is_all_hosts(pmc))
				continue;
			spin_lock_bh(&pmc->lock);
			skb = add_grec(skb, pmc, current_state_type(pmc), false, false);
			spin_unlock_bh(&pmc->lock);
		}
		read_unlock_bh(&in_dev->mc_list_lock);
	} else {
		spin_lock_bh(&pmc->lock);
		skb = add_grec(skb, pmc, current_state_type(pmc), false, false);
		spin_unlock_bh(&pmc->lock);
	}
	// add_grec sends packets as they fill, so just the last one remains. It is null when there was
	// nothing to report or no packet could be built.
	return skb ? v3_sendpack(skb) : 0;
}

// Walking by the address of the link lets the first source be removed like any other.
void clear_zeros(ip_sf_list **ppsf)
{
	while (*ppsf) {
		ip_sf_list *psf = *ppsf;
		if (psf->sf_crcount == 0) {
			*ppsf = psf->sf_next;
			kfree(psf);
		} else {
			ppsf = &psf->sf_next;
		}
	}
}

// The leave records' part of a state-change report; records with nothing left go.
sk_buff *add_tomb_records(in_device *in_dev, sk_buff *skb)
{
	spin_lock_bh(&in_dev->mc_tomb_lock);
	ip_mc_list **pp = &in_dev->mc_tomb;
	while (ip_mc_list *pmc = *pp) {
		if (pmc->sfmode == MCAST_INCLUDE) {
			skb = add_grec(skb, pmc, IGMPV3_BLOCK_OLD_SOURCES, true, false);
			skb = add_grec(skb, pmc, IGMPV3_BLOCK_OLD_SOURCES, true, true);
		}
		// An exclude-mode leave is a change to include with no sources. add_grec writes that empty
		// record while crcount is nonzero, so the decrement has to come after it.
		if (pmc->crcount) {
			if (pmc->sfmode == MCAST_EXCLUDE)
				skb = add_grec(skb, pmc, IGMPV3_CHANGE_TO_INCLUDE, true, false);
			pmc->crcount--;
			if (pmc->crcount == 0) {
				// When the record's repeats run out, sources with none left are freed; any with
				// repeats of their own keep the record alive for later reports.
				clear_zeros(&pmc->tomb);
				clear_zeros(&pmc->sources);
			}
		}
		if (pmc->crcount == 0 && !pmc->tomb && !pmc->sources) {
			*pp = pmc->next;
			in_dev_put(pmc->interface);
			kfree(pmc);
		} else {
			pp = &pmc->next;
		}
	}
	spin_unlock_bh(&in_dev->mc_tomb_lock);
	return skb;
}

}  // namespace

extern "C" {

int igmp_send_report(in_device *in_dev, ip_mc_list *pmc, int type)
{
	if (type == IGMPV3_HOST_MEMBERSHIP_REPORT)
		return send_v3_report(in_dev, pmc);
	return send_v12(in_dev, pmc, type);
}

void igmpv3_send_cr(in_device *in_dev)
{
	read_lock_bh(&in_dev->mc_list_lock);
	// Leaves go into the packet first. The tomb lock is released again inside this call, before
	// any group's lock is taken.
	sk_buff *skb = add_tomb_records(in_dev, nullptr);
	for (ip_mc_list *pmc = in_dev->mc_list; pmc; pmc = pmc->next) {
		spin_lock_bh(&pmc->lock);
		// Sources now forwarded are allowed and deleted ones blocked; exclude mode swaps them.
		int type = IGMPV3_ALLOW_NEW_SOURCES, dtype = IGMPV3_BLOCK_OLD_SOURCES;
		if (pmc->sfcount[MCAST_EXCLUDE]) {
			type = IGMPV3_BLOCK_OLD_SOURCES;
			dtype = IGMPV3_ALLOW_NEW_SOURCES;
		}
		skb = add_grec(skb, pmc, type, false, false);
		skb = add_grec(skb, pmc, dtype, false, true);
		if (pmc->crcount) {
			int mode = pmc->sfmode == MCAST_EXCLUDE ? IGMPV3_CHANGE_TO_EXCLUDE : IGMPV3_CHANGE_TO_INCLUDE;
			skb = add_grec(skb, pmc, mode, false, false);
			// Counted down after add_grec, which reads crcount to decide whether a mode record
			// without sources is written.
			pmc->crcount--;
		}
		spin_unlock_bh(&pmc->lock);
	}
	read_unlock_bh(&in_dev->mc_list_lock);
	if (skb)
		v3_sendpack(skb);
}

void igmp_timer_expire(unsigned long data)
{
	auto *im = (ip_mc_list *)data;
	in_device *in_dev = im->interface;
	spin_lock(&im->lock);
	im->tm_running = 0;
	if (im->unsolicit_count) {
		// Rearming takes a new timer reference, separate from the one this run gives up at the
		// end.
		im->unsolicit_count--;
		igmp_start_timer(im, IGMP_UNSOLICITED_REPORT_INTERVAL);
	}
	// From now on this host counts as the last reporter, until igmp_stop_timer clears the flag; a
	// version-2 leave depends on it.
	im->reporter = 1;
	// The lock must be released before sending, because the version-3 report takes it again.
	spin_unlock(&im->lock);
	switch (igmp_version(in_dev)) {
	case 1:
		igmp_send_report(in_dev, im, IGMP_HOST_MEMBERSHIP_REPORT);
		break;
	case 2:
		igmp_send_report(in_dev, im, IGMPV2_HOST_MEMBERSHIP_REPORT);
		break;
	default:
		igmp_send_report(in_dev, im, IGMPV3_HOST_MEMBERSHIP_REPORT);
		break;
	}
	// This is the reference the pending timer held. If the group was left in the meantime, it may
	// be the last one and free the group.
	ip_ma_put(im);
}

void igmp_gq_timer_expire(unsigned long data)
{
	auto *in_dev = (in_device *)data;
	in_dev->mr_gq_running = 0;
	// The null group asks for one report covering the interface's groups, sent from this single
	// timer instead of one per group.
	igmp_send_report(in_dev, nullptr, IGMPV3_HOST_MEMBERSHIP_REPORT);
	in_dev_put(in_dev);
}

void igmp_ifc_timer_expire(unsigned long data)
{
	auto *in_dev = (in_device *)data;
	igmpv3_send_cr(in_dev);
	// Sending comes before the count is tested, so a count of 0 still gets this report but no
	// further one. A rearmed timer takes its own interface reference, and the put below returns
	// the one of the run now ending.
	if (in_dev->mr_ifc_count) {
		in_dev->mr_ifc_count--;
		igmp_ifc_start_timer(in_dev, IGMP_UNSOLICITED_REPORT_INTERVAL);
	}
	in_dev_put(in_dev);
}

}  // extern "C"
