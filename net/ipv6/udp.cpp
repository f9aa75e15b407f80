// UDP and UDP-Lite sockets of family 10 on the tables IPv4 keeps: the scored lookup, the
// receive path with its length, checksum and coverage checks, multicast fan-out, ICMPv6 errors,
// reading (IPv4-mapped senders included), the options and the protocols' records.
#include <quorv/udp.h>

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/icmpv6.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/rcupdate.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/slub_def.h>
#include <quorv/snmp.h>
#include <quorv/sock_mem.h>
#include <quorv/xfrm_dst.h>

#include "../ipv4/udp_impl.h"
#include <quorv/udp6.h>

namespace {

// Receives UDP and UDP-Lite datagrams over IPv6 and ties the family into the socket layer. A
// datagram passes length and checksum setup in __udp6_lib_rcv, then goes to the multicast fan-out
// or to a single socket found by score, and is queued at once or put on the backlog if a process
// owns the socket. ICMPv6 errors use the same lookup with the addresses reversed. Reading, options
// and port binding go to code shared with IPv4, with small family hooks passed in. udpv6_init
// registers the pieces in order and udpv6_exit removes them in reverse.
udp_seq_afinfo udp6_seq_afinfo = {
	.name = "udp6",
	.family = AF_INET6,
	.udp_table = &udp_table,
	.seq_fops = &udp_seq_fops,
	.seq_show = udp6_seq_show,
};

bool is_v4(const sk_buff *skb) { return skb->protocol == htons(ETH_P_IP); }

// Returns -1 when the socket cannot take the datagram, otherwise one point for each of remote
// port, local address, remote address and device that is set and matches. A socket bound only to a
// port scores 0, a connected one with a local address 3, and a device binding makes it 4.
int compute_score(sock *sk, net *net, const in6_addr *saddr, __be16 sport, const in6_addr *daddr, u16 hnum,
		  int dif)
{
	// The family test has to precede the IPv6 fields, since IPv4 sockets hash into the same table.
	// sk_hash is compared with the port in host order.
	if (sock_net(sk) != net || sk->sk_hash != hnum || sk->sk_family != AF_INET6)
		return -1;
	const inet_sock *inet = inet_sk(sk);
	const ipv6_pinfo *np = inet6_sk(sk);
	int score = 0;
	if (inet->dport) {
		if (inet->dport != sport)
			return -1;
		score++;
	}
	if (!ipv6_addr_any(&np->rcv_saddr)) {
		if (!ipv6_addr_equal(&np->rcv_saddr, daddr))
			return -1;
		score++;
	}
	if (!ipv6_addr_any(&np->daddr)) {
		if (!ipv6_addr_equal(&np->daddr, saddr))
			return -1;
		score++;
	}
	if (sk->__sk_common.skc_bound_dev_if) {
		if (sk->__sk_common.skc_bound_dev_if != dif)
			return -1;
		score++;
	}
	return score;
}

// The next socket from n on that takes a multicast datagram from rmt to loc.
sock *udp_v6_mcast_next(net *net, hlist_nulls_node *n, u16 num, const in6_addr *loc_addr, __be16 rmt_port,
			const in6_addr *rmt_addr, int dif)
{
	for (; !is_a_nulls(n); n = n->next) {
		sock *s = udp_node_sock(n);
		const inet_sock *inet = inet_sk(s);
		const ipv6_pinfo *np = inet6_sk(s);
		if (sock_net(s) != net || s->sk_hash != num || s->sk_family != AF_INET6)
			continue;
		if ((inet->dport && inet->dport != rmt_port) ||
		    (!ipv6_addr_any(&np->daddr) && !ipv6_addr_equal(&np->daddr, rmt_addr)) ||
		    (s->__sk_common.skc_bound_dev_if && s->__sk_common.skc_bound_dev_if != dif) ||
		    (!ipv6_addr_any(&np->rcv_saddr) && !ipv6_addr_equal(&np->rcv_saddr, loc_addr)))
			continue;
		// Matching port and addresses is not enough: the socket's own multicast membership and
		// source filters have the last word.
		if (!inet6_mc_check(s, loc_addr, rmt_addr))
			continue;
		return s;
	}
	return nullptr;
}

// Delivery under the socket's bottom-half lock, or onto its backlog while a process holds it:
// false when a full backlog dropped the datagram.
bool deliver_or_backlog(sock *sk, sk_buff *skb)
{
	// The lock is held across both the ownership test and the queueing, so a process cannot take
	// or release the socket in between.
	spin_lock(&sk->sk_lock.slock);
	if (!sock_owned_by_user(sk)) {
		udpv6_queue_rcv_skb(sk, skb);
	} else {
		// The larger of the socket's backlog limit and twice its receive buffer: a buffer of
		// 100000 allows at least 200000 bytes. The test precedes the addition, so the last
		// datagram accepted may overshoot the limit.
		int limit = sk->sk_backlog_limit > sk->sk_rcvbuf << 1 ? sk->sk_backlog_limit : sk->sk_rcvbuf << 1;
		if (sk->sk_backlog_len >= limit) {
			spin_unlock(&sk->sk_lock.slock);
			__atomic_add_fetch(&sk->sk_drops.counter, 1, __ATOMIC_SEQ_CST);
			kfree_skb(skb);
			return false;
		}
		sk->sk_backlog_len += (int)skb->truesize;
		sk_add_backlog(sk, skb);
	}
	spin_unlock(&sk->sk_lock.slock);
	return true;
}

// Every matching socket gets the datagram, the first one the original (last); none: dropped
// quietly.
int udp6_mcast_deliver(net *net, sk_buff *skb, const in6_addr *saddr, const in6_addr *daddr,
		       struct udp_table *udptable)
{
	const udphdr *uh = udp_hdr(skb);
	u16 num = ntohs(uh->dest);
	__be16 sport = uh->source;
	udp_hslot *hslot = &udptable->hash[udp_hashfn(net, num)];
	int dif = IP6CB(skb)->iif;
	// Held until the last delivery, because the walk takes no references and the chain must keep
	// still under it.
	spin_lock(&hslot->lock);
	sock *first = udp_v6_mcast_next(net, hslot->head.first, num, daddr, sport, saddr, dif);
	if (!first) {
		spin_unlock(&hslot->lock);
		kfree_skb(skb);
		return 0;
	}
	// Clones go out first and the original last, since delivery gives the buffer away while saddr
	// and daddr still point into it. With A, B and C matching, B and C get clones and then A gets
	// the original. A failed clone costs only that one socket its copy.
	for (sock *sk = first; (sk = udp_v6_mcast_next(net, sk->sk_nulls_node.next, num, daddr, sport, saddr, dif));) {
		sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
		if (copy)
			deliver_or_backlog(sk, copy);
	}
	deliver_or_backlog(first, skb);
	spin_unlock(&hslot->lock);
	return 0;
}

// Sets up verification: a pass over the covered bytes from skb->csum completes it. Non-zero
// drops the datagram.
int udp6_csum_init(sk_buff *skb, udphdr *uh, int proto)
{
	// Full coverage is the starting assumption; udplite_checksum_init runs afterwards so that it
	// can narrow it.
	UDP_SKB_CB(skb)->partial_cov = 0;
	UDP_SKB_CB(skb)->cscov = (u16)skb->len;
	if (proto == IPPROTO_UDPLITE && udplite_checksum_init(skb, uh))
		return 1;
	if (uh->check == 0) {
		// RFC 2460: the checksum is mandatory over IPv6.
		if (udp_warn())
			printk(KERN_INFO "IPv6: udp checksum is 0\n");
		return 1;
	}
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	// The device has already summed the data, so adding the pseudo-header settles the matter: a
	// folded result of zero means the datagram is good.
	if (skb->ip_summed == CHECKSUM_COMPLETE &&
	    !csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, skb->len, (unsigned short)proto, skb->csum))
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	// csum_ipv6_magic returns the complement of the folded sum, and ~ turns it back into a seed. A
	// pseudo-header sum of 0x1234 comes back as 0xEDCB and is stored as 0xFFFF1234, which folds to
	// 0x1234 again.
	if (!udp_csum_unnecessary(skb))
		skb->csum = (__wsum)~(u32)csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, skb->len, (unsigned short)proto, 0);
	return 0;
}

void copy_source(sockaddr_in6 *sin6, sk_buff *skb)
{
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = udp_hdr(skb)->source;
	sin6->sin6_flowinfo = 0;
	sin6->sin6_scope_id = 0;
	if (is_v4(skb)) {
		ipv6_addr_set_v4mapped(ip_hdr(skb)->saddr, &sin6->sin6_addr);
		return;
	}
	sin6->sin6_addr = ipv6_hdr(skb)->saddr;
	// A link-local address means nothing without its interface, so the receiving one is reported;
	// other addresses keep scope 0.
	if (ipv6_addr_type(&sin6->sin6_addr) & IPV6_ADDR_LINKLOCAL)
		sin6->sin6_scope_id = (u32)IP6CB(skb)->iif;
}

// A mapped IPv4 datagram counts in IPv4's statistics.
bool udp6_counts_v6(const sk_buff *skb) { return !is_v4(skb); }

void udp6_put_source(sock *sk, msghdr *msg, sk_buff *skb)
{
	if (msg->msg_name)
		copy_source((sockaddr_in6 *)msg->msg_name, skb);
	// An IPv6 socket can also receive IPv4 datagrams, so the packet's protocol, not the socket's
	// family, decides which ancillary data applies.
	if (is_v4(skb)) {
		if (inet_sk(sk)->cmsg_flags)
			ip_cmsg_recv(msg, skb);
	} else if (inet6_sk(sk)->rxopt.all) {
		datagram_recv_ctl(sk, msg, skb);
	}
}

// Verified before anything is copied: a bad datagram is never half read.
const udp_recv_family udp6_recv = {
	.verify_first = true,
	.counts_v6 = udp6_counts_v6,
	.put_source = udp6_put_source,
};

}  // namespace

extern "C" {

// A socket found here carries a reference, which the callers below drop with sock_put.
sock *__udp6_lib_lookup(net *net, const in6_addr *saddr, __be16 sport, const in6_addr *daddr, __be16 dport, int dif,
			struct udp_table *udptable)
{
	u16 hnum = ntohs(dport);
	return udp_lib_lookup_slot(net, udptable, hnum,
				   [&](sock *sk) { return compute_score(sk, net, saddr, sport, daddr, hnum, dif); });
}

// Runs with the socket locked, directly from deliver_or_backlog or later as the backlog handler.
// It consumes skb either way and counts its own refusals, so deliver_or_backlog still returns true
// for them.
int udpv6_queue_rcv_skb(sock *sk, sk_buff *skb)
{
	if (!xfrm_policy_check(sk, XFRM_POLICY_IN, skb, AF_INET6) || !udp_lib_may_queue(sk, skb, "UDPLITE6")) {
		udp_count_bh(sk, true, UDP_MIB_INERRORS);
		kfree_skb(skb);
		return -1;
	}
	return udp_lib_queue_skb(sk, skb, true);
}

int __udp6_lib_rcv(sk_buff *skb, struct udp_table *udptable, int proto)
{
	net *net = dev_net(skb->dev);
	bool lite = proto == IPPROTO_UDPLITE;
	// Declared ahead of the first goto because C++ forbids jumping over an initialisation; the 0
	// is what the short-packet message prints when not even the header could be pulled.
	unsigned int ulen = 0;
	const in6_addr *saddr, *daddr;
	udphdr *uh;
	sock *sk;

	if (!pskb_may_pull(skb, sizeof(udphdr)))
		goto short_packet;
	uh = udp_hdr(skb);
	ulen = ntohs(uh->len);
	if (ulen > skb->len)
		goto short_packet;
	// In UDP-Lite the length field is the checksum coverage, so it must not be used to trim the
	// datagram. For UDP it cuts off padding: a length of 12 in a 26-byte buffer drops 14 bytes.
	if (!lite) {
		if (ulen == 0)
			ulen = skb->len;  // a jumbo payload carries its length elsewhere
		if (ulen < sizeof(udphdr) || udp_trim_rcsum(skb, ulen))
			goto short_packet;
		// Pulling or trimming may move the header, so the pointer is fetched again.
		uh = udp_hdr(skb);
	}
	if (udp6_csum_init(skb, uh, proto))
		goto discard;

	saddr = &ipv6_hdr(skb)->saddr;
	daddr = &ipv6_hdr(skb)->daddr;
	if (ipv6_addr_is_multicast(daddr))
		return udp6_mcast_deliver(net, skb, saddr, daddr, udptable);

	if (skb->sk) {
		// An earlier stage chose the socket; its reference passes to us.
		sk = skb->sk;
		skb->sk = nullptr;
		skb->destructor = nullptr;
	} else {
		sk = __udp6_lib_lookup(net, saddr, uh->source, daddr, uh->dest, IP6CB(skb)->iif, udptable);
	}
	// With no socket, the checksum is finished before answering, so a datagram whose port was
	// damaged in transit draws no port-unreachable error.
	if (!sk) {
		if (!xfrm_policy_check(nullptr, XFRM_POLICY_IN, skb, AF_INET6))
			goto discard;
		if (udp_lib_checksum_complete(skb))
			goto discard;
		UDP6_INC_STATS_BH(net, UDP_MIB_NOPORTS, lite);
		icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0, skb->dev);
		kfree_skb(skb);
		return 0;
	}
	// False means the backlog was full and the buffer is already freed; only the statistic is left
	// to do.
	if (!deliver_or_backlog(sk, skb))
		UDP6_INC_STATS_BH(net, UDP_MIB_INERRORS, lite);
	sock_put(sk);
	return 0;

// Falls through to discard, so a short datagram is counted and freed like a bad one.
short_packet:
	if (udp_warn())
		printk(KERN_DEBUG "UDP%sv6: short packet: %d/%u\n", lite ? "-Lite" : "", (int)ulen, skb->len);
discard:
	UDP6_INC_STATS_BH(net, UDP_MIB_INERRORS, lite);
	kfree_skb(skb);
	return 0;
}

void __udp6_lib_err(sk_buff *skb, inet6_skb_parm *, u8 type, u8 code, int offset, __be32 info,
		    struct udp_table *udptable)
{
	const ipv6hdr *hdr = (const ipv6hdr *)skb->data;
	auto *uh = (udphdr *)(skb->data + offset);
	// The buffer starts at the header of a datagram we sent, so its destination is the remote end
	// and its source is ours; the lookup takes them swapped.
	sock *sk = __udp6_lib_lookup(dev_net(skb->dev), &hdr->daddr, uh->dest, &hdr->saddr, uh->source,
				     IP6CB(skb)->iif, udptable);
	if (!sk)
		return;
	int err;
	int harderr = icmpv6_err_convert(type, code, &err);
	// The callback captures what an error-queue entry needs: info in host order and a payload that
	// starts just past the UDP header.
	udp_lib_report_error(sk, inet6_sk(sk)->recverr, harderr, err,
			     [&] { ipv6_icmp_error(sk, skb, err, uh->dest, ntohl(info), (u8 *)(uh + 1)); });
	sock_put(sk);
}

int udpv6_rcv(sk_buff *skb) { return __udp6_lib_rcv(skb, &udp_table, IPPROTO_UDP); }

void udpv6_err(sk_buff *skb, inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info)
{
	__udp6_lib_err(skb, opt, type, code, offset, info, &udp_table);
}

int udpv6_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	if (addr_len)
		*addr_len = sizeof(sockaddr_in6);
	// Queued ICMP errors are read through a separate path and never touch the receive queue.
	if (flags & MSG_ERRQUEUE)
		return ipv6_recv_error(sk, msg, (int)len);
	return udp_lib_recvmsg(sk, msg, len, noblock, flags, &udp6_recv);
}

int udp6_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "  sl  local_address                         remote_address                        st tx_queue "
				"rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n");
		return 0;
	}
	auto *sk = (sock *)v;
	const inet_sock *inet = inet_sk(sk);
	const ipv6_pinfo *np = inet6_sk(sk);
	const u32 *src = np->rcv_saddr.s6_addr32, *dst = np->daddr.s6_addr32;
	// The line number is the hash bucket, so sockets sharing a bucket show the same one. The
	// timer, retransmit and timeout columns are constant zeros that keep TCP's layout.
	seq_printf(seq, "%4d: %08X%08X%08X%08X:%04X %08X%08X%08X%08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %d\n",
		   ((udp_iter_state *)seq->private_)->bucket, src[0], src[1], src[2], src[3], ntohs(inet->sport), dst[0],
		   dst[1], dst[2], dst[3], ntohs(inet->dport), sk->sk_state, sk_wmem_alloc_get(sk),
		   __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED), 0, 0UL, 0, sock_i_uid(sk), 0,
		   sock_i_ino(sk), __atomic_load_n(&sk->sk_refcnt.counter, __ATOMIC_RELAXED), (void *)sk,
		   __atomic_load_n(&sk->sk_drops.counter, __ATOMIC_RELAXED));
	return 0;
}

// The shared port allocator gets the IPv6 address comparison to decide whether two sockets on one
// port conflict.
int udp_v6_get_port(sock *sk, unsigned short snum) { return udp_lib_get_port(sk, snum, ipv6_rcv_saddr_equal); }

int udpv6_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_setsockopt(sk, level, optname, optval, optlen, udp_v6_push_pending_frames);
	return ipv6_setsockopt(sk, level, optname, optval, optlen);
}

int udpv6_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_getsockopt(sk, level, optname, optval, optlen);
	return ipv6_getsockopt(sk, level, optname, optval, optlen);
}

int udp6_proc_init(net *net) { return udp_proc_register(net, &udp6_seq_afinfo); }
void udp6_proc_exit(net *net) { udp_proc_unregister(net, &udp6_seq_afinfo); }

void udpv6_destroy_sock(sock *sk)
{
	// Pending output is flushed under the socket lock, before inet6_destroy_sock tears down the
	// IPv6 state.
	lock_sock(sk);
	udp_v6_flush_pending_frames(sk);
	release_sock(sk);
	inet6_destroy_sock(sk);
}

// SLAB_DESTROY_BY_RCU lets a freed socket's memory become another socket while an RCU reader still
// looks at it, so lookups must recheck a match after taking a reference. The backlog handler is
// the direct receive function, which gives late datagrams the same checks.
proto udpv6_prot = {
	.close = udp_lib_close,
	.connect = ip6_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = udp_ioctl,
	.destroy = udpv6_destroy_sock,
	.setsockopt = udpv6_setsockopt,
	.getsockopt = udpv6_getsockopt,
	.sendmsg = udpv6_sendmsg,
	.recvmsg = udpv6_recvmsg,
	.backlog_rcv = udpv6_queue_rcv_skb,
	.hash = udp_lib_hash,
	.unhash = udp_lib_unhash,
	.get_port = udp_v6_get_port,
	.memory_allocated = &udp_memory_allocated,
	.sysctl_mem = sysctl_udp_mem,
	.sysctl_wmem = &sysctl_udp_wmem_min,
	.sysctl_rmem = &sysctl_udp_rmem_min,
	.obj_size = sizeof(udp6_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.h = &udp_table,
	.name = "UDPv6",
};

}  // extern "C"

namespace {

// INET6_PROTO_NOPOLICY leaves the IPsec policy check to the handler, which makes it in
// udpv6_queue_rcv_skb or, when no socket matches, in __udp6_lib_rcv.
const inet6_protocol udpv6_protocol = {
	.handler = udpv6_rcv,
	.err_handler = udpv6_err,
	.gso_send_check = udp6_ufo_send_check,
	.gso_segment = udp6_ufo_fragment,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

// A capability of -1 means that opening such a socket needs no privilege.
inet_protosw udpv6_protosw = {
	.list = {},
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDP,
	.prot = &udpv6_prot,
	.ops = &inet6_dgram_ops,
	.capability = -1,
	.no_check = 0,
	.flags = INET_PROTOSW_PERMANENT,
};

pernet_operations udp6_net_ops = {
	.list = {},
	.init = udp6_proc_init,
	.exit = udp6_proc_exit,
};

}  // namespace

extern "C" {

// The socket type is registered last, so no process can open a UDPv6 socket before the protocol
// and its handler exist. Each label undoes the steps that succeeded: if adding the handler fails,
// the per-namespace entry and the proto are removed and the error is returned.
int udpv6_init(void)
{
	int ret = proto_register(&udpv6_prot, 1);
	if (ret)
		return ret;
	ret = register_pernet_subsys(&udp6_net_ops);
	if (ret)
		goto out_proto;
	ret = inet6_add_protocol(&udpv6_protocol, IPPROTO_UDP);
	if (ret)
		goto out_pernet;
	ret = inet6_register_protosw(&udpv6_protosw);
	if (ret)
		goto out_handler;
	return 0;
out_handler:
	inet6_del_protocol(&udpv6_protocol, IPPROTO_UDP);
out_pernet:
	unregister_pernet_subsys(&udp6_net_ops);
out_proto:
	proto_unregister(&udpv6_prot);
	return ret;
}

void udpv6_exit(void)
{
	// New sockets are stopped first, then incoming datagrams, and only then does the proto they
	// both rely on go away.
	inet6_unregister_protosw(&udpv6_protosw);
	inet6_del_protocol(&udpv6_protocol, IPPROTO_UDP);
	unregister_pernet_subsys(&udp6_net_ops);
	proto_unregister(&udpv6_prot);
}

}  // extern "C"
