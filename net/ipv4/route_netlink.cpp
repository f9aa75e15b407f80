// The route cache as user space sees it: RTM_GETROUTE, the cloned-route dump, and the files
// /proc/net/rt_cache, /proc/net/stat/rt_cache and /proc/net/rt_acct.
#include <quorv/bottom_half.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/fs.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/mroute.h>
#include <quorv/neighbour.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/proc_fs.h>
#include <quorv/rtnetlink.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/sock.h>
#include <quorv/skbuff.h>
#include <quorv/sprintf.h>
#include <quorv/stat.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>

#include "route_internal.h"

rt_acct *ip_rt_acct;

namespace {

int rt_fill_info(net *net, sk_buff *skb, u32 pid, u32 seq, int event, int nowait, unsigned int flags)
{
	auto *rt = skb_rtable(skb);
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(rtmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = (rtmsg *)nlmsg_data(nlh);
	r->rtm_family = AF_INET;
	r->rtm_dst_len = 32;
	r->rtm_src_len = rt->fl.fl4_src ? 32 : 0;
	r->rtm_tos = rt->fl.fl4_tos;
	r->rtm_table = RT_TABLE_MAIN;
	r->rtm_type = (u8)rt->rt_type;
	r->rtm_scope = RT_SCOPE_UNIVERSE;
	r->rtm_protocol = RTPROT_UNSPEC;
	r->rtm_flags = (rt->rt_flags & ~0xFFFFu) | RTM_F_CLONED;
	if (rt->rt_flags & RTCF_NOTIFY)
		r->rtm_flags |= 0x100;  // notify

	long expires = 0;
	u32 id = 0, ts = 0, tsage = 0;
	int error;
	if (nla_put_u32(skb, RTA_TABLE, RT_TABLE_MAIN) || nla_put_u32(skb, RTA_DST, rt->rt_dst))
		goto cancel;
	if (rt->fl.fl4_src && nla_put_u32(skb, RTA_SRC, rt->fl.fl4_src))
		goto cancel;
	if (rt->u.dst.dev && nla_put_u32(skb, RTA_OIF, (u32)rt->u.dst.dev->ifindex))
		goto cancel;
	if (rt->u.dst.tclassid && nla_put_u32(skb, RTA_FLOW, rt->u.dst.tclassid))
		goto cancel;
	if (rt->fl.iif) {
		if (nla_put_u32(skb, RTA_PREFSRC, rt->rt_spec_dst))
			goto cancel;
	} else if (rt->rt_src != rt->fl.fl4_src && nla_put_u32(skb, RTA_PREFSRC, rt->rt_src)) {
		goto cancel;
	}
	if (rt->rt_dst != rt->rt_gateway && nla_put_u32(skb, RTA_GATEWAY, rt->rt_gateway))
		goto cancel;
	if (rtnetlink_put_metrics(skb, rt->u.dst.metrics) < 0)
		goto cancel;
	if (rt->peer) {
		id = rt->peer->ip_id_count;
		if (rt->peer->tcp_ts_stamp) {
			ts = rt->peer->tcp_ts;
			tsage = (u32)(get_seconds() - rt->peer->tcp_ts_stamp);
		}
	}
	if (rt->u.dst.expires)
		expires = (long)(rt->u.dst.expires - jiffies);
	error = rt->u.dst.error;
	if (rt->fl.iif) {
		__be32 dst = rt->rt_dst;
		if (ipv4_is_multicast(dst) && !ipv4_is_local_multicast(dst) &&
		    ipv4_devconf_all(net, IPV4_DEVCONF_MC_FORWARDING)) {
			int err = ipmr_get_route(net, skb, r, nowait);
			if (err <= 0) {
				// Queued for the daemon: the reply comes when it resolves the entry.
				if (!nowait && err == 0)
					return 0;
				if (!nowait || err == -EMSGSIZE)
					goto cancel;
				error = err;
			}
		} else if (nla_put_u32(skb, RTA_IIF, (u32)rt->fl.iif)) {
			goto cancel;
		}
	}
	if (rtnl_put_cacheinfo(skb, &rt->u.dst, id, ts, tsage, expires, error) < 0)
		goto cancel;
	return nlmsg_end(skb, nlh);

cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// The rows of /proc/net/rt_cache and the statistics file.
int rt_cache_show(seq_file *seq, void *)
{
	char line[128];
	snprintf(line, sizeof(line), "%s",
		 "Iface\tDestination\tGateway \tFlags\t\tRefCnt\tUse\tMetric\tSource\t\tMTU\tWindow\tIRTT\tTOS\tHHRef\tHHUptod\tSpecDst");
	seq_printf(seq, "%-127s\n", line);
	auto *net = (struct net *)seq->private_;  // a single-record file keeps the namespace itself
	int genid = rt_genid(net);
	for (int b = (int)rt_hash_mask; b >= 0; b--) {
		local_bh_disable();
		for (rtable *r = rt_hash_table[b].chain; r; r = rt_next_rcu(r)) {
			if (dev_net(r->u.dst.dev) != net || r->rt_genid != genid)
				continue;
			const dst_entry *d = &r->u.dst;
			u32 advmss = dst_metric(d, RTAX_ADVMSS);
			snprintf(line, sizeof(line), "%s\t%08lX\t%08lX\t%8X\t%d\t%u\t%d\t%08lX\t%d\t%u\t%u\t%02X\t%d\t%1d\t%08X",
				 d->dev ? d->dev->name : "*", (unsigned long)r->rt_dst, (unsigned long)r->rt_gateway,
				 r->rt_flags, __atomic_load_n(&d->__refcnt.counter, __ATOMIC_SEQ_CST), (unsigned)d->__use,
				 0, (unsigned long)r->rt_src, advmss ? (int)advmss + 40 : 0, dst_metric(d, RTAX_WINDOW),
				 (dst_metric(d, RTAX_RTT) >> 3) + dst_metric(d, RTAX_RTTVAR), r->fl.fl4_tos,
				 d->hh ? __atomic_load_n(&d->hh->hh_refcnt.counter, __ATOMIC_SEQ_CST) : -1,
				 d->hh ? (d->hh->hh_output == dev_queue_xmit) : 0, r->rt_spec_dst);
			seq_printf(seq, "%-127s\n", line);
		}
		local_bh_enable();
	}
	return 0;
}

int rt_cache_open(inode *inode, file *file) { return single_open_net(inode, file, rt_cache_show); }

const file_operations rt_cache_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt_cache_open,
	.release = single_release_net,
};

int rt_cache_stat_show(seq_file *seq, void *)
{
	seq_printf(seq, "entries  in_hit in_slow_tot in_slow_mc in_no_route in_brd in_martian_dst in_martian_src  "
			"out_hit out_slow_tot out_slow_mc  gc_total gc_ignored gc_goal_miss gc_dst_overflow "
			"in_hlist_search out_hlist_search\n");
	unsigned int entries = (unsigned int)__atomic_load_n(&ipv4_dst_ops.entries.counter, __ATOMIC_SEQ_CST);
	int cpu;
	for_each_possible_cpu(cpu) {
		const rt_cache_stat &st = per_cpu(rt_cache_stat, cpu);
		seq_printf(seq,
			   "%08x  %08x %08x %08x %08x %08x %08x %08x  %08x %08x %08x %08x %08x %08x %08x %08x %08x \n",
			   entries, st.in_hit, st.in_slow_tot, st.in_slow_mc, st.in_no_route, st.in_brd,
			   st.in_martian_dst, st.in_martian_src, st.out_hit, st.out_slow_tot, st.out_slow_mc,
			   st.gc_total, st.gc_ignored, st.gc_goal_miss, st.gc_dst_overflow, st.in_hlist_search,
			   st.out_hlist_search);
	}
	return 0;
}

int rt_cache_stat_open(inode *inode, file *file) { return single_open_net(inode, file, rt_cache_stat_show); }

const file_operations rt_cache_stat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt_cache_stat_open,
	.release = single_release_net,
};

// 256 class records summed over the CPUs, read in whole 32-bit words.
ssize_t rt_acct_read(file *, char *buf, size_t count, loff_t *ppos)
{
	constexpr size_t size = 256 * sizeof(rt_acct);
	if ((*ppos | (loff_t)count) & 3)
		return -EIO;
	if (*ppos >= (loff_t)size)
		return 0;
	size_t offset = (size_t)*ppos;
	if (count > size - offset)
		count = size - offset;
	// The sums go out a few words at a time: the whole table would take half a kernel stack.
	u32 words[64];
	for (size_t done = 0; done < count;) {
		size_t first = (offset + done) / 4, n = min(count - done, sizeof(words)) / 4;
		memset(words, 0, n * 4);
		int cpu;
		for_each_possible_cpu(cpu) {
			const u32 *src = (const u32 *)per_cpu_ptr(ip_rt_acct, cpu) + first;
			for (size_t i = 0; i < n; i++)
				words[i] += src[i];
		}
		if (copy_to_user(buf + done, words, n * 4))
			return -EFAULT;
		done += n * 4;
	}
	*ppos += (loff_t)count;
	return (ssize_t)count;
}

const file_operations rt_acct_fops = {
	.read = rt_acct_read,
};

int ip_rt_do_proc_init(net *net)
{
	if (!proc_net_fops_create(net, "rt_cache", S_IRUGO, &rt_cache_seq_fops))
		return -ENOMEM;
	if (!proc_create("rt_cache", S_IRUGO, net->proc_net_stat, &rt_cache_stat_fops))
		goto err_stat;
	if (!proc_net_fops_create(net, "rt_acct", S_IRUGO, &rt_acct_fops))
		goto err_acct;
	return 0;
err_acct:
	remove_proc_entry("rt_cache", net->proc_net_stat);
err_stat:
	proc_net_remove(net, "rt_cache");
	return -ENOMEM;
}

void ip_rt_do_proc_exit(net *net)
{
	remove_proc_entry("rt_cache", net->proc_net_stat);
	proc_net_remove(net, "rt_cache");
	proc_net_remove(net, "rt_acct");
}

pernet_operations ip_rt_proc_ops = {{}, ip_rt_do_proc_init, ip_rt_do_proc_exit};

u32 attr_u32(nlattr *a) { return a ? *(u32 *)nla_data(a) : 0; }

} // namespace

extern "C" {

int inet_rtm_getroute(sk_buff *in_skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(in_skb->sk);
	nlattr *tb[RTA_MAX + 1];
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(rtmsg));
	if (nlh->nlmsg_len < (u32)hdr)
		return -EINVAL;
	int err = nla_parse(tb, RTA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, rtm_ipv4_policy);
	if (err < 0)
		return err;
	auto *rtm = (rtmsg *)nlmsg_data(nlh);

	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	// A fake IP header in the head room, for the input lookup's sake.
	skb_reserve(skb, 196);
	skb->network_header = skb->data - sizeof(iphdr);
	memset(ip_hdr(skb), 0, sizeof(iphdr));
	ip_hdr(skb)->protocol = IPPROTO_ICMP;
	skb->protocol = htons(ETH_P_IP);

	__be32 src = attr_u32(tb[RTA_SRC]);
	__be32 dst = attr_u32(tb[RTA_DST]);
	u32 iif = attr_u32(tb[RTA_IIF]);
	rtable *rt = nullptr;

	if (iif) {
		net_device *dev = __dev_get_by_index(net, (int)iif);
		if (!dev) {
			err = -ENODEV;
			goto errout_free;
		}
		skb->protocol = htons(ETH_P_IP);
		skb->dev = dev;
		local_bh_disable();
		err = ip_route_input(skb, dst, src, rtm->rtm_tos, dev);
		local_bh_enable();
		rt = skb_rtable(skb);
		if (err == 0 && rt->u.dst.error)
			err = -rt->u.dst.error;
	} else {
		flowi fl;
		memset(&fl, 0, sizeof(fl));
		fl.fl4_dst = dst;
		fl.fl4_src = src;
		fl.fl4_tos = rtm->rtm_tos;
		fl.oif = (int)attr_u32(tb[RTA_OIF]);
		err = ip_route_output_key(net, &rt, &fl);
	}
	if (err)
		goto errout_free;

	skb_dst_set(skb, &rt->u.dst);
	if (rtm->rtm_flags & 0x100)  // notify
		rt->rt_flags |= RTCF_NOTIFY;
	err = rt_fill_info(net, skb, NETLINK_CB(in_skb)->pid, nlh->nlmsg_seq, RTM_NEWROUTE, 0, 0);
	if (err <= 0)
		goto errout_free;
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->pid);

errout_free:
	kfree_skb(skb);
	return err;
}

int ip_rt_dump(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	int s_h = (int)cb->args[0];
	int s_idx = (int)cb->args[1];
	int h = s_h, idx = 0;
	for (; h <= (int)rt_hash_mask; h++, s_idx = 0) {
		if (!rt_hash_table[h].chain)
			continue;
		local_bh_disable();
		idx = 0;
		for (rtable *rt = rt_hash_table[h].chain; rt; rt = rt_next_rcu(rt), idx++) {
			if (dev_net(rt->u.dst.dev) != net || idx < s_idx || rt_is_expired(rt))
				continue;
			skb_dst_set(skb, dst_clone(&rt->u.dst));
			int err = rt_fill_info(net, skb, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, RTM_NEWROUTE, 1,
					       NLM_F_MULTI);
			skb_dst_drop(skb);
			if (err <= 0) {
				local_bh_enable();
				goto done;
			}
		}
		local_bh_enable();
	}
done:
	cb->args[0] = h;
	cb->args[1] = idx;
	return (int)skb->len;
}

void rt_netlink_init(void) { rtnl_register(AF_INET, RTM_GETROUTE, inet_rtm_getroute, nullptr); }

int rt_proc_net_init(void) { return register_pernet_subsys(&ip_rt_proc_ops); }

} // extern "C"
