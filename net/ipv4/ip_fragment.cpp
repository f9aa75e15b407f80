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

// Collects IPv4 fragments until a datagram is whole. ip_defrag is the way in: it evicts queues
// over budget, checks the header, finds or creates a queue and runs ip_frag_queue under that
// queue's lock, which ends in ip_frag_reasm once no gap is left. The generic inet_frag code works
// on the queues and calls back through the hooks that ipfrag_init installs in ip4_frags. That
// table is shared by the namespaces, while limits and counters sit in each namespace's ipv4.frags.
int sysctl_ipfrag_max_dist = 64;

namespace {

// A queued fragment's offset, after the IP control block.
struct ipfrag_skb_cb {
	// Stays first so that IPCB(skb) and this struct see the same bytes; ipfrag_init passes the
	// position of offset to the generic code as cb_offset.
	inet_skb_parm h;
	int offset;
};
static_assert(sizeof(ipfrag_skb_cb) <= sizeof(sk_buff::cb));

struct ipq {
	// The hooks receive a pointer to this member and get back to the ipq with container_of.
	inet_frag_queue q;
	u32 user;
	__be32 saddr;
	__be32 daddr;
	__be16 id;
	u8 protocol;
	// Index of the input interface, kept instead of a device pointer; the timeout looks the device
	// up again, as it may have gone by then.
	int iif;
	// The peer's fragment count when this queue last took a fragment; compared in ip_frag_too_far.
	unsigned int rid;
	// Null when the distance check was off at creation; otherwise a reference that ip4_frag_free
	// drops.
	inet_peer *peer;
};

// Lookup key for ip4_frag_match and ip4_frag_init. It borrows the header of the skb in hand, so it
// must not outlive ip_find.
struct ip4_create_arg {
	iphdr *iph;
	u32 user;
};

inet_frags ip4_frags;

net *net_of(netns_frags *nf) { return container_of(nf, net, ipv4.frags); }

unsigned int ipqhashfn(__be16 id, __be32 saddr, __be32 daddr, u8 prot)
{
	// The id fills the high 16 bits and the protocol the low ones, so the two cannot overlap. The
	// user is left out of the hash, so queues that differ just in user share a bucket and
	// ip4_frag_match tells them apart. The mask needs a power-of-two table size.
	return jhash_3words(((u32)id << 16) | prot, (u32)saddr, (u32)daddr, ip4_frags.rnd) &
	       (INETFRAGS_HASHSZ - 1);
}

// Must give the same value as the hash in ip_find, or a queue rehashed through this hook could not
// be found again.
unsigned int ip4_hashfn(inet_frag_queue *q)
{
	ipq *qp = container_of(q, ipq, q);
	return ipqhashfn(qp->id, qp->saddr, qp->daddr, qp->protocol);
}

int ip4_frag_match(inet_frag_queue *q, void *a)
{
	ipq *qp = container_of(q, ipq, q);
	ip4_create_arg *arg = (ip4_create_arg *)a;
	// Comparing the user keeps callers apart: fragments taken for router-alert sockets do not mix
	// with those taken for local delivery, even for the same datagram.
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
	// A queue created while the sysctl is 0 has no peer and stays exempt from the distance check,
	// even if the sysctl is raised later.
	qp->peer = sysctl_ipfrag_max_dist ? inet_getpeer(arg->iph->saddr, 1) : nullptr;
}

void ip4_frag_free(inet_frag_queue *q)
{
	ipq *qp = container_of(q, ipq, q);
	if (qp->peer)
		inet_putpeer(qp->peer);
}

void ipq_put(ipq *qp) { inet_frag_put(&qp->q, &ip4_frags); }
void ipq_kill(ipq *qp) { inet_frag_kill(&qp->q, &ip4_frags); }

// The datagram did not complete in time.
void ip_frag_timed_out(inet_frag_queue *q)
{
	ipq *qp = container_of(q, ipq, q);
	net *net = net_of(q->net);
	IP_INC_STATS_BH(net, IPSTATS_MIB_REASMTIMEOUT);
	IP_INC_STATS_BH(net, IPSTATS_MIB_REASMFAILS);
	// Without the first fragment there is no transport header to quote in the ICMP error, so the
	// sender is told nothing.
	if ((q->last_in & INET_FRAG_FIRST_IN) && q->fragments) {
		sk_buff *head = q->fragments;
		// Takes a device reference for icmp_send, dropped right after; the pointer is cleared so
		// that the queued buffer does not keep a device it holds no reference to.
		head->dev = dev_get_by_index(net, qp->iif);
		if (head->dev) {
			icmp_send(head, ICMP_TIME_EXCEEDED, ICMP_EXC_FRAGTIME, 0);
			dev_put(head->dev);
			head->dev = nullptr;
		}
	}
}

void ip_expire(unsigned long arg)
{
	inet_frag_expire(&((ipq *)arg)->q, &ip4_frags, "ip_expire", "q->owner_ve", ip_frag_timed_out);
}

ipq *ip_find(net *net, iphdr *iph, u32 user)
{
	ip4_create_arg arg = {iph, user};
	read_lock(&ip4_frags.lock);
	// Hashed under the lock because the result depends on ip4_frags.rnd, which belongs to the
	// shared table.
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
	// Unsigned arithmetic keeps the distance right when the counter wraps. With a limit of 64 and
	// rid 100, an arrival that brings the counter to 164 is accepted (64), while 165 is too far
	// (65).
	unsigned int start = qp->rid;
	unsigned int end = (unsigned int)__atomic_add_fetch(&peer->rid.counter, 1, __ATOMIC_SEQ_CST);
	qp->rid = end;
	// An empty queue has nothing stale to mix with, which also covers a new queue whose rid has
	// not been set yet.
	bool rc = qp->q.fragments && end - start > max;
	if (rc)
		IP_INC_STATS_BH(net_of(qp->q.net), IPSTATS_MIB_REASMFAILS);
	return rc;
}

// Empties the queue for a new datagram that reuses the id, and restarts its full timeout. The
// caller must hold the queue lock.
int ip_frag_reinit(ipq *qp)
{
	if (!mod_timer(&qp->q.timer, jiffies + (unsigned long)qp->q.net->timeout)) {
		// It had fired: the new arming holds a reference the kill drops.
		__atomic_add_fetch(&qp->q.refcnt.counter, 1, __ATOMIC_SEQ_CST);
		return -ETIMEDOUT;
	}
	for (sk_buff *fp = qp->q.fragments; fp;) {
		sk_buff *xp = fp->next;
		inet_frag_free_skb(qp->q.net, fp);
		fp = xp;
	}
	// Flags, length and byte count go back together with the list; a leftover value would let the
	// new datagram look complete too early.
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
	unsigned int len;
	int err;

	// Killed before gluing, so the queue is out of use whether gluing succeeds or fails; the
	// reference taken in ip_find keeps qp valid until ipq_put.
	ipq_kill(qp);

	sk_buff *head = inet_frag_reasm_head(&qp->q, &ip4_frags, prev);
	if (!head)
		goto out_nomem;

	// The header counts towards the 16-bit total: 20 + 65515 = 65535 still fits, one byte more is
	// refused. The check also makes the u16 cast below lossless.
	len = ip_hdrlen(head) + (unsigned int)qp->q.len;
	err = -E2BIG;
	if (len > 65535)
		goto out_oversize;

	if (inet_frag_reasm_unshare(&qp->q, head))
		goto out_nomem;
	inet_frag_reasm_chain(&qp->q, head, dev);

	// Clears the offset and the more-fragments bit, so later tests for fragments see a whole
	// datagram.
	ip_hdr(head)->frag_off = 0;
	ip_hdr(head)->tot_len = htons((u16)len);
	IP_INC_STATS_BH(net, IPSTATS_MIB_REASMOKS);
	return 0;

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
	sk_buff *prev;
	int flags, offset, end;
	unsigned int ihl;
	net_device *dev;

	// A finished queue can still be reached through a reference taken earlier; it accepts no more
	// data.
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
	// The field counts units of 8 bytes: 185 becomes byte 1480. With a 1500-byte packet and a
	// 20-byte header, end is 1480 + 1500 - 20 = 2960.
	offset <<= 3;
	ihl = ip_hdrlen(skb);
	end = offset + (int)skb->len - (int)ihl;

	// Fragments other than the last must end on an 8-byte boundary, since the next offset cannot
	// express anything else. An end of 1001 is cut to 1000, and a checksum over the old length no
	// longer holds.
	if ((flags & IP_MF) && (end & 7)) {
		end &= ~7;
		inet_frag_csum_unknown(skb);
	}
	err = inet_frag_set_end(&qp->q, offset, end, !(flags & IP_MF));
	if (err)
		goto err;

	err = -ENOMEM;
	// Leaves just the payload in the data area; the header stays reachable through network_header,
	// which reassembly uses.
	if (!inet_frag_pull(skb, ihl))
		goto err;
	err = inet_frag_trim_rcsum(skb, (unsigned int)(end - offset));
	if (err)
		goto err;

	// Read before the skb joins the queue, because the glued datagram needs the device of the
	// completing fragment.
	dev = skb->dev;
	err = inet_frag_insert(&qp->q, &ip4_frags, skb, offset, end, &qp->iif, &prev);
	if (err)
		goto err;

	// Returns directly, past the kfree_skb below: from here on the skb belongs to the queue.
	if (inet_frag_whole(&qp->q))
		return ip_frag_reasm(qp, prev, dev);

	inet_frag_lru_move(&qp->q, &ip4_frags);
	return -EINPROGRESS;

err:
	kfree_skb(skb);
	return err;
}

// Lower bound for ipfrag_max_dist; the value 0 itself turns the distance check off.
int zero;

// The entries point at init_net's fields; registration is given the namespace's own frags along
// with this table.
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
	net->ipv4.frags_hdr = inet_frags_ns_sysctl_register(net, &net->ipv4.frags, frags_ctl_path,
							    ip4_frags_ns_ctl_table, sizeof(ip4_frags_ns_ctl_table));
	return net->ipv4.frags_hdr ? 0 : -ENOMEM;
}

void ip4_frags_ns_ctl_unregister(net *net)
{
	inet_frags_ns_sysctl_unregister(net->ipv4.frags_hdr, ip4_frags_ns_ctl_table);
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
	// The sysctl files go first, so nobody can write the limits while the queues are torn down.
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

// A relaxed load is enough for a snapshot of the counter; it orders nothing else.
int ip_frag_mem(net *net) { return __atomic_load_n(&net->ipv4.frags.mem.counter, __ATOMIC_RELAXED); }

// Returns 0 when skb now holds the whole datagram. On any other value the skb is queued or freed,
// and the caller must not touch it.
int ip_defrag(sk_buff *skb, u32 user)
{
	// A packet without a device falls back to its route's device, and without either it is
	// accounted to init_net.
	net_device *dev = skb->dev ? skb->dev : (skb_dst(skb) ? skb_dst(skb)->dev : nullptr);
	net *net = dev ? dev_net(dev) : &init_net;

	IP_INC_STATS_BH(net, IPSTATS_MIB_REASMREQDS);

	if (int evicted = inet_frag_evict_over_budget(&net->ipv4.frags, &ip4_frags))
		IP_ADD_STATS_BH(net, IPSTATS_MIB_REASMFAILS, evicted);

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
		// Unlock comes before the put, since the put may free the queue along with its lock.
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
	ip4_frags.cb_offset = offsetof(ipfrag_skb_cb, offset);
	inet_frags_init(&ip4_frags);
}
