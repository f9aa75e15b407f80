// Placeholder for the rest of the host side of IPv6: raw sockets, MLD, UDP and UDP-Lite.
// Every start-up step succeeds doing nothing, no raw socket exists and no packet is taken for
// MLD.
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/skbuff.h>

extern "C" {

int raw6_local_deliver(sk_buff *, int) { return 0; }
void raw6_icmp_error(sk_buff *, int, u8, u8, int, __be32) {}
bool ipv6_is_mld(sk_buff *, int) { return false; }

int rawv6_init(void) { return 0; }
void rawv6_exit(void) {}
int igmp6_init(void) { return 0; }
void igmp6_cleanup(void) {}
int udpv6_init(void) { return 0; }
void udpv6_exit(void) {}
int udplitev6_init(void) { return 0; }
void udplitev6_exit(void) {}

}  // extern "C"
