// The multicast forwarding cache: entries the daemon installs, the (source, group) pairs that
// wait for it with a few packets each, and the upcalls that tell it about them.
#include "ipmr_internal.h"

#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/igmp.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/netlink.h>
#include <quorv/printk.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/string.h>

namespace {

constexpr int UNRES_MAX_QUEUED = 4;  // waiting packets of one entry
// Counted from the packet that created the entry; later packets of the flow do not extend it.
constexpr unsigned long UNRES_LIFETIME = 10 * HZ;

// An entry on mfc_unres_queue uses mfc_un.unres and one in a hash chain uses mfc_un.res; no entry
// changes from one to the other. Zeroing gives both kinds empty counters, flags and packet queue
// to start from.
mfc_cache *cache_alloc(gfp_t flags)
{
	auto *c = (mfc_cache *)kmem_cache_alloc(mrt_cachep, flags);
	if (c)
		memset(c, 0, sizeof(*c));
	return c;
}

void cache_free(mfc_cache *c) { kmem_cache_free(mrt_cachep, c); }

bool same_flow(const mfc_cache *c, const net *net, __be32 origin, __be32 mcastgrp)
{
	return c->mfc_net == net && c->mfc_origin == origin && c->mfc_mcastgrp == mcastgrp;
}

// Keeps the usable thresholds and the range [minvif, maxvif) that encloses them. With four vifs
// present and ttls {0, 1, 5, 255}, slots 1 and 2 are kept, minvif is 1 and maxvif is 3. With no
// usable slot minvif stays MAXVIFS and maxvif 0, so loops over the range do not run.
void update_thresholds(net *net, mfc_cache *c, const unsigned char *ttls)
{
	c->mfc_un.res.minvif = MAXVIFS;
	c->mfc_un.res.maxvif = 0;
	// 255 closes a vif: ip_mr_forward needs a TTL above the threshold, and no TTL exceeds 255.
	memset(c->mfc_un.res.ttls, 255, MAXVIFS);
	for (int vifi = 0; vifi < net->ipv4.maxvif; vifi++) {
		if (!vif_exists(net, vifi) || ttls[vifi] == 0 || ttls[vifi] >= 255)
			continue;
		c->mfc_un.res.ttls[vifi] = ttls[vifi];
		if (c->mfc_un.res.minvif > vifi)
			c->mfc_un.res.minvif = vifi;
		if (c->mfc_un.res.maxvif <= vifi)
			c->mfc_un.res.maxvif = vifi + 1;
	}
}

// A waiting route request (marked by IP version 0) gets an error instead of its route.
void answer_with_error(net *net, sk_buff *skb, nlmsghdr *nlh, int error)
{
	u32 pid = nlh->nlmsg_pid;
	nlh->nlmsg_type = NLMSG_ERROR;
	nlh->nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
	skb_trim(skb, nlh->nlmsg_len);
	auto *e = (nlmsgerr *)nlmsg_data(nlh);
	e->error = error;
	memset(&e->msg, 0, sizeof(e->msg));
	rtnl_unicast(skb, net, pid);
}

sk_buff *unres_dequeue(mfc_cache *c)
{
	sk_buff *skb = c->mfc_un.unres.head;
	if (skb) {
		c->mfc_un.unres.head = skb->next;
		skb->next = nullptr;
		c->mfc_un.unres.qlen--;
	}
	return skb;
}

void unres_enqueue(mfc_cache *c, sk_buff *skb)
{
	skb->next = nullptr;
	// Only head tells whether the queue is empty. unres_dequeue leaves tail on the packet it
	// removed, so tail is meaningful only while head is set.
	if (c->mfc_un.unres.head)
		c->mfc_un.unres.tail->next = skb;
	else
		c->mfc_un.unres.head = skb;
	c->mfc_un.unres.tail = skb;
	c->mfc_un.unres.qlen++;
}

// The daemon installed the entry uc waited for: its packets go out, its requests are answered.
void cache_resolve(net *net, mfc_cache *uc, mfc_cache *c)
{
	// uc is already off mfc_unres_queue, so nothing is added to it while this runs without
	// mfc_unres_lock.
	while (sk_buff *skb = unres_dequeue(uc)) {
		if (ip_hdr(skb)->version != 0) {
			ip_mr_forward(skb, c, 0);
			continue;
		}
		// ipmr_get_route put a pseudo IP header in front of the netlink message. Pulling it off
		// exposes the nlmsghdr, whose length is set again after the route attributes are appended.
		auto *nlh = (nlmsghdr *)skb_pull(skb, sizeof(iphdr));
		if (ipmr_fill_mroute(net, skb, c, (rtmsg *)nlmsg_data(nlh)) > 0) {
			nlh->nlmsg_len = (u32)(skb_tail_pointer(skb) - (unsigned char *)nlh);
			rtnl_unicast(skb, net, nlh->nlmsg_pid);
		} else {
			answer_with_error(net, skb, nlh, -EMSGSIZE);
		}
	}
}

// Arms the shared timer for the earliest waiting entry.
void arm_expire_timer(unsigned long expires)
{
	// A pending timer only moves earlier. If it is due at 500 and the new entry expires at 700, it
	// stays at 500 and ipmr_expire_process rearms it for the rest.
	if (!timer_pending(&ipmr_expire_timer) || time_before(expires, ipmr_expire_timer.expires))
		mod_timer(&ipmr_expire_timer, expires);
}

}  // namespace

extern "C" {

DEFINE_RWLOCK(mrt_lock);
// ip_mr_input and ipmr_get_route take this while holding mrt_lock, so a holder of this lock must
// not go on to take mrt_lock.
DEFINE_SPINLOCK(mfc_unres_lock);
mfc_cache *mfc_unres_queue;
timer_list ipmr_expire_timer;
kmem_cache *mrt_cachep;

// Takes no lock itself: a packet path holds mrt_lock for as long as it uses the result. Waiting
// entries are not found here, as they sit on mfc_unres_queue.
mfc_cache *ipmr_cache_find(net *net, __be32 origin, __be32 mcastgrp)
{
	for (mfc_cache *c = net->ipv4.mfc_cache_array[mfc_hash(mcastgrp, origin)]; c; c = c->next)
		if (c->mfc_origin == origin && c->mfc_mcastgrp == mcastgrp)
			return c;
	return nullptr;
}

// Updates the entry of this pair in place or links a new one, then settles whatever waited for it.
// The lookup and the chain head are read outside mrt_lock, so callers must not let two table
// changes overlap.
int ipmr_mfc_add(net *net, const mfcctl *mfc, bool mrtsock)
{
	// The parent indexes the vif table when packets arrive.
	if (mfc->mfcc_parent >= MAXVIFS)
		return -EINVAL;
	mfc_cache **chain = &net->ipv4.mfc_cache_array[mfc_hash(mfc->mfcc_mcastgrp, mfc->mfcc_origin)];
	if (mfc_cache *c = ipmr_cache_find(net, mfc->mfcc_origin, mfc->mfcc_mcastgrp)) {
		// Packets read the parent and the thresholds under the read side, so both change in one
		// write section. The entry's counters are kept.
		write_lock_bh(&mrt_lock);
		c->mfc_parent = mfc->mfcc_parent;
		update_thresholds(net, c, mfc->mfcc_ttls);
		// The mark lets the entry survive mroute_clean_tables. A later update with mrtsock true
		// does not take it off.
		if (!mrtsock)
			c->mfc_flags |= MFC_STATIC;
		write_unlock_bh(&mrt_lock);
		return 0;
	}
	if (!ipv4_is_multicast(mfc->mfcc_mcastgrp))
		return -EINVAL;
	mfc_cache *c = cache_alloc(GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	c->mfc_net = net;
	c->mfc_origin = mfc->mfcc_origin;
	c->mfc_mcastgrp = mfc->mfcc_mcastgrp;
	c->mfc_parent = mfc->mfcc_parent;
	// Never asserted: the first wrong arrival may be reported, however soon after boot.
	c->mfc_un.res.last_assert = jiffies - MFC_ASSERT_THRESH - 1;
	update_thresholds(net, c, mfc->mfcc_ttls);
	if (!mrtsock)
		c->mfc_flags |= MFC_STATIC;
	// The entry is complete before it is linked, so a reader walking the chain does not meet a
	// half-filled one.
	write_lock_bh(&mrt_lock);
	c->next = *chain;
	*chain = c;
	write_unlock_bh(&mrt_lock);

	// A packet that misses the cache joins the waiting queue before it releases the read side of
	// mrt_lock. After the write section above, no further packet can therefore join the wait for
	// this pair.
	mfc_cache *uc = nullptr;
	spin_lock_bh(&mfc_unres_lock);
	for (mfc_cache **cp = &mfc_unres_queue; (uc = *cp) != nullptr; cp = &uc->next) {
		if (same_flow(uc, net, c->mfc_origin, c->mfc_mcastgrp)) {
			*cp = uc->next;
			unres_count_add(net, -1);
			break;
		}
	}
	// The timer serves the waiting entries of every namespace, so it stops only when the whole
	// queue is empty.
	if (!mfc_unres_queue)
		del_timer(&ipmr_expire_timer);
	spin_unlock_bh(&mfc_unres_lock);
	// Null when nothing waited. Otherwise uc is unlinked and belongs to this call alone, so it
	// needs no lock.
	if (uc) {
		cache_resolve(net, uc, c);
		cache_free(uc);
	}
	return 0;
}

int ipmr_mfc_delete(net *net, const mfcctl *mfc)
{
	mfc_cache **cp = &net->ipv4.mfc_cache_array[mfc_hash(mfc->mfcc_mcastgrp, mfc->mfcc_origin)];
	for (mfc_cache *c; (c = *cp) != nullptr; cp = &c->next) {
		if (c->mfc_origin == mfc->mfcc_origin && c->mfc_mcastgrp == mfc->mfcc_mcastgrp) {
			// Taking the write side waits out readers that may hold c, and after the unlink no new
			// one can find it, so it can be freed.
			write_lock_bh(&mrt_lock);
			*cp = c->next;
			write_unlock_bh(&mrt_lock);
			cache_free(c);
			return 0;
		}
	}
	return -ENOENT;
}

// Builds an upcall and queues it on the daemon's socket. pkt remains the caller's on every path; a
// negative result means the daemon was not told.
int ipmr_cache_report(net *net, sk_buff *pkt, int vifi, int type)
{
	sk_buff *skb;
	if (type == IGMPMSG_WHOLEPKT) {
		skb = skb_realloc_headroom(pkt, sizeof(iphdr));
		if (!skb)
			return -ENOBUFS;
		skb_push(skb, sizeof(iphdr));
		skb->network_header = skb->transport_header = skb->data;
		memcpy(skb->data, pkt->network_header, sizeof(iphdr));
		// igmpmsg is laid over the copied IP header, so its fields have to be written after the
		// memcpy.
		auto *msg = (igmpmsg *)skb->data;
		msg->im_msgtype = IGMPMSG_WHOLEPKT;
		msg->im_mbz = 0;
		msg->im_vif = (u8)net->ipv4.mroute_reg_vif_num;
		// Only 20 header bytes were copied, so ihl is 5 even if the packet carries options. A
		// packet of 100 bytes is reported with tot_len 120.
		ip_hdr(skb)->ihl = 5;
		ip_hdr(skb)->tot_len = htons((u16)(ntohs(ip_hdr(pkt)->tot_len) + sizeof(iphdr)));
	} else {
		unsigned int ihl = ip_hdrlen(pkt);
		// Enough for the longest IP header, 60 bytes, and the 8-byte igmphdr behind it.
		skb = alloc_skb(128, GFP_ATOMIC);
		if (!skb)
			return -ENOBUFS;
		skb->network_header = skb->data;
		memcpy(skb_put(skb, ihl), pkt->network_header, ihl);
		// This byte is im_mbz in igmpmsg; zero lets the daemon tell an upcall from a real IGMP
		// packet on the same socket.
		ip_hdr(skb)->protocol = 0;
		auto *msg = (igmpmsg *)skb->data;
		msg->im_vif = (u8)vifi;
		if (skb_dst(pkt))
			skb_dst_set(skb, dst_clone(skb_dst(pkt)));
		auto *igmp = (igmphdr *)skb_put(skb, sizeof(igmphdr));
		memset(igmp, 0, sizeof(*igmp));
		igmp->type = msg->im_msgtype = (u8)type;
		ip_hdr(skb)->tot_len = htons((u16)skb->len);
		skb->transport_header = skb->network_header;
	}
	sock *mroute_sk = net->ipv4.mroute_sk;
	if (!mroute_sk) {
		kfree_skb(skb);
		return -EINVAL;
	}
	int ret = sock_queue_rcv_skb(mroute_sk, skb);
	if (ret < 0) {
		if (net_ratelimit())
			printk(KERN_WARNING "mroute: pending queue full, dropping entries.\n");
		kfree_skb(skb);
	}
	return ret;
}

// Takes skb over on every path: it is queued or freed. The first packet of a pair creates the
// entry and causes one upcall; later ones just join the queue.
int ipmr_cache_unresolved(net *net, int vifi, sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	spin_lock_bh(&mfc_unres_lock);
	mfc_cache *c;
	for (c = mfc_unres_queue; c; c = c->next)
		if (same_flow(c, net, iph->saddr, iph->daddr))
			break;
	if (!c) {
		if (unres_count(net) >= UNRES_MAX_ENTRIES ||
		    !(c = cache_alloc(GFP_ATOMIC))) {
			spin_unlock_bh(&mfc_unres_lock);
			kfree_skb(skb);
			return -ENOBUFS;
		}
		c->mfc_net = net;
		c->mfc_parent = (u16)-1;
		c->mfc_un.unres.expires = jiffies + UNRES_LIFETIME;
		c->mfc_origin = iph->saddr;
		c->mfc_mcastgrp = iph->daddr;
		// Reported before the entry is linked, so a failed upcall leaves no entry behind. The lock
		// held here makes ipmr_mfc_add wait until the entry can be found, however fast the daemon
		// answers.
		int err = ipmr_cache_report(net, skb, vifi, IGMPMSG_NOCACHE);
		if (err < 0) {
			spin_unlock_bh(&mfc_unres_lock);
			cache_free(c);
			kfree_skb(skb);
			return err;
		}
		unres_count_add(net, 1);
		c->next = mfc_unres_queue;
		mfc_unres_queue = c;
		arm_expire_timer(c->mfc_un.unres.expires);
	}
	int err = 0;
	// The fifth packet is dropped; the four already waiting and the entry stay.
	if (c->mfc_un.unres.qlen >= UNRES_MAX_QUEUED) {
		kfree_skb(skb);
		err = -ENOBUFS;
	} else {
		unres_enqueue(c, skb);
	}
	spin_unlock_bh(&mfc_unres_lock);
	return err;
}

// The caller holds mfc_unres_lock and has unlinked c. Packets are freed, while route requests are
// answered with -ETIMEDOUT, also when mroute_clean_tables is the caller.
void ipmr_destroy_unres(mfc_cache *c)
{
	net *net = c->mfc_net;
	unres_count_add(net, -1);
	while (sk_buff *skb = unres_dequeue(c)) {
		if (ip_hdr(skb)->version == 0)
			answer_with_error(net, skb, (nlmsghdr *)skb_pull(skb, sizeof(iphdr)), -ETIMEDOUT);
		else
			kfree_skb(skb);
	}
	cache_free(c);
}

void ipmr_expire_process(unsigned long)
{
	// The timer does not spin for a busy lock but comes back a tenth of a second later.
	if (!spin_trylock(&mfc_unres_lock)) {
		mod_timer(&ipmr_expire_timer, jiffies + HZ / 10);
		return;
	}
	// next ends up as the shortest time left: entries with 3 and 7 seconds to go rearm the timer
	// in 3 seconds.
	unsigned long now = jiffies, next = UNRES_LIFETIME;
	for (mfc_cache **cp = &mfc_unres_queue, *c; (c = *cp) != nullptr;) {
		if (time_after(c->mfc_un.unres.expires, now)) {
			unsigned long left = c->mfc_un.unres.expires - now;
			if (left < next)
				next = left;
			cp = &c->next;
			continue;
		}
		*cp = c->next;
		ipmr_destroy_unres(c);
	}
	if (mfc_unres_queue)
		mod_timer(&ipmr_expire_timer, jiffies + next);
	spin_unlock(&mfc_unres_lock);
}

void mroute_clean_tables(net *net)
{
	// vif_delete may lower maxvif during the loop; the slots this cuts off are empty.
	for (int i = 0; i < net->ipv4.maxvif; i++)
		if (!(net->ipv4.vif_table[i].flags & VIFF_STATIC))
			vif_delete(net, i, 0);
	for (int line = 0; line < MFC_LINES; line++) {
		for (mfc_cache **cp = &net->ipv4.mfc_cache_array[line], *c; (c = *cp) != nullptr;) {
			if (c->mfc_flags & MFC_STATIC) {
				cp = &c->next;
				continue;
			}
			write_lock_bh(&mrt_lock);
			*cp = c->next;
			write_unlock_bh(&mrt_lock);
			cache_free(c);
		}
	}
	if (unres_count(net) == 0)
		return;
	spin_lock_bh(&mfc_unres_lock);
	for (mfc_cache **cp = &mfc_unres_queue, *c; (c = *cp) != nullptr;) {
		if (c->mfc_net != net) {
			cp = &c->next;
			continue;
		}
		*cp = c->next;
		ipmr_destroy_unres(c);
	}
	spin_unlock_bh(&mfc_unres_lock);
}

}  // extern "C"
