// Multicast routing as others see it: /proc/net/ip_mr_vif and ip_mr_cache, and the
// multicast part of a route reply (input interface and one next hop per forwarding vif).
#include "ipmr_internal.h"

#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/proc_fs.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/seq_file_net.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>

namespace {

// Lists the slots below maxvif that have a device. The read lock keeps each device in its slot
// while its name is printed.
int vif_show(seq_file *seq, void *)
{
	net *net = (struct net *)seq->private_;
	seq_puts(seq, "Interface      BytesIn  PktsIn  BytesOut PktsOut Flags Local    Remote\n");
	read_lock(&mrt_lock);
	for (int i = 0; i < net->ipv4.maxvif; i++) {
		const vif_device *v = &net->ipv4.vif_table[i];
		if (!v->dev)
			continue;
		seq_printf(seq, "%2d %-10s %8ld %7ld  %8ld %7ld %05X %08X %08X\n", i, v->dev->name,
			   (long)v->bytes_in, (long)v->pkt_in, (long)v->bytes_out, (long)v->pkt_out, v->flags,
			   v->local, v->remote);
	}
	read_unlock(&mrt_lock);
	return 0;
}

void cache_row(seq_file *seq, const mfc_cache *c)
{
	seq_printf(seq, "%08lX %08lX %-3hd", (unsigned long)c->mfc_mcastgrp, (unsigned long)c->mfc_origin,
		   (short)c->mfc_parent);
}

int cache_show(seq_file *seq, void *)
{
	net *net = (struct net *)seq->private_;
	seq_puts(seq, "Group    Origin   Iif     Pkts    Bytes    Wrong Oifs\n");
	read_lock(&mrt_lock);
	for (int line = 0; line < MFC_LINES; line++) {
		for (const mfc_cache *c = net->ipv4.mfc_cache_array[line]; c; c = c->next) {
			cache_row(seq, c);
			seq_printf(seq, " %8lu %8lu %8lu", c->mfc_un.res.pkt, c->mfc_un.res.bytes, c->mfc_un.res.wrong_if);
			// Shows just the vifs that would really forward: a slot whose device has gone is left
			// out although its threshold is still in the entry.
			for (int n = c->mfc_un.res.minvif; n < c->mfc_un.res.maxvif; n++)
				if (vif_exists(net, n) && c->mfc_un.res.ttls[n] < 255)
					seq_printf(seq, " %2d:%-3d", n, c->mfc_un.res.ttls[n]);
			seq_putc(seq, '\n');
		}
	}
	read_unlock(&mrt_lock);
	// The waiting entries follow under their own lock, taken after mrt_lock is released. Their
	// counters are printed as zeros because mfc_un holds a packet queue there, not res.
	spin_lock_bh(&mfc_unres_lock);
	for (const mfc_cache *c = mfc_unres_queue; c; c = c->next) {
		// The queue mixes all namespaces, and the reader is shown just its own.
		if (c->mfc_net != net)
			continue;
		cache_row(seq, c);
		seq_printf(seq, " %8lu %8lu %8lu\n", 0ul, 0ul, 0ul);
	}
	spin_unlock_bh(&mfc_unres_lock);
	return 0;
}

int vif_open(inode *inode, file *file) { return single_open_net(inode, file, vif_show); }
int cache_open(inode *inode, file *file) { return single_open_net(inode, file, cache_show); }

const file_operations vif_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vif_open,
	.release = single_release_net,
};

const file_operations cache_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cache_open,
	.release = single_release_net,
};

}  // namespace

extern "C" {

// Creates both entries or neither: if the second fails, the first is removed again.
int ipmr_proc_init(net *net)
{
	if (!proc_net_fops_create(net, "ip_mr_vif", 0, &vif_fops))
		return -ENOMEM;
	if (!proc_net_fops_create(net, "ip_mr_cache", 0, &cache_fops)) {
		proc_net_remove(net, "ip_mr_vif");
		return -ENOMEM;
	}
	return 0;
}

void ipmr_proc_exit(net *net)
{
	proc_net_remove(net, "ip_mr_cache");
	proc_net_remove(net, "ip_mr_vif");
}

// Appends the input interface and the next hops to a route message. It returns 1 on success; when
// space runs out it trims skb back to its length on entry, so no partial attribute remains, and
// returns -EMSGSIZE.
int ipmr_fill_mroute(net *net, sk_buff *skb, mfc_cache *c, rtmsg *rtm)
{
	unsigned char *b = skb_tail_pointer(skb);
	// A parent outside the table or without a device just leaves RTA_IIF out; it is not an error.
	if (c->mfc_parent < MAXVIFS) {
		if (net_device *dev = net->ipv4.vif_table[c->mfc_parent].dev)
			if (nla_put_u32(skb, RTA_IIF, (u32)dev->ifindex))
				goto failure;
	}
	{
		// Reserved empty because the number of next hops is not known yet; nla_len is patched
		// after the loop. Three next hops give 4 + 3 * 8 = 28 bytes.
		nlattr *mp = nla_reserve(skb, RTA_MULTIPATH, 0);
		if (!mp)
			goto failure;
		for (int ct = c->mfc_un.res.minvif; ct < c->mfc_un.res.maxvif; ct++) {
			net_device *dev = net->ipv4.vif_table[ct].dev;
			// A vif deleted since the entry was set forwards nothing.
			if (c->mfc_un.res.ttls[ct] == 255 || !dev)
				continue;
			if (skb_tailroom(skb) < (int)sizeof(rtnexthop))
				goto failure;
			auto *nhp = (rtnexthop *)skb_put(skb, sizeof(rtnexthop));
			nhp->rtnh_flags = 0;
			// The hop count field carries the vif's TTL threshold.
			nhp->rtnh_hops = c->mfc_un.res.ttls[ct];
			nhp->rtnh_ifindex = dev->ifindex;
			nhp->rtnh_len = sizeof(*nhp);
		}
		mp->nla_len = (u16)(skb_tail_pointer(skb) - (unsigned char *)mp);
	}
	rtm->rtm_type = RTN_MULTICAST;
	return 1;
failure:
	skb_trim(skb, (unsigned int)(b - skb->data));
	return -EMSGSIZE;
}

// Returns 1 when the route was filled in, 0 when the request was left waiting for the daemon, and
// a negative error otherwise. A waiting request is answered later by cache_resolve or, on timeout,
// by ipmr_destroy_unres.
int ipmr_get_route(net *net, sk_buff *skb, rtmsg *rtm, int nowait)
{
	rtable *rt = skb_rtable(skb);
	read_lock(&mrt_lock);
	mfc_cache *cache = ipmr_cache_find(net, rt->rt_src, rt->rt_dst);
	if (!cache) {
		// A caller that cannot wait gets -EAGAIN, and neither an upcall nor a waiting entry
		// results.
		if (nowait) {
			read_unlock(&mrt_lock);
			return -EAGAIN;
		}
		net_device *dev = skb->dev;
		// The upcall has to name a vif, so a request without a device, or with one that is no vif,
		// cannot be queued.
		int vif = dev ? ipmr_find_vif(net, dev) : -1;
		if (vif < 0) {
			read_unlock(&mrt_lock);
			return -ENODEV;
		}
		// The clone goes on the queue while the caller keeps its own skb.
		sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
		if (!skb2) {
			read_unlock(&mrt_lock);
			return -ENOMEM;
		}
		// A pseudo header of version 0 marks the waiting request.
		skb_push(skb2, sizeof(iphdr));
		skb2->network_header = skb2->data;
		iphdr *iph = ip_hdr(skb2);
		iph->ihl = 5;
		// ipmr_cache_unresolved takes the pair from this header, as it does for a real packet, so
		// a request and packets of one flow share an entry.
		iph->saddr = rt->rt_src;
		iph->daddr = rt->rt_dst;
		iph->version = 0;
		// skb2 is taken over even on failure, so it must not be freed here.
		int err = ipmr_cache_unresolved(net, vif, skb2);
		read_unlock(&mrt_lock);
		return err;
	}
	if (!nowait && (rtm->rtm_flags & 0x100))  // notify
		cache->mfc_flags |= MFC_NOTIFY;
	int err = ipmr_fill_mroute(net, skb, cache, rtm);
	read_unlock(&mrt_lock);
	return err;
}

}  // extern "C"
