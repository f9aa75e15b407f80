// An IPv4 socket: the generic socket followed by the addresses, ports and IP-level settings.
#pragma once

#include <quorv/flow.h>
#include <quorv/sock.h>
#include <quorv/types.h>

struct ip_options;
struct dst_entry;
struct ip_mc_socklist;
struct ipv6_pinfo;

extern "C" {
struct inet_sock {
	sock sk;
	ipv6_pinfo *pinet6;
	__be32 daddr;
	__be32 rcv_saddr;
	__be16 dport;
	u16 num;
	__be32 saddr;
	s16 uc_ttl;
	u16 cmsg_flags;
	ip_options *opt;
	__be16 sport;
	u16 id;
	u8 tos;
	u8 mc_ttl;
	u8 pmtudisc;
	u8 recverr : 1, is_icsk : 1, freebind : 1, hdrincl : 1, mc_loop : 1, transparent : 1, mc_all : 1;
	int mc_index;
	__be32 mc_addr;
	ip_mc_socklist *mc_list;
	struct {
		unsigned int flags;
		unsigned int fragsize;
		ip_options *opt;
		dst_entry *dst;
		int length;
		__be32 addr;
		flowi fl;
	} cork;
};
}

struct kiocb;
struct page;
struct proto_ops;

extern "C" {
int inet_ioctl(socket *sock, unsigned int cmd, unsigned long arg);
int inet_init(void);

// The operations of IPv4 stream, datagram and raw sockets.
extern const proto_ops inet_stream_ops;
extern const proto_ops inet_dgram_ops;
extern const proto_ops inet_sockraw_ops;
int inet_listen(socket *sock, int backlog);
int inet_accept(socket *sock, socket *newsock, int flags);
int inet_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags);
int inet_release(socket *sock);
int inet_bind(socket *sock, sockaddr *uaddr, int addr_len);
int inet_dgram_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags);
int inet_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer);
int inet_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size);
ssize_t inet_sendpage(socket *sock, page *page, int offset, size_t size, int flags);
int inet_shutdown(socket *sock, int how);
void inet_sock_destruct(sock *sk);
void build_ehash_secret(void);
// A protocol's kernel control socket, unhashed and living in net without holding it.
int inet_ctl_sock_create(sock **sk, unsigned short family, unsigned short type, unsigned char protocol,
			 net *net);

// The start-up steps of the family: its protocols' records with their caches (0 or the
// error), their receive handlers, the built-in socket types and the /proc files.
int inet_register_protos(void);
void inet_add_handlers(void);
void inet_register_builtin_protosw(void);
int ipv4_proc_init(void);

// A socket's cached route: checked (with a reference, or none when it went stale; the
// double-underscore form without a reference, socket locked), replaced (the reference passes
// to the socket) and dropped.
dst_entry *__sk_dst_check(sock *sk, u32 cookie);
dst_entry *sk_dst_check(sock *sk, u32 cookie);
void sk_dst_set(sock *sk, dst_entry *dst);
void sk_dst_reset(sock *sk);
// Installs the route (its reference passes to the socket) with the device's features.
void sk_setup_caps(sock *sk, dst_entry *dst);
// A connected socket's route again when the cached one went stale: 0 or the routing error.
int inet_sk_rebuild_header(sock *sk);
}

inline inet_sock *inet_sk(const sock *sk) { return (inet_sock *)sk; }
