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

extern "C" {
int inet_ioctl(socket *sock, unsigned int cmd, unsigned long arg);
int inet_init(void);
// A kernel socket of the family for a protocol's own messages (ICMP, TCP resets), living in
// net without holding it: 0 or the error.
int inet_ctl_sock_create(sock **sk, unsigned short family, unsigned short type,
			 unsigned char protocol, net *net);
}

inline inet_sock *inet_sk(const sock *sk) { return (inet_sock *)sk; }
