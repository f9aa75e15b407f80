// The IPv4 socket family: the table of socket types and protocols, socket creation with the
// container's protocol check, the generic socket calls of its datagram and raw sockets (bind,
// connect, getname, send with automatic port binding, shutdown), the family's ioctls, and the
// start-up order of the IPv4 stack.
#include <quorv/arp.h>
#include <quorv/capability.h>
#include <quorv/icmp.h>
#include <quorv/igmp.h>
#include <quorv/errno.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/init.h>
#include <quorv/ip.h>
#include <quorv/snmp.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/kernel.h>
#include <quorv/kmod.h>
#include <quorv/byteorder.h>
#include <quorv/panic.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/route.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/sockios.h>
#include <quorv/raw.h>
#include <quorv/sched.h>
#include <quorv/udp.h>
#include <quorv/ub_net.h>
#include <quorv/ve.h>
#include <quorv/inet_sockstat.h>
#include <quorv/dst.h>
#include <quorv/fcntl.h>
#include <quorv/mroute.h>
#include <quorv/string.h>
#include <quorv/tcp.h>
#include <quorv/uaccess.h>


extern "C" {
// Zero means not yet chosen. inet_create has it filled in for the first socket that is neither raw
// nor datagram, and build_ehash_secret never replaces a nonzero value.
u32 inet_ehash_secret;
// The family's host settings (net.ipv4.ip_no_pmtu_disc, ip_nonlocal_bind, ip_dynaddr).
struct ipv4_config ipv4_config;
// Nonzero lets inet_bind accept an address that is not local to this host.
int sysctl_ip_nonlocal_bind;
// 0 keeps a connecting socket on its source address, 1 lets inet_sk_rebuild_header move it, and
// anything above 1 also logs the move.
int sysctl_ip_dynaddr;
}

namespace {

constexpr unsigned int SIOCGIFPFLAGS = 0x8935, SIOCSIFPFLAGS = 0x8934;

// One list per socket type, permanent entries first. Writers hold inetsw_lock; inet_create walks a
// list under RCU alone.
list_head inetsw[SOCK_MAX];
DEFINE_SPINLOCK(inetsw_lock);

// The entry of inetsw[type] for the protocol; *protocol becomes the entry's for a request of 0.
inet_protosw *inetsw_find(int type, int *protocol, int *err)
{
	*err = -ESOCKTNOSUPPORT;
	// An empty list leaves -ESOCKTNOSUPPORT, a list without a match -EPROTONOSUPPORT. For example,
	// SOCK_DGRAM with 0 takes the UDP entry and turns *protocol into 17, while SOCK_RAW with 89
	// matches the wildcard entry and keeps 89.
	for (inet_protosw *answer : list_entries(&inetsw[type], &inet_protosw::list)) {
		*err = 0;
		// Equal zeros are no match: SOCK_RAW with protocol 0 meets the wildcard entry here, is
		// passed over and ends as -EPROTONOSUPPORT, since neither side names a real protocol.
		if (*protocol == answer->protocol) {
			if (*protocol != IPPROTO_IP)
				return answer;
		} else {
			if (IPPROTO_IP == *protocol) {
				*protocol = answer->protocol;
				return answer;
			}
			if (IPPROTO_IP == answer->protocol)
				return answer;
		}
		*err = -EPROTONOSUPPORT;
	}
	return nullptr;
}

int inet_create(net *net, socket *sock, int protocol)
{
	if (!inet_ehash_secret && sock->type != SOCK_RAW && sock->type != SOCK_DGRAM)
		build_ehash_secret();
	sock->state = SS_UNCONNECTED;
	// The type indexes inetsw, so it has to be in range before the lookup.
	if (sock->type < 0 || sock->type >= SOCK_MAX)
		return -ESOCKTNOSUPPORT;

	inet_protosw *answer;
	int err, try_loading_module = 0;
lookup_protocol:
	// The read lock covers the entry from the lookup until its fields have been copied out. Each
	// retry comes back here and takes it afresh, because request_module can sleep and must run
	// outside it.
	rcu_read_lock();
	answer = inetsw_find(sock->type, &protocol, &err);
	// A failed lookup leaves protocol as the caller gave it, so both module requests name the
	// original number. After the second one a further miss returns the lookup's error.
	if (!answer) {
		rcu_read_unlock();
		if (try_loading_module < 2) {
			// The first request names the type as well; the second the protocol alone.
			if (++try_loading_module == 1)
				request_module("net-pf-%d-proto-%d-type-%d", AF_INET, protocol, sock->type);
			else
				request_module("net-pf-%d-proto-%d", AF_INET, protocol);
			goto lookup_protocol;
		}
		return err;
	}
	if (!ve_is_super(get_exec_env())) {
		err = zq_security_protocol_check(answer->protocol);
		if (err < 0)
			goto out_rcu_unlock;
	}
	// err is set ahead of each test, so the shared exit returns the reason of the test that
	// failed. A capability of -1, as in the TCP and UDP entries, asks for no privilege.
	err = -EPERM;
	if (answer->capability > 0 && !capable(answer->capability))
		goto out_rcu_unlock;
	err = -EAFNOSUPPORT;
	// A raw socket may name any number: the table is indexed by its low byte.
	if (net != &init_net && inet_protos[protocol & (MAX_INET_PROTOS - 1)] &&
	    !inet_protos[protocol & (MAX_INET_PROTOS - 1)]->netns_ok)
		goto out_rcu_unlock;

	{
		// Everything needed from the entry is copied before the read lock is dropped: sk_alloc
		// with GFP_KERNEL may sleep, and the entry may be unregistered once the lock is gone. Do
		// not use answer below the unlock.
		sock->ops = answer->ops;
		proto *answer_prot = answer->prot;
		char answer_no_check = answer->no_check;
		unsigned char answer_flags = answer->flags;
		rcu_read_unlock();
		WARN_ON(answer_prot->slab == nullptr);

		struct sock *sk = sk_alloc(net, AF_INET, GFP_KERNEL, answer_prot);
		if (!sk)
			return -ENOBUFS;
		// A refused charge comes before the socket is initialised or hashed, so sk_free alone
		// undoes the allocation.
		if (ub_sock_charge(sk, AF_INET, sock->type)) {
			sk_free(sk);
			return -ENOBUFS;
		}
		sk->sk_no_check = (unsigned char)answer_no_check & 3;
		if (answer_flags & INET_PROTOSW_REUSE)
			sk->__sk_common.skc_reuse = 1;
		inet_sock *inet = inet_sk(sk);
		inet->is_icsk = (answer_flags & INET_PROTOSW_ICSK) != 0;
		// A raw socket keeps its protocol number where others keep the local port. As num is then
		// nonzero, the socket is hashed below straight away, and the send and connect calls skip
		// automatic binding.
		if (sock->type == SOCK_RAW) {
			inet->num = (u16)protocol;
			if (protocol == IPPROTO_RAW)
				inet->hdrincl = 1;
		}
		inet->pmtudisc = ipv4_config.no_pmtu_disc ? 0 : 1;
		inet->id = 0;
		sock_init_data(sock, sk);
		sk->sk_destruct = inet_sock_destruct;
		sk->sk_protocol = (unsigned char)protocol;
		sk->sk_backlog_rcv = sk->sk_prot->backlog_rcv;
		inet->uc_ttl = -1;
		inet->mc_loop = 1;
		inet->mc_ttl = 1;
		inet->mc_all = 1;
		inet->mc_index = 0;
		inet->mc_list = nullptr;
		if (inet->num) {
			inet->sport = htons(inet->num);
			sk->sk_prot->hash(sk);
		}
		err = 0;
		// The socket may already be hashed and is tied to sock by now, so a failing init goes
		// through sk_common_release, not the plain sk_free used above.
		if (sk->sk_prot->init) {
			err = sk->sk_prot->init(sk);
			if (err)
				sk_common_release(sk);
		}
		return err;
	}

out_rcu_unlock:
	rcu_read_unlock();
	return err;
}

// Binds an ephemeral port to a socket that has none.
int inet_autobind(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	lock_sock(sk);
	// Callers test num without the lock, so it is tested again here. If another thread has bound
	// the socket meanwhile, its port stands and the call succeeds.
	if (!inet->num) {
		// Port 0 asks the protocol to pick one. It stores its choice in inet->num in host order,
		// from which sport is derived in network order.
		if (sk->sk_prot->get_port(sk, 0)) {
			release_sock(sk);
			return -EAGAIN;
		}
		inet->sport = htons(inet->num);
	}
	release_sock(sk);
	return 0;
}

const net_proto_family inet_family_ops = {
	.family = AF_INET,
	.create = inet_create,
};

}  // namespace

extern "C" {

void build_ehash_secret(void)
{
	u32 rnd;
	// Zero is drawn again because it would read as "not set".
	do {
		get_random_bytes(&rnd, sizeof(rnd));
	} while (rnd == 0);
	spin_lock_bh(&inetsw_lock);
	// Two creators may both have seen zero and drawn a number. The second test, under the lock,
	// keeps the first one stored, so sockets hashed with it stay findable.
	if (!inet_ehash_secret)
		inet_ehash_secret = rnd;
	spin_unlock_bh(&inetsw_lock);
}

// Permanent entries stay at the front of a list, and p goes right behind the last of them. A later
// non-permanent entry therefore precedes older ones and wins the lookup; a protocol number held by
// a permanent entry is refused.
void inet_register_protosw(inet_protosw *p)
{
	if (p->type >= SOCK_MAX) {
		printk(KERN_ERR "Ignoring attempt to register invalid socket type %d.\n", p->type);
		return;
	}
	spin_lock_bh(&inetsw_lock);
	list_head *last_perm = &inetsw[p->type];
	for (inet_protosw *answer : list_entries(&inetsw[p->type], &inet_protosw::list)) {
		// The permanent entries form an unbroken run at the front, so the first other entry ends
		// the search.
		if (!(answer->flags & INET_PROTOSW_PERMANENT))
			break;
		if (p->protocol == answer->protocol) {
			spin_unlock_bh(&inetsw_lock);
			printk(KERN_ERR "Attempt to override permanent protocol %d.\n", p->protocol);
			return;
		}
		last_perm = &answer->list;
	}
	// Published after the entry is complete, for readers under RCU.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	list_add(&p->list, last_perm);
	spin_unlock_bh(&inetsw_lock);
}

void inet_unregister_protosw(inet_protosw *p)
{
	if (p->flags & INET_PROTOSW_PERMANENT) {
		printk(KERN_ERR "Attempt to unregister permanent protocol %d.\n", p->protocol);
		return;
	}
	spin_lock_bh(&inetsw_lock);
	list_del(&p->list);
	spin_unlock_bh(&inetsw_lock);
	// Waits for lookups that may still see the entry, so that the caller may free p after return.
	// It sleeps, hence its place after the unlock, and the function cannot be called from atomic
	// context.
	synchronize_net();
}

void inet_sock_destruct(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	// Purging the queues and reclaiming memory come first, since the counter checks further down
	// expect the buffers' charges to have been given back.
	__skb_queue_purge(&sk->sk_receive_queue);
	__skb_queue_purge(&sk->sk_error_queue);
	sk_mem_reclaim(sk);
	// Either of these two state checks, when it fails, logs and returns before the options and the
	// cached route are released.
	if (sk->sk_type == SOCK_STREAM && sk->sk_state != 7) {
		printk(KERN_ERR "Attempt to release TCP socket in state %d %p\n", sk->sk_state, sk);
		return;
	}
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk("Attempt to release alive inet socket %p\n", sk);
		return;
	}
	WARN_ON(__atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED));
	WARN_ON(__atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED));
	WARN_ON(sk->sk_wmem_queued);
	WARN_ON(sk->sk_forward_alloc);
	kfree(inet->opt);
	sk_dst_reset(sk);
}

int inet_ioctl(socket *sock, unsigned int cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;
	net *net = sock_net(sk);
	switch (cmd) {
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, (timeval __user *)arg);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, (timespec __user *)arg);
	case SIOCADDRT:
	case SIOCDELRT:
	case SIOCRTMSG:
		return ip_rt_ioctl(net, cmd, (void __user *)arg);
	case SIOCDARP:
	case SIOCGARP:
	case SIOCSARP:
		return arp_ioctl(net, cmd, (void __user *)arg);
	// These two numbers, 0x8934 and 0x8935, lie outside the 0x8914 to 0x891C range that the
	// default branch sends to devinet_ioctl, so they need cases of their own.
	case SIOCSIFPFLAGS:
	case SIOCGIFPFLAGS:
		return devinet_ioctl(net, cmd, (void __user *)arg);
	default:
		if (cmd >= 0x8914 && cmd <= 0x891C)
			return devinet_ioctl(net, cmd, (void __user *)arg);
		// Whatever the family does not know is offered to the protocol, and -ENOIOCTLCMD is
		// returned if that has no ioctl method.
		if (sk->sk_prot->ioctl)
			return sk->sk_prot->ioctl(sk, (int)cmd, arg);
		return -ENOIOCTLCMD;
	}
}

dst_entry *__sk_dst_check(sock *sk, u32 cookie)
{
	// Takes neither lock nor reference: the caller must own the socket, and the pointer returned
	// is borrowed from its cache. sk_dst_check is the variant for callers without the socket lock.
	auto *dst = (dst_entry *)sk->sk_dst_cache;
	if (dst && dst->obsolete && !dst->ops->check(dst, cookie)) {
		sk->sk_dst_cache = nullptr;
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

dst_entry *sk_dst_check(sock *sk, u32 cookie)
{
	read_lock(&sk->sk_dst_lock);
	auto *dst = (dst_entry *)sk->sk_dst_cache;
	// The reference is taken while the read lock still keeps the cache from changing. It passes to
	// the caller, who must release a non-null result.
	dst_clone(dst);
	read_unlock(&sk->sk_dst_lock);
	if (dst && dst->obsolete && !dst->ops->check(dst, cookie)) {
		// Two references go here: sk_dst_reset drops the one held by the cache, dst_release the
		// one taken above.
		sk_dst_reset(sk);
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

// A connecting socket whose source address no longer routes takes the one its route now
// offers, and is hashed again under it.
static int inet_sk_reselect_saddr(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	__be32 old_saddr = inet->saddr;
	__be32 daddr = inet->daddr;
	// With a source route the packet first travels to faddr, so the route is looked up for that
	// hop and not for the final destination.
	if (inet->opt && inet->opt->srr)
		daddr = inet->opt->faddr;
	rtable *rt;
	u32 tos = (inet->tos & 0x1E) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0);
	int err = ip_route_connect(&rt, daddr, 0, tos, sk->__sk_common.skc_bound_dev_if, sk->sk_protocol,
				   inet->sport, inet->dport, sk, 0, sock_net(sk), sk->sk_mark, inet->transparent);
	if (err)
		return err;
	// The new route is installed before the addresses are compared, so the socket gets it even
	// when its source stays the same.
	sk_setup_caps(sk, &rt->u.dst);
	__be32 new_saddr = rt->rt_src;
	if (new_saddr == old_saddr)
		return 0;
	if (sysctl_ip_dynaddr > 1)
		printk(KERN_INFO "%s(): shifting inet->saddr from %pI4 to %pI4\n", "inet_sk_reselect_saddr",
		       &old_saddr, &new_saddr);
	inet->saddr = inet->rcv_saddr = new_saddr;
	sk->sk_prot->unhash(sk);
	sk->sk_prot->hash(sk);
	return 0;
}

int inet_sk_rebuild_header(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	// A cached route that is still valid is enough; the lookup below runs only when there is none
	// or it has gone stale.
	if (__sk_dst_check(sk, 0))
		return 0;
	__be32 daddr = inet->daddr;
	if (inet->opt && inet->opt->srr)
		daddr = inet->opt->faddr;
	flowi fl = {};
	fl.oif = sk->__sk_common.skc_bound_dev_if;
	fl.mark = sk->sk_mark;
	fl.fl4_dst = daddr;
	fl.fl4_src = inet->saddr;
	fl.fl4_tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl.proto = sk->sk_protocol;
	fl.flags = inet->transparent ? FLOWI_FLAG_ANYSRC : 0;
	fl.uli_u.ports.sport = inet->sport;
	fl.uli_u.ports.dport = inet->dport;
	rtable *rt;
	int err = ip_route_output_flow(sock_net(sk), &rt, &fl, sk, 0);
	if (!err) {
		sk_setup_caps(sk, &rt->u.dst);
		return 0;
	}
	// Without a route, no device features can be assumed for the socket.
	sk->sk_route_caps = 0;
	// With dynamic addresses a connection still opening may move to the new source.
	if (!sysctl_ip_dynaddr || sk->sk_state != TCP_SYN_SENT || (sk->sk_userlocks & SOCK_BINDADDR_LOCK) ||
	    (err = inet_sk_reselect_saddr(sk)) != 0)
		sk->sk_err_soft = -err;
	// After a successful move to a new source err is 0 and sk_err_soft is untouched. Otherwise the
	// lookup's error, or that of the attempted move, is returned and also kept as a positive
	// number in sk_err_soft.
	return err;
}

int inet_release(socket *sock)
{
	struct sock *sk = sock->sk;
	// A second release finds the pointer cleared below and does nothing.
	if (!sk)
		return 0;
	// The protocol closes in the container that owns the socket.
	exec_env_guard env(sk->owner_env, "inet_release", "sk->owner_env", "saved_env");
	ip_mc_drop_socket(sk);
	// Close waits only if lingering was requested and the task is not exiting; an exiting task
	// uses a timeout of 0.
	long timeout = 0;
	if (sock_flag(sk, SOCK_LINGER) && !(current->flags & TASKF_EXITING))
		timeout = (long)sk->sk_lingertime;
	// Detached before close, so nothing can reach the sock through this socket while the protocol
	// tears it down.
	sock->sk = nullptr;
	sk->sk_prot->close(sk, timeout);
	return 0;
}

int inet_bind(socket *sock, sockaddr *uaddr, int addr_len)
{
	auto *addr = (sockaddr_in *)uaddr;
	struct sock *sk = sock->sk;
	inet_sock *inet = inet_sk(sk);
	// A protocol with its own bind takes over completely: none of the address, port or capability
	// checks below apply to it.
	if (sk->sk_prot->bind)
		return sk->sk_prot->bind(sk, uaddr, addr_len);
	if (addr_len < (int)sizeof(sockaddr_in))
		return -EINVAL;
	unsigned int chk_addr_ret = inet_addr_type(sock_net(sk), addr->sin_addr.s_addr);
	if (!sysctl_ip_nonlocal_bind && !(inet->freebind || inet->transparent) &&
	    addr->sin_addr.s_addr != htonl(INADDR_ANY) && chk_addr_ret != RTN_LOCAL &&
	    chk_addr_ret != RTN_MULTICAST && chk_addr_ret != RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	unsigned short snum = ntohs(addr->sin_port);
	// Ports 1 to 1023 need the capability. Port 0 passes, as it only asks for an automatic choice.
	if (snum && snum < 1024 && !capable(CAP_NET_BIND_SERVICE))
		return -EACCES;

	int err = -EINVAL;
	lock_sock(sk);
	// Binding happens once: a socket that already has a number, or is not in the closed state,
	// gets -EINVAL.
	if (sk->sk_state != TCP_CLOSE || inet->num)
		goto out;
	// The address is stored before get_port because whether a port is free depends on the address
	// it is wanted on. On failure both fields return to 0.
	inet->rcv_saddr = inet->saddr = addr->sin_addr.s_addr;
	if (chk_addr_ret == RTN_MULTICAST || chk_addr_ret == RTN_BROADCAST)
		inet->saddr = 0;  // the route chooses the source
	if (sk->sk_prot->get_port(sk, snum)) {
		inet->saddr = inet->rcv_saddr = 0;
		err = -EADDRINUSE;
		goto out;
	}
	if (inet->rcv_saddr)
		sk->sk_userlocks |= SOCK_BINDADDR_LOCK;
	if (snum)
		sk->sk_userlocks |= SOCK_BINDPORT_LOCK;
	inet->sport = htons(inet->num);
	inet->daddr = 0;
	inet->dport = 0;
	// A route cached earlier may have been chosen for a different source address.
	sk_dst_reset(sk);
	err = 0;
out:
	release_sock(sk);
	return err;
}

int inet_dgram_connect(socket *sock, sockaddr *uaddr, int addr_len, int)
{
	struct sock *sk = sock->sk;
	// The length test makes sure the family field is present before it is read. AF_UNSPEC
	// dissolves an existing association instead of making one.
	if (addr_len >= (int)sizeof(uaddr->sa_family) && uaddr->sa_family == AF_UNSPEC)
		return sk->sk_prot->disconnect(sk, 0);
	if (!inet_sk(sk)->num && inet_autobind(sk))
		return -EAGAIN;
	return sk->sk_prot->connect(sk, uaddr, addr_len);
}

int inet_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer)
{
	struct sock *sk = sock->sk;
	inet_sock *inet = inet_sk(sk);
	auto *sin = (sockaddr_in *)uaddr;
	sin->sin_family = AF_INET;
	if (peer) {
		// A peer value of 1 also requires a connection past its opening; other nonzero values need
		// only a known remote port.
		if (!inet->dport || (peer == 1 && (sk->sk_state == TCP_CLOSE || sk->sk_state == TCP_SYN_SENT)))
			return -ENOTCONN;
		sin->sin_port = inet->dport;
		sin->sin_addr.s_addr = inet->daddr;
	} else {
		sin->sin_port = inet->sport;
		// A socket bound to a multicast or broadcast address has saddr 0, so the bound address is
		// reported from rcv_saddr. saddr serves when the socket was not bound to a specific
		// address.
		sin->sin_addr.s_addr = inet->rcv_saddr ? inet->rcv_saddr : inet->saddr;
	}
	memset(sin->sin_zero, 0, sizeof(sin->sin_zero));
	*uaddr_len = sizeof(*sin);
	return 0;
}

int inet_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size)
{
	struct sock *sk = sock->sk;
	if (!inet_sk(sk)->num && inet_autobind(sk))
		return -EAGAIN;
	return sk->sk_prot->sendmsg(iocb, sk, msg, size);
}

ssize_t inet_sendpage(socket *sock, page *page, int offset, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	if (!inet_sk(sk)->num && inet_autobind(sk))
		return -EAGAIN;
	if (sk->sk_prot->sendpage)
		return sk->sk_prot->sendpage(sk, page, offset, size, flags);
	return sock_no_sendpage(sock, page, offset, size, flags);
}

int inet_shutdown(socket *sock, int how)
{
	struct sock *sk = sock->sk;
	int err = 0;
	// 0 → receive, 1 → send, 2 → both.
	how++;
	// After the increment 3 has become 4, outside the mask, and -1 has become 0; both are
	// rejected.
	if ((how & ~SHUTDOWN_MASK) || !how)
		return -EINVAL;
	lock_sock(sk);
	// A connect still in progress is settled first: states that never reached a connection become
	// SS_DISCONNECTING, the rest SS_CONNECTED.
	if (sock->state == SS_CONNECTING) {
		if ((1 << sk->sk_state) & ((1 << TCP_SYN_SENT) | (1 << TCP_SYN_RECV) | (1 << TCP_CLOSE)))
			sock->state = SS_DISCONNECTING;
		else
			sock->state = SS_CONNECTED;
	}
	switch (sk->sk_state) {
	// The caller gets -ENOTCONN, yet the shutdown bits are still set and the protocol told.
	case TCP_CLOSE:
		err = -ENOTCONN;
		sk->sk_shutdown |= how;
		if (sk->sk_prot->shutdown)
			sk->sk_prot->shutdown(sk, how);
		break;
	case TCP_LISTEN:
		// Shutting down only the sending side of a listener changes nothing and returns 0. With
		// the receive bit set, listening ends through the same disconnect as an unfinished
		// connect.
		if (!(how & RCV_SHUTDOWN))
			break;
		[[fallthrough]];
	case TCP_SYN_SENT:
		err = sk->sk_prot->disconnect(sk, O_NONBLOCK);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		break;
	default:
		sk->sk_shutdown |= how;
		if (sk->sk_prot->shutdown)
			sk->sk_prot->shutdown(sk, how);
		break;
	}
	// Runs on every path past the argument check, so sleepers wake and see the new state.
	sk->sk_state_change(sk);
	release_sock(sk);
	return err;
}

int inet_ctl_sock_create(sock **sk, unsigned short family, unsigned short type, unsigned char protocol,
			 net *net)
{
	socket *sock;
	int rc = sock_create_kern(family, type, protocol, &sock);
	if (rc == 0) {
		*sk = sock->sk;
		(*sk)->sk_allocation = GFP_ATOMIC;
		// Never looked up by a received packet.
		(*sk)->sk_prot->unhash(*sk);
		// Moved to its namespace without keeping it alive.
		struct net *old = sock_net(*sk);
		(*sk)->__sk_common.skc_net = net;
		// The old namespace is released only after the socket points to the new one. No reference
		// is taken on net, so the socket must be destroyed before net goes away. On failure *sk is
		// not written.
		put_net(old);
	}
	return rc;
}

// Connect, sendmsg and sendpage bind a port on first use. The sock_no_ entries stand for calls
// that make no sense without a connection or a listener.
const proto_ops inet_dgram_ops = {
	.family = AF_INET,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet_getname,
	.poll = udp_poll,
	.ioctl = inet_ioctl,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = sock_common_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
};

// Raw sockets: the datagram calls, with the generic poll.
const proto_ops inet_sockraw_ops = {
	.family = AF_INET,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet_getname,
	.poll = datagram_poll,
	.ioctl = inet_ioctl,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = sock_common_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = inet_sendpage,
};

int inet_register_protos(void)
{
	int rc = proto_register(&tcp_prot, 1);
	if (rc)
		return rc;
	rc = proto_register(&udp_prot, 1);
	// A failure unregisters what went before in reverse order, so the caller finds either all
	// three protocols registered or none.
	if (rc) {
		proto_unregister(&tcp_prot);
		return rc;
	}
	rc = proto_register(&raw_prot, 1);
	if (rc) {
		proto_unregister(&udp_prot);
		proto_unregister(&tcp_prot);
	}
	return rc;
}

void inet_add_handlers(void)
{
	// These descriptors are static because the protocol table keeps pointers to them. A failed
	// registration is only logged and start-up goes on; netns_ok lets inet_create offer the
	// protocol outside init_net.
	static const net_protocol icmp_protocol = {
		.handler = icmp_rcv,
		.no_policy = 1,
		.netns_ok = 1,
	};
	static const net_protocol udp_protocol = {
		.handler = udp_rcv,
		.err_handler = udp_err,
		.gso_send_check = udp4_ufo_send_check,
		.gso_segment = udp4_ufo_fragment,
		.no_policy = 1,
		.netns_ok = 1,
	};
	if (inet_add_protocol(&icmp_protocol, IPPROTO_ICMP) < 0)
		printk(KERN_CRIT "inet_init: Cannot add ICMP protocol\n");
	if (inet_add_protocol(&udp_protocol, IPPROTO_UDP) < 0)
		printk(KERN_CRIT "inet_init: Cannot add UDP protocol\n");
	if (inet_add_protocol(&tcp_protocol, IPPROTO_TCP) < 0)
		printk(KERN_CRIT "inet_init: Cannot add TCP protocol\n");
	static const net_protocol igmp_protocol = {
		.handler = igmp_rcv,
		.netns_ok = 1,
	};
	if (inet_add_protocol(&igmp_protocol, IPPROTO_IGMP) < 0)
		printk(KERN_CRIT "inet_init: Cannot add IGMP protocol\n");
}

void inet_register_builtin_protosw(void)
{
	static inet_protosw inetsw_array[] = {
		{
			.type = SOCK_STREAM,
			.protocol = IPPROTO_TCP,
			.prot = &tcp_prot,
			.ops = &inet_stream_ops,
			.capability = -1,
			.no_check = 0,
			.flags = INET_PROTOSW_PERMANENT | INET_PROTOSW_ICSK,
		},
		{
			.type = SOCK_DGRAM,
			.protocol = IPPROTO_UDP,
			.prot = &udp_prot,
			.ops = &inet_dgram_ops,
			.capability = -1,
			.no_check = 0,
			.flags = INET_PROTOSW_PERMANENT,
		},
		{
			.type = SOCK_RAW,
			.protocol = IPPROTO_IP,  // any protocol
			.prot = &raw_prot,
			.ops = &inet_sockraw_ops,
			.capability = CAP_NET_RAW,
			.no_check = 0,
			.flags = INET_PROTOSW_REUSE,
		},
	};
	// The entries are linked into inetsw through their own list member, hence the static array.
	// The raw wildcard is not permanent, so a raw entry registered later is found before it.
	for (inet_protosw &q : inetsw_array)
		inet_register_protosw(&q);
}

int ipv4_proc_init(void)
{
	// Each failure removes the entries made so far, newest first.
	int rc = raw_proc_init();
	if (rc)
		return rc;
	rc = tcp4_proc_init();
	if (rc) {
		raw_proc_exit();
		return rc;
	}
	rc = udp4_proc_init();
	if (rc) {
		tcp4_proc_exit();
		raw_proc_exit();
		return rc;
	}
	rc = ip_misc_proc_init();
	if (rc) {
		udp4_proc_exit();
		tcp4_proc_exit();
		raw_proc_exit();
	}
	return rc;
}

// The IPv4 stack's start-up, in its fixed order.
int inet_init(void)
{
	// The protocols come before the family is registered because inet_create allocates its sockets
	// from them.
	int rc = inet_register_protos();
	if (rc)
		return rc;
	sock_register(&inet_family_ops);
	ip_static_sysctl_init();
	inet_add_handlers();
	// The heads must be valid before the next call, which walks and extends these lists.
	for (list_head &l : inetsw)
		INIT_LIST_HEAD(&l);
	inet_register_builtin_protosw();
	arp_init();
	ip_init();
	tcp_v4_init();
	tcp_init();
	udp_init();
	udplite4_register();
	// Only a missing ICMP control socket stops the boot; failures of multicast routing or the
	// counters are logged, and the result of ipv4_proc_init is not used.
	if (icmp_init() < 0)
		panic("Failed to create the ICMP control socket.\n");
	if (ip_mr_init())
		printk(KERN_CRIT "inet_init: Cannot init ipv4 mroute\n");
	if (init_ipv4_mibs())
		printk(KERN_CRIT "inet_init: Cannot init ipv4 mibs\n");
	ipv4_proc_init();
	ipfrag_init();
	// Last on purpose: from here on received IP packets enter the stack, so the handlers and
	// tables they use have to be in place.
	dev_add_pack(&ip_packet_type);
	return 0;
}
}

// Runs at the fs level of the boot sequence, ahead of ordinary device initcalls.
fs_initcall(inet_init);
