// IPv6 on the wire and per packet: the fixed and extension headers, the per-packet parameters
// the receive path keeps in the control block, and the entry points of the packet path.
#pragma once

#include <quorv/byteorder.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/types.h>

struct net;
struct net_device;
struct packet_type;
struct inet6_protocol;
struct flowi;
struct sock;

#define ETH_P_IPV6 0x86DD

#define NEXTHDR_HOP 0
#define NEXTHDR_TCP 6
#define NEXTHDR_UDP 17
#define NEXTHDR_IPV6 41
#define NEXTHDR_ROUTING 43
#define NEXTHDR_FRAGMENT 44
#define NEXTHDR_ESP 50
#define NEXTHDR_AUTH 51
#define NEXTHDR_ICMP 58
#define NEXTHDR_NONE 59
#define NEXTHDR_DEST 60

#define NET_IPV6 12
#define NET_IPV6_NEIGH 17  // under NET_IPV6: the neighbour tunables

#define IPV6_MIN_MTU 1280
#define IPV6_MAXPLEN 65535

// Option types of hop-by-hop and destination-options headers.
#define IPV6_TLV_PAD0 0
#define IPV6_TLV_PADN 1
#define IPV6_TLV_ROUTERALERT 5
#define IPV6_TLV_JUMBO 194
#define IPV6_TLV_HAO 201

// Fragment offset field: offset in bytes (low 3 bits cleared) and the more-fragments bit.
#define IP6_MF 0x0001
#define IP6_OFFSET 0xFFF8

// ICMPv6 errors this layer raises.
#define ICMPV6_DEST_UNREACH 1
#define ICMPV6_PKT_TOOBIG 2
#define ICMPV6_TIME_EXCEED 3
#define ICMPV6_PARAMPROB 4
#define ICMPV6_NOROUTE 0
#define ICMPV6_ADM_PROHIBITED 1
#define ICMPV6_NOT_NEIGHBOUR 2
#define ICMPV6_ADDR_UNREACH 3
#define ICMPV6_EXC_HOPLIMIT 0
#define ICMPV6_EXC_FRAGTIME 1
#define ICMPV6_HDR_FIELD 0
#define ICMPV6_UNK_NEXTHDR 1
#define ICMPV6_UNK_OPTION 2

extern "C" {
struct in6_addr {
	union {
		u8 u6_addr8[16];
		__be16 u6_addr16[8];
		__be32 u6_addr32[4];
	} in6_u;
};
#define s6_addr in6_u.u6_addr8
#define s6_addr16 in6_u.u6_addr16
#define s6_addr32 in6_u.u6_addr32

struct ipv6hdr {
	u8 priority : 4, version : 4;
	u8 flow_lbl[3];
	__be16 payload_len;
	u8 nexthdr;
	u8 hop_limit;
	in6_addr saddr;
	in6_addr daddr;
};
static_assert(sizeof(ipv6hdr) == 40);

// Hop-by-hop and destination options: (hdrlen + 1) * 8 bytes.
struct ipv6_opt_hdr {
	u8 nexthdr;
	u8 hdrlen;
};

struct ipv6_rt_hdr {
	u8 nexthdr;
	u8 hdrlen;
	u8 type;
	u8 segments_left;
};

struct frag_hdr {
	u8 nexthdr;
	u8 reserved;
	__be16 frag_off;
	__be32 identification;
};
static_assert(sizeof(frag_hdr) == 8);

// A transmit option set: the record followed by the headers it points to, tot_len bytes in all.
struct ipv6_txoptions {
	int tot_len;
	u16 opt_flen;   // after a fragment header: the final destination options
	u16 opt_nflen;  // in every fragment: hop-by-hop, destination options before routing, routing
	ipv6_opt_hdr *hopopt;
	ipv6_opt_hdr *dst0opt;
	ipv6_rt_hdr *srcrt;
	ipv6_opt_hdr *dst1opt;
};

// Per-packet parameters while the packet is in the IPv6 layer; offsets from the network header.
struct inet6_skb_parm {
	int iif;
	u16 ra;
	u16 hop;
	u16 dst0;
	u16 srcrt;
	u16 dst1;
	u16 lastopt;
	u32 nhoff;
	u16 flags;
	u16 dsthao;
};
#define IP6SKB_XFRM_TRANSFORMED 1
#define IP6SKB_FORWARDED 2

// A next-header handler: > 0 continue at nhoff, 0 delivered, < 0 consumed or dropped.
struct inet6_protocol {
	int (*handler)(sk_buff *skb);
	void (*err_handler)(sk_buff *skb, inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info);
	int (*gso_send_check)(sk_buff *skb);
	sk_buff *(*gso_segment)(sk_buff *skb, int features);
	sk_buff **(*gro_receive)(sk_buff **head, sk_buff *skb);
	int (*gro_complete)(sk_buff *skb);
	unsigned int flags;
};
#define INET6_PROTO_NOPOLICY 0x1
#define INET6_PROTO_FINAL 0x2
#define INET6_PROTO_GSO_EXTHDR 0x4

#define MAX_INET_PROTOS6 256
extern const inet6_protocol *inet6_protos[MAX_INET_PROTOS6];
int inet6_add_protocol(const inet6_protocol *prot, unsigned char num);
int inet6_del_protocol(const inet6_protocol *prot, unsigned char num);

// Receive path.
int ipv6_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
int ip6_rcv_finish(sk_buff *skb);
int ip6_input(sk_buff *skb);
int ip6_mc_input(sk_buff *skb);
// Forwarding: the route input of a packet for another host.
int ip6_forward(sk_buff *skb);

// The family's socket-type registry and start-up.
struct inet_protosw;
int inet6_register_protosw(inet_protosw *p);
void inet6_unregister_protosw(inet_protosw *p);
int inet6_init(void);

// Extension headers.
bool ipv6_ext_hdr(u8 nexthdr);
int ipv6_skip_exthdr(const sk_buff *skb, int start, u8 *nexthdrp);
int ipv6_find_tlv(sk_buff *skb, int offset, int type);
int ipv6_parse_hopopts(sk_buff *skb);
int ipv6_exthdrs_init(void);
void ipv6_exthdrs_exit(void);

// Reassembly.
int ipv6_frag_init(void);
void ipv6_frag_exit(void);
int ip6_frag_nqueues(net *net);
int ip6_frag_mem(net *net);

// A connection socket's segment with the IPv6 header (and options) in front, sent on the
// packet's route; too big for it without ipfragok: packet too big to ourselves, -EMSGSIZE.
int ip6_xmit(sock *sk, sk_buff *skb, flowi *fl, ipv6_txoptions *opt, int ipfragok);
// Appends the IPv6 header of a message the host sends itself (neighbour discovery, MLD) at
// the buffer's data, with the socket's hop limit; len is the payload that follows.
int ip6_nd_hdr(sock *sk, sk_buff *skb, net_device *dev, const in6_addr *saddr, const in6_addr *daddr, int proto,
	       int len);
// Output: the route's output step; local output through the local-out hook.
int ip6_output(sk_buff *skb);
int __ip6_local_out(sk_buff *skb);
int ip6_local_out(sk_buff *skb);
// Output: fragments to the route's path MTU and sends each through output.
int ip6_fragment(sk_buff *skb, int (*output)(sk_buff *));
void ipv6_select_ident(frag_hdr *fhdr);
int ip6_find_1stfragopt(sk_buff *skb, u8 **nexthdr);
void ip6_copy_metadata(sk_buff *to, sk_buff *from);

// ICMPv6 errors about a received packet; info is the pointer, MTU or zero.
void icmpv6_send(sk_buff *skb, int type, int code, __be32 info, net_device *dev);
void icmpv6_param_prob(sk_buff *skb, int code, int pos);

// Statistics: the namespace's block and, when the device has IPv6 state, the device's.
int init_ipv6_mibs(void);
void ipv6_stats_add(net *net, void *idev, int field, unsigned long v);

// The route-less path MTU of a packet leaving without a route of its own.
unsigned int ip6_skb_dst_mtu(sk_buff *skb);
}

inline ipv6hdr *ipv6_hdr(const sk_buff *skb) { return (ipv6hdr *)skb->network_header; }
inline int skb_network_offset6(const sk_buff *skb) { return (int)(skb->data - skb->network_header); }
inline inet6_skb_parm *IP6CB(const sk_buff *skb) { return (inet6_skb_parm *)skb->cb; }

inline bool ipv6_addr_equal(const in6_addr *a, const in6_addr *b)
{
	return ((a->s6_addr32[0] ^ b->s6_addr32[0]) | (a->s6_addr32[1] ^ b->s6_addr32[1]) |
		(a->s6_addr32[2] ^ b->s6_addr32[2]) | (a->s6_addr32[3] ^ b->s6_addr32[3])) == 0;
}
inline bool ipv6_addr_is_multicast(const in6_addr *a) { return a->s6_addr[0] == 0xFF; }
inline bool ipv6_addr_loopback(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] | (a->s6_addr32[3] ^ htonl(1))) == 0;
}
inline void ipv6_addr_copy(in6_addr *to, const in6_addr *from) { *to = *from; }

#define IP6_INC_STATS_BH(net, idev, field) ipv6_stats_add(net, idev, field, 1)
#define IP6_ADD_STATS_BH(net, idev, field, v) ipv6_stats_add(net, idev, field, v)
#define IP6_INC_STATS(net, idev, field) ipv6_stats_add(net, idev, field, 1)
