// IPv6 multicast forwarding: a routing daemon's socket declares the namespace a router, adds
// multicast interfaces (MIFs) and forwarding-cache entries; packets with an entry go out on
// every MIF whose threshold is below their hop limit, the others wait briefly in the unresolved
// queue while the daemon is told.
#include "ip6mr_internal.h"
#include "ndisc_internal.h"

#include <quorv/capability.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/netfilter_ipv6.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/uaccess.h>

extern "C" {
DEFINE_RWLOCK(mrt6_lock);
mfc6_cache *mfc6_unres_queue;
spinlock_t mfc6_unres_lock = __SPIN_LOCK_UNLOCKED(mfc6_unres_lock);
}

namespace {

constexpr unsigned long UNRES_LIFE = 10 * HZ;
constexpr u32 UNRES_MAX_PACKETS = 4;
constexpr unsigned long ASSERT_INTERVAL = 3 * HZ;
constexpr u16 UNRESOLVED_PARENT = 0xffff;
constexpr int MROUTE6_VERSION = 0x0305;
constexpr u8 NO_FORWARD = 255;
// The route query's request to be told when the entry changes.
constexpr u32 RTM_F_NOTIFY = 0x100;

kmem_cache *mrt_cachep;
timer_list ipmr_expire_timer;

mif_device *mif(net *net, int i) { return &net->ipv6.vif6_table[i]; }

int unres6_count(net *net) { return __atomic_load_n(&net->ipv6.cache_resolve_queue_len.counter, __ATOMIC_SEQ_CST); }
void unres6_count_add(net *net, int d) { __atomic_add_fetch(&net->ipv6.cache_resolve_queue_len.counter, d, __ATOMIC_SEQ_CST); }

void count_mc_forwarding(net *net, int delta) { net->ipv6.devconf_all->mc_forwarding += delta; }

void ip6mr_cache_free(mfc6_cache *c) { kmem_cache_free(mrt_cachep, c); }

// A route query waiting in the queue: an IPv6 header of version 0 in front of its reply.
bool is_route_request(const sk_buff *skb) { return (skb->data[0] >> 4) == 0; }

// The waiting reply goes to its requester, from the kernel.
void route_request_send(net *net, sk_buff *skb)
{
	u32 pid = NETLINK_CB(skb)->pid;
	NETLINK_CB(skb)->pid = 0;
	rtnl_unicast(skb, net, pid);
}

// The waiting query's requester gets the error instead of its reply.
void route_request_fail(net *net, sk_buff *skb, int err)
{
	auto *nlh = (nlmsghdr *)skb_pull(skb, sizeof(ipv6hdr));
	nlh->nlmsg_type = NLMSG_ERROR;
	nlh->nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
	skb_trim(skb, nlh->nlmsg_len);
	auto *e = (nlmsgerr *)nlmsg_data(nlh);
	e->error = err;
	memset(&e->msg, 0, sizeof(e->msg));
	route_request_send(net, skb);
}

// An unresolved entry goes with its packets; waiting queries time out.
void ip6mr_destroy_unres(mfc6_cache *c)
{
	net *net = c->mfc6_net;
	unres6_count_add(net, -1);
	sk_buff *skb;
	while ((skb = skb_dequeue(&c->mfc_un.unres.unresolved)) != nullptr) {
		if (is_route_request(skb))
			route_request_fail(net, skb, -ETIMEDOUT);
		else
			kfree_skb(skb);
	}
	ip6mr_cache_free(c);
}

// Drops the expired unresolved entries and re-arms the timer for the earliest left.
void ipmr_do_expire_process(void)
{
	unsigned long now = jiffies;
	unsigned long expires = UNRES_LIFE;
	mfc6_cache **cp = &mfc6_unres_queue;
	mfc6_cache *c;
	while ((c = *cp) != nullptr) {
		if (time_after(c->mfc_un.unres.expires, now)) {
			unsigned long left = c->mfc_un.unres.expires - now;
			if (left < expires)
				expires = left;
			cp = &c->next;
			continue;
		}
		*cp = c->next;
		ip6mr_destroy_unres(c);
	}
	if (mfc6_unres_queue)
		mod_timer(&ipmr_expire_timer, jiffies + expires);
}

void ip6mr_expire_process(unsigned long)
{
	if (!spin_trylock(&mfc6_unres_lock)) {
		mod_timer(&ipmr_expire_timer, jiffies + 1);
		return;
	}
	if (mfc6_unres_queue)
		ipmr_do_expire_process();
	spin_unlock(&mfc6_unres_lock);
}

// The entry's range and thresholds from a threshold per MIF (255: not forwarded).
void ip6mr_update_thresholds(net *net, mfc6_cache *cache, const u8 *ttls)
{
	cache->mfc_un.res.minvif = MAXMIFS;
	cache->mfc_un.res.maxvif = 0;
	memset(cache->mfc_un.res.ttls, NO_FORWARD, MAXMIFS);
	for (int i = 0; i < net->ipv6.maxvif; i++) {
		if (mif_exists(net, i) && ttls[i] && ttls[i] < NO_FORWARD) {
			cache->mfc_un.res.ttls[i] = ttls[i];
			if (cache->mfc_un.res.minvif > i)
				cache->mfc_un.res.minvif = i;
			if (cache->mfc_un.res.maxvif <= i)
				cache->mfc_un.res.maxvif = i + 1;
		}
	}
}

int ip6mr_find_vif(net *net, net_device *dev)
{
	for (int ct = net->ipv6.maxvif - 1; ct >= 0; ct--)
		if (mif(net, ct)->dev == dev)
			return ct;
	return -1;
}

int ip6mr_forward2_finish(sk_buff *skb)
{
	IP6_INC_STATS_BH(dev_net(skb_dst(skb)->dev), ip6_dst_idev(skb_dst(skb)), IPSTATS_MIB_OUTFORWDATAGRAMS);
	return dst_output(skb);
}

// A copy of the packet out on one MIF.
void ip6mr_forward2(net *net, sk_buff *skb, int vifi)
{
	mif_device *vif = mif(net, vifi);
	net_device *dev = vif->dev;
	if (!dev)
		goto out_free;
	if (vif->flags & MIFF_REGISTER) {
		vif->pkt_out++;
		vif->bytes_out += skb->len;
		dev->stats.tx_bytes += skb->len;
		dev->stats.tx_packets++;
		ip6mr_cache_report(net, skb, vifi, MRT6MSG_WHOLEPKT);
		goto out_free;
	}
	{
		flowi fl = {};
		fl.oif = vif->link;
		memcpy(fl.nl_u.ip6_u.daddr, &ipv6_hdr(skb)->daddr, 16);
		dst_entry *dst = ip6_route_output(net, nullptr, &fl);
		if (dst->error) {
			dst_release(dst);
			goto out_free;
		}
		// A route without a next hop of its own: the group's neighbour on the MIF.
		if (!dst->neighbour) {
			dst_entry *to_group = icmp6_dst_alloc(dev, nullptr, &ipv6_hdr(skb)->daddr);
			dst_release(dst);
			if (!to_group)
				goto out_free;
			dst = to_group;
		}
		skb_dst_drop(skb);
		skb_dst_set(skb, dst);
		skb->dev = dev;
		vif->pkt_out++;
		vif->bytes_out += skb->len;
		unsigned int headroom = LL_RESERVED_SPACE(dev);
		int delta = headroom > (unsigned int)skb_headroom(skb) ? (int)headroom - skb_headroom(skb) : 0;
		if ((delta || skb_cloned(skb)) && pskb_expand_head(skb, (delta + 31) & ~31, 0, GFP_ATOMIC))
			goto out_free;
		ipv6_hdr(skb)->hop_limit--;
		IP6CB(skb)->flags |= IP6SKB_FORWARDED;
		NF_HOOK(NFPROTO_IPV6, NF_INET_FORWARD, skb, skb->dev, dev, ip6mr_forward2_finish);
		return;
	}
out_free:
	kfree_skb(skb);
}

// The packet by its entry: out on the MIFs below its hop limit, or an assert when it came in
// on the wrong one.
void ip6_mr_forward(net *net, sk_buff *skb, mfc6_cache *cache)
{
	int vif = cache->mf6c_parent;
	cache->mfc_un.res.pkt++;
	cache->mfc_un.res.bytes += skb->len;

	if (vif >= MAXMIFS || mif(net, vif)->dev != skb->dev) {
		cache->mfc_un.res.wrong_if++;
		int true_vifi = ip6mr_find_vif(net, skb->dev);
		if (true_vifi >= 0 && net->ipv6.mroute_do_assert &&
		    (net->ipv6.mroute_do_pim || cache->mfc_un.res.ttls[true_vifi] < NO_FORWARD) &&
		    time_after(jiffies, cache->mfc_un.res.last_assert + ASSERT_INTERVAL)) {
			cache->mfc_un.res.last_assert = jiffies;
			ip6mr_cache_report(net, skb, true_vifi, MRT6MSG_WRONGMIF);
		}
		kfree_skb(skb);
		return;
	}
	mif(net, vif)->pkt_in++;
	mif(net, vif)->bytes_in += skb->len;

	int psend = -1;
	for (int ct = cache->mfc_un.res.maxvif - 1; ct >= cache->mfc_un.res.minvif; ct--) {
		if (ipv6_hdr(skb)->hop_limit <= cache->mfc_un.res.ttls[ct])
			continue;
		if (psend != -1) {
			sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
			if (skb2)
				ip6mr_forward2(net, skb2, psend);
		}
		psend = ct;
	}
	if (psend != -1) {
		ip6mr_forward2(net, skb, psend);
		return;
	}
	kfree_skb(skb);
}

mfc6_cache *unres_find(net *net, const in6_addr *origin, const in6_addr *mcastgrp, mfc6_cache ***prevp)
{
	for (mfc6_cache **cp = &mfc6_unres_queue; *cp; cp = &(*cp)->next) {
		mfc6_cache *c = *cp;
		if (c->mfc6_net == net && ipv6_addr_equal(&c->mf6c_mcastgrp, mcastgrp) &&
		    ipv6_addr_equal(&c->mf6c_origin, origin)) {
			if (prevp)
				*prevp = cp;
			return c;
		}
	}
	return nullptr;
}

// A packet no entry answers: it waits (a few per pair) while the daemon is asked.
int ip6mr_cache_unresolved(net *net, int mifi, sk_buff *skb)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	spin_lock_bh(&mfc6_unres_lock);
	mfc6_cache *c = unres_find(net, &hdr->saddr, &hdr->daddr, nullptr);
	if (!c) {
		if (unres6_count(net) >= UNRES_MAX_ENTRIES ||
		    (c = (mfc6_cache *)kmem_cache_zalloc(mrt_cachep, GFP_ATOMIC)) == nullptr) {
			spin_unlock_bh(&mfc6_unres_lock);
			kfree_skb(skb);
			return -ENOBUFS;
		}
		c->mfc6_net = net;
		c->mf6c_parent = UNRESOLVED_PARENT;
		c->mf6c_origin = hdr->saddr;
		c->mf6c_mcastgrp = hdr->daddr;
		c->mfc_un.unres.expires = jiffies + UNRES_LIFE;
		skb_queue_head_init(&c->mfc_un.unres.unresolved);
		int err = ip6mr_cache_report(net, skb, mifi, MRT6MSG_NOCACHE);
		if (err < 0) {
			spin_unlock_bh(&mfc6_unres_lock);
			ip6mr_cache_free(c);
			kfree_skb(skb);
			return err;
		}
		unres6_count_add(net, 1);
		c->next = mfc6_unres_queue;
		mfc6_unres_queue = c;
		ipmr_do_expire_process();
	}
	int err = 0;
	if (skb_queue_len(&c->mfc_un.unres.unresolved) >= UNRES_MAX_PACKETS) {
		kfree_skb(skb);
		err = -ENOBUFS;
	} else {
		skb_queue_tail(&c->mfc_un.unres.unresolved, skb);
	}
	spin_unlock_bh(&mfc6_unres_lock);
	return err;
}

// The queued packets of an entry the daemon just resolved; waiting queries get their reply.
void ip6mr_cache_resolve(net *net, mfc6_cache *uc, mfc6_cache *c)
{
	sk_buff *skb;
	while ((skb = __skb_dequeue(&uc->mfc_un.unres.unresolved)) != nullptr) {
		if (!is_route_request(skb)) {
			ip6_mr_forward(net, skb, c);
			continue;
		}
		auto *nlh = (nlmsghdr *)skb_pull(skb, sizeof(ipv6hdr));
		if (ip6mr_fill_mroute(net, skb, c, (rtmsg *)nlmsg_data(nlh)) > 0) {
			nlh->nlmsg_len = (u32)(skb_tail_pointer(skb) - (u8 *)nlh);
			route_request_send(net, skb);
		} else {
			skb_push(skb, sizeof(ipv6hdr));
			route_request_fail(net, skb, -EMSGSIZE);
		}
	}
}

int mif6_add(net *net, const mif6ctl *vifc, bool mrtsock)
{
	int vifi = vifc->mif6c_mifi;
	if (vifi >= MAXMIFS)
		return -ENFILE;
	mif_device *v = mif(net, vifi);
	if (mif_exists(net, vifi))
		return -EADDRINUSE;
	net_device *dev;
	switch (vifc->mif6c_flags) {
	case MIFF_REGISTER:
		if (net->ipv6.mroute_reg_vif_num >= 0)
			return -EADDRINUSE;
		dev = ip6mr_reg_vif(net);
		if (!dev)
			return -ENOBUFS;
		break;
	case 0:
		dev = dev_get_by_index(net, vifc->mif6c_pifi);
		if (!dev)
			return -EADDRNOTAVAIL;
		break;
	default:
		return -EINVAL;
	}
	// The device is held from here until the MIF goes.
	int err = dev_set_allmulti(dev, 1);
	if (err) {
		dev_put(dev);
		if (vifc->mif6c_flags & MIFF_REGISTER)
			unregister_netdevice(dev);
		return err;
	}
	if (inet6_dev *idev = __in6_dev_get(dev))
		idev->cnf.mc_forwarding++;

	v->rate_limit = vifc->vifc_rate_limit;
	v->flags = vifc->mif6c_flags;
	if (!mrtsock)
		v->flags |= VIFF_STATIC;
	v->threshold = vifc->vifc_threshold;
	v->bytes_in = v->bytes_out = v->pkt_in = v->pkt_out = 0;
	v->link = dev->ifindex;
	if (v->flags & MIFF_REGISTER)
		v->link = dev->iflink;
	write_lock_bh(&mrt6_lock);
	v->dev = dev;
	if (v->flags & MIFF_REGISTER)
		net->ipv6.mroute_reg_vif_num = vifi;
	if (vifi + 1 > net->ipv6.maxvif)
		net->ipv6.maxvif = vifi + 1;
	write_unlock_bh(&mrt6_lock);
	return 0;
}

int mif6_delete(net *net, int vifi)
{
	if (vifi < 0 || vifi >= net->ipv6.maxvif)
		return -EADDRNOTAVAIL;
	mif_device *v = mif(net, vifi);
	write_lock_bh(&mrt6_lock);
	net_device *dev = v->dev;
	v->dev = nullptr;
	if (!dev) {
		write_unlock_bh(&mrt6_lock);
		return -EADDRNOTAVAIL;
	}
	if (vifi == net->ipv6.mroute_reg_vif_num)
		net->ipv6.mroute_reg_vif_num = -1;
	if (vifi + 1 == net->ipv6.maxvif) {
		int tmp;
		for (tmp = vifi - 1; tmp >= 0; tmp--)
			if (mif_exists(net, tmp))
				break;
		net->ipv6.maxvif = tmp + 1;
	}
	write_unlock_bh(&mrt6_lock);

	dev_set_allmulti(dev, -1);
	if (inet6_dev *idev = __in6_dev_get(dev))
		idev->cnf.mc_forwarding--;
	if (v->flags & MIFF_REGISTER)
		unregister_netdevice(dev);
	dev_put(dev);
	return 0;
}

// An entry's thresholds from the daemon's set of outgoing MIFs.
void ttls_of(const mf6cctl *mfc, u8 *ttls)
{
	for (int i = 0; i < MAXMIFS; i++)
		ttls[i] = (mfc->mf6cc_ifset[i / 32] & (1u << (i % 32))) ? 1 : NO_FORWARD;
}

const in6_addr *ctl_addr(const u8 *sa) { return &((const sockaddr_in6 *)sa)->sin6_addr; }

int ip6mr_mfc_add(net *net, const mf6cctl *mfc, bool mrtsock)
{
	// The parent indexes the 32-slot MIF table.
	if (mfc->mf6cc_parent >= MAXMIFS)
		return -EINVAL;
	const in6_addr *origin = ctl_addr(mfc->mf6cc_origin), *grp = ctl_addr(mfc->mf6cc_mcastgrp);
	u8 ttls[MAXMIFS];
	ttls_of(mfc, ttls);

	u32 line = mfc6_hash(grp, origin);
	mfc6_cache *c;
	for (c = net->ipv6.mfc6_cache_array[line]; c; c = c->next)
		if (ipv6_addr_equal(&c->mf6c_origin, origin) && ipv6_addr_equal(&c->mf6c_mcastgrp, grp))
			break;
	if (c) {
		write_lock_bh(&mrt6_lock);
		c->mf6c_parent = mfc->mf6cc_parent;
		ip6mr_update_thresholds(net, c, ttls);
		if (!mrtsock)
			c->mfc_flags |= MFC_STATIC;
		write_unlock_bh(&mrt6_lock);
		return 0;
	}
	if (!ipv6_addr_is_multicast(grp))
		return -EINVAL;
	c = (mfc6_cache *)kmem_cache_zalloc(mrt_cachep, GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	c->mfc6_net = net;
	c->mf6c_origin = *origin;
	c->mf6c_mcastgrp = *grp;
	c->mf6c_parent = mfc->mf6cc_parent;
	// Never asserted: the first wrong packet may assert at once, whatever the clock reads.
	c->mfc_un.res.last_assert = jiffies - ASSERT_INTERVAL - 1;
	ip6mr_update_thresholds(net, c, ttls);
	if (!mrtsock)
		c->mfc_flags |= MFC_STATIC;
	write_lock_bh(&mrt6_lock);
	c->next = net->ipv6.mfc6_cache_array[line];
	net->ipv6.mfc6_cache_array[line] = c;
	write_unlock_bh(&mrt6_lock);

	// Packets that waited for this entry go now.
	spin_lock_bh(&mfc6_unres_lock);
	mfc6_cache **prev;
	mfc6_cache *uc = unres_find(net, origin, grp, &prev);
	if (uc) {
		*prev = uc->next;
		unres6_count_add(net, -1);
		if (!mfc6_unres_queue)
			del_timer(&ipmr_expire_timer);
	}
	spin_unlock_bh(&mfc6_unres_lock);
	if (uc) {
		read_lock(&mrt6_lock);
		ip6mr_cache_resolve(net, uc, c);
		read_unlock(&mrt6_lock);
		ip6mr_cache_free(uc);
	}
	return 0;
}

int ip6mr_mfc_delete(net *net, const mf6cctl *mfc)
{
	const in6_addr *origin = ctl_addr(mfc->mf6cc_origin), *grp = ctl_addr(mfc->mf6cc_mcastgrp);
	u32 line = mfc6_hash(grp, origin);
	for (mfc6_cache **cp = &net->ipv6.mfc6_cache_array[line]; *cp; cp = &(*cp)->next) {
		mfc6_cache *c = *cp;
		if (ipv6_addr_equal(&c->mf6c_origin, origin) && ipv6_addr_equal(&c->mf6c_mcastgrp, grp)) {
			write_lock_bh(&mrt6_lock);
			*cp = c->next;
			write_unlock_bh(&mrt6_lock);
			ip6mr_cache_free(c);
			return 0;
		}
	}
	return -ENOENT;
}

// What the daemon did not mark static goes; the namespace's unresolved entries too.
void mroute6_clean_tables(net *net)
{
	for (int i = 0; i < net->ipv6.maxvif; i++)
		if (!(mif(net, i)->flags & VIFF_STATIC))
			mif6_delete(net, i);
	for (int i = 0; i < MFC6_LINES; i++) {
		mfc6_cache **cp = &net->ipv6.mfc6_cache_array[i];
		mfc6_cache *c;
		while ((c = *cp) != nullptr) {
			if (c->mfc_flags & MFC_STATIC) {
				cp = &c->next;
				continue;
			}
			write_lock_bh(&mrt6_lock);
			*cp = c->next;
			write_unlock_bh(&mrt6_lock);
			ip6mr_cache_free(c);
		}
	}
	if (unres6_count(net) == 0)
		return;
	spin_lock_bh(&mfc6_unres_lock);
	mfc6_cache **cp = &mfc6_unres_queue;
	mfc6_cache *c;
	while ((c = *cp) != nullptr) {
		if (c->mfc6_net != net) {
			cp = &c->next;
			continue;
		}
		*cp = c->next;
		ip6mr_destroy_unres(c);
	}
	spin_unlock_bh(&mfc6_unres_lock);
}

int ip6mr_sk_init(sock *sk)
{
	net *net = sock_net(sk);
	rtnl_lock();
	int err = 0;
	write_lock_bh(&mrt6_lock);
	if (!net->ipv6.mroute6_sk) {
		net->ipv6.mroute6_sk = sk;
		count_mc_forwarding(net, 1);
	} else {
		err = -EADDRINUSE;
	}
	write_unlock_bh(&mrt6_lock);
	rtnl_unlock();
	return err;
}

bool is_mroute_raw_socket(const sock *sk) { return sk->sk_type == SOCK_RAW && inet_sk(sk)->num == NEXTHDR_ICMP; }

int ip6mr_device_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	if (event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	net *net = dev_net(dev);
	if (!net->ipv6.vif6_table)
		return NOTIFY_DONE;
	for (int ct = 0; ct < net->ipv6.maxvif; ct++)
		if (mif(net, ct)->dev == dev)
			mif6_delete(net, ct);
	return NOTIFY_DONE;
}

notifier_block ip6_mr_notifier = {.notifier_call = ip6mr_device_event};

int ip6mr_net_init(net *net)
{
	net->ipv6.vif6_table = (mif_device *)kcalloc(MAXMIFS, sizeof(mif_device), GFP_KERNEL);
	if (!net->ipv6.vif6_table)
		return -ENOMEM;
	net->ipv6.mfc6_cache_array = (mfc6_cache **)kcalloc(MFC6_LINES, sizeof(mfc6_cache *), GFP_KERNEL);
	if (!net->ipv6.mfc6_cache_array)
		goto fail_table;
	net->ipv6.mroute_reg_vif_num = -1;
	net->ipv6.maxvif = 0;
	net->ipv6.cache_resolve_queue_len.counter = 0;
	if (ip6mr_proc_init(net))
		goto fail_cache;
	return 0;

fail_cache:
	kfree(net->ipv6.mfc6_cache_array);
fail_table:
	kfree(net->ipv6.vif6_table);
	return -ENOMEM;
}

void ip6mr_net_exit(net *net)
{
	ip6mr_proc_exit(net);
	rtnl_lock();
	mroute6_clean_tables(net);
	rtnl_unlock();
	kfree(net->ipv6.mfc6_cache_array);
	kfree(net->ipv6.vif6_table);
}

pernet_operations ip6mr_net_ops = {
	.list = {},
	.init = ip6mr_net_init,
	.exit = ip6mr_net_exit,
};

}  // namespace

extern "C" {

u32 mfc6_hash(const in6_addr *mcastgrp, const in6_addr *origin)
{
	u32 h = 0;
	for (int i = 0; i < 4; i++)
		h ^= (u32)mcastgrp->s6_addr32[i] ^ (u32)origin->s6_addr32[i];
	return h % MFC6_LINES;
}

bool mif_exists(net *net, int mifi) { return net->ipv6.vif6_table[mifi].dev != nullptr; }

mfc6_cache *ip6mr_cache_find(net *net, const in6_addr *origin, const in6_addr *mcastgrp)
{
	for (mfc6_cache *c = net->ipv6.mfc6_cache_array[mfc6_hash(mcastgrp, origin)]; c; c = c->next)
		if (ipv6_addr_equal(&c->mf6c_origin, origin) && ipv6_addr_equal(&c->mf6c_mcastgrp, mcastgrp))
			return c;
	return nullptr;
}

int ip6mr_cache_report(net *net, sk_buff *pkt, int mifi, int assert)
{
	sk_buff *skb;
	mrt6msg *msg;
	if (assert == MRT6MSG_WHOLEPKT) {
		int room = (int)(pkt->network_header - pkt->data) + (int)sizeof(mrt6msg);
		skb = skb_realloc_headroom(pkt, (unsigned int)(room > 0 ? room : (int)sizeof(mrt6msg)));
		if (!skb)
			return -ENOBUFS;
		// The message stands in front of the packet's own header.
		skb_pull(skb, (unsigned int)(skb->network_header - skb->data));
		skb_push(skb, sizeof(mrt6msg));
		skb->network_header = skb->data;
		skb->transport_header = skb->data;
		msg = (mrt6msg *)skb->data;
		memset(msg, 0, sizeof(*msg));
		msg->im6_msgtype = MRT6MSG_WHOLEPKT;
		msg->im6_mif = (u16)net->ipv6.mroute_reg_vif_num;
		msg->im6_src = ipv6_hdr(pkt)->saddr;
		msg->im6_dst = ipv6_hdr(pkt)->daddr;
	} else {
		skb = alloc_skb(sizeof(ipv6hdr) + sizeof(mrt6msg), GFP_ATOMIC);
		if (!skb)
			return -ENOBUFS;
		// A copy of the header, then the message.
		skb->network_header = skb_put(skb, sizeof(ipv6hdr));
		memcpy(skb->data, pkt->network_header, sizeof(ipv6hdr));
		skb->transport_header = skb_put(skb, sizeof(mrt6msg));
		msg = (mrt6msg *)skb->transport_header;
		memset(msg, 0, sizeof(*msg));
		msg->im6_msgtype = (u8)assert;
		msg->im6_mif = (u16)mifi;
		msg->im6_src = ipv6_hdr(pkt)->saddr;
		msg->im6_dst = ipv6_hdr(pkt)->daddr;
		if (skb_dst(pkt))
			skb_dst_set(skb, dst_clone(skb_dst(pkt)));
		skb_pull(skb, sizeof(ipv6hdr));
	}
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	sock *sk = net->ipv6.mroute6_sk;
	if (!sk) {
		kfree_skb(skb);
		return -EINVAL;
	}
	int ret = sock_queue_rcv_skb(sk, skb);
	if (ret < 0) {
		if (net_ratelimit())
			printk(KERN_WARNING "mroute6: pending queue full, dropping entries.\n");
		kfree_skb(skb);
	}
	return ret;
}

int ip6_mr_input(sk_buff *skb)
{
	net *net = dev_net(skb->dev);
	read_lock(&mrt6_lock);
	mfc6_cache *cache = ip6mr_cache_find(net, &ipv6_hdr(skb)->saddr, &ipv6_hdr(skb)->daddr);
	if (!cache) {
		int vif = ip6mr_find_vif(net, skb->dev);
		read_unlock(&mrt6_lock);
		if (vif >= 0)
			return ip6mr_cache_unresolved(net, vif, skb);
		kfree_skb(skb);
		return -ENODEV;
	}
	ip6_mr_forward(net, skb, cache);
	read_unlock(&mrt6_lock);
	return 0;
}

int ip6mr_sk_done(sock *sk)
{
	net *net = sock_net(sk);
	int err = 0;
	rtnl_lock();
	if (sk == net->ipv6.mroute6_sk) {
		write_lock_bh(&mrt6_lock);
		net->ipv6.mroute6_sk = nullptr;
		count_mc_forwarding(net, -1);
		write_unlock_bh(&mrt6_lock);
		mroute6_clean_tables(net);
	} else {
		err = -EACCES;
	}
	rtnl_unlock();
	return err;
}

int ip6_mroute_setsockopt(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	net *net = sock_net(sk);
	bool mrtsock = sk == net->ipv6.mroute6_sk;
	if (optname != MRT6_INIT && !mrtsock && !capable(CAP_NET_ADMIN))
		return -EACCES;
	int v;
	switch (optname) {
	case MRT6_INIT:
		if (!is_mroute_raw_socket(sk))
			return -EOPNOTSUPP;
		if (optlen < sizeof(int))
			return -EINVAL;
		return ip6mr_sk_init(sk);
	case MRT6_DONE:
		return ip6mr_sk_done(sk);
	case MRT6_ADD_MIF: {
		mif6ctl vif;
		if (optlen < sizeof(vif))
			return -EINVAL;
		if (copy_from_user(&vif, optval, sizeof(vif)))
			return -EFAULT;
		rtnl_lock();
		int ret = mif6_add(net, &vif, mrtsock);
		rtnl_unlock();
		return ret;
	}
	case MRT6_DEL_MIF: {
		u16 mifi;
		if (optlen < sizeof(mifi))
			return -EINVAL;
		if (copy_from_user(&mifi, optval, sizeof(mifi)))
			return -EFAULT;
		rtnl_lock();
		int ret = mif6_delete(net, mifi);
		rtnl_unlock();
		return ret;
	}
	case MRT6_ADD_MFC:
	case MRT6_DEL_MFC: {
		mf6cctl mfc;
		if (optlen < sizeof(mfc))
			return -EINVAL;
		if (copy_from_user(&mfc, optval, sizeof(mfc)))
			return -EFAULT;
		rtnl_lock();
		int ret = optname == MRT6_DEL_MFC ? ip6mr_mfc_delete(net, &mfc) : ip6mr_mfc_add(net, &mfc, mrtsock);
		rtnl_unlock();
		return ret;
	}
	case MRT6_ASSERT:
		if (optlen < sizeof(int))
			return -EINVAL;
		if (get_user(v, (int __user *)optval))
			return -EFAULT;
		net->ipv6.mroute_do_assert = !!v;
		return 0;
	case MRT6_PIM:
		if (optlen < sizeof(int))
			return -EINVAL;
		if (get_user(v, (int __user *)optval))
			return -EFAULT;
		v = !!v;
		rtnl_lock();
		if (v != net->ipv6.mroute_do_pim) {
			net->ipv6.mroute_do_pim = v;
			net->ipv6.mroute_do_assert = v;
		}
		rtnl_unlock();
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

int ip6_mroute_getsockopt(sock *sk, int optname, char __user *optval, int __user *optlen)
{
	net *net = sock_net(sk);
	int val;
	switch (optname) {
	case MRT6_VERSION:
		val = MROUTE6_VERSION;
		break;
	case MRT6_ASSERT:
		val = net->ipv6.mroute_do_assert;
		break;
	case MRT6_PIM:
		val = net->ipv6.mroute_do_pim;
		break;
	default:
		return -ENOPROTOOPT;
	}
	int olr;
	if (get_user(olr, optlen))
		return -EFAULT;
	if (olr < 0)
		return -EINVAL;
	if (olr > (int)sizeof(int))
		olr = sizeof(int);
	if (put_user(olr, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &val, (unsigned long)olr))
		return -EFAULT;
	return 0;
}

int ip6mr_ioctl(sock *sk, int cmd, void __user *arg)
{
	net *net = sock_net(sk);
	switch (cmd) {
	case SIOCGETMIFCNT_IN6: {
		sioc_mif_req6 vr;
		if (copy_from_user(&vr, arg, sizeof(vr)))
			return -EFAULT;
		if (vr.mifi >= net->ipv6.maxvif)
			return -EINVAL;
		read_lock(&mrt6_lock);
		mif_device *vif = mif(net, vr.mifi);
		if (!vif->dev) {
			read_unlock(&mrt6_lock);
			return -EADDRNOTAVAIL;
		}
		vr.icount = vif->pkt_in;
		vr.ocount = vif->pkt_out;
		vr.ibytes = vif->bytes_in;
		vr.obytes = vif->bytes_out;
		read_unlock(&mrt6_lock);
		return copy_to_user(arg, &vr, sizeof(vr)) ? -EFAULT : 0;
	}
	case SIOCGETSGCNT_IN6: {
		sioc_sg_req6 sr;
		if (copy_from_user(&sr, arg, sizeof(sr)))
			return -EFAULT;
		read_lock(&mrt6_lock);
		mfc6_cache *c = ip6mr_cache_find(net, ctl_addr(sr.src), ctl_addr(sr.grp));
		if (!c) {
			read_unlock(&mrt6_lock);
			return -EADDRNOTAVAIL;
		}
		sr.pktcnt = c->mfc_un.res.pkt;
		sr.bytecnt = c->mfc_un.res.bytes;
		sr.wrong_if = c->mfc_un.res.wrong_if;
		read_unlock(&mrt6_lock);
		return copy_to_user(arg, &sr, sizeof(sr)) ? -EFAULT : 0;
	}
	default:
		return -ENOIOCTLCMD;
	}
}

int ip6mr_fill_mroute(net *net, sk_buff *skb, mfc6_cache *c, rtmsg *rtm)
{
	u8 *b = skb_tail_pointer(skb);
	if (c->mf6c_parent < MAXMIFS && mif(net, c->mf6c_parent)->dev &&
	    nla_put_u32(skb, RTA_IIF, (u32)mif(net, c->mf6c_parent)->dev->ifindex))
		goto failure;
	{
		nlattr *mp = nla_nest_start(skb, RTA_MULTIPATH);
		if (!mp)
			goto failure;
		for (int ct = c->mfc_un.res.minvif; ct < c->mfc_un.res.maxvif; ct++) {
			if (!mif_exists(net, ct) || c->mfc_un.res.ttls[ct] >= NO_FORWARD)
				continue;
			if (skb_tailroom(skb) < (int)(NLA_ALIGN(NLA_ALIGN(sizeof(rtnexthop)) + 4)))
				goto failure;
			auto *nhp = (rtnexthop *)skb_put(skb, NLA_ALIGN(sizeof(rtnexthop)));
			nhp->rtnh_flags = 0;
			nhp->rtnh_hops = c->mfc_un.res.ttls[ct];
			nhp->rtnh_ifindex = mif(net, ct)->dev->ifindex;
			nhp->rtnh_len = sizeof(*nhp);
		}
		nla_nest_end(skb, mp);
	}
	rtm->rtm_type = RTN_MULTICAST;
	return 1;
failure:
	skb_trim(skb, (unsigned int)(b - skb->data));
	return -EMSGSIZE;
}

int ip6mr_get_route(net *net, sk_buff *skb, rtmsg *rtm, const in6_addr *src, const in6_addr *dst, net_device *dev,
		    int nowait)
{
	read_lock(&mrt6_lock);
	mfc6_cache *cache = ip6mr_cache_find(net, src, dst);
	if (!cache) {
		if (nowait) {
			read_unlock(&mrt6_lock);
			return -EAGAIN;
		}
		if (!dev || ip6mr_find_vif(net, dev) < 0) {
			read_unlock(&mrt6_lock);
			return -ENODEV;
		}
		int vif = ip6mr_find_vif(net, dev);
		// The reply waits with the pair's packets, behind a header of version 0.
		sk_buff *skb2 = skb_copy_expand(skb, sizeof(ipv6hdr), skb_tailroom(skb), GFP_ATOMIC);
		if (!skb2) {
			read_unlock(&mrt6_lock);
			return -ENOMEM;
		}
		memcpy(skb2->cb, skb->cb, sizeof(skb->cb));
		auto *iph = (ipv6hdr *)skb_push(skb2, sizeof(ipv6hdr));
		memset(iph, 0, sizeof(*iph));
		iph->nexthdr = NEXTHDR_NONE;
		iph->saddr = *src;
		iph->daddr = *dst;
		skb2->network_header = skb2->data;
		int err = ip6mr_cache_unresolved(net, vif, skb2);
		read_unlock(&mrt6_lock);
		return err;
	}
	if (!nowait && (rtm->rtm_flags & RTM_F_NOTIFY))
		cache->mfc_flags |= MFC_NOTIFY;
	int err = ip6mr_fill_mroute(net, skb, cache, rtm);
	read_unlock(&mrt6_lock);
	return err;
}

int ip6_mr_init(void)
{
	mrt_cachep = kmem_cache_create("ip6_mrt_cache", sizeof(mfc6_cache), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!mrt_cachep)
		return -ENOMEM;
	int err = register_pernet_subsys(&ip6mr_net_ops);
	if (err)
		goto fail_cache;
	setup_timer(&ipmr_expire_timer, ip6mr_expire_process, 0);
	err = register_netdevice_notifier(&ip6_mr_notifier);
	if (err)
		goto fail_pernet;
	if (pim6_protocol_init() < 0) {
		printk(KERN_ERR "ip6_mr_init: can't add PIM protocol\n");
		err = -EAGAIN;
		goto fail_notifier;
	}
	return 0;

fail_notifier:
	unregister_netdevice_notifier(&ip6_mr_notifier);
fail_pernet:
	del_timer(&ipmr_expire_timer);
	unregister_pernet_subsys(&ip6mr_net_ops);
fail_cache:
	kmem_cache_destroy(mrt_cachep);
	return err;
}

void ip6_mr_cleanup(void)
{
	pim6_protocol_exit();
	unregister_netdevice_notifier(&ip6_mr_notifier);
	del_timer(&ipmr_expire_timer);
	unregister_pernet_subsys(&ip6mr_net_ops);
	kmem_cache_destroy(mrt_cachep);
}

}  // extern "C"
