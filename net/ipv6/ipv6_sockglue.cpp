// The socket options of level 41 for every IPv6 socket: what the socket asks to receive, its
// hop limits, multicast interface and loop, group and anycast memberships with their source
// filters, the change of a connected socket to IPv4, path-MTU mode and cap, error queue,
// IPv6-only binding, flow information, sticky packet information and extension headers,
// traffic class and source preferences; the router-alert registrations of raw sockets; and the
// installing of a new sticky option set.
#include <quorv/anycast.h>
#include <quorv/capability.h>
#include <quorv/dst.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/flow.h>
#include <quorv/ip.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_dev.h>
#include <quorv/inet_sock.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/mcast_request.h>
#include <quorv/mroute6.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/scm.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/udp.h>
#include <quorv/xfrm.h>

// Membership options of level 41.
#define IPV6_JOIN_GROUP 20
#define IPV6_LEAVE_GROUP 21
#define IPV6_JOIN_ANYCAST 27
#define IPV6_LEAVE_ANYCAST 28

namespace {
constexpr int MAX_PKTOPTIONS = 64 * 1024;
constexpr int MAX_STICKY_HEADER = 8 * 255;

bool stream(const sock *sk) { return sk->sk_type == SOCK_STREAM; }

// The preferences of the source-address option, as the socket keeps them.
int set_addr_preferences(ipv6_pinfo *np, int val)
{
	unsigned int pref = 0, keep = ~0u;
	switch (val & (IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC | IPV6_PREFER_SRC_PUBTMP_DEFAULT)) {
	case IPV6_PREFER_SRC_PUBLIC:
		pref |= IPV6_PREFER_SRC_PUBLIC;
		keep &= ~(unsigned)(IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC);
		break;
	case IPV6_PREFER_SRC_TMP:
		pref |= IPV6_PREFER_SRC_TMP;
		keep &= ~(unsigned)(IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC);
		break;
	case IPV6_PREFER_SRC_PUBTMP_DEFAULT:
		keep &= ~(unsigned)(IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC);
		break;
	case 0:
		break;
	default:
		return -EINVAL;
	}
	switch (val & (IPV6_PREFER_SRC_HOME | IPV6_PREFER_SRC_COA)) {
	case IPV6_PREFER_SRC_HOME:
		keep &= ~(unsigned)IPV6_PREFER_SRC_COA;
		break;
	case IPV6_PREFER_SRC_COA:
		pref |= IPV6_PREFER_SRC_COA;
		break;
	case 0:
		break;
	default:
		return -EINVAL;
	}
	if ((val & (IPV6_PREFER_SRC_CGA | IPV6_PREFER_SRC_NONCGA)) == (IPV6_PREFER_SRC_CGA | IPV6_PREFER_SRC_NONCGA))
		return -EINVAL;
	np->srcprefs = (u8)((np->srcprefs & keep) | pref);
	return 0;
}

int get_addr_preferences(const ipv6_pinfo *np)
{
	int val = 0;
	if (np->srcprefs & IPV6_PREFER_SRC_TMP)
		val |= IPV6_PREFER_SRC_TMP;
	else if (np->srcprefs & IPV6_PREFER_SRC_PUBLIC)
		val |= IPV6_PREFER_SRC_PUBLIC;
	else
		val |= IPV6_PREFER_SRC_PUBTMP_DEFAULT;
	val |= (np->srcprefs & IPV6_PREFER_SRC_COA) ? IPV6_PREFER_SRC_COA : IPV6_PREFER_SRC_HOME;
	return val;
}

// One extension header of the sticky set replaced (length 0 removes it).
int set_sticky_header(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	if (!optlen)
		optval = nullptr;
	else if (!optval || optlen < sizeof(ipv6_opt_hdr) || (optlen & 7) || optlen > MAX_STICKY_HEADER)
		return -EINVAL;
	if (optname != IPV6_RTHDR && !capable(CAP_NET_RAW))
		return -EPERM;
	ipv6_txoptions *opt = ipv6_renew_options(sk, inet6_sk(sk)->opt, optname, optval, (int)optlen);
	if (IS_ERR(opt))
		return (int)PTR_ERR(opt);
	int err = -EINVAL;
	// Only the routing header of Mobile IPv6 is sent.
	if (optname == IPV6_RTHDR && opt && opt->srcrt) {
		const ipv6_rt_hdr *rthdr = opt->srcrt;
		if (rthdr->type != 2 || rthdr->hdrlen != 2 || rthdr->segments_left != 1)
			goto out;
	}
	err = 0;
	opt = ipv6_update_options(sk, opt);
out:
	if (opt)
		sock_kfree_s(sk, opt, opt->tot_len);
	return err;
}

// The RFC 2292 option block: ancillary data that becomes the whole sticky set.
int set_pktoptions(sock *sk, char __user *optval, unsigned int optlen)
{
	ipv6_txoptions *opt = nullptr;
	int err = 0;
	if (optlen) {
		if (optlen > MAX_PKTOPTIONS)
			return -EINVAL;
		opt = (ipv6_txoptions *)sock_kmalloc(sk, (int)(sizeof(*opt) + optlen), GFP_KERNEL);
		if (!opt)
			return -ENOBUFS;
		memset(opt, 0, sizeof(*opt));
		opt->tot_len = (int)(sizeof(*opt) + optlen);
		err = -EFAULT;
		if (copy_from_user(opt + 1, optval, optlen))
			goto out;
		msghdr msg = {};
		msg.msg_control = opt + 1;
		msg.msg_controllen = optlen;
		flowi fl = {};
		fl.oif = sk->__sk_common.skc_bound_dev_if;
		int junk;
		err = datagram_send_ctl(sock_net(sk), &msg, &fl, opt, &junk, &junk);
		if (err)
			goto out;
	}
	opt = ipv6_update_options(sk, opt);
out:
	if (opt)
		sock_kfree_s(sk, opt, opt->tot_len);
	return err;
}

int set_pktinfo(sock *sk, char __user *optval, unsigned int optlen)
{
	in6_pktinfo pkt;
	if (optlen < sizeof(pkt) || !optval)
		return -EINVAL;
	if (copy_from_user(&pkt, optval, sizeof(pkt)))
		return -EFAULT;
	int bound = sk->__sk_common.skc_bound_dev_if;
	if (bound && pkt.ipi6_ifindex != bound)
		return -EINVAL;
	inet6_sk(sk)->sticky_pktinfo = pkt;
	return 0;
}

int set_multicast_if(sock *sk, int val, unsigned int optlen)
{
	if (optlen < sizeof(int))
		return -EINVAL;
	if (val) {
		int bound = sk->__sk_common.skc_bound_dev_if;
		if (bound && bound != val)
			return -EINVAL;
		net_device *dev = dev_get_by_index(sock_net(sk), val);
		if (!dev)
			return -ENODEV;
		dev_put(dev);
	}
	inet6_sk(sk)->mcast_oif = val;
	return 0;
}

// The IPv6 join and leave options, of groups and of anycast addresses.
int set_mreq(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	if (optlen < sizeof(ipv6_mreq))
		return -EINVAL;
	bool group = optname == IPV6_JOIN_GROUP || optname == IPV6_LEAVE_GROUP;
	if (group && inet_sk(sk)->is_icsk)
		return -EPROTO;
	ipv6_mreq mreq;
	if (copy_from_user(&mreq, optval, sizeof(mreq)))
		return -EFAULT;
	switch (optname) {
	case IPV6_JOIN_GROUP: return ipv6_sock_mc_join(sk, mreq.ipv6mr_ifindex, &mreq.ipv6mr_multiaddr);
	case IPV6_LEAVE_GROUP: return ipv6_sock_mc_drop(sk, mreq.ipv6mr_ifindex, &mreq.ipv6mr_multiaddr);
	case IPV6_JOIN_ANYCAST: return ipv6_sock_ac_join(sk, mreq.ipv6mr_ifindex, &mreq.ipv6mr_multiaddr);
	default: return ipv6_sock_ac_drop(sk, mreq.ipv6mr_ifindex, &mreq.ipv6mr_multiaddr);
	}
}

// A join or leave naming a group of another family has no address here.
const mcast_req_family ipv6_mcast_req = {AF_INET6, -EADDRNOTAVAIL, false, &sysctl_mld_max_msf};

int set_group(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	group_req greq;
	int err = mcast_group_req_from_user(&ipv6_mcast_req, &greq, optval, optlen);
	if (err)
		return err;
	const in6_addr *group = &((const sockaddr_in6 *)&greq.gr_group)->sin6_addr;
	if (optname == MCAST_JOIN_GROUP)
		return ipv6_sock_mc_join(sk, (int)greq.gr_interface, group);
	return ipv6_sock_mc_drop(sk, (int)greq.gr_interface, group);
}

int set_group_source(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	group_source_req greqs;
	int err = mcast_group_source_req_from_user(&ipv6_mcast_req, &greqs, optval, optlen);
	if (err)
		return err;
	if (optname == MCAST_JOIN_SOURCE_GROUP) {
		// Joined already is as good as joined now.
		err = ipv6_sock_mc_join(sk, (int)greqs.gsr_interface,
					    &((const sockaddr_in6 *)&greqs.gsr_group)->sin6_addr);
		if (err && err != -EADDRINUSE)
			return err;
	}
	bool add = optname == MCAST_BLOCK_SOURCE || optname == MCAST_JOIN_SOURCE_GROUP;
	int omode = optname == MCAST_BLOCK_SOURCE || optname == MCAST_UNBLOCK_SOURCE ? MCAST_EXCLUDE : MCAST_INCLUDE;
	return ip6_mc_source(add, omode, sk, &greqs);
}

int set_group_filter(sock *sk, char __user *optval, unsigned int optlen)
{
	int err;
	group_filter *gsf = mcast_group_filter_from_user(&ipv6_mcast_req, optval, optlen, &err);
	if (!gsf)
		return err;
	err = ip6_mc_msfilter(sk, gsf);
	kfree(gsf);
	return err;
}

// A connected TCP, UDP or UDP-Lite socket talking to an IPv4-mapped peer becomes an IPv4
// socket of the same protocol.
int set_addrform(sock *sk, int val, unsigned int optlen)
{
	if (optlen != sizeof(int) || val != AF_INET)
		return -EINVAL;
	if (sk->sk_type == SOCK_RAW)
		return -ENOPROTOOPT;
	bool udp = sk->sk_protocol == IPPROTO_UDP || sk->sk_protocol == IPPROTO_UDPLITE;
	if (!udp && sk->sk_protocol != IPPROTO_TCP)
		return -ENOPROTOOPT;
	if (udp && udp_sk(sk)->pending == AF_INET6)
		return -EBUSY;
	if (sk->sk_state != TCP_ESTABLISHED)
		return -ENOTCONN;
	ipv6_pinfo *np = inet6_sk(sk);
	if (np->ipv6only || !ipv6_addr_v4mapped(&np->daddr))
		return -EADDRNOTAVAIL;
	fl6_free_socklist(sk);
	ipv6_sock_mc_close(sk);
	proto *prot = udp ? (sk->sk_protocol == IPPROTO_UDP ? &udp_prot : &udplite_prot) : &tcp_prot;
	local_bh_disable();
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	sock_prot_inuse_add(sock_net(sk), prot, 1);
	local_bh_enable();
	sk->sk_prot = prot;
	if (udp) {
		sk->sk_socket->ops = &inet_dgram_ops;
	} else {
		inet_connection_sock *icsk = inet_csk(sk);
		sk->sk_socket->ops = &inet_stream_ops;
		icsk->icsk_af_ops = &ipv4_specific;
		icsk->icsk_sync_mss(sk, icsk->icsk_pmtu_cookie);
	}
	sk->sk_family = AF_INET;
	ipv6_txoptions *opt = __atomic_exchange_n(&np->opt, nullptr, __ATOMIC_SEQ_CST);
	if (opt)
		sock_kfree_s(sk, opt, opt->tot_len);
	sk_buff *pktopt = __atomic_exchange_n(&np->pktoptions, nullptr, __ATOMIC_SEQ_CST);
	if (pktopt)
		kfree_skb(pktopt);
	sk->sk_destruct = inet_sock_destruct;
	return 0;
}

// The flags the socket asks to receive (and the other booleans): where one lives, or none.
bool set_flag(ipv6_pinfo *np, int optname, bool on)
{
	auto &rx = np->rxopt.bits;
	switch (optname) {
	case IPV6_2292PKTINFO: rx.rxoinfo = on; return true;
	case IPV6_2292HOPOPTS: rx.ohopopts = on; return true;
	case IPV6_2292DSTOPTS: rx.odstopts = on; return true;
	case IPV6_2292RTHDR: rx.osrcrt = on; return true;
	case IPV6_2292HOPLIMIT: rx.rxohlim = on; return true;
	case IPV6_FLOWINFO: rx.rxflow = on; return true;
	case IPV6_RECVPKTINFO: rx.rxinfo = on; return true;
	case IPV6_RECVHOPLIMIT: rx.rxhlim = on; return true;
	case IPV6_RECVHOPOPTS: rx.hopopts = on; return true;
	case IPV6_RECVRTHDR: rx.srcrt = on; return true;
	case IPV6_RECVDSTOPTS: rx.dstopts = on; return true;
	case IPV6_RECVTCLASS: rx.rxtclass = on; return true;
	default: return false;
	}
}

bool get_flag(const ipv6_pinfo *np, int optname, int *val)
{
	const auto &rx = np->rxopt.bits;
	switch (optname) {
	case IPV6_2292PKTINFO: *val = rx.rxoinfo; return true;
	case IPV6_2292HOPOPTS: *val = rx.ohopopts; return true;
	case IPV6_2292DSTOPTS: *val = rx.odstopts; return true;
	case IPV6_2292RTHDR: *val = rx.osrcrt; return true;
	case IPV6_2292HOPLIMIT: *val = rx.rxohlim; return true;
	case IPV6_FLOWINFO: *val = rx.rxflow; return true;
	case IPV6_RECVPKTINFO: *val = rx.rxinfo; return true;
	case IPV6_RECVHOPLIMIT: *val = rx.rxhlim; return true;
	case IPV6_RECVHOPOPTS: *val = rx.hopopts; return true;
	case IPV6_RECVRTHDR: *val = rx.srcrt; return true;
	case IPV6_RECVDSTOPTS: *val = rx.dstopts; return true;
	case IPV6_RECVTCLASS: *val = rx.rxtclass; return true;
	case IPV6_RECVERR: *val = np->recverr; return true;
	case IPV6_V6ONLY: *val = np->ipv6only; return true;
	case IPV6_FLOWINFO_SEND: *val = np->sndflow; return true;
	default: return false;
	}
}

int do_ipv6_setsockopt(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	ipv6_pinfo *np = inet6_sk(sk);
	int val = 0;
	if (optval && optlen >= sizeof(int) && get_user(val, (int __user *)optval))
		return -EFAULT;
	bool valbool = val != 0;
	// Options 34 and 35 belong to IPsec, which takes its own locks.
	if (optname == IPV6_IPSEC_POLICY || optname == IPV6_XFRM_POLICY) {
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		return xfrm_user_policy(sk, optname, (u8 __user *)optval, (int)optlen);
	}

	int err = -ENOPROTOOPT;
	bool is_int = optlen >= sizeof(int);
	lock_sock(sk);
	if (set_flag(np, optname, valbool)) {
		err = 0;
		goto out;
	}
	switch (optname) {
	case IPV6_ADDRFORM:
		err = set_addrform(sk, val, optlen);
		break;
	case IPV6_JOIN_GROUP:
	case IPV6_LEAVE_GROUP:
	case IPV6_JOIN_ANYCAST:
	case IPV6_LEAVE_ANYCAST:
		err = set_mreq(sk, optname, optval, optlen);
		break;
	case MCAST_JOIN_GROUP:
	case MCAST_LEAVE_GROUP:
		err = set_group(sk, optname, optval, optlen);
		break;
	case MCAST_BLOCK_SOURCE:
	case MCAST_UNBLOCK_SOURCE:
	case MCAST_JOIN_SOURCE_GROUP:
	case MCAST_LEAVE_SOURCE_GROUP:
		err = set_group_source(sk, optname, optval, optlen);
		break;
	case MCAST_MSFILTER:
		err = set_group_filter(sk, optval, optlen);
		break;
	case IPV6_2292PKTOPTIONS:
		err = set_pktoptions(sk, optval, optlen);
		break;
	case IPV6_UNICAST_HOPS:
		if (!is_int || val > 255 || val < -1)
			goto e_inval;
		np->hop_limit = (s16)val;
		err = 0;
		break;
	case IPV6_MULTICAST_HOPS:
		if (stream(sk))
			break;
		if (!is_int || val > 255 || val < -1)
			goto e_inval;
		np->mcast_hops = (s16)val;
		err = 0;
		break;
	case IPV6_MULTICAST_LOOP:
		if (!is_int || (val != 0 && val != 1))
			goto e_inval;
		np->mc_loop = valbool;
		err = 0;
		break;
	case IPV6_MULTICAST_IF:
		if (stream(sk))
			break;
		err = set_multicast_if(sk, val, optlen);
		break;
	case IPV6_ROUTER_ALERT:
		if (!is_int)
			goto e_inval;
		err = ip6_ra_control(sk, val);
		break;
	case IPV6_MTU_DISCOVER:
		if (!is_int || val < 0 || val > 3)
			goto e_inval;
		np->pmtudisc = (u8)val;
		err = 0;
		break;
	case IPV6_MTU:
		if (!is_int || (val && val < IPV6_MIN_MTU))
			goto e_inval;
		np->frag_size = (u32)val;
		err = 0;
		break;
	case IPV6_RECVERR:
		if (!is_int)
			goto e_inval;
		np->recverr = valbool;
		if (!val)
			skb_queue_purge(&sk->sk_error_queue);
		err = 0;
		break;
	case IPV6_V6ONLY:
		if (!is_int || inet_sk(sk)->num)
			goto e_inval;
		np->ipv6only = valbool;
		err = 0;
		break;
	case IPV6_FLOWLABEL_MGR:
		err = ipv6_flowlabel_opt(sk, optval, (int)optlen);
		break;
	case IPV6_FLOWINFO_SEND:
		if (!is_int)
			goto e_inval;
		np->sndflow = valbool;
		err = 0;
		break;
	case IPV6_PKTINFO:
		err = set_pktinfo(sk, optval, optlen);
		break;
	case IPV6_HOPOPTS:
	case IPV6_RTHDRDSTOPTS:
	case IPV6_RTHDR:
	case IPV6_DSTOPTS:
		err = set_sticky_header(sk, optname, optval, optlen);
		break;
	case IPV6_TCLASS:
		if (!is_int || val < -1 || val > 0xff)
			goto e_inval;
		// -1 asks for the default class.
		np->tclass = (u8)(val == -1 ? 0 : val);
		err = 0;
		break;
	case IPV6_ADDR_PREFERENCES:
		if (!is_int)
			goto e_inval;
		err = set_addr_preferences(np, val);
		break;
	}
out:
	release_sock(sk);
	return err;
e_inval:
	release_sock(sk);
	return -EINVAL;
}

// A sticky header, cut to the caller's length: the bytes copied, 0 without one.
int getsockopt_sticky(sock *sk, int optname, char __user *optval, int len)
{
	const ipv6_txoptions *opt = inet6_sk(sk)->opt;
	const void *hdr = nullptr;
	if (opt) {
		switch (optname) {
		case IPV6_HOPOPTS: hdr = opt->hopopt; break;
		case IPV6_RTHDRDSTOPTS: hdr = opt->dst0opt; break;
		case IPV6_RTHDR: hdr = opt->srcrt; break;
		case IPV6_DSTOPTS: hdr = opt->dst1opt; break;
		}
	}
	if (!hdr)
		return 0;
	if (len > ipv6_optlen(hdr))
		len = ipv6_optlen(hdr);
	if (copy_to_user(optval, hdr, (unsigned long)len))
		return -EFAULT;
	return len;
}

// The RFC 2292 option block of a stream socket: the last received packet's ancillary data,
// or the packet information and hop limit the socket would send.
int get_pktoptions(sock *sk, char __user *optval, int len, int __user *optlen)
{
	if (!stream(sk))
		return -ENOPROTOOPT;
	ipv6_pinfo *np = inet6_sk(sk);
	msghdr msg = {};
	msg.msg_control = optval;
	msg.msg_controllen = (size_t)len;
	msg.msg_flags = 0;
	lock_sock(sk);
	sk_buff *skb = np->pktoptions;
	if (skb)
		skb = skb_get(skb);
	release_sock(sk);
	if (skb) {
		datagram_recv_ctl(sk, &msg, skb);
		kfree_skb(skb);
	} else {
		in6_pktinfo src;
		if (np->mcast_oif) {
			src.ipi6_ifindex = np->mcast_oif;
			src.ipi6_addr = np->daddr;
		} else {
			src.ipi6_ifindex = np->sticky_pktinfo.ipi6_ifindex;
			src.ipi6_addr = np->sticky_pktinfo.ipi6_addr;
		}
		int hlim = np->mcast_hops;
		if (np->rxopt.bits.rxinfo)
			put_cmsg(&msg, SOL_IPV6, IPV6_PKTINFO, sizeof(src), &src);
		if (np->rxopt.bits.rxhlim)
			put_cmsg(&msg, SOL_IPV6, IPV6_HOPLIMIT, sizeof(hlim), &hlim);
		if (np->rxopt.bits.rxoinfo)
			put_cmsg(&msg, SOL_IPV6, IPV6_2292PKTINFO, sizeof(src), &src);
		if (np->rxopt.bits.rxohlim)
			put_cmsg(&msg, SOL_IPV6, IPV6_2292HOPLIMIT, sizeof(hlim), &hlim);
	}
	len -= (int)msg.msg_controllen;
	return put_user(len, optlen);
}

int hop_limit_of(sock *sk, int val)
{
	if (val < 0) {
		read_lock(&sk->sk_dst_lock);
		auto *dst = (dst_entry *)sk->sk_dst_cache;
		if (dst)
			val = ip6_dst_hoplimit(dst);
		read_unlock(&sk->sk_dst_lock);
	}
	if (val < 0)
		val = sock_net(sk)->ipv6.devconf_all->hop_limit;
	return val;
}

int do_ipv6_getsockopt(sock *sk, int optname, char __user *optval, int __user *optlen)
{
	ipv6_pinfo *np = inet6_sk(sk);
	int len, val;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (get_flag(np, optname, &val))
		goto put_int;
	switch (optname) {
	case IPV6_ADDRFORM:
		if (sk->sk_protocol != IPPROTO_UDP && sk->sk_protocol != IPPROTO_UDPLITE &&
		    sk->sk_protocol != IPPROTO_TCP)
			return -ENOPROTOOPT;
		if (sk->sk_state != TCP_ESTABLISHED)
			return -ENOTCONN;
		val = sk->sk_family;
		break;
	case IPV6_2292PKTOPTIONS:
		return get_pktoptions(sk, optval, len, optlen);
	case MCAST_MSFILTER: {
		if (len < (int)GROUP_FILTER_SIZE(0))
			return -EINVAL;
		group_filter gsf;
		if (copy_from_user(&gsf, optval, GROUP_FILTER_SIZE(0)))
			return -EFAULT;
		if (gsf.gf_group.ss_family != AF_INET6)
			return -EADDRNOTAVAIL;
		lock_sock(sk);
		int err = ip6_mc_msfget(sk, &gsf, (group_filter __user *)optval, optlen);
		release_sock(sk);
		return err;
	}
	case IPV6_MTU: {
		read_lock(&sk->sk_dst_lock);
		auto *dst = (dst_entry *)sk->sk_dst_cache;
		val = dst ? (int)dst_metric(dst, RTAX_MTU) : 0;
		read_unlock(&sk->sk_dst_lock);
		if (!val)
			return -ENOTCONN;
		break;
	}
	case IPV6_HOPOPTS:
	case IPV6_RTHDRDSTOPTS:
	case IPV6_RTHDR:
	case IPV6_DSTOPTS:
		lock_sock(sk);
		len = getsockopt_sticky(sk, optname, optval, len);
		release_sock(sk);
		if (len < 0)
			return len;
		return put_user(len, optlen);
	case IPV6_UNICAST_HOPS:
		val = hop_limit_of(sk, np->hop_limit);
		break;
	case IPV6_MULTICAST_HOPS:
		val = hop_limit_of(sk, np->mcast_hops);
		break;
	case IPV6_MULTICAST_LOOP:
		val = np->mc_loop;
		break;
	case IPV6_MULTICAST_IF:
		val = np->mcast_oif;
		break;
	case IPV6_MTU_DISCOVER:
		val = np->pmtudisc;
		break;
	case IPV6_TCLASS:
		val = np->tclass;
		break;
	case IPV6_ADDR_PREFERENCES:
		val = get_addr_preferences(np);
		break;
	default:
		return -ENOPROTOOPT;
	}
put_int:
	if (len > (int)sizeof(int))
		len = sizeof(int);
	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}
}  // namespace

extern "C" {
ip6_ra_chain *ip6_ra_chain_head;
rwlock_t ip6_ra_lock = __RW_LOCK_UNLOCKED(ip6_ra_lock);

int ip6_ra_control(sock *sk, int sel)
{
	if (sk->sk_type != SOCK_RAW || inet_sk(sk)->num != IPPROTO_RAW)
		return -ENOPROTOOPT;
	auto *new_ra = sel >= 0 ? (ip6_ra_chain *)kmalloc(sizeof(ip6_ra_chain), GFP_KERNEL) : nullptr;
	write_lock_bh(&ip6_ra_lock);
	ip6_ra_chain **rap, *ra;
	for (rap = &ip6_ra_chain_head; (ra = *rap) != nullptr; rap = &ra->next) {
		if (ra->sk != sk)
			continue;
		if (sel >= 0) {
			write_unlock_bh(&ip6_ra_lock);
			kfree(new_ra);
			return -EADDRINUSE;
		}
		*rap = ra->next;
		write_unlock_bh(&ip6_ra_lock);
		sock_put(sk);
		kfree(ra);
		return 0;
	}
	if (!new_ra) {
		write_unlock_bh(&ip6_ra_lock);
		return -ENOBUFS;
	}
	new_ra->sk = sk;
	new_ra->sel = sel;
	new_ra->destructor = nullptr;
	new_ra->next = nullptr;
	*rap = new_ra;
	sock_hold(sk);
	write_unlock_bh(&ip6_ra_lock);
	return 0;
}

ipv6_txoptions *ipv6_update_options(sock *sk, ipv6_txoptions *opt)
{
	ipv6_pinfo *np = inet6_sk(sk);
	if (inet_sk(sk)->is_icsk) {
		// A connection that talks IPv6 has less room per segment with the headers.
		if (opt && sk->sk_state != TCP_LISTEN && sk->sk_state != TCP_CLOSE &&
		    inet_sk(sk)->daddr != LOOPBACK4_IPV6) {
			inet_connection_sock *icsk = inet_csk(sk);
			icsk->icsk_ext_hdr_len = (u16)(opt->opt_flen + opt->opt_nflen);
			icsk->icsk_sync_mss(sk, icsk->icsk_pmtu_cookie);
		}
		opt = __atomic_exchange_n(&np->opt, opt, __ATOMIC_SEQ_CST);
	} else {
		write_lock(&sk->sk_dst_lock);
		opt = __atomic_exchange_n(&np->opt, opt, __ATOMIC_SEQ_CST);
		write_unlock(&sk->sk_dst_lock);
	}
	sk_dst_reset(sk);
	return opt;
}

int ipv6_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen)
{
	// Dual-stack sockets take the IPv4 options too.
	if (level == SOL_IP && sk->sk_type != SOCK_RAW)
		return udp_prot.setsockopt(sk, level, optname, optval, optlen);
	if (level != SOL_IPV6)
		return -ENOPROTOOPT;
	if (optname >= MRT6_BASE && optname <= MRT6_MAX)
		return ip6_mroute_setsockopt(sk, optname, optval, optlen);
	int err = do_ipv6_setsockopt(sk, optname, optval, optlen);
	if (err == -ENOPROTOOPT && optname != IPV6_IPSEC_POLICY && optname != IPV6_XFRM_POLICY) {
		lock_sock(sk);
		err = nf_setsockopt(sk, AF_INET6, optname, optval, optlen);
		release_sock(sk);
	}
	return err;
}

int ipv6_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	if (level == SOL_IP && sk->sk_type != SOCK_RAW)
		return udp_prot.getsockopt(sk, level, optname, optval, optlen);
	if (level != SOL_IPV6)
		return -ENOPROTOOPT;
	if (optname >= MRT6_BASE && optname <= MRT6_MAX)
		return ip6_mroute_getsockopt(sk, optname, optval, optlen);
	int err = do_ipv6_getsockopt(sk, optname, optval, optlen);
	if (err == -ENOPROTOOPT && optname != IPV6_2292PKTOPTIONS) {
		int len;
		if (get_user(len, optlen))
			return -EFAULT;
		lock_sock(sk);
		err = nf_getsockopt(sk, AF_INET6, optname, optval, &len);
		release_sock(sk);
		if (err >= 0)
			err = put_user(len, optlen);
	}
	return err;
}
}  // extern "C"
