// The neighbour tables' outside faces: routing netlink requests for entries and their change
// notices, and the per-CPU statistics file /proc/net/stat/<table>.
#include <quorv/neighbour.h>

#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/rtnetlink.h>
#include <quorv/seq_file.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/string.h>

#include "../../fs/proc/internal.h"
#include "neighbour_internal.h"

extern "C" {
struct ndmsg {
	u8 ndm_family;
	u8 ndm_pad1;
	u16 ndm_pad2;
	s32 ndm_ifindex;
	u16 ndm_state;
	u8 ndm_flags;
	u8 ndm_type;
};
static_assert(sizeof(ndmsg) == 12);

struct nda_cacheinfo {
	u32 ndm_confirmed;
	u32 ndm_used;
	u32 ndm_updated;
	u32 ndm_refcnt;
};
static_assert(sizeof(nda_cacheinfo) == 16);
}

#define NDA_DST 1
#define NDA_LLADDR 2
#define NDA_CACHEINFO 3
#define NDA_PROBES 4
#define NDA_MAX 4


namespace {
unsigned long ticks_to_clock(unsigned long j) { return j * 100 / HZ; }

neigh_table *neigh_find_table(int family)
{
	read_lock(&neigh_tbl_lock);
	neigh_table *tbl;
	for (tbl = neigh_tables; tbl; tbl = tbl->next)
		if (tbl->family == family)
			break;
	read_unlock(&neigh_tbl_lock);
	return tbl;
}

int neigh_add(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	if (nlh->nlmsg_len < NLMSG_HDRLEN + sizeof(ndmsg))
		return -EINVAL;
	ndmsg *ndm = (ndmsg *)nlmsg_data(nlh);
	nlattr *tb[NDA_MAX + 1];
	int err = nla_parse(tb, NDA_MAX, (nlattr *)(ndm + 1),
			    (int)(nlh->nlmsg_len - NLMSG_HDRLEN - NLMSG_ALIGN(sizeof(ndmsg))), nullptr);
	if (err < 0)
		return err;
	if (!tb[NDA_DST])
		return -EINVAL;

	net_device *dev = nullptr;
	if (ndm->ndm_ifindex) {
		dev = dev_get_by_index(net, ndm->ndm_ifindex);
		if (!dev)
			return -ENODEV;
		if (tb[NDA_LLADDR] && nla_len(tb[NDA_LLADDR]) < dev->addr_len) {
			err = -EINVAL;
			goto out;
		}
	}
	{
		neigh_table *tbl = neigh_find_table(ndm->ndm_family);
		if (!tbl) {
			err = -EAFNOSUPPORT;
			goto out;
		}
		void *dst = nla_data(tb[NDA_DST]);
		if (nla_len(tb[NDA_DST]) < tbl->key_len) {
			err = -EINVAL;
			goto out;
		}
		if (ndm->ndm_flags & NTF_PROXY) {
			pneigh_entry *pn = pneigh_lookup(tbl, net, dst, dev, 1);
			err = -ENOBUFS;
			if (pn) {
				pn->flags = ndm->ndm_flags;
				err = 0;
			}
			goto out;
		}
		if (!dev) {
			err = -EINVAL;
			goto out;
		}
		u32 flags = NEIGH_UPDATE_F_ADMIN | NEIGH_UPDATE_F_OVERRIDE;
		neighbour *neigh = neigh_lookup(tbl, dst, dev);
		if (!neigh) {
			if (!(nlh->nlmsg_flags & NLM_F_CREATE)) {
				err = -ENOENT;
				goto out;
			}
			neigh = __neigh_lookup(tbl, dst, dev, 0);
			if (!neigh) {
				neigh = neigh_create(tbl, dst, dev);
				if (IS_ERR(neigh)) {
					err = (int)PTR_ERR(neigh);
					goto out;
				}
			}
		} else {
			if (nlh->nlmsg_flags & NLM_F_EXCL) {
				neigh_release(neigh);
				err = -EEXIST;
				goto out;
			}
			if (!(nlh->nlmsg_flags & NLM_F_REPLACE))
				flags &= ~NEIGH_UPDATE_F_OVERRIDE;
		}
		if (ndm->ndm_flags & NTF_USE) {
			neigh_event_send(neigh, nullptr);
			err = 0;
		} else {
			err = neigh_update(neigh, tb[NDA_LLADDR] ? (const u8 *)nla_data(tb[NDA_LLADDR]) : nullptr,
					   (u8)ndm->ndm_state, flags);
		}
		neigh_release(neigh);
	}
out:
	if (dev)
		dev_put(dev);
	return err;
}

int neigh_delete(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	if (nlh->nlmsg_len < NLMSG_HDRLEN + sizeof(ndmsg))
		return -EINVAL;
	ndmsg *ndm = (ndmsg *)nlmsg_data(nlh);
	nlattr *dst_attr = nla_find((nlattr *)(ndm + 1),
				    (int)(nlh->nlmsg_len - NLMSG_HDRLEN - NLMSG_ALIGN(sizeof(ndmsg))), NDA_DST);
	if (!dst_attr)
		return -EINVAL;
	net_device *dev = nullptr;
	int err;
	if (ndm->ndm_ifindex) {
		dev = dev_get_by_index(net, ndm->ndm_ifindex);
		if (!dev)
			return -ENODEV;
	}
	{
		neigh_table *tbl = neigh_find_table(ndm->ndm_family);
		if (!tbl) {
			err = -EAFNOSUPPORT;
			goto out;
		}
		if (nla_len(dst_attr) < tbl->key_len) {
			err = -EINVAL;
			goto out;
		}
		if (ndm->ndm_flags & NTF_PROXY) {
			err = pneigh_delete(tbl, net, nla_data(dst_attr), dev);
			goto out;
		}
		if (!dev) {
			err = -EINVAL;
			goto out;
		}
		neighbour *neigh = neigh_lookup(tbl, nla_data(dst_attr), dev);
		if (!neigh) {
			err = -ENOENT;
			goto out;
		}
		err = neigh_update(neigh, nullptr, NUD_FAILED, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
		neigh_release(neigh);
	}
out:
	if (dev)
		dev_put(dev);
	return err;
}

int neigh_dump_table(neigh_table *tbl, sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	int s_h = (int)cb->args[1];
	int s_idx = (int)cb->args[2];
	int rc = skb->len;
	int h, idx = 0;

	read_lock_bh(&tbl->lock);
	for (h = 0; h <= (int)tbl->hash_mask; h++) {
		if (h < s_h)
			continue;
		if (h > s_h)
			s_idx = 0;
		idx = 0;
		for (neighbour *n = tbl->hash_buckets[h]; n; n = n->next) {
			if (dev_net(n->dev) != net)
				continue;
			if (idx < s_idx)
				goto next;
			if (neigh_fill_info(skb, n, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq,
					    RTM_NEWNEIGH, NLM_F_MULTI) <= 0) {
				rc = -1;
				goto out;
			}
		next:
			idx++;
		}
	}
out:
	read_unlock_bh(&tbl->lock);
	cb->args[1] = h;
	cb->args[2] = idx;
	return rc;
}

int neigh_dump_info(sk_buff *skb, netlink_callback *cb)
{
	int family = ((rtgenmsg *)nlmsg_data(cb->nlh))->rtgen_family;
	int s_t = (int)cb->args[0];
	int t = 0;
	read_lock(&neigh_tbl_lock);
	for (neigh_table *tbl = neigh_tables; tbl; tbl = tbl->next, t++) {
		if (t < s_t || (family && tbl->family != family))
			continue;
		if (t > s_t)
			memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
		if (neigh_dump_table(tbl, skb, cb) < 0)
			break;
	}
	read_unlock(&neigh_tbl_lock);
	cb->args[0] = t;
	return (int)skb->len;
}

// /proc/net/stat/<table>: a header line, then one line per possible CPU.
void *neigh_stat_seq_start(seq_file *seq, loff_t *pos)
{
	if (*pos == 0)
		return SEQ_START_TOKEN;
	for (int cpu = (int)*pos - 1; cpu < nr_cpu_ids; ++cpu) {
		if (!cpumask_test_cpu(cpu, cpu_possible_mask))
			continue;
		*pos = cpu + 1;
		neigh_table *tbl = (neigh_table *)seq->private_;
		return per_cpu_ptr(tbl->stats, cpu);
	}
	return nullptr;
}

void *neigh_stat_seq_next(seq_file *seq, void *, loff_t *pos)
{
	neigh_table *tbl = (neigh_table *)seq->private_;
	for (int cpu = (int)*pos; cpu < nr_cpu_ids; ++cpu) {
		if (!cpumask_test_cpu(cpu, cpu_possible_mask))
			continue;
		*pos = cpu + 1;
		return per_cpu_ptr(tbl->stats, cpu);
	}
	*pos = nr_cpu_ids + 1;
	return nullptr;
}

void neigh_stat_seq_stop(seq_file *, void *) {}

int neigh_stat_seq_show(seq_file *seq, void *v)
{
	neigh_table *tbl = (neigh_table *)seq->private_;
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "entries  allocs destroys hash_grows  lookups hits  res_failed  rcv_probes_mcast rcv_probes_ucast  periodic_gc_runs forced_gc_runs unresolved_discards\n");
		return 0;
	}
	const neigh_statistics *st = (const neigh_statistics *)v;
	seq_printf(seq,
		   "%08x  %08lx %08lx %08lx  %08lx %08lx  %08lx  %08lx %08lx  %08lx %08lx %08lx\n",
		   (unsigned)__atomic_load_n(&tbl->entries.counter, __ATOMIC_SEQ_CST), st->allocs,
		   st->destroys, st->hash_grows, st->lookups, st->hits, st->res_failed,
		   st->rcv_probes_mcast, st->rcv_probes_ucast, st->periodic_gc_runs,
		   st->forced_gc_runs, st->unres_discards);
	return 0;
}

const seq_operations neigh_stat_seq_ops = {
	.start = neigh_stat_seq_start,
	.stop = neigh_stat_seq_stop,
	.next = neigh_stat_seq_next,
	.show = neigh_stat_seq_show,
};

int neigh_stat_seq_open(inode *inode, file *f)
{
	int ret = seq_open(f, &neigh_stat_seq_ops);
	if (!ret)
		((seq_file *)f->private_data)->private_ = PDE(inode)->data;
	return ret;
}
} // namespace

extern "C" {
const file_operations neigh_stat_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = neigh_stat_seq_open,
	.release = seq_release,
};

int neigh_stat_proc_create(neigh_table *tbl)
{
	if (!init_net.proc_net_stat)
		return 0;  // host tests run without /proc/net
	return proc_create_data(tbl->id, 0444, init_net.proc_net_stat, &neigh_stat_seq_fops, tbl)
		       ? 0
		       : -ENOMEM;
}

void neigh_stat_proc_remove(neigh_table *tbl)
{
	if (init_net.proc_net_stat)
		remove_proc_entry(tbl->id, init_net.proc_net_stat);
}

int neigh_fill_info(sk_buff *skb, neighbour *neigh, u32 pid, u32 seq, int type, unsigned int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ndmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	ndmsg *ndm = (ndmsg *)nlmsg_data(nlh);
	ndm->ndm_family = (u8)neigh->ops->family;
	ndm->ndm_pad1 = 0;
	ndm->ndm_pad2 = 0;
	ndm->ndm_flags = neigh->flags;
	ndm->ndm_type = neigh->type;
	ndm->ndm_ifindex = neigh->dev->ifindex;

	if (nla_put(skb, NDA_DST, neigh->tbl->key_len, neigh->primary_key))
		goto cancel;
	{
		nda_cacheinfo ci;
		read_lock_bh(&neigh->lock);
		ndm->ndm_state = neigh->nud_state;
		if ((neigh->nud_state & NUD_VALID) && nla_put(skb, NDA_LLADDR, neigh->dev->addr_len, neigh->ha)) {
			read_unlock_bh(&neigh->lock);
			goto cancel;
		}
		unsigned long now = jiffies;
		ci.ndm_used = (u32)ticks_to_clock(now - neigh->used);
		ci.ndm_confirmed = (u32)ticks_to_clock(now - neigh->confirmed);
		ci.ndm_updated = (u32)ticks_to_clock(now - neigh->updated);
		ci.ndm_refcnt = (u32)(__atomic_load_n(&neigh->refcnt.counter, __ATOMIC_SEQ_CST) - 1);
		read_unlock_bh(&neigh->lock);
		u32 probes = (u32)__atomic_load_n(&neigh->probes.counter, __ATOMIC_SEQ_CST);
		if (nla_put(skb, NDA_PROBES, sizeof(probes), &probes) ||
		    nla_put(skb, NDA_CACHEINFO, sizeof(ci), &ci))
			goto cancel;
	}
	return nlmsg_end(skb, nlh);
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

void __neigh_notify(neighbour *neigh, int type, int flags)
{
	net *net = dev_net(neigh->dev);
	int err = -ENOBUFS;
	sk_buff *skb = nlmsg_new(NLMSG_ALIGN(sizeof(ndmsg)) + 2 * nla_total_size(MAX_ADDR_LEN) +
					 nla_total_size(sizeof(nda_cacheinfo)) + nla_total_size(4),
				 GFP_ATOMIC);
	if (!skb)
		goto errout;
	err = neigh_fill_info(skb, neigh, 0, 0, type, (unsigned)flags);
	if (err < 0) {
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
	return;
errout:
	rtnl_set_sk_err(net, RTNLGRP_NEIGH, err);
}

int neigh_init(void)
{
	rtnl_register(AF_UNSPEC, RTM_NEWNEIGH, neigh_add, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELNEIGH, neigh_delete, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETNEIGH, nullptr, neigh_dump_info);
	neightbl_register_handlers();
	return 0;
}
}

subsys_initcall(neigh_init);
