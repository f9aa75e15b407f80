// Raw IPv6 sockets: a copy of every locally delivered packet of their next header (ICMPv6 by
// type filter, Mobility Header through a registered filter), ICMPv6 errors, sending with the
// kernel's header or the caller's whole packet, a checksum kept at a chosen offset, and
// /proc/net/raw6. The table and its iterator are IPv4's.
#include <quorv/mroute6.h>
#include <quorv/raw6.h>

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/icmpv6.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_corked.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_txoptions.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/proc_fs.h>
#include <quorv/protocol.h>
#include <quorv/rcupdate.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/socket_iovec.h>
#include <quorv/sockios.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/udp.h>
#include <quorv/xfrm_dst.h>

extern "C" {
raw_hashinfo raw_v6_hashinfo = {.lock = __RW_LOCK_UNLOCKED(raw_v6_hashinfo.lock), .ht = {}};
}

namespace {

constexpr int IPPROTO_MH = 135;
constexpr u8 PMTUDISC_DO = 2;

int (*mh_filter)(sock *sk, sk_buff *skb);

in6_addr *flow_daddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.daddr; }
in6_addr *flow_saddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.saddr; }

sock *sk_next(sock *sk) { return raw_sk_of(sk->__sk_common.skc_node.next); }

// From sk on along its chain: the first socket of the namespace that takes next header num
// sent from rmt_addr to loc_addr.
sock *__raw_v6_lookup(net *net, sock *sk, unsigned short num, const in6_addr *loc_addr, const in6_addr *rmt_addr,
		      int dif)
{
	for (; sk; sk = sk_next(sk)) {
		if (inet_sk(sk)->num != num || sock_net(sk) != net)
			continue;
		const ipv6_pinfo *np = inet6_sk(sk);
		if (!ipv6_addr_any(&np->daddr) && !ipv6_addr_equal(&np->daddr, rmt_addr))
			continue;
		if (sk->__sk_common.skc_bound_dev_if && sk->__sk_common.skc_bound_dev_if != dif)
			continue;
		if (ipv6_addr_any(&np->rcv_saddr) || ipv6_addr_equal(&np->rcv_saddr, loc_addr) ||
		    (ipv6_addr_is_multicast(loc_addr) && inet6_mc_check(sk, loc_addr, rmt_addr)))
			return sk;
	}
	return nullptr;
}

// The socket blocks the ICMPv6 type of the packet (data at its ICMPv6 header).
bool icmpv6_filter(sock *sk, sk_buff *skb)
{
	if (!pskb_may_pull(skb, 8))
		return false;
	u8 type = skb->data[0];
	return (raw6_sk(sk)->filter.data[type >> 5] & (1u << (type & 31))) != 0;
}

void count_drop(sock *sk) { __atomic_add_fetch(&sk->sk_drops.counter, 1, __ATOMIC_SEQ_CST); }

// The folded sum over the datagram from skb->csum: 0 when it verifies (then marked so).
__sum16 checksum_complete(sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_UNNECESSARY)
		return 0;
	__sum16 sum = csum_fold(skb_checksum(skb, 0, (int)skb->len, skb->csum));
	if (!sum)
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	return sum;
}

void rawv6_err(sock *sk, sk_buff *skb, u8 type, u8 code, int offset, __be32 info)
{
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	// Without error reports an unconnected socket has no one to tell.
	if (!np->recverr && sk->sk_state != TCP_ESTABLISHED)
		return;
	int err;
	int harderr = icmpv6_err_convert(type, code, &err);
	if (type == ICMPV6_PKT_TOOBIG)
		harderr = np->pmtudisc == PMTUDISC_DO;
	if (np->recverr) {
		u8 *payload = skb->data;
		if (!inet->hdrincl)
			payload += offset;
		ipv6_icmp_error(sk, skb, err, 0, ntohl(info), payload);
	}
	if (np->recverr || harderr) {
		sk->sk_err = err;
		sk->sk_error_report(sk);
	}
}

int rawv6_rcv_skb(sock *sk, sk_buff *skb)
{
	if ((raw6_sk(sk)->checksum || sk->sk_filter) && checksum_complete(skb)) {
		count_drop(sk);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		count_drop(sk);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	return 0;
}

void rawv6_close(sock *sk, long)
{
	if (inet_sk(sk)->num == IPPROTO_RAW)
		ip6_ra_control(sk, -1);
	ip6mr_sk_done(sk);
	sk_common_release(sk);
}

void raw6_destroy(sock *sk)
{
	lock_sock(sk);
	ip6_flush_pending_frames(sk);
	release_sock(sk);
	inet6_destroy_sock(sk);
}

int rawv6_init_sk(sock *sk)
{
	raw6_sock *rp = raw6_sk(sk);
	switch (inet_sk(sk)->num) {
	case NEXTHDR_ICMP:
		rp->checksum = 1;
		rp->offset = 2;
		break;
	case IPPROTO_MH:
		rp->checksum = 1;
		rp->offset = 4;
		break;
	default:
		break;
	}
	return 0;
}

// A specific address must be this host's (on the named interface for a link-local one).
int bind_specific(sock *sk, const sockaddr_in6 *addr, int addr_len, int addr_type)
{
	net_device *dev = nullptr;
	if (addr_type & IPV6_ADDR_LINKLOCAL) {
		if (addr_len >= (int)sizeof(sockaddr_in6) && addr->sin6_scope_id)
			sk->__sk_common.skc_bound_dev_if = (int)addr->sin6_scope_id;
		if (!sk->__sk_common.skc_bound_dev_if)
			return -EINVAL;
		dev = dev_get_by_index(sock_net(sk), sk->__sk_common.skc_bound_dev_if);
		if (!dev)
			return -ENODEV;
	}
	int err = 0;
	if (!(addr_type & IPV6_ADDR_MULTICAST) && !ipv6_chk_addr(sock_net(sk), &addr->sin6_addr, dev, 0))
		err = -EADDRNOTAVAIL;
	if (dev)
		dev_put(dev);
	return err;
}

int rawv6_bind(sock *sk, sockaddr *uaddr, int addr_len)
{
	auto *addr = (sockaddr_in6 *)uaddr;
	if (addr_len < SIN6_LEN_RFC2133)
		return -EINVAL;
	int addr_type = ipv6_addr_type(&addr->sin6_addr);
	if (addr_type == IPV6_ADDR_MAPPED)
		return -EADDRNOTAVAIL;
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	int err = -EINVAL;
	lock_sock(sk);
	if (sk->sk_state != TCP_CLOSE)
		goto out;
	{
		__be32 v4addr = 0;
		if (addr_type != IPV6_ADDR_ANY) {
			err = bind_specific(sk, addr, addr_len, addr_type);
			if (err)
				goto out;
			v4addr = LOOPBACK4_IPV6;
		}
		inet->rcv_saddr = inet->saddr = v4addr;
		np->rcv_saddr = addr->sin6_addr;
		if (!(addr_type & IPV6_ADDR_MULTICAST))
			np->saddr = addr->sin6_addr;
		err = 0;
	}
out:
	release_sock(sk);
	return err;
}

int rawv6_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (addr_len)
		*addr_len = sizeof(sockaddr_in6);
	if (flags & MSG_ERRQUEUE)
		return ipv6_recv_error(sk, msg, (int)len);
	for (;;) {
		int err;
		sk_buff *skb = skb_recv_datagram(sk, (unsigned int)flags, noblock, &err);
		if (!skb)
			return err;
		unsigned int copied = skb->len;
		if (copied > len) {
			copied = (unsigned int)len;
			msg->msg_flags |= MSG_TRUNC;
		}
		// Verified before anything is copied: a bad datagram is never half read.
		if (checksum_complete(skb)) {
			skb_kill_datagram(sk, skb, (unsigned int)flags);
			count_drop(sk);
			if (noblock || (flags & MSG_DONTWAIT))
				return -EAGAIN;
			continue;
		}
		err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied);
		if (!err) {
			if (auto *sin6 = (sockaddr_in6 *)msg->msg_name) {
				sin6->sin6_family = AF_INET6;
				sin6->sin6_port = 0;
				sin6->sin6_flowinfo = 0;
				sin6->sin6_addr = ipv6_hdr(skb)->saddr;
				sin6->sin6_scope_id = 0;
				if (ipv6_addr_type(&sin6->sin6_addr) & IPV6_ADDR_LINKLOCAL)
					sin6->sin6_scope_id = (u32)IP6CB(skb)->iif;
			}
			__sock_recv_timestamp(msg, sk, skb);
			sk->sk_stamp = skb->tstamp;
			if (inet6_sk(sk)->rxopt.all)
				datagram_recv_ctl(sk, msg, skb);
			err = (int)((flags & MSG_TRUNC) ? skb->len : copied);
		}
		skb_free_datagram(sk, skb);
		return err;
	}
}

// The type and code of an ICMPv6 flow, the type of a Mobility Header one, from the payload.
int rawv6_probe_proto_opt(flowi *fl, msghdr *msg)
{
	u8 head[3];
	switch (fl->proto) {
	case NEXTHDR_ICMP:
		if (memcpy_fromiovecend(head, msg->msg_iov, 0, 2))
			return -EFAULT;
		fl->uli_u.icmpt.type = head[0];
		fl->uli_u.icmpt.code = head[1];
		return 0;
	case IPPROTO_MH:
		if (memcpy_fromiovecend(head, msg->msg_iov, 0, 3))
			return -EFAULT;
		fl->uli_u.icmpt.type = head[2];
		return 0;
	default:
		return 0;
	}
}

int rawv6_send_hdrinc(sock *sk, iovec *from, size_t length, flowi *fl, rt6_info *rt, unsigned int flags)
{
	ipv6_pinfo *np = inet6_sk(sk);
	net *net = sock_net(sk);
	net_device *dev = rt->dst.dev;
	int err;
	if (length > dev->mtu) {
		ipv6_local_error(sk, EMSGSIZE, fl, dev->mtu);
		return -EMSGSIZE;
	}
	if (flags & MSG_PROBE)
		return 0;
	sk_buff *skb = sock_alloc_send_skb(sk, length + LL_ALLOCATED_SPACE(dev) + 15, flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto error;
	skb_reserve(skb, LL_RESERVED_SPACE(dev));
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	skb_dst_set(skb, dst_clone(&rt->dst));
	skb->network_header = skb->data;
	skb_put(skb, (unsigned int)length);
	skb->ip_summed = CHECKSUM_NONE;
	skb->transport_header = skb->network_header;
	if (memcpy_fromiovecend(skb->data, from, 0, (int)length)) {
		err = -EFAULT;
		kfree_skb(skb);
		goto error;
	}
	IP6_INC_STATS(net, rt->rt6i_idev, IPSTATS_MIB_OUTPKTS);
	IP6_ADD_STATS_BH(net, rt->rt6i_idev, IPSTATS_MIB_OUTOCTETS, skb->len);
	err = NF_HOOK(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, dev, dst_output);
	if (err > 0)
		err = net_xmit_errno(err);
	if (err)
		goto error;
	return 0;
error:
	IP6_INC_STATS(net, rt->rt6i_idev, IPSTATS_MIB_OUTDISCARDS);
	if (err == -ENOBUFS && !np->recverr)
		err = 0;
	return err;
}

// Writes the checksum at the socket's offset over the corked payload, then sends it.
int rawv6_push_pending_frames(sock *sk, raw6_sock *rp)
{
	inet_sock *inet = inet_sk(sk);
	flowi *fl = &inet->cork.fl;
	sk_buff *skb = skb_peek(&sk->sk_write_queue);
	if (!rp->checksum || !skb)
		return ip6_push_pending_frames(sk);
	int offset = (int)rp->offset;
	int total_len = (int)inet->cork.length - (int)(skb->network_header - skb->data);
	if (offset >= total_len - 1) {
		ip6_flush_pending_frames(sk);
		return -EINVAL;
	}
	__wsum tmp_csum = 0;
	sk_buff *csum_skb = nullptr;
	for (sk_buff *b = skb; b != (sk_buff *)&sk->sk_write_queue; b = b->next) {
		tmp_csum = csum_add(tmp_csum, b->csum);
		if (csum_skb)
			continue;
		int len = (int)b->len - (int)(b->transport_header - b->data);
		if (offset >= len) {
			offset -= len;
			continue;
		}
		csum_skb = b;
	}
	offset += (int)(csum_skb->transport_header - csum_skb->data);
	__sum16 csum;
	skb_copy_bits(csum_skb, offset, &csum, 2);
	// The caller's own value in the field is not part of the sum.
	if (csum)
		tmp_csum = csum_sub(tmp_csum, (__wsum)(u16)csum);
	csum = csum_ipv6_magic(flow_saddr(fl), flow_daddr(fl), (u32)total_len, fl->proto, tmp_csum);
	if (!csum && fl->proto == IPPROTO_UDP)
		csum = (__sum16)0xFFFF;
	skb_store_bits(csum_skb, offset, &csum, 2);
	return ip6_push_pending_frames(sk);
}

// The flow label of a send must be one the socket holds (*held takes its reference).
int hold_label(sock *sk, __be32 label, ip6_flowlabel **held)
{
	if (!(label & IPV6_FLOWLABEL_MASK) || *held)
		return 0;
	*held = fl6_sock_lookup(sk, label);
	return *held ? 0 : -EINVAL;
}

int rawv6_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	raw6_sock *rp = raw6_sk(sk);
	auto *sin6 = (sockaddr_in6 *)msg->msg_name;
	int addr_len = msg->msg_namelen;
	const in6_addr *daddr;
	ip6_flowlabel *flowlabel = nullptr;
	ipv6_txoptions opt_space, *opt = nullptr;
	dst_entry *dst = nullptr;
	in6_addr final_dst;
	bool rerouted = false;
	int hlimit = -1, tclass = -1, err;
	u16 proto;
	flowi fl = {};

	if (len > 0x7FFFFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	fl.mark = sk->sk_mark;
	if (sin6) {
		if (addr_len < SIN6_LEN_RFC2133)
			return -EINVAL;
		if (sin6->sin6_family && sin6->sin6_family != AF_INET6)
			return -EAFNOSUPPORT;
		// The port names the protocol: none, or the socket's own.
		proto = ntohs(sin6->sin6_port);
		if (!proto)
			proto = inet->num;
		else if (proto != inet->num || proto > 255)
			return -EINVAL;
		daddr = &sin6->sin6_addr;
		if (np->sndflow) {
			fl.nl_u.ip6_u.flowlabel = sin6->sin6_flowinfo & IPV6_FLOWINFO_MASK;
			err = hold_label(sk, fl.nl_u.ip6_u.flowlabel, &flowlabel);
			if (err)
				return err;
			if (flowlabel)
				daddr = &flowlabel->dst;
		}
		if (sk->sk_state == TCP_ESTABLISHED && ipv6_addr_equal(daddr, &np->daddr))
			daddr = &np->daddr;
		if (addr_len >= (int)sizeof(sockaddr_in6) && sin6->sin6_scope_id &&
		    (ipv6_addr_type(daddr) & IPV6_ADDR_LINKLOCAL))
			fl.oif = (int)sin6->sin6_scope_id;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		proto = inet->num;
		daddr = &np->daddr;
		fl.nl_u.ip6_u.flowlabel = np->flow_label;
	}
	if (!fl.oif)
		fl.oif = sk->__sk_common.skc_bound_dev_if;

	if (msg->msg_controllen) {
		opt = &opt_space;
		memset(opt, 0, sizeof(*opt));
		opt->tot_len = sizeof(*opt);
		err = datagram_send_ctl(sock_net(sk), msg, &fl, opt, &hlimit, &tclass);
		if (err < 0)
			goto out;
		err = hold_label(sk, fl.nl_u.ip6_u.flowlabel, &flowlabel);
		if (err)
			goto out;
		if (!(opt->opt_nflen | opt->opt_flen))
			opt = nullptr;
	}
	if (!opt)
		opt = np->opt;
	if (flowlabel)
		opt = fl6_merge_options(&opt_space, flowlabel, opt);
	opt = ipv6_fixup_options(&opt_space, opt);

	fl.proto = (u8)proto;
	err = rawv6_probe_proto_opt(&fl, msg);
	if (err)
		goto out;
	if (!ipv6_addr_any(daddr))
		*flow_daddr(&fl) = *daddr;
	else
		flow_daddr(&fl)->s6_addr[15] = 1;  // :: is this host: ::1
	if (ipv6_addr_any(flow_saddr(&fl)) && !ipv6_addr_any(&np->saddr))
		*flow_saddr(&fl) = np->saddr;
	if (opt && opt->srcrt) {
		final_dst = *flow_daddr(&fl);
		memcpy(fl.nl_u.ip6_u.daddr, (const u8 *)opt->srcrt + 8, 16);
		rerouted = true;
	}
	if (!fl.oif && ipv6_addr_is_multicast(flow_daddr(&fl)))
		fl.oif = np->mcast_oif;

	err = ip6_dst_lookup(sk, &dst, &fl);
	if (err)
		goto out;
	if (rerouted)
		*flow_daddr(&fl) = final_dst;
	err = __xfrm_lookup(sock_net(sk), &dst, &fl, sk, XFRM_LOOKUP_WAIT);
	// States still being negotiated: the datagram goes to a route that discards it.
	if (err == -EREMOTE)
		err = ip6_dst_blackhole(sk, &dst, &fl);
	if (err < 0)
		goto out;
	if (hlimit < 0) {
		hlimit = ipv6_addr_is_multicast(flow_daddr(&fl)) ? np->mcast_hops : np->hop_limit;
		if (hlimit < 0)
			hlimit = ip6_dst_hoplimit(dst);
	}
	if (tclass < 0)
		tclass = np->tclass;
	if (msg->msg_flags & MSG_CONFIRM) {
		if (dst->neighbour)
			neigh_confirm(dst->neighbour);
		if ((msg->msg_flags & MSG_PROBE) && !len) {
			err = 0;
			goto out;
		}
	}

	if (inet->hdrincl) {
		err = rawv6_send_hdrinc(sk, msg->msg_iov, len, &fl, (rt6_info *)dst, msg->msg_flags);
	} else {
		lock_sock(sk);
		err = ip6_append_data(sk, ip_generic_getfrag, msg->msg_iov, (int)len, 0, hlimit, tclass, opt, &fl,
				      (rt6_info *)dst, msg->msg_flags);
		if (err)
			ip6_flush_pending_frames(sk);
		else if (!(msg->msg_flags & MSG_MORE))
			err = rawv6_push_pending_frames(sk, rp);
		release_sock(sk);
	}
out:
	if (dst)
		dst_release(dst);
	if (flowlabel)
		fl_release(flowlabel);
	return err < 0 ? err : (int)len;
}

int int_option(char __user *optval, unsigned int optlen, int *val)
{
	if (optlen < sizeof(int))
		return -EINVAL;
	return get_user(*val, (int __user *)optval) ? -EFAULT : 0;
}

int rawv6_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen)
{
	raw6_sock *rp = raw6_sk(sk);
	switch (level) {
	case SOL_RAW:
		break;
	case SOL_ICMPV6:
		if (inet_sk(sk)->num != NEXTHDR_ICMP)
			return -EOPNOTSUPP;
		if (optname != ICMPV6_FILTER)
			return -ENOPROTOOPT;
		if (optlen > sizeof(icmp6_filter))
			optlen = sizeof(icmp6_filter);
		return copy_from_user(&rp->filter, optval, optlen) ? -EFAULT : 0;
	case SOL_IPV6:
		if (optname == IPV6_CHECKSUM)
			break;
		return ipv6_setsockopt(sk, level, optname, optval, optlen);
	default:
		return ipv6_setsockopt(sk, level, optname, optval, optlen);
	}
	if (optname != IPV6_CHECKSUM)
		return -ENOPROTOOPT;
	// ICMPv6 always carries its checksum at 2: only level 255 may move it.
	if (inet_sk(sk)->num == NEXTHDR_ICMP && level != SOL_RAW)
		return -EINVAL;
	int val, err = int_option(optval, optlen, &val);
	if (err)
		return err;
	if (val > 0 && (val & 1))
		return -EINVAL;
	if (val < 0) {
		rp->checksum = 0;
	} else {
		rp->checksum = 1;
		rp->offset = (u32)val;
	}
	return 0;
}

int rawv6_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	raw6_sock *rp = raw6_sk(sk);
	switch (level) {
	case SOL_RAW:
		break;
	case SOL_ICMPV6:
		if (inet_sk(sk)->num != NEXTHDR_ICMP)
			return -EOPNOTSUPP;
		if (optname != ICMPV6_FILTER)
			return -ENOPROTOOPT;
		return raw_put_option(optval, optlen, &rp->filter, sizeof(icmp6_filter));
	case SOL_IPV6:
		if (optname == IPV6_CHECKSUM)
			break;
		return ipv6_getsockopt(sk, level, optname, optval, optlen);
	default:
		return ipv6_getsockopt(sk, level, optname, optval, optlen);
	}
	if (optname != IPV6_CHECKSUM)
		return -ENOPROTOOPT;
	int val = rp->checksum ? (int)rp->offset : -1;
	return raw_put_option(optval, optlen, &val, sizeof(int));
}

int rawv6_ioctl(sock *sk, int cmd, unsigned long arg)
{
	switch (cmd) {
	case SIOCOUTQ:
		return put_user(sk_wmem_alloc_get(sk), (int __user *)arg) ? -EFAULT : 0;
	case SIOCINQ: {
		int amount = 0;
		spin_lock_bh(&sk->sk_receive_queue.lock);
		if (sk_buff *skb = skb_peek(&sk->sk_receive_queue))
			amount = (int)(skb->tail - skb->transport_header);
		spin_unlock_bh(&sk->sk_receive_queue.lock);
		return put_user(amount, (int __user *)arg) ? -EFAULT : 0;
	}
	default:
		return ip6mr_ioctl(sk, cmd, (void __user *)arg);
	}
}

int raw6_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "  sl  local_address                         remote_address                        st tx_queue "
				"rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n");
		return 0;
	}
	auto *sp = (sock *)v;
	const ipv6_pinfo *np = inet6_sk(sp);
	const u32 *src = np->rcv_saddr.s6_addr32, *dst = np->daddr.s6_addr32;
	seq_printf(seq, "%4d: %08X%08X%08X%08X:%04X %08X%08X%08X%08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %d\n",
		   raw_seq_bucket(seq), src[0], src[1], src[2], src[3], inet_sk(sp)->num, dst[0], dst[1], dst[2], dst[3], 0,
		   sp->sk_state, sk_wmem_alloc_get(sp), __atomic_load_n(&sp->sk_rmem_alloc.counter, __ATOMIC_RELAXED), 0,
		   0UL, 0, sock_i_uid(sp), 0, sock_i_ino(sp), __atomic_load_n(&sp->sk_refcnt.counter, __ATOMIC_RELAXED),
		   (void *)sp, __atomic_load_n(&sp->sk_drops.counter, __ATOMIC_RELAXED));
	return 0;
}

const seq_operations raw6_seq_ops = {
	.start = raw_seq_start,
	.stop = raw_seq_stop,
	.next = raw_seq_next,
	.show = raw6_seq_show,
};

int raw6_seq_open(inode *inode, file *file) { return raw_seq_open(inode, file, &raw_v6_hashinfo, &raw6_seq_ops); }

const file_operations raw6_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = raw6_seq_open,
	.release = seq_release_net,
};

int raw6_init_net(net *net) { return proc_net_fops_create(net, "raw6", 0444, &raw6_seq_fops) ? 0 : -ENOMEM; }
void raw6_exit_net(net *net) { proc_net_remove(net, "raw6"); }

pernet_operations raw6_net_ops = {
	.list = {},
	.init = raw6_init_net,
	.exit = raw6_exit_net,
};

// The socket's filter for the packet: 0 takes it, positive drops it, negative ends the walk.
int raw6_filter(sock *sk, sk_buff *skb, int nexthdr)
{
	if (nexthdr == NEXTHDR_ICMP)
		return icmpv6_filter(sk, skb);
	if (nexthdr == IPPROTO_MH) {
		auto *filter = __atomic_load_n(&mh_filter, __ATOMIC_ACQUIRE);
		return filter ? filter(sk, skb) : 0;
	}
	return 0;
}

}  // namespace

extern "C" {

proto rawv6_prot = {
	.close = rawv6_close,
	.connect = ip6_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = rawv6_ioctl,
	.init = rawv6_init_sk,
	.destroy = raw6_destroy,
	.setsockopt = rawv6_setsockopt,
	.getsockopt = rawv6_getsockopt,
	.sendmsg = rawv6_sendmsg,
	.recvmsg = rawv6_recvmsg,
	.bind = rawv6_bind,
	.backlog_rcv = rawv6_rcv_skb,
	.hash = raw_hash_sk,
	.unhash = raw_unhash_sk,
	.obj_size = sizeof(raw6_sock),
	.h = &raw_v6_hashinfo,
	.name = "RAWv6",
};

int rawv6_rcv(sock *sk, sk_buff *skb)
{
	inet_sock *inet = inet_sk(sk);
	raw6_sock *rp = raw6_sk(sk);
	if (!xfrm_policy_check(sk, XFRM_POLICY_IN, skb, AF_INET6)) {
		count_drop(sk);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	if (!rp->checksum)
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	if (skb->ip_summed == CHECKSUM_COMPLETE) {
		skb->csum = csum_sub(skb->csum, csum_partial(skb->network_header,
							     (int)(skb->transport_header - skb->network_header), 0));
		if (!csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, skb->len, inet->num, skb->csum))
			skb->ip_summed = CHECKSUM_UNNECESSARY;
	}
	if (skb->ip_summed != CHECKSUM_UNNECESSARY)
		skb->csum = (__wsum)~(u32)csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, skb->len, inet->num, 0);
	if (inet->hdrincl && checksum_complete(skb)) {
		count_drop(sk);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	rawv6_rcv_skb(sk, skb);
	return 0;
}

int raw6_local_deliver(sk_buff *skb, int nexthdr)
{
	net *net = dev_net(skb->dev);
	const in6_addr *saddr = &ipv6_hdr(skb)->saddr, *daddr = &ipv6_hdr(skb)->daddr;
	int dif = IP6CB(skb)->iif;
	return raw_for_each_match(
		&raw_v6_hashinfo, nexthdr,
		[&](sock *from) { return __raw_v6_lookup(net, from, (unsigned short)nexthdr, daddr, saddr, dif); },
		[&](sock *sk) {
			int filtered = raw6_filter(sk, skb, nexthdr);
			if (filtered < 0)
				return false;
			if (filtered)
				return true;
			if (sk_buff *clone = skb_clone(skb, GFP_ATOMIC)) {
				clone->nfct = nullptr;
				rawv6_rcv(sk, clone);
			}
			return true;
		});
}

void raw6_icmp_error(sk_buff *skb, int nexthdr, u8 type, u8 code, int inner_offset, __be32 info)
{
	const auto *ip6h = (const ipv6hdr *)skb->data;
	net *net = dev_net(skb->dev);
	int dif = IP6CB(skb)->iif;
	raw_for_each_match(
		&raw_v6_hashinfo, nexthdr,
		[&](sock *from) {
			return __raw_v6_lookup(net, from, (unsigned short)nexthdr, &ip6h->saddr, &ip6h->daddr, dif);
		},
		[&](sock *sk) {
			rawv6_err(sk, skb, type, code, inner_offset, info);
			return true;
		});
}

int rawv6_mh_filter_register(int (*filter)(sock *sk, sk_buff *skb))
{
	__atomic_store_n(&mh_filter, filter, __ATOMIC_RELEASE);
	return 0;
}

int rawv6_mh_filter_unregister(int (*)(sock *sk, sk_buff *skb))
{
	__atomic_store_n(&mh_filter, nullptr, __ATOMIC_RELEASE);
	synchronize_rcu();
	return 0;
}

int raw6_proc_init(void) { return register_pernet_subsys(&raw6_net_ops); }
void raw6_proc_exit(void) { unregister_pernet_subsys(&raw6_net_ops); }

}  // extern "C"

namespace {
inet_protosw rawv6_protosw = {
	.list = {},
	.type = SOCK_RAW,
	.protocol = IPPROTO_IP,  // any protocol
	.prot = &rawv6_prot,
	.ops = &inet6_sockraw_ops,
	.capability = CAP_NET_RAW,
	.no_check = 0,
	.flags = INET_PROTOSW_REUSE,
};
}  // namespace

extern "C" {

int rawv6_init(void)
{
	int ret = proto_register(&rawv6_prot, 1);
	if (ret)
		return ret;
	ret = raw6_proc_init();
	if (ret)
		goto out_proto;
	ret = inet6_register_protosw(&rawv6_protosw);
	if (ret)
		goto out_proc;
	return 0;
out_proc:
	raw6_proc_exit();
out_proto:
	proto_unregister(&rawv6_prot);
	return ret;
}

void rawv6_exit(void)
{
	inet6_unregister_protosw(&rawv6_protosw);
	raw6_proc_exit();
	proto_unregister(&rawv6_prot);
}

}  // extern "C"
