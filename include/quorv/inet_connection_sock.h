// A connection-oriented inet socket: the protocol-independent half of TCP's socket (port
// binding, the listen queue, accept, child cloning and the transmit timers).
#pragma once

#include <quorv/inet_sock.h>
#include <quorv/request_sock.h>
#include <quorv/timer.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/types.h>

struct inet_bind_bucket;
struct inet_hashinfo;
struct inet_timewait_death_row;
struct inet_timewait_sock;
struct tcp_congestion_ops;
struct rtable;

extern "C" {
// Operations of the address family under a connection socket (IPv4's are ipv4_specific).
struct inet_connection_sock_af_ops {
	int (*queue_xmit)(sk_buff *skb, int ipfragok);
	void (*send_check)(sock *sk, int len, sk_buff *skb);
	int (*rebuild_header)(sock *sk);
	int (*conn_request)(sock *sk, sk_buff *skb);
	sock *(*syn_recv_sock)(sock *sk, sk_buff *skb, request_sock *req, dst_entry *dst);
	int (*remember_stamp)(sock *sk);
	u16 net_header_len;
	u16 sockaddr_len;
	int (*setsockopt)(sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
	int (*getsockopt)(sock *sk, int level, int optname, char __user *optval, int __user *optlen);
	void (*addr2sockaddr)(sock *sk, sockaddr *uaddr);
	int (*bind_conflict)(const sock *sk, const inet_bind_bucket *tb);
};

// Bits of icsk_ack.pending.
#define ICSK_ACK_SCHED 1
#define ICSK_ACK_TIMER 2
#define ICSK_ACK_PUSHED 4
#define ICSK_ACK_PUSHED2 8

// Values of icsk_pending and the what of inet_csk_reset_xmit_timer.
#define ICSK_TIME_RETRANS 1
#define ICSK_TIME_DACK 2
#define ICSK_TIME_PROBE0 3

// Room for a congestion-control algorithm's per-socket state.
#define ICSK_CA_PRIV_SIZE (16 * sizeof(u64))

struct inet_connection_sock {
	inet_sock icsk_inet;
	request_sock_queue icsk_accept_queue;
	inet_bind_bucket *icsk_bind_hash;
	unsigned long icsk_timeout;
	timer_list icsk_retransmit_timer;
	timer_list icsk_delack_timer;
	u32 icsk_rto;
	u32 icsk_pmtu_cookie;
	const tcp_congestion_ops *icsk_ca_ops;
	const inet_connection_sock_af_ops *icsk_af_ops;
	unsigned int (*icsk_sync_mss)(sock *sk, u32 pmtu);
	u8 icsk_ca_state;
	u8 icsk_retransmits;
	u8 icsk_pending;
	u8 icsk_backoff;
	u8 icsk_syn_retries;
	u8 icsk_probes_out;
	u16 icsk_ext_hdr_len;
	struct {
		u8 pending;
		u8 quick;
		u8 pingpong;
		u8 blocked;
		u32 ato;
		unsigned long timeout;
		u32 lrcvtime;
		u16 last_seg_size;
		u16 rcv_mss;
	} icsk_ack;
	struct {
		int enabled;
		int search_high;
		int search_low;
		int probe_size;
	} icsk_mtup;
	u64 icsk_ca_priv[16];
};

// The listener of a child's port; the tables of its protocol.
int inet_csk_get_port(sock *sk, unsigned short snum);
int inet_csk_bind_conflict(const sock *sk, const inet_bind_bucket *tb);
// The conflict walk both families share over a port's owners: 1 when another owner that shares
// the device and is not excused by both reusing (a listener never is) has a receive address
// addr_clash finds in the way of sk's, else 0.
int inet_csk_bind_conflict_by(const sock *sk, const inet_bind_bucket *tb,
			      int (*addr_clash)(const sock *sk, const sock *sk2));
sock *inet_csk_accept(sock *sk, int flags, int *err);
int inet_csk_listen_start(sock *sk, int nr_table_entries);
void inet_csk_listen_stop(sock *sk);
void inet_csk_destroy_sock(sock *sk);
sock *inet_csk_clone(sock *sk, const request_sock *req, gfp_t priority);
dst_entry *inet_csk_route_req(sock *sk, const request_sock *req);
request_sock *inet_csk_search_req(const sock *sk, request_sock ***prevp, __be16 rport, __be32 raddr,
				  __be32 laddr);
void inet_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout);
// Links the request at the head of SYN-table chain h; the first one arms the SYN-ACK timer.
void inet_csk_reqsk_queue_insert(sock *sk, request_sock *req, u32 h, unsigned long timeout);
void inet_csk_reqsk_queue_prune(sock *parent, unsigned long interval, unsigned long timeout,
				unsigned long max_rto);
void inet_csk_init_xmit_timers(sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long), void (*keepalive_handler)(unsigned long));
void inet_csk_clear_xmit_timers(sock *sk);
void inet_csk_reset_keepalive_timer(sock *sk, unsigned long len);
void inet_csk_delete_keepalive_timer(sock *sk);
void inet_csk_reset_xmit_timer(sock *sk, int what, unsigned long when, unsigned long max_when);
void inet_csk_addr2sockaddr(sock *sk, sockaddr *uaddr);
}

inline inet_connection_sock *inet_csk(const sock *sk) { return (inet_connection_sock *)sk; }
inline void *inet_csk_ca(const sock *sk) { return (void *)inet_csk(sk)->icsk_ca_priv; }

inline void inet_csk_schedule_ack(sock *sk) { inet_csk(sk)->icsk_ack.pending |= ICSK_ACK_SCHED; }
inline int inet_csk_ack_scheduled(const sock *sk) { return inet_csk(sk)->icsk_ack.pending & ICSK_ACK_SCHED; }
inline void inet_csk_delack_init(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_ack.pending = icsk->icsk_ack.quick = icsk->icsk_ack.pingpong = icsk->icsk_ack.blocked = 0;
	icsk->icsk_ack.ato = 0;
	icsk->icsk_ack.timeout = 0;
	icsk->icsk_ack.lrcvtime = 0;
	icsk->icsk_ack.last_seg_size = icsk->icsk_ack.rcv_mss = 0;
}
inline int inet_csk_reqsk_queue_len(const sock *sk) { return reqsk_queue_len(&inet_csk(sk)->icsk_accept_queue); }
inline bool inet_csk_reqsk_queue_is_full(const sock *sk)
{
	return reqsk_queue_is_full(&inet_csk(sk)->icsk_accept_queue);
}
inline bool sk_acceptq_is_full(const sock *sk) { return sk->sk_ack_backlog > sk->sk_max_ack_backlog; }
inline void sk_acceptq_added(sock *sk) { sk->sk_ack_backlog++; }
inline void sk_acceptq_removed(sock *sk) { sk->sk_ack_backlog--; }
