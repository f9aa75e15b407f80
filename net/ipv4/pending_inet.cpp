// Stand-ins for the steps of the IPv4 start-up that are not built yet. With no
// transport registered, inetsw stays empty and socket(2, type, protocol) answers as for a
// missing protocol once its module requests come back empty. IP's own start-up brings up the
// route cache, which brings up addresses and the forwarding tables.
#include <quorv/errno.h>
#include <quorv/inet_sockstat.h>
#include <quorv/inetpeer.h>
#include <quorv/route.h>
#include <quorv/sock_sysctl.h>
#include <quorv/sysctl.h>

#include "pending_inet.h"

extern "C" {
int inet_register_protos(void) { return 0; }
void inet_add_handlers(void) {}
void inet_register_builtin_protosw(void) {}
// The route cache's static table is not built yet; its directory is, in the main tree first (as
// net.core does), so that every namespace and read-only net.ipv4 table below it is found from
// /proc/sys.
void ip_static_sysctl_init(void)
{
	static ctl_table anchor[1];
	static const ctl_path path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {}};
	register_sysctl_paths(path, anchor);
}
void arp_init(void) {}
// IP's own start-up: the route cache (which brings up addresses and the tables) and the peer
// store.
void ip_init(void)
{
	ip_rt_init();
	inet_initpeers();
}
void tcp_v4_init(void) {}
void tcp_init(void) {}
void udp_init(void) {}
void udplite4_register(void) {}
int icmp_init(void) { return 0; }
int ip_mr_init(void) { return 0; }
// The transports' files wait for them; the statistics files exist.
int ipv4_proc_init(void) { return ip_misc_proc_init(); }
void inet_add_packet_type(void) {}
// No ARP table yet: no request is understood.
int arp_ioctl(net *, unsigned int, void __user *) { return -EINVAL; }
void sk_release_cached_route(sock *) {}
}
