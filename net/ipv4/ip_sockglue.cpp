// The IP-level socket options of every IPv4 socket, the IP control messages of sendmsg and
// recvmsg, the router-alert registry, and the per-socket error queue that carries ICMP and local
// errors back to programs.
#include <quorv/byteorder.h>
#include <quorv/capability.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/icmp.h>
#include <quorv/igmp.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip_steps.h>
#include <quorv/mcast_request.h>
#include <quorv/mroute.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/scm.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/socket_iovec.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/ub_net.h>
#include <quorv/xfrm.h>

namespace {

// The cached route goes; the next send looks it up again with the new settings.
void sk_dst_drop(sock *sk)
{
	// The pointer is taken and cleared under the lock, so two callers cannot both release the same
	// reference.
	write_lock(&sk->sk_dst_lock);
	auto *dst = (dst_entry *)sk->sk_dst_cache;
	sk->sk_dst_cache = nullptr;
	write_unlock(&sk->sk_dst_lock);
	if (dst)
		dst_release(dst);
}

// Decides between set_int_option and set_struct_option. An option handled in set_int_option but
// absent here would take the structure path and come back as ENOPROTOOPT, so the two lists must
// change together.
bool is_int_option(int optname)
{
	switch (optname) {
	case IP_TOS: case IP_TTL: case IP_HDRINCL: case IP_ROUTER_ALERT: case IP_RECVOPTS:
	case IP_RETOPTS: case IP_PKTINFO: case IP_MTU_DISCOVER: case IP_RECVERR: case IP_RECVTTL:
	case IP_RECVTOS: case IP_FREEBIND: case IP_PASSSEC: case IP_TRANSPARENT:
	case IP_RECVORIGDSTADDR: case IP_MULTICAST_TTL: case IP_MULTICAST_LOOP:
	case IP_MULTICAST_ALL:
		return true;
	default:
		return false;
	}
}

// Any non-zero val sets the bit, zero clears it, and the other bits are kept. ip_cmsg_recv later
// tests these bits for each received packet.
void set_cmsg_flag(inet_sock *inet, u16 bit, int val)
{
	if (val)
		inet->cmsg_flags |= bit;
	else
		inet->cmsg_flags &= (u16)~bit;
}

// The multicast interface option.
int set_multicast_if(sock *sk, char __user *optval, unsigned int optlen)
{
	inet_sock *inet = inet_sk(sk);
	if (sk->sk_type == SOCK_STREAM || optlen < 4)
		return -EINVAL;
	struct {
		__be32 multiaddr, address;
		int ifindex;
	} mreq = {};
	// With 12 bytes or more the whole structure is read and a non-zero ifindex decides the
	// interface. A shorter buffer supplies only an interface address, and the zeroing above leaves
	// ifindex 0.
	if (optlen >= sizeof(mreq)) {
		if (copy_from_user(&mreq, optval, sizeof(mreq)))
			return -EFAULT;
	} else if (copy_from_user(&mreq.address, optval, 4)) {
		return -EFAULT;
	}
	if (!mreq.ifindex) {
		// Neither index nor address means the program withdraws its choice, so both fields go back
		// to 0 without a device lookup.
		if (mreq.address == 0) {
			inet->mc_index = 0;
			inet->mc_addr = 0;
			return 0;
		}
		net_device *dev = ip_dev_find(sock_net(sk), mreq.address);
		if (!dev)
			return -EADDRNOTAVAIL;
		// Only the index is kept, so the device reference is dropped at once and the socket does
		// not pin the device.
		mreq.ifindex = dev->ifindex;
		dev_put(dev);
	} else {
		net_device *dev = dev_get_by_index(sock_net(sk), mreq.ifindex);
		if (!dev)
			return -EADDRNOTAVAIL;
		dev_put(dev);
	}
	// A socket bound to a device may choose only that device: bound to 3, an ifindex of 5 gives
	// EINVAL. The fields are written after this test, so a refusal leaves the earlier choice in
	// force.
	if (sk->__sk_common.skc_bound_dev_if && mreq.ifindex != sk->__sk_common.skc_bound_dev_if)
		return -EINVAL;
	inet->mc_index = mreq.ifindex;
	inet->mc_addr = mreq.address;
	return 0;
}

// Joining or leaving a group, in the 12-byte form or the older 8-byte one without an index.
int set_membership(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	if (inet_sk(sk)->is_icsk)
		return -EPROTO;
	if (optlen < 8)
		return -EINVAL;
	ip_mreqn mreq = {};
	// The 8-byte form matches the first two addresses of ip_mreqn, so both forms share one
	// structure; for the short one imr_ifindex stays 0. An optlen of 10 also copies just 8 bytes.
	if (copy_from_user(&mreq, optval, optlen >= sizeof(mreq) ? sizeof(mreq) : 8))
		return -EFAULT;
	return optname == IP_ADD_MEMBERSHIP ? ip_mc_join_group(sk, &mreq) : ip_mc_leave_group(sk, &mreq);
}

// A join or leave naming a group of another family is a bad argument here.
const mcast_req_family ip_mcast_req = {AF_INET, -EINVAL, true, &sysctl_igmp_max_msf};

// Joins the group when a source membership is added (already a member is no error); the
// interface index joined is returned through ifindex.
int join_for_source(sock *sk, __be32 group, __be32 address, int *ifindex)
{
	ip_mreqn mreq = {group, address, *ifindex};
	int err = ip_mc_join_group(sk, &mreq);
	if (err && err != -EADDRINUSE)
		return err;
	*ifindex = mreq.imr_ifindex;
	return 0;
}

// Which source call an option is: whether it adds, and the filter mode it works in.
void source_call(int optname, int *add, int *omode)
{
	*add = optname == IP_BLOCK_SOURCE || optname == IP_ADD_SOURCE_MEMBERSHIP || optname == MCAST_BLOCK_SOURCE ||
	       optname == MCAST_JOIN_SOURCE_GROUP;
	*omode = optname == IP_ADD_SOURCE_MEMBERSHIP || optname == IP_DROP_SOURCE_MEMBERSHIP ||
				 optname == MCAST_JOIN_SOURCE_GROUP || optname == MCAST_LEAVE_SOURCE_GROUP
			 ? MCAST_INCLUDE
			 : MCAST_EXCLUDE;
}

// Only IP_ADD_SOURCE_MEMBERSHIP joins the group first; the other three options go straight to
// ip_mc_source and work on whatever membership the socket has.
int set_source(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	ip_mreq_source mreqs;
	if (optlen != sizeof(mreqs))
		return -EINVAL;
	if (copy_from_user(&mreqs, optval, sizeof(mreqs)))
		return -EFAULT;
	int add, omode;
	// IP_BLOCK_SOURCE, for example, gives add 1 with MCAST_EXCLUDE, while
	// IP_DROP_SOURCE_MEMBERSHIP gives add 0 with MCAST_INCLUDE.
	source_call(optname, &add, &omode);
	if (optname == IP_ADD_SOURCE_MEMBERSHIP) {
		int ifindex = 0;
		int err = join_for_source(sk, mreqs.imr_multiaddr, mreqs.imr_interface, &ifindex);
		if (err)
			return err;
	}
	// The interface is named by the address inside mreqs, so the index argument is 0 even after a
	// join has filled in ifindex.
	return ip_mc_source(add, omode, sk, &mreqs, 0);
}

int set_group(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	group_req greq;
	int err = mcast_group_req_from_user(&ip_mcast_req, &greq, optval, optlen);
	if (err)
		return err;
	// The interface comes as an index here, so the address field of ip_mreqn is 0.
	ip_mreqn mreq = {((sockaddr_in *)&greq.gr_group)->sin_addr.s_addr, 0, (int)greq.gr_interface};
	return optname == MCAST_JOIN_GROUP ? ip_mc_join_group(sk, &mreq) : ip_mc_leave_group(sk, &mreq);
}

int set_group_source(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	group_source_req greqs;
	int err = mcast_group_source_req_from_user(&ip_mcast_req, &greqs, optval, optlen);
	if (err)
		return err;
	ip_mreq_source mreqs = {((sockaddr_in *)&greqs.gsr_group)->sin_addr.s_addr, 0,
				((sockaddr_in *)&greqs.gsr_source)->sin_addr.s_addr};
	int add, omode;
	source_call(optname, &add, &omode);
	// join_for_source may replace this with the index it really joined. ip_mc_source then works on
	// the membership just made, even if the program passed 0.
	int ifindex = (int)greqs.gsr_interface;
	if (optname == MCAST_JOIN_SOURCE_GROUP) {
		err = join_for_source(sk, mreqs.imr_multiaddr, 0, &ifindex);
		if (err)
			return err;
	}
	return ip_mc_source(add, omode, sk, &mreqs, ifindex);
}

// The checks run on a kernel copy, so the source count cannot change between being tested and
// being used. The copy is freed on every path that obtained it.
int set_msfilter(sock *sk, char __user *optval, unsigned int optlen)
{
	if (optlen < IP_MSFILTER_SIZE(0))
		return -EINVAL;
	int err;
	auto *msf = (ip_msfilter *)optmem_copy_from_user(optval, optlen, &err);
	if (!msf)
		return err;
	// This must come before the size test, which it keeps from wrapping: at 4 bytes a source,
	// 0x3ffffffc sources take 0xfffffff0 bytes, and the 16-byte header would carry a 32-bit sum
	// round to 0.
	if (msf->imsf_numsrc >= 0x3ffffffcu || msf->imsf_numsrc > (unsigned int)sysctl_igmp_max_msf)
		err = -ENOBUFS;
	else if (IP_MSFILTER_SIZE(msf->imsf_numsrc) > optlen)
		err = -EINVAL;
	else
		err = ip_mc_msfilter(sk, msf, 0);
	kfree(msf);
	return err;
}

// The protocol-independent filter, turned into the IPv4 form.
int set_group_filter(sock *sk, char __user *optval, unsigned int optlen)
{
	int err;
	group_filter *gsf = mcast_group_filter_from_user(&ip_mcast_req, optval, optlen, &err);
	// On null the helper has left the reason in err and there is nothing to free.
	if (!gsf)
		return err;
	auto *msf = (ip_msfilter *)kmalloc(IP_MSFILTER_SIZE(gsf->gf_numsrc), GFP_KERNEL);
	if (!msf) {
		err = -ENOBUFS;
		goto out;
	}
	// Set ahead of the family tests, so that a group or any single source of another family
	// rejects the whole filter with this error. ip_mc_msfilter replaces it once every address has
	// been converted.
	err = -EADDRNOTAVAIL;
	if (gsf->gf_group.ss_family != AF_INET)
		goto out;
	msf->imsf_multiaddr = ((sockaddr_in *)&gsf->gf_group)->sin_addr.s_addr;
	// The interface travels as an index in the last argument of ip_mc_msfilter instead.
	msf->imsf_interface = 0;
	msf->imsf_fmode = gsf->gf_fmode;
	msf->imsf_numsrc = gsf->gf_numsrc;
	for (unsigned int i = 0; i < gsf->gf_numsrc; i++) {
		if (gsf->gf_slist[i].ss_family != AF_INET)
			goto out;
		msf->imsf_slist[i] = ((sockaddr_in *)&gsf->gf_slist[i])->sin_addr.s_addr;
	}
	err = ip_mc_msfilter(sk, msf, (int)gsf->gf_interface);
out:
	kfree(msf);
	kfree(gsf);
	return err;
}

// The options that take an integer (or one byte), with the socket locked.
int set_int_option(sock *sk, int optname, int val, unsigned int optlen)
{
	inet_sock *inet = inet_sk(sk);
	int err = 0;
	switch (optname) {
	case IP_PKTINFO: set_cmsg_flag(inet, IP_CMSG_PKTINFO, val); break;
	case IP_RECVTTL: set_cmsg_flag(inet, IP_CMSG_TTL, val); break;
	case IP_RECVTOS: set_cmsg_flag(inet, IP_CMSG_TOS, val); break;
	case IP_RECVOPTS: set_cmsg_flag(inet, IP_CMSG_RECVOPTS, val); break;
	case IP_RETOPTS: set_cmsg_flag(inet, IP_CMSG_RETOPTS, val); break;
	case IP_PASSSEC: set_cmsg_flag(inet, IP_CMSG_PASSSEC, val); break;
	case IP_RECVORIGDSTADDR: set_cmsg_flag(inet, IP_CMSG_ORIGDSTADDR, val); break;
	case IP_TOS:
		// On a stream socket the low two bits belong to ECN, which TCP manages, so the program's
		// are replaced by the current ones: val 0x13 with tos 0x02 becomes 0x12.
		if (sk->sk_type == SOCK_STREAM)
			val = (val & ~3) | (inet->tos & 3);
		// Only a real change drops the cached route, which may have been chosen by the old TOS.
		if (inet->tos != (u8)val) {
			inet->tos = (u8)val;
			sk->sk_priority = rt_tos2priority((u8)val);
			sk_dst_drop(sk);
		}
		break;
	case IP_TTL:
		// -1 is stored as it is and stands for the system default, which do_ip_getsockopt
		// substitutes on reading. The field is signed and 16 bits wide so that it can hold both -1
		// and 255.
		if (optlen < 1 || val < -1 || val > 255) {
			err = -EINVAL;
			break;
		}
		inet->uc_ttl = (s16)val;
		break;
	case IP_HDRINCL:
		if (sk->sk_type != SOCK_RAW) {
			err = -ENOPROTOOPT;
			break;
		}
		inet->hdrincl = val ? 1 : 0;
		break;
	case IP_MTU_DISCOVER:
		if (val < 0 || val > 3) {
			err = -EINVAL;
			break;
		}
		inet->pmtudisc = (u8)val;
		break;
	case IP_RECVERR:
		inet->recverr = val ? 1 : 0;
		// Switching the option off also discards errors already queued; ip_icmp_error and
		// ip_local_error add no more while recverr is 0.
		if (!val)
			skb_queue_purge(&sk->sk_error_queue);
		break;
	case IP_MULTICAST_TTL:
		if (sk->sk_type == SOCK_STREAM || optlen < 1) {
			err = -EINVAL;
			break;
		}
		// -1 asks for the default multicast TTL of 1. It has to be replaced before the range test,
		// which refuses negative values.
		if (val == -1)
			val = 1;
		if (val < 0 || val > 255) {
			err = -EINVAL;
			break;
		}
		inet->mc_ttl = (u8)val;
		break;
	case IP_MULTICAST_LOOP:
		if (optlen < 1) {
			err = -EINVAL;
			break;
		}
		inet->mc_loop = val ? 1 : 0;
		break;
	case IP_ROUTER_ALERT:
		// The null destructor matters only for an entry added by this call. Turning the option off
		// runs the destructor that the entry was registered with.
		err = ip_ra_control(sk, val ? 1 : 0, nullptr);
		break;
	case IP_FREEBIND:
		if (optlen < 1) {
			err = -EINVAL;
			break;
		}
		inet->freebind = val ? 1 : 0;
		break;
	case IP_TRANSPARENT:
		// The capability is needed to turn the option off as well as on.
		if (!capable(CAP_NET_ADMIN)) {
			err = -EPERM;
			break;
		}
		if (optlen < 1) {
			err = -EINVAL;
			break;
		}
		inet->transparent = val ? 1 : 0;
		break;
	case IP_MULTICAST_ALL:
		// Stricter than the other flags: a value of 2 is refused here instead of counting as true.
		if (optlen < 1 || (val != 0 && val != 1)) {
			err = -EINVAL;
			break;
		}
		inet->mc_all = val ? 1 : 0;
		break;
	default:
		err = -ENOPROTOOPT;
		break;
	}
	return err;
}

// The options that take a structure: IP options, multicast interface, groups and sources,
// filters and IPsec policies, with the socket locked.
int set_struct_option(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	inet_sock *inet = inet_sk(sk);
	int err = 0;
	switch (optname) {
	case IP_OPTIONS: {
		if (optlen > MAX_IPOPTLEN) {
			err = -EINVAL;
			break;
		}
		ip_options *opt = nullptr;
		// The new options are fully parsed before the socket's own are touched, so a bad buffer
		// leaves the old ones in place.
		err = ip_options_get_from_user(sock_net(sk), &opt, (unsigned char __user *)optval,
					       (int)optlen);
		if (err)
			break;
		ip_options *old = __atomic_exchange_n(&inet->opt, opt, __ATOMIC_SEQ_CST);
		kfree(old);
		break;
	}
	case IP_MULTICAST_IF:
		err = set_multicast_if(sk, optval, optlen);
		break;
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP:
		err = set_membership(sk, optname, optval, optlen);
		break;
	case IP_UNBLOCK_SOURCE:
	case IP_BLOCK_SOURCE:
	case IP_ADD_SOURCE_MEMBERSHIP:
	case IP_DROP_SOURCE_MEMBERSHIP:
		err = set_source(sk, optname, optval, optlen);
		break;
	case IP_MSFILTER:
		err = set_msfilter(sk, optval, optlen);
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
	case IP_IPSEC_POLICY:
	case IP_XFRM_POLICY:
		err = -EPERM;
		if (capable(CAP_NET_ADMIN))
			err = xfrm_user_policy(sk, optname, reinterpret_cast<u8 __user *>(optval), (int)optlen);
		break;
	default:
		err = -ENOPROTOOPT;
		break;
	}
	return err;
}

// Multicast routing options leave before the socket is locked. Integer arguments are copied in
// before the lock is taken, while the structure options do their own copying with it held.
int do_ip_setsockopt(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	if (optname >= MRT_BASE && optname <= MRT_MAX)
		return ip_mroute_setsockopt(sk, optname, optval, optlen);

	bool is_int = is_int_option(optname);
	int val = 0;
	if (is_int) {
		// One to three bytes are read as a single unsigned byte, so a one-byte 0xff arrives as 255
		// and not as -1. With optlen 0, val stays 0, and the handlers that must not take that for
		// a real zero test optlen themselves.
		if (optlen >= 4) {
			if (copy_from_user(&val, optval, 4))
				return -EFAULT;
		} else if (optlen >= 1) {
			unsigned char ucval;
			if (copy_from_user(&ucval, optval, 1))
				return -EFAULT;
			val = ucval;
		}
	}

	lock_sock(sk);
	int err = is_int ? set_int_option(sk, optname, val, optlen) : set_struct_option(sk, optname, optval, optlen);
	release_sock(sk);
	return err;
}

// A buffer of 1 to 3 bytes gets a single byte if the value fits in one: val 64 with len 2 writes
// one byte and sets the length to 1. Otherwise up to four bytes of the int are copied, and a len
// of 0 stores only a zero length.
int put_int_result(int val, char __user *optval, int __user *optlen, int len)
{
	if (len < 4 && len > 0 && val >= 0 && val <= 255) {
		unsigned char ucval = (unsigned char)val;
		len = 1;
		if (put_user(len, optlen) || copy_to_user(optval, &ucval, 1))
			return -EFAULT;
		return 0;
	}
	len = len < 4 ? len : 4;
	if (put_user(len, optlen) || copy_to_user(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}

int do_ip_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	inet_sock *inet = inet_sk(sk);
	if (level != SOL_IP)
		return -EOPNOTSUPP;
	if (optname >= MRT_BASE && optname <= MRT_MAX)
		return ip_mroute_getsockopt(sk, optname, optval, optlen);
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	// From here each case either fills val and breaks to the shared unlock at the end, or releases
	// the socket itself and returns. A new case must do exactly one of these, or the lock stays
	// held or is released twice.
	lock_sock(sk);
	int val;
	switch (optname) {
	case IP_OPTIONS: {
		// A private copy is made under the lock because ip_options_undo rewrites the options and
		// the copy to the program follows the unlock.
		unsigned char buf[sizeof(ip_options) + MAX_IPOPTLEN];
		auto *opt = (ip_options *)buf;
		opt->optlen = 0;
		if (inet->opt)
			memcpy(buf, inet->opt, sizeof(ip_options) + inet->opt->optlen);
		release_sock(sk);
		// The optlen preset above covers a socket without options: the program gets length 0 and
		// success.
		if (opt->optlen == 0)
			return put_user(0, optlen) ? -EFAULT : 0;
		ip_options_undo(opt);
		len = len < opt->optlen ? len : opt->optlen;
		if (put_user(len, optlen) || copy_to_user(optval, buf + sizeof(ip_options), (unsigned long)len))
			return -EFAULT;
		return 0;
	}
	case IP_PKTINFO: val = (inet->cmsg_flags & IP_CMSG_PKTINFO) != 0; break;
	case IP_RECVTTL: val = (inet->cmsg_flags & IP_CMSG_TTL) != 0; break;
	case IP_RECVTOS: val = (inet->cmsg_flags & IP_CMSG_TOS) != 0; break;
	case IP_RECVOPTS: val = (inet->cmsg_flags & IP_CMSG_RECVOPTS) != 0; break;
	case IP_RETOPTS: val = (inet->cmsg_flags & IP_CMSG_RETOPTS) != 0; break;
	case IP_PASSSEC: val = (inet->cmsg_flags & IP_CMSG_PASSSEC) != 0; break;
	case IP_RECVORIGDSTADDR: val = (inet->cmsg_flags & IP_CMSG_ORIGDSTADDR) != 0; break;
	case IP_TOS: val = inet->tos; break;
	case IP_TTL: val = inet->uc_ttl == -1 ? sysctl_ip_default_ttl : inet->uc_ttl; break;
	case IP_HDRINCL: val = inet->hdrincl; break;
	case IP_MTU_DISCOVER: val = inet->pmtudisc; break;
	case IP_MTU: {
		// The MTU is that of the cached route, so a socket without a route, or a route whose
		// metric is 0, answers ENOTCONN.
		read_lock(&sk->sk_dst_lock);
		auto *dst = (dst_entry *)sk->sk_dst_cache;
		val = dst ? (int)dst_metric(dst, RTAX_MTU) : 0;
		read_unlock(&sk->sk_dst_lock);
		if (!val) {
			release_sock(sk);
			return -ENOTCONN;
		}
		break;
	}
	case IP_RECVERR: val = inet->recverr; break;
	case IP_MULTICAST_TTL: val = inet->mc_ttl; break;
	case IP_MULTICAST_LOOP: val = inet->mc_loop; break;
	case IP_MULTICAST_ALL: val = inet->mc_all; break;
	case IP_FREEBIND: val = inet->freebind; break;
	case IP_TRANSPARENT: val = inet->transparent; break;
	case IP_MULTICAST_IF: {
		// Only the address is reported. An interface chosen by index with no address reads back as
		// 0.
		__be32 addr = inet->mc_addr;
		release_sock(sk);
		len = len < 4 ? len : 4;
		if (put_user(len, optlen) || copy_to_user(optval, &addr, (unsigned long)len))
			return -EFAULT;
		return 0;
	}
	case IP_MSFILTER: {
		ip_msfilter msf;
		int err = -EINVAL;
		// The program's buffer is both question and answer: its fixed header is read first, and
		// the helper then gets the same buffer and length pointer for the result. MCAST_MSFILTER
		// below works the same way.
		if (len >= (int)IP_MSFILTER_SIZE(0))
			err = copy_from_user(&msf, optval, IP_MSFILTER_SIZE(0))
				      ? -EFAULT
				      : ip_mc_msfget(sk, &msf, (ip_msfilter __user *)optval, optlen);
		release_sock(sk);
		return err;
	}
	case MCAST_MSFILTER: {
		group_filter gsf;
		int err = -EINVAL;
		if (len >= (int)GROUP_FILTER_SIZE(0))
			err = copy_from_user(&gsf, optval, GROUP_FILTER_SIZE(0))
				      ? -EFAULT
				      : ip_mc_gsfget(sk, &gsf, (group_filter __user *)optval, optlen);
		release_sock(sk);
		return err;
	}
	case IP_PKTOPTIONS: {
		if (sk->sk_type != SOCK_STREAM) {
			release_sock(sk);
			return -ENOPROTOOPT;
		}
		msghdr msg = {};
		msg.msg_control = optval;
		msg.msg_controllen = (unsigned int)len;
		if (inet->cmsg_flags & IP_CMSG_PKTINFO) {
			// No packet is at hand, so the socket's multicast interface and receive address are
			// reported instead; the TTL below is likewise the socket's multicast TTL.
			in_pktinfo info = {inet->mc_index, {inet->rcv_saddr}, {inet->rcv_saddr}};
			put_cmsg(&msg, SOL_IP, IP_PKTINFO, sizeof(info), &info);
		}
		if (inet->cmsg_flags & IP_CMSG_TTL) {
			int hlim = inet->mc_ttl;
			put_cmsg(&msg, SOL_IP, IP_TTL, sizeof(hlim), &hlim);
		}
		release_sock(sk);
		// put_cmsg lowers msg_controllen by the space it uses, so the difference is what was
		// written: with len 100 and 76 left, 24 is reported.
		len -= (int)msg.msg_controllen;
		return put_user(len, optlen) ? -EFAULT : 0;
	}
	default:
		release_sock(sk);
		return -ENOPROTOOPT;
	}
	release_sock(sk);
	return put_int_result(val, optval, optlen, len);
}

}  // namespace

extern "C" {

int ip_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen)
{
	if (level != SOL_IP)
		return -ENOPROTOOPT;
	int err = do_ip_setsockopt(sk, optname, optval, optlen);
	// For the options excluded here ENOPROTOOPT is a final answer. IP_HDRINCL, for instance, gives
	// it on a socket that is not raw, which does not mean the option is unknown. Others are
	// offered to netfilter, with the socket locked again because do_ip_setsockopt has released it.
	if (err == -ENOPROTOOPT && optname != IP_HDRINCL && optname != IP_IPSEC_POLICY &&
	    optname != IP_XFRM_POLICY && !(optname >= MRT_BASE && optname <= MRT_MAX)) {
		lock_sock(sk);
		err = nf_setsockopt(sk, AF_INET, optname, optval, optlen);
		release_sock(sk);
	}
	return err;
}

int ip_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	int err = do_ip_getsockopt(sk, level, optname, optval, optlen);
	if (err == -ENOPROTOOPT && optname != IP_PKTOPTIONS &&
	    !(optname >= MRT_BASE && optname <= MRT_MAX)) {
		int len;
		if (get_user(len, optlen))
			return -EFAULT;
		// netfilter works on a kernel copy of the length, which goes back to the program only on
		// success.
		lock_sock(sk);
		err = nf_getsockopt(sk, AF_INET, optname, optval, &len);
		release_sock(sk);
		if (err >= 0 && put_user(len, optlen))
			return -EFAULT;
	}
	return err;
}

// Adds or removes the socket's entry in the router-alert chain. A socket has at most one entry,
// and the entry holds a reference to it from sock_hold until sock_put. The destructor is
// remembered on adding; one passed on removal is ignored.
int ip_ra_control(sock *sk, unsigned char on, void (*destructor)(sock *))
{
	if (sk->sk_type != SOCK_RAW || inet_sk(sk)->num == IPPROTO_RAW)
		return -EINVAL;
	// Allocated before the lock because GFP_KERNEL may sleep. A failure is reported only after the
	// search, so a second add still gets EADDRINUSE.
	struct ip_ra_chain *new_ra = on ? (struct ip_ra_chain *)kmalloc(sizeof(*new_ra), GFP_KERNEL)
					: nullptr;
	write_lock_bh(&ip_ra_lock);
	for (struct ip_ra_chain **rap = &ip_ra_chain, *ra; (ra = *rap) != nullptr; rap = &ra->next) {
		if (ra->sk != sk)
			continue;
		if (on) {
			write_unlock_bh(&ip_ra_lock);
			kfree(new_ra);
			return -EADDRINUSE;
		}
		*rap = ra->next;
		write_unlock_bh(&ip_ra_lock);
		// Called after the unlock because a destructor may sleep, as mrtsock_destruct does for the
		// rtnl lock, and before sock_put so that the entry's reference still holds sk.
		if (ra->destructor)
			ra->destructor(sk);
		sock_put(sk);
		kfree(ra);
		return 0;
	}
	// Reached with a null new_ra either when the allocation failed or when a removal found no
	// entry; both return ENOBUFS.
	if (!new_ra) {
		write_unlock_bh(&ip_ra_lock);
		return -ENOBUFS;
	}
	new_ra->sk = sk;
	new_ra->destructor = destructor;
	new_ra->next = nullptr;
	struct ip_ra_chain **tail = &ip_ra_chain;
	while (*tail)
		tail = &(*tail)->next;
	sock_hold(sk);
	*tail = new_ra;
	write_unlock_bh(&ip_ra_lock);
	return 0;
}

// Gathers the settings of a sendmsg's control messages in ipc. Messages of other levels are
// skipped, an unknown SOL_IP type fails the call, and a later IP_PKTINFO overrides an earlier one.
int ip_cmsg_send(net *net, msghdr *msg, ipcm_cookie *ipc)
{
	auto *base = (unsigned char *)msg->msg_control;
	unsigned int total = msg->msg_controllen;
	unsigned int off = 0;
	while (total - off >= sizeof(cmsghdr)) {
		auto *cmsg = (cmsghdr *)(base + off);
		// A length below the header size would make data_len wrap, and one above the remainder
		// would let reads run past the buffer.
		if (cmsg->cmsg_len < sizeof(cmsghdr) || cmsg->cmsg_len > total - off)
			return -EINVAL;
		unsigned int data_len = cmsg->cmsg_len - (unsigned int)sizeof(cmsghdr);
		unsigned char *data = (unsigned char *)(cmsg + 1);
		if (cmsg->cmsg_level == SOL_IP) {
			switch (cmsg->cmsg_type) {
			case IP_RETOPTS: {
				int err = ip_options_get(net, &ipc->opt, data,
							 data_len < MAX_IPOPTLEN ? (int)data_len : MAX_IPOPTLEN);
				if (err)
					return err;
				break;
			}
			case IP_PKTINFO: {
				if (cmsg->cmsg_len != sizeof(cmsghdr) + sizeof(in_pktinfo))
					return -EINVAL;
				in_pktinfo info;
				memcpy(&info, data, sizeof(info));
				ipc->oif = info.ipi_ifindex;
				ipc->addr = info.ipi_spec_dst.s_addr;
				break;
			}
			default:
				return -EINVAL;
			}
		}
		// Messages start on 4-byte boundaries, so a cmsg_len of 21 moves on by 24. Testing step
		// before adding it keeps off below total, and total - off in the loop condition cannot
		// wrap.
		unsigned int step = (cmsg->cmsg_len + 3) & ~3u;
		if (step >= total - off)
			break;
		off += step;
	}
	return 0;
}

// The flags come from skb->sk, so the packet must already belong to a socket. For queued errors
// sock_queue_err_skb arranges that through skb_set_owner_r.
void ip_cmsg_recv(msghdr *msg, sk_buff *skb)
{
	inet_sock *inet = inet_sk(skb->sk);
	unsigned int flags = inet->cmsg_flags;
	if (flags & IP_CMSG_PKTINFO) {
		in_pktinfo info = {};
		// Without a route the index and local address stay 0; the header's destination is reported
		// either way.
		if (rtable *rt = skb_rtable(skb)) {
			info.ipi_ifindex = rt->rt_iif;
			info.ipi_spec_dst.s_addr = rt->rt_spec_dst;
		}
		info.ipi_addr.s_addr = ip_hdr(skb)->daddr;
		put_cmsg(msg, SOL_IP, IP_PKTINFO, sizeof(info), &info);
	}
	if (flags & IP_CMSG_TTL) {
		int ttl = ip_hdr(skb)->ttl;
		put_cmsg(msg, SOL_IP, IP_TTL, sizeof(ttl), &ttl);
	}
	if (flags & IP_CMSG_TOS)
		put_cmsg(msg, SOL_IP, IP_TOS, 1, &ip_hdr(skb)->tos);
	if (flags & IP_CMSG_RECVOPTS) {
		if (IPCB(skb)->opt.optlen)
			put_cmsg(msg, SOL_IP, IP_RECVOPTS, IPCB(skb)->opt.optlen, ip_hdr(skb) + 1);
	}
	if (flags & IP_CMSG_RETOPTS) {
		if (IPCB(skb)->opt.optlen) {
			unsigned char buf[sizeof(ip_options) + MAX_IPOPTLEN];
			auto *opt = (ip_options *)buf;
			// If the reply options cannot be built, MSG_CTRUNC tells the program that control data
			// is missing.
			if (ip_options_echo(opt, skb)) {
				msg->msg_flags |= MSG_CTRUNC;
			} else {
				ip_options_undo(opt);
				put_cmsg(msg, SOL_IP, IP_RETOPTS, opt->optlen, buf + sizeof(ip_options));
			}
		}
	}
	// No security module is built in: IP_CMSG_PASSSEC adds nothing.
	if (flags & IP_CMSG_ORIGDSTADDR) {
		unsigned char *th = skb->transport_header;
		// The destination port is bytes 2 and 3 of the transport header, so its first four bytes
		// must lie within the packet's current data. A packet already pulled past that header adds
		// no address.
		if (th && th >= skb->data && th + 4 <= skb_tail_pointer(skb)) {
			sockaddr_in sin = {};
			sin.sin_family = AF_INET;
			sin.sin_addr.s_addr = ip_hdr(skb)->daddr;
			memcpy(&sin.sin_port, th + 2, 2);
			put_cmsg(msg, SOL_IP, IP_RECVORIGDSTADDR, sizeof(sin), &sin);
		}
	}
}

// On 0 the queue owns skb; on ENOMEM it still belongs to the caller, who must free it.
int sock_queue_err_skb(sock *sk, sk_buff *skb)
{
	// Queued errors count against the receive buffer like ordinary data, so an unread queue cannot
	// grow without limit. With 60000 bytes charged, a truesize of 6000 and a sk_rcvbuf of 65536,
	// the error is refused.
	if (__atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) + (int)skb->truesize >= sk->sk_rcvbuf)
		return -ENOMEM;
	ub_skb_uncharge(skb);  // from its old owner's beancounter to the socket's
	skb_set_owner_r(skb, sk);
	skb_queue_tail(&sk->sk_error_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_data_ready(sk, (int)skb->len);
	return 0;
}

// Returns a clone carrying the extended error, owned by the caller, or null if memory is short.
// daddr_at is the destination address's offset within the header that the ICMP message quotes.
sk_buff *sock_icmp_err_clone(sk_buff *skb, int err, u8 origin, u32 info, unsigned int daddr_at, __be16 port)
{
	sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
	if (!clone)
		return nullptr;
	const u8 *icmph = clone->transport_header;
	sock_exterr_skb *serr = SKB_EXT_ERR(clone);
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = origin;
	serr->ee.ee_type = icmph[0];
	serr->ee.ee_code = icmph[1];
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	// The quoted header follows the 8 bytes of ICMP header. With a 20-byte outer IP header and
	// daddr_at 16 the offset is 20 + 8 + 16 = 44.
	serr->addr_offset = (u16)(icmph + 8 + daddr_at - clone->network_header);
	serr->port = port;
	return clone;
}

// The caller keeps skb, since only a clone is queued, and gets no word of a failure.
void ip_icmp_error(sock *sk, sk_buff *skb, int err, __be16 port, u32 info, u8 *payload)
{
	if (!inet_sk(sk)->recverr)
		return;
	sk_buff *clone = sock_icmp_err_clone(skb, err, SO_EE_ORIGIN_ICMP, info, offsetof(iphdr, daddr), port);
	if (!clone)
		return;
	// payload points into the original packet but also fits the clone, which shares its data. The
	// pull makes the program's read start at payload, while the headers before it stay in the
	// buffer for ip_describe_error.
	if (payload < clone->data || payload > skb_tail_pointer(clone) ||
	    !skb_pull(clone, (unsigned int)(payload - clone->data)) ||
	    sock_queue_err_skb(sk, clone))
		kfree_skb(clone);
}

// Reports an error raised on this host, with no ICMP packet behind it. A bare IP header is made up
// to carry daddr, so that ip_describe_error finds the address as it does for ICMP.
void ip_local_error(sock *sk, int err, __be32 daddr, __be16 port, u32 info)
{
	if (!inet_sk(sk)->recverr)
		return;
	sk_buff *skb = alloc_skb(sizeof(iphdr), GFP_ATOMIC);
	if (!skb)
		return;
	skb_put(skb, sizeof(iphdr));
	skb->network_header = skb->data;
	iphdr *iph = ip_hdr(skb);
	memset(iph, 0, sizeof(*iph));
	iph->daddr = daddr;
	sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	memset(serr, 0, sizeof(*serr));
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_LOCAL;
	serr->ee.ee_info = info;
	serr->addr_offset = (u16)((u8 *)&iph->daddr - skb->network_header);
	serr->port = port;
	skb->transport_header = skb_tail_pointer(skb);
	// Pulling the whole header leaves a length of 0, so a read returns no data, yet the bytes
	// remain in place for addr_offset.
	skb_pull(skb, sizeof(iphdr));
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}

// Takes the oldest error without waiting: an empty queue gives EAGAIN. describe supplies the parts
// that depend on the address family.
int sock_recv_err_skb(sock *sk, msghdr *msg, int len, void (*describe)(sock *sk, msghdr *msg, sk_buff *skb))
{
	sk_buff *skb = skb_dequeue(&sk->sk_error_queue);
	if (!skb)
		return -EAGAIN;
	int copied = (int)skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	int err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, copied);
	if (err) {
		kfree_skb(skb);
		return err;
	}
	__sock_recv_timestamp(msg, sk, skb);
	describe(sk, msg, skb);
	msg->msg_flags |= MSG_ERRQUEUE;

	// Moves sk_err on to the next queued error, or to 0, now that this one has been delivered.
	sock_exterr_next(sk);
	kfree_skb(skb);
	return copied;
}

}

namespace {

void ip_describe_error(sock *sk, msghdr *msg, sk_buff *skb)
{
	sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	if (msg->msg_name) {
		auto *sin = (sockaddr_in *)msg->msg_name;
		memset(sin, 0, sizeof(*sin));
		sin->sin_family = AF_INET;
		memcpy(&sin->sin_addr.s_addr, skb->network_header + serr->addr_offset, 4);
		sin->sin_port = serr->port;
	}

	ip_err_record rec = {};
	rec.ee = serr->ee;
	// Only an ICMP error has a real outer header, whose source is the host that reported the
	// problem. For a local error the offender stays zero and no packet control data is added.
	if (serr->ee.ee_origin == SO_EE_ORIGIN_ICMP) {
		rec.offender.sin_family = AF_INET;
		rec.offender.sin_addr.s_addr = ip_hdr(skb)->saddr;
		if (inet_sk(sk)->cmsg_flags)
			ip_cmsg_recv(msg, skb);
	}
	put_cmsg(msg, SOL_IP, IP_RECVERR, sizeof(rec), &rec);
}

}  // namespace

extern "C" {

int ip_recv_error(sock *sk, msghdr *msg, int len) { return sock_recv_err_skb(sk, msg, len, ip_describe_error); }

void sock_exterr_next(sock *sk)
{
	spin_lock_bh(&sk->sk_error_queue.lock);
	sk_buff *next = skb_peek(&sk->sk_error_queue);
	// The errno is read under the queue lock because another reader could dequeue and free next
	// once it is dropped. After the unlock next is only compared with null.
	sk->sk_err = next ? (int)SKB_EXT_ERR(next)->ee.ee_errno : 0;
	spin_unlock_bh(&sk->sk_error_queue.lock);
	if (next)
		sk->sk_error_report(sk);
}
}
