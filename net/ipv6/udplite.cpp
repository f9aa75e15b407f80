// UDP-Lite over IPv6: the UDP code on UDP-Lite's own port table, with partial checksum
// coverage, registered as protocol 136 of SOCK_DGRAM, and its /proc listing.
#include <quorv/udp6.h>

#include <quorv/ipv6_hosts.h>
#include <quorv/net_namespace.h>
#include <quorv/protocol.h>
#include <quorv/slub_def.h>

extern "C" {

// Received packets and ICMPv6 errors go to the shared UDP code with udplite_table as the port
// table, and the socket operations are mostly shared UDP functions around a UDP-Lite init.
// Start-up makes four registrations in turn: the proto, the per-namespace /proc entry, the packet
// handler and the socket type. A failure at one step undoes those before it in reverse.
int udplitev6_rcv(sk_buff *skb) { return __udp6_lib_rcv(skb, &udplite_table, IPPROTO_UDPLITE); }

void udplitev6_err(sk_buff *skb, inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info)
{
	__udp6_lib_err(skb, opt, type, code, offset, info, &udplite_table);
}

// SLAB_DESTROY_BY_RCU lets a freed socket's memory be reused for another socket within an RCU
// grace period, so a lockless lookup must check the socket again once it holds a reference.
proto udplitev6_prot = {
	.close = udp_lib_close,
	.connect = ip6_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = udp_ioctl,
	.init = udplite_sk_init,
	.destroy = udpv6_destroy_sock,
	.setsockopt = udpv6_setsockopt,
	.getsockopt = udpv6_getsockopt,
	.sendmsg = udpv6_sendmsg,
	.recvmsg = udpv6_recvmsg,
	.backlog_rcv = udpv6_queue_rcv_skb,
	.hash = udp_lib_hash,
	.unhash = udp_lib_unhash,
	.get_port = udp_v6_get_port,
	.obj_size = sizeof(udp6_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.h = &udplite_table,
	.name = "UDPLITEv6",
};

}  // extern "C"

namespace {

// NOPOLICY leaves the IPsec policy check to the handler instead of the IPv6 input path.
const inet6_protocol udplitev6_protocol = {
	.handler = udplitev6_rcv,
	.err_handler = udplitev6_err,
	.gso_send_check = nullptr,
	.gso_segment = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

// A capability of -1 means that opening such a socket needs no privilege.
inet_protosw udplite6_protosw = {
	.list = {},
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDPLITE,
	.prot = &udplitev6_prot,
	.ops = &inet6_dgram_ops,
	.capability = -1,
	.no_check = 0,
	.flags = INET_PROTOSW_PERMANENT,
};

udp_seq_afinfo udplite6_seq_afinfo = {
	.name = "udplite6",
	.family = AF_INET6,
	.udp_table = &udplite_table,
	.seq_fops = &udp_seq_fops,
	.seq_show = udp6_seq_show,
};

int udplite6_proc_init_net(net *net) { return udp_proc_register(net, &udplite6_seq_afinfo); }
void udplite6_proc_exit_net(net *net) { udp_proc_unregister(net, &udplite6_seq_afinfo); }

pernet_operations udplite6_net_ops = {
	.list = {},
	.init = udplite6_proc_init_net,
	.exit = udplite6_proc_exit_net,
};

}  // namespace

extern "C" {

int udplite6_proc_init(void) { return register_pernet_subsys(&udplite6_net_ops); }
void udplite6_proc_exit(void) { unregister_pernet_subsys(&udplite6_net_ops); }

int udplitev6_init(void)
{
	int ret = proto_register(&udplitev6_prot, 1);
	if (ret)
		return ret;
	ret = udplite6_proc_init();
	if (ret)
		goto out_proto;
	ret = inet6_add_protocol(&udplitev6_protocol, IPPROTO_UDPLITE);
	if (ret)
		goto out_proc;
	// The socket type comes last, so no socket can be opened through it before its receive handler
	// is in place.
	ret = inet6_register_protosw(&udplite6_protosw);
	if (ret)
		goto out_handler;
	return 0;
// The labels fall through: a failure here removes handler, /proc entry and proto, while a failed
// inet6_add_protocol enters at out_proc and leaves the handler alone.
out_handler:
	inet6_del_protocol(&udplitev6_protocol, IPPROTO_UDPLITE);
out_proc:
	udplite6_proc_exit();
out_proto:
	proto_unregister(&udplitev6_prot);
	return ret;
}

void udplitev6_exit(void)
{
	udplite6_proc_exit();
	inet6_unregister_protosw(&udplite6_protosw);
	inet6_del_protocol(&udplitev6_protocol, IPPROTO_UDPLITE);
	proto_unregister(&udplitev6_prot);
}

}  // extern "C"
