// Placeholder for the host side of IPv6: raw sockets, ICMPv6, multicast membership and MLD,
// neighbour discovery, address configuration, the transports and the sysctl tree. Every
// start-up step succeeds doing nothing, no raw socket or group exists, and ICMPv6 errors and
// redirects are not sent.
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/skbuff.h>

extern "C" {

int raw6_local_deliver(sk_buff *, int) { return 0; }
bool ipv6_chk_mcast_addr(net_device *, const in6_addr *, const in6_addr *) { return false; }
bool ipv6_is_mld(sk_buff *, int) { return false; }

void icmpv6_send(sk_buff *, int, int, __be32, net_device *) {}
void ndisc_send_redirect(sk_buff *, neighbour *, const in6_addr *) {}

int rawv6_init(void) { return 0; }
void rawv6_exit(void) {}
int icmpv6_init(void) { return 0; }
void icmpv6_cleanup(void) {}
int ip6_mr_init(void) { return 0; }
void ip6_mr_cleanup(void) {}
int ndisc_init(void) { return 0; }
void ndisc_cleanup(void) {}
int igmp6_init(void) { return 0; }
void igmp6_cleanup(void) {}
int addrconf_init(void) { return 0; }
void addrconf_cleanup(void) {}
int udpv6_init(void) { return 0; }
void udpv6_exit(void) {}
int udplitev6_init(void) { return 0; }
void udplitev6_exit(void) {}
int tcpv6_init(void) { return 0; }
void tcpv6_exit(void) {}
int ipv6_sysctl_register(void) { return 0; }
void ipv6_sysctl_unregister(void) {}

}  // extern "C"
