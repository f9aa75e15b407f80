// IPv6 route input: the route a received packet takes from the local table, then the main
// one; without a match it takes the null route, which refuses it as having none. The tables
// of each namespace and their /proc files.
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

namespace {

int ip6_pkt_drop(sk_buff *skb, int code, int ipstats_mib_noroutes)
{
	dst_entry *dst = skb_dst(skb);
	net_device *dev = skb->dev ? skb->dev : dst->dev;
	IP6_INC_STATS(dev_net(dev), ip6_dst_idev(dst), ipstats_mib_noroutes);
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, code, 0, dev);
	kfree_skb(skb);
	return 0;
}

// The table's best route for the destination, held; none when only the null route matched.
rt6_info *table_lookup(fib6_table *tb, const in6_addr *daddr, const in6_addr *saddr)
{
	rt6_info *rt = nullptr;
	read_lock_bh(&tb->tb6_lock);
	fib6_node *fn = fib6_lookup(&tb->tb6_root, daddr, saddr);
	if ((fn->fn_flags & RTN_RTINFO) && fn->leaf && fn->leaf != &ip6_null_entry) {
		rt = fn->leaf;
		dst_hold(&rt->dst);
	}
	read_unlock_bh(&tb->tb6_lock);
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
	int err = fib6_net_init(net);
	if (err)
		return err;
	if (!proc_net_fops_create(net, "ipv6_route", 0444, &ipv6_route_proc_fops))
		goto err_fib;
	if (!proc_net_fops_create(net, "rt6_stats", 0444, &rt6_stats_proc_fops))
		goto err_route;
	return 0;
err_route:
	proc_net_remove(net, "ipv6_route");
err_fib:
	fib6_net_exit(net);
	return -ENOMEM;
}

void ip6_route_net_exit(net *net)
{
	proc_net_remove(net, "rt6_stats");
	proc_net_remove(net, "ipv6_route");
	fib6_net_exit(net);
}

pernet_operations ip6_route_net_ops = {
	.list = {},
	.init = ip6_route_net_init,
	.exit = ip6_route_net_exit,
};

}  // namespace

extern "C" {

rt6_info ip6_null_entry;

int ip6_pkt_discard(sk_buff *skb) { return ip6_pkt_drop(skb, ICMPV6_NOROUTE, IPSTATS_MIB_INNOROUTES); }

int ip6_pkt_discard_out(sk_buff *skb)
{
	skb->dev = skb_dst(skb)->dev;
	return ip6_pkt_drop(skb, ICMPV6_NOROUTE, IPSTATS_MIB_OUTNOROUTES);
}

void ip6_route_input(sk_buff *skb)
{
	net *net = dev_net(skb->dev);
	const ipv6hdr *hdr = ipv6_hdr(skb);
	rt6_info *rt = nullptr;
	if (net->ipv6.fib_table_hash) {
		rt = table_lookup(net->ipv6.fib6_local_tbl, &hdr->daddr, &hdr->saddr);
		if (!rt)
			rt = table_lookup(net->ipv6.fib6_main_tbl, &hdr->daddr, &hdr->saddr);
	}
	if (!rt) {
		rt = &ip6_null_entry;
		dst_hold(&rt->dst);
	}
	skb_dst_set(skb, &rt->dst);
}

int ip6_route_init(void)
{
	rt6_info &rt = ip6_null_entry;
	rt.dst.__refcnt.counter = 1;
	rt.dst.__use = 1;
	rt.dst.obsolete = -1;
	rt.dst.error = -ENETUNREACH;
	rt.dst.metrics[RTAX_HOPLIMIT - 1] = 255;
	rt.dst.input = ip6_pkt_discard;
	rt.dst.output = ip6_pkt_discard_out;
	rt.rt6i_flags = RTF_REJECT | RTF_NONEXTHOP;
	rt.rt6i_metric = ~0u;
	rt.rt6i_ref.counter = 1;
	int err = register_pernet_subsys(&ip6_route_net_ops);
	if (!err)
		ip6_route_netlink_init();
	return err;
}

void ip6_route_cleanup(void) { unregister_pernet_subsys(&ip6_route_net_ops); }

}  // extern "C"
