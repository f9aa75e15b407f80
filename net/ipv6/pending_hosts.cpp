// Placeholder for the rest of the host side of IPv6: multicast routing, TCP, and sockets'
// memberships of multicast groups and anycast addresses. Every start-up step succeeds doing
// nothing, raw sockets have no multicast routing to forget them or answer their ioctls, and no
// socket can join a group or an anycast address: each takes datagrams of every group, and has
// nothing to leave.
#include <quorv/errno.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_sock.h>
#include <quorv/raw6.h>
#include <quorv/skbuff.h>

extern "C" {

bool inet6_mc_check(sock *, const in6_addr *, const in6_addr *) { return true; }
void ipv6_sock_mc_close(sock *) {}
void ipv6_sock_ac_close(sock *) {}
int ip6mr_sk_done(sock *) { return 0; }
int ip6mr_ioctl(sock *, int, void __user *) { return -ENOIOCTLCMD; }

int ip6_mr_init(void) { return 0; }
void ip6_mr_cleanup(void) {}
int tcpv6_init(void) { return 0; }
void tcpv6_exit(void) {}

}  // extern "C"
