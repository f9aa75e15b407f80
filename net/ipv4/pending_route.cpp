// Placeholder of the IPv4 route cache: no route resolves (input -EINVAL, output -ENETUNREACH),
// nothing is cached, so there is nothing to flush, list or learn. Its start-up brings up
// interface addresses and the forwarding tables; its sysctl directory exists, in the main tree
// first (as net.core does), so that every namespace and read-only net.ipv4 table below it is
// found from /proc/sys.
#include <quorv/errno.h>
#include <quorv/inetdevice.h>
#include <quorv/ip_fib.h>
#include <quorv/netlink.h>
#include <quorv/route.h>
#include <quorv/sock_sysctl.h>
#include <quorv/sysctl.h>

extern "C" {
dst_ops ipv4_dst_ops;

int ip_route_input(sk_buff *, __be32, __be32, u8, net_device *) { return -EINVAL; }
int __ip_route_output_key(net *, rtable **rp, const flowi *)
{
	*rp = nullptr;
	return -ENETUNREACH;
}
int ip_route_output_flow(net *net, rtable **rp, flowi *flp, sock *, int)
{
	return __ip_route_output_key(net, rp, flp);
}
int ip_route_output_key(net *net, rtable **rp, flowi *flp)
{
	return ip_route_output_flow(net, rp, flp, nullptr, 0);
}
void ip_rt_get_source(u8 *addr, rtable *rt) { __builtin_memcpy(addr, &rt->rt_src, 4); }
void ip_rt_send_redirect(sk_buff *) {}
void ip_rt_redirect(__be32, __be32, __be32, __be32, net_device *) {}
unsigned short ip_rt_frag_needed(net *, iphdr *, unsigned short new_mtu, net_device *)
{
	return new_mtu;
}
void ip_rt_update_pmtu(dst_entry *, u32) {}
void rt_bind_peer(rtable *, int) {}
void __ip_select_ident(iphdr *, dst_entry *, int) {}
void ip_rt_multicast_event(in_device *) {}

void rt_cache_flush(net *, int) {}
int ip_rt_dump(sk_buff *skb, netlink_callback *) { return (int)skb->len; }

int ip_rt_init(void)
{
	devinet_init();
	ip_fib_init();
	return 0;
}

void ip_static_sysctl_init(void)
{
	static ctl_table anchor[1];
	static const ctl_path path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {}};
	register_sysctl_paths(path, anchor);
}
}
