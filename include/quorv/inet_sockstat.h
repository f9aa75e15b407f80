// What /proc/net/sockstat reads from the IPv4 transports: their protocol records (for the
// per-namespace in-use counts) and their global memory and socket counts.
#pragma once

#include <quorv/types.h>

struct proto;

extern "C" {
extern proto tcp_prot;
extern proto udp_prot;
extern proto udplite_prot;
extern proto raw_prot;

// TCP's TIME_WAIT sockets of the death row, its allocated sockets (summed over CPUs) and its
// memory in pages.
int tcp_sockstat_tw_count(void);
int tcp_sockstat_sockets_allocated(void);
int tcp_sockstat_memory_allocated(void);
// UDP's memory in pages.
int udp_sockstat_memory_allocated(void);

// Creates and removes "sockstat", "netstat" and "snmp" under each namespace's /proc/net.
int ip_misc_proc_init(void);
}
