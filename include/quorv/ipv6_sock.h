// IPv6 sockets: the per-socket IPv6 state every socket of family 10 ends with, the IPv6 halves
// of requests and TIME_WAIT sockets, and the lookups and helpers of IPv6 connection sockets.
#pragma once

#include <quorv/inet_connection_sock.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_txoptions.h>
#include <quorv/tcp.h>
#include <quorv/types.h>

struct inet_bind_bucket;
struct inet_hashinfo;
struct inet_timewait_death_row;
struct ipv6_mc_socklist;
struct ipv6_ac_socklist;
struct ipv6_fl_socklist;
struct net;
struct sk_buff;
struct flowi;
struct dst_entry;
struct msghdr;
struct proto_ops;
struct sockaddr;

// Level 41 of socket options and control messages (the RFC 2292 forms carry 2292 in the name).
#define SOL_IPV6 41
#define IPV6_ADDRFORM 1
#define IPV6_2292PKTINFO 2
#define IPV6_2292HOPOPTS 3
#define IPV6_2292DSTOPTS 4
#define IPV6_2292RTHDR 5
#define IPV6_2292PKTOPTIONS 6
#define IPV6_2292HOPLIMIT 8
#define IPV6_FLOWINFO 11
#define IPV6_RECVERR 25
#define IPV6_UNICAST_HOPS 16
#define IPV6_MULTICAST_IF 17
#define IPV6_MULTICAST_HOPS 18
#define IPV6_MULTICAST_LOOP 19
#define IPV6_ROUTER_ALERT 22
#define IPV6_MTU_DISCOVER 23
#define IPV6_MTU 24
#define IPV6_V6ONLY 26
#define IPV6_IPSEC_POLICY 34
#define IPV6_XFRM_POLICY 35
#define IPV6_RECVPKTINFO 49
#define IPV6_PKTINFO 50
#define IPV6_RECVHOPLIMIT 51
#define IPV6_HOPLIMIT 52
#define IPV6_RECVHOPOPTS 53
#define IPV6_RECVRTHDR 56
#define IPV6_RECVDSTOPTS 58
#define IPV6_RECVTCLASS 66
#define IPV6_TCLASS 67
#define IPV6_ADDR_PREFERENCES 72

// The other source-address preferences (RFC 5014) the option takes; a socket keeps only TMP,
// PUBLIC and COA (ipv6_dev.h).
#define IPV6_PREFER_SRC_CGA 0x0008
#define IPV6_PREFER_SRC_PUBTMP_DEFAULT 0x0100
#define IPV6_PREFER_SRC_HOME 0x0400
#define IPV6_PREFER_SRC_NONCGA 0x0800

#define SO_EE_ORIGIN_ICMP6 3

// The IPv4 address of an IPv6 socket bound or connected to a specific IPv6 address.
#define LOOPBACK4_IPV6 htonl(0x7f000006)

// The flow information of the first header word, and the label within it.
#define IPV6_FLOWINFO_MASK htonl(0x0FFFFFFF)
#define IPV6_FLOWLABEL_MASK htonl(0x000FFFFF)

extern "C" {
struct sockaddr_in6 {
	unsigned short sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;
	in6_addr sin6_addr;
	u32 sin6_scope_id;
};
// The size of the address before scope ids existed; binds and connects accept it.
#define SIN6_LEN_RFC2133 24

struct in6_pktinfo {
	in6_addr ipi6_addr;
	int ipi6_ifindex;
};

// Placed at the end of every IPv6 socket object; inet_sock's pinet6 points at it.
struct ipv6_pinfo {
	in6_addr saddr;
	in6_addr rcv_saddr;
	in6_addr daddr;
	in6_pktinfo sticky_pktinfo;
	in6_addr *daddr_cache;
	in6_addr *saddr_cache;
	__be32 flow_label;
	u32 frag_size;
	s16 hop_limit : 9;
	u16 mc_loop : 1, pad : 6;
	s16 mcast_hops : 9;
	int mcast_oif;
	union {
		struct {
			u16 srcrt : 1, osrcrt : 1, rxinfo : 1, rxoinfo : 1, rxhlim : 1, rxohlim : 1, hopopts : 1,
				ohopopts : 1, dstopts : 1, odstopts : 1, rxflow : 1, rxtclass : 1;
		} bits;
		u16 all;
	} rxopt;
	u8 recverr : 1, sndflow : 1, pmtudisc : 2, ipv6only : 1, srcprefs : 3;
	u8 tclass;
	u32 dst_cookie;
	ipv6_mc_socklist *ipv6_mc_list;
	ipv6_ac_socklist *ipv6_ac_list;
	ipv6_fl_socklist *ipv6_fl_list;
	ipv6_txoptions *opt;
	sk_buff *pktoptions;
	struct {
		ipv6_txoptions *opt;
		u8 hop_limit;
		u8 tclass;
	} cork;
};

struct tcp6_sock {
	tcp_sock tcp;
	ipv6_pinfo inet6;
};

// The IPv6 half of an open request: our address, the peer, the kept SYN and the interface.
struct inet6_request_sock {
	in6_addr loc_addr;
	in6_addr rmt_addr;
	sk_buff *pktopts;
	int iif;
};

struct tcp6_request_sock {
	tcp_request_sock tcp6rsk_tcp;
	inet6_request_sock tcp6rsk_inet6;
};

// The IPv6 half of a TIME_WAIT socket, found through tw_ipv6_offset.
struct inet6_timewait_sock {
	in6_addr tw_v6_daddr;
	in6_addr tw_v6_rcv_saddr;
};

struct tcp6_timewait_sock {
	tcp_timewait_sock tcp6tw_tcp;
	inet6_timewait_sock tcp6tw_inet6;
};

// The established hash of a four-tuple (local port in host order, peer port as stored).
u32 inet6_ehashfn(net *net, const in6_addr *laddr, u16 lport, const in6_addr *faddr, __be16 fport);
void __inet6_hash(sock *sk);
sock *__inet6_lookup_established(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport,
				 const in6_addr *daddr, u16 hnum, int dif);
sock *inet6_lookup_listener(net *net, inet_hashinfo *hashinfo, const in6_addr *daddr, u16 hnum, int dif);
// Established first, then a listener: a referenced socket or none (dport in network order).
sock *inet6_lookup(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport,
		   const in6_addr *daddr, __be16 dport, int dif);
int __inet6_check_established(inet_timewait_death_row *death_row, sock *sk, u16 lport,
			      inet_timewait_sock **twp);
int inet6_hash_connect(inet_timewait_death_row *death_row, sock *sk);

int inet6_csk_bind_conflict(const sock *sk, const inet_bind_bucket *tb);
// 1 when the receive addresses of sk and sk2 (any family, TIME_WAIT included) overlap.
int ipv6_rcv_saddr_equal(const sock *sk, const sock *sk2);
void inet6_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout);
request_sock *inet6_csk_search_req(const sock *sk, request_sock ***prevp, __be16 rport, const in6_addr *raddr,
				   const in6_addr *laddr, int iif);
void inet6_csk_addr2sockaddr(sock *sk, sockaddr *uaddr);

// MD5 signature keys of IPv6 peers, in the socket's keys6 array.
struct tcp6_md5sig_key {
	tcp_md5sig_key base;
	in6_addr addr;
};
tcp_md5sig_key *tcp_v6_md5_do_lookup(sock *sk, const in6_addr *addr);
tcp_md5sig_key *tcp_v6_md5_lookup(sock *sk, sock *addr_sk);
tcp_md5sig_key *tcp_v6_reqsk_md5_lookup(sock *sk, request_sock *req);
// Takes newkey (kmalloc'd) whatever the outcome: 0 or -ENOMEM.
int tcp_v6_md5_do_add(sock *sk, const in6_addr *peer, u8 *newkey, u8 newkeylen);
int tcp_v6_md5_add_func(sock *sk, sock *addr_sk, u8 *newkey, u8 newkeylen);
int tcp_v6_md5_do_del(sock *sk, const in6_addr *peer);
// Drops every key, IPv6 and IPv4 (the key information stays for the socket's destroy).
void tcp_v6_clear_md5_list(sock *sk);
// The MD5 signature option of an IPv6 socket (IPv4-mapped peers: IPv4 keys).
int tcp_v6_parse_md5_keys(sock *sk, char __user *optval, int optlen);
int tcp_v6_md5_hash_pseudoheader(tcp_md5sig_pool *hp, const in6_addr *daddr, const in6_addr *saddr, int nbytes);
// 16-byte digests: 0, or 1 with the output zeroed.
int tcp_v6_md5_hash_hdr(char *md5_hash, tcp_md5sig_key *key, const in6_addr *daddr, const in6_addr *saddr,
			tcphdr *th);
int tcp_v6_md5_hash_skb(char *md5_hash, tcp_md5sig_key *key, sock *sk, request_sock *req, sk_buff *skb);
// 0 accepts a received segment, 1 drops it (counted and, on a bad digest, logged).
int tcp_v6_inbound_md5_hash(sock *sk, sk_buff *skb);
extern const tcp_sock_af_ops tcp_sock_ipv6_specific;
extern const tcp_sock_af_ops tcp_sock_ipv6_mapped_specific;
extern const struct tcp_request_sock_ops tcp_request_sock_ipv6_ops;

// The ancillary data of a send: its flow's output interface, source and label, options (the
// headers point into the control data), hop limit and traffic class. 0 or -EINVAL, -EPERM,
// -ENODEV.
// The connect of datagram sockets: an IPv4 peer (or an IPv4-mapped one) connects the IPv4
// part; an IPv6 peer gets a route, and the socket a source, stored on the socket.
int ip6_datagram_connect(sock *sk, sockaddr *uaddr, int addr_len);
// Keeps the route a connected socket found, with the addresses of fl it answers for.
void ip6_sk_dst_store(sock *sk, dst_entry *dst, const flowi *fl);
int datagram_send_ctl(net *net, msghdr *msg, flowi *fl, ipv6_txoptions *opt, int *hlimit, int *tclass);
// The ancillary data a receiving socket asked for, from the packet's headers.
int datagram_recv_ctl(sock *sk, msghdr *msg, sk_buff *skb);
// The error queue: a received ICMPv6 error, an error found here, and the reader of both.
void ipv6_icmp_error(sock *sk, sk_buff *skb, int err, __be16 port, u32 info, u8 *payload);
void ipv6_local_error(sock *sk, int err, flowi *fl, u32 info);
int ipv6_recv_error(sock *sk, msghdr *msg, int len);

// The family's socket operations: a new socket of the matched registry entry (its checks
// done), bind, the local or peer name, the IPv6 state freed by every transport's destroy, and
// whether a received packet carries what the socket asked to receive.
struct inet_protosw;
struct socket;
int inet6_create_sock(net *net, socket *sock, int protocol, const inet_protosw *answer);
int inet6_bind(socket *sock, sockaddr *uaddr, int addr_len);
int inet6_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer);
int inet6_destroy_sock(sock *sk);
int ipv6_opt_accepted(sock *sk, sk_buff *skb);
// Release leaves the socket's groups first; ioctl serves routes, addresses and timestamps
// before handing the rest to the transport.
int inet6_release(socket *sock);
int inet6_ioctl(socket *sock, unsigned int cmd, unsigned long arg);
// The socket calls of datagram and raw sockets.
extern const proto_ops inet6_dgram_ops;
extern const proto_ops inet6_sockraw_ops;
// Whether the socket takes a datagram sent by src to the group mc_addr.
bool inet6_mc_check(sock *sk, const in6_addr *mc_addr, const in6_addr *src_addr);
// Leave every multicast group and anycast address the socket joined.
void ipv6_sock_mc_close(sock *sk);
void ipv6_sock_ac_close(sock *sk);

// The options of level 41 (level 0 goes to IPv4's, other levels are refused): 0 or an error.
int ipv6_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
int ipv6_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen);
// Installs a new sticky option set and drops the cached route: the previous set (caller frees).
ipv6_txoptions *ipv6_update_options(sock *sk, ipv6_txoptions *opt);

// Raw sockets that asked for packets with the router-alert option, under ip6_ra_lock.
struct ip6_ra_chain {
	ip6_ra_chain *next;
	sock *sk;
	int sel;
	void (*destructor)(sock *sk);
};
extern ip6_ra_chain *ip6_ra_chain_head;
extern rwlock_t ip6_ra_lock;
// Registers (sel >= 0) or removes (sel < 0) a raw socket of protocol 255.
int ip6_ra_control(sock *sk, int sel);

// A listener's SYN-ACK sequence under SYN flood: *mss becomes its class's value.
u32 cookie_v6_init_sequence(sock *sk, sk_buff *skb, u16 *mss);
}

inline ipv6_pinfo *inet6_sk(const sock *sk) { return inet_sk(sk)->pinet6; }
inline inet6_request_sock *inet6_rsk(const request_sock *req)
{
	return (inet6_request_sock *)((u8 *)req + req->rsk_ops->obj_size - sizeof(inet6_request_sock));
}
inline inet6_timewait_sock *inet6_twsk(const sock *sk)
{
	return (inet6_timewait_sock *)((u8 *)sk + inet_twsk(sk)->tw_ipv6_offset);
}

// The receive address of a socket of family 10 (full or TIME_WAIT), none for other families.
inline const in6_addr *inet6_rcv_saddr(const sock *sk)
{
	if (sk->sk_family != AF_INET6)
		return nullptr;
	if (sk->sk_state == TCP_TIME_WAIT)
		return &inet6_twsk(sk)->tw_v6_rcv_saddr;
	return &inet6_sk(sk)->rcv_saddr;
}
// The interface a received packet arrived on.
inline int inet6_iif(const sk_buff *skb) { return IP6CB(skb)->iif; }
inline bool ipv6_only_sock(const sock *sk) { return inet6_sk(sk) && inet6_sk(sk)->ipv6only; }

inline bool ipv6_addr_v4mapped(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | (a->s6_addr32[2] ^ htonl(0x0000ffff))) == 0;
}
// fe80::/10
inline bool ipv6_addr_linklocal(const in6_addr *a) { return (a->s6_addr32[0] & htonl(0xffc00000)) == htonl(0xfe800000); }
inline void ipv6_addr_set_v4mapped(__be32 addr, in6_addr *v4mapped)
{
	v4mapped->s6_addr32[0] = 0;
	v4mapped->s6_addr32[1] = 0;
	v4mapped->s6_addr32[2] = htonl(0x0000ffff);
	v4mapped->s6_addr32[3] = addr;
}

// The family's socket operations (af_inet6_ops.cpp) and the TCP transport (tcp_ipv6*.cpp).
struct proto_ops;
extern "C" {
extern const proto_ops inet6_stream_ops;
extern const proto_ops inet6_dgram_ops;
int inet6_release(socket *sock);
int inet6_ioctl(socket *sock, unsigned int cmd, unsigned long arg);
// Re-resolves a connection socket's route when the cached one is stale: 0 or an error.
int inet6_sk_rebuild_header(sock *sk);
// A connected socket's flow (a source route's first hop as destination, the final one in
// *final), and a route kept on the socket with no address caches.
void ip6_sk_fill_flow(sock *sk, flowi *fl, in6_addr *final);
void ip6_sk_store_route(sock *sk, dst_entry *dst);
// A native TCP socket's segment on its route, found again when it went stale.
int inet6_csk_xmit(sk_buff *skb, int ipfragok);

extern proto tcpv6_prot;
extern const inet_connection_sock_af_ops ipv6_specific;
extern const inet_connection_sock_af_ops ipv6_mapped;
int tcp_v6_init_sock(sock *sk);
void tcp_v6_destroy_sock(sock *sk);
void tcp_v6_hash(sock *sk);
int tcp_v6_connect(sock *sk, sockaddr *uaddr, int addr_len);
int tcp_v6_remember_stamp(sock *sk);
void tcp_v6_send_check(sock *sk, int len, sk_buff *skb);
// A reply to skb from the namespace it arrived in; ts 0 sends no timestamp, key none no
// signature.
void tcp_v6_send_response(sk_buff *skb, u32 seq, u32 ack, u32 win, u32 ts, tcp_md5sig_key *key, int rst);
void tcp_v6_reqsk_send_ack(sock *sk, sk_buff *skb, request_sock *req);
int tcp_v6_send_synack(sock *sk, request_sock *req);
void tcp_v6_reqsk_destructor(request_sock *req);
int tcp_v6_do_rcv(sock *sk, sk_buff *skb);
int tcp_v6_rcv(sk_buff *skb);
void tcp_v6_err(sk_buff *skb, inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info);
void tcp_v6_send_reset(sock *sk, sk_buff *skb);
void tcp_v6_timewait_ack(sock *sk, sk_buff *skb);
int tcp_v6_conn_request(sock *sk, sk_buff *skb);
sock *tcp_v6_syn_recv_sock(sock *sk, sk_buff *skb, request_sock *req, dst_entry *dst);
int tcp_v6_gso_send_check(sk_buff *skb);
sk_buff **tcp6_gro_receive(sk_buff **head, sk_buff *skb);
int tcp6_gro_complete(sk_buff *skb);
int tcp6_proc_init(net *net);
void tcp6_proc_exit(net *net);
// A listener's cookie ACK: the listener itself (no cookie to check), the new child, or none.
sock *cookie_v6_check(sock *sk, sk_buff *skb);
extern request_sock_ops tcp6_request_sock_ops;
}
