// IPv6 route input: the route a received packet takes. Until the host has routes of its own,
// every packet takes the null route, which refuses it as having none.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/rtnetlink.h>
#include <quorv/ipv6_dev.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>

namespace {

int ip6_pkt_drop(sk_buff *skb, int code, int ipstats_mib_noroutes)
{
	dst_entry *dst = skb_dst(skb);
	net_device *dev = skb->dev ? skb->dev : dst->dev;
	IP6_INC_STATS(dev_net(dev), ip6_dst_idev(dst), ipstats_mib_noroutes);
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, code, 0, dev);
	kfree_skb(skb);
	return 0;
}

}  // namespace

extern "C" {

rt6_info ip6_null_entry;

int ip6_pkt_discard(sk_buff *skb) { return ip6_pkt_drop(skb, ICMPV6_NOROUTE, IPSTATS_MIB_INNOROUTES); }

int ip6_pkt_discard_out(sk_buff *skb)
{
	skb->dev = skb_dst(skb)->dev;
	return ip6_pkt_drop(skb, ICMPV6_NOROUTE, IPSTATS_MIB_OUTNOROUTES);
}

void ip6_route_input(sk_buff *skb)
{
	dst_hold(&ip6_null_entry.dst);
	skb_dst_set(skb, &ip6_null_entry.dst);
}

int ip6_route_init(void)
{
	rt6_info &rt = ip6_null_entry;
	rt.dst.__refcnt.counter = 1;
	rt.dst.__use = 1;
	rt.dst.obsolete = -1;
	rt.dst.error = -ENETUNREACH;
	rt.dst.metrics[RTAX_HOPLIMIT - 1] = 255;
	rt.dst.input = ip6_pkt_discard;
	rt.dst.output = ip6_pkt_discard_out;
	rt.rt6i_flags = RTF_REJECT | RTF_NONEXTHOP;
	rt.rt6i_metric = ~0u;
	return 0;
}

void ip6_route_cleanup(void) {}

}  // extern "C"
