// Placeholder for the rest of the host side of IPv6: raw sockets, MLD, multicast routing, TCP,
// and sockets' memberships of multicast groups and anycast addresses. Every start-up step
// succeeds doing nothing, no raw socket exists, no packet is taken for MLD, and no socket can
// join a group or an anycast address: each takes datagrams of every group, and has nothing to
// leave.
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_sock.h>
#include <quorv/skbuff.h>

extern "C" {

int raw6_local_deliver(sk_buff *, int) { return 0; }
void raw6_icmp_error(sk_buff *, int, u8, u8, int, __be32) {}
bool ipv6_is_mld(sk_buff *, int) { return false; }
bool inet6_mc_check(sock *, const in6_addr *, const in6_addr *) { return true; }
void ipv6_sock_mc_close(sock *) {}
void ipv6_sock_ac_close(sock *) {}

int rawv6_init(void) { return 0; }
void rawv6_exit(void) {}
int ip6_mr_init(void) { return 0; }
void ip6_mr_cleanup(void) {}
int igmp6_init(void) { return 0; }
void igmp6_cleanup(void) {}
int tcpv6_init(void) { return 0; }
void tcpv6_exit(void) {}

}  // extern "C"
