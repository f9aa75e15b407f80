// Stand-ins for what IPv4 addresses, routing and start-up call in code not built yet: IGMP
// (multicast state), ARP (device parameters, entries, announcements), the route cache (flush,
// dump and its start-up, which brings up addresses and the tables), IP input, output and
// reassembly, ICMP, and the device core's offload switch. Each does nothing and succeeds, so
// addresses and routes work without them; the real code replaces these definitions.
#include <quorv/inetdevice.h>
#include <quorv/ip_fib.h>
#include <quorv/netlink.h>
#include <quorv/route.h>

#include "pending_ipv4.h"

extern "C" {
void ip_mc_init_dev(in_device *) {}
void ip_mc_up(in_device *) {}
void ip_mc_down(in_device *) {}
void ip_mc_destroy_dev(in_device *) {}

neigh_parms *arp_parms_alloc(net_device *) { return nullptr; }
void arp_ifdown(net_device *) {}
void arp_send_gratuitous(net_device *, unsigned int) {}
unsigned char arp_gateway_state(net_device *, unsigned int) { return 0; }

void dev_disable_lro(net_device *) {}

// No route is cached yet: nothing to flush or list.
void rt_cache_flush(net *, int) {}
int ip_rt_dump(sk_buff *skb, netlink_callback *) { return (int)skb->len; }

// The route cache's start-up brings up interface addresses and the forwarding tables.
int ip_rt_init(void)
{
	devinet_init();
	ip_fib_init();
	return 0;
}
}

