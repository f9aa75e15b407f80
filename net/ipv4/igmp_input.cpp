// IGMP as it arrives: queries of the three versions schedule this host's reports (and tell
// which version the routers speak), another host's report for a group silences ours.
#include "igmp_internal.h"

#include <asm/checksum.h>
#include <quorv/etherdevice.h>
#include <quorv/mroute.h>
#include <quorv/ip.h>
#include <quorv/route.h>
#include <quorv/skbuff.h>

namespace {

// The message starts at the data: the IP header is pulled off before delivery.
inline igmphdr *igmp_hdr(const sk_buff *skb) { return (igmphdr *)skb->data; }
inline igmpv3_query *igmpv3_query_hdr(const sk_buff *skb) { return (igmpv3_query *)skb->data; }

// Include mode: the named sources are marked for the answer; needed when one matched.
bool include_marksources(ip_mc_list *pmc, int nsrcs, const __be32 *srcs)
{
	int scount = 0;
	for (ip_sf_list *psf = pmc->sources; psf && scount < nsrcs; psf = psf->sf_next) {
		for (int i = 0; i < nsrcs; i++) {
			if (srcs[i] == psf->sf_inaddr) {
				psf->sf_gsresp = 1;
				scount++;
				break;
			}
		}
	}
	pmc->gsquery = scount != 0;
	return scount != 0;
}

// Exclude mode: not needed when every named source is excluded by all exclude filters.
bool exclude_marksources(ip_mc_list *pmc, int nsrcs, const __be32 *srcs)
{
	int scount = 0;
	for (ip_sf_list *psf = pmc->sources; psf && scount < nsrcs; psf = psf->sf_next) {
		if (psf->sf_count[MCAST_INCLUDE] || pmc->sfcount[MCAST_EXCLUDE] != psf->sf_count[MCAST_EXCLUDE])
			continue;
		for (int i = 0; i < nsrcs; i++) {
			if (srcs[i] == psf->sf_inaddr) {
				scount++;
				break;
			}
		}
	}
	pmc->gsquery = 0;
	return scount != nsrcs;
}

bool igmp_marksources(ip_mc_list *pmc, int nsrcs, const __be32 *srcs)
{
	if (pmc->sfmode == MCAST_EXCLUDE)
		return exclude_marksources(pmc, nsrcs, srcs);
	return include_marksources(pmc, nsrcs, srcs);
}

void igmp_heard_report(in_device *in_dev, __be32 group)
{
	if (group == IGMP_ALL_HOSTS)
		return;
	read_lock(&in_dev->mc_list_lock);
	for (ip_mc_list *im = in_dev->mc_list; im; im = im->next) {
		if (im->multiaddr == group) {
			igmp_stop_timer(im);
			break;
		}
	}
	read_unlock(&in_dev->mc_list_lock);
}

void igmp_heard_query(in_device *in_dev, sk_buff *skb, unsigned int len)
{
	__be32 group = igmp_hdr(skb)->group;
	int max_delay;
	bool mark = false;
	int nsrcs = 0;
	const __be32 *srcs = nullptr;

	if (len == sizeof(igmphdr)) {
		u8 code = igmp_hdr(skb)->code;
		if (code == 0) {
			// A version-1 router: its queries are general.
			max_delay = IGMP_QUERY_RESPONSE_INTERVAL;
			in_dev->mr_v1_seen = jiffies + IGMP_V1_ROUTER_PRESENT_TIMEOUT;
			group = 0;
		} else {
			max_delay = code * (HZ / 10);
			in_dev->mr_v2_seen = jiffies + IGMP_V2_ROUTER_PRESENT_TIMEOUT;
		}
		// The older router hears no state-change reports.
		in_dev->mr_ifc_count = 0;
		if (del_timer(&in_dev->mr_ifc_timer))
			in_dev_put(in_dev);
		igmpv3_clear_delrec(in_dev);
	} else if (len < sizeof(igmpv3_query)) {
		return;
	} else if (igmp_v1_seen(in_dev)) {
		// Answered as a v1 general query: a v1 querier heard keeps v1 reports for 400 s.
		max_delay = IGMP_QUERY_RESPONSE_INTERVAL;
		group = 0;
	} else if (igmp_v2_seen(in_dev)) {
		// Answered per group with v2 reports; the v3 code still gives the delay.
		max_delay = igmpv3_mrc(igmpv3_query_hdr(skb)->code) * (HZ / 10);
		if (!max_delay)
			max_delay = 1;
	} else {
		if (!pskb_may_pull(skb, sizeof(igmpv3_query)))
			return;
		nsrcs = ntohs(igmpv3_query_hdr(skb)->nsrcs);
		if (nsrcs && !pskb_may_pull(skb, (unsigned int)(sizeof(igmpv3_query) + nsrcs * sizeof(__be32))))
			return;
		igmpv3_query *ih3 = igmpv3_query_hdr(skb);
		srcs = ih3->srcs;
		max_delay = igmpv3_mrc(ih3->code) * (HZ / 10);
		if (!max_delay)
			max_delay = 1;
		in_dev->mr_maxdelay = (unsigned long)max_delay;
		if (ih3->qrv)
			in_dev->mr_qrv = ih3->qrv;
		if (!group) {
			if (nsrcs)
				return;  // a general query names no sources
			igmp_gq_start_timer(in_dev);
			return;
		}
		mark = nsrcs != 0;
	}

	read_lock(&in_dev->mc_list_lock);
	for (ip_mc_list *im = in_dev->mc_list; im; im = im->next) {
		if (group && group != im->multiaddr)
			continue;
		if (igmp_is_all_hosts(im))
			continue;
		spin_lock_bh(&im->lock);
		im->gsquery = im->tm_running ? (im->gsquery && mark) : mark;
		bool changed = !im->gsquery || igmp_marksources(im, nsrcs, srcs);
		spin_unlock_bh(&im->lock);
		if (changed)
			igmp_mod_timer(im, max_delay);
	}
	read_unlock(&in_dev->mc_list_lock);
}

bool checksum_ok(sk_buff *skb)
{
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (!csum_fold(skb->csum))
			return true;
		[[fallthrough]];
	case CHECKSUM_NONE:
		skb->csum = 0;
		return !csum_fold(skb_checksum(skb, 0, skb->len, 0));
	default:
		return true;
	}
}

}  // namespace

extern "C" {

int igmp_rcv(sk_buff *skb)
{
	in_device *in_dev = in_dev_get(skb->dev);
	if (!in_dev)
		goto drop;
	if (!pskb_may_pull(skb, sizeof(igmphdr)) || !checksum_ok(skb))
		goto drop_ref;
	switch (igmp_hdr(skb)->type) {
	case IGMP_HOST_MEMBERSHIP_QUERY:
		igmp_heard_query(in_dev, skb, skb->len);
		break;
	case IGMP_HOST_MEMBERSHIP_REPORT:
	case IGMPV2_HOST_MEMBERSHIP_REPORT: {
		// Our own report looped back has no input interface.
		rtable *rt = skb_rtable(skb);
		if (!rt || rt->fl.iif == 0)
			break;
		if (skb->pkt_type == PACKET_MULTICAST || skb->pkt_type == PACKET_BROADCAST)
			igmp_heard_report(in_dev, igmp_hdr(skb)->group);
		break;
	}
	case IGMP_PIM:
		in_dev_put(in_dev);
		return pim_rcv_v1(skb);
	default:
		break;
	}
drop_ref:
	in_dev_put(in_dev);
drop:
	kfree_skb(skb);
	return 0;
}

}  // extern "C"
