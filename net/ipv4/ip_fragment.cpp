// IPv4 reassembly: fragments are queued per (id, source, destination, protocol, caller) in
// offset order, overlaps trimmed with the newer data winning, and the complete datagram glued
// into the buffer of the fragment that completed it; incomplete queues expire after the
// namespace's timeout with an ICMP time-exceeded when the first fragment had come.
#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/icmp.h>
#include <quorv/inet_frag.h>
#include <quorv/inetpeer.h>
#include <quorv/init.h>
#include <quorv/ip.h>
#include <quorv/jhash.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

int sysctl_ipfrag_max_dist = 64;

namespace {

// A queued fragment's offset, after the IP control block.
struct ipfrag_skb_cb {
	inet_skb_parm h;
	int offset;
};
static_assert(sizeof(ipfrag_skb_cb) <= sizeof(sk_buff::cb));
ipfrag_skb_cb *FRAG_CB(sk_buff *skb) { return (ipfrag_skb_cb *)skb->cb; }

struct ipq {
	inet_frag_queue q;
	u32 user;
	__be32 saddr;
	__be32 daddr;
	__be16 id;
	u8 protocol;
	int iif;
	unsigned int rid;
	inet_peer *peer;
};

struct ip4_create_arg {
	iphdr *iph;
	u32 user;
};

inet_frags ip4_frags;

net *net_of(netns_frags *nf) { return container_of(nf, net, ipv4.frags); }

unsigned int ipqhashfn(__be16 id, __be32 saddr, __be32 daddr, u8 prot)
{
	return jhash_3words(((u32)id << 16) | prot, (u32)saddr, (u32)daddr, ip4_frags.rnd) &
	       (INETFRAGS_HASHSZ - 1);
}

unsigned int ip4_hashfn(inet_frag_queue *q)
{
	ipq *qp = container_of(q, ipq, q);
	return ipqhashfn(qp->id, qp->saddr, qp->daddr, qp->protocol);
}

int ip4_frag_match(inet_frag_queue *q, void *a)
{
	ipq *qp = container_of(q, ipq, q);
	ip4_create_arg *arg = (ip4_create_arg *)a;
	return qp->id == arg->iph->id && qp->saddr == arg->iph->saddr && qp->daddr == arg->iph->daddr &&
	       qp->protocol == arg->iph->protocol && qp->user == arg->user;
}

void ip4_frag_init(inet_frag_queue *q, void *a)
{
	ipq *qp = container_of(q, ipq, q);
	ip4_create_arg *arg = (ip4_create_arg *)a;
	qp->protocol = arg->iph->protocol;
	qp->id = arg->iph->id;
	qp->saddr = arg->iph->saddr;
	qp->daddr = arg->iph->daddr;
	qp->user = arg->user;
	qp->peer = sysctl_ipfrag_max_dist ? inet_getpeer(arg->iph->saddr, 1) : nullptr;
}

void ip4_frag_free(inet_frag_queue *q)
{
	ipq *qp = container_of(q, ipq, q);
	if (qp->peer)
		inet_putpeer(qp->peer);
}

void frag_kfree_skb(netns_frags *nf, sk_buff *skb)
{
	__atomic_sub_fetch(&nf->mem.counter, (int)skb->truesize, __ATOMIC_SEQ_CST);
	kfree_skb(skb);
}

void ipq_put(ipq *qp) { inet_frag_put(&qp->q, &ip4_frags); }
void ipq_kill(ipq *qp) { inet_frag_kill(&qp->q, &ip4_frags); }

// Pulls len bytes off the front, making them linear first; none when the buffer is shorter.
unsigned char *frag_pull(sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	if (len > skb_headlen(skb) && !__pskb_pull_tail(skb, (int)(len - skb_headlen(skb))))
		return nullptr;
	skb->len -= len;
	return skb->data += len;
}

// Trims to len bytes; a complete checksum no longer covers what is left.
int frag_trim_rcsum(sk_buff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	return pskb_trim(skb, len);
}

void checksum_unknown(sk_buff *skb)
{
	if (skb->ip_summed != CHECKSUM_UNNECESSARY)
		skb->ip_summed = CHECKSUM_NONE;
}

void ip_evictor(net *net)
{
	int evicted = inet_frag_evictor(&net->ipv4.frags, &ip4_frags);
	if (evicted)
		IP_ADD_STATS_BH(net, IPSTATS_MIB_REASMFAILS, evicted);
}

// The queue timer: the datagram did not complete in time.
void ip_expire(unsigned long arg)
{
	ipq *qp = (ipq *)arg;
	net *net = net_of(qp->q.net);
	exec_env_guard env(qp->q.owner_ve, "ip_expire", "q->owner_ve", "old_ve");

	spin_lock(&qp->q.lock);
	if (!(qp->q.last_in & INET_FRAG_COMPLETE)) {
		ipq_kill(qp);
		IP_INC_STATS_BH(net, IPSTATS_MIB_REASMTIMEOUT);
		IP_INC_STATS_BH(net, IPSTATS_MIB_REASMFAILS);
		if ((qp->q.last_in & INET_FRAG_FIRST_IN) && qp->q.fragments) {
			sk_buff *head = qp->q.fragments;
			head->dev = dev_get_by_index(net, qp->iif);
			if (head->dev) {
				icmp_send(head, ICMP_TIME_EXCEEDED, ICMP_EXC_FRAGTIME, 0);
				dev_put(head->dev);
				head->dev = nullptr;
			}
		}
	}
	spin_unlock(&qp->q.lock);
	ipq_put(qp);
}

ipq *ip_find(net *net, iphdr *iph, u32 user)
{
	ip4_create_arg arg = {iph, user};
	read_lock(&ip4_frags.lock);
	unsigned int hash = ipqhashfn(iph->id, iph->saddr, iph->daddr, iph->protocol);
	inet_frag_queue *q = inet_frag_find(&net->ipv4.frags, &ip4_frags, &arg, hash);
	if (!q) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_ERR "ip_frag_create: no memory left !\n");
		return nullptr;
	}
	return container_of(q, ipq, q);
}

// Whether more than ipfrag_max_dist fragments from this source came since the queue last took one.
bool ip_frag_too_far(ipq *qp)
{
	inet_peer *peer = qp->peer;
	unsigned int max = (unsigned int)sysctl_ipfrag_max_dist;
	if (!peer || !max)
		return false;
	unsigned int start = qp->rid;
	unsigned int end = (unsigned int)__atomic_add_fetch(&peer->rid.counter, 1, __ATOMIC_SEQ_CST);
	qp->rid = end;
	bool rc = qp->q.fragments && end - start > max;
	if (rc)
		IP_INC_STATS_BH(net_of(qp->q.net), IPSTATS_MIB_REASMFAILS);
	return rc;
}

int ip_frag_reinit(ipq *qp)
{
	if (!mod_timer(&qp->q.timer, jiffies + (unsigned long)qp->q.net->timeout)) {
		// It had fired: the new arming holds a reference the kill drops.
		__atomic_add_fetch(&qp->q.refcnt.counter, 1, __ATOMIC_SEQ_CST);
		return -ETIMEDOUT;
	}
	for (sk_buff *fp = qp->q.fragments; fp;) {
		sk_buff *xp = fp->next;
		frag_kfree_skb(qp->q.net, fp);
		fp = xp;
	}
	qp->q.last_in = 0;
	qp->q.len = 0;
	qp->q.meat = 0;
	qp->q.fragments = nullptr;
	qp->iif = 0;
	return 0;
}

// Glues the complete queue into one buffer headed by the fragment just added (prev's next).
int ip_frag_reasm(ipq *qp, sk_buff *prev, net_device *dev)
{
	net *net = net_of(qp->q.net);
	sk_buff *head = qp->q.fragments;
	int err;

	ipq_kill(qp);

	if (prev) {
		// The caller's buffer takes the head's place and contents; a clone stands in for it.
		head = prev->next;
		sk_buff *fp = skb_clone(head, GFP_ATOMIC);
		if (!fp)
			goto out_nomem;
		fp->next = head->next;
		prev->next = fp;
		skb_morph(head, qp->q.fragments);
		head->next = qp->q.fragments->next;
		kfree_skb(qp->q.fragments);
		qp->q.fragments = head;
	}

	WARN_ON(head == nullptr);
	WARN_ON(FRAG_CB(head)->offset != 0);

	{
		unsigned int len = ip_hdrlen(head) + (unsigned int)qp->q.len;
		err = -E2BIG;
		if (len > 65535)
			goto out_oversize;

		if (skb_cloned(head) && pskb_expand_head(head, 0, 0, GFP_ATOMIC))
			goto out_nomem;

		// A head that already has a fragment list hands it to a new buffer after it.
		if (skb_shinfo(head)->frag_list) {
			sk_buff *clone = alloc_skb(0, GFP_ATOMIC);
			if (!clone)
				goto out_nomem;
			clone->next = head->next;
			head->next = clone;
			skb_shinfo(clone)->frag_list = skb_shinfo(head)->frag_list;
			skb_shinfo(head)->frag_list = nullptr;
			unsigned int plen = 0;
			for (int i = 0; i < skb_shinfo(head)->nr_frags; i++)
				plen += skb_shinfo(head)->frags[i].size;
			clone->len = clone->data_len = head->data_len - plen;
			head->data_len -= clone->len;
			head->len -= clone->len;
			clone->csum = 0;
			clone->ip_summed = head->ip_summed;
			clone->owner_env = head->owner_env;
			__atomic_add_fetch(&qp->q.net->mem.counter, (int)clone->truesize, __ATOMIC_SEQ_CST);
		}

		skb_shinfo(head)->frag_list = head->next;
		skb_push(head, (unsigned int)(head->data - head->network_header));
		__atomic_sub_fetch(&qp->q.net->mem.counter, (int)head->truesize, __ATOMIC_SEQ_CST);

		for (sk_buff *fp = head->next; fp; fp = fp->next) {
			head->data_len += fp->len;
			head->len += fp->len;
			if (head->ip_summed != fp->ip_summed)
				head->ip_summed = CHECKSUM_NONE;
			else if (head->ip_summed == CHECKSUM_COMPLETE)
				head->csum = csum_add(head->csum, fp->csum);
			head->truesize += fp->truesize;
			__atomic_sub_fetch(&qp->q.net->mem.counter, (int)fp->truesize, __ATOMIC_SEQ_CST);
		}

		head->next = nullptr;
		head->dev = dev;
		head->tstamp = qp->q.stamp;
		iphdr *iph = ip_hdr(head);
		iph->frag_off = 0;
		iph->tot_len = htons((u16)len);
		IP_INC_STATS_BH(net, IPSTATS_MIB_REASMOKS);
		qp->q.fragments = nullptr;
		return 0;
	}

out_nomem:
	if (net_msg_warn && net_ratelimit())
		printk(KERN_ERR "IP: queue_glue: no memory for gluing queue %p\n", qp);
	err = -ENOMEM;
	goto out_fail;
out_oversize:
	if (net_ratelimit())
		printk(KERN_INFO "Oversized IP packet from %pI4.\n", &qp->saddr);
out_fail:
	IP_INC_STATS_BH(net, IPSTATS_MIB_REASMFAILS);
	return err;
}

// Adds skb to the queue: 0 once the datagram is whole, else an error (skb consumed).
int ip_frag_queue(ipq *qp, sk_buff *skb)
{
	int err = -ENOENT;
	sk_buff *prev, *next;
	int flags, offset, end;
	unsigned int ihl;
	net_device *dev;

	if (qp->q.last_in & INET_FRAG_COMPLETE)
		goto err;

	if (!(IPCB(skb)->flags & IPSKB_FRAG_COMPLETE) && ip_frag_too_far(qp)) {
		err = ip_frag_reinit(qp);
		if (err) {
			ipq_kill(qp);
			goto err;
		}
	}

	offset = ntohs(ip_hdr(skb)->frag_off);
	flags = offset & ~IP_OFFSET;
	offset &= IP_OFFSET;
	offset <<= 3;
	ihl = ip_hdrlen(skb);
	end = offset + (int)skb->len - (int)ihl;

	err = -EINVAL;
	if ((flags & IP_MF) == 0) {
		// The last fragment fixes the length, once.
		if (end < qp->q.len || ((qp->q.last_in & INET_FRAG_LAST_IN) && end != qp->q.len))
			goto err;
		qp->q.last_in |= INET_FRAG_LAST_IN;
		qp->q.len = end;
	} else {
		if (end & 7) {
			end &= ~7;
			checksum_unknown(skb);
		}
		if (end > qp->q.len) {
			if (qp->q.last_in & INET_FRAG_LAST_IN)
				goto err;
			qp->q.len = end;
		}
	}
	if (end == offset)
		goto err;

	err = -ENOMEM;
	if (!frag_pull(skb, ihl))
		goto err;
	err = frag_trim_rcsum(skb, (unsigned int)(end - offset));
	if (err)
		goto err;

	prev = nullptr;
	for (next = qp->q.fragments; next; next = next->next) {
		if (FRAG_CB(next)->offset >= offset)
			break;
		prev = next;
	}

	if (prev) {
		int i = FRAG_CB(prev)->offset + (int)prev->len - offset;
		if (i > 0) {
			offset += i;
			err = -EINVAL;
			if (end <= offset)
				goto err;
			err = -ENOMEM;
			if (!frag_pull(skb, (unsigned int)i))
				goto err;
			checksum_unknown(skb);
		}
	}

	err = -ENOMEM;
	while (next && FRAG_CB(next)->offset < end) {
		int i = end - FRAG_CB(next)->offset;
		if (i < (int)next->len) {
			// The new data wins: the next fragment loses its head.
			if (!frag_pull(next, (unsigned int)i))
				goto err;
			FRAG_CB(next)->offset += i;
			qp->q.meat -= i;
			checksum_unknown(next);
			break;
		}
		sk_buff *free_it = next;
		next = next->next;
		if (prev)
			prev->next = next;
		else
			qp->q.fragments = next;
		qp->q.meat -= (int)free_it->len;
		frag_kfree_skb(qp->q.net, free_it);
	}

	FRAG_CB(skb)->offset = offset;
	skb->next = next;
	if (prev)
		prev->next = skb;
	else
		qp->q.fragments = skb;

	dev = skb->dev;
	if (dev) {
		qp->iif = dev->ifindex;
		skb->dev = nullptr;
	}
	qp->q.stamp = skb->tstamp;
	qp->q.meat += (int)skb->len;
	__atomic_add_fetch(&qp->q.net->mem.counter, (int)skb->truesize, __ATOMIC_SEQ_CST);
	if (offset == 0)
		qp->q.last_in |= INET_FRAG_FIRST_IN;

	if (qp->q.last_in == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) && qp->q.meat == qp->q.len)
		return ip_frag_reasm(qp, prev, dev);

	write_lock(&ip4_frags.lock);
	list_move_tail(&qp->q.lru_list, &qp->q.net->lru_list);
	write_unlock(&ip4_frags.lock);
	return -EINPROGRESS;

err:
	kfree_skb(skb);
	return err;
}

int zero;

ctl_table ip4_frags_ns_ctl_table[] = {
	{0, "ipfrag_high_thresh", &init_net.ipv4.frags.high_thresh, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	{0, "ipfrag_low_thresh", &init_net.ipv4.frags.low_thresh, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	{0, "ipfrag_time", &init_net.ipv4.frags.timeout, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{},
};

ctl_table ip4_frags_ctl_table[] = {
	{0, "ipfrag_secret_interval", &ip4_frags.secret_interval, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{0, "ipfrag_max_dist", &sysctl_ipfrag_max_dist, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_minmax, nullptr, &zero, nullptr},
	{},
};

const ctl_path frags_ctl_path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {}};

int ip4_frags_ns_ctl_register(net *net)
{
	ctl_table *table = ip4_frags_ns_ctl_table;
	if (net != &init_net) {
		table = (ctl_table *)kmemdup(table, sizeof(ip4_frags_ns_ctl_table), GFP_KERNEL);
		if (!table)
			return -ENOMEM;
		table[0].data = &net->ipv4.frags.high_thresh;
		table[1].data = &net->ipv4.frags.low_thresh;
		table[2].data = &net->ipv4.frags.timeout;
	}
	net->ipv4.frags_hdr = register_net_sysctl_table(net, frags_ctl_path, table);
	if (!net->ipv4.frags_hdr) {
		if (table != ip4_frags_ns_ctl_table)
			kfree(table);
		return -ENOMEM;
	}
	return 0;
}

void ip4_frags_ns_ctl_unregister(net *net)
{
	ctl_table *table = net->ipv4.frags_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv4.frags_hdr);
	if (table != ip4_frags_ns_ctl_table)
		kfree(table);
}

int ipv4_frags_init_net(net *net)
{
	// Thresholds in bytes of queues and buffers; the timeout in jiffies.
	net->ipv4.frags.high_thresh = 256 * 1024;
	net->ipv4.frags.low_thresh = 192 * 1024;
	net->ipv4.frags.timeout = 30 * HZ;
	inet_frags_init_net(&net->ipv4.frags);
	return ip4_frags_ns_ctl_register(net);
}

void ipv4_frags_exit_net(net *net)
{
	ip4_frags_ns_ctl_unregister(net);
	inet_frags_exit_net(&net->ipv4.frags, &ip4_frags);
}

pernet_operations ip4_frags_ops = {
	.list = {},
	.init = ipv4_frags_init_net,
	.exit = ipv4_frags_exit_net,
};

}  // namespace

int ip_frag_nqueues(net *net) { return net->ipv4.frags.nqueues; }

int ip_frag_mem(net *net) { return __atomic_load_n(&net->ipv4.frags.mem.counter, __ATOMIC_RELAXED); }

int ip_defrag(sk_buff *skb, u32 user)
{
	net_device *dev = skb->dev ? skb->dev : (skb_dst(skb) ? skb_dst(skb)->dev : nullptr);
	net *net = dev ? dev_net(dev) : &init_net;

	IP_INC_STATS_BH(net, IPSTATS_MIB_REASMREQDS);

	if (__atomic_load_n(&net->ipv4.frags.mem.counter, __ATOMIC_SEQ_CST) > net->ipv4.frags.high_thresh)
		ip_evictor(net);

	// A header the receive path would have refused never reaches a queue.
	if (!pskb_may_pull(skb, sizeof(iphdr)) || ip_hdr(skb)->ihl < 5 || skb->len < ip_hdrlen(skb) ||
	    skb->data != skb->network_header) {
		IP_INC_STATS_BH(net, IPSTATS_MIB_REASMFAILS);
		kfree_skb(skb);
		return -EINVAL;
	}

	ipq *qp = ip_find(net, ip_hdr(skb), user);
	if (qp) {
		spin_lock(&qp->q.lock);
		int ret = ip_frag_queue(qp, skb);
		spin_unlock(&qp->q.lock);
		ipq_put(qp);
		return ret;
	}
	IP_INC_STATS_BH(net, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return -ENOMEM;
}

void ipfrag_init(void)
{
	register_net_sysctl_rotable(frags_ctl_path, ip4_frags_ctl_table);
	register_pernet_subsys(&ip4_frags_ops);
	ip4_frags.hashfn = ip4_hashfn;
	ip4_frags.constructor = ip4_frag_init;
	ip4_frags.destructor = ip4_frag_free;
	ip4_frags.skb_free = nullptr;
	ip4_frags.qsize = sizeof(ipq);
	ip4_frags.match = ip4_frag_match;
	ip4_frags.frag_expire = ip_expire;
	ip4_frags.secret_interval = 10 * 60 * HZ;
	inet_frags_init(&ip4_frags);
}
