// ICMPv6: its message types, the error conversion for sockets, the echo and error senders and
// the counters every sender and receiver keeps.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/ndisc.h>  // icmp6hdr

struct flowi;
struct inet6_dev;
struct net;
struct sock;

#define ICMPV6_ECHO_REQUEST 128
#define ICMPV6_ECHO_REPLY 129
#define ICMPV6_MGM_QUERY 130
#define ICMPV6_MGM_REPORT 131
#define ICMPV6_MGM_REDUCTION 132
#define ICMPV6_NI_QUERY 139
#define ICMPV6_NI_REPLY 140
#define ICMPV6_MLD2_REPORT 143
#define ICMPV6_DHAAD_REQUEST 144
#define ICMPV6_DHAAD_REPLY 145
#define ICMPV6_MOBILE_PREFIX_SOL 146
#define ICMPV6_MOBILE_PREFIX_ADV 147
#define ICMPV6_INFOMSG_MASK 0x80
#define ICMPV6_PORT_UNREACH 4

extern "C" {
// The error number a socket reports for an ICMPv6 error; returns whether it is fatal.
int icmpv6_err_convert(u8 type, u8 code, int *err);
void icmpv6_notify(sk_buff *skb, u8 type, u8 code, __be32 info);
void icmpv6_flow_init(sock *sk, flowi *fl, u8 type, const in6_addr *saddr, const in6_addr *daddr, int oif);
int icmpv6_rcv(sk_buff *skb);

// Counters of the namespace and, when given, of the device.
void icmpv6_count(net *net, inet6_dev *idev, int field);
// The per-type block: input at type, output at 256 + type.
void icmpv6msg_count(net *net, inet6_dev *idev, int slot);
}

#define ICMP6_INC_STATS(net, idev, field) icmpv6_count(net, idev, field)
#define ICMP6_INC_STATS_BH(net, idev, field) icmpv6_count(net, idev, field)
#define ICMP6MSGIN_INC_STATS_BH(net, idev, type) icmpv6msg_count(net, idev, type)
#define ICMP6MSGOUT_INC_STATS(net, idev, type) icmpv6msg_count(net, idev, (type) + 256)
