// IPv6 route lookups: input and output go through the policy rules, which run a per-table
// lookup that picks among a node's routes by interface, router preference and reachability
// (taking unreachable routers in turn) and answers on-link routes with host clones; without a
// match the namespace's null route refuses the packet as having none. Each namespace's
// destination operations and special routes, and the tables' /proc files.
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
#include <quorv/addrconf.h>
#include <quorv/hardirq.h>
#include <quorv/ipv6_sock.h>
#include <quorv/ndisc.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/printk.h>

#include "route_internal.h"

namespace {

// Common end of the reject handlers: counts the drop, answers with an ICMPv6 unreachable of the
// given code and frees the packet. The counter is picked and the error sent first, as both read
// the packet. Returns 0 because the packet has been dealt with.
int ip6_pkt_drop(sk_buff *skb, int code, int ipstats_mib_noroutes)
{
	dst_entry *dst = skb_dst(skb);
	net_device *dev = skb->dev ? skb->dev : dst->dev;
	int field = ipstats_mib_noroutes;
	// On input, a destination that is the unspecified or a reserved address is counted as an
	// address error and not as a missing route.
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
	// dst.expires means something only with RTF_EXPIRES set. time_after keeps the comparison right
	// when jiffies wraps.
	return (rt->rt6i_flags & RTF_EXPIRES) && time_after(jiffies, rt->dst.expires);
}

// 2 when the route leaves through oif (or none is asked), 1 for a local route of an address
// on oif, else 0.
int rt6_check_dev(const rt6_info *rt, int oif)
{
	const net_device *dev = rt->dst.dev;
	if (!oif || (dev && dev->ifindex == oif))
		return 2;
	// Local routes sit on the loopback device, while rt6i_idev names the interface that owns the
	// address.
	if (dev && (dev->flags & IFF_LOOPBACK) && rt->rt6i_idev && rt->rt6i_idev->dev->ifindex == oif)
		return 1;
	return 0;
}

// 0 for a router whose next hop is known to have failed (or has no entry at all), else 1.
int rt6_check_neigh(rt6_info *rt)
{
	// Routes without a gateway have no router that could fail.
	if ((rt->rt6i_flags & RTF_NONEXTHOP) || !(rt->rt6i_flags & RTF_GATEWAY))
		return 1;
	neighbour *neigh = rt->dst.neighbour;
	if (!neigh)
		return 0;
	read_lock_bh(&neigh->lock);
	// A router still being resolved passes; only the failed state rules it out. The lock keeps
	// both tests on one state.
	int m = (neigh->nud_state & NUD_VALID) || !(neigh->nud_state & NUD_FAILED);
	read_unlock_bh(&neigh->lock);
	return m;
}

// The route's score: its interface, then its router preference (high 12, medium 8, low 4,
// invalid 0); -1 for one the flags rule out.
int rt6_score_route(rt6_info *rt, int oif, int strict)
{
	int m = rt6_check_dev(rt, oif);
	if (!m && (strict & RT6_LOOKUP_F_IFACE))
		return -1;
	// The two preference bits are high 01, medium 00, low 11 and invalid 10. Flipping the upper
	// one gives 3, 2, 1, 0, and the shift leaves the low two bits for the interface. A medium
	// route on the asked interface scores 8 | 2 = 10 and still loses to a high one at 12.
	m |= (int)((((rt->rt6i_flags & RTF_PREF_MASK) >> 27) ^ 2) << 2);
	if (!rt6_check_neigh(rt) && (strict & RT6_LOOKUP_F_REACHABLE))
		return -1;
	return m;
}

// The routers a lookup decided to ask, solicited once it has let go of the table: the
// solicitation's route may run the collection, which takes the table's lock for writing.
struct rt6_probes {
	// Each entry carries a reference, taken in rt6_probe and dropped in rt6_send_probes.
	neighbour *neigh[4];
	int n;
};

// Call it without the table lock. It empties the list, so a lookup that starts over can fill it
// anew.
void rt6_send_probes(rt6_probes *probes)
{
	for (int i = 0; i < probes->n; i++) {
		neighbour *neigh = probes->neigh[i];
		const in6_addr *target = (const in6_addr *)neigh->primary_key;
		in6_addr mcaddr;
		// The solicitation goes to the target's solicited-node multicast group, since the router
		// may no longer answer at its old link-layer address.
		addrconf_addr_solict_mult(target, &mcaddr);
		ndisc_send_ns(neigh->dev, nullptr, target, &mcaddr, nullptr);
		neigh_release(neigh);
	}
	probes->n = 0;
}

// A router not known to be reachable is asked again, once per its interface's probe interval.
// A router past what the lookup can note is asked at a later lookup.
void rt6_probe(rt6_info *rt, rt6_probes *probes)
{
	if (!rt || !(rt->rt6i_flags & RTF_GATEWAY))
		return;
	neighbour *neigh = rt->dst.neighbour;
	// A full list returns before the timestamp is touched, so the router is not held back by the
	// interval at the next lookup.
	if (!neigh || !rt->rt6i_idev || probes->n == (int)ARRAY_SIZE(probes->neigh))
		return;
	write_lock_bh(&neigh->lock);
	if (neigh->nud_state & NUD_VALID) {
		write_unlock_bh(&neigh->lock);
		return;
	}
	if (!time_after(jiffies, neigh->updated + (unsigned long)rt->rt6i_idev->cnf.rtr_probe_interval)) {
		write_unlock_bh(&neigh->lock);
		return;
	}
	// Stamped under the write lock, so that a concurrent lookup sees the new time and does not ask
	// the same router again.
	neigh->updated = jiffies;
	write_unlock_bh(&neigh->lock);
	// The reference has to outlast the table lock, since the probe is sent after that is released.
	neigh_hold(neigh);
	probes->neigh[probes->n++] = neigh;
}

// One step of the selection: returns the better of rt and match and keeps the best score in *mpri.
// Expired and ruled-out routes leave the match as it was.
rt6_info *find_match(rt6_info *rt, int oif, int strict, int *mpri, rt6_info *match, rt6_probes *probes)
{
	if (route_expired(rt))
		return match;
	int m = rt6_score_route(rt, oif, strict);
	if (m < 0)
		return match;
	// Strictly greater, so among equals the one seen first wins; that is what makes the
	// round-robin cursor decide between equal routers. The displaced match is noted for probing,
	// and rt6_probe accepts a null one.
	if (m > *mpri) {
		if (strict & RT6_LOOKUP_F_REACHABLE)
			rt6_probe(match, probes);
		*mpri = m;
		return rt;
	}
	if (strict & RT6_LOOKUP_F_REACHABLE)
		rt6_probe(rt, probes);
	return match;
}

rt6_info *next_rt(const rt6_info *rt) { return (rt6_info *)rt->dst.next; }

// The best route of the node's first metric group, scored from the round-robin cursor on;
// the null route when none fits. The routers to ask are noted in probes.
rt6_info *rt6_select(net *net, fib6_node *fn, int oif, int strict, rt6_probes *probes)
{
	// The cursor may be null, and then starts at the node's first route.
	rt6_info *rt0 = fn->rr_ptr;
	if (!rt0)
		fn->rr_ptr = rt0 = fn->leaf;
	rt6_info *null = net->ipv6.ip6_null_entry;
	if (!rt0 || rt0 == null)
		return null;
	u32 metric = rt0->rt6i_metric;
	int mpri = -1;
	rt6_info *match = nullptr;
	// Two loops cover the metric group once: from the cursor to its end, then from the leaf up to
	// the cursor. With routers A, B, C and the cursor at B the order is B, C, A. This relies on
	// routes of equal metric being adjacent in the list.
	for (rt6_info *rt = rt0; rt && rt != null && rt->rt6i_metric == metric; rt = next_rt(rt))
		match = find_match(rt, oif, strict, &mpri, match, probes);
	for (rt6_info *rt = fn->leaf; rt && rt != rt0 && rt != null && rt->rt6i_metric == metric; rt = next_rt(rt))
		match = find_match(rt, oif, strict, &mpri, match, probes);
	if (!match && (strict & RT6_LOOKUP_F_REACHABLE)) {
		// No router answers: the next lookup starts with the one after.
		rt6_info *next = next_rt(rt0);
		// Past the end of the metric group the cursor wraps to the leaf. A group of one leaves it
		// alone.
		if (!next || next == null || next->rt6i_metric != metric)
			next = fn->leaf;
		if (next != rt0)
			fn->rr_ptr = next;
	}
	return match ? match : null;
}

const in6_addr *flow_daddr(const flowi *fl) { return (const in6_addr *)fl->nl_u.ip6_u.daddr; }
const in6_addr *flow_saddr(const flowi *fl) { return (const in6_addr *)fl->nl_u.ip6_u.saddr; }

// The table's route for the flow through oif, held: the null route when none fits. On-link
// network routes answer with a host clone of themselves.
rt6_info *ip6_pol_route(net *net, fib6_table *table, int oif, flowi *fl, int flags)
{
	int strict = flags & RT6_LOOKUP_F_IFACE;
	// Bounds the rounds of clone and retry. After the third failure the caller gets what is at
	// hand: the clone that is in no tree, or the null route if no clone could be made.
	int attempts = 3;
	rt6_info *null = net->ipv6.ip6_null_entry;
	rt6_info *rt;
	fib6_node *fn;
	rt6_probes probes = {};

relookup:
	// A host first insists on reachable routers; with forwarding on, reachability is not demanded
	// at all.
	int reachable = net->ipv6.devconf_all->forwarding ? 0 : RT6_LOOKUP_F_REACHABLE;
	read_lock_bh(&table->tb6_lock);
restart_2:
	fn = fib6_lookup(&table->tb6_root, flow_daddr(fl), flow_saddr(fl));
	for (;;) {
		rt = rt6_select(net, fn, oif, strict | reachable, &probes);
		if (rt != null)
			break;
		// Nothing fits at this node, so the search moves to less specific prefixes until the root
		// ends it.
		fn = fib6_backtrack(fn, flow_saddr(fl));
		if (!fn)
			break;
	}
	if (rt == null || (rt->rt6i_flags & RTF_CACHE)) {
		// The strict pass ended in no route or in a cached clone, so the search is repeated once
		// without the reachability demand, still under the same lock.
		if (reachable) {
			reachable = 0;
			goto restart_2;
		}
		dst_hold(&rt->dst);
		read_unlock_bh(&table->tb6_lock);
		rt6_send_probes(&probes);
		goto out;
	}
	// Held before the unlock, as after it the route may be deleted from the table.
	dst_hold(&rt->dst);
	read_unlock_bh(&table->tb6_lock);
	rt6_send_probes(&probes);
	// A route that already has its neighbour, or needs none, is used as it is. The others need a
	// clone for this destination, with a neighbour of its own.
	if (rt->dst.neighbour || (rt->rt6i_flags & RTF_NONEXTHOP))
		goto out;
	{
		rt6_info *nrt = rt6_alloc_cow(rt, flow_daddr(fl), flow_saddr(fl));
		// The original's reference goes once the clone is made, and one on the result replaces it.
		// This holds for the null route too, so the caller can release whatever it gets.
		dst_release(&rt->dst);
		rt = nrt ? nrt : null;
		dst_hold(&rt->dst);
		if (nrt) {
			if (!ip6_ins_rt(nrt))
				goto out;
			// Another lookup put the same clone in first: this one goes.
			dst_free(&nrt->dst);
		}
		if (--attempts <= 0)
			goto out;
		// The reference from this round is dropped before looking again; the next search can then
		// find the clone that was inserted first.
		dst_release(&rt->dst);
		goto relookup;
	}
out:
	rt->dst.lastuse = jiffies;
	rt->dst.__use++;
	return rt;
}

// The two wrappers differ in the interface that must match: a received packet's route is sought on
// the one it came in by, an outgoing one's on the one asked for.
rt6_info *ip6_pol_route_input(net *net, fib6_table *table, flowi *fl, int flags)
{
	return ip6_pol_route(net, table, fl->iif, fl, flags);
}

rt6_info *ip6_pol_route_output(net *net, fib6_table *table, flowi *fl, int flags)
{
	return ip6_pol_route(net, table, fl->oif, fl, flags);
}

// Without selection: with an interface the first route on it (or the local route of one of
// its addresses); without, the first route whose device owns the source.
rt6_info *device_match(net *net, rt6_info *rt, const in6_addr *saddr, int oif, int flags)
{
	// Neither interface nor source narrows the choice, so the node's first route does.
	if (!oif && ipv6_addr_any(saddr))
		return rt;
	rt6_info *local = nullptr;
	for (rt6_info *sprt = rt; sprt; sprt = next_rt(sprt)) {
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
	// Nothing sits directly on the interface: a local route is next best, then failure if the
	// interface was mandatory. Otherwise the node's first route is returned although it leaves
	// elsewhere.
	if (oif) {
		if (local)
			return local;
		if (flags & RT6_LOOKUP_F_IFACE)
			return net->ipv6.ip6_null_entry;
	}
	return rt;
}

// Plain lookup behind rt6_lookup: no scoring, probing or cloning. The result is held, the null
// route included, so it needs a release in either case.
rt6_info *ip6_pol_route_lookup(net *net, fib6_table *table, flowi *fl, int flags)
{
	rt6_info *null = net->ipv6.ip6_null_entry;
	rt6_info *rt = null;
	read_lock_bh(&table->tb6_lock);
	for (fib6_node *fn = fib6_lookup(&table->tb6_root, flow_daddr(fl), flow_saddr(fl)); fn;
	     fn = fib6_backtrack(fn, flow_saddr(fl))) {
		rt = fn->leaf ? device_match(net, fn->leaf, flow_saddr(fl), fl->oif, flags) : null;
		if (!rt)
			rt = null;
		if (rt != null)
			break;
	}
	// Takes the reference and stamps the use while the lock still keeps the route in the table.
	dst_use(&rt->dst, jiffies);
	read_unlock_bh(&table->tb6_lock);
	return rt;
}

// Every route the walk meets, the null route at each table's root among them.
int show_route(rt6_info *rt, void *arg)
{
	char line[160];
	rt6_route_line(rt, line, sizeof(line));
	seq_printf((seq_file *)arg, "%s", line);
	return 0;
}

int ipv6_route_show(seq_file *seq, void *)
{
	// Borrows the table cleaner's walk with a callback that only prints.
	fib6_clean_all((net *)seq->private_, show_route, 0, seq);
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
	auto *net = (struct net *)seq->private_;
	const rt6_statistics *st = net->ipv6.rt6_stats;
	// The sixth column is the live count of destination entries from the namespace's operations;
	// the other six come from rt6_stats. Readers go by position, so the order must stay.
	seq_printf(seq, "%04x %04x %04x %04x %04x %04x %04x\n", st->fib_nodes, st->fib_route_nodes,
		   st->fib_rt_alloc, st->fib_rt_entries, st->fib_rt_cache,
		   __atomic_load_n(&net->ipv6.ip6_dst_ops->entries.counter, __ATOMIC_RELAXED),
		   st->fib_discarded_routes);
	return 0;
}

int rt6_stats_open(inode *inode, file *file) { return single_open_net(inode, file, rt6_stats_show); }

const file_operations rt6_stats_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt6_stats_open,
	.release = single_release_net,
};

// Gives back the interface reference that a route took when it was filled in, as in ip6_rt_copy.
// The field is cleared before the reference goes.
void ip6_dst_destroy(dst_entry *dst)
{
	auto *rt = (rt6_info *)dst;
	if (inet6_dev *idev = rt->rt6i_idev) {
		rt->rt6i_idev = nullptr;
		in6_dev_put(idev);
	}
}

int ip6_pkt_prohibit(sk_buff *skb) { return ip6_pkt_drop(skb, ICMPV6_ADM_PROHIBITED, IPSTATS_MIB_INNOROUTES); }

int ip6_pkt_prohibit_out(sk_buff *skb)
{
	// ip6_pkt_drop prefers skb->dev, so on output it is pointed at the route's device first.
	skb->dev = skb_dst(skb)->dev;
	return ip6_pkt_drop(skb, ICMPV6_ADM_PROHIBITED, IPSTATS_MIB_OUTNOROUTES);
}

// Holds the rt6_info of all namespaces and of the blackhole routes, so it must outlive them all.
kmem_cache *ip6_dst_cache;

// A namespace's destination operations know their namespace, for the collection.
struct ip6_net_dst_ops {
	dst_ops ops;
	net *owner;
};

// The special routes every namespace copies: all fields alike but the error and handlers.
rt6_info ip6_null_entry_template;
rt6_info ip6_prohibit_entry_template;
rt6_info ip6_blk_hole_entry_template;

void special_route_init(rt6_info *rt, int error, int (*input)(sk_buff *), int (*output)(sk_buff *))
{
	// A base reference that lookups do not drop: their holds and releases pair up above it, so the
	// count stays above zero while the namespace lives.
	rt->dst.__refcnt.counter = 1;
	rt->dst.__use = 1;
	rt->dst.obsolete = -1;
	rt->dst.error = (short)error;
	rt->dst.metrics[RTAX_HOPLIMIT - 1] = 255;
	rt->dst.input = input;
	rt->dst.output = output;
	// RTF_NONEXTHOP lets the route pass rt6_check_neigh without a neighbour and keeps
	// ip6_pol_route from cloning it.
	rt->rt6i_flags = RTF_REJECT | RTF_NONEXTHOP;
	// The largest possible metric, so that any real route is preferred.
	rt->rt6i_metric = ~0u;
	rt->rt6i_protocol = RTPROT_KERNEL;
	rt->rt6i_ref.counter = 1;
}

// Copies a template for one namespace. path has to point at the copy itself, and ops at the
// namespace's operations, which must therefore be set already.
rt6_info *special_route_dup(net *net, const rt6_info *tmpl)
{
	auto *rt = (rt6_info *)kmemdup(tmpl, sizeof(*tmpl), GFP_KERNEL);
	if (!rt)
		return nullptr;
	rt->dst.path = &rt->dst;
	rt->dst.ops = net->ipv6.ip6_dst_ops;
	return rt;
}

void special_route_free(rt6_info *rt)
{
	// Null is accepted because ip6_route_net_init calls in here after a partly failed setup. The
	// device fields may be null as well, since the templates have none.
	if (!rt)
		return;
	if (rt->rt6i_idev)
		in6_dev_put(rt->rt6i_idev);
	if (rt->dst.dev)
		dev_put(rt->dst.dev);
	kfree(rt);
}

void ip6_route_net_free(net *net)
{
	netns_ipv6 *ns = &net->ipv6;
	special_route_free(ns->ip6_blk_hole_entry);
	special_route_free(ns->ip6_prohibit_entry);
	special_route_free(ns->ip6_null_entry);
	// Cleared so that nothing reaches the freed routes through the namespace.
	ns->ip6_blk_hole_entry = ns->ip6_prohibit_entry = ns->ip6_null_entry = nullptr;
	if (ns->ip6_dst_ops) {
		// Routes still waiting in the destination collector name these operations: they
		// stay until the collector is done with them.
		if (!__atomic_load_n(&ns->ip6_dst_ops->entries.counter, __ATOMIC_SEQ_CST))
			kfree(container_of(ns->ip6_dst_ops, ip6_net_dst_ops, ops));
		ns->ip6_dst_ops = nullptr;
	}
}

int ip6_route_net_init(net *net)
{
	netns_ipv6 *ns = &net->ipv6;
	auto *ops = (ip6_net_dst_ops *)kzalloc(sizeof(ip6_net_dst_ops), GFP_KERNEL);
	if (!ops)
		return -ENOMEM;
	ops->ops = ip6_dst_ops_template;
	ops->ops.kmem_cachep = ip6_dst_cache;
	ops->owner = net;
	// Set before the copies below, which read it.
	ns->ip6_dst_ops = &ops->ops;
	ns->ip6_null_entry = special_route_dup(net, &ip6_null_entry_template);
	ns->ip6_prohibit_entry = special_route_dup(net, &ip6_prohibit_entry_template);
	ns->ip6_blk_hole_entry = special_route_dup(net, &ip6_blk_hole_entry_template);
	// The three are checked together; ip6_route_net_free copes with those that are missing.
	if (!ns->ip6_null_entry || !ns->ip6_prohibit_entry || !ns->ip6_blk_hole_entry) {
		ip6_route_net_free(net);
		return -ENOMEM;
	}
	ip6_route_sysctl_defaults(net);
	// Comes after the null route exists, because the tables have it at their roots.
	int err = fib6_net_init(net);
	if (err)
		goto err_routes;
	if (!proc_net_fops_create(net, "ipv6_route", 0444, &ipv6_route_proc_fops))
		goto err_fib;
	if (!proc_net_fops_create(net, "rt6_stats", 0444, &rt6_stats_proc_fops))
		goto err_route;
	return 0;
err_route:
	proc_net_remove(net, "ipv6_route");
err_fib:
	fib6_net_exit(net);
err_routes:
	ip6_route_net_free(net);
	return -ENOMEM;
}

// Undoes the setup backwards: the /proc files go before the tables they walk, and the tables
// before the special routes at their roots.
void ip6_route_net_exit(net *net)
{
	proc_net_remove(net, "rt6_stats");
	proc_net_remove(net, "ipv6_route");
	fib6_net_exit(net);
	ip6_route_net_free(net);
}

pernet_operations ip6_route_net_ops = {
	.list = {},
	.init = ip6_route_net_init,
	.exit = ip6_route_net_exit,
};

// Path MTU news is ignored, as a blackhole route sends nothing.
void ip6_rt_blackhole_update_pmtu(dst_entry *, u32) {}

// One static set for all namespaces. Its cache pointer is filled in by ip6_route_init, once the
// cache exists.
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

// The flow's source preferences from the socket, as lookup flags.
int srcprefs_flags(sock *sk)
{
	// No socket, no preferences. ip6_route_output asks only when the flow has no source address
	// yet.
	if (!sk)
		return 0;
	unsigned prefs = inet6_sk(sk)->srcprefs;
	int flags = 0;
	if (prefs & IPV6_PREFER_SRC_TMP)
		flags |= RT6_LOOKUP_F_SRCPREF_TMP;
	if (prefs & IPV6_PREFER_SRC_PUBLIC)
		flags |= RT6_LOOKUP_F_SRCPREF_PUBLIC;
	if (prefs & IPV6_PREFER_SRC_COA)
		flags |= RT6_LOOKUP_F_SRCPREF_COA;
	return flags;
}

}  // namespace

extern "C" {

// Copied into each namespace by ip6_route_net_init, which also fills in the cache; entries then
// counts that namespace's routes alone.
const dst_ops ip6_dst_ops_template = {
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

net *ip6_dst_ops_net(dst_ops *ops) { return container_of(ops, ip6_net_dst_ops, ops)->owner; }

// Swaps the caller's route for one that silently discards packets but keeps its addresses and
// metrics. The reference in *dstp is consumed either way; on failure *dstp becomes null.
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
		// The new route takes its own references on device and interface, since the old one may go
		// away right after.
		if (n->dev)
			dev_hold(n->dev);
		rt->rt6i_idev = ort->rt6i_idev;
		if (rt->rt6i_idev)
			in6_dev_hold(rt->rt6i_idev);
		rt->rt6i_gateway = ort->rt6i_gateway;
		// The expiry time is not copied, so the flag that gives it meaning goes too.
		rt->rt6i_flags = ort->rt6i_flags & ~RTF_EXPIRES;
		rt->rt6i_metric = 0;
		rt->rt6i_dst = ort->rt6i_dst;
		rt->rt6i_src = ort->rt6i_src;
		// The route is in no tree that would free it later, so it goes to the collector now; the
		// reference set above keeps it alive until the caller releases it.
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

rt6_info *ip6_dst_alloc(net *net) { return (rt6_info *)dst_alloc(net->ipv6.ip6_dst_ops); }

void ip6_rt_put(rt6_info *rt)
{
	// A route outside every tree goes to the destination collector with its owner's release;
	// one deleted from its tree went there already.
	bool orphan = !rt->rt6i_node && rt->dst.ops;
	// orphan is worked out first because a route that is in a tree, or was deleted from one, may
	// be gone once this reference is dropped.
	dst_release(&rt->dst);
	if (orphan)
		dst_free(&rt->dst);
}

// For a route nobody else has seen: the count is forced to zero so that dst_free need not wait for
// a release. Calling it on a shared route would free it under its users.
void ip6_rt_free(rt6_info *rt)
{
	__atomic_store_n(&rt->dst.__refcnt.counter, 0, __ATOMIC_SEQ_CST);
	dst_free(&rt->dst);
}

// Copies a route outside any tree. The neighbour is left for the caller to set, and no reference
// is taken on the result for the caller.
rt6_info *ip6_rt_copy(rt6_info *ort)
{
	// A route without a device gives no namespace, and init_net stands in.
	net *net = ort->dst.dev ? dev_net(ort->dst.dev) : &init_net;
	rt6_info *rt = ip6_dst_alloc(net);
	if (!rt)
		return nullptr;
	rt->dst.input = ort->dst.input;
	rt->dst.output = ort->dst.output;
	memcpy(rt->dst.metrics, ort->dst.metrics, sizeof(rt->dst.metrics));
	rt->dst.error = ort->dst.error;
	rt->dst.dev = ort->dst.dev;
	if (rt->dst.dev)
		dev_hold(rt->dst.dev);
	rt->rt6i_idev = ort->rt6i_idev;
	if (rt->rt6i_idev)
		in6_dev_hold(rt->rt6i_idev);
	rt->dst.lastuse = jiffies;
	rt->dst.expires = 0;
	// A nonzero obsolete makes cached users go through the check operation before they use the
	// route again.
	rt->dst.obsolete = -1;
	rt->rt6i_gateway = ort->rt6i_gateway;
	rt->rt6i_flags = ort->rt6i_flags & ~RTF_EXPIRES;
	rt->rt6i_metric = 0;
	rt->rt6i_dst = ort->rt6i_dst;
	rt->rt6i_src = ort->rt6i_src;
	rt->rt6i_table = ort->rt6i_table;
	rt->rt6i_protocol = ort->rt6i_protocol;
	return rt;
}

// Makes a host route for one destination out of a network route and resolves its neighbour. The
// result is in no tree and carries no reference for the caller, who holds and inserts it; null
// when memory or the neighbour table runs out.
rt6_info *rt6_alloc_cow(rt6_info *ort, const in6_addr *daddr, const in6_addr *saddr)
{
	rt6_info *rt = ip6_rt_copy(ort);
	if (!rt)
		return nullptr;
	if (!(rt->rt6i_flags & RTF_GATEWAY)) {
		// The prefix's own address, host part all zeros, is the subnet-router anycast address. A
		// /128 route is left out, as its address always equals the destination.
		if (ort->rt6i_dst.plen != 128 && ipv6_addr_equal(&ort->rt6i_dst.addr, daddr))
			rt->rt6i_flags |= RTF_ANYCAST;
		// On-link, the destination is its own next hop, and this is the address resolved below.
		rt->rt6i_gateway = *daddr;
	}
	rt->rt6i_dst.addr = *daddr;
	rt->rt6i_dst.plen = 128;
	rt->rt6i_flags |= RTF_CACHE;
	rt->dst.flags |= DST_HOST;
	// A source-specific route is narrowed to this one source, so the clone does not serve others
	// from the prefix.
	if (rt->rt6i_src.plen && saddr) {
		rt->rt6i_src.addr = *saddr;
		rt->rt6i_src.plen = 128;
	}
	net *net = dev_net(rt->dst.dev);
	// One retry outside softirq and none within it, where the collection is not run. With attempts
	// at 1 the neighbour is tried, the collection runs, and the second try is the last.
	for (int attempts = !in_softirq(); ; attempts--) {
		rt->dst.neighbour = ndisc_get_neigh(rt->dst.dev, &rt->rt6i_gateway);
		if (rt->dst.neighbour)
			return rt;
		if (attempts <= 0)
			break;
		// A full neighbour table: one forced collection with the limits let go.
		auto &s = net->ipv6.route_sysctl;
		// The namespace's settings are changed just for this call and must be put back before the
		// loop goes on.
		int saved_elasticity = s.ip6_rt_gc_elasticity, saved_interval = s.ip6_rt_gc_min_interval;
		s.ip6_rt_gc_elasticity = 1;
		s.ip6_rt_gc_min_interval = 0;
		ip6_dst_gc(net->ipv6.ip6_dst_ops);
		s.ip6_rt_gc_elasticity = saved_elasticity;
		s.ip6_rt_gc_min_interval = saved_interval;
	}
	if (net_ratelimit())
		printk(KERN_WARNING "Neighbour table overflow.\n");
	// No one has seen the clone yet, which is what ip6_rt_free requires.
	ip6_rt_free(rt);
	return nullptr;
}

// Unlike rt6_alloc_cow it keeps the gateway and shares the original's neighbour under a reference
// of its own, so no resolution is needed and only the allocation can fail.
rt6_info *rt6_alloc_clone(rt6_info *ort, const in6_addr *daddr)
{
	rt6_info *rt = ip6_rt_copy(ort);
	if (!rt)
		return nullptr;
	rt->rt6i_dst.addr = *daddr;
	rt->rt6i_dst.plen = 128;
	rt->rt6i_flags |= RTF_CACHE;
	rt->dst.flags |= DST_HOST;
	rt->dst.neighbour = ort->dst.neighbour;
	if (rt->dst.neighbour)
		neigh_hold(rt->dst.neighbour);
	return rt;
}

// Climbs from a node without a fitting route to the next one that carries routes; null once the
// top root is reached. Call it with the table lock held, as it follows tree pointers.
fib6_node *fib6_backtrack(fib6_node *fn, const in6_addr *saddr)
{
	for (;;) {
		if (fn->fn_flags & RTN_TL_ROOT)
			return nullptr;
		fib6_node *pn = fn->parent;
		// A parent with a source subtree has that searched before its own routes. When the climb
		// comes out of that very subtree it goes on to the parent itself, or it would search the
		// subtree forever.
		if (pn->subtree && pn->subtree != fn)
			fn = fib6_lookup(pn->subtree, nullptr, saddr);
		else
			fn = pn;
		if (fn->fn_flags & RTN_RTINFO)
			return fn;
	}
}

// Attaches a route to a received packet. The reference from the lookup passes to the packet, and a
// refusal is a route as well, one whose input handler drops.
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
	// The header's first word without the 4 version bits: traffic class and flow label stay, in
	// network order like the mask.
	fl.nl_u.ip6_u.flowlabel = word & htonl(0x0FFFFFFF);
	fl.mark = skb->mark;
	fl.proto = iph->nexthdr;
	// A destination that is meaningful only on its link must be routed on the arrival interface.
	// The PIM register device is exempt, since packets there come out of a tunnel.
	if (rt6_need_strict(&iph->daddr) && skb->dev->type != ARPHRD_PIMREG)
		flags |= RT6_LOOKUP_F_IFACE;
	skb_dst_set(skb, fib6_rule_lookup(net, &fl, flags, ip6_pol_route_input));
}

// Returns a held route even on failure; the caller tells by its error field.
dst_entry *ip6_route_output(net *net, sock *sk, flowi *fl)
{
	int flags = 0;
	if (rt6_need_strict(flow_daddr(fl)))
		flags |= RT6_LOOKUP_F_IFACE;
	// With a source already chosen the rules can match on it. Without one, the socket's
	// preferences go along instead.
	if (!ipv6_addr_any(flow_saddr(fl)))
		flags |= RT6_LOOKUP_F_HAS_SADDR;
	else
		flags |= srcprefs_flags(sk);
	return fib6_rule_lookup(net, fl, flags, ip6_pol_route_output);
}

// Lookup for callers that want a route or nothing: the special routes carry an error, are released
// here and become null. A route returned is held and must be released by the caller.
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
	// IPv6 header and a TCP header without options come off: an MTU of 1500 gives 1440. The
	// configured minimum then acts as a floor.
	u32 mss = mtu - sizeof(ipv6hdr) - 20;
	if (mss < (u32)net->ipv6.route_sysctl.ip6_rt_min_advmss)
		mss = (u32)net->ipv6.route_sysctl.ip6_rt_min_advmss;
	// Above the largest payload less the TCP header, any MSS is allowed.
	if (mss > IPV6_MAXPLEN - 20)
		mss = IPV6_MAXPLEN;
	return mss;
}

// The order matters: registering the namespace operations runs ip6_route_net_init for existing
// namespaces, and that needs the cache, the templates and the tree code. Failures unwind through
// the labels in reverse.
int ip6_route_init(void)
{
	ip6_dst_cache = kmem_cache_create("ip6_dst_cache", sizeof(rt6_info), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!ip6_dst_cache)
		return -ENOMEM;
	ip6_dst_blackhole_ops.kmem_cachep = ip6_dst_cache;
	// The three differ in what the sender learns: no route and prohibited answer with an ICMPv6
	// error, the blackhole drops silently.
	special_route_init(&ip6_null_entry_template, -ENETUNREACH, ip6_pkt_discard, ip6_pkt_discard_out);
	special_route_init(&ip6_prohibit_entry_template, -EACCES, ip6_pkt_prohibit, ip6_pkt_prohibit_out);
	special_route_init(&ip6_blk_hole_entry_template, -EINVAL, dst_discard, dst_discard);
	int err = fib6_init();
	if (err)
		goto out_cache;
	err = register_pernet_subsys(&ip6_route_net_ops);
	if (err)
		goto out_fib;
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
out_fib:
	fib6_gc_cleanup();
out_cache:
	kmem_cache_destroy(ip6_dst_cache);
	ip6_dst_cache = nullptr;
	return err;
}

void ip6_route_cleanup(void)
{
	ip6_route_dev_notifier_exit();
	fib6_rules_cleanup();
	xfrm6_fini();
	unregister_pernet_subsys(&ip6_route_net_ops);
	fib6_gc_cleanup();
	// Last, since all routes come from this cache and must be gone before it is destroyed.
	kmem_cache_destroy(ip6_dst_cache);
	ip6_dst_cache = nullptr;
}

}  // extern "C"
