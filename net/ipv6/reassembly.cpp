// IPv6 reassembly: the next-header handler of the fragment header. Pieces are queued per
// (identification, source, destination) in offset order on the shared fragment queues, newer
// data winning over overlaps; the whole datagram continues at the header that followed the
// fragment header. Incomplete queues expire in their owner's container.
#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/inet_frag.h>
#include <quorv/init.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/jhash.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock_sysctl.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

namespace {

// A queued piece's offset, after the IPv6 control block.
struct ip6frag_skb_cb {
	inet6_skb_parm h;
	int offset;
};
static_assert(sizeof(ip6frag_skb_cb) <= sizeof(sk_buff::cb));
ip6frag_skb_cb *FRAG6_CB(sk_buff *skb) { return (ip6frag_skb_cb *)skb->cb; }

constexpr u32 IP6_DEFRAG_LOCAL_DELIVER = 0;

struct frag_queue {
	inet_frag_queue q;
	__be32 id;
	u32 user;
	in6_addr saddr;
	in6_addr daddr;
	int iif;
	unsigned int csum;
	u16 nhoffset;
};

struct ip6_create_arg {
	__be32 id;
	u32 user;
	const in6_addr *src;
	const in6_addr *dst;
};

inet_frags ip6_frags;

net *net_of(netns_frags *nf) { return container_of(nf, net, ipv6.frags); }

// The lookup2 mixing step over both addresses and the identification.
unsigned int inet6_hash_frag(__be32 id, const in6_addr *saddr, const in6_addr *daddr, u32 rnd)
{
	u32 a = (u32)saddr->s6_addr32[0] + 0x9E3779B9, b = (u32)saddr->s6_addr32[1] + 0x9E3779B9;
	u32 c = (u32)saddr->s6_addr32[2] + rnd;
	__jhash_mix(a, b, c);
	a += (u32)saddr->s6_addr32[3];
	b += (u32)daddr->s6_addr32[0];
	c += (u32)daddr->s6_addr32[1];
	__jhash_mix(a, b, c);
	a += (u32)daddr->s6_addr32[2];
	b += (u32)daddr->s6_addr32[3];
	c += (u32)id;
	__jhash_mix(a, b, c);
	return c & (INETFRAGS_HASHSZ - 1);
}

unsigned int ip6_hashfn(inet_frag_queue *q)
{
	frag_queue *fq = container_of(q, frag_queue, q);
	return inet6_hash_frag(fq->id, &fq->saddr, &fq->daddr, ip6_frags.rnd);
}

int ip6_frag_match(inet_frag_queue *q, void *a)
{
	frag_queue *fq = container_of(q, frag_queue, q);
	auto *arg = (ip6_create_arg *)a;
	return fq->id == arg->id && fq->user == arg->user && ipv6_addr_equal(&fq->saddr, arg->src) &&
	       ipv6_addr_equal(&fq->daddr, arg->dst);
}

void ip6_frag_init(inet_frag_queue *q, void *a)
{
	frag_queue *fq = container_of(q, frag_queue, q);
	auto *arg = (ip6_create_arg *)a;
	fq->id = arg->id;
	fq->user = arg->user;
	fq->saddr = *arg->src;
	fq->daddr = *arg->dst;
}

void fq_put(frag_queue *fq) { inet_frag_put(&fq->q, &ip6_frags); }
void fq_kill(frag_queue *fq) { inet_frag_kill(&fq->q, &ip6_frags); }

void frag_kfree_skb(netns_frags *nf, sk_buff *skb)
{
	__atomic_sub_fetch(&nf->mem.counter, (int)skb->truesize, __ATOMIC_SEQ_CST);
	kfree_skb(skb);
}

void checksum_unknown(sk_buff *skb)
{
	if (skb->ip_summed != CHECKSUM_UNNECESSARY)
		skb->ip_summed = CHECKSUM_NONE;
}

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

void count(net *net, inet6_dev *idev, int field) { IP6_INC_STATS_BH(net, idev, field); }

inet6_dev *idev_of(net_device *dev) { return dev ? __in6_dev_get(dev) : nullptr; }

void ip6_frag_expire(unsigned long data)
{
	frag_queue *fq = (frag_queue *)data;
	net *net = net_of(fq->q.net);
	exec_env_guard env(fq->q.owner_ve, "ip6_frag_expire", "fq->q.owner_ve", "old_ve");

	spin_lock(&fq->q.lock);
	if (!(fq->q.last_in & INET_FRAG_COMPLETE)) {
		fq_kill(fq);
		if (net_device *dev = dev_get_by_index(net, fq->iif)) {
			inet6_dev *idev = idev_of(dev);
			count(net, idev, IPSTATS_MIB_REASMTIMEOUT);
			count(net, idev, IPSTATS_MIB_REASMFAILS);
			// Only a datagram whose first piece came is worth telling the sender about.
			if ((fq->q.last_in & INET_FRAG_FIRST_IN) && fq->q.fragments) {
				sk_buff *head = fq->q.fragments;
				head->dev = dev;
				icmpv6_send(head, ICMPV6_TIME_EXCEED, ICMPV6_EXC_FRAGTIME, 0, dev);
				head->dev = nullptr;
			}
			dev_put(dev);
		}
	}
	spin_unlock(&fq->q.lock);
	fq_put(fq);
}

frag_queue *fq_find(net *net, __be32 id, const in6_addr *src, const in6_addr *dst)
{
	ip6_create_arg arg = {id, IP6_DEFRAG_LOCAL_DELIVER, src, dst};
	read_lock(&ip6_frags.lock);
	unsigned int hash = inet6_hash_frag(id, src, dst, ip6_frags.rnd);
	inet_frag_queue *q = inet_frag_find(&net->ipv6.frags, &ip6_frags, &arg, hash);
	return q ? container_of(q, frag_queue, q) : nullptr;
}

int ip6_frag_reasm(frag_queue *fq, sk_buff *prev, net_device *dev)
{
	net *net = net_of(fq->q.net);
	sk_buff *head = fq->q.fragments;
	unsigned int nhoff;
	int payload_len;

	fq_kill(fq);

	if (prev) {
		// The caller's buffer becomes the head; a clone stands in its place in the list.
		head = prev->next;
		sk_buff *fp = skb_clone(head, GFP_ATOMIC);
		if (!fp)
			goto out_oom;
		fp->next = head->next;
		prev->next = fp;
		skb_morph(head, fq->q.fragments);
		head->next = fq->q.fragments->next;
		kfree_skb(fq->q.fragments);
		fq->q.fragments = head;
	}
	WARN_ON(head == nullptr);
	WARN_ON(FRAG6_CB(head)->offset != 0);

	payload_len = (int)(head->data - head->network_header) - (int)sizeof(ipv6hdr) + fq->q.len -
		      (int)sizeof(frag_hdr);
	if (payload_len > IPV6_MAXPLEN)
		goto out_oversize;

	if (skb_cloned(head) && pskb_expand_head(head, 0, 0, GFP_ATOMIC))
		goto out_oom;

	if (skb_shinfo(head)->frag_list) {
		sk_buff *clone = alloc_skb(0, GFP_ATOMIC);
		if (!clone)
			goto out_oom;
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
		__atomic_add_fetch(&fq->q.net->mem.counter, (int)clone->truesize, __ATOMIC_SEQ_CST);
	}

	// Take the fragment header out: the headers before it move 8 bytes up.
	nhoff = fq->nhoffset;
	head->network_header[nhoff] = (head->data - sizeof(frag_hdr))[0];
	memmove(head->head + sizeof(frag_hdr), head->head,
		(size_t)(head->data - head->head) - sizeof(frag_hdr));
	if (head->mac_header)
		head->mac_header += sizeof(frag_hdr);
	head->network_header += sizeof(frag_hdr);

	skb_shinfo(head)->frag_list = head->next;
	head->transport_header = head->data;
	skb_push(head, (unsigned int)(head->data - head->network_header));
	__atomic_sub_fetch(&fq->q.net->mem.counter, (int)head->truesize, __ATOMIC_SEQ_CST);

	for (sk_buff *fp = head->next; fp; fp = fp->next) {
		head->data_len += fp->len;
		head->len += fp->len;
		if (head->ip_summed != fp->ip_summed)
			head->ip_summed = CHECKSUM_NONE;
		else if (head->ip_summed == CHECKSUM_COMPLETE)
			head->csum = csum_add(head->csum, fp->csum);
		head->truesize += fp->truesize;
		__atomic_sub_fetch(&fq->q.net->mem.counter, (int)fp->truesize, __ATOMIC_SEQ_CST);
	}

	head->next = nullptr;
	head->dev = dev;
	head->tstamp = fq->q.stamp;
	ipv6_hdr(head)->payload_len = htons((u16)payload_len);
	IP6CB(head)->nhoff = nhoff;
	if (head->ip_summed == CHECKSUM_COMPLETE)
		head->csum = csum_partial(head->network_header,
					  (int)(head->transport_header - head->network_header), head->csum);
	count(net, idev_of(dev), IPSTATS_MIB_REASMOKS);
	fq->q.fragments = nullptr;
	return 1;

out_oversize:
	if (net_ratelimit())
		printk(KERN_DEBUG "ip6_frag_reasm: payload len = %d\n", payload_len);
	goto out_fail;
out_oom:
	if (net_ratelimit())
		printk(KERN_DEBUG "ip6_frag_reasm: no memory for reassembly\n");
out_fail:
	count(net, idev_of(dev), IPSTATS_MIB_REASMFAILS);
	return -1;
}

// Adds a piece: 1 once the datagram is whole (it is then skb), else -1 (skb consumed).
int ip6_frag_queue(frag_queue *fq, sk_buff *skb, const frag_hdr *fhdr, int nhoff)
{
	net *net = net_of(fq->q.net);
	inet6_dev *idev = ip6_dst_idev(skb_dst(skb));
	sk_buff *prev, *next;
	net_device *dev;
	int offset, end;
	int fhoff = (int)((const unsigned char *)fhdr - skb->network_header);

	if (fq->q.last_in & INET_FRAG_COMPLETE)
		goto err;

	offset = ntohs(fhdr->frag_off) & ~0x7;
	end = offset + (int)ntohs(ipv6_hdr(skb)->payload_len) -
	      (int)((const unsigned char *)(fhdr + 1) - (skb->network_header + sizeof(ipv6hdr)));
	if ((unsigned int)end > IPV6_MAXPLEN) {
		count(net, idev, IPSTATS_MIB_INHDRERRORS);
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, fhoff + 2);
		return -1;
	}
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_sub(skb->csum,
				     csum_partial(skb->network_header,
						  (int)((const unsigned char *)(fhdr + 1) - skb->network_header), 0));

	if (!(fhdr->frag_off & htons(IP6_MF))) {
		// The last piece fixes the length, once.
		if (end < fq->q.len || ((fq->q.last_in & INET_FRAG_LAST_IN) && end != fq->q.len))
			goto err;
		fq->q.last_in |= INET_FRAG_LAST_IN;
		fq->q.len = end;
	} else {
		if (end & 0x7) {
			count(net, idev, IPSTATS_MIB_INHDRERRORS);
			icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, 4);
			return -1;
		}
		if (end > fq->q.len) {
			if (fq->q.last_in & INET_FRAG_LAST_IN)
				goto err;
			fq->q.len = end;
		}
	}
	if (end == offset)
		goto err;

	if (!frag_pull(skb, (unsigned int)((const unsigned char *)(fhdr + 1) - skb->data)))
		goto err;
	if ((unsigned int)(end - offset) < skb->len) {
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, (unsigned int)(end - offset)))
			goto err;
	}

	prev = nullptr;
	for (next = fq->q.fragments; next; next = next->next) {
		if (FRAG6_CB(next)->offset >= offset)
			break;
		prev = next;
	}

	if (prev) {
		int i = FRAG6_CB(prev)->offset + (int)prev->len - offset;
		if (i > 0) {
			offset += i;
			if (end <= offset)
				goto err;
			if (!frag_pull(skb, (unsigned int)i))
				goto err;
			checksum_unknown(skb);
		}
	}

	while (next && FRAG6_CB(next)->offset < end) {
		int i = end - FRAG6_CB(next)->offset;
		if (i < (int)next->len) {
			if (!frag_pull(next, (unsigned int)i))
				goto err;
			FRAG6_CB(next)->offset += i;
			fq->q.meat -= i;
			checksum_unknown(next);
			break;
		}
		sk_buff *free_it = next;
		next = next->next;
		if (prev)
			prev->next = next;
		else
			fq->q.fragments = next;
		fq->q.meat -= (int)free_it->len;
		frag_kfree_skb(fq->q.net, free_it);
	}

	FRAG6_CB(skb)->offset = offset;
	skb->next = next;
	if (prev)
		prev->next = skb;
	else
		fq->q.fragments = skb;

	dev = skb->dev;
	if (dev) {
		fq->iif = dev->ifindex;
		skb->dev = nullptr;
	}
	fq->q.stamp = skb->tstamp;
	fq->q.meat += (int)skb->len;
	__atomic_add_fetch(&fq->q.net->mem.counter, (int)skb->truesize, __ATOMIC_SEQ_CST);
	if (offset == 0) {
		fq->nhoffset = (u16)nhoff;
		fq->q.last_in |= INET_FRAG_FIRST_IN;
	}

	if (fq->q.last_in == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) && fq->q.meat == fq->q.len)
		return ip6_frag_reasm(fq, prev, dev);

	write_lock(&ip6_frags.lock);
	list_move_tail(&fq->q.lru_list, &fq->q.net->lru_list);
	write_unlock(&ip6_frags.lock);
	return -1;

err:
	count(net, idev, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return -1;
}

int ipv6_frag_rcv(sk_buff *skb)
{
	net *net = skb_dst(skb) ? dev_net(skb_dst(skb)->dev) : dev_net(skb->dev);
	inet6_dev *idev = ip6_dst_idev(skb_dst(skb));
	int fhoff = (int)(skb->transport_header - skb->network_header);

	count(net, idev, IPSTATS_MIB_REASMREQDS);

	// A jumbogram cannot be fragmented.
	if (!ipv6_hdr(skb)->payload_len ||
	    !pskb_may_pull(skb, (unsigned)(skb->transport_header - skb->data) + sizeof(frag_hdr))) {
		count(net, idev, IPSTATS_MIB_INHDRERRORS);
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, fhoff);
		return -1;
	}
	auto *fhdr = (const frag_hdr *)skb->transport_header;
	if (!(fhdr->frag_off & htons(0xFFF9))) {
		// Offset 0, no more pieces: the datagram is whole already.
		skb->transport_header += sizeof(frag_hdr);
		count(net, idev, IPSTATS_MIB_REASMOKS);
		IP6CB(skb)->nhoff = (u32)fhoff;
		return 1;
	}

	if (__atomic_load_n(&net->ipv6.frags.mem.counter, __ATOMIC_SEQ_CST) > net->ipv6.frags.high_thresh) {
		int evicted = inet_frag_evictor(&net->ipv6.frags, &ip6_frags);
		if (evicted)
			IP6_ADD_STATS_BH(net, idev, IPSTATS_MIB_REASMFAILS, (unsigned long)evicted);
	}

	frag_queue *fq = fq_find(net, fhdr->identification, &ipv6_hdr(skb)->saddr, &ipv6_hdr(skb)->daddr);
	if (fq) {
		int nhoff = (int)IP6CB(skb)->nhoff;
		spin_lock(&fq->q.lock);
		int ret = ip6_frag_queue(fq, skb, fhdr, nhoff);
		spin_unlock(&fq->q.lock);
		fq_put(fq);
		return ret;
	}
	count(net, idev, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return -1;
}

const inet6_protocol frag_protocol = {
	.handler = ipv6_frag_rcv,
	.flags = INET6_PROTO_NOPOLICY,
};

ctl_table ip6_frags_ns_ctl_table[] = {
	{21, "ip6frag_high_thresh", &init_net.ipv6.frags.high_thresh, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	{22, "ip6frag_low_thresh", &init_net.ipv6.frags.low_thresh, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	{23, "ip6frag_time", &init_net.ipv6.frags.timeout, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{},
};

ctl_table ip6_frags_ctl_table[] = {
	{24, "ip6frag_secret_interval", &ip6_frags.secret_interval, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{},
};

const ctl_path frags_ctl_path[] = {{"net", CTL_NET}, {"ipv6", NET_IPV6}, {}};

int ipv6_frags_init_net(net *net)
{
	net->ipv6.frags.high_thresh = 256 * 1024;
	net->ipv6.frags.low_thresh = 192 * 1024;
	net->ipv6.frags.timeout = 60 * HZ;
	inet_frags_init_net(&net->ipv6.frags);

	ctl_table *table = ip6_frags_ns_ctl_table;
	if (net != &init_net) {
		table = (ctl_table *)kmemdup(table, sizeof(ip6_frags_ns_ctl_table), GFP_KERNEL);
		if (!table)
			return -ENOMEM;
		table[0].data = &net->ipv6.frags.high_thresh;
		table[1].data = &net->ipv6.frags.low_thresh;
		table[2].data = &net->ipv6.frags.timeout;
	}
	net->ipv6.frags_hdr = register_net_sysctl_table(net, frags_ctl_path, table);
	if (!net->ipv6.frags_hdr) {
		if (table != ip6_frags_ns_ctl_table)
			kfree(table);
		return -ENOMEM;
	}
	return 0;
}

void ipv6_frags_exit_net(net *net)
{
	ctl_table *table = net->ipv6.frags_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv6.frags_hdr);
	if (table != ip6_frags_ns_ctl_table)
		kfree(table);
	inet_frags_exit_net(&net->ipv6.frags, &ip6_frags);
}

pernet_operations ip6_frags_ops = {
	.list = {},
	.init = ipv6_frags_init_net,
	.exit = ipv6_frags_exit_net,
};

ctl_table_header *ip6_frags_ctl_hdr;

}  // namespace

extern "C" {

int ip6_frag_nqueues(net *net) { return net->ipv6.frags.nqueues; }

int ip6_frag_mem(net *net) { return __atomic_load_n(&net->ipv6.frags.mem.counter, __ATOMIC_RELAXED); }

int ipv6_frag_init(void)
{
	int ret = inet6_add_protocol(&frag_protocol, NEXTHDR_FRAGMENT);
	if (ret)
		return ret;
	ip6_frags_ctl_hdr = register_net_sysctl_rotable(frags_ctl_path, ip6_frags_ctl_table);
	if (!ip6_frags_ctl_hdr) {
		ret = -ENOMEM;
		goto err_protocol;
	}
	ret = register_pernet_subsys(&ip6_frags_ops);
	if (ret)
		goto err_sysctl;
	ip6_frags.hashfn = ip6_hashfn;
	ip6_frags.constructor = ip6_frag_init;
	ip6_frags.destructor = nullptr;
	ip6_frags.skb_free = nullptr;
	ip6_frags.qsize = sizeof(frag_queue);
	ip6_frags.match = ip6_frag_match;
	ip6_frags.frag_expire = ip6_frag_expire;
	ip6_frags.secret_interval = 10 * 60 * HZ;
	inet_frags_init(&ip6_frags);
	return 0;
err_sysctl:
	unregister_net_sysctl_table(ip6_frags_ctl_hdr);
err_protocol:
	inet6_del_protocol(&frag_protocol, NEXTHDR_FRAGMENT);
	return ret;
}

void ipv6_frag_exit(void)
{
	inet_frags_fini(&ip6_frags);
	unregister_net_sysctl_table(ip6_frags_ctl_hdr);
	unregister_pernet_subsys(&ip6_frags_ops);
	inet6_del_protocol(&frag_protocol, NEXTHDR_FRAGMENT);
}

}  // extern "C"
