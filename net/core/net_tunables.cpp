// The net.core tunables' values, apart from the tables that show them.
#include <quorv/sock_sysctl.h>

extern "C" {
// The socket buffer defaults the generic socket adjusts at start-up to the machine's memory.
int sysctl_wmem_max = 116736;
int sysctl_rmem_max = 116736;
int sysctl_wmem_default = 116736;
int sysctl_rmem_default = 116736;
int sysctl_optmem_max = 10240;
// Read by the receive path.
int weight_p = 64;
int netdev_max_backlog = 1000;
int netdev_budget = 300;
int net_msg_warn = 1;
}
