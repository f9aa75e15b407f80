// Placeholder for the rest of the host side of IPv6: MLD and sockets' memberships of multicast
// groups and anycast addresses. MLD's start-up succeeds doing nothing, no packet is taken for
// MLD, and no socket can join a group or an anycast address: each takes datagrams of every
// group, and has nothing to leave.
#include <quorv/errno.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_sock.h>
#include <quorv/raw6.h>
#include <quorv/skbuff.h>

extern "C" {

bool ipv6_is_mld(sk_buff *, int) { return false; }
bool inet6_mc_check(sock *, const in6_addr *, const in6_addr *) { return true; }
void ipv6_sock_mc_close(sock *) {}
void ipv6_sock_ac_close(sock *) {}

int igmp6_init(void) { return 0; }
void igmp6_cleanup(void) {}

}  // extern "C"
