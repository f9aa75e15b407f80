// Routing netlink: the handler registry by family and message type, the per-namespace kernel
// socket, and the dispatcher that checks each request's type, family and capability.
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/panic.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/sock.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include "rtnetlink_internal.h"

namespace {

// Takes routing requests from a namespace's kernel socket and passes each to the handler
// registered for its family and type. rtnetlink_rcv holds the RTNL lock while a buffer is walked;
// rtnetlink_rcv_msg then either starts a dump or gathers the attributes into the shared rta_buf
// and calls a doit handler. Handlers sit in per-family tables made on first registration, with the
// AF_UNSPEC table as the fallback. The remaining functions build and send replies and notices.
// rtnetlink_init has to run before requests arrive, as it allocates rta_buf and then creates the
// sockets.
struct rtnl_link {
	rtnl_doit_func doit;
	rtnl_dumpit_func dumpit;
};

rtnl_link *rtnl_msg_handlers[NPROTO];

// Per group of four types: the least length of a request, and its highest attribute type.
constinit const int rtm_min[RTM_NR_FAMILIES] = {
	NLMSG_LENGTH(sizeof(ifinfomsg)), 24, 28, 0, 28, 36, 36, 36, 20, 0, 17, 17, 0, 0, 0, 0,
};
constinit const int rta_max[RTM_NR_FAMILIES] = {IFLA_MAX, 7, 15, 0, 16, 8, 8, 8, 1, 0, 0, 0, 0, 0, 0, 0};
// rta_buf has this many slots, for types 1 to IFLA_MAX, so no entry of rta_max may be greater, or
// collect_attrs would write past its end.
const int rtattr_max = IFLA_MAX;
rtattr **rta_buf;

int rtm_msgindex(int msgtype)
{
	// With RTM_BASE at 16, RTM_GETLINK (18) gives index 2.
	int idx = msgtype - RTM_BASE;
	BUG_ON(idx < 0 || idx >= RTM_NR_MSGTYPES);
	return idx;
}

rtnl_doit_func rtnl_get_doit(int protocol, int msgindex)
{
	rtnl_link *tab = rtnl_msg_handlers[protocol];
	// A family's table may exist and still lack this one type, so the fallback is decided per
	// handler, not per table.
	if (!tab || !tab[msgindex].doit)
		tab = rtnl_msg_handlers[AF_UNSPEC];
	return tab ? tab[msgindex].doit : nullptr;
}

rtnl_dumpit_func rtnl_get_dumpit(int protocol, int msgindex)
{
	rtnl_link *tab = rtnl_msg_handlers[protocol];
	if (!tab || !tab[msgindex].dumpit)
		tab = rtnl_msg_handlers[AF_UNSPEC];
	return tab ? tab[msgindex].dumpit : nullptr;
}

// Collects the attributes after the fixed header: the last of each type wins.
int collect_attrs(nlmsghdr *nlh, int min_len, int max_type)
{
	memset(rta_buf, 0, rtattr_max * sizeof(rtattr *));
	if (nlh->nlmsg_len < (u32)min_len)
		return -EINVAL;
	if (nlh->nlmsg_len == (u32)min_len)
		return 0;
	// The count must stay signed: a last attribute of 5 bytes takes off 8 and leaves -3, which
	// ends the loop. A minimum of 17 aligns to 20, so an 18-byte message starts at -2 and yields
	// no attributes.
	int left = (int)nlh->nlmsg_len - (int)NLMSG_ALIGN((unsigned)min_len);
	auto *attr = (rtattr *)((char *)nlh + NLMSG_ALIGN((unsigned)min_len));
	while (left >= (int)sizeof(rtattr) && attr->rta_len >= sizeof(rtattr) && attr->rta_len <= left) {
		unsigned type = attr->rta_type;
		if (type) {
			if (type > (unsigned)max_type)
				return -EINVAL;
			rta_buf[type - 1] = attr;
		}
		left -= RTA_ALIGN(attr->rta_len);
		attr = (rtattr *)((char *)attr + RTA_ALIGN(attr->rta_len));
	}
	return 0;
}

// Address families 1 to 36 that dump this type, resuming where the last buffer filled.
int rtnl_dump_all(sk_buff *skb, netlink_callback *cb)
{
	int s_idx = cb->family;
	if (s_idx == 0)
		s_idx = 1;
	int type = cb->nlh->nlmsg_type - RTM_BASE;
	int idx;
	for (idx = 1; idx < NPROTO; idx++) {
		if (idx < s_idx || idx == AF_PACKET)
			continue;
		if (!rtnl_msg_handlers[idx] || !rtnl_msg_handlers[idx][type].dumpit)
			continue;
		if (!ve_is_super(get_exec_env()) && zq_security_family_check(idx))
			continue;
		// The saved arguments belong to the family the last call stopped in. They are kept for
		// that family and cleared for later ones, which must start from their beginning.
		if (idx > s_idx)
			memset(&cb->args[0], 0, sizeof(cb->args));
		// A dumper that returns the buffer's length, as rtnl_dump_dev_entries does, ends the loop
		// once the buffer holds anything. The next call enters the same family again and moves on
		// when it returns 0.
		if (rtnl_msg_handlers[idx][type].dumpit(skb, cb))
			break;
	}
	cb->family = idx;
	return (int)skb->len;
}

void rtnetlink_rcv(sk_buff *skb)
{
	rtnl_lock();
	netlink_rcv_skb(skb, rtnetlink_rcv_msg);
	rtnl_unlock();
}

int rtnetlink_net_init(net *net)
{
	sock *sk = netlink_kernel_create(net, NETLINK_ROUTE, RTNLGRP_MAX, rtnetlink_rcv, &rtnl_mutex,
					 nullptr);
	if (!sk)
		return -ENOMEM;
	net->rtnl = sk;
	return 0;
}

void rtnetlink_net_exit(net *net)
{
	netlink_kernel_release(net->rtnl);
	net->rtnl = nullptr;
}

pernet_operations rtnetlink_net_ops = {
	.list = {},
	.init = rtnetlink_net_init,
	.exit = rtnetlink_net_exit,
};
}  // namespace

int rtnl_dump_dev_entries(sk_buff *skb, netlink_callback *cb, rtnl_dev_entries_func entries, int kind)
{
	net *net = sock_net(skb->sk);
	int s_idx = (int)cb->args[0], s_pos = (int)cb->args[1];
	int idx = 0, pos = 0;
	net_device *dev;
	for_each_netdev(net, dev) {
		if (idx >= s_idx) {
			// The saved entry position counts only for the device the last call stopped at. With 2
			// and 5 saved, devices 0 and 1 are skipped, device 2 resumes at entry 5 and device 3
			// starts at 0.
			if (idx > s_idx)
				s_pos = 0;
			if (!entries(skb, cb, dev, kind, s_pos, &pos))
				break;
		}
		idx++;
	}
	cb->args[0] = idx;
	cb->args[1] = pos;
	return (int)skb->len;
}

extern "C" {
int __rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit)
{
	BUG_ON(protocol < 0 || protocol >= NPROTO);
	int msgindex = rtm_msgindex(msgtype);
	rtnl_link *tab = rtnl_msg_handlers[protocol];
	if (!tab) {
		tab = (rtnl_link *)kzalloc(sizeof(rtnl_link) * RTM_NR_MSGTYPES, GFP_KERNEL);
		if (!tab)
			return -ENOBUFS;
		rtnl_msg_handlers[protocol] = tab;
	}
	// A null handler leaves the slot as it was, so doit and dumpit of one type can be registered
	// in separate calls.
	if (doit)
		tab[msgindex].doit = doit;
	if (dumpit)
		tab[msgindex].dumpit = dumpit;
	return 0;
}

void rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit)
{
	if (__rtnl_register(protocol, msgtype, doit, dumpit) < 0)
		panic("Unable to register rtnetlink message handler, protocol = %d, message type = %d\n",
		      protocol, msgtype);
}

int rtnl_unregister(int protocol, int msgtype)
{
	BUG_ON(protocol < 0 || protocol >= NPROTO);
	int msgindex = rtm_msgindex(msgtype);
	if (!rtnl_msg_handlers[protocol])
		return -ENOENT;
	rtnl_msg_handlers[protocol][msgindex] = {};
	return 0;
}

void rtnl_unregister_all(int protocol)
{
	BUG_ON(protocol < 0 || protocol >= NPROTO);
	kfree(rtnl_msg_handlers[protocol]);
	rtnl_msg_handlers[protocol] = nullptr;
}

int rtnetlink_rcv_msg(sk_buff *skb, nlmsghdr *nlh)
{
	net *net = sock_net(skb->sk);
	int type = nlh->nlmsg_type;
	if (type > RTM_MAX)
		return -EOPNOTSUPP;
	type -= RTM_BASE;
	// Nothing past the header: not even a family to dispatch on.
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(rtgenmsg)))
		return 0;
	int family = ((rtgenmsg *)nlmsg_data(nlh))->rtgen_family;
	if (family >= NPROTO)
		return -EAFNOSUPPORT;
	if (!ve_is_super(get_exec_env()) && zq_security_family_check(family))
		return -EAFNOSUPPORT;
	// Types come in fours: new, delete, get, set. RTM_GETLINK is 2 after the subtraction, so group
	// 0 and kind 2; RTM_NEWADDR is 4, so group 1 and kind 0. Kinds other than get need the
	// capability.
	int sz_idx = type >> 2;
	int kind = type & 3;
	if (kind != 2 && cap_netlink_recv(skb, CAP_VE_ADMIN))
		return -EPERM;
	// A dump leaves before collect_attrs runs, so its dumper can count on no more than the family
	// byte being present and must check any longer header itself.
	if (kind == 2 && (nlh->nlmsg_flags & NLM_F_DUMP)) {
		rtnl_dumpit_func dumpit = rtnl_get_dumpit(family, type);
		if (!dumpit)
			return -EOPNOTSUPP;
		__rtnl_unlock();
		int err = netlink_dump_start(net->rtnl, skb, nlh, dumpit, nullptr);
		// The lock is taken back even when the dump fails, because rtnetlink_rcv releases it at
		// the end.
		rtnl_lock();
		return err;
	}
	int err = collect_attrs(nlh, rtm_min[sz_idx], rta_max[sz_idx]);
	if (err)
		return err;
	rtnl_doit_func doit = rtnl_get_doit(family, type);
	if (!doit)
		return -EOPNOTSUPP;
	return doit(skb, nlh, rta_buf);
}

int rtnl_unicast(sk_buff *skb, net *net, u32 pid)
{
	int err = netlink_unicast(net->rtnl, skb, pid, MSG_DONTWAIT);
	return err > 0 ? 0 : err;
}

void rtnl_notify(sk_buff *skb, net *net, u32 pid, u32 group, nlmsghdr *nlh, gfp_t flags)
{
	int report = nlh && (nlh->nlmsg_flags & NLM_F_ECHO);
	nlmsg_notify(net->rtnl, skb, pid, group, report, flags);
}

int rtnetlink_send(sk_buff *skb, net *net, u32 pid, unsigned int group, int echo)
{
	sock *rtnl = net->rtnl;
	NETLINK_CB(skb)->dst_group = group;
	// Broadcast and unicast each use up a reference to the buffer, so an echo needs a second one
	// taken before the first send.
	if (echo)
		skb_get(skb);
	netlink_broadcast(rtnl, skb, pid, group, GFP_KERNEL);
	if (echo)
		return netlink_unicast(rtnl, skb, pid, MSG_DONTWAIT);
	return 0;
}

void rtnl_set_sk_err(net *net, u32 group, int error) { netlink_set_err(net->rtnl, 0, group, error); }

void __rta_fill(sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	// For 5 bytes of data, rta_len is 9 while 12 bytes are reserved; the 3 bytes of padding are
	// zeroed so no old memory leaves the kernel. The caller must have made sure of the room, since
	// skb_put stops the kernel when it is short.
	int size = RTA_LENGTH(attrlen);
	auto *rta = (rtattr *)skb_put(skb, (unsigned int)RTA_ALIGN(size));
	rta->rta_type = (unsigned short)attrtype;
	rta->rta_len = (unsigned short)size;
	memcpy(RTA_DATA(rta), data, (size_t)attrlen);
	memset((char *)RTA_DATA(rta) + attrlen, 0, (size_t)(RTA_ALIGN(size) - size));
}

int rtnetlink_put_metrics(sk_buff *skb, u32 *metrics)
{
	nlattr *mx = nla_nest_start(skb, RTA_METRICS);
	if (!mx)
		return -EMSGSIZE;
	bool any = false;
	for (int i = 0; i < RTAX_MAX; i++) {
		// Metric i travels as attribute i + 1, and a zero metric counts as unset. If none is set,
		// the empty nest is removed and the result is still success.
		if (!metrics[i])
			continue;
		any = true;
		if (nla_put_u32(skb, i + 1, metrics[i])) {
			nla_nest_cancel(skb, mx);
			return -EMSGSIZE;
		}
	}
	if (!any) {
		nla_nest_cancel(skb, mx);
		return 0;
	}
	return nla_nest_end(skb, mx);
}

int rtnl_put_cacheinfo(sk_buff *skb, dst_entry *dst, u32 id, u32 ts, u32 tsage, long expires, u32 error)
{
	rta_cacheinfo ci;
	ci.rta_clntref = (u32)__atomic_load_n(&dst->__refcnt.counter, __ATOMIC_SEQ_CST);
	// The unsigned subtraction gives the right age even when jiffies has wrapped since the last
	// use.
	ci.rta_lastuse = (u32)jiffies_to_clock_t((long)(jiffies - dst->lastuse));
	ci.rta_used = (u32)dst->__use;
	ci.rta_expires = expires ? (s32)jiffies_to_clock_t(expires) : 0;
	ci.rta_error = error;
	ci.rta_id = id;
	ci.rta_ts = ts;
	ci.rta_tsage = tsage;
	return nla_put(skb, 12, sizeof(ci), &ci);  // RTA_CACHEINFO
}

void rtnetlink_init(void)
{
	rta_buf = (rtattr **)kmalloc(rtattr_max * sizeof(rtattr *), GFP_KERNEL);
	if (!rta_buf)
		panic("rtnetlink_init: cannot allocate rta_buf\n");
	if (register_pernet_subsys(&rtnetlink_net_ops))
		panic("rtnetlink_init: cannot initialize rtnetlink\n");
	netlink_set_nonroot(NETLINK_ROUTE, NL_NONROOT_RECV);
	rtnetlink_link_init();
	rtnl_register(AF_UNSPEC, RTM_GETADDR, nullptr, rtnl_dump_all);
	rtnl_register(AF_UNSPEC, RTM_GETROUTE, nullptr, rtnl_dump_all);
}
}
