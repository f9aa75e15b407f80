// IPv6 routes through routing netlink: adding, deleting and dumping routes of family 10 in
// numbered tables, including unreachable routes that answer with a no-route error.
#include <quorv/addrconf.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/inetdevice.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/mroute6.h>
#include <quorv/flow.h>
#include <quorv/hardirq.h>
#include <quorv/capability.h>
#include <quorv/jiffies.h>
#include <quorv/uaccess.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/string.h>

namespace {

// RTA_TABLE is read as 32 bits, so a shorter one is refused with EINVAL rather than read past.
constinit const nla_policy rtm_ipv6_policy[RTA_MAX + 1] = {
	{},
	{},               // RTA_DST
	{},               // RTA_SRC
	{NLA_U32, 0},     // RTA_IIF
	{NLA_U32, 0},     // RTA_OIF
	{NLA_BINARY, 0},  // RTA_GATEWAY: its length is checked below
	{NLA_U32, 0},     // RTA_PRIORITY
	{},
	{NLA_NESTED, 0},  // RTA_METRICS
	{},
	{},
	{},
	{},
	{},
	{},
	{},  // RTA_TABLE: checked below
};

// Keeps the first plen bits of the address and zeroes the rest, byte by byte. With plen 60, bytes
// 0 to 6 have keep of 8 or more and stay whole, byte 7 has keep 4 and is masked with 0xF0, and
// bytes 8 to 15 become 0. A plen of 0 clears the whole address.
void clear_host_bits(in6_addr *a, int plen)
{
	for (int i = 0; i < 16; i++) {
		int keep = plen - i * 8;
		a->s6_addr[i] &= keep >= 8 ? 0xFF : keep <= 0 ? 0 : (u8)(0xFF << (8 - keep));
	}
}

// Turns an add or delete request into the fib6_config that ip6_route_add and ip6_route_del take.
// The configuration keeps pointers into the message (fc_mx and fc_nlinfo.nlh), so it must not
// outlive nlh.
int rtm_to_fib6_config(sk_buff *skb, nlmsghdr *nlh, fib6_config *cfg)
{
	nlattr *tb[RTA_MAX + 1];
	// Checked before the attribute length is worked out, so that nlmsg_len - hdr below cannot go
	// negative.
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(rtmsg)))
		return -EINVAL;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(rtmsg));
	int err = nla_parse(tb, RTA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, rtm_ipv6_policy);
	if (err < 0)
		return err;
	if (tb[RTA_TABLE] && nla_len(tb[RTA_TABLE]) < 4)
		return -EINVAL;
	auto *rtm = (rtmsg *)nlmsg_data(nlh);
	memset(cfg, 0, sizeof(*cfg));
	cfg->fc_table = rtm->rtm_table;
	cfg->fc_dst_len = rtm->rtm_dst_len;
	cfg->fc_src_len = rtm->rtm_src_len;
	cfg->fc_flags = RTF_UP;
	cfg->fc_protocol = rtm->rtm_protocol;
	if (rtm->rtm_type == RTN_UNREACHABLE)
		cfg->fc_flags |= RTF_REJECT;
	cfg->fc_nlinfo.pid = NETLINK_CB(skb)->pid;
	cfg->fc_nlinfo.nlh = nlh;
	cfg->fc_nlinfo.nl_net = sock_net(skb->sk);
	if (tb[RTA_GATEWAY]) {
		if (nla_len(tb[RTA_GATEWAY]) < 16)
			return -EINVAL;
		memcpy(&cfg->fc_gateway, nla_data(tb[RTA_GATEWAY]), 16);
		cfg->fc_flags |= RTF_GATEWAY;
	}
	if (tb[RTA_DST]) {
		// The prefix length in bytes, rounded up: 60 bits give (60 + 7) >> 3 = 8. The attribute
		// may therefore be shorter than 16 bytes, and the memset above leaves the remaining
		// address bytes zero. A length of 129 gives 17 and is refused, which also bounds the copy.
		int plen = (cfg->fc_dst_len + 7) >> 3;
		if (nla_len(tb[RTA_DST]) < plen || plen > 16)
			return -EINVAL;
		memcpy(&cfg->fc_dst, nla_data(tb[RTA_DST]), (size_t)plen);
	}
	if (tb[RTA_SRC]) {
		int plen = (cfg->fc_src_len + 7) >> 3;
		if (nla_len(tb[RTA_SRC]) < plen || plen > 16)
			return -EINVAL;
		memcpy(&cfg->fc_src, nla_data(tb[RTA_SRC]), (size_t)plen);
	}
	if (tb[RTA_OIF])
		cfg->fc_ifindex = (int)*(u32 *)nla_data(tb[RTA_OIF]);
	if (tb[RTA_PRIORITY])
		cfg->fc_metric = *(u32 *)nla_data(tb[RTA_PRIORITY]);
	if (tb[RTA_METRICS]) {
		cfg->fc_mx = (nlattr *)nla_data(tb[RTA_METRICS]);
		cfg->fc_mx_len = nla_len(tb[RTA_METRICS]);
	}
	// The header's table field is one byte, so a table above 255 can only be named by this
	// attribute, which overrides the header.
	if (tb[RTA_TABLE])
		cfg->fc_table = *(u32 *)nla_data(tb[RTA_TABLE]);
	return 0;
}

// The origin reported to user space. The flags win over the stored protocol, and RTF_DYNAMIC is
// tested first, so a route with both RTF_DYNAMIC and RTF_ADDRCONF reads as a redirect.
u8 route_protocol(const rt6_info *rt)
{
	if (rt->rt6i_flags & RTF_DYNAMIC)
		return RTPROT_REDIRECT;
	if (rt->rt6i_flags & RTF_ADDRCONF)
		return (rt->rt6i_flags & RTF_DEFAULT) ? RTPROT_RA : RTPROT_KERNEL;
	return rt->rt6i_protocol;
}

// One route message: the route's prefixes, or the addresses a single lookup asked for; 1 for
// a route a prefix-only dump skips.
int rt6_fill_node(net *net, sk_buff *skb, rt6_info *rt, const in6_addr *dst, const in6_addr *src, int iif,
		  int type, u32 pid, u32 seq, int prefix, int nowait, int flags)
{
	// A positive result makes the dump treat a skipped route like a written one and go on to the
	// next.
	if (prefix && !(rt->rt6i_flags & RTF_PREFIX_RT))
		return 1;
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(rtmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = (rtmsg *)nlmsg_data(nlh);
	u32 table = rt->rt6i_table ? rt->rt6i_table->tb6_id : 0;
	rtm->rtm_family = AF_INET6;
	rtm->rtm_dst_len = (u8)(dst ? 128 : rt->rt6i_dst.plen);
	rtm->rtm_src_len = (u8)(src ? 128 : rt->rt6i_src.plen);
	rtm->rtm_tos = 0;
	// Only the low byte fits here: table 1000 shows as 232. RTA_TABLE below carries the full
	// number.
	rtm->rtm_table = (u8)table;
	rtm->rtm_scope = RT_SCOPE_UNIVERSE;
	if (rt->rt6i_flags & RTF_REJECT)
		rtm->rtm_type = RTN_UNREACHABLE;
	else if (rt->dst.dev && (rt->dst.dev->flags & IFF_LOOPBACK))
		rtm->rtm_type = RTN_LOCAL;
	else
		rtm->rtm_type = RTN_UNICAST;
	rtm->rtm_protocol = route_protocol(rt);
	rtm->rtm_flags = (rt->rt6i_flags & RTF_CACHE) ? RTM_F_CLONED : 0;
	in6_addr saddr;
	long expires = 0;
	if (rt->rt6i_flags & RTF_EXPIRES) {
		// The signed difference stays right when jiffies wraps. A deadline already behind is
		// reported as 0 instead of a negative time.
		expires = (long)(rt->dst.expires - jiffies);
		if (expires < 0)
			expires = 0;
	}
	if (nla_put_u32(skb, RTA_TABLE, table))
		goto fail;
	// A lookup reports the full address it asked for, with length 128; otherwise the route's own
	// prefix is sent. A prefix of length 0 gets no attribute, so a default route is recognised by
	// rtm_dst_len 0.
	if (dst ? nla_put(skb, RTA_DST, 16, dst) : (rt->rt6i_dst.plen && nla_put(skb, RTA_DST, 16, &rt->rt6i_dst.addr)))
		goto fail;
	if (src ? nla_put(skb, RTA_SRC, 16, src) : (rt->rt6i_src.plen && nla_put(skb, RTA_SRC, 16, &rt->rt6i_src.addr)))
		goto fail;
	if (iif && ipv6_addr_is_multicast(&rt->rt6i_dst.addr)) {
		// A multicast route's information is the forwarding cache's.
		int err = ip6mr_get_route(net, skb, rtm, src ? src : &rt->rt6i_src.addr, dst ? dst : &rt->rt6i_dst.addr,
					  __dev_get_by_index(net, iif), nowait);
		if (err <= 0) {
			// When the caller can wait, 0 means the answer is not ready: the message is left
			// unfinished and the caller must drop the buffer. When it cannot wait, errors other
			// than a full buffer are passed over and the rest of the route is still reported.
			if (!nowait) {
				if (err == 0)
					return 0;
				goto fail;
			}
			if (err == -EMSGSIZE)
				goto fail;
		}
	} else if (iif) {
		if (nla_put_u32(skb, RTA_IIF, (u32)iif))
			goto fail;
	} else if (dst && !ipv6_dev_get_saddr(net, rt->rt6i_idev ? rt->rt6i_idev->dev : nullptr, dst, 0, &saddr)) {
		if (nla_put(skb, RTA_PREFSRC, 16, &saddr))
			goto fail;
	}
	if (rtnetlink_put_metrics(skb, rt->dst.metrics) < 0)
		goto fail;
	if (rt->dst.neighbour && nla_put(skb, RTA_GATEWAY, 16, rt->dst.neighbour->primary_key))
		goto fail;
	if (rt->dst.dev && nla_put_u32(skb, RTA_OIF, (u32)rt->dst.dev->ifindex))
		goto fail;
	if (nla_put_u32(skb, RTA_PRIORITY, rt->rt6i_metric))
		goto fail;
	if (rtnl_put_cacheinfo(skb, &rt->dst, 0, 0, 0, expires, (u32)rt->dst.error) < 0)
		goto fail;
	return nlmsg_end(skb, nlh);
// Cuts the half-written message off the buffer, so that messages a dump put there earlier stay
// intact and can still be sent.
fail:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Announces one route change to the IPv6 route group. Info may be null, and so may its nlh:
// sequence number and port are then 0, as for changes that no netlink request caused.
void inet6_rt_notify_net(int event, rt6_info *rt, nl_info *info, net *net)
{
	u32 seq = info && info->nlh ? info->nlh->nlmsg_seq : 0;
	u32 pid = info ? info->pid : 0;
	// Routes learned from received packets change in softirq context.
	gfp_t gfp = in_softirq() ? GFP_ATOMIC : GFP_KERNEL;
	sk_buff *skb = nlmsg_new(280, gfp);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_IPV6_ROUTE, -ENOBUFS);
		return;
	}
	int err = rt6_fill_node(net, skb, rt, nullptr, nullptr, 0, event, pid, seq, 0, 0, 0);
	if (err < 0) {
		// With no input interface and no prefix filter the fill cannot return 0 or 1, so a failure
		// here is a negative error. -EMSGSIZE would mean that the fixed size given to nlmsg_new is
		// too small for what rt6_fill_node writes, hence the warning. Listeners get the error on
		// their sockets, which tells them that an event was lost.
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_IPV6_ROUTE, err);
		return;
	}
	rtnl_notify(skb, net, pid, RTNLGRP_IPV6_ROUTE, info ? info->nlh : nullptr, gfp);
}

int inet6_rtm_newroute(sk_buff *skb, nlmsghdr *nlh, void *)
{
	fib6_config cfg;
	int err = rtm_to_fib6_config(skb, nlh, &cfg);
	return err ? err : ip6_route_add(&cfg);
}

int inet6_rtm_delroute(sk_buff *skb, nlmsghdr *nlh, void *)
{
	fib6_config cfg;
	int err = rtm_to_fib6_config(skb, nlh, &cfg);
	return err ? err : ip6_route_del(&cfg);
}

// A single lookup: the route an output lookup gives the addresses, sent to the requester.
int inet6_rtm_getroute(sk_buff *in_skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(in_skb->sk);
	nlattr *tb[RTA_MAX + 1];
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(rtmsg)))
		return -EINVAL;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(rtmsg));
	int err = nla_parse(tb, RTA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, rtm_ipv6_policy);
	if (err < 0)
		return err;
	flowi fl{};
	if (tb[RTA_SRC]) {
		if (nla_len(tb[RTA_SRC]) < 16)
			return -EINVAL;
		memcpy(fl.nl_u.ip6_u.saddr, nla_data(tb[RTA_SRC]), 16);
	}
	if (tb[RTA_DST]) {
		if (nla_len(tb[RTA_DST]) < 16)
			return -EINVAL;
		memcpy(fl.nl_u.ip6_u.daddr, nla_data(tb[RTA_DST]), 16);
	}
	int iif = tb[RTA_IIF] ? (int)*(u32 *)nla_data(tb[RTA_IIF]) : 0;
	if (tb[RTA_OIF])
		fl.oif = (int)*(u32 *)nla_data(tb[RTA_OIF]);
	// The input interface must exist, because rt6_fill_node looks it up again for a multicast
	// route. The route lookup itself does not use it.
	if (iif && !__dev_get_by_index(net, iif))
		return -ENODEV;
	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	auto *rt = (rt6_info *)ip6_route_output(net, nullptr, &fl);
	// The reply takes over the reference the lookup returned, so freeing the buffer also releases
	// the route and no separate dst_release is needed.
	skb_dst_set(skb, &rt->dst);
	// A multicast query may wait for its answer: until it goes, the reply knows whom it is for.
	NETLINK_CB(skb)->pid = NETLINK_CB(in_skb)->pid;
	err = rt6_fill_node(net, skb, rt, (const in6_addr *)fl.nl_u.ip6_u.daddr,
			    tb[RTA_SRC] ? (const in6_addr *)fl.nl_u.ip6_u.saddr : nullptr, iif, RTM_NEWROUTE,
			    NETLINK_CB(in_skb)->pid, nlh->nlmsg_seq, 0, 0, 0);
	// Zero is the multicast query still waiting for its answer: this buffer is dropped and the
	// request itself succeeds. Negative errors go back to the requester.
	if (err <= 0) {
		kfree_skb(skb);
		return err;
	}
	NETLINK_CB(skb)->pid = 0;  // from the kernel
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->pid);
}

// The request's metrics: types 1 to 13 set their slot, 0 is ignored, others are refused.
int route_metrics(rt6_info *rt, const fib6_config *cfg)
{
	if (!cfg->fc_mx)
		return 0;
	int rem = cfg->fc_mx_len;
	// Slots are numbered from 0 and types from 1, so type 2 is stored in metrics[1]. If a type is
	// repeated, the last one wins.
	for (const nlattr *nla = cfg->fc_mx; nla_ok(nla, rem); nla = nla_next(nla, &rem)) {
		int type = nla_type(nla);
		if (!type)
			continue;
		if (type > RTAX_MAX || nla_len(nla) < 4)
			return -EINVAL;
		rt->dst.metrics[type - 1] = *(const u32 *)nla_data(nla);
	}
	return 0;
}

// What a dump step needs besides the walker. It lives on the stack of inet6_dump_fib, so w->args
// is set anew on each call.
struct dump_arg {
	sk_buff *skb;
	netlink_callback *cb;
	struct net *owner;
};

int rt6_dump_route(rt6_info *rt, dump_arg *arg)
{
	if (!rt->rt6i_node)  // the null route ending a root's list
		return 1;
	const nlmsghdr *nlh = arg->cb->nlh;
	int prefix = 0;
	// The prefix filter is read only if the request is long enough to hold an rtmsg; a shorter
	// request dumps without the filter.
	if (nlh->nlmsg_len >= (u32)NLMSG_LENGTH(sizeof(rtmsg)))
		prefix = (((const rtmsg *)nlmsg_data((nlmsghdr *)nlh))->rtm_flags & RTM_F_PREFIX) != 0;
	return rt6_fill_node(arg->owner, arg->skb, rt, nullptr, nullptr, 0, RTM_NEWROUTE,
			     NETLINK_CB(arg->cb->skb)->pid, nlh->nlmsg_seq, prefix, 0, NLM_F_MULTI);
}

// A full buffer pauses the walk at the route that did not fit.
int fib6_dump_node(fib6_walker_t *w)
{
	for (rt6_info *rt = w->leaf; rt; rt = (rt6_info *)rt->dst.next) {
		int res = rt6_dump_route(rt, (dump_arg *)w->args);
		if (res < 0) {
			// Leaving leaf at this route makes the next call start with it again, so it is neither
			// lost nor sent twice: its partial message was cancelled.
			w->leaf = rt;
			return 1;
		}
		// Zero comes only from a multicast query with an input interface, and a dump passes none.
		WARN_ON(res == 0);
	}
	w->leaf = nullptr;
	return 0;
}

// The dump's cursor: args[2] the walker, args[3] the request's own completion, args[4] set
// while the walker is paused in a table.
void fib6_dump_end(netlink_callback *cb)
{
	// May run after the last table or from fib6_dump_done when a dump is dropped halfway. A walker
	// paused in a table is still linked, so it must be unlinked before its memory is freed.
	auto *w = (fib6_walker_t *)cb->args[2];
	if (w) {
		if (cb->args[4]) {
			cb->args[4] = 0;
			fib6_walker_unlink(w);
		}
		cb->args[2] = 0;
		kfree(w);
	}
	// Puts the request's own completion back, so that fib6_dump_done can call it next and does not
	// call itself.
	cb->done = (int (*)(netlink_callback *))cb->args[3];
	cb->args[1] = 3;
}

int fib6_dump_done(netlink_callback *cb)
{
	fib6_dump_end(cb);
	return cb->done ? cb->done(cb) : 0;
}

// Walks one table, or carries on with it. A result above 0 means the buffer is full and the walker
// stays linked, with args[4] set, while the lock is dropped between calls. Once a continued walk
// finishes or fails, it is unlinked here and args[4] is cleared, so the next table begins with a
// fresh fib6_walk.
int fib6_dump_table(fib6_table *table, netlink_callback *cb)
{
	auto *w = (fib6_walker_t *)cb->args[2];
	w->root = &table->tb6_root;
	int res;
	read_lock_bh(&table->tb6_lock);
	if (!cb->args[4]) {
		res = fib6_walk(w);
		if (res > 0)
			cb->args[4] = 1;
	} else {
		res = fib6_walk_continue(w);
		if (res <= 0) {
			fib6_walker_unlink(w);
			cb->args[4] = 0;
		}
	}
	read_unlock_bh(&table->tb6_lock);
	return res;
}

// Resumes at (hash chain, table in the chain), with the walker paused in that table.
int inet6_dump_fib(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	auto *w = (fib6_walker_t *)cb->args[2];
	if (!w) {
		if (!cb->args[3]) {
			cb->args[3] = (long)cb->done;
			cb->done = fib6_dump_done;
		}
		w = (fib6_walker_t *)kzalloc(sizeof(*w), GFP_ATOMIC);
		if (!w)
			return -ENOMEM;
		w->func = fib6_dump_node;
		cb->args[2] = (long)w;
	}
	// The walker outlasts this call but arg does not, so a pointer left from the previous call
	// would be stale.
	dump_arg arg = {skb, cb, net};
	w->args = &arg;
	long h = cb->args[0], s_e = cb->args[1], e = 0;
	int res = 0;
	// If a dump pauses in the third table of chain 5, args[0] is 5 and args[1] is 2: the next call
	// skips tables 0 and 1 and continues in table 2. s_e applies only to the first chain visited
	// and is reset for the others.
	for (; h < FIB6_TABLE_HASHSZ; h++, s_e = 0) {
		e = 0;
		for (hlist_node *n = net->ipv6.fib_table_hash[h].first; n; n = n->next, e++) {
			if (e < s_e)
				continue;
			res = fib6_dump_table(container_of(n, fib6_table, tb6_hlist), cb);
			if (res != 0)
				goto out;
		}
	}
out:
	cb->args[1] = e;
	cb->args[0] = h;
	// A walk that stopped for space or finished returns the bytes written, which asks for another
	// call. After the last chain h equals FIB6_TABLE_HASHSZ, so that further call writes nothing,
	// gets 0 from the empty buffer and ends the dump.
	res = res < 0 ? res : (int)skb->len;
	if (res <= 0)
		fib6_dump_end(cb);
	return res;
}

}  // namespace

extern "C" {

// Builds a route from the configuration and inserts it. Until the route is given its device, dev
// and idev each hold a reference of their own, and every failure before that point leaves through
// out, which drops both and frees the route. The caller holds the RTNL lock, which __in6_dev_get
// relies on.
int ip6_route_add(fib6_config *cfg)
{
	net *net = cfg->fc_nlinfo.nl_net;
	net_device *dev = nullptr;
	inet6_dev *idev = nullptr;
	int err;

	if (cfg->fc_dst_len > 128 || cfg->fc_src_len > 128)
		return -EINVAL;
	if (cfg->fc_ifindex) {
		dev = dev_get_by_index(net, cfg->fc_ifindex);
		if (!dev)
			return -ENODEV;
		idev = __in6_dev_get(dev);
		if (!idev) {
			dev_put(dev);
			return -ENODEV;
		}
		in6_dev_hold(idev);
	}
	if (cfg->fc_metric == 0)
		cfg->fc_metric = 1024;
	fib6_table *table = fib6_new_table(net, cfg->fc_table);
	rt6_info *rt = table ? ip6_dst_alloc(net) : nullptr;
	if (!rt) {
		err = table ? -ENOMEM : -ENOBUFS;
		goto out;
	}
	// This function's own reference, dropped at the end once the tree has one.
	rt->dst.__refcnt.counter = 1;
	// A non-zero value makes holders of a cached route revalidate it through ip6_dst_check, which
	// compares the tree node's serial number.
	rt->dst.obsolete = -1;
	rt->rt6i_protocol = (u8)(cfg->fc_protocol ? cfg->fc_protocol : RTPROT_BOOT);
	rt->dst.input = ipv6_addr_is_multicast(&cfg->fc_dst) ? ip6_mc_input : ip6_forward;
	rt->dst.output = ip6_output;
	rt->rt6i_dst.addr = cfg->fc_dst;
	clear_host_bits(&rt->rt6i_dst.addr, cfg->fc_dst_len);
	rt->rt6i_dst.plen = cfg->fc_dst_len;
	rt->rt6i_src.addr = cfg->fc_src;
	clear_host_bits(&rt->rt6i_src.addr, cfg->fc_src_len);
	rt->rt6i_src.plen = cfg->fc_src_len;
	rt->rt6i_metric = cfg->fc_metric;

	if ((cfg->fc_flags & RTF_REJECT) ||
	    (dev && (dev->flags & IFF_LOOPBACK) && !ipv6_addr_loopback(&cfg->fc_dst))) {
		// A route that refuses: on the loopback device, answering with no route.
		if (dev != net->loopback_dev) {
			// The references on the requested device are exchanged for ones on the loopback
			// device, so that out or the route releases exactly what is held.
			if (dev) {
				dev_put(dev);
				in6_dev_put(idev);
			}
			dev = net->loopback_dev;
			dev_hold(dev);
			idev = __in6_dev_get(dev);
			if (!idev) {
				err = -ENODEV;
				goto out;
			}
			in6_dev_hold(idev);
		}
		rt->dst.input = ip6_pkt_discard;
		rt->dst.output = ip6_pkt_discard_out;
		rt->dst.error = -ENETUNREACH;
		// Replaces the requested flags altogether, so a gateway given with a refusing route has no
		// effect.
		rt->rt6i_flags = RTF_REJECT | RTF_NONEXTHOP;
		goto install;
	}
	if (cfg->fc_flags & RTF_GATEWAY) {
		const in6_addr *gw = &cfg->fc_gateway;
		rt->rt6i_gateway = *gw;
		int gwa_type = ipv6_addr_type(gw);
		// A link-local gateway is on-link by definition and skips the lookup, but it then needs an
		// interface in the request: without one, dev stays null and the check below returns
		// -EINVAL.
		if (gwa_type != (int)(IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST)) {
			// ::, mapped and multicast addresses name no neighbour to send to.
			if (!(gwa_type & (int)IPV6_ADDR_UNICAST)) {
				err = -EINVAL;
				goto out;
			}
			// The gateway must be on a link this host reaches directly.
			rt6_info *grt = rt6_lookup(net, gw, nullptr, cfg->fc_ifindex, 1);
			err = -EHOSTUNREACH;
			if (!grt)
				goto out;
			// Refuses a gateway reached through another device than the one asked for, through a
			// further gateway, or by a route with no device.
			if ((dev && dev != grt->dst.dev) || (grt->rt6i_flags & RTF_GATEWAY) || !grt->dst.dev) {
				dst_release(&grt->dst);
				goto out;
			}
			// With no interface in the request, the route to the gateway supplies it. The holds
			// are taken before grt is released, since that reference is what keeps its device and
			// interface in place.
			if (!dev) {
				dev = grt->dst.dev;
				dev_hold(dev);
				idev = grt->rt6i_idev;
				if (idev)
					in6_dev_hold(idev);
			}
			dst_release(&grt->dst);
		}
		err = -EINVAL;
		if (!dev || (dev->flags & IFF_LOOPBACK))
			goto out;
	}
	err = -ENODEV;
	if (!dev)
		goto out;
	// Other on-link routes get no neighbour here, as it depends on the destination; rt6_alloc_cow
	// resolves one for each host clone.
	if (cfg->fc_flags & (RTF_GATEWAY | RTF_NONEXTHOP)) {
		rt->dst.neighbour = ndisc_get_neigh(dev, &rt->rt6i_gateway);
		err = -ENOMEM;
		if (!rt->dst.neighbour)
			goto out;
	}
	rt->rt6i_flags = cfg->fc_flags;
	if (cfg->fc_flags & RTF_EXPIRES)
		rt->dst.expires = jiffies + cfg->fc_expires;

install:
	// Also reached by refusing routes, whose flags were set without RTF_EXPIRES, so a lifetime
	// needs the flag added here.
	if (cfg->fc_expires) {
		rt->dst.expires = jiffies + cfg->fc_expires;
		rt->rt6i_flags |= RTF_EXPIRES;
	}
	err = route_metrics(rt, cfg);
	if (err)
		goto out;
	// Minus one stands for unset: ip6_dst_hoplimit sees a negative value and falls back to the
	// interface's hop limit, or the namespace's. Metrics left at 0, whether absent or sent as 0,
	// are filled in here and below.
	if (!rt->dst.metrics[RTAX_HOPLIMIT - 1])
		rt->dst.metrics[RTAX_HOPLIMIT - 1] = (u32)-1;
	if (!rt->dst.metrics[RTAX_MTU - 1])
		rt->dst.metrics[RTAX_MTU - 1] = idev ? (u32)idev->cnf.mtu6 : dev->mtu;
	if (!rt->dst.metrics[RTAX_ADVMSS - 1])
		rt->dst.metrics[RTAX_ADVMSS - 1] = ip6_advmss(dev_net(dev), rt->dst.metrics[RTAX_MTU - 1]);
	// From here the route owns the device and interface references. A failed insert therefore
	// frees only the route and does not go through out, which would drop them a second time.
	rt->dst.dev = dev;
	rt->rt6i_idev = idev;
	rt->rt6i_table = table;
	cfg->fc_nlinfo.nl_net = dev_net(dev);
	err = __ip6_ins_rt(rt, &cfg->fc_nlinfo);
	if (err) {
		ip6_rt_free(rt);
		return err;
	}
	dst_release(&rt->dst);  // the tree holds it now
	return 0;
out:
	if (dev)
		dev_put(dev);
	if (idev)
		in6_dev_put(idev);
	if (rt)
		ip6_rt_free(rt);
	return err;
}

// Deletes the first route at exactly this destination and source prefix that passes the filters.
// An interface or metric of 0 matches any value, and the gateway counts only with RTF_GATEWAY.
// Metric 0 is not turned into 1024 as it is when adding. A missing table and a missing route both
// give -ESRCH.
int ip6_route_del(fib6_config *cfg)
{
	fib6_table *table = fib6_get_table(cfg->fc_nlinfo.nl_net, cfg->fc_table);
	if (!table)
		return -ESRCH;
	rt6_info *found = nullptr;
	read_lock_bh(&table->tb6_lock);
	fib6_node *fn = fib6_locate(&table->tb6_root, &cfg->fc_dst, cfg->fc_dst_len, &cfg->fc_src, cfg->fc_src_len);
	if (fn) {
		for (rt6_info *rt = fn->leaf; rt; rt = (rt6_info *)rt->dst.next) {
			if (cfg->fc_ifindex && (!rt->dst.dev || rt->dst.dev->ifindex != cfg->fc_ifindex))
				continue;
			if ((cfg->fc_flags & RTF_GATEWAY) && !ipv6_addr_equal(&cfg->fc_gateway, &rt->rt6i_gateway))
				continue;
			if (cfg->fc_metric && cfg->fc_metric != rt->rt6i_metric)
				continue;
			found = rt;
			// Taken under the lock, so the route cannot be freed between the unlock and the
			// deletion. __ip6_del_rt uses up this reference.
			dst_hold(&rt->dst);
			break;
		}
	}
	read_unlock_bh(&table->tb6_lock);
	if (!found)
		return -ESRCH;
	return __ip6_del_rt(found, &cfg->fc_nlinfo);
}

// The route's rt6i_table must already be set. On failure the route still belongs to the caller, as
// ip6_route_add shows by freeing it.
int __ip6_ins_rt(rt6_info *rt, nl_info *info)
{
	fib6_table *table = rt->rt6i_table;
	write_lock_bh(&table->tb6_lock);
	int err = fib6_add(&table->tb6_root, rt, info);
	write_unlock_bh(&table->tb6_lock);
	return err;
}

int ip6_ins_rt(rt6_info *rt)
{
	nl_info info = {nullptr, dev_net(rt->dst.dev), 0};
	return __ip6_ins_rt(rt, &info);
}

// Takes the route out of its tree and drops the caller's reference whatever the result, so the
// caller must hold one and must not touch the route afterwards. The null route is never removed:
// it gives -ENOENT.
int __ip6_del_rt(rt6_info *rt, nl_info *info)
{
	net *net = info && info->nl_net ? info->nl_net : dev_net(rt->dst.dev);
	int err = -ENOENT;
	if (rt != net->ipv6.ip6_null_entry) {
		fib6_table *table = rt->rt6i_table;
		write_lock_bh(&table->tb6_lock);
		err = fib6_del(rt, info);
		write_unlock_bh(&table->tb6_lock);
		// Packets may still hold it: the destination collector frees it after them.
		if (!err)
			dst_free(&rt->dst);
	}
	ip6_rt_put(rt);
	return err;
}

// Deletes on the kernel's own behalf, with no request to answer. It uses up the caller's reference
// like __ip6_del_rt, which is why ip6_negative_advice does not release a cached route itself.
int ip6_del_rt(rt6_info *rt)
{
	nl_info info = {nullptr, dev_net(rt->dst.dev), 0};
	return __ip6_del_rt(rt, &info);
}

void inet6_rt_notify(int event, rt6_info *rt, nl_info *info)
{
	// The namespace comes from the request, else from the route's device, else it is the initial
	// one, so a route without a device can still be announced.
	net *net = info && info->nl_net ? info->nl_net : rt->dst.dev ? dev_net(rt->dst.dev) : &init_net;
	inet6_rt_notify_net(event, rt, info, net);
}

int ipv6_route_ioctl(net *net, unsigned int cmd, void __user *arg)
{
	if (cmd != SIOCADDRT && cmd != SIOCDELRT)
		return -EINVAL;
	// The network administration right as the container sees it.
	if (!capable(CAP_VE_ADMIN))
		return -EPERM;
	in6_rtmsg rtmsg;
	if (copy_from_user(&rtmsg, arg, sizeof(rtmsg)))
		return -EFAULT;
	fib6_config cfg{};
	cfg.fc_table = RT6_TABLE_MAIN;
	cfg.fc_ifindex = rtmsg.rtmsg_ifindex;
	cfg.fc_metric = rtmsg.rtmsg_metric;
	// Only a route with the expires flag carries an expiry; one past what a clock_t holds is as
	// long as any (never a warning for what a caller passes).
	if (rtmsg.rtmsg_flags & RTF_EXPIRES)
		cfg.fc_expires = (long)rtmsg.rtmsg_info < 0 ? ~0UL : clock_t_to_jiffies(rtmsg.rtmsg_info);
	cfg.fc_dst_len = rtmsg.rtmsg_dst_len;
	cfg.fc_src_len = rtmsg.rtmsg_src_len;
	cfg.fc_flags = rtmsg.rtmsg_flags;
	cfg.fc_nlinfo.nl_net = net;  // no requester: the change is only announced
	cfg.fc_dst = rtmsg.rtmsg_dst;
	cfg.fc_src = rtmsg.rtmsg_src;
	cfg.fc_gateway = rtmsg.rtmsg_gateway;
	// Netlink requests arrive with this lock already held; the ioctl path has to take it itself
	// before changing routes.
	rtnl_lock();
	int err = cmd == SIOCADDRT ? ip6_route_add(&cfg) : ip6_route_del(&cfg);
	rtnl_unlock();
	return err;
}

void ip6_route_netlink_init(void)
{
	__rtnl_register(AF_INET6, RTM_NEWROUTE, inet6_rtm_newroute, nullptr);
	__rtnl_register(AF_INET6, RTM_DELROUTE, inet6_rtm_delroute, nullptr);
	// One message type serves two uses: a plain request goes to the single lookup, and one with
	// the dump flag goes to inet6_dump_fib.
	__rtnl_register(AF_INET6, RTM_GETROUTE, inet6_rtm_getroute, inet6_dump_fib);
}

}  // extern "C"
