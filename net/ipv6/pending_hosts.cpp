// Placeholder for the sockets' memberships of multicast groups and anycast addresses: no
// socket can join a group or an anycast address, so each takes datagrams of every group and
// has nothing to leave.
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_sock.h>

extern "C" {

bool inet6_mc_check(sock *, const in6_addr *, const in6_addr *) { return true; }
void ipv6_sock_mc_close(sock *) {}
void ipv6_sock_ac_close(sock *) {}

}  // extern "C"
