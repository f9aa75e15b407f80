// The IPv4 socket family: the table of socket types and protocols, socket creation with the
// container's protocol check, the family's ioctls, and the start-up order of the IPv4 stack.
#include <quorv/arp.h>
#include <quorv/capability.h>
#include <quorv/icmp.h>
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
#include <quorv/ub_net.h>
#include <quorv/ve.h>

#include "pending_inet.h"

extern "C" {
u32 inet_ehash_secret;
// The family's host settings (net.ipv4.ip_no_pmtu_disc, ip_nonlocal_bind, ip_dynaddr).
struct ipv4_config ipv4_config;
int sysctl_ip_nonlocal_bind;
int sysctl_ip_dynaddr;
}

namespace {

constexpr unsigned int SIOCGIFPFLAGS = 0x8935, SIOCSIFPFLAGS = 0x8934;

list_head inetsw[SOCK_MAX];
DEFINE_SPINLOCK(inetsw_lock);

// The entry of inetsw[type] for the protocol; *protocol becomes the entry's for a request of 0.
inet_protosw *inetsw_find(int type, int *protocol, int *err)
{
	*err = -ESOCKTNOSUPPORT;
	for (inet_protosw *answer : list_entries(&inetsw[type], &inet_protosw::list)) {
		*err = 0;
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
	if (sock->type < 0 || sock->type >= SOCK_MAX)
		return -ESOCKTNOSUPPORT;

	inet_protosw *answer;
	int err, try_loading_module = 0;
lookup_protocol:
	rcu_read_lock();
	answer = inetsw_find(sock->type, &protocol, &err);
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
	err = -EPERM;
	if (answer->capability > 0 && !capable(answer->capability))
		goto out_rcu_unlock;
	err = -EAFNOSUPPORT;
	if (net != &init_net && inet_protos[protocol] && !inet_protos[protocol]->netns_ok)
		goto out_rcu_unlock;

	{
		sock->ops = answer->ops;
		proto *answer_prot = answer->prot;
		char answer_no_check = answer->no_check;
		unsigned char answer_flags = answer->flags;
		rcu_read_unlock();
		WARN_ON(answer_prot->slab == nullptr);

		struct sock *sk = sk_alloc(net, AF_INET, GFP_KERNEL, answer_prot);
		if (!sk)
			return -ENOBUFS;
		if (ub_sock_charge(sk, AF_INET, sock->type)) {
			sk_free(sk);
			return -ENOBUFS;
		}
		sk->sk_no_check = (unsigned char)answer_no_check & 3;
		if (answer_flags & INET_PROTOSW_REUSE)
			sk->__sk_common.skc_reuse = 1;
		inet_sock *inet = inet_sk(sk);
		inet->is_icsk = (answer_flags & INET_PROTOSW_ICSK) != 0;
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

const net_proto_family inet_family_ops = {
	.family = AF_INET,
	.create = inet_create,
	.owner = nullptr,
};

}  // namespace

extern "C" {

void build_ehash_secret(void)
{
	u32 rnd;
	do {
		get_random_bytes(&rnd, sizeof(rnd));
	} while (rnd == 0);
	spin_lock_bh(&inetsw_lock);
	if (!inet_ehash_secret)
		inet_ehash_secret = rnd;
	spin_unlock_bh(&inetsw_lock);
}

void inet_register_protosw(inet_protosw *p)
{
	if (p->type >= SOCK_MAX) {
		printk(KERN_ERR "Ignoring attempt to register invalid socket type %d.\n", p->type);
		return;
	}
	spin_lock_bh(&inetsw_lock);
	list_head *last_perm = &inetsw[p->type];
	for (inet_protosw *answer : list_entries(&inetsw[p->type], &inet_protosw::list)) {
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
	synchronize_net();
}

void inet_sock_destruct(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	__skb_queue_purge(&sk->sk_receive_queue);
	__skb_queue_purge(&sk->sk_error_queue);
	sk_mem_reclaim(sk);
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
	sk_release_cached_route(sk);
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
	case SIOCSIFPFLAGS:
	case SIOCGIFPFLAGS:
		return devinet_ioctl(net, cmd, (void __user *)arg);
	default:
		if (cmd >= 0x8914 && cmd <= 0x891C)
			return devinet_ioctl(net, cmd, (void __user *)arg);
		if (sk->sk_prot->ioctl)
			return sk->sk_prot->ioctl(sk, (int)cmd, arg);
		return -ENOIOCTLCMD;
	}
}

// The IPv4 stack's start-up, in its fixed order; the steps whose protocols are not built yet
// are taken by their stand-ins.
int inet_init(void)
{
	int rc = inet_register_protos();
	if (rc)
		return rc;
	sock_register(&inet_family_ops);
	ip_static_sysctl_init();
	inet_add_handlers();
	for (list_head &l : inetsw)
		INIT_LIST_HEAD(&l);
	inet_register_builtin_protosw();
	arp_init();
	ip_init();
	tcp_v4_init();
	tcp_init();
	udp_init();
	udplite4_register();
	if (icmp_init() < 0)
		panic("Failed to create the ICMP control socket.\n");
	if (ip_mr_init())
		printk(KERN_CRIT "inet_init: Cannot init ipv4 mroute\n");
	if (init_ipv4_mibs())
		printk(KERN_CRIT "inet_init: Cannot init ipv4 mibs\n");
	ipv4_proc_init();
	ipfrag_init();
	dev_add_pack(&ip_packet_type);
	return 0;
}
}

fs_initcall(inet_init);
