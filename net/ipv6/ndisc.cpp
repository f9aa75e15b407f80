// Neighbour discovery: the IPv6 neighbour table on the shared neighbour core, option parsing,
// the link-layer mapping of multicast groups, and the solicitations and advertisements this
// host receives.
#include <quorv/addrconf.h>
#include <quorv/arp.h>
#include <quorv/anycast.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/ip_fib.h>
#include <quorv/if_packet.h>
#include <quorv/dst.h>
#include <quorv/icmpv6.h>
#include <quorv/inet_sock.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jhash.h>
#include <quorv/ip6_route.h>
#include <quorv/ndisc.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sock.h>
#include <quorv/string.h>

#include "ndisc_internal.h"

namespace {

// Resolves IPv6 addresses to link-layer addresses by giving the shared neighbour core an IPv6
// table, and handles the ICMPv6 messages that feed it. Received packets enter through ndisc_rcv,
// which checks them and picks a handler; the handlers parse the options, then look up or update
// entries in nd_tbl. In the other direction the core calls back through nd_tbl and the neigh_ops
// tables to hash, set up and solicit entries. Solicitations for proxied addresses may be queued
// and come back later through pndisc_redo. ndisc_init must set up the control sockets and the
// table before the device notifier can use them.
u32 ndisc_hash(const void *pkey, const net_device *dev);
int ndisc_constructor(neighbour *neigh);
int pndisc_constructor(pneigh_entry *n);
void pndisc_destructor(pneigh_entry *n);
void pndisc_redo(sk_buff *skb);
void ndisc_solicit(neighbour *neigh, sk_buff *skb);
void ndisc_error_report(neighbour *neigh, sk_buff *skb);

// For devices whose header_ops have no cache hook: an entry with a valid address skips resolution
// through connected_output.
const neigh_ops ndisc_generic_ops = {
	.family = AF_INET6,
	.solicit = ndisc_solicit,
	.error_report = ndisc_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
	.hh_output = dev_queue_xmit,
	.queue_xmit = dev_queue_xmit,
};

// Chosen by ndisc_constructor when the device can cache headers. It differs from the generic set
// in connected_output, which stays on the resolving path even for valid entries.
const neigh_ops ndisc_hh_ops = {
	.family = AF_INET6,
	.solicit = ndisc_solicit,
	.error_report = ndisc_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_resolve_output,
	.hh_output = dev_queue_xmit,
	.queue_xmit = dev_queue_xmit,
};

// For devices without link-layer headers. The solicit and error_report hooks can be null because
// ndisc_constructor puts these entries in NUD_NOARP, where nothing is resolved.
const neigh_ops ndisc_direct_ops = {
	.family = AF_INET6,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = dev_queue_xmit,
	.connected_output = dev_queue_xmit,
	.hh_output = dev_queue_xmit,
	.queue_xmit = dev_queue_xmit,
};

const in6_addr *key_of(const neighbour *n) { return (const in6_addr *)n->primary_key; }

// InfiniBand link-layer options carry two pad bytes before the address.
int opt_pad(const net_device *dev) { return dev->type == ARPHRD_INFINIBAND ? 2 : 0; }

// Folds the four address words by XOR and mixes in the interface index, so the same link-local
// address on two devices gives different hash inputs.
u32 ndisc_hash(const void *pkey, const net_device *dev)
{
	const auto *a = (const in6_addr *)pkey;
	u32 hash_val = a->s6_addr32[0] ^ a->s6_addr32[1] ^ a->s6_addr32[2] ^ a->s6_addr32[3];
	return jhash_3words(hash_val, (u32)dev->ifindex, 0, nd_tbl.hash_rnd);
}

// Prepares a new entry: swaps in the device's own parameters, then decides from the device and
// address whether the link-layer address is known at once or must be solicited. Returns -EINVAL
// when the device has no IPv6 record.
int ndisc_constructor(neighbour *neigh)
{
	const in6_addr *addr = key_of(neigh);
	net_device *dev = neigh->dev;
	rcu_read_lock();
	inet6_dev *idev = __in6_dev_get(dev);
	if (!idev) {
		rcu_read_unlock();
		return -EINVAL;
	}
	neigh_parms *parms = idev->nd_parms;
	// The reference is taken inside the RCU section, while idev is still sure to exist. The old
	// parameters are let go only after the entry points to the new ones.
	__atomic_add_fetch(&parms->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	neigh_parms *old = neigh->parms;
	neigh->parms = parms;
	rcu_read_unlock();
	if (old && __atomic_sub_fetch(&old->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		neigh_parms_release(&nd_tbl, old);
	bool is_multicast = ipv6_addr_is_multicast(addr);
	neigh->type = is_multicast ? RTN_MULTICAST : RTN_UNICAST;
	// With no link-layer header to build there is no address to fill in, so ha is left alone and
	// packets go straight to the device queue.
	if (!dev->header_ops) {
		neigh->nud_state = NUD_NOARP;
		neigh->ops = &ndisc_direct_ops;
		neigh->output = dev_queue_xmit;
		return 0;
	}
	// Multicast, no-ARP, loopback and point-to-point entries get their address here and become
	// NUD_NOARP. In the remaining case nud_state is untouched and the address has to be learned by
	// solicitation.
	if (is_multicast) {
		neigh->nud_state = NUD_NOARP;
		ndisc_mc_map(addr, (char *)neigh->ha, dev, 1);
	} else if (dev->flags & (IFF_NOARP | IFF_LOOPBACK)) {
		neigh->nud_state = NUD_NOARP;
		memcpy(neigh->ha, dev->dev_addr, dev->addr_len);
		if (dev->flags & IFF_LOOPBACK)
			neigh->type = RTN_LOCAL;
	} else if (dev->flags & IFF_POINTOPOINT) {
		neigh->nud_state = NUD_NOARP;
		memcpy(neigh->ha, dev->broadcast, dev->addr_len);
	}
	neigh->ops = dev->header_ops->cache ? &ndisc_hh_ops : &ndisc_generic_ops;
	// This must follow the state choice above: NUD_NOARP counts as valid, so those entries start
	// on connected_output and the others on the resolving output.
	neigh->output = (neigh->nud_state & NUD_VALID) ? neigh->ops->connected_output : neigh->ops->output;
	return 0;
}

// Joins the solicited-node group of the proxied address, as solicitations for it are sent to that
// group and would otherwise not be received. An entry without a device, or on one without IPv6, is
// refused.
int pndisc_constructor(pneigh_entry *n)
{
	if (!n->dev || !__in6_dev_get(n->dev))
		return -EINVAL;
	in6_addr maddr;
	addrconf_addr_solict_mult((const in6_addr *)n->key, &maddr);
	ipv6_dev_mc_inc(n->dev, &maddr);
	return 0;
}

// Drops the group membership that pndisc_constructor took. If the device's IPv6 record is already
// gone there is no membership left to drop through it.
void pndisc_destructor(pneigh_entry *n)
{
	if (!n->dev || !__in6_dev_get(n->dev))
		return;
	in6_addr maddr;
	addrconf_addr_solict_mult((const in6_addr *)n->key, &maddr);
	ipv6_dev_mc_dec(n->dev, &maddr);
}

// Resolution failed for this queued packet. The route is told first because link_failure still
// reads the packet, which is freed here in either case.
void ndisc_error_report(neighbour *, sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	if (dst && dst->ops && dst->ops->link_failure)
		dst->ops->link_failure(skb);
	kfree_skb(skb);
}

// Picks the kind of probe from the number already sent. With the table defaults of 3 unicast and 0
// application probes, counts 0 to 2 go to the target itself, and from 3 on 3 - 3 - 0 = 0 is not
// negative, so the solicited-node group is asked.
void ndisc_solicit(neighbour *neigh, sk_buff *skb)
{
	net_device *dev = neigh->dev;
	const in6_addr *target = key_of(neigh);
	const in6_addr *saddr = nullptr;
	// The waiting packet's source is used only if it is an address of this device; a forwarded
	// packet carries someone else's. Otherwise saddr stays null. The packet itself may be null
	// too.
	if (skb && ipv6_chk_addr(dev_net(dev), &ipv6_hdr(skb)->saddr, dev, 1))
		saddr = &ipv6_hdr(skb)->saddr;
	int probes = __atomic_load_n(&neigh->probes.counter, __ATOMIC_SEQ_CST) - neigh->parms->ucast_probes;
	if (probes < 0) {
		if (!(neigh->nud_state & NUD_VALID) && net_ratelimit())
			printk(KERN_DEBUG "%s(): trying to ucast probe in NUD_INVALID: %pI6\n", "ndisc_solicit", target);
		ndisc_send_ns(dev, neigh, target, target, saddr);
	} else if ((probes -= neigh->parms->app_probes) < 0) {
		// Application probes are not delivered: nothing asks the user for them.
	} else {
		in6_addr mcaddr;
		addrconf_addr_solict_mult(target, &mcaddr);
		ndisc_send_ns(dev, nullptr, target, &mcaddr, saddr);
	}
}

// Matches the prefix ff02::1:ff00:0/104. The last three bytes are free, as they come from the
// target: 2001:db8::1:2 maps to ff02::1:ff01:2.
bool addr_is_solicited_node(const in6_addr *a)
{
	return a->s6_addr32[0] == htonl(0xFF020000) && a->s6_addr32[1] == 0 && a->s6_addr32[2] == htonl(1) &&
	       a->s6_addr[12] == 0xFF;
}

// Separates two null results: an absent option leaves bad as it was, while an option of the wrong
// length for the device sets it. Callers drop the message only in the second case.
const u8 *opt_lladdr(nd_opt_hdr *opt, net_device *dev, bool *bad)
{
	if (!opt)
		return nullptr;
	const u8 *ll = ndisc_opt_addr_data(opt, dev);
	if (!ll)
		*bad = true;
	return ll;
}

// Answers a solicitation for an address that is ours, anycast or proxied, and learns the sender's
// link-layer address on the way. It does not free the packet; ndisc_rcv and pndisc_redo both rely
// on that.
void ndisc_recv_ns(sk_buff *skb)
{
	auto *msg = (nd_msg *)skb->transport_header;
	const in6_addr *saddr = &ipv6_hdr(skb)->saddr;
	const in6_addr *daddr = &ipv6_hdr(skb)->daddr;
	net_device *dev = skb->dev;
	int ndoptlen = (int)(skb->tail - msg->opt);
	// An unspecified source marks a duplicate address probe: the sender has no address yet. Such a
	// probe must go to a solicited-node group and may not carry a source link-layer option.
	bool dad = ipv6_addr_any(saddr);
	bool inc = ipv6_addr_is_multicast(daddr);
	if (skb->len < sizeof(nd_msg) || ipv6_addr_is_multicast(&msg->target))
		return;
	if (dad && !addr_is_solicited_node(daddr))
		return;
	ndisc_options ndopts;
	if (!ndisc_parse_options(msg->opt, ndoptlen, &ndopts))
		return;
	bool bad = false;
	const u8 *lladdr = opt_lladdr(ndopts.nd_opts_src_lladdr, dev, &bad);
	if (bad || (dad && lladdr))
		return;

	net *net = dev_net(dev);
	inet6_ifaddr *ifp = ipv6_get_ifaddr(net, &msg->target, dev, 1);
	inet6_dev *idev = nullptr;
	int is_router;
	pneigh_entry *pn = nullptr;
	if (ifp) {
		// The address is not yet confirmed as ours. A probe from another node for it means a
		// duplicate; an ordinary solicitation gets no answer unless the address is optimistic.
		if (ifp->flags & (IFA_F_TENTATIVE | IFA_F_OPTIMISTIC)) {
			if (dad) {
				// Token Ring's looped-back probes are not told apart: no such board is driven.
				addrconf_dad_failure(ifp);
				return;
			}
			if (!(ifp->flags & IFA_F_OPTIMISTIC))
				goto out;
		}
		idev = ifp->idev;
		in6_dev_hold(idev);
		// -1 means the router flag is taken from the device's forwarding setting further down. A
		// proxy entry supplies its own flag instead.
		is_router = -1;
	} else {
		idev = in6_dev_get(dev);
		if (!idev)
			return;
		if (ipv6_chk_acast_addr(net, dev, &msg->target) ||
		    (idev->cnf.forwarding && (net->ipv6.devconf_all->proxy_ndp || idev->cnf.proxy_ndp) &&
		     (pn = pneigh_lookup(&nd_tbl, net, &msg->target, dev, 0)) != nullptr)) {
			// A multicast solicitation for a proxied or anycast target is answered after a delay,
			// giving the real owner time to answer first. A clone is queued because the original
			// stays with the caller. LOCALLY_ENQUEUED stops a packet replayed by pndisc_redo from
			// being queued again.
			if (!(NEIGH_CB(skb)->flags & LOCALLY_ENQUEUED) && skb->pkt_type != PACKET_HOST && inc &&
			    idev->nd_parms->proxy_delay != 0) {
				sk_buff *n = skb_clone(skb, GFP_ATOMIC);
				if (n)
					pneigh_enqueue(&nd_tbl, idev->nd_parms, n);
				goto out;
			}
			is_router = pn ? !!(pn->flags & NTF_ROUTER) : -1;
		} else {
			goto out;
		}
	}
	if (is_router < 0)
		is_router = !!idev->cnf.forwarding;
	// The prober has no address to reply to, so the answer goes to all nodes, ff02::1, and no
	// neighbour entry is made for the unspecified source.
	if (dad) {
		in6_addr all_nodes;
		ipv6_addr_set(&all_nodes, htonl(0xFF020000), 0, 0, htonl(1));
		ndisc_send_na(dev, nullptr, &all_nodes, &msg->target, is_router, 0, ifp != nullptr, 1);
		goto out;
	}
	if (inc)
		per_cpu_ptr(nd_tbl.stats, raw_smp_processor_id())->rcv_probes_mcast++;
	else
		per_cpu_ptr(nd_tbl.stats, raw_smp_processor_id())->rcv_probes_ucast++;
	{
		neighbour *neigh = neigh_lookup(&nd_tbl, saddr, dev);
		// A multicast solicitation without a link-layer option gives nothing to store on a device
		// that uses addresses, so no entry is created for it. A failed creation is turned into
		// null, which the tests below expect.
		if (!neigh && (!inc || lladdr || !dev->addr_len)) {
			neigh = neigh_create(&nd_tbl, saddr, dev);
			if (IS_ERR(neigh))
				neigh = nullptr;
		}
		// The entry becomes stale, not reachable: hearing from the sender does not prove that our
		// packets reach it.
		if (neigh)
			neigh_update(neigh, lladdr, NUD_STALE, NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE);
		if (neigh || !dev->header_ops)
			ndisc_send_na(dev, neigh, saddr, &msg->target, is_router, 1, (ifp != nullptr && inc), inc);
		if (neigh)
			neigh_release(neigh);
	}
// Common exit for the paths that still hold references. Both pointers are tested because ifp is
// null for anycast and proxied targets.
out:
	if (ifp)
		in6_ifa_put(ifp);
	if (idev)
		in6_dev_put(idev);
}

// Updates an existing entry from an advertisement. No entry is created for an unknown target,
// since nobody here is waiting for it.
void ndisc_recv_na(sk_buff *skb)
{
	auto *msg = (nd_msg *)skb->transport_header;
	const in6_addr *daddr = &ipv6_hdr(skb)->daddr;
	net_device *dev = skb->dev;
	if (skb->len < sizeof(nd_msg) || ipv6_addr_is_multicast(&msg->target))
		return;
	u8 flags = msg->icmph.icmp6_dataun.un_data8[0];
	// A solicited answer goes to the one node that asked, so the flag makes no sense on a
	// multicast advertisement.
	if (ipv6_addr_is_multicast(daddr) && (flags & ND_NA_SOLICITED))
		return;
	ndisc_options ndopts;
	if (!ndisc_parse_options(msg->opt, (int)(skb->tail - msg->opt), &ndopts))
		return;
	bool bad = false;
	const u8 *lladdr = opt_lladdr(ndopts.nd_opts_tgt_lladdr, dev, &bad);
	if (bad)
		return;
	net *net = dev_net(dev);
	inet6_ifaddr *ifp = ipv6_get_ifaddr(net, &msg->target, dev, 1);
	if (ifp) {
		// Another node claims an address we are still testing, so the duplicate check has failed.
		if (ifp->flags & IFA_F_TENTATIVE) {
			addrconf_dad_failure(ifp);
			return;
		}
		// Our own advertisement looped back is no news.
		if (skb->pkt_type != PACKET_LOOPBACK && net_ratelimit())
			printk(KERN_WARNING "ICMPv6 NA: someone advertises our address %pI6 on %s!\n", &ifp->addr,
			       ifp->idev->dev->name);
		in6_ifa_put(ifp);
		return;
	}
	neighbour *neigh = neigh_lookup(&nd_tbl, &msg->target, dev);
	if (!neigh)
		return;
	if (neigh->nud_state & NUD_FAILED)
		goto out;
	// When this host forwards and proxies the target, an advertisement with our own link-layer
	// address is our answer coming back. Storing it would point the real owner's entry at
	// ourselves.
	if (lladdr && !memcmp(lladdr, dev->dev_addr, dev->addr_len) && net->ipv6.devconf_all->forwarding &&
	    net->ipv6.devconf_all->proxy_ndp && pneigh_lookup(&nd_tbl, net, &msg->target, dev, 0))
		goto out;  // our own proxy answer
	{
		// The old flag is read before neigh_update, which may clear it. A neighbour that was a
		// router and now advertises without the router flag must no longer be used as one, so
		// ndisc_router_gone is told.
		bool was_router = neigh->flags & NTF_ROUTER;
		// Only a solicited advertisement proves two-way reachability; an unsolicited one leaves
		// the entry stale. The override flag decides whether a differing address may replace the
		// stored one.
		neigh_update(neigh, lladdr, (flags & ND_NA_SOLICITED) ? NUD_REACHABLE : NUD_STALE,
			     NEIGH_UPDATE_F_WEAK_OVERRIDE | ((flags & ND_NA_OVERRIDE) ? NEIGH_UPDATE_F_OVERRIDE : 0) |
				     NEIGH_UPDATE_F_OVERRIDE_ISROUTER | ((flags & ND_NA_ROUTER) ? NEIGH_UPDATE_F_ISROUTER : 0));
		if (was_router && !(neigh->flags & NTF_ROUTER))
			ndisc_router_gone(dev, &msg->target);
	}
out:
	neigh_release(neigh);
}

// Learns the sender's address from a router solicitation, and only while this device forwards. An
// unspecified source is ignored because there is no address to file an entry under.
void ndisc_recv_rs(sk_buff *skb)
{
	auto *rs = (rs_msg *)skb->transport_header;
	const in6_addr *saddr = &ipv6_hdr(skb)->saddr;
	net_device *dev = skb->dev;
	if (skb->len < sizeof(rs_msg))
		return;
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMP6 RS: can't find in6 device\n");
		return;
	}
	if (!idev->cnf.forwarding || ipv6_addr_any(saddr))
		goto out;
	{
		ndisc_options ndopts;
		if (!ndisc_parse_options(rs->opt, (int)(skb->tail - rs->opt), &ndopts))
			goto out;
		bool bad = false;
		const u8 *lladdr = opt_lladdr(ndopts.nd_opts_src_lladdr, dev, &bad);
		if (bad)
			goto out;
		neighbour *neigh = neigh_lookup(&nd_tbl, saddr, dev);
		if (!neigh) {
			neigh = neigh_create(&nd_tbl, saddr, dev);
			if (IS_ERR(neigh))
				neigh = nullptr;
		}
		if (neigh) {
			// OVERRIDE_ISROUTER without ISROUTER clears the router flag: a node that asks for
			// routers is acting as a host.
			neigh_update(neigh, lladdr, NUD_STALE,
				     NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE_ISROUTER);
			neigh_release(neigh);
		}
	}
out:
	in6_dev_put(idev);
}

// A redirect is checked, and the route to its destination follows it when it came from the
// current first hop. One marked as from a host or a router that is no default is not heeded.
void ndisc_redirect_rcv(sk_buff *skb)
{
	const in6_addr *saddr = &ipv6_hdr(skb)->saddr;
	net_device *dev = skb->dev;
	if (skb->ndisc_nodetype == NDISC_NODETYPE_HOST || skb->ndisc_nodetype == NDISC_NODETYPE_NODEFAULT)
		return;
	// The fixed part is two addresses long after the ICMPv6 header, 8 + 16 + 16 = 40 bytes. The
	// source must be link-local, since that is how routers identify themselves on the link.
	if (!(ipv6_addr_type(saddr) & IPV6_ADDR_LINKLOCAL) || skb->len < sizeof(nd_msg) + sizeof(in6_addr))
		return;
	auto *msg = (nd_msg *)skb->transport_header;
	auto *dest = (in6_addr *)(msg + 1);
	if (ipv6_addr_is_multicast(dest))
		return;
	// A target equal to the destination says the destination is on this link. Otherwise the target
	// is a better router and must be a link-local unicast address.
	bool on_link = ipv6_addr_equal(dest, &msg->target);
	if (!on_link && ipv6_addr_type(&msg->target) != (int)(IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST))
		return;
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev)
		return;
	// A forwarding device ignores redirects and keeps to its own routes, whatever accept_redirects
	// says.
	if (!idev->cnf.forwarding && idev->cnf.accept_redirects) {
		ndisc_options ndopts;
		u8 *opt = (u8 *)(dest + 1);
		if (ndisc_parse_options(opt, (int)(skb->tail - opt), &ndopts)) {
			bool bad = false;
			const u8 *lladdr = opt_lladdr(ndopts.nd_opts_tgt_lladdr, dev, &bad);
			if (!bad) {
				neighbour *neigh = ndisc_get_neigh(dev, &msg->target);
				if (neigh) {
					rt6_redirect(dest, &ipv6_hdr(skb)->daddr, saddr, neigh, (u8 *)lladdr, on_link);
					neigh_release(neigh);
				}
			}
		}
	}
	in6_dev_put(idev);
}

// Replays a delayed solicitation. It calls the handler directly because ndisc_rcv would clear the
// control block and with it the LOCALLY_ENQUEUED flag. The queued clone belongs to this function,
// so it is freed here.
void pndisc_redo(sk_buff *skb)
{
	ndisc_recv_ns(skb);
	kfree_skb(skb);
}

// Keeps the table in step with the device: entries are invalid once its link-layer address changes
// or it goes down. The neighbours go first, so that the route collection after them finds the
// stale next hops.
int ndisc_netdev_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	switch (event) {
	case NETDEV_CHANGEADDR:
		neigh_changeaddr(&nd_tbl, dev);
		// Routes whose next hops were just forgotten are collected now, not at the next tick.
		fib6_run_gc(~0UL, dev_net(dev));
		break;
	case NETDEV_DOWN:
		neigh_ifdown(&nd_tbl, dev);
		fib6_run_gc(~0UL, dev_net(dev));
		break;
	default:
		break;
	}
	return NOTIFY_DONE;
}

notifier_block ndisc_netdev_notifier = {ndisc_netdev_event, nullptr, 0};

// Creates the namespace's control socket for sending discovery messages. ndisc_sk is set only on
// success.
int ndisc_net_init(net *net)
{
	sock *sk;
	int err = inet_ctl_sock_create(&sk, AF_INET6, SOCK_RAW, NEXTHDR_ICMP, net);
	if (err < 0) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMPv6 NDISC: Failed to initialize the control socket (err %d).\n", err);
		return err;
	}
	ipv6_pinfo *np = inet6_sk(sk);
	// Receivers drop discovery messages whose hop limit is not 255, as ndisc_rcv does itself.
	np->hop_limit = 255;
	// Our own solicitations and advertisements are no news to us.
	np->mc_loop = 0;
	net->ipv6.ndisc_sk = sk;
	return 0;
}

void ndisc_net_exit(net *net)
{
	sk_release_kernel(net->ipv6.ndisc_sk);
	net->ipv6.ndisc_sk = nullptr;
}

pernet_operations ndisc_net_ops = {
	.list = {},
	.init = ndisc_net_init,
	.exit = ndisc_net_exit,
};

}  // namespace

extern "C" {

// The key is stored behind the neighbour structure, hence the 16 extra bytes in entry_size. The
// parms are the table's defaults; ndisc_constructor replaces them in each entry with those of the
// device. In proxy_delay the multiplication comes first because 8 / 10 would be 0 in integers; the
// result is 0.8 seconds.
neigh_table nd_tbl = {
	.next = nullptr,
	.family = AF_INET6,
	.entry_size = sizeof(neighbour) + sizeof(in6_addr),
	.key_len = sizeof(in6_addr),
	.hash = ndisc_hash,
	.constructor = ndisc_constructor,
	.pconstructor = pndisc_constructor,
	.pdestructor = pndisc_destructor,
	.proxy_redo = pndisc_redo,
	.id = "ndisc_cache",
	.parms = {
		.net = nullptr,
		.dev = nullptr,
		.next = nullptr,
		.neigh_setup = nullptr,
		.neigh_cleanup = nullptr,
		.tbl = &nd_tbl,
		.sysctl_table = nullptr,
		.dead = 0,
		.refcnt = {},
		.rcu_head = {},
		.base_reachable_time = 30 * HZ,
		.retrans_time = 1 * HZ,
		.gc_staletime = 60 * HZ,
		.reachable_time = 30 * HZ,
		.delay_probe_time = 5 * HZ,
		.queue_len = 3,
		.ucast_probes = 3,
		.app_probes = 0,
		.mcast_probes = 3,
		.anycast_delay = 1 * HZ,
		.proxy_delay = (8 * HZ) / 10,
		.proxy_qlen = 64,
		.locktime = 0,
	},
	.gc_interval = 30 * HZ,
	.gc_thresh1 = 128,
	.gc_thresh2 = 512,
	.gc_thresh3 = 1024,
};

// Indexes the options by type, returning null if the list is malformed. An empty list is valid and
// leaves every pointer null. The pointers lead into the packet, so they last only as long as its
// data does.
ndisc_options *ndisc_parse_options(u8 *opt, int opt_len, ndisc_options *ndopts)
{
	if (!opt || opt_len < 0 || !ndopts)
		return nullptr;
	memset(ndopts, 0, sizeof(*ndopts));
	auto *nd_opt = (nd_opt_hdr *)opt;
	while (opt_len) {
		if (opt_len < (int)sizeof(nd_opt_hdr))
			return nullptr;
		// The length field counts units of 8 bytes, header included: 1 is 8 bytes, 4 is 32. Zero
		// must be refused, or the loop would never advance.
		int l = nd_opt->nd_opt_len << 3;
		if (l == 0 || opt_len < l)
			return nullptr;
		switch (nd_opt->nd_opt_type) {
		case ND_OPT_SOURCE_LL_ADDR:
		case ND_OPT_TARGET_LL_ADDR:
		case ND_OPT_MTU:
		case ND_OPT_REDIRECT_HDR:
			// Of repeated options the first one wins; later ones are skipped without an error.
			if (!ndopts->nd_opt_array[nd_opt->nd_opt_type])
				ndopts->nd_opt_array[nd_opt->nd_opt_type] = nd_opt;
			break;
		case ND_OPT_PREFIX_INFO:
			// Prefix, route and RDNSS options may repeat, so both the first and the last are kept
			// and a reader can walk the range between them.
			ndopts->nd_opts_pi_end = nd_opt;
			if (!ndopts->nd_opt_array[nd_opt->nd_opt_type])
				ndopts->nd_opt_array[nd_opt->nd_opt_type] = nd_opt;
			break;
		case ND_OPT_ROUTE_INFO:
			ndopts->nd_opts_ri_end = nd_opt;
			if (!ndopts->nd_opts_ri)
				ndopts->nd_opts_ri = nd_opt;
			break;
		case ND_OPT_RDNSS:
			ndopts->nd_useropts_end = nd_opt;
			if (!ndopts->nd_useropts)
				ndopts->nd_useropts = nd_opt;
			break;
		default:
			break;
		}
		opt_len -= l;
		nd_opt = (nd_opt_hdr *)((u8 *)nd_opt + l);
	}
	return ndopts;
}

// Returns the address inside the option, or null unless the option has exactly the padded size the
// device needs. Ethernet gives (6 + 0 + 2 + 7) & ~7 = 8 bytes; InfiniBand, with 20 address bytes
// and 2 of padding, gives 24.
u8 *ndisc_opt_addr_data(nd_opt_hdr *p, net_device *dev)
{
	int lladdrlen = p->nd_opt_len << 3;
	int prepad = opt_pad(dev);
	if (lladdrlen != ((dev->addr_len + prepad + sizeof(nd_opt_hdr) + 7) & ~7))
		return nullptr;
	return (u8 *)(p + 1) + prepad;
}

// Writes the link-layer address for a multicast group into buf, which must hold the device's
// address length. On Ethernet ff02::1:ff01:2 becomes 33:33:ff:01:00:02.
int ndisc_mc_map(const in6_addr *addr, char *buf, net_device *dev, int dir)
{
	const u8 *a = addr->s6_addr;
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_IEEE802:
	case ARPHRD_FDDI:
		buf[0] = 0x33;
		buf[1] = 0x33;
		memcpy(buf + 2, a + 12, 4);
		return 0;
	case ARPHRD_ARCNET:
		buf[0] = 0;
		return 0;
	case ARPHRD_INFINIBAND: {
		static const u8 base[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0x10, 0x60, 0x1b};
		memcpy(buf, base, 8);
		// The low four bits, and bytes 8 and 9 below, are taken from the device's broadcast
		// address, so the group stays within the device's own partition.
		buf[5] = (char)(0x10 | (dev->broadcast[5] & 0x0F));
		buf[8] = (char)dev->broadcast[8];
		buf[9] = (char)dev->broadcast[9];
		memcpy(buf + 10, a + 6, 10);
		return 0;
	}
	case ARPHRD_IEEE802_TR: {
		bool zero_mid = true;
		for (int i = 2; i < 14; i++)
			zero_mid = zero_mid && a[i] == 0;
		bool all_nodes = a[0] == 0xFF && (a[1] == 0x01 || a[1] == 0x02) && zero_mid && a[15] == 1;
		bool solicited = a[0] == 0xFF && a[1] == 0x02 && a[11] == 1 && a[12] == 0xFF;
		bool all_routers = a[0] == 0xFF && a[1] < 0x10 && zero_mid && a[15] == 2;
		buf[0] = (char)0xC0;
		buf[1] = 0;
		buf[2] = 0;
		buf[3] = 0;
		buf[4] = 0;
		buf[5] = 0;
		if (all_nodes || solicited)
			buf[2] = 0x01;
		else if (all_routers)
			buf[2] = 0x02;
		else
			buf[3] = (char)(1 << (a[15] & 7));
		return 0;
	}
	default:
		// A nonzero dir accepts broadcast as a substitute on unknown device types; with zero the
		// caller gets an error instead.
		if (dir) {
			memcpy(buf, dev->broadcast, dev->addr_len);
			return 0;
		}
		return -EINVAL;
	}
}

// Entry point for received discovery messages. The result is 0 even for dropped ones, and the
// packet is not freed here.
int ndisc_rcv(sk_buff *skb)
{
	// The whole packet is made linear because the handlers follow plain pointers through it. This
	// may move the data, so header pointers are taken only afterwards.
	if (!pskb_may_pull(skb, skb->len))
		return 0;
	auto *msg = (nd_msg *)skb->transport_header;
	// Routers lower the hop limit, so 255 on arrival shows that the packet was not forwarded from
	// another link.
	if (ipv6_hdr(skb)->hop_limit != 255 || msg->icmph.icmp6_code != 0)
		return 0;
	// Clears leftovers from earlier layers, so that ndisc_recv_ns does not mistake them for
	// LOCALLY_ENQUEUED.
	memset(NEIGH_CB(skb), 0, sizeof(neighbour_cb));
	switch (msg->icmph.icmp6_type) {
	case NDISC_NEIGHBOUR_SOLICITATION:
		ndisc_recv_ns(skb);
		break;
	case NDISC_NEIGHBOUR_ADVERTISEMENT:
		ndisc_recv_na(skb);
		break;
	case NDISC_ROUTER_SOLICITATION:
		ndisc_recv_rs(skb);
		break;
	case NDISC_ROUTER_ADVERTISEMENT:
		ndisc_router_discovery(skb);
		break;
	case NDISC_REDIRECT:
		ndisc_redirect_rcv(skb);
		break;
	default:
		break;
	}
	return 0;
}

// Brings the parts up in order of dependence and undoes the earlier steps when one fails. The
// notifier comes last because its handler works on nd_tbl.
int ndisc_init(void)
{
	int err = register_pernet_subsys(&ndisc_net_ops);
	if (err)
		return err;
	neigh_table_init(&nd_tbl);
	err = neigh_sysctl_register(nullptr, &nd_tbl.parms, NET_IPV6, NET_IPV6_NEIGH, "ipv6",
				    ndisc_ifinfo_sysctl_change, ndisc_ifinfo_sysctl_strategy);
	if (err) {
		neigh_table_clear(&nd_tbl);
		unregister_pernet_subsys(&ndisc_net_ops);
		return err;
	}
	register_netdevice_notifier(&ndisc_netdev_notifier);
	return 0;
}

// Takes everything down in the reverse order of ndisc_init, so no device event can reach the table
// while it is being cleared.
void ndisc_cleanup(void)
{
	unregister_netdevice_notifier(&ndisc_netdev_notifier);
	neigh_sysctl_unregister(&nd_tbl.parms);
	neigh_table_clear(&nd_tbl);
	unregister_pernet_subsys(&ndisc_net_ops);
}

}  // extern "C"
