// Placeholder of the family calls raw sockets and ICMP lean on until UDP and the family's socket
// code land: a datagram connect and disconnect that answer -EOPNOTSUPP, and control sockets
// built straight from the raw protocol record, with no socket file (no socket table entry is
// needed for them).
#include <quorv/errno.h>
#include <quorv/inet_sock.h>
#include <quorv/inet_sockstat.h>
#include <quorv/ip.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/raw.h>
#include <quorv/sock.h>

extern "C" {
int ip4_datagram_connect(sock *, sockaddr *, int) { return -EOPNOTSUPP; }
int udp_disconnect(sock *, int) { return -EOPNOTSUPP; }

int inet_ctl_sock_create(sock **skp, unsigned short family, unsigned short type,
			 unsigned char protocol, net *net)
{
	if (family != AF_INET || type != SOCK_RAW)
		return -EAFNOSUPPORT;
	sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &raw_prot);
	if (!sk)
		return -ENOBUFS;
	sock_init_data(nullptr, sk);
	sk->sk_type = SOCK_RAW;
	inet_sock *inet = inet_sk(sk);
	inet->num = protocol;
	inet->uc_ttl = -1;
	inet->mc_loop = 1;
	inet->mc_ttl = 1;
	inet->mc_all = 1;
	sk->sk_protocol = protocol;
	sk->sk_allocation = GFP_ATOMIC;
	raw_prot.init(sk);
	// The socket holds no reference on its namespace, or the namespace could never end.
	sk->__sk_common.skc_net = net;
	put_net(&init_net);
	*skp = sk;
	return 0;
}
}
