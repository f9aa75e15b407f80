// UDP and UDP-Lite sockets of family 10: the socket object, the receive and error entries the
// next-header table calls, sending with corking, segmentation offload and the /proc listings.
#pragma once

#include <quorv/ipv6_sock.h>
#include <quorv/udp.h>

struct kiocb;
struct seq_file;

extern "C" {
struct udp6_sock {
	udp_sock udp;
	ipv6_pinfo inet6;
};

extern proto udpv6_prot;
extern proto udplitev6_prot;

// The most specific socket for a datagram from saddr to daddr (ports in network order), with a
// reference, or none.
sock *__udp6_lib_lookup(net *net, const in6_addr *saddr, __be16 sport, const in6_addr *daddr, __be16 dport, int dif,
			struct udp_table *udptable);

// Receive: the next-header handlers and the per-socket delivery (also the backlog's).
int __udp6_lib_rcv(sk_buff *skb, struct udp_table *udptable, int proto);
int udpv6_rcv(sk_buff *skb);
int udplitev6_rcv(sk_buff *skb);
int udpv6_queue_rcv_skb(sock *sk, sk_buff *skb);
void __udp6_lib_err(sk_buff *skb, inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info,
		    struct udp_table *udptable);
void udpv6_err(sk_buff *skb, inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info);
void udplitev6_err(sk_buff *skb, inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info);

// The protocol records' calls both protocols share.
int udpv6_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len);
int udpv6_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
int udp_v6_get_port(sock *sk, unsigned short snum);
int udpv6_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
int udpv6_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen);
void udpv6_destroy_sock(sock *sk);

// Corked datagrams: completed with their header and checksum and sent, or dropped.
int udp_v6_push_pending_frames(sock *sk);
void udp_v6_flush_pending_frames(sock *sk);

// Segmentation offload of UDP over IPv6.
int udp6_ufo_send_check(sk_buff *skb);
sk_buff *udp6_ufo_fragment(sk_buff *skb, int features);

// /proc/net/udp6 and udplite6 of a namespace.
int udp6_seq_show(seq_file *seq, void *v);
int udp6_proc_init(net *net);
void udp6_proc_exit(net *net);
int udplite6_proc_init(void);
void udplite6_proc_exit(void);
}
