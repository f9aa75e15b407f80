// Raw IPv4 sockets: copies of every locally delivered packet of their protocol, IP header
// included; sends with a kernel-built header or the caller's own; the ICMP type filter; ICMP
// errors about what they sent.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/icmp.h>
#include <quorv/igmp.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/jiffies.h>
#include <quorv/mroute.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/fs.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>
#include <quorv/raw.h>
#include <quorv/udp.h>
#include <quorv/route.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/socket_iovec.h>
#include <quorv/sockios.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/xfrm_dst.h>
#include <asm/checksum.h>

extern "C" {
// Moves packets between raw sockets and the IPv4 stack. Sockets hang in one hash table keyed by
// protocol number, under one lock; hashing and unhashing change it, while delivery, ICMP errors
// and the proc listing search it. On receipt raw_local_deliver clones the packet for each socket
// that accepts it and passes the clone through raw_rcv to the receive queue, where raw_recvmsg
// picks it up. On sending, raw_sendmsg settles addresses, options and route, then either queues
// the data for a kernel-built header or hands the caller's own packet to raw_send_hdrinc.
raw_hashinfo raw_v4_hashinfo = {.lock = __RW_LOCK_UNLOCKED(raw_v4_hashinfo.lock), .ht = {}};
}

namespace {


// The chain walk in __raw_v4_lookup stops on a null socket, so a null node has to come back as
// null.
inline sock *sk_from_node(hlist_node *n) { return raw_sk_of(n); }

// From sk on along its chain: the first socket of the namespace that takes protocol num from
// raddr to laddr on device dif.
sock *__raw_v4_lookup(net *net, sock *sk, unsigned short num, __be32 raddr, __be32 laddr, int dif)
{
	for (; sk; sk = sk_from_node(sk->__sk_common.skc_node.next)) {
		inet_sock *inet = inet_sk(sk);
		if (sock_net(sk) == net && inet->num == num && !(inet->daddr && inet->daddr != raddr) &&
		    !(inet->rcv_saddr && inet->rcv_saddr != laddr) &&
		    !(sk->__sk_common.skc_bound_dev_if && sk->__sk_common.skc_bound_dev_if != dif))
			return sk;
	}
	return nullptr;
}

// True when the socket's filter drops this ICMP message.
bool icmp_filter_drops(sock *sk, sk_buff *skb)
{
	// A packet too short for an ICMP header counts as dropped. data must point at the ICMP header
	// here, so the filter has to run before raw_rcv moves data back to the IP header.
	if (!pskb_may_pull(skb, sizeof(icmphdr)))
		return true;
	unsigned int type = ((icmphdr *)skb->data)->type;
	// One bit for each type from 0 to 31: a mask of 0x100 has bit 8 set and drops echo requests.
	// Higher types have no bit and pass.
	if (type < 32)
		return ((1u << type) & raw_sk(sk)->filter.data) != 0;
	return false;
}

// Consumes the packet either way: it is queued, or counted in sk_drops and freed. It also serves
// as the backlog handler in raw_prot.
int raw_rcv_skb(sock *sk, sk_buff *skb)
{
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		__atomic_add_fetch(&sk->sk_drops.counter, 1, __ATOMIC_RELAXED);
		kfree_skb(skb);
		return 1;
	}
	return 0;
}

// Expects transport_header at the ICMP header and data at the quoted IP header of the packet that
// was sent. A soft error reaches the socket only with recverr set; a hard one also reaches a
// connected socket without it.
void raw_err(sock *sk, sk_buff *skb, u32 info)
{
	inet_sock *inet = inet_sk(sk);
	auto *icmph = (icmphdr *)skb->transport_header;
	int type = icmph->type, code = icmph->code;
	// An unconnected socket may have sent to many hosts, so it hears of errors only if it asked
	// for them through recverr.
	if (!inet->recverr && sk->sk_state != TCP_ESTABLISHED)
		return;
	int err;
	bool harderr = false;
	switch (type) {
	case ICMP_SOURCE_QUENCH:
		return;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = true;
		break;
	case ICMP_DEST_UNREACH:
		err = EHOSTUNREACH;
		// Keeps code inside the table, which ends at NR_ICMP_UNREACH. A larger code stays a soft
		// EHOSTUNREACH.
		if (code > NR_ICMP_UNREACH)
			break;
		err = icmp_err_convert[code].errno_;
		harderr = icmp_err_convert[code].fatal;
		// Whether "fragmentation needed" is hard depends on the socket, not the table: only one
		// that does path MTU discovery must learn that its packet was too big.
		if (code == ICMP_FRAG_NEEDED) {
			harderr = inet->pmtudisc != 0;
			err = EMSGSIZE;
		}
		break;
	default:
		err = EHOSTUNREACH;
		break;
	}
	if (inet->recverr) {
		auto *iph = (iphdr *)skb->data;
		u8 *payload = (u8 *)iph;
		// The error queue shows what the caller itself passed in: the payload behind the quoted IP
		// header, or the header too when the caller wrote it.
		if (!inet->hdrincl)
			payload += iph->ihl * 4u;
		ip_icmp_error(sk, skb, err, 0, info, payload);
	}
	if (inet->recverr || harderr) {
		sk->sk_err = err;
		sk->sk_error_report(sk);
	}
}


// Sends a packet whose IP header the caller supplied. On entry *rtp holds a route reference; once
// the packet takes it over, *rtp is cleared so that raw_sendmsg does not release it again. Since
// nothing is fragmented here, a packet above the device MTU is refused.
int raw_send_hdrinc(sock *sk, iovec *from, size_t length, rtable **rtp, unsigned int flags)
{
	inet_sock *inet = inet_sk(sk);
	net *net = sock_net(sk);
	rtable *rt = *rtp;
	net_device *dev = rt->u.dst.dev;
	int err;
	if (length > dev->mtu) {
		ip_local_error(sk, EMSGSIZE, rt->rt_dst, inet->dport, dev->mtu);
		return -EMSGSIZE;
	}
	if (flags & MSG_PROBE)
		return 0;

	int hlen = LL_RESERVED_SPACE(dev);
	sk_buff *skb = sock_alloc_send_skb(sk, length + (size_t)hlen + 15, flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto error;
	skb_reserve(skb, hlen);
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	skb_dst_set(skb, &rt->u.dst);
	*rtp = nullptr;
	skb->network_header = skb->data;
	skb_put(skb, (unsigned int)length);
	skb->ip_summed = CHECKSUM_NONE;
	skb->transport_header = skb->network_header;
	{
		iphdr *iph = ip_hdr(skb);
		if (memcpy_fromiovecend((unsigned char *)iph, from, 0, (int)length)) {
			err = -EFAULT;
			kfree_skb(skb);
			goto error;
		}
		// An empty send has no header to read, so its length is taken as 0. The test after it
		// keeps the checksum and the transport header within the copied bytes: ihl 15 claims 60
		// bytes and is refused for a 40-byte packet.
		size_t iphlen = length ? iph->ihl * 4u : 0;
		if (iphlen > length) {
			err = -EINVAL;
			kfree_skb(skb);
			goto error;
		}
		// Only a header of at least 20 bytes is completed. A source address or id of zero asks the
		// kernel to choose, though a zero id stays when DF is set. Length and checksum are
		// overwritten whatever the caller wrote.
		if (iphlen >= sizeof(*iph)) {
			if (!iph->saddr)
				iph->saddr = rt->rt_src;
			iph->check = 0;
			iph->tot_len = htons((u16)length);
			if (!iph->id) {
				if (!(iph->frag_off & htons(IP_DF)))
					__ip_select_ident(iph, &rt->u.dst, 0);
			}
			// Has to come after every other header change, with check at zero, since the sum
			// covers the whole header.
			iph->check = ip_fast_csum(iph, iph->ihl);
			skb->transport_header = skb->network_header + iphlen;
			// The type counts only when the ICMP header is there to read it from.
			if (iph->protocol == IPPROTO_ICMP && length > iphlen)
				icmp_out_count(net, ((icmphdr *)skb->transport_header)->type);
		}
	}
	err = NF_HOOK(AF_INET, NF_INET_LOCAL_OUT, skb, nullptr, dev, dst_output);
	// Positive results are queueing verdicts, not errno values, and have to be translated before
	// they can be returned.
	if (err > 0)
		err = net_xmit_errno(err);
	if (err)
		goto error;
	return 0;
error:
	IP_INC_STATS(net, IPSTATS_MIB_OUTDISCARDS);
	// A full device queue is reported only to a socket with recverr; for the others the send
	// counts as done, though the discard is still counted.
	if (err == -ENOBUFS && !inet->recverr)
		err = 0;
	return err;
}

void raw_close(sock *sk, long)
{
	// Ends any router-alert registration while the socket still exists, so that no reference to it
	// outlives the release.
	ip_ra_control(sk, 0, nullptr);
	sk_common_release(sk);
}

void raw_destroy(sock *sk)
{
	// Discards data that MSG_MORE sends had queued and no final send pushed out. The socket lock
	// guards that queue, as in raw_sendmsg.
	lock_sock(sk);
	ip_flush_pending_frames(sk);
	release_sock(sk);
}

int raw_init(sock *sk)
{
	// A zero mask has no drop bit set, so a new ICMP socket receives every type.
	if (inet_sk(sk)->num == IPPROTO_ICMP)
		raw_sk(sk)->filter.data = 0;
	return 0;
}

int raw_bind(sock *sk, sockaddr *uaddr, int addr_len)
{
	inet_sock *inet = inet_sk(sk);
	auto *addr = (sockaddr_in *)uaddr;
	if (sk->sk_state != TCP_CLOSE || addr_len < (int)sizeof(sockaddr_in))
		return -EINVAL;
	unsigned int type = inet_addr_type(sock_net(sk), addr->sin_addr.s_addr);
	// Address zero means any address and skips the type check. Any other must be local, multicast
	// or broadcast.
	if (addr->sin_addr.s_addr && type != RTN_LOCAL && type != RTN_MULTICAST && type != RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	inet->rcv_saddr = inet->saddr = addr->sin_addr.s_addr;
	// A group or broadcast address can select what is received but cannot be a source, so saddr
	// goes back to zero and routing picks one.
	if (type == RTN_MULTICAST || type == RTN_BROADCAST)
		inet->saddr = 0;
	// The cached route may have been chosen for the old source address. It is detached under the
	// lock, so no one else can pick it up, and released afterwards.
	write_lock(&sk->sk_dst_lock);
	auto *dst = (dst_entry *)sk->sk_dst_cache;
	sk->sk_dst_cache = nullptr;
	write_unlock(&sk->sk_dst_lock);
	if (dst)
		dst_release(dst);
	return 0;
}

// ICMP's type and code go into the flow, so that policy can tell messages apart.
int raw_probe_proto_opt(flowi *fl, msghdr *msg)
{
	if (fl->proto != IPPROTO_ICMP)
		return 0;
	u8 tc[2] = {};
	size_t avail = 0;
	// The two bytes may lie in different segments, so lengths are added up until two are covered.
	// A one-byte message holding 8 gives type 8, code 0. The copy leaves the iovec as it was, and
	// the real send still starts at its first byte.
	for (unsigned int i = 0; i < msg->msg_iovlen && avail < 2; i++)
		avail += msg->msg_iov[i].iov_len;
	size_t want = avail < 2 ? avail : 2;
	if (want && memcpy_fromiovecend(tc, msg->msg_iov, 0, (int)want))
		return -EFAULT;
	fl->uli_u.icmpt.type = tc[0];
	fl->uli_u.icmpt.code = tc[1];
	return 0;
}

int raw_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	inet_sock *inet = inet_sk(sk);
	ipcm_cookie ipc = {};
	rtable *rt = nullptr;
	bool free_opt = false;
	__be32 daddr, saddr;
	u8 tos;
	int err;

	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;

	if (msg->msg_namelen) {
		auto *usin = (sockaddr_in *)msg->msg_name;
		if (msg->msg_namelen < (int)sizeof(*usin))
			return -EINVAL;
		if (usin->sin_family != AF_INET) {
			// A family of zero is tolerated with a single logged complaint; any other wrong family
			// is refused.
			static bool complained;
			if (!complained) {
				complained = true;
				printk(KERN_INFO "%s forgot to set AF_INET in raw sendmsg. Fix it!\n",
				       current->comm);
			}
			if (usin->sin_family)
				return -EAFNOSUPPORT;
		}
		daddr = usin->sin_addr.s_addr;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = inet->daddr;
	}

	// ipc.addr has two uses: first the default source, which control data may replace, then, once
	// saddr has been read from it, the final destination.
	ipc.addr = inet->saddr;
	ipc.oif = sk->__sk_common.skc_bound_dev_if;
	if (msg->msg_controllen) {
		err = ip_cmsg_send(sock_net(sk), msg, &ipc);
		if (err) {
			kfree(ipc.opt);
			return err;
		}
		// Options from control data belong to this call and are freed at done. Those borrowed from
		// inet->opt below belong to the socket and must not be.
		if (ipc.opt)
			free_opt = true;
	}
	saddr = ipc.addr;
	ipc.addr = daddr;
	if (!ipc.opt)
		ipc.opt = inet->opt;
	if (ipc.opt) {
		err = -EINVAL;
		if (inet->hdrincl)
			goto done;
		// With source routing the packet is routed to the first hop, faddr, while ipc.addr keeps
		// the final destination.
		if (ipc.opt->srr) {
			if (!daddr)
				goto done;
			daddr = ipc.opt->faddr;
		}
	}
	// Bit 0 of tos tells routing to use directly attached hosts only. The mask clears it first: a
	// tos of 0x11 becomes 0x10, and 0x11 again only with a don't-route flag.
	tos = (u8)((inet->tos & 0x1e) | (sock_flag(sk, SOCK_LOCALROUTE) ? 1 : 0));
	if (msg->msg_flags & MSG_DONTROUTE)
		tos |= 1;
	if (ipv4_is_multicast(daddr)) {
		if (!ipc.oif)
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	}
	{
		flowi fl = {};
		fl.oif = ipc.oif;
		fl.mark = sk->sk_mark;
		fl.fl4_dst = daddr;
		fl.fl4_src = saddr;
		fl.fl4_tos = tos;
		// With a caller-built header the real protocol stands in that header, so the flow says
		// IPPROTO_RAW and no ICMP type is read from the data.
		fl.proto = inet->hdrincl ? IPPROTO_RAW : sk->sk_protocol;
		if (!inet->hdrincl) {
			err = raw_probe_proto_opt(&fl, msg);
			if (err)
				goto done;
		}
		err = ip_route_output_flow(sock_net(sk), &rt, &fl, sk, 1);
	}
	if (err)
		goto done;
	err = -EACCES;
	if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST))
		goto done;

	if (msg->msg_flags & MSG_CONFIRM) {
		if (neighbour *n = rt->u.dst.neighbour)
			n->confirmed = jiffies;
		// An empty probe only confirms the neighbour; it returns 0 with nothing sent.
		if ((msg->msg_flags & MSG_PROBE) && !len) {
			err = 0;
			goto done;
		}
	}

	if (inet->hdrincl) {
		err = raw_send_hdrinc(sk, msg->msg_iov, len, &rt, msg->msg_flags);
	} else {
		if (!ipc.addr)
			ipc.addr = rt->rt_dst;
		// The lock covers append and push together, because the pending queue belongs to the
		// socket. With MSG_MORE the data stays queued for a later send; a failed append drops
		// everything queued so far.
		lock_sock(sk);
		err = ip_append_data(sk, ip_generic_getfrag, msg->msg_iov, (int)len, 0, &ipc, &rt,
				     msg->msg_flags);
		if (err) {
			ip_flush_pending_frames(sk);
		} else if (!(msg->msg_flags & MSG_MORE)) {
			err = ip_push_pending_frames(sk);
			if (err == -ENOBUFS && !inet->recverr)
				err = 0;
		}
		release_sock(sk);
	}
done:
	if (free_opt)
		kfree(ipc.opt);
	// rt is null here if no route was found or a packet has taken the reference over.
	ip_rt_put(rt);
	return err < 0 ? err : (int)len;
}

int raw_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (addr_len)
		*addr_len = sizeof(sockaddr_in);
	if (flags & MSG_ERRQUEUE)
		return ip_recv_error(sk, msg, (int)len);

	int err;
	sk_buff *skb = skb_recv_datagram(sk, (unsigned int)flags, noblock, &err);
	if (!skb)
		return err;
	size_t copied = skb->len;
	// The rest of a longer packet is lost, not kept for the next call. A 100-byte packet read into
	// 40 bytes returns 40 with MSG_TRUNC set in msg_flags, or 100 if the caller passed MSG_TRUNC.
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied);
	if (!err) {
		if (sock_flag(sk, SOCK_RCVTSTAMP) || sock_flag(sk, SOCK_TIMESTAMPING_SOFTWARE))
			__sock_recv_timestamp(msg, sk, skb);
		else
			sk->sk_stamp = skb->tstamp;
		if (auto *sin = (sockaddr_in *)msg->msg_name) {
			memset(sin, 0, sizeof(*sin));
			sin->sin_family = AF_INET;
			sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
		}
		if (inet_sk(sk)->cmsg_flags)
			ip_cmsg_recv(msg, skb);
		if (flags & MSG_TRUNC)
			copied = skb->len;
	}
	skb_free_datagram(sk, skb);
	return err ? err : (int)copied;
}

int raw_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen)
{
	if (level != SOL_RAW)
		return ip_setsockopt(sk, level, optname, optval, optlen);
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (inet_sk(sk)->num != IPPROTO_ICMP)
		return -EOPNOTSUPP;
	// Starts from the current filter so that a short option replaces just its leading bytes:
	// optlen 2 leaves the other bytes as they were. The socket's filter is untouched if the copy
	// fails.
	icmp_filter f = raw_sk(sk)->filter;
	if (optlen > sizeof(f))
		optlen = sizeof(f);
	if (copy_from_user(&f, optval, optlen))
		return -EFAULT;
	raw_sk(sk)->filter = f;
	return 0;
}

int raw_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	if (level != SOL_RAW)
		return ip_getsockopt(sk, level, optname, optval, optlen);
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (inet_sk(sk)->num != IPPROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_put_option(optval, optlen, &raw_sk(sk)->filter, sizeof(icmp_filter));
}

int raw_ioctl(sock *sk, int cmd, unsigned long arg)
{
	switch ((unsigned int)cmd) {
	case SIOCOUTQ: {
		int amount = sk_wmem_alloc_get(sk);
		return put_user(amount, (int __user *)arg) ? -EFAULT : 0;
	}
	// Reports the length of the first queued packet, IP header included, not the total; an empty
	// queue gives 0. The lock keeps that packet from being taken and freed while its length is
	// read. put_user waits until after the unlock because it may sleep.
	case SIOCINQ: {
		int amount = 0;
		spin_lock_bh(&sk->sk_receive_queue.lock);
		if (sk_buff *skb = skb_peek(&sk->sk_receive_queue))
			amount = (int)skb->len;
		spin_unlock_bh(&sk->sk_receive_queue.lock);
		return put_user(amount, (int __user *)arg) ? -EFAULT : 0;
	}
	default:
		return ipmr_ioctl(sk, cmd, (void __user *)arg);
	}
}

}  // namespace

extern "C" {

proto raw_prot = {
	.close = raw_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = raw_ioctl,
	.init = raw_init,
	.destroy = raw_destroy,
	.setsockopt = raw_setsockopt,
	.getsockopt = raw_getsockopt,
	.sendmsg = raw_sendmsg,
	.recvmsg = raw_recvmsg,
	.bind = raw_bind,
	.backlog_rcv = raw_rcv_skb,
	.hash = raw_hash_sk,
	.unhash = raw_unhash_sk,
	.inuse_idx = PROTO_INUSE_NR - 1,  // until the family registers it
	.obj_size = sizeof(raw_sock),
	.h = &raw_v4_hashinfo,
	.name = "RAW",
};

// The table is the protocol's: IPv4's or IPv6's.
void raw_hash_sk(sock *sk)
{
	auto *h = (raw_hashinfo *)sk->sk_prot->h;
	// The mask acts as a remainder only while the table size is a power of two. Different
	// protocols may share a bucket, which is why lookups compare num as well.
	hlist_head *head = &h->ht[inet_sk(sk)->num & (RAW_HTABLE_SIZE - 1)];
	write_lock_bh(&h->lock);
	hlist_add_head(&sk->__sk_common.skc_node, head);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	write_unlock_bh(&h->lock);
}

void raw_unhash_sk(sock *sk)
{
	auto *h = (raw_hashinfo *)sk->sk_prot->h;
	write_lock_bh(&h->lock);
	// Makes a second call, or one for a socket that was not hashed, a no-op, so the in-use count
	// drops once per socket. It relies on hlist_del_init marking the node as unhashed.
	if (!hlist_unhashed(&sk->__sk_common.skc_node)) {
		hlist_del_init(&sk->__sk_common.skc_node);
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	}
	write_unlock_bh(&h->lock);
}

int raw_local_deliver(sk_buff *skb, int protocol)
{
	// A look without the lock that spares the common case of no raw socket for the protocol the
	// full walk.
	if (hlist_empty(&raw_v4_hashinfo.ht[protocol & (RAW_HTABLE_SIZE - 1)]))
		return 0;
	iphdr *iph = ip_hdr(skb);
	net *net = dev_net(skb->dev);
	int dif = skb->dev->ifindex;
	return raw_for_each_match(
		&raw_v4_hashinfo, protocol,
		[&](sock *from) { return __raw_v4_lookup(net, from, (unsigned short)protocol, iph->saddr, iph->daddr, dif); },
		[&](sock *sk) {
			// Both tests run on the original packet, so a socket that refuses it costs no clone.
			// If cloning fails, this socket misses the packet and its sk_drops does not change.
			if ((protocol != IPPROTO_ICMP || !icmp_filter_drops(sk, skb)) &&
			    ip_mc_sf_allow(sk, iph->daddr, iph->saddr, dif)) {
				if (sk_buff *clone = skb_clone(skb, GFP_ATOMIC))
					raw_rcv(sk, clone);
			}
			return true;
		});
}

void raw_icmp_error(sk_buff *skb, int protocol, u32 info)
{
	auto *iph = (iphdr *)skb->data;
	net *net = dev_net(skb->dev);
	int dif = skb->dev->ifindex;
	raw_for_each_match(
		&raw_v4_hashinfo, protocol,
		[&](sock *from) { return __raw_v4_lookup(net, from, (unsigned short)protocol, iph->daddr, iph->saddr, dif); },
		[&](sock *sk) {
			raw_err(sk, skb, info);
			return true;
		});
}

int raw_put_option(char __user *optval, int __user *optlen, const void *val, int size)
{
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	// Must precede the clamp: a negative length would pass the signed comparison and turn huge in
	// the unsigned copy size. A length of 2 for a 4-byte value copies 2 bytes and reports 2.
	if (len < 0)
		return -EINVAL;
	if (len > size)
		len = size;
	if (put_user(len, optlen) || copy_to_user(optval, val, (unsigned long)len))
		return -EFAULT;
	return 0;
}

// Takes over the packet whatever the outcome. Expects data behind the IP header.
int raw_rcv(sock *sk, sk_buff *skb)
{
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb)) {
		__atomic_add_fetch(&sk->sk_drops.counter, 1, __ATOMIC_SEQ_CST);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb->nfct = nullptr;
	// Moves data back to the start of the IP header, which raw readers receive too: behind a
	// 20-byte header, the push is 20 bytes.
	skb_push(skb, (unsigned int)(skb->data - skb->network_header));
	return raw_rcv_skb(sk, skb);
}
}

// /proc/net/raw: the reading namespace's raw sockets, bucket by bucket.
namespace {

struct raw_iter_state {
	// Has to stay first, because seq_file_net reads the private area as a seq_net_private.
	seq_net_private p;
	int bucket;
	raw_hashinfo *h;
};

inline raw_iter_state *raw_seq_private(seq_file *seq) { return (raw_iter_state *)seq->private_; }

// The pos-th socket of the namespace, from the start of the table.
sock *raw_socket_at(seq_file *seq, loff_t pos)
{
	raw_iter_state *state = raw_seq_private(seq);
	net *net = seq_file_net(seq);
	for (state->bucket = 0; state->bucket < RAW_HTABLE_SIZE; state->bucket++) {
		for (hlist_node *n = state->h->ht[state->bucket].first; n; n = n->next) {
			sock *sk = sk_from_node(n);
			// pos goes down only for sockets of this namespace, since the first test
			// short-circuits. With ours, foreign, ours in the chain, pos 1 returns the third. The
			// caller must hold the table lock.
			if (sock_net(sk) == net && pos-- == 0)
				return sk;
		}
	}
	return nullptr;
}

int raw_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
				"retrnsmt   uid  timeout inode ref pointer drops\n");
		return 0;
	}
	auto *sp = (sock *)v;
	inet_sock *inet = inet_sk(sp);
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %d\n",
		   raw_seq_private(seq)->bucket, inet->rcv_saddr, inet->num, inet->daddr, 0,
		   sp->sk_state, sk_wmem_alloc_get(sp), __atomic_load_n(&sp->sk_rmem_alloc.counter, __ATOMIC_RELAXED), 0, 0UL, 0,
		   sock_i_uid(sp), 0, sock_i_ino(sp), __atomic_load_n(&sp->sk_refcnt.counter, __ATOMIC_RELAXED), (void *)sp,
		   __atomic_load_n(&sp->sk_drops.counter, __ATOMIC_RELAXED));
	return 0;
}

const seq_operations raw_seq_ops = {
	.start = raw_seq_start,
	.stop = raw_seq_stop,
	.next = raw_seq_next,
	.show = raw_seq_show,
};

int raw_v4_seq_open(inode *inode, file *file)
{
	return raw_seq_open(inode, file, &raw_v4_hashinfo, &raw_seq_ops);
}

const file_operations raw_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = raw_v4_seq_open,
	.release = seq_release_net,
};

int raw_init_net(net *net)
{
	return proc_net_fops_create(net, "raw", 0444, &raw_seq_fops) ? 0 : -ENOMEM;
}

void raw_exit_net(net *net) { proc_net_remove(net, "raw"); }

pernet_operations raw_net_ops = {
	.init = raw_init_net,
	.exit = raw_exit_net,
};

}  // namespace

extern "C" {
void *raw_seq_start(seq_file *seq, loff_t *pos)
{
	// Held until raw_seq_stop, which seq_file also calls when start returns null. Position 0 is
	// the heading, so position n stands for socket n - 1.
	read_lock(&raw_seq_private(seq)->h->lock);
	return *pos ? raw_socket_at(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *raw_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	// Searches again from the start of the table for each step, so no place in the chain has to be
	// remembered between reads.
	return raw_socket_at(seq, *pos - 1);
}

void raw_seq_stop(seq_file *seq, void *) { read_unlock(&raw_seq_private(seq)->h->lock); }

int raw_seq_bucket(seq_file *seq) { return raw_seq_private(seq)->bucket; }

int raw_seq_open(inode *inode, file *file, raw_hashinfo *h, const seq_operations *ops)
{
	int err = seq_open_net(inode, file, ops, sizeof(raw_iter_state));
	if (err < 0)
		return err;
	// The table can be set only after seq_open_net has allocated the state, and must be set before
	// the first read, since raw_seq_start locks through it.
	raw_seq_private((seq_file *)file->private_data)->h = h;
	return 0;
}

int raw_proc_init(void) { return register_pernet_subsys(&raw_net_ops); }
void raw_proc_exit(void) { unregister_pernet_subsys(&raw_net_ops); }
}
