// Sending UDP and UDP-Lite datagrams with corking and the three checksum modes, connecting
// and disconnecting datagram sockets, and the options of levels 17 and 136.
#include <quorv/export.h>
#include <quorv/udp.h>

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/string.h>
#include <quorv/inetdevice.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/printk.h>
#include <quorv/route.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/uaccess.h>

#include <quorv/icmp.h>
#include <quorv/xfrm.h>
#include "udp_impl.h"

namespace {
// The TOS bits a route lookup looks at.
constexpr u8 UDP_TOS_MASK = 0x1E;

// A computed checksum of 0 goes out as all ones: 0 means "none" on the wire.
__sum16 udp_check_on_wire(__sum16 check) { return check ? check : (__sum16)0xFFFF; }

bool is_queued(sock *sk, sk_buff *b) { return b && b != (sk_buff *)&sk->sk_write_queue; }

// UDP-Lite: the sum over the covered bytes of every queued buffer; the header's length field
// becomes the sender's coverage when that is shorter than the datagram.
__wsum udplite_csum_outgoing(sock *sk, sk_buff *skb)
{
	udp_sock *up = udp_sk(sk);
	int cscov = up->len;
	if ((up->pcflag & UDPLITE_SEND_CC) && up->pcslen < up->len) {
		if (up->pcslen > 0)
			cscov = up->pcslen;
		udp_hdr(skb)->len = htons(up->pcslen);
	}
	skb->ip_summed = CHECKSUM_NONE;
	__wsum csum = 0;
	for (sk_buff *b = skb_peek(&sk->sk_write_queue); is_queued(sk, b); b = b->next) {
		int off = (int)(b->transport_header - b->data);
		int len = (int)b->len - off;
		csum = skb_checksum(b, off, cscov > len ? len : cscov, csum);
		cscov -= len;
		if (cscov <= 0)
			break;
	}
	return csum;
}

// The queued buffers' data sums plus the header's.
__wsum udp_csum_outgoing(sock *sk, sk_buff *skb)
{
	__wsum csum = csum_partial(skb->transport_header, sizeof(udphdr), 0);
	for (sk_buff *b = skb_peek(&sk->sk_write_queue); is_queued(sk, b); b = b->next)
		csum = csum_add(csum, b->csum);
	return csum;
}

// A device finishes a single buffer's checksum, seeded with the pseudo-header; with several
// buffers every one is summed here and the header gets the whole sum.
void udp_hwcsum_outgoing(sock *sk, sk_buff *skb, const udp_push_family *fam, int len)
{
	udphdr *uh = udp_hdr(skb);
	if (skb_queue_len(&sk->sk_write_queue) == 1) {
		skb->csum_start = (u16)(skb->transport_header - skb->head);
		skb->csum_offset = offsetof(udphdr, check);
		uh->check = (__sum16)~fam->magic(sk, len, IPPROTO_UDP, 0);
		return;
	}
	__wsum csum = 0;
	for (sk_buff *b = skb_peek(&sk->sk_write_queue); is_queued(sk, b); b = b->next) {
		int off = (int)(b->transport_header - b->data);
		b->csum = skb_checksum(b, off, (int)b->len - off, 0);
		b->ip_summed = CHECKSUM_NONE;
		csum = csum_add(csum, b->csum);
	}
	uh->check = udp_check_on_wire(fam->magic(sk, len, IPPROTO_UDP, csum));
}

// Copies len bytes from offset of the user's segments (a plain copy: no sum).
int udp_copy_from_segments(u8 *to, const iovec *iov, int offset, int len)
{
	for (; len > 0; iov++) {
		if (offset >= (int)iov->iov_len) {
			offset -= (int)iov->iov_len;
			continue;
		}
		int copy = (int)iov->iov_len - offset < len ? (int)iov->iov_len - offset : len;
		if (copy_from_user(to, (const u8 __user *)iov->iov_base + offset, (unsigned long)copy))
			return -EFAULT;
		offset = 0;
		len -= copy;
		to += copy;
	}
	return 0;
}

void udp_cork_bug(const char *which)
{
	if (udp_warn())
		printk(KERN_DEBUG "udp cork app bug %s\n", which);
}
}  // namespace

extern "C" {

int udplite_getfrag(void *from, char *to, int offset, int len, int, sk_buff *)
{
	return udp_copy_from_segments((u8 *)to, (const iovec *)from, offset, len);
}

int udp_lib_push_pending_frames(sock *sk, const udp_push_family *fam)
{
	udp_sock *up = udp_sk(sk);
	flowi *fl = &inet_sk(sk)->cork.fl;
	int err = 0;
	sk_buff *skb = skb_peek(&sk->sk_write_queue);
	if (skb) {
		bool is_udplite = udp_is_lite(sk);
		udphdr *uh = udp_hdr(skb);
		uh->source = fl->uli_u.ports.sport;
		uh->dest = fl->uli_u.ports.dport;
		uh->len = htons(up->len);
		uh->check = 0;
		if (is_udplite) {
			uh->check = udp_check_on_wire(fam->magic(sk, up->len, (u8)sk->sk_protocol, udplite_csum_outgoing(sk, skb)));
		} else if (fam->no_check && sk->sk_no_check == 1) {
			skb->ip_summed = CHECKSUM_NONE;
		} else if (skb->ip_summed == CHECKSUM_PARTIAL) {
			udp_hwcsum_outgoing(sk, skb, fam, up->len);
		} else {
			uh->check = udp_check_on_wire(fam->magic(sk, up->len, (u8)sk->sk_protocol, udp_csum_outgoing(sk, skb)));
		}
		err = fam->push(sk);
		if (err) {
			// Without extended errors a full queue below is not the sender's failure.
			if (err == -ENOBUFS && !fam->recverr(sk)) {
				udp_count_user(sk, fam->v6, UDP_MIB_SNDBUFERRORS);
				err = 0;
			}
		} else {
			udp_count_user(sk, fam->v6, UDP_MIB_OUTDATAGRAMS);
		}
	}
	up->len = 0;
	up->pending = 0;
	return err;
}

namespace {
__sum16 udp4_magic(sock *sk, int len, u8 proto, __wsum csum)
{
	const flowi *fl = &inet_sk(sk)->cork.fl;
	return csum_tcpudp_magic(fl->fl4_src, fl->fl4_dst, (unsigned short)len, proto, csum);
}

bool udp4_recverr(sock *sk) { return inet_sk(sk)->recverr; }

const udp_push_family udp4_push_family = {
	.v6 = false,
	.no_check = true,
	.magic = udp4_magic,
	.push = ip_push_pending_frames,
	.recverr = udp4_recverr,
};
}  // namespace

int udp_push_pending_frames(sock *sk) { return udp_lib_push_pending_frames(sk, &udp4_push_family); }

void udp_flush_pending_frames(sock *sk)
{
	udp_sock *up = udp_sk(sk);
	if (up->pending) {
		up->len = 0;
		up->pending = 0;
		ip_flush_pending_frames(sk);
	}
}
EXPORT_SYMBOL(udp_flush_pending_frames);

void udp_destroy_sock(sock *sk)
{
	lock_sock(sk);
	udp_flush_pending_frames(sk);
	release_sock(sk);
}

}  // extern "C"

namespace {

// What a send works with once its destination is known.
struct udp4_send {
	ipcm_cookie ipc;
	rtable *rt;
	bool free_opt;   // the options came with the call's control messages
	bool connected;  // to the socket's peer on its own settings: the cached route serves
	__be32 daddr, faddr, saddr;
	__be16 dport;
};

// The destination given or the socket's peer, and what the control messages set.
int udp4_send_destination(sock *sk, msghdr *msg, udp4_send *s)
{
	inet_sock *inet = inet_sk(sk);
	if (msg->msg_name) {
		auto *usin = (sockaddr_in *)msg->msg_name;
		if (msg->msg_namelen < (int)sizeof(*usin))
			return -EINVAL;
		if (usin->sin_family != AF_INET && usin->sin_family != AF_UNSPEC)
			return -EAFNOSUPPORT;
		s->daddr = usin->sin_addr.s_addr;
		s->dport = usin->sin_port;
		if (s->dport == 0)
			return -EINVAL;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		s->daddr = inet->daddr;
		s->dport = inet->dport;
		s->connected = true;
	}
	s->ipc.addr = inet->saddr;
	s->ipc.oif = sk->__sk_common.skc_bound_dev_if;
	int err = sock_tx_timestamp(sk, &s->ipc.shtx);
	if (err)
		return err;
	if (msg->msg_controllen) {
		err = ip_cmsg_send(sock_net(sk), msg, &s->ipc);
		if (err)
			return err;
		if (s->ipc.opt)
			s->free_opt = true;
		s->connected = false;
	}
	if (!s->ipc.opt)
		s->ipc.opt = inet->opt;
	return 0;
}

// The route: the socket's cached one for a connected send, else looked up for the first hop
// (a source route's) with the TOS and interface the send asks for.
int udp4_route(sock *sk, msghdr *msg, udp4_send *s)
{
	inet_sock *inet = inet_sk(sk);
	net *net = sock_net(sk);
	s->saddr = s->ipc.addr;
	s->ipc.addr = s->faddr = s->daddr;
	if (s->ipc.opt && s->ipc.opt->srr) {
		if (!s->daddr)
			return -EINVAL;
		s->faddr = s->ipc.opt->faddr;
		s->connected = false;
	}
	u8 tos = inet->tos & UDP_TOS_MASK;
	if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE) ||
	    (s->ipc.opt && s->ipc.opt->is_strictroute)) {
		tos |= RTO_ONLINK;
		s->connected = false;
	}
	if (ipv4_is_multicast(s->daddr)) {
		if (!s->ipc.oif)
			s->ipc.oif = inet->mc_index;
		if (!s->saddr)
			s->saddr = inet->mc_addr;
		s->connected = false;
	}

	if (s->connected)
		s->rt = (rtable *)sk_dst_check(sk, 0);
	if (s->rt)
		return 0;
	flowi fl;
	memset(&fl, 0, sizeof(fl));
	fl.oif = s->ipc.oif;
	fl.mark = sk->sk_mark;
	fl.fl4_dst = s->faddr;
	fl.fl4_src = s->saddr;
	fl.fl4_tos = tos;
	fl.proto = sk->sk_protocol;
	fl.flags = inet->transparent ? FLOWI_FLAG_ANYSRC : 0;
	fl.uli_u.ports.sport = inet->sport;
	fl.uli_u.ports.dport = s->dport;
	int err = ip_route_output_flow(net, &s->rt, &fl, sk, 1);
	if (err) {
		if (err == -ENETUNREACH)
			IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		return err;
	}
	if ((s->rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST))
		return -EACCES;
	if (s->connected)
		sk_dst_set(sk, dst_clone(&s->rt->u.dst));
	return 0;
}

// Appends ulen bytes (the header's included for a new datagram) to the datagram under way
// and sends it unless corked, then unlocks the socket.
int udp4_append(sock *sk, msghdr *msg, int ulen, bool corkreq, udp4_send *s)
{
	udp_sock *up = udp_sk(sk);
	up->len = (u16)(up->len + ulen);
	int err = ip_append_data(sk, udp_is_lite(sk) ? udplite_getfrag : ip_generic_getfrag, msg->msg_iov, ulen,
				 sizeof(udphdr), &s->ipc, &s->rt, corkreq ? msg->msg_flags | MSG_MORE : msg->msg_flags);
	if (err)
		udp_flush_pending_frames(sk);
	else if (!corkreq)
		err = udp_push_pending_frames(sk);
	else if (skb_queue_empty(&sk->sk_write_queue))
		up->pending = 0;
	release_sock(sk);
	return err;
}

// Drops what the send still holds: len sent, or the error, counted when the buffer was full.
int udp4_send_end(sock *sk, int err, size_t len, udp4_send *s)
{
	ip_rt_put(s->rt);
	if (s->free_opt)
		kfree(s->ipc.opt);
	if (!err)
		return (int)len;
	if (err == -ENOBUFS || (sk->sk_socket && test_bit(SOCK_NOSPACE, &sk->sk_socket->flags)))
		UDP_INC_STATS_USER(sock_net(sk), UDP_MIB_SNDBUFERRORS, udp_is_lite(sk));
	return err;
}

// A new datagram: its destination and route, then the data under the socket's lock with the
// flow it goes on kept for the cork.
int udp4_send_new(sock *sk, msghdr *msg, size_t len, bool corkreq, udp4_send *s)
{
	inet_sock *inet = inet_sk(sk);
	udp_sock *up = udp_sk(sk);
	int err = udp4_send_destination(sk, msg, s);
	if (err)
		return err;
	err = udp4_route(sk, msg, s);
	if (err)
		return udp4_send_end(sk, err, len, s);
	if (msg->msg_flags & MSG_CONFIRM) {
		if (s->rt->u.dst.neighbour)
			neigh_confirm(s->rt->u.dst.neighbour);
		if ((msg->msg_flags & MSG_PROBE) && !len)
			return udp4_send_end(sk, 0, len, s);
	}
	s->saddr = s->rt->rt_src;
	if (!s->ipc.addr)
		s->daddr = s->ipc.addr = s->rt->rt_dst;

	lock_sock(sk);
	if (up->pending) {
		// Another thread corked a datagram while we routed.
		release_sock(sk);
		udp_cork_bug("2");
		return udp4_send_end(sk, -EINVAL, len, s);
	}
	inet->cork.fl.fl4_dst = s->daddr;
	inet->cork.fl.uli_u.ports.dport = s->dport;
	inet->cork.fl.fl4_src = s->saddr;
	inet->cork.fl.uli_u.ports.sport = inet->sport;
	up->pending = AF_INET;
	err = udp4_append(sk, msg, (int)(len + sizeof(udphdr)), corkreq, s);
	return udp4_send_end(sk, err, len, s);
}

}  // namespace

extern "C" {

int udp_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	udp_sock *up = udp_sk(sk);
	bool corkreq = up->corkflag || (msg->msg_flags & MSG_MORE);

	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	udp4_send s = {};

	if (up->pending) {
		// Corked: the data joins the datagram under way, whatever its destination.
		lock_sock(sk);
		if (up->pending) {
			if (up->pending != AF_INET) {
				release_sock(sk);
				return -EINVAL;
			}
			return udp4_send_end(sk, udp4_append(sk, msg, (int)len, corkreq, &s), len, &s);
		}
		release_sock(sk);
	}
	return udp4_send_new(sk, msg, len, corkreq, &s);
}
EXPORT_SYMBOL(udp_sendmsg);

int udp_sendpage(sock *sk, page *page, int offset, size_t size, int flags)
{
	udp_sock *up = udp_sk(sk);
	if (!up->pending) {
		// Sets up the destination of a connected socket.
		msghdr msg;
		memset(&msg, 0, sizeof(msg));
		msg.msg_flags = (unsigned int)flags | MSG_MORE;
		int ret = udp_sendmsg(nullptr, sk, &msg, 0);
		if (ret < 0)
			return ret;
	}
	lock_sock(sk);
	if (!up->pending) {
		release_sock(sk);
		udp_cork_bug("3");
		return -EINVAL;
	}
	long ret = ip_append_page(sk, page, offset, size, flags);
	if (ret == -EOPNOTSUPP) {
		release_sock(sk);
		return (int)sock_no_sendpage(sk->sk_socket, page, offset, size, flags);
	}
	if (ret < 0) {
		udp_flush_pending_frames(sk);
		goto out;
	}
	up->len = (u16)(up->len + size);
	if (!(up->corkflag || (flags & MSG_MORE)))
		ret = udp_push_pending_frames(sk);
	if (!ret)
		ret = (long)size;
out:
	release_sock(sk);
	return (int)ret;
}

int ip4_datagram_connect(sock *sk, sockaddr *uaddr, int addr_len)
{
	inet_sock *inet = inet_sk(sk);
	auto *usin = (sockaddr_in *)uaddr;
	net *net = sock_net(sk);
	if (addr_len < (int)sizeof(*usin))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;
	sk_dst_reset(sk);

	flowi fl;
	memset(&fl, 0, sizeof(fl));
	fl.oif = sk->__sk_common.skc_bound_dev_if;
	fl.mark = sk->sk_mark;
	fl.fl4_dst = usin->sin_addr.s_addr;
	fl.fl4_src = inet->saddr;
	if (ipv4_is_multicast(fl.fl4_dst)) {
		if (!fl.oif)
			fl.oif = inet->mc_index;
		if (!fl.fl4_src)
			fl.fl4_src = inet->mc_addr;
	}
	fl.fl4_tos = (u8)((inet->tos & UDP_TOS_MASK) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl.proto = sk->sk_protocol;
	fl.flags = inet->transparent ? FLOWI_FLAG_ANYSRC : 0;
	fl.uli_u.ports.sport = inet->sport;
	fl.uli_u.ports.dport = usin->sin_port;

	rtable *rt = nullptr;
	int err = 0;
	if (!fl.fl4_dst || !fl.fl4_src) {
		// A plain lookup fills in the missing address first.
		err = __ip_route_output_key(net, &rt, &fl);
		if (!err) {
			fl.fl4_dst = rt->rt_dst;
			fl.fl4_src = rt->rt_src;
			ip_rt_put(rt);
			rt = nullptr;
		}
	}
	if (!err)
		err = ip_route_output_flow(net, &rt, &fl, sk, 1);
	if (err) {
		if (err == -ENETUNREACH)
			IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		return err;
	}
	if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		ip_rt_put(rt);
		return -EACCES;
	}
	if (!inet->saddr)
		inet->saddr = rt->rt_src;
	if (!inet->rcv_saddr)
		inet->rcv_saddr = rt->rt_src;
	inet->daddr = rt->rt_dst;
	inet->dport = usin->sin_port;
	sk->sk_state = TCP_ESTABLISHED;
	inet->id = (u16)jiffies;
	sk_dst_set(sk, &rt->u.dst);
	return 0;
}
EXPORT_SYMBOL(ip4_datagram_connect);

int udp_disconnect(sock *sk, int)
{
	inet_sock *inet = inet_sk(sk);
	sk->sk_state = TCP_CLOSE;
	inet->daddr = 0;
	inet->dport = 0;
	sk->__sk_common.skc_bound_dev_if = 0;
	if (!(sk->sk_userlocks & SOCK_BINDADDR_LOCK)) {
		inet->saddr = inet->rcv_saddr = 0;
		// An IPv6 socket's own source goes too: a later IPv4 peer shows its source mapped.
		if (ipv6_pinfo *np = inet->pinet6) {
			memset(&np->saddr, 0, sizeof(np->saddr));
			memset(&np->rcv_saddr, 0, sizeof(np->rcv_saddr));
		}
	}
	if (!(sk->sk_userlocks & SOCK_BINDPORT_LOCK)) {
		sk->sk_prot->unhash(sk);
		inet->sport = 0;
	}
	sk_dst_reset(sk);
	return 0;
}
EXPORT_SYMBOL(udp_disconnect);

int udp_lib_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen,
		       int (*push_pending_frames)(sock *))
{
	udp_sock *up = udp_sk(sk);
	int val;
	if (optlen < sizeof(int))
		return -EINVAL;
	if (get_user(val, (int __user *)optval))
		return -EFAULT;
	bool is_udplite = level == SOL_UDPLITE;
	switch (optname) {
	case UDP_CORK:
		if (val != 0) {
			up->corkflag = 1;
		} else {
			up->corkflag = 0;
			lock_sock(sk);
			push_pending_frames(sk);
			release_sock(sk);
		}
		return 0;
	case UDP_ENCAP:
		switch (val) {
		case 0:
		case UDP_ENCAP_ESPINUDP:
		case UDP_ENCAP_ESPINUDP_NON_IKE:
			up->encap_rcv = xfrm4_udp_encap_rcv;
			up->encap_type = (u16)val;
			return 0;
		case UDP_ENCAP_L2TPINUDP:
			up->encap_type = (u16)val;
			return 0;
		default:
			return -ENOPROTOOPT;
		}
	case UDPLITE_SEND_CSCOV:
	case UDPLITE_RECV_CSCOV:
		if (!is_udplite)
			return -ENOPROTOOPT;
		if (val != 0 && val < 8)
			val = 8;
		else if (val > 0xFFFF)
			val = 0xFFFF;
		if (optname == UDPLITE_SEND_CSCOV) {
			up->pcslen = (u16)val;
			up->pcflag |= UDPLITE_SEND_CC;
		} else {
			up->pcrlen = (u16)val;
			up->pcflag |= UDPLITE_RECV_CC;
		}
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}
EXPORT_SYMBOL(udp_lib_setsockopt);

int udp_lib_getsockopt(sock *sk, int, int optname, char __user *optval, int __user *optlen)
{
	udp_sock *up = udp_sk(sk);
	int len, val;
	if (get_user(len, optlen))
		return -EFAULT;
	len = (unsigned int)len < sizeof(int) ? len : (int)sizeof(int);
	switch (optname) {
	case UDP_CORK:
		val = (int)up->corkflag;
		break;
	case UDP_ENCAP:
		val = up->encap_type;
		break;
	case UDPLITE_SEND_CSCOV:
		val = up->pcslen;
		break;
	case UDPLITE_RECV_CSCOV:
		val = up->pcrlen;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (put_user(len, optlen) || copy_to_user(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(udp_lib_getsockopt);

int udp_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_setsockopt(sk, level, optname, optval, optlen, udp_push_pending_frames);
	return ip_setsockopt(sk, level, optname, optval, optlen);
}

int udp_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_getsockopt(sk, level, optname, optval, optlen);
	return ip_getsockopt(sk, level, optname, optval, optlen);
}
}
