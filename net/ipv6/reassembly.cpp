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
	// Comes first so that IP6CB(skb), which views the same bytes, still reads its own fields
	// (nhoff among them) while the piece is queued.
	inet6_skb_parm h;
	// Byte offset of the piece within the fragmentable part. The shared queue code finds this
	// field through ip6_frags.cb_offset, set in ipv6_frag_init.
	int offset;
};
// The control block is a fixed area of sk_buff; a larger struct would overwrite the fields behind
// it.
static_assert(sizeof(ip6frag_skb_cb) <= sizeof(sk_buff::cb));

constexpr u32 IP6_DEFRAG_LOCAL_DELIVER = 0;

// One datagram under reassembly. The shared code handles the embedded q, and the callbacks here
// get back to the whole struct with container_of. id, user, saddr and daddr are the key and must
// not change while the queue is hashed.
struct frag_queue {
	inet_frag_queue q;
	__be32 id;
	u32 user;
	in6_addr saddr;
	in6_addr daddr;
	// Interface index handed to inet_frag_insert by address. An index rather than a pointer, so
	// the queue pins no device; the timeout looks it up again and copes with its absence.
	int iif;
	unsigned int csum;
	// Offset from the network header of the byte that names the fragment header as next. Taken
	// from the piece at offset 0, whose headers become those of the datagram.
	u16 nhoffset;
};

// The lookup key passed through inet_frag_find to ip6_frag_match and ip6_frag_init. The addresses
// are borrowed from the packet, so they hold for the duration of the call.
struct ip6_create_arg {
	__be32 id;
	u32 user;
	const in6_addr *src;
	const in6_addr *dst;
};

// One instance for all namespaces: the lock, the hash secret and the callbacks are shared, while
// limits and memory accounting live in each namespace's ipv6.frags.
inet_frags ip6_frags;

// Valid only for the frags member embedded in a struct net, since it works by subtracting that
// member's offset.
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
	// Masking picks a bucket evenly only because the table size is a power of two.
	return c & (INETFRAGS_HASHSZ - 1);
}

// Recomputes a queue's bucket from its stored key and the current secret. It has to agree with the
// hash fq_find computes, or a queue would be filed where no lookup finds it.
unsigned int ip6_hashfn(inet_frag_queue *q)
{
	frag_queue *fq = container_of(q, frag_queue, q);
	return inet6_hash_frag(fq->id, &fq->saddr, &fq->daddr, ip6_frags.rnd);
}

// Different keys can share a bucket, so the full key is compared, user included.
int ip6_frag_match(inet_frag_queue *q, void *a)
{
	frag_queue *fq = container_of(q, frag_queue, q);
	auto *arg = (ip6_create_arg *)a;
	return fq->id == arg->id && fq->user == arg->user && ipv6_addr_equal(&fq->saddr, arg->src) &&
	       ipv6_addr_equal(&fq->daddr, arg->dst);
}

// Copies the addresses by value: arg points into the header of the packet that opened the queue,
// and the queue may outlive that packet.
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

void count(net *net, inet6_dev *idev, int field) { IP6_INC_STATS_BH(net, idev, field); }

inet6_dev *idev_of(net_device *dev) { return dev ? __in6_dev_get(dev) : nullptr; }

// The datagram did not complete in time.
void ip6_frag_timed_out(inet_frag_queue *q)
{
	frag_queue *fq = container_of(q, frag_queue, q);
	net *net = net_of(q->net);
	// Takes a reference on the device, dropped by dev_put at the end. If the interface has gone
	// there is nothing to count against or send through.
	net_device *dev = dev_get_by_index(net, fq->iif);
	if (!dev)
		return;
	inet6_dev *idev = idev_of(dev);
	count(net, idev, IPSTATS_MIB_REASMTIMEOUT);
	count(net, idev, IPSTATS_MIB_REASMFAILS);
	// Only a datagram whose first fragment came is worth telling the sender about.
	if ((q->last_in & INET_FRAG_FIRST_IN) && q->fragments) {
		sk_buff *head = q->fragments;
		// The queued piece is lent the device for the ICMP error and has it taken away again
		// before dev_put gives up the reference.
		head->dev = dev;
		icmpv6_send(head, ICMPV6_TIME_EXCEED, ICMPV6_EXC_FRAGTIME, 0, dev);
		head->dev = nullptr;
	}
	dev_put(dev);
}

// Timer callback: data is the frag_queue pointer cast to an integer. The shared code does the
// expiry and calls back ip6_frag_timed_out for the IPv6 part.
void ip6_frag_expire(unsigned long data)
{
	inet_frag_expire(&((frag_queue *)data)->q, &ip6_frags, "ip6_frag_expire", "fq->q.owner_ve",
			 ip6_frag_timed_out);
}

// Finds or creates the queue for a key and returns it with a reference that the caller drops with
// fq_put; null when there is none to be had.
frag_queue *fq_find(net *net, __be32 id, const in6_addr *src, const in6_addr *dst)
{
	ip6_create_arg arg = {id, IP6_DEFRAG_LOCAL_DELIVER, src, dst};
	// Taken before rnd is read, so that the hash and the bucket search go by the same secret.
	// inet_frag_find is entered with the lock held and this function does not drop it itself.
	read_lock(&ip6_frags.lock);
	unsigned int hash = inet6_hash_frag(id, src, dst, ip6_frags.rnd);
	inet_frag_queue *q = inet_frag_find(&net->ipv6.frags, &ip6_frags, &arg, hash);
	return q ? container_of(q, frag_queue, q) : nullptr;
}

// Turns a complete queue into one packet. Called with the queue locked; prev is the piece before
// the one that just arrived, and dev the device that one came in on.
int ip6_frag_reasm(frag_queue *fq, sk_buff *prev, net_device *dev)
{
	net *net = net_of(fq->q.net);
	unsigned int nhoff;
	int payload_len;

	// The queue leaves the hash before its pieces are touched, so a later fragment with the same
	// key cannot join it.
	fq_kill(fq);

	sk_buff *head = inet_frag_reasm_head(&fq->q, &ip6_frags, prev);
	if (!head)
		goto out_oom;

	// head->data stands just past the fragment header. With one 8-byte extension header before it
	// and 2896 bytes of data: 56 - 40 + 2896 - 8 = 2904, the extension header counted and the
	// fragment header not.
	payload_len = (int)(head->data - head->network_header) - (int)sizeof(ipv6hdr) + fq->q.len -
		      (int)sizeof(frag_hdr);
	// Each piece was checked against the limit without the headers before it. Data ending at 65535
	// plus 8 bytes of extension header gives 65543, which payload_len cannot hold.
	if (payload_len > IPV6_MAXPLEN)
		goto out_oversize;

	// The headers are about to be edited in place, so the head must not share its data with
	// another user.
	if (inet_frag_reasm_unshare(&fq->q, head))
		goto out_oom;

	// Take the fragment header out: the headers before it move 8 bytes up.
	nhoff = fq->nhoffset;
	// The first byte of the fragment header names what follows it, and goes into the byte that
	// named the fragment header. This must precede the memmove, which overwrites the fragment
	// header.
	head->network_header[nhoff] = (head->data - sizeof(frag_hdr))[0];
	memmove(head->head + sizeof(frag_hdr), head->head,
		(size_t)(head->data - head->head) - sizeof(frag_hdr));
	if (head->mac_header)
		head->mac_header += sizeof(frag_hdr);
	// The header pointers follow the moved bytes. nhoff is relative to the network header and so
	// stays right.
	head->network_header += sizeof(frag_hdr);
	head->transport_header = head->data;

	inet_frag_reasm_chain(&fq->q, head, dev);

	ipv6_hdr(head)->payload_len = htons((u16)payload_len);
	IP6CB(head)->nhoff = nhoff;
	// ip6_frag_queue took the headers out of each piece's sum. The final ones are added back here,
	// after payload_len and the next-header byte have their new values.
	if (head->ip_summed == CHECKSUM_COMPLETE)
		head->csum = csum_partial(head->network_header,
					  (int)(head->transport_header - head->network_header), head->csum);
	count(net, idev_of(dev), IPSTATS_MIB_REASMOKS);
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
	sk_buff *prev;
	net_device *dev;
	int offset, end;
	int fhoff = (int)((const unsigned char *)fhdr - skb->network_header);

	// A piece for a datagram that is already complete or killed is dropped.
	if (fq->q.last_in & INET_FRAG_COMPLETE)
		goto err;

	// The field keeps the offset in units of 8 bytes above three low bits, so clearing those gives
	// bytes directly: 0x05A9 is offset 0x05A8 = 1448 with more pieces to come.
	offset = ntohs(fhdr->frag_off) & ~0x7;
	// payload_len covers everything after the IPv6 header, so the extension headers up to and
	// including the fragment header come off. With payload_len 1456, only the fragment header
	// present and offset 1448: end = 1448 + 1456 - 8 = 2896.
	end = offset + (int)ntohs(ipv6_hdr(skb)->payload_len) -
	      (int)((const unsigned char *)(fhdr + 1) - (skb->network_header + sizeof(ipv6hdr)));
	// The unsigned comparison also catches a negative end, from a payload_len shorter than the
	// headers. The error points at the offset field, 2 bytes into the fragment header;
	// icmpv6_param_prob consumes the packet.
	if ((unsigned int)end > IPV6_MAXPLEN) {
		count(net, idev, IPSTATS_MIB_INHDRERRORS);
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, fhoff + 2);
		return -1;
	}
	// Leaves the sum of the fragment's data alone, as the headers are not part of what gets
	// joined.
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_sub(skb->csum,
				     csum_partial(skb->network_header,
						  (int)((const unsigned char *)(fhdr + 1) - skb->network_header), 0));

	// Later offsets come in steps of 8, so nothing could follow on a piece ending elsewhere: an
	// end of 1450 leaves 2. The error points at byte 4 of the IPv6 header, payload_len.
	if ((fhdr->frag_off & htons(IP6_MF)) && (end & 0x7)) {
		count(net, idev, IPSTATS_MIB_INHDRERRORS);
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, 4);
		return -1;
	}
	if (inet_frag_set_end(&fq->q, offset, end, !(fhdr->frag_off & htons(IP6_MF))))
		goto err;

	// Moves data past the fragment header; ip6_frag_reasm relies on it to find that header right
	// before head->data.
	if (!inet_frag_pull(skb, (unsigned int)((const unsigned char *)(fhdr + 1) - skb->data)))
		goto err;
	// Bytes beyond the length the header claims, such as link padding, are cut off.
	if (inet_frag_trim_rcsum(skb, (unsigned int)(end - offset)))
		goto err;

	// Saved before the insertion, after which the packet belongs to the queue.
	dev = skb->dev;
	if (inet_frag_insert(&fq->q, &ip6_frags, skb, offset, end, &fq->iif, &prev))
		goto err;
	if (offset == 0)
		fq->nhoffset = (u16)nhoff;

	if (inet_frag_whole(&fq->q))
		return ip6_frag_reasm(fq, prev, dev);

	inet_frag_lru_move(&fq->q, &ip6_frags);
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
	// Read only after pskb_may_pull, which can move the header data and leave earlier pointers
	// stale.
	auto *fhdr = (const frag_hdr *)skb->transport_header;
	// The mask covers the 13 offset bits and the more-fragments bit and ignores the two reserved
	// ones, so a field of 0x0006 still counts as unfragmented.
	if (!(fhdr->frag_off & htons(0xFFF9))) {
		// Offset 0, no more pieces: the datagram is whole already.
		skb->transport_header += sizeof(frag_hdr);
		count(net, idev, IPSTATS_MIB_REASMOKS);
		// The fragment header's first byte names the next header, so its own offset is where the
		// caller continues.
		IP6CB(skb)->nhoff = (u32)fhoff;
		return 1;
	}

	// Room is made before the lookup, so that no queue is held here while others are evicted. Each
	// evicted datagram counts as a failure.
	if (int evicted = inet_frag_evict_over_budget(&net->ipv6.frags, &ip6_frags))
		IP6_ADD_STATS_BH(net, idev, IPSTATS_MIB_REASMFAILS, (unsigned long)evicted);

	frag_queue *fq = fq_find(net, fhdr->identification, &ipv6_hdr(skb)->saddr, &ipv6_hdr(skb)->daddr);
	if (fq) {
		int nhoff = (int)IP6CB(skb)->nhoff;
		spin_lock(&fq->q.lock);
		int ret = ip6_frag_queue(fq, skb, fhdr, nhoff);
		// The unlock comes before fq_put, which may drop the last reference and free the queue
		// with its lock.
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

// The entries name init_net's limits; ipv6_frags_init_net passes this table on together with the
// namespace's own frags.
ctl_table ip6_frags_ns_ctl_table[] = {
	{21, "ip6frag_high_thresh", &init_net.ipv6.frags.high_thresh, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	{22, "ip6frag_low_thresh", &init_net.ipv6.frags.low_thresh, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	{23, "ip6frag_time", &init_net.ipv6.frags.timeout, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{},
};

// Registered once, not per namespace, because the secret belongs to the shared ip6_frags.
ctl_table ip6_frags_ctl_table[] = {
	{24, "ip6frag_secret_interval", &ip6_frags.secret_interval, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{},
};

const ctl_path frags_ctl_path[] = {{"net", CTL_NET}, {"ipv6", NET_IPV6}, {}};

int ipv6_frags_init_net(net *net)
{
	// The defaults are in place before the sysctl files expose them.
	net->ipv6.frags.high_thresh = 256 * 1024;
	net->ipv6.frags.low_thresh = 192 * 1024;
	net->ipv6.frags.timeout = 60 * HZ;
	inet_frags_init_net(&net->ipv6.frags);

	net->ipv6.frags_hdr = inet_frags_ns_sysctl_register(net, &net->ipv6.frags, frags_ctl_path,
							    ip6_frags_ns_ctl_table, sizeof(ip6_frags_ns_ctl_table));
	return net->ipv6.frags_hdr ? 0 : -ENOMEM;
}

void ipv6_frags_exit_net(net *net)
{
	// The files go first, so that no one can write the limits while the queues are torn down.
	inet_frags_ns_sysctl_unregister(net->ipv6.frags_hdr, ip6_frags_ns_ctl_table);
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

// A snapshot without ordering, good for reporting but not for decisions that need an exact figure.
int ip6_frag_mem(net *net) { return __atomic_load_n(&net->ipv6.frags.mem.counter, __ATOMIC_RELAXED); }

// Each failure undoes the registrations made before it, in reverse order, by falling through the
// labels.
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
	// A queue owns nothing beyond itself and its pieces, so neither free hook is needed.
	ip6_frags.destructor = nullptr;
	ip6_frags.skb_free = nullptr;
	ip6_frags.qsize = sizeof(frag_queue);
	ip6_frags.match = ip6_frag_match;
	ip6_frags.frag_expire = ip6_frag_expire;
	ip6_frags.secret_interval = 10 * 60 * HZ;
	ip6_frags.cb_offset = offsetof(ip6frag_skb_cb, offset);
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
