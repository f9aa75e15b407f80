// What the route lookups share with the route updates: copies and clones of a route and the
// backtracking selection the per-table lookups run.
#pragma once

#include <quorv/ip6_route.h>

struct fib6_node;
struct net;

extern "C" {
// A copy of the route, not yet in a tree: its handlers, metrics, device, interface, gateway,
// keys and table, without expiry, metric 0; none.
rt6_info *ip6_rt_copy(rt6_info *ort);
// A host clone of an on-link route for daddr, its neighbour resolved; none.
rt6_info *rt6_alloc_cow(rt6_info *ort, const in6_addr *daddr, const in6_addr *saddr);
// A host clone of a route with a next hop, sharing its neighbour; none.
rt6_info *rt6_alloc_clone(rt6_info *ort, const in6_addr *daddr);
// From a node whose choice gave the null route: the next node up that holds routes (or the
// source tree beside the node's parent); none past the table's root.
fib6_node *fib6_backtrack(fib6_node *fn, const in6_addr *saddr);
// The namespace whose IPv6 destination operations these are.
net *ip6_dst_ops_net(dst_ops *ops);
}
