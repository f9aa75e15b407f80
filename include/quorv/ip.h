// The IPv4 wire header, socket addresses and protocol numbers shared by the IPv4 stack.
#pragma once

#include <quorv/skbuff.h>
#include <quorv/types.h>

struct net;
struct net_device;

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
}
