// The IPv4 route cache as the rest of IPv4 calls it: flushing it after a change of the tables,
// and its start-up, which brings up addresses and the forwarding tables.
#pragma once

struct net;

extern "C" {
void rt_cache_flush(net *net, int delay);
int ip_rt_init(void);
}

struct sk_buff;
struct netlink_callback;
extern "C" {
// The cached routes as a routing-netlink dump (requests with the cloned flag).
int ip_rt_dump(sk_buff *skb, netlink_callback *cb);
}
