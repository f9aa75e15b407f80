// Placeholder of UDP and UDP-Lite: their protocol records (never registered, so no socket is
// counted as in use), memory settings left at 0 until UDP sizes them at boot, no memory in use,
// and a start-up with nothing to do.
#include <quorv/inet_sockstat.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/sock.h>

#include "pending_inet.h"

int sysctl_udp_mem[3];
int sysctl_udp_rmem_min;
int sysctl_udp_wmem_min;

proto udp_prot = {.inuse_idx = PROTO_INUSE_NR - 1, .name = "UDP"};
proto udplite_prot = {.inuse_idx = PROTO_INUSE_NR - 1, .name = "UDP-Lite"};

int udp_sockstat_memory_allocated(void) { return 0; }

extern "C" {
void udp_init(void) {}
void udplite4_register(void) {}
}
