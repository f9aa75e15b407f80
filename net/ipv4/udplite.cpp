// UDP-Lite over IPv4: the UDP code with its own port table, statistics and partial checksum
// coverage, registered as protocol 136 of SOCK_DGRAM.
#include <quorv/udp.h>

#include <quorv/inet_sock.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/slub_def.h>

#include "udp_impl.h"

extern "C" {
// Plugs the shared UDP receive, error, send and socket routines into a separate protocol by
// handing them this table. Registration fills the table first, then adds the socket protocol, the
// IP handler and the SOCK_DGRAM switch entry, and undoes the first registration if the second
// fails.
struct udp_table udplite_table;

int udplite_rcv(sk_buff *skb) { return __udp4_lib_rcv(skb, &udplite_table, IPPROTO_UDPLITE); }

void udplite_err(sk_buff *skb, u32 info) { __udp4_lib_err(skb, info, &udplite_table); }

int udplite_sk_init(sock *sk)
{
	// A plain assignment, so the coverage flags stay clear until udp_lib_setsockopt adds them.
	udp_sk(sk)->pcflag = UDPLITE_BIT;
	return 0;
}

proto udplite_prot = {
	.close = udp_lib_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = udp_ioctl,
	.init = udplite_sk_init,
	.destroy = udp_destroy_sock,
	.setsockopt = udp_setsockopt,
	.getsockopt = udp_getsockopt,
	.sendmsg = udp_sendmsg,
	.recvmsg = udp_recvmsg,
	.sendpage = udp_sendpage,
	.backlog_rcv = __udp_queue_rcv_skb,
	.hash = udp_lib_hash,
	.unhash = udp_lib_unhash,
	.get_port = udp_v4_get_port,
	.obj_size = sizeof(udp_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.h = &udplite_table,
	.name = "UDP-Lite",
};
}

namespace {
const net_protocol udplite_protocol = {
	.handler = udplite_rcv,
	.err_handler = udplite_err,
	.no_policy = 1,
	.netns_ok = 1,
};

inet_protosw udplite4_protosw = {
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDPLITE,
	.prot = &udplite_prot,
	.ops = &inet_dgram_ops,
	.capability = -1,
	.no_check = 0,
	.flags = INET_PROTOSW_PERMANENT,
};
}  // namespace

extern "C" void udplite4_register(void)
{
	// Must come before the handler is added, since arriving packets are looked up in this table.
	udp_table_init(&udplite_table);
	if (proto_register(&udplite_prot, 1))
		goto out_register_err;
	if (inet_add_protocol(&udplite_protocol, IPPROTO_UDPLITE) < 0)
		goto out_unregister_proto;
	inet_register_protosw(&udplite4_protosw);
	// Failure here is only logged: the protocol stays registered without its listing.
	if (udplite4_proc_init())
		printk(KERN_ERR "%s: Cannot register /proc!\n", __func__);
	return;

// Falls through, so both failures end in the same message.
out_unregister_proto:
	proto_unregister(&udplite_prot);
out_register_err:
	printk(KERN_CRIT "%s: Cannot add UDP-Lite protocol.\n", __func__);
}
