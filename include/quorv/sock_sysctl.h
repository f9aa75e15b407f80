// The net.core tunables the socket layer and the receive path read.
#pragma once

#include <quorv/ratelimit.h>

// Binary number of net.core, below CTL_NET.
#define NET_CORE 1
// Binary number of net.ipv4, below CTL_NET.
#define NET_IPV4 5

extern "C" {
extern int sysctl_wmem_max;
extern int sysctl_rmem_max;
extern int sysctl_wmem_default;
extern int sysctl_rmem_default;
extern int sysctl_optmem_max;
extern int weight_p;
extern int netdev_max_backlog;
extern int netdev_budget;
extern int net_msg_warn;
// net.core.message_cost (interval) and message_burst (burst).
extern ratelimit_state net_ratelimit_state;
}
