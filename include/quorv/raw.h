// Raw IPv4 sockets as the receive path and ICMP reach them.
#pragma once

#include <quorv/types.h>

struct sk_buff;
struct sock;

extern "C" {
// 1 when at least one raw socket of `protocol` matched the packet, else 0.
int raw_local_deliver(sk_buff *skb, int protocol);
// Reports an ICMP error about a sent packet to the matching raw sockets.
void raw_icmp_error(sk_buff *skb, int protocol, u32 info);
// Hands a buffer (data at the transport header) to one raw socket.
int raw_rcv(sock *sk, sk_buff *skb);
}
