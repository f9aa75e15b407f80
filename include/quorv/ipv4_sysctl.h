// The global tunables of /proc/sys/net/ipv4, read by the IPv4, IGMP, UDP and TCP code, and the
// local port range with its own handler.
#pragma once

#include <quorv/seqlock.h>
#include <quorv/types.h>

struct net;

extern "C" {
struct ipv4_config {
	int log_martians;
	int no_pmtu_disc;  // new sockets do no path-MTU discovery
};
extern struct ipv4_config ipv4_config;

extern int sysctl_ip_default_ttl;
extern int sysctl_ip_nonlocal_bind;
extern int sysctl_ip_dynaddr;

extern int sysctl_igmp_max_memberships;
extern int sysctl_igmp_max_msf;

extern int sysctl_udp_mem[3];
extern int sysctl_udp_rmem_min;
extern int sysctl_udp_wmem_min;

extern int sysctl_tcp_timestamps;
extern int sysctl_tcp_window_scaling;
extern int sysctl_tcp_sack;
extern int sysctl_tcp_retrans_collapse;
extern int sysctl_tcp_syn_retries;
extern int sysctl_tcp_synack_retries;
extern int sysctl_tcp_max_orphans;
extern int sysctl_tcp_keepalive_time;
extern int sysctl_tcp_keepalive_probes;
extern int sysctl_tcp_keepalive_intvl;
extern int sysctl_tcp_retries1;
extern int sysctl_tcp_retries2;
extern int sysctl_tcp_fin_timeout;
extern int sysctl_tcp_syncookies;
extern int sysctl_tcp_abort_on_overflow;
extern int sysctl_tcp_stdurg;
extern int sysctl_tcp_rfc1337;
extern int sysctl_tcp_max_syn_backlog;
extern int sysctl_tcp_orphan_retries;
extern int sysctl_tcp_fack;
extern int sysctl_tcp_reordering;
extern int sysctl_tcp_ecn;
extern int sysctl_tcp_dsack;
extern int sysctl_tcp_mem[3];
extern int sysctl_tcp_wmem[3];
extern int sysctl_tcp_rmem[3];
extern int sysctl_tcp_app_win;
extern int sysctl_tcp_adv_win_scale;
extern int sysctl_tcp_tw_reuse;
extern int sysctl_tcp_frto;
extern int sysctl_tcp_frto_response;
extern int sysctl_tcp_low_latency;
extern int sysctl_tcp_no_metrics_save;
extern int sysctl_tcp_moderate_rcvbuf;
extern int sysctl_tcp_tso_win_divisor;
extern int sysctl_tcp_abc;
extern int sysctl_tcp_mtu_probing;
extern int sysctl_tcp_base_mss;
extern int sysctl_tcp_workaround_signed_windows;
extern int sysctl_tcp_dma_copybreak;
extern int sysctl_tcp_slow_start_after_idle;
extern int sysctl_tcp_max_ssthresh;
// Container TCP settings, shown in every namespace's table.
extern int sysctl_tcp_max_tw_kmem_fraction;
extern int sysctl_tcp_max_tw_buckets_ub;
extern int sysctl_tcp_use_sg;

// The ephemeral port range, both ends inclusive, changed under the write side of lock.
struct local_ports {
	seqlock_t lock;
	int range[2];
};
extern struct local_ports sysctl_local_ports;
void inet_get_local_port_range(int *low, int *high);

// Registers the global net.ipv4 table and the per-namespace operations of its namespace part.
int sysctl_ipv4_init(void);
}
