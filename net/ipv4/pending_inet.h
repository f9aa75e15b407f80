// What the IPv4 family's start-up and socket calls reach in code not built yet (the
// transports, ICMP, IP input and output, multicast routing, ARP);
// pending_inet.cpp defines each with the behaviour of "not there yet".
#pragma once

#include <quorv/compiler.h>

struct net;
struct sock;

extern "C" {
void build_ehash_secret(void);
void inet_sock_destruct(sock *sk);
// Registers the transports' protocols with their caches: 0 or the error.
int inet_register_protos(void);
// The receive handlers of ICMP, UDP, TCP and IGMP.
void inet_add_handlers(void);
// The built-in socket types: TCP, UDP and raw.
void inet_register_builtin_protosw(void);
void tcp_v4_init(void);
void tcp_init(void);
void udp_init(void);
void udplite4_register(void);
int ip_mr_init(void);
int ipv4_proc_init(void);
// Drops a socket's cached route (the destination cache holds none yet).
void sk_release_cached_route(sock *sk);
}
