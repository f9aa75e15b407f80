// The IPv4 wire header, socket addresses and protocol numbers shared by the IPv4 stack.
#pragma once

#include <quorv/file.h>
#include <quorv/ipv6.h>
#include <quorv/net.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct net;
struct net_device;
struct packet_type;
struct sock;
struct msghdr;
struct rtable;
struct page;

extern "C" {
#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_IGMP 2
#define IPPROTO_IPIP 4
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_GRE 47
#define IPPROTO_ESP 50
#define IPPROTO_AH 51
#define IPPROTO_UDPLITE 136
#define IPPROTO_RAW 255
#define IPPROTO_MAX 256

#define INADDR_ANY 0x00000000u
#define INADDR_BROADCAST 0xffffffffu
#define INADDR_LOOPBACK 0x7f000001u  // host order

// frag_off bits (host order after ntohs).
#define IP_CE 0x8000
#define IP_DF 0x4000
#define IP_MF 0x2000
#define IP_OFFSET 0x1fff

struct in_addr {
	__be32 s_addr;
};

struct sockaddr_in {
	u16 sin_family;
	__be16 sin_port;
	in_addr sin_addr;
	unsigned char sin_zero[8];  // pads to the 16 bytes of a generic socket address
};

struct iphdr {
	u8 ihl : 4, version : 4;  // header length in 32-bit words, then the version
	u8 tos;
	__be16 tot_len;
	__be16 id;
	__be16 frag_off;
	u8 ttl;
	u8 protocol;
	__sum16 check;
	__be32 saddr;
	__be32 daddr;
	// options follow, up to 40 bytes
};

static inline iphdr *ip_hdr(const sk_buff *skb) { return (iphdr *)skb->network_header; }

// Options parsed from a received header, or set on a socket (raw option bytes follow then
// in the socket's copy).
struct ip_options {
	__be32 faddr;  // first hop of a socket's source route
	unsigned char optlen;
	unsigned char srr, rr, ts;  // offsets from the header start; 0 = absent
	unsigned char is_strictroute : 1, srr_is_hit : 1, is_changed : 1, rr_needaddr : 1,
		ts_needtime : 1, ts_needaddr : 1;
	unsigned char router_alert;
	unsigned char cipso;
	unsigned char __pad2;
};

// The IP layer's part of a buffer's control area.
struct inet_skb_parm {
	ip_options opt;
	unsigned char flags;
};
#define IPSKB_FORWARDED 1
#define IPSKB_FRAG_COMPLETE 8
#define IPSKB_REROUTED 16
#define IPSKB_XFRM_TUNNEL_SIZE 2
#define IPSKB_XFRM_TRANSFORMED 4

static inline inet_skb_parm *IPCB(sk_buff *skb) { return (inet_skb_parm *)skb->cb; }
static inline unsigned int ip_hdrlen(const sk_buff *skb) { return ip_hdr(skb)->ihl * 4u; }

// Reassembly (its callers' classes; only the first two are used here).
enum ip_defrag_users {
	IP_DEFRAG_LOCAL_DELIVER,
	IP_DEFRAG_CALL_RA_CHAIN,
	IP_DEFRAG_CONNTRACK_IN,
	IP_DEFRAG_CONNTRACK_OUT,
	IP_DEFRAG_VS_IN,
	IP_DEFRAG_VS_OUT,
	IP_DEFRAG_VS_FWD,
};
// 0 when skb is now the whole datagram; else a negative error and skb is consumed
// (-EINPROGRESS: queued).
int ip_defrag(sk_buff *skb, u32 user);
int ip_frag_nqueues(net *net);
int ip_frag_mem(net *net);
void ipfrag_init(void);
extern int sysctl_ipfrag_max_dist;

// Receive and forwarding; ip_packet_type hands EtherType 0x0800 to ip_rcv.
extern packet_type ip_packet_type;
int ip_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
int ip_local_deliver(sk_buff *skb);
int ip_forward(sk_buff *skb);
int ip_call_ra_chain(sk_buff *skb);
// Router-alert receivers (raw sockets), built by the router-alert socket option.
struct ip_ra_chain {
	ip_ra_chain *next;
	sock *sk;
	void (*destructor)(sock *sk);
};
// The list itself; name the record type as `struct ip_ra_chain` where the list is in scope.
extern struct ip_ra_chain *ip_ra_chain;
extern rwlock_t ip_ra_lock;
// Queueing priority of a TOS byte.
extern const unsigned char ip_tos2prio[16];

// Header options.
int ip_options_compile(net *net, ip_options *opt, sk_buff *skb);
int ip_options_rcv_srr(sk_buff *skb);
void ip_forward_options(sk_buff *skb);
int ip_options_echo(ip_options *dopt, sk_buff *skb);
void ip_options_fragment(sk_buff *skb);
void ip_options_build(sk_buff *skb, ip_options *opt, __be32 daddr, rtable *rt, int is_frag);
void ip_options_undo(ip_options *opt);
int ip_options_get(net *net, ip_options **optp, unsigned char *data, int optlen);
int ip_options_get_from_user(net *net, ip_options **optp, unsigned char __user *data, int optlen);

// Transmit: the per-call send parameters, the reply arguments, the paths.
struct ipcm_cookie {
	__be32 addr;
	int oif;
	ip_options *opt;
	u8 shtx;
};
struct ip_reply_arg {
	iovec iov[1];  // the reply payload
	int flags;  // 1: the reply may use a non-local source
	__wsum csum;
	int csumoffset;  // in 16-bit words; negative: none
	int bound_dev_if;
};
#define IP_REPLY_ARG_NOSRCCHECK 1

typedef int (*ip_getfrag_t)(void *from, char *to, int offset, int len, int odd, sk_buff *skb);

void ip_init(void);
int ip_queue_xmit(sk_buff *skb, int ipfragok);
int ip_build_and_send_pkt(sk_buff *skb, sock *sk, __be32 saddr, __be32 daddr, ip_options *opt);
int ip_append_data(sock *sk, ip_getfrag_t getfrag, void *from, int length, int transhdrlen,
		   ipcm_cookie *ipc, rtable **rtp, unsigned int flags);
long ip_append_page(sock *sk, page *page, int offset, unsigned long size, int flags);
int ip_push_pending_frames(sock *sk);
// Chains what is left on a corked write queue behind skb, its first buffer, as skb's fragment
// list, each buffer's headers pulled first (headers gives how many bytes from its data): skb
// then carries the whole datagram. Both families' corked sends end here.
void ip_cork_chain_queue(sock *sk, sk_buff *skb, unsigned int (*headers)(const sk_buff *tmp, const sk_buff *skb));
void ip_flush_pending_frames(sock *sk);
int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, sk_buff *skb);
void ip_send_reply(sock *sk, sk_buff *skb, ip_reply_arg *arg, unsigned int len);
int ip_local_out(sk_buff *skb);
int __ip_local_out(sk_buff *skb);
int ip_output(sk_buff *skb);
int ip_mc_output(sk_buff *skb);
int ip_fragment(sk_buff *skb, int (*output)(sk_buff *));
void ip_send_check(iphdr *iph);

// Socket options, control messages and the error queue.
int ip_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
int ip_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen);
int ip_ra_control(sock *sk, unsigned char on, void (*destructor)(sock *));
int ip_cmsg_send(net *net, msghdr *msg, ipcm_cookie *ipc);
void ip_cmsg_recv(msghdr *msg, sk_buff *skb);
void ip_icmp_error(sock *sk, sk_buff *skb, int err, __be16 port, u32 info, u8 *payload);
void ip_local_error(sock *sk, int err, __be32 daddr, __be16 port, u32 info);
int ip_recv_error(sock *sk, msghdr *msg, int len);

#define SOL_IP 0

// Level-0 socket options.
#define IP_TOS 1
#define IP_TTL 2
#define IP_HDRINCL 3
#define IP_OPTIONS 4
#define IP_ROUTER_ALERT 5
#define IP_RECVOPTS 6
#define IP_RETOPTS 7
#define IP_PKTINFO 8
#define IP_PKTOPTIONS 9
#define IP_MTU_DISCOVER 10
#define IP_RECVERR 11
#define IP_RECVTTL 12
#define IP_RECVTOS 13
#define IP_MTU 14
#define IP_FREEBIND 15
#define IP_IPSEC_POLICY 16
#define IP_XFRM_POLICY 17
#define IP_PASSSEC 18
#define IP_TRANSPARENT 19
#define IP_RECVORIGDSTADDR 20
#define IP_MULTICAST_IF 32
#define IP_MULTICAST_TTL 33
#define IP_MULTICAST_LOOP 34
#define IP_ADD_MEMBERSHIP 35
#define IP_DROP_MEMBERSHIP 36
#define IP_UNBLOCK_SOURCE 37
#define IP_BLOCK_SOURCE 38
#define IP_ADD_SOURCE_MEMBERSHIP 39
#define IP_DROP_SOURCE_MEMBERSHIP 40
#define IP_MSFILTER 41
#define MCAST_JOIN_GROUP 42
#define MCAST_BLOCK_SOURCE 43
#define MCAST_UNBLOCK_SOURCE 44
#define MCAST_LEAVE_GROUP 45
#define MCAST_JOIN_SOURCE_GROUP 46
#define MCAST_LEAVE_SOURCE_GROUP 47
#define MCAST_MSFILTER 48
#define IP_MULTICAST_ALL 49
#define MRT_BASE 200
#define MRT_MAX 210

// Bits of inet_sock.cmsg_flags: what a reader asked to receive with each datagram.
#define IP_CMSG_PKTINFO 1
#define IP_CMSG_TTL 2
#define IP_CMSG_TOS 4
#define IP_CMSG_RECVOPTS 8
#define IP_CMSG_RETOPTS 16
#define IP_CMSG_PASSSEC 32
#define IP_CMSG_ORIGDSTADDR 64

struct in_pktinfo {
	int ipi_ifindex;
	in_addr ipi_spec_dst;
	in_addr ipi_addr;
};
static_assert(sizeof(in_pktinfo) == 12);

#define SO_EE_ORIGIN_NONE 0
#define SO_EE_ORIGIN_LOCAL 1
#define SO_EE_ORIGIN_ICMP 2
#define SO_EE_ORIGIN_TIMESTAMPING 4

struct sock_extended_err {
	u32 ee_errno;
	u8 ee_origin;
	u8 ee_type;
	u8 ee_code;
	u8 ee_pad;
	u32 ee_info;
	u32 ee_data;
};
static_assert(sizeof(sock_extended_err) == 16);

// What ip_recv_error hands the reader as control message (0, IP_RECVERR).
struct ip_err_record {
	sock_extended_err ee;
	sockaddr_in offender;
};
static_assert(sizeof(ip_err_record) == 32);

// The control area of an error-queue entry.
struct sock_exterr_skb {
	union {
		inet_skb_parm h4;
		inet6_skb_parm h6;
	} header;
	sock_extended_err ee;
	u16 addr_offset;  // of the offender's address, from the network header
	__be16 port;
};
static_assert(sizeof(sock_exterr_skb) <= sizeof(((sk_buff *)nullptr)->cb));
static inline sock_exterr_skb *SKB_EXT_ERR(sk_buff *skb) { return (sock_exterr_skb *)skb->cb; }

// Appends skb to the socket's error queue: 0, or -ENOMEM when it does not fit (skb not taken).
int sock_queue_err_skb(sock *sk, sk_buff *skb);
// After a report is read: the socket's pending error becomes the next report's, if any.
void sock_exterr_next(sock *sk);
// A clone of skb, an ICMP message (type and code at its transport header) quoting the packet
// that caused it, with the report for the error queue filled in: errno err, origin, info,
// the quoted packet's destination (daddr_at into its header after the 8 ICMP bytes) and the
// port. Null when out of memory.
sk_buff *sock_icmp_err_clone(sk_buff *skb, int err, u8 origin, u32 info, unsigned int daddr_at, __be16 port);
// Reads the oldest report of the error queue into msg, as much of its data as len allows:
// the bytes read, -EAGAIN when there is none. describe gives the family's sender address and
// control messages (the report's own among them).
int sock_recv_err_skb(sock *sk, msghdr *msg, int len, void (*describe)(sock *sk, msghdr *msg, sk_buff *skb));
}

static inline unsigned char rt_tos2priority(u8 tos) { return ip_tos2prio[(tos & 0x1e) >> 1]; }
