// IPv6 route lookups: input and output go through the policy rules, which run a per-table
// lookup that picks among a node's routes by interface; without a match the null route
// refuses the packet as having none. The special routes, the routes' destination operations,
// the host routes of local addresses, and the tables' /proc files.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/ip6_fib.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/rtnetlink.h>
#include <quorv/ipv6_dev.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/err.h>
#include <quorv/flow.h>
#include <quorv/ipv6_addr.h>
#include <quorv/jiffies.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/xfrm.h>

namespace {

int ip6_pkt_drop(sk_buff *skb, int code, int ipstats_mib_noroutes)
{
	dst_entry *dst = skb_dst(skb);
	net_device *dev = skb->dev ? skb->dev : dst->dev;
	int field = ipstats_mib_noroutes;
	if (field == IPSTATS_MIB_INNOROUTES) {
		int type = ipv6_addr_type(&ipv6_hdr(skb)->daddr);
		if (type == (int)IPV6_ADDR_ANY || type == (int)IPV6_ADDR_RESERVED)
			field = IPSTATS_MIB_INADDRERRORS;
	}
	IP6_INC_STATS(dev_net(dev), ip6_dst_idev(dst), field);
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, code, 0, dev);
	kfree_skb(skb);
	return 0;
}

bool route_expired(const rt6_info *rt)
{
	return (rt->rt6i_flags & RTF_EXPIRES) && time_after(jiffies, rt->dst.expires);
}

// 2 when the route leaves through oif (or none is asked), 1 for a local route of an address
// on oif, else 0.
int interface_score(const rt6_info *rt, int oif)
{
	const net_device *dev = rt->dst.dev;
	if (!oif || (dev && dev->ifindex == oif))
		return 2;
	if (dev && (dev->flags & IFF_LOOPBACK) && rt->rt6i_idev && rt->rt6i_idev->dev->ifindex == oif)
		return 1;
	return 0;
}

// The best route of the node's first metric group for the interface; none.
rt6_info *rt6_select(fib6_node *fn, int oif, int strict)
{
	rt6_info *best = nullptr;
	int best_score = -1;
	rt6_info *first = fn->leaf;
	for (rt6_info *rt = first; rt && rt->rt6i_metric == first->rt6i_metric; rt = (rt6_info *)rt->dst.next) {
		if (rt == &ip6_null_entry || route_expired(rt))
			continue;
		int score = interface_score(rt, oif);
		if (!score && strict)
			continue;
		if (score > best_score) {
			best = rt;
			best_score = score;
		}
	}
	return best;
}

// The parent of fn nearest to it that holds routes; none past the table's root.
fib6_node *backtrack(fib6_node *fn)
{
	while (!(fn->fn_flags & RTN_TL_ROOT)) {
		fn = fn->parent;
		if (fn->fn_flags & RTN_RTINFO)
			return fn;
	}
	return nullptr;
}

const in6_addr *flow_daddr(const flowi *fl) { return (const in6_addr *)fl->nl_u.ip6_u.daddr; }
const in6_addr *flow_saddr(const flowi *fl) { return (const in6_addr *)fl->nl_u.ip6_u.saddr; }

// The table's route for the flow through oif, held: the null route when none fits.
rt6_info *ip6_pol_route(fib6_table *table, int oif, flowi *fl, int flags)
{
	int strict = flags & RT6_LOOKUP_F_IFACE;
	rt6_info *rt = nullptr;
	read_lock_bh(&table->tb6_lock);
	for (fib6_node *fn = fib6_lookup(&table->tb6_root, flow_daddr(fl), flow_saddr(fl)); fn && !rt; fn = backtrack(fn))
		if (fn->fn_flags & RTN_RTINFO)
			rt = rt6_select(fn, oif, strict);
	if (!rt)
		rt = &ip6_null_entry;
	dst_use(&rt->dst, jiffies);
	read_unlock_bh(&table->tb6_lock);
	return rt;
}

rt6_info *ip6_pol_route_input(net *, fib6_table *table, flowi *fl, int flags)
{
	return ip6_pol_route(table, fl->iif, fl, flags);
}

rt6_info *ip6_pol_route_output(net *, fib6_table *table, flowi *fl, int flags)
{
	return ip6_pol_route(table, fl->oif, fl, flags);
}

// Without selection: with an interface the first route on it (or the local route of one of
// its addresses); without, the first route whose device owns the source.
rt6_info *device_match(net *net, rt6_info *rt, const in6_addr *saddr, int oif, int flags)
{
	if (!oif && ipv6_addr_any(saddr))
		return rt;
	rt6_info *local = nullptr;
	for (rt6_info *sprt = rt; sprt; sprt = (rt6_info *)sprt->dst.next) {
		net_device *dev = sprt->dst.dev;
		if (oif) {
			if (dev && dev->ifindex == oif)
				return sprt;
			if (dev && (dev->flags & IFF_LOOPBACK)) {
				if (!sprt->rt6i_idev || sprt->rt6i_idev->dev->ifindex != oif) {
					if ((flags & RT6_LOOKUP_F_IFACE) && oif)
						continue;
					if (local && (!oif || local->rt6i_idev->dev->ifindex == oif))
						continue;
				}
				local = sprt;
			}
		} else if (dev && ipv6_chk_addr(net, saddr, dev, flags & RT6_LOOKUP_F_IFACE)) {
			return sprt;
		}
	}
	if (oif) {
		if (local)
			return local;
		if (flags & RT6_LOOKUP_F_IFACE)
			return &ip6_null_entry;
	}
	return rt;
}

rt6_info *ip6_pol_route_lookup(net *net, fib6_table *table, flowi *fl, int flags)
{
	rt6_info *rt = &ip6_null_entry;
	read_lock_bh(&table->tb6_lock);
	for (fib6_node *fn = fib6_lookup(&table->tb6_root, flow_daddr(fl), flow_saddr(fl)); fn; fn = backtrack(fn)) {
		if (!(fn->fn_flags & RTN_RTINFO) || fn->leaf == &ip6_null_entry)
			continue;
		rt = device_match(net, fn->leaf, flow_saddr(fl), fl->oif, flags);
		if (rt != &ip6_null_entry)
			break;
	}
	dst_use(&rt->dst, jiffies);
	read_unlock_bh(&table->tb6_lock);
	return rt;
}

void show_route(rt6_info *rt, void *arg)
{
	char line[160];
	rt6_route_line(rt, line, sizeof(line));
	seq_printf((seq_file *)arg, "%s", line);
}

int ipv6_route_show(seq_file *seq, void *)
{
	fib6_for_each_route((net *)seq->private_, show_route, seq);
	return 0;
}

int ipv6_route_open(inode *inode, file *file) { return single_open_net(inode, file, ipv6_route_show); }

const file_operations ipv6_route_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ipv6_route_open,
	.release = single_release_net,
};

int rt6_stats_show(seq_file *seq, void *)
{
	const rt6_statistics *st = ((net *)seq->private_)->ipv6.rt6_stats;
	seq_printf(seq, "%04x %04x %04x %04x %04x %04x %04x\n", st->fib_nodes, st->fib_route_nodes,
		   st->fib_rt_alloc, st->fib_rt_entries, st->fib_rt_cache, 0, st->fib_discarded_routes);
	return 0;
}

int rt6_stats_open(inode *inode, file *file) { return single_open_net(inode, file, rt6_stats_show); }

const file_operations rt6_stats_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt6_stats_open,
	.release = single_release_net,
};

int ip6_route_net_init(net *net)
{
	ip6_route_sysctl_defaults(net);
	int err = fib6_net_init(net);
	if (err)
		return err;
	if (!proc_net_fops_create(net, "ipv6_route", 0444, &ipv6_route_proc_fops))
		goto err_fib;
	if (!proc_net_fops_create(net, "rt6_stats", 0444, &rt6_stats_proc_fops))
		goto err_route;
	if (ipv6_route_sysctl_register(net))
		goto err_stats;
	return 0;
err_stats:
	proc_net_remove(net, "rt6_stats");
err_route:
	proc_net_remove(net, "ipv6_route");
err_fib:
	fib6_net_exit(net);
	return -ENOMEM;
}

void ip6_route_net_exit(net *net)
{
	ipv6_route_sysctl_unregister(net);
	proc_net_remove(net, "rt6_stats");
	proc_net_remove(net, "ipv6_route");
	fib6_net_exit(net);
}

pernet_operations ip6_route_net_ops = {
	.list = {},
	.init = ip6_route_net_init,
	.exit = ip6_route_net_exit,
};


void ip6_dst_destroy(dst_entry *dst)
{
	auto *rt = (rt6_info *)dst;
	if (inet6_dev *idev = rt->rt6i_idev) {
		rt->rt6i_idev = nullptr;
		in6_dev_put(idev);
	}
}

// The special routes start as one template each: every field but the error and handlers alike.
void special_route_init(rt6_info *rt, int error, int (*input)(sk_buff *), int (*output)(sk_buff *))
{
	rt->dst.__refcnt.counter = 1;
	rt->dst.__use = 1;
	rt->dst.obsolete = -1;
	rt->dst.error = (short)error;
	rt->dst.path = &rt->dst;
	rt->dst.metrics[RTAX_HOPLIMIT - 1] = 255;
	rt->dst.input = input;
	rt->dst.output = output;
	rt->rt6i_flags = RTF_REJECT | RTF_NONEXTHOP;
	rt->rt6i_metric = ~0u;
	rt->rt6i_protocol = RTPROT_KERNEL;
	rt->rt6i_ref.counter = 1;
}

int ip6_pkt_prohibit(sk_buff *skb) { return ip6_pkt_drop(skb, ICMPV6_ADM_PROHIBITED, IPSTATS_MIB_INNOROUTES); }

int ip6_pkt_prohibit_out(sk_buff *skb)
{
	skb->dev = skb_dst(skb)->dev;
	return ip6_pkt_drop(skb, ICMPV6_ADM_PROHIBITED, IPSTATS_MIB_OUTNOROUTES);
}

}  // namespace

extern "C" {

rt6_info ip6_null_entry;
rt6_info ip6_prohibit_entry;
rt6_info ip6_blk_hole_entry;

dst_ops ip6_dst_ops = {
	.family = AF_INET6,
	.protocol = htons(ETH_P_IPV6),
	.gc_thresh = 1024,
	.gc = ip6_dst_gc,
	.check = ip6_dst_check,
	.destroy = ip6_dst_destroy,
	.ifdown = ip6_dst_ifdown,
	.negative_advice = ip6_negative_advice,
	.link_failure = ip6_link_failure,
	.update_pmtu = ip6_rt_update_pmtu,
	.local_out = __ip6_local_out,
	.entries = {},
	.kmem_cachep = nullptr,
};

namespace {

void ip6_rt_blackhole_update_pmtu(dst_entry *, u32) {}

dst_ops ip6_dst_blackhole_ops = {
	.family = AF_INET6,
	.protocol = htons(ETH_P_IPV6),
	.gc_thresh = 0,
	.gc = nullptr,
	.check = ip6_dst_check,
	.destroy = ip6_dst_destroy,
	.ifdown = nullptr,
	.negative_advice = nullptr,
	.link_failure = nullptr,
	.update_pmtu = ip6_rt_blackhole_update_pmtu,
	.local_out = nullptr,
	.entries = {},
	.kmem_cachep = nullptr,
};

}  // namespace

int ip6_dst_blackhole(sock *, dst_entry **dstp, flowi *)
{
	auto *ort = (rt6_info *)*dstp;
	auto *rt = (rt6_info *)dst_alloc(&ip6_dst_blackhole_ops);
	if (rt) {
		dst_entry *n = &rt->dst;
		__atomic_store_n(&n->__refcnt.counter, 1, __ATOMIC_SEQ_CST);
		n->__use = 1;
		n->input = dst_discard;
		n->output = dst_discard;
		memcpy(n->metrics, ort->dst.metrics, sizeof(n->metrics));
		n->dev = ort->dst.dev;
		if (n->dev)
			dev_hold(n->dev);
		rt->rt6i_idev = ort->rt6i_idev;
		if (rt->rt6i_idev)
			in6_dev_hold(rt->rt6i_idev);
		rt->rt6i_gateway = ort->rt6i_gateway;
		rt->rt6i_flags = ort->rt6i_flags & ~RTF_EXPIRES;
		rt->rt6i_metric = 0;
		rt->rt6i_dst = ort->rt6i_dst;
		rt->rt6i_src = ort->rt6i_src;
		dst_free(n);
	}
	dst_release(*dstp);
	*dstp = rt ? &rt->dst : nullptr;
	return rt ? 0 : -ENOMEM;
}

int ip6_pkt_discard(sk_buff *skb) { return ip6_pkt_drop(skb, ICMPV6_NOROUTE, IPSTATS_MIB_INNOROUTES); }

int ip6_pkt_discard_out(sk_buff *skb)
{
	skb->dev = skb_dst(skb)->dev;
	return ip6_pkt_drop(skb, ICMPV6_NOROUTE, IPSTATS_MIB_OUTNOROUTES);
}

rt6_info *ip6_dst_alloc(void)
{
	return (rt6_info *)dst_alloc(&ip6_dst_ops);
}

void ip6_rt_put(rt6_info *rt)
{
	// A route outside every tree goes to the destination collector with its owner's release;
	// one deleted from its tree went there already.
	bool orphan = !rt->rt6i_node && rt->dst.ops;
	dst_release(&rt->dst);
	if (orphan)
		dst_free(&rt->dst);
}

void ip6_rt_free(rt6_info *rt)
{
	__atomic_store_n(&rt->dst.__refcnt.counter, 0, __ATOMIC_SEQ_CST);
	dst_free(&rt->dst);
}

void ip6_route_input(sk_buff *skb)
{
	const ipv6hdr *iph = ipv6_hdr(skb);
	net *net = dev_net(skb->dev);
	int flags = RT6_LOOKUP_F_HAS_SADDR;
	flowi fl{};
	fl.iif = skb->dev->ifindex;
	memcpy(fl.nl_u.ip6_u.daddr, &iph->daddr, 16);
	memcpy(fl.nl_u.ip6_u.saddr, &iph->saddr, 16);
	u32 word;
	memcpy(&word, iph, 4);
	fl.nl_u.ip6_u.flowlabel = word & htonl(0x0FFFFFFF);
	fl.mark = skb->mark;
	fl.proto = iph->nexthdr;
	if (rt6_need_strict(&iph->daddr) && skb->dev->type != ARPHRD_PIMREG)
		flags |= RT6_LOOKUP_F_IFACE;
	skb_dst_set(skb, fib6_rule_lookup(net, &fl, flags, ip6_pol_route_input));
}

dst_entry *ip6_route_output(net *net, sock *, flowi *fl)
{
	int flags = 0;
	if (rt6_need_strict(flow_daddr(fl)))
		flags |= RT6_LOOKUP_F_IFACE;
	if (!ipv6_addr_any(flow_saddr(fl)))
		flags |= RT6_LOOKUP_F_HAS_SADDR;
	return fib6_rule_lookup(net, fl, flags, ip6_pol_route_output);
}

rt6_info *rt6_lookup(net *net, const in6_addr *daddr, const in6_addr *saddr, int oif, int strict)
{
	flowi fl{};
	fl.oif = oif;
	memcpy(fl.nl_u.ip6_u.daddr, daddr, 16);
	int flags = strict ? RT6_LOOKUP_F_IFACE : 0;
	if (saddr) {
		memcpy(fl.nl_u.ip6_u.saddr, saddr, 16);
		flags |= RT6_LOOKUP_F_HAS_SADDR;
	}
	dst_entry *dst = fib6_rule_lookup(net, &fl, flags, ip6_pol_route_lookup);
	if (dst->error == 0)
		return (rt6_info *)dst;
	dst_release(dst);
	return nullptr;
}

u32 ip6_advmss(net *net, u32 mtu)
{
	u32 mss = mtu - sizeof(ipv6hdr) - 20;
	if (mss < (u32)net->ipv6.route_sysctl.ip6_rt_min_advmss)
		mss = (u32)net->ipv6.route_sysctl.ip6_rt_min_advmss;
	// Above the largest payload less the TCP header, any MSS is allowed.
	if (mss > IPV6_MAXPLEN - 20)
		mss = IPV6_MAXPLEN;
	return mss;
}

int ip6_route_init(void)
{
	ip6_dst_ops.kmem_cachep =
		kmem_cache_create("ip6_dst_cache", sizeof(rt6_info), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!ip6_dst_ops.kmem_cachep)
		return -ENOMEM;
	ip6_dst_blackhole_ops.kmem_cachep = ip6_dst_ops.kmem_cachep;
	special_route_init(&ip6_null_entry, -ENETUNREACH, ip6_pkt_discard, ip6_pkt_discard_out);
	special_route_init(&ip6_prohibit_entry, -EACCES, ip6_pkt_prohibit, ip6_pkt_prohibit_out);
	special_route_init(&ip6_blk_hole_entry, -EINVAL, dst_discard, dst_discard);
	int err = register_pernet_subsys(&ip6_route_net_ops);
	if (err)
		goto out_cache;
	err = xfrm6_init();
	if (err)
		goto out_pernet;
	err = fib6_rules_init();
	if (err)
		goto out_xfrm;
	ip6_route_netlink_init();
	err = ip6_route_dev_notifier_init();
	if (err)
		goto out_rules;
	return 0;
out_rules:
	fib6_rules_cleanup();
out_xfrm:
	xfrm6_fini();
out_pernet:
	unregister_pernet_subsys(&ip6_route_net_ops);
out_cache:
	kmem_cache_destroy(ip6_dst_ops.kmem_cachep);
	ip6_dst_ops.kmem_cachep = nullptr;
	return err;
}

void ip6_route_cleanup(void)
{
	ip6_route_dev_notifier_exit();
	fib6_rules_cleanup();
	xfrm6_fini();
	unregister_pernet_subsys(&ip6_route_net_ops);
	kmem_cache_destroy(ip6_dst_ops.kmem_cachep);
	ip6_dst_ops.kmem_cachep = nullptr;
}

}  // extern "C"
