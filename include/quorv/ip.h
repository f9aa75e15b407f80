// The IPv4 wire header, socket addresses and protocol numbers shared by the IPv4 stack.
#pragma once

#include <quorv/skbuff.h>
#include <quorv/types.h>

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
}
