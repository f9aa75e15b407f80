// Whole neighbour tables over routing netlink: their settings, statistics and parameter sets
// listed, and thresholds and parameters changed.
#include <quorv/neighbour.h>

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/percpu.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/string.h>

#include "neighbour_internal.h"

extern "C" {
struct ndtmsg {
	u8 ndtm_family;
	u8 ndtm_pad1;
	u16 ndtm_pad2;
};
static_assert(sizeof(ndtmsg) == 4);

struct ndt_config {
	u16 ndtc_key_len;
	u16 ndtc_entry_size;
	u32 ndtc_entries;
	u32 ndtc_last_flush;
	u32 ndtc_last_rand;
	u32 ndtc_hash_rnd;
	u32 ndtc_hash_mask;
	u32 ndtc_hash_chain_gc;
	u32 ndtc_proxy_qlen;
};
static_assert(sizeof(ndt_config) == 32);

struct ndt_stats {
	u64 ndts_allocs;
	u64 ndts_destroys;
	u64 ndts_hash_grows;
	u64 ndts_res_failed;
	u64 ndts_lookups;
	u64 ndts_hits;
	u64 ndts_rcv_probes_mcast;
	u64 ndts_rcv_probes_ucast;
	u64 ndts_periodic_gc_runs;
	u64 ndts_forced_gc_runs;
};
static_assert(sizeof(ndt_stats) == 80);
}

namespace {
enum {
	NDTA_NAME = 1,
	NDTA_THRESH1,
	NDTA_THRESH2,
	NDTA_THRESH3,
	NDTA_CONFIG,
	NDTA_PARMS,
	NDTA_STATS,
	NDTA_GC_INTERVAL,
	NDTA_MAX = NDTA_GC_INTERVAL,
};

enum {
	NDTPA_IFINDEX = 1,
	NDTPA_REFCNT,
	NDTPA_REACHABLE_TIME,
	NDTPA_BASE_REACHABLE_TIME,
	NDTPA_RETRANS_TIME,
	NDTPA_GC_STALETIME,
	NDTPA_DELAY_PROBE_TIME,
	NDTPA_QUEUE_LEN,
	NDTPA_APP_PROBES,
	NDTPA_UCAST_PROBES,
	NDTPA_MCAST_PROBES,
	NDTPA_ANYCAST_DELAY,
	NDTPA_PROXY_DELAY,
	NDTPA_PROXY_QLEN,
	NDTPA_LOCKTIME,
	NDTPA_MAX = NDTPA_LOCKTIME,
};

const nla_policy nl_neightbl_policy[NDTA_MAX + 1] = {
	{NLA_UNSPEC, 0},
	{NLA_STRING, 0},  // NDTA_NAME
	{NLA_U32, 0},     // NDTA_THRESH1
	{NLA_U32, 0},     // NDTA_THRESH2
	{NLA_U32, 0},     // NDTA_THRESH3
	{NLA_UNSPEC, 0},  // NDTA_CONFIG: reply only
	{NLA_NESTED, 0},  // NDTA_PARMS
	{NLA_UNSPEC, 0},  // NDTA_STATS: reply only
	{NLA_U64, 0},     // NDTA_GC_INTERVAL
};

const nla_policy nl_ntbl_parm_policy[NDTPA_MAX + 1] = {
	{NLA_UNSPEC, 0},
	{NLA_U32, 0},     // NDTPA_IFINDEX
	{NLA_UNSPEC, 0},  // NDTPA_REFCNT: reply only
	{NLA_UNSPEC, 0},  // NDTPA_REACHABLE_TIME: reply only
	{NLA_U64, 0},     // NDTPA_BASE_REACHABLE_TIME
	{NLA_U64, 0},     // NDTPA_RETRANS_TIME
	{NLA_U64, 0},     // NDTPA_GC_STALETIME
	{NLA_U64, 0},     // NDTPA_DELAY_PROBE_TIME
	{NLA_U32, 0},     // NDTPA_QUEUE_LEN
	{NLA_U32, 0},     // NDTPA_APP_PROBES
	{NLA_U32, 0},     // NDTPA_UCAST_PROBES
	{NLA_U32, 0},     // NDTPA_MCAST_PROBES
	{NLA_U64, 0},     // NDTPA_ANYCAST_DELAY
	{NLA_U64, 0},     // NDTPA_PROXY_DELAY
	{NLA_U32, 0},     // NDTPA_PROXY_QLEN
	{NLA_U64, 0},     // NDTPA_LOCKTIME
};

int put_u64(sk_buff *skb, int type, u64 v) { return nla_put(skb, type, sizeof(v), &v); }
int put_msecs(sk_buff *skb, int type, unsigned long j) { return put_u64(skb, type, jiffies_to_msecs(j)); }
u32 get_u32(const nlattr *a)
{
	u32 v;
	memcpy(&v, nla_data(a), 4);
	return v;
}
// Times arrive in milliseconds; their low 32 bits count.
int get_msecs(const nlattr *a)
{
	u64 v;
	memcpy(&v, nla_data(a), 8);
	return (int)msecs_to_jiffies((u32)v);
}

int neightbl_fill_parms(sk_buff *skb, const neigh_parms *parms)
{
	nlattr *nest = nla_nest_start(skb, NDTA_PARMS);
	if (!nest)
		return -ENOBUFS;
	if ((parms->dev && nla_put_u32(skb, NDTPA_IFINDEX, (u32)parms->dev->ifindex)) ||
	    nla_put_u32(skb, NDTPA_REFCNT, (u32)parms->refcnt.counter) ||
	    nla_put_u32(skb, NDTPA_QUEUE_LEN, (u32)parms->queue_len) ||
	    nla_put_u32(skb, NDTPA_PROXY_QLEN, (u32)parms->proxy_qlen) ||
	    nla_put_u32(skb, NDTPA_APP_PROBES, (u32)parms->app_probes) ||
	    nla_put_u32(skb, NDTPA_UCAST_PROBES, (u32)parms->ucast_probes) ||
	    nla_put_u32(skb, NDTPA_MCAST_PROBES, (u32)parms->mcast_probes) ||
	    put_msecs(skb, NDTPA_REACHABLE_TIME, (unsigned long)parms->reachable_time) ||
	    put_msecs(skb, NDTPA_BASE_REACHABLE_TIME, (unsigned long)parms->base_reachable_time) ||
	    put_msecs(skb, NDTPA_GC_STALETIME, (unsigned long)parms->gc_staletime) ||
	    put_msecs(skb, NDTPA_DELAY_PROBE_TIME, (unsigned long)parms->delay_probe_time) ||
	    put_msecs(skb, NDTPA_RETRANS_TIME, (unsigned long)parms->retrans_time) ||
	    put_msecs(skb, NDTPA_ANYCAST_DELAY, (unsigned long)parms->anycast_delay) ||
	    put_msecs(skb, NDTPA_PROXY_DELAY, (unsigned long)parms->proxy_delay) ||
	    put_msecs(skb, NDTPA_LOCKTIME, (unsigned long)parms->locktime)) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	return nla_nest_end(skb, nest);
}

int neightbl_fill_info(sk_buff *skb, neigh_table *tbl, u32 pid, u32 seq, int type, int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ndtmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	ndtmsg *ndtmsg_ = (ndtmsg *)nlmsg_data(nlh);
	read_lock_bh(&tbl->lock);
	ndtmsg_->ndtm_family = (u8)tbl->family;
	ndtmsg_->ndtm_pad1 = 0;
	ndtmsg_->ndtm_pad2 = 0;

	unsigned long now = jiffies;
	ndt_config ndc = {
		(u16)tbl->key_len,
		(u16)tbl->entry_size,
		(u32)tbl->entries.counter,
		jiffies_to_msecs(now - tbl->last_flush),
		jiffies_to_msecs(now - tbl->last_rand),
		tbl->hash_rnd,
		tbl->hash_mask,
		0,
		tbl->proxy_queue.qlen,
	};
	ndt_stats ndst = {};
	for (int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpumask_test_cpu(cpu, cpu_possible_mask))
			continue;
		const neigh_statistics *st = per_cpu_ptr(tbl->stats, cpu);
		ndst.ndts_allocs += st->allocs;
		ndst.ndts_destroys += st->destroys;
		ndst.ndts_hash_grows += st->hash_grows;
		ndst.ndts_res_failed += st->res_failed;
		ndst.ndts_lookups += st->lookups;
		ndst.ndts_hits += st->hits;
		ndst.ndts_rcv_probes_mcast += st->rcv_probes_mcast;
		ndst.ndts_rcv_probes_ucast += st->rcv_probes_ucast;
		ndst.ndts_periodic_gc_runs += st->periodic_gc_runs;
		ndst.ndts_forced_gc_runs += st->forced_gc_runs;
	}
	BUG_ON(tbl->parms.dev);
	if (nla_put_string(skb, NDTA_NAME, tbl->id) ||
	    put_msecs(skb, NDTA_GC_INTERVAL, (unsigned long)tbl->gc_interval) ||
	    nla_put_u32(skb, NDTA_THRESH1, (u32)tbl->gc_thresh1) ||
	    nla_put_u32(skb, NDTA_THRESH2, (u32)tbl->gc_thresh2) ||
	    nla_put_u32(skb, NDTA_THRESH3, (u32)tbl->gc_thresh3) ||
	    nla_put(skb, NDTA_CONFIG, sizeof(ndc), &ndc) ||
	    nla_put(skb, NDTA_STATS, sizeof(ndst), &ndst) || neightbl_fill_parms(skb, &tbl->parms) < 0) {
		read_unlock_bh(&tbl->lock);
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	read_unlock_bh(&tbl->lock);
	return nlmsg_end(skb, nlh);
}

int neightbl_fill_param_info(sk_buff *skb, neigh_table *tbl, const neigh_parms *parms, u32 pid,
			     u32 seq, int type, int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ndtmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	ndtmsg *ndtmsg_ = (ndtmsg *)nlmsg_data(nlh);
	read_lock_bh(&tbl->lock);
	ndtmsg_->ndtm_family = (u8)tbl->family;
	ndtmsg_->ndtm_pad1 = 0;
	ndtmsg_->ndtm_pad2 = 0;
	if (nla_put_string(skb, NDTA_NAME, tbl->id) < 0 || neightbl_fill_parms(skb, parms) < 0) {
		read_unlock_bh(&tbl->lock);
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	read_unlock_bh(&tbl->lock);
	return nlmsg_end(skb, nlh);
}

int neightbl_dump_info(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	int family = ((rtgenmsg *)nlmsg_data(cb->nlh))->rtgen_family;
	int tbl_skip = (int)cb->args[0];
	int neigh_skip = (int)cb->args[1];
	int tidx = 0, nidx = 0;

	read_lock(&neigh_tbl_lock);
	for (neigh_table *tbl = neigh_tables; tbl; tbl = tbl->next) {
		if (tidx < tbl_skip || (family && tbl->family != family))
			goto next_table;
		if (neightbl_fill_info(skb, tbl, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq,
				       RTM_NEWNEIGHTBL, NLM_F_MULTI) <= 0)
			break;
		nidx = 0;
		for (neigh_parms *p = tbl->parms.next; p; p = p->next) {
			if (p->net != net)
				continue;
			if (nidx < neigh_skip)
				goto next_parms;
			if (neightbl_fill_param_info(skb, tbl, p, NETLINK_CB(cb->skb)->pid,
						     cb->nlh->nlmsg_seq, RTM_NEWNEIGHTBL, NLM_F_MULTI) <= 0)
				goto out;
		next_parms:
			nidx++;
		}
		neigh_skip = 0;
	next_table:
		tidx++;
	}
out:
	read_unlock(&neigh_tbl_lock);
	cb->args[0] = tidx;
	cb->args[1] = nidx;
	return (int)skb->len;
}

int neightbl_set(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	nlattr *tb[NDTA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(ndtmsg), tb, NDTA_MAX, nl_neightbl_policy);
	const ndtmsg *ndtmsg_ = (const ndtmsg *)nlmsg_data(nlh);
	if (err < 0)
		return err;
	if (!tb[NDTA_NAME])
		return -EINVAL;

	read_lock(&neigh_tbl_lock);
	neigh_table *tbl;
	for (tbl = neigh_tables; tbl; tbl = tbl->next) {
		if (ndtmsg_->ndtm_family && tbl->family != ndtmsg_->ndtm_family)
			continue;
		if (!nla_strcmp(tb[NDTA_NAME], tbl->id))
			break;
	}
	if (!tbl) {
		err = -ENOENT;
		goto errout_locked;
	}
	write_lock_bh(&tbl->lock);
	// The thresholds are shared by every namespace: only the host's may change them.
	if (net != &init_net &&
	    (tb[NDTA_THRESH1] || tb[NDTA_THRESH2] || tb[NDTA_THRESH3] || tb[NDTA_GC_INTERVAL])) {
		err = -ENOENT;
		goto errout_tbl_lock;
	}
	if (tb[NDTA_PARMS]) {
		nlattr *tbp[NDTPA_MAX + 1];
		err = nla_parse(tbp, NDTPA_MAX, (nlattr *)nla_data(tb[NDTA_PARMS]), nla_len(tb[NDTA_PARMS]),
				nl_ntbl_parm_policy);
		if (err < 0)
			goto errout_tbl_lock;
		int ifindex = tbp[NDTPA_IFINDEX] ? (int)get_u32(tbp[NDTPA_IFINDEX]) : 0;
		neigh_parms *p;
		for (p = &tbl->parms; p; p = p->next) {
			if (p->dev ? (p->dev->ifindex == ifindex && p->net == net)
				   : (!ifindex && net == &init_net))
				break;
		}
		if (!p) {
			err = -ENOENT;
			goto errout_tbl_lock;
		}
		for (int i = 1; i <= NDTPA_MAX; i++) {
			if (!tbp[i])
				continue;
			switch (i) {
			case NDTPA_QUEUE_LEN: p->queue_len = (int)get_u32(tbp[i]); break;
			case NDTPA_PROXY_QLEN: p->proxy_qlen = (int)get_u32(tbp[i]); break;
			case NDTPA_APP_PROBES: p->app_probes = (int)get_u32(tbp[i]); break;
			case NDTPA_UCAST_PROBES: p->ucast_probes = (int)get_u32(tbp[i]); break;
			case NDTPA_MCAST_PROBES: p->mcast_probes = (int)get_u32(tbp[i]); break;
			case NDTPA_BASE_REACHABLE_TIME: p->base_reachable_time = get_msecs(tbp[i]); break;
			case NDTPA_GC_STALETIME: p->gc_staletime = get_msecs(tbp[i]); break;
			case NDTPA_DELAY_PROBE_TIME: p->delay_probe_time = get_msecs(tbp[i]); break;
			case NDTPA_RETRANS_TIME: p->retrans_time = get_msecs(tbp[i]); break;
			case NDTPA_ANYCAST_DELAY: p->anycast_delay = get_msecs(tbp[i]); break;
			case NDTPA_PROXY_DELAY: p->proxy_delay = get_msecs(tbp[i]); break;
			case NDTPA_LOCKTIME: p->locktime = get_msecs(tbp[i]); break;
			}
		}
	}
	if (tb[NDTA_THRESH1])
		tbl->gc_thresh1 = (int)get_u32(tb[NDTA_THRESH1]);
	if (tb[NDTA_THRESH2])
		tbl->gc_thresh2 = (int)get_u32(tb[NDTA_THRESH2]);
	if (tb[NDTA_THRESH3])
		tbl->gc_thresh3 = (int)get_u32(tb[NDTA_THRESH3]);
	if (tb[NDTA_GC_INTERVAL])
		tbl->gc_interval = get_msecs(tb[NDTA_GC_INTERVAL]);
	err = 0;
errout_tbl_lock:
	write_unlock_bh(&tbl->lock);
errout_locked:
	read_unlock(&neigh_tbl_lock);
	return err;
}

} // namespace

void neightbl_register_handlers(void)
{
	rtnl_register(AF_UNSPEC, RTM_GETNEIGHTBL, nullptr, neightbl_dump_info);
	rtnl_register(AF_UNSPEC, RTM_SETNEIGHTBL, neightbl_set, nullptr);
}
