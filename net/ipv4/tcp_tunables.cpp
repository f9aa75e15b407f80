// TCP's tunables and the local port range, with their defaults: apart from their sysctl
// tables, so that code reading a setting does not bring the tables' handlers along.
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/seqlock.h>

// Holds the integers behind TCP's settings and the local port range. The integers are plain
// globals with no lock, while the range is a pair of bounds that readers must get through
// inet_get_local_port_range, which takes both from one update.
int sysctl_tcp_timestamps = 1;
int sysctl_tcp_window_scaling = 1;
int sysctl_tcp_sack = 1;
int sysctl_tcp_retrans_collapse = 1;
int sysctl_tcp_syn_retries = 5;
int sysctl_tcp_synack_retries = 5;
int sysctl_tcp_max_orphans = 8192;
// Times are kept in ticks, not seconds: with HZ at 100 this is 720000.
int sysctl_tcp_keepalive_time = 7200 * HZ;
int sysctl_tcp_keepalive_probes = 9;
int sysctl_tcp_keepalive_intvl = 75 * HZ;
int sysctl_tcp_retries1 = 3;
int sysctl_tcp_retries2 = 15;
int sysctl_tcp_fin_timeout = 60 * HZ;
int sysctl_tcp_syncookies;
int sysctl_tcp_abort_on_overflow;
int sysctl_tcp_stdurg;
int sysctl_tcp_rfc1337;
int sysctl_tcp_max_syn_backlog = 256;
int sysctl_tcp_orphan_retries;
int sysctl_tcp_fack = 1;
int sysctl_tcp_reordering = 3;
int sysctl_tcp_ecn = 2;
int sysctl_tcp_dsack = 1;
int sysctl_tcp_mem[3];
int sysctl_tcp_wmem[3];
int sysctl_tcp_rmem[3];
int sysctl_tcp_app_win = 31;
int sysctl_tcp_adv_win_scale = 2;
int sysctl_tcp_tw_reuse;
int sysctl_tcp_frto = 2;
int sysctl_tcp_frto_response;
int sysctl_tcp_low_latency;
int sysctl_tcp_no_metrics_save;
int sysctl_tcp_moderate_rcvbuf = 1;
int sysctl_tcp_tso_win_divisor = 3;
int sysctl_tcp_abc;
int sysctl_tcp_mtu_probing;
int sysctl_tcp_base_mss = 512;
int sysctl_tcp_workaround_signed_windows;
int sysctl_tcp_dma_copybreak = 4096;
int sysctl_tcp_slow_start_after_idle = 1;
int sysctl_tcp_max_ssthresh;
int sysctl_tcp_max_tw_kmem_fraction = 384;
int sysctl_tcp_max_tw_buckets_ub = 16536;
int sysctl_tcp_use_sg = 1;

// The lock is initialised statically, so the range can be read before any start-up code has run.
struct local_ports sysctl_local_ports = {
	.lock = __SEQLOCK_UNLOCKED(sysctl_local_ports.lock),
	.range = {32768, 61000},
};

// Loops until no writer was active during the copy. Without the retry, a change from 32768-61000
// to 1024-5000 could be seen as 32768-5000, and a caller computing high - low would go negative.
void inet_get_local_port_range(int *low, int *high)
{
	unsigned seq;
	do {
		seq = read_seqbegin(&sysctl_local_ports.lock);
		*low = sysctl_local_ports.range[0];
		*high = sysctl_local_ports.range[1];
	} while (read_seqretry(&sysctl_local_ports.lock, seq));
}
