// Raw IPv6 sockets: the socket object with its checksum offset and ICMPv6 type filter, the
// table the receive path and ICMPv6 reach them by, and the Mobility Header filter hook.
#pragma once

#include <quorv/ipv6_sock.h>
#include <quorv/raw.h>

extern "C" {
// Level 58 and its option; level 255 (and 41 on sockets other than ICMPv6 ones) sets where the
// kernel keeps a checksum.
#define SOL_ICMPV6 58
#define ICMPV6_FILTER 1
#define IPV6_CHECKSUM 7

struct icmp6_filter {
	u32 data[8];  // bit t set: ICMPv6 type t is not delivered
};

struct raw6_sock {
	inet_sock inet;
	u32 checksum;  // the kernel computes and checks one
	u32 offset;    // of the checksum field in the payload
	icmp6_filter filter;
	ipv6_pinfo inet6;
};

extern raw_hashinfo raw_v6_hashinfo;
extern proto rawv6_prot;

// One socket's copy of a packet (data at its transport header): 0 delivered, 1 dropped.
int rawv6_rcv(sock *sk, sk_buff *skb);
// The Mobility Header filter: negative stops the delivery, positive skips the socket.
int rawv6_mh_filter_register(int (*filter)(sock *sk, sk_buff *skb));
int rawv6_mh_filter_unregister(int (*filter)(sock *sk, sk_buff *skb));
int raw6_proc_init(void);
void raw6_proc_exit(void);

}

inline raw6_sock *raw6_sk(const sock *sk) { return (raw6_sock *)sk; }
