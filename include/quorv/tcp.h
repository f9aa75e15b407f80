// TCP: the header on the wire, the socket, the per-buffer control block, the open-request and
// TIME_WAIT records, congestion control, and the calls between TCP's files (grouped by area).
#pragma once

#include <quorv/crypto.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/request_sock.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/types.h>
#include <quorv/ve.h>

struct file;
struct kiocb;
struct msghdr;
struct module;
struct percpu_counter;
struct pipe_inode_info;
struct read_descriptor_t;
struct poll_table_struct;
struct rtable;
struct task_struct;
struct iovec;
struct tcp_md5sig_key;

extern "C" {
// ---- the header and the sequence space ----

struct tcphdr {
	__be16 source;
	__be16 dest;
	__be32 seq;
	__be32 ack_seq;
	u16 res1 : 4, doff : 4, fin : 1, syn : 1, rst : 1, psh : 1, ack : 1, urg : 1, ece : 1, cwr : 1;
	__be16 window;
	__sum16 check;
	__be16 urg_ptr;
};

// The flag byte of a header as one value (byte 13).
#define TCPHDR_FIN 0x01
#define TCPHDR_SYN 0x02
#define TCPHDR_RST 0x04
#define TCPHDR_PSH 0x08
#define TCPHDR_ACK 0x10
#define TCPHDR_URG 0x20
#define TCPHDR_ECE 0x40
#define TCPHDR_CWR 0x80
}

inline tcphdr *tcp_hdr(const sk_buff *skb) { return (tcphdr *)skb->transport_header; }
inline unsigned int tcp_hdrlen(const sk_buff *skb) { return tcp_hdr(skb)->doff * 4; }
inline unsigned int tcp_optlen(const sk_buff *skb) { return (tcp_hdr(skb)->doff - 5) * 4; }
inline u8 tcp_flag_byte(const tcphdr *th) { return ((const u8 *)th)[13]; }

// Sequence numbers compare modulo 2^32.
inline bool before(u32 seq1, u32 seq2) { return (s32)(seq1 - seq2) < 0; }
inline bool after(u32 seq2, u32 seq1) { return before(seq1, seq2); }
// seq1 lies in [seq2, seq3].
inline bool between(u32 seq1, u32 seq2, u32 seq3) { return seq3 - seq2 >= seq1 - seq2; }

// ---- constants (HZ 250) ----

#define MAX_TCP_HEADER 304
#define MAX_TCP_OPTION_SPACE 40
#define TCP_MIN_MSS 88
#define TCP_BASE_MSS 512
#define TCP_MSS_DEFAULT 536U
#define TCP_MAX_WINDOW 65535U
#define TCP_MAX_REORDERING 127
#define TCP_MAX_QUICKACKS 16U
#define TCP_RTO_MAX ((unsigned)(120 * HZ))
#define TCP_RTO_MIN ((unsigned)(HZ / 5))
#define TCP_TIMEOUT_INIT ((unsigned)(3 * HZ))
#define TCP_DELACK_MAX ((unsigned)(HZ / 5))
#define TCP_DELACK_MIN ((unsigned)(HZ / 25))
#define TCP_ATO_MIN ((unsigned)(HZ / 25))
#define TCP_RESOURCE_PROBE_INTERVAL ((unsigned)(HZ / 2U))
#define TCP_KEEPALIVE_TIME (120 * 60 * HZ)
#define TCP_KEEPALIVE_INTVL (75 * HZ)
#define TCP_FIN_TIMEOUT TCP_TIMEWAIT_LEN
#define TCP_SYNQ_INTERVAL (HZ / 5)
#define TCP_PAWS_24DAYS (60 * 60 * 24 * 24)
#define TCP_PAWS_MSL 60
#define TCP_PAWS_WINDOW 1

// Option kinds and lengths.
#define TCPOPT_NOP 1
#define TCPOPT_EOL 0
#define TCPOPT_MSS 2
#define TCPOPT_WINDOW 3
#define TCPOPT_SACK_PERM 4
#define TCPOPT_SACK 5
#define TCPOPT_TIMESTAMP 8
#define TCPOPT_MD5SIG 19
#define TCPOLEN_MSS 4
#define TCPOLEN_WINDOW 3
#define TCPOLEN_SACK_PERM 2
#define TCPOLEN_TIMESTAMP 10
#define TCPOLEN_MD5SIG 18
#define TCPOLEN_TSTAMP_ALIGNED 12
#define TCPOLEN_WSCALE_ALIGNED 4
#define TCPOLEN_SACKPERM_ALIGNED 4
#define TCPOLEN_SACK_BASE 2
#define TCPOLEN_SACK_BASE_ALIGNED 4
#define TCPOLEN_SACK_PERBLOCK 8
#define TCPOLEN_MD5SIG_ALIGNED 20
#define TCPOLEN_MSS_ALIGNED 4
#define TCP_MAX_WSCALE 14U
#define TCP_NUM_SACKS 4
#define TCP_MD5SIG_MAXKEYLEN 80

// nonagle bits.
#define TCP_NAGLE_OFF 1
#define TCP_NAGLE_CORK 2
#define TCP_NAGLE_PUSH 4

// urg_data bits.
#define TCP_URG_VALID 0x0100
#define TCP_URG_NOTYET 0x0200
#define TCP_URG_READ 0x0400

// ecn_flags bits.
#define TCP_ECN_OK 1
#define TCP_ECN_QUEUE_CWR 2
#define TCP_ECN_DEMAND_CWR 4

// sack_ok bits.
#define TCP_SACK_SEEN 1
#define TCP_FACK_ENABLED 2
#define TCP_DSACK_SEEN 4

// Congestion-control states (icsk_ca_state).
#define TCP_CA_Open 0
#define TCP_CA_Disorder 1
#define TCP_CA_CWR 2
#define TCP_CA_Recovery 3
#define TCP_CA_Loss 4

// Flags one ACK collects on its way through (shared by ACK processing and loss recovery).
#define FLAG_DATA 0x01
#define FLAG_WIN_UPDATE 0x02
#define FLAG_DATA_ACKED 0x04
#define FLAG_RETRANS_DATA_ACKED 0x08
#define FLAG_SYN_ACKED 0x10
#define FLAG_DATA_SACKED 0x20
#define FLAG_ECE 0x40
#define FLAG_DATA_LOST 0x80
#define FLAG_SLOWPATH 0x100
#define FLAG_ONLY_ORIG_SACKED 0x200
#define FLAG_SND_UNA_ADVANCED 0x400
#define FLAG_DSACKING_ACK 0x800
#define FLAG_NONHEAD_RETRANS_ACKED 0x1000
#define FLAG_SACK_RENEGING 0x2000
#define FLAG_ACKED (FLAG_DATA_ACKED | FLAG_SYN_ACKED)
#define FLAG_NOT_DUP (FLAG_DATA | FLAG_WIN_UPDATE | FLAG_ACKED)
#define FLAG_CA_ALERT (FLAG_DATA_SACKED | FLAG_ECE)
#define FLAG_FORWARD_PROGRESS (FLAG_ACKED | FLAG_DATA_SACKED)
#define FLAG_ANY_PROGRESS (FLAG_FORWARD_PROGRESS | FLAG_SND_UNA_ADVANCED)

// The ways a TIME_WAIT socket answers a segment.
enum tcp_tw_status { TCP_TW_SUCCESS = 0, TCP_TW_RST = 1, TCP_TW_ACK = 2, TCP_TW_SYN = 3 };

// Congestion-control events.
enum tcp_ca_event {
	CA_EVENT_TX_START,
	CA_EVENT_CWND_RESTART,
	CA_EVENT_COMPLETE_CWR,
	CA_EVENT_FRTO,
	CA_EVENT_LOSS,
	CA_EVENT_FAST_ACK,
	CA_EVENT_SLOW_ACK,
};

extern "C" {
// ---- the per-buffer control block ----

struct tcp_skb_cb {
	// The IP layer's part stays readable below TCP: IPsec's inbound check reads IPv6's.
	union {
		inet_skb_parm h4;
		inet6_skb_parm h6;
	} header;
	u32 seq;
	u32 end_seq;
	u32 when;  // TCP clock of the last transmission
	u8 flags;  // TCPHDR_* bits
	u8 sacked;  // TCPCB_* tags; on a received buffer the offset of the SACK option
	u32 ack_seq;
};

#define TCPCB_SACKED_ACKED 0x01
#define TCPCB_SACKED_RETRANS 0x02
#define TCPCB_LOST 0x04
#define TCPCB_TAGBITS 0x07
#define TCPCB_URG 0x20
#define TCPCB_EVER_RETRANS 0x80
#define TCPCB_RETRANS (TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS)
}

inline tcp_skb_cb *TCP_SKB_CB(const sk_buff *skb) { return (tcp_skb_cb *)&skb->cb[0]; }

extern "C" {
// ---- the socket ----

struct tcp_sack_block {
	u32 start_seq;
	u32 end_seq;
};

// A SACK block as it stands on the wire (network order).
struct tcp_sack_block_wire {
	__be32 start_seq;
	__be32 end_seq;
};

struct tcp_options_received {
	long ts_recent_stamp;
	u32 ts_recent;
	u32 rcv_tsval;
	u32 rcv_tsecr;
	u16 saw_tstamp : 1, tstamp_ok : 1, dsack : 1, wscale_ok : 1, sack_ok : 4, snd_wscale : 4, rcv_wscale : 4;
	u8 num_sacks;
	u16 user_mss;
	u16 mss_clamp;
};

// The options of one outgoing segment.
struct tcp_out_options {
	u8 options;  // OPTION_* bits
	u8 ws;
	u8 num_sack_blocks;
	u16 mss;
	u32 tsval, tsecr;
};
#define OPTION_SACK_ADVERTISE 1
#define OPTION_TS 2
#define OPTION_MD5 4
#define OPTION_WSCALE 8

struct tcp_sock_af_ops;
struct tcp_md5sig_info;
struct dma_chan;

struct tcp_sock {
	inet_connection_sock inet_conn;
	u16 tcp_header_len;
	u16 xmit_size_goal_segs;
	__be32 pred_flags;
	u32 rcv_nxt;
	u32 copied_seq;
	u32 rcv_wup;
	u32 snd_nxt;
	u32 snd_una;
	u32 snd_sml;
	u32 rcv_tstamp;
	u32 lsndtime;
	struct {
		sk_buff_head prequeue;
		task_struct *task;
		iovec *iov;
		int memory;
		int len;
		dma_chan *dma_chan;
		int wakeup;
		void *pinned_list;
		int dma_cookie;
	} ucopy;
	u32 snd_wl1;
	u32 snd_wnd;
	u32 max_window;
	u32 mss_cache;
	u32 window_clamp;
	u32 rcv_ssthresh;
	u32 frto_highmark;
	u16 advmss;
	u8 frto_counter;
	u8 nonagle;
	u32 srtt;
	u32 mdev;
	u32 mdev_max;
	u32 rttvar;
	u32 rtt_seq;
	u32 packets_out;
	u32 retrans_out;
	u16 urg_data;
	u8 ecn_flags;
	u8 reordering;
	u32 snd_up;
	u8 keepalive_probes;
	tcp_options_received rx_opt;
	u32 snd_ssthresh;
	u32 snd_cwnd;
	u32 snd_cwnd_cnt;
	u32 snd_cwnd_clamp;
	u32 snd_cwnd_used;
	u32 snd_cwnd_stamp;
	u32 rcv_wnd;
	u32 write_seq;
	u32 pushed_seq;
	u32 lost_out;
	u32 sacked_out;
	u32 fackets_out;
	u32 tso_deferred;
	u32 bytes_acked;
	sk_buff *lost_skb_hint;
	sk_buff *scoreboard_skb_hint;
	sk_buff *retransmit_skb_hint;
	sk_buff_head out_of_order_queue;
	tcp_sack_block duplicate_sack[1];
	tcp_sack_block selective_acks[4];
	tcp_sack_block recv_sack_cache[4];
	sk_buff *highest_sack;
	int lost_cnt_hint;
	u32 retransmit_high;
	u32 lost_retrans_low;
	u32 prior_ssthresh;
	u32 high_seq;
	u32 retrans_stamp;
	u32 undo_marker;
	int undo_retrans;
	u32 total_retrans;
	u32 urg_seq;
	unsigned int keepalive_time;
	unsigned int keepalive_intvl;
	int linger2;
	struct {
		u32 rtt;
		u32 seq;
		u32 time;
	} rcv_rtt_est;
	struct {
		int space;
		u32 seq;
		u32 time;
	} rcvq_space;
	struct {
		u32 probe_seq_start;
		u32 probe_seq_end;
	} mtu_probe;
	const tcp_sock_af_ops *af_specific;
	tcp_md5sig_info *md5sig_info;
};
}

inline tcp_sock *tcp_sk(const sock *sk) { return (tcp_sock *)sk; }

// The TCP clock: jiffies plus the running container's fixup.
inline u32 tcp_time_stamp_of(const ve_struct *ve) { return (u32)(jiffies + (ve ? ve->jiffies_fixup : 0)); }
#define tcp_time_stamp tcp_time_stamp_of(get_exec_env())

// Scoreboard arithmetic.
inline unsigned int tcp_left_out(const tcp_sock *tp) { return tp->sacked_out + tp->lost_out; }
inline unsigned int tcp_packets_in_flight(const tcp_sock *tp)
{
	return tp->packets_out - tcp_left_out(tp) + tp->retrans_out;
}
inline bool tcp_is_sack(const tcp_sock *tp) { return tp->rx_opt.sack_ok; }
inline bool tcp_is_reno(const tcp_sock *tp) { return !tcp_is_sack(tp); }
inline bool tcp_is_fack(const tcp_sock *tp) { return tp->rx_opt.sack_ok & TCP_FACK_ENABLED; }
inline unsigned int tcp_skb_pcount(const sk_buff *skb) { return skb_shinfo(skb)->gso_segs; }
inline int tcp_skb_mss(const sk_buff *skb) { return skb_shinfo(skb)->gso_size; }

// The write queue: sent and unsent buffers, sk_send_head the first unsent.
inline sk_buff *tcp_write_queue_head(const sock *sk) { return skb_peek(&((sock *)sk)->sk_write_queue); }
inline sk_buff *tcp_write_queue_tail(const sock *sk) { return skb_peek_tail(&((sock *)sk)->sk_write_queue); }
inline sk_buff *tcp_send_head(const sock *sk) { return sk->sk_send_head; }

extern "C" {
// ---- open requests and TIME_WAIT records ----

struct tcp_request_sock_ops;

struct inet_request_sock {
	request_sock req;
	__be32 loc_addr;
	__be32 rmt_addr;
	__be16 loc_port;
	__be16 rmt_port;
	u16 snd_wscale : 4, rcv_wscale : 4, tstamp_ok : 1, sack_ok : 1, wscale_ok : 1, ecn_ok : 1, acked : 1,
		no_srccheck : 1;
	ip_options *opt;
};

struct tcp_request_sock {
	inet_request_sock req;
	const tcp_request_sock_ops *af_specific;
	u32 rcv_isn;
	u32 snt_isn;
};

struct tcp_timewait_sock {
	inet_timewait_sock tw_sk;
	u32 tw_rcv_nxt;
	u32 tw_snd_nxt;
	u32 tw_rcv_wnd;
	u32 tw_ts_recent;
	long tw_ts_recent_stamp;
	u16 tw_md5_keylen;
	u8 tw_md5_key[TCP_MD5SIG_MAXKEYLEN];
};
}

inline inet_request_sock *inet_rsk(const request_sock *req) { return (inet_request_sock *)req; }
inline tcp_request_sock *tcp_rsk(const request_sock *req) { return (tcp_request_sock *)req; }
inline tcp_timewait_sock *tcp_twsk(const sock *sk) { return (tcp_timewait_sock *)sk; }

extern "C" {
// ---- MD5 signatures ----

struct tcp_md5sig_key {
	u8 *key;
	u8 keylen;
};

struct tcp4_md5sig_key {
	tcp_md5sig_key base;
	__be32 addr;
};

struct tcp_md5sig_info {
	tcp4_md5sig_key *keys4;
	void *keys6;
	u32 entries6;
	u32 alloced6;
	u32 entries4;
	u32 alloced4;
};

struct tcp_md5sig_pool;

struct tcp_sock_af_ops {
	tcp_md5sig_key *(*md5_lookup)(sock *sk, sock *addr_sk);
	int (*calc_md5_hash)(char *location, tcp_md5sig_key *md5, sock *sk, request_sock *req, sk_buff *skb);
	int (*md5_add)(sock *sk, sock *addr_sk, u8 *newkey, u8 len);
	int (*md5_parse)(sock *sk, char __user *optval, int optlen);
};

struct tcp_request_sock_ops {
	tcp_md5sig_key *(*md5_lookup)(sock *sk, request_sock *req);
	int (*calc_md5_hash)(char *location, tcp_md5sig_key *md5, sock *sk, request_sock *req, sk_buff *skb);
};

// ---- congestion control ----

#define TCP_CA_NAME_MAX 16
#define TCP_CONG_NON_RESTRICTED 0x1
#define TCP_CONG_RTT_STAMP 0x2

struct tcp_congestion_ops {
	list_head list;
	unsigned long flags;
	void (*init)(sock *sk);
	void (*release)(sock *sk);
	u32 (*ssthresh)(sock *sk);
	u32 (*min_cwnd)(const sock *sk);
	void (*cong_avoid)(sock *sk, u32 ack, u32 in_flight);
	void (*set_state)(sock *sk, u8 new_state);
	void (*cwnd_event)(sock *sk, enum tcp_ca_event ev);
	u32 (*undo_cwnd)(sock *sk);
	void (*pkts_acked)(sock *sk, u32 num_acked, s32 rtt_us);
	void (*get_info)(sock *sk, u32 ext, sk_buff *skb);
	char name[TCP_CA_NAME_MAX];
	module *owner;
};

// ---- the user's view of a connection (TCP_INFO, 104 bytes) ----

struct tcp_info {
	u8 tcpi_state;
	u8 tcpi_ca_state;
	u8 tcpi_retransmits;
	u8 tcpi_probes;
	u8 tcpi_backoff;
	u8 tcpi_options;
	u8 tcpi_snd_wscale : 4, tcpi_rcv_wscale : 4;
	u32 tcpi_rto;
	u32 tcpi_ato;
	u32 tcpi_snd_mss;
	u32 tcpi_rcv_mss;
	u32 tcpi_unacked;
	u32 tcpi_sacked;
	u32 tcpi_lost;
	u32 tcpi_retrans;
	u32 tcpi_fackets;
	u32 tcpi_last_data_sent;
	u32 tcpi_last_ack_sent;
	u32 tcpi_last_data_recv;
	u32 tcpi_last_ack_recv;
	u32 tcpi_pmtu;
	u32 tcpi_rcv_ssthresh;
	u32 tcpi_rtt;
	u32 tcpi_rttvar;
	u32 tcpi_snd_ssthresh;
	u32 tcpi_snd_cwnd;
	u32 tcpi_advmss;
	u32 tcpi_reordering;
	u32 tcpi_rcv_rtt;
	u32 tcpi_rcv_space;
	u32 tcpi_total_retrans;
};

// ---- shared state ----

extern inet_hashinfo tcp_hashinfo;
extern inet_timewait_death_row tcp_death_row;
extern atomic_t tcp_orphan_count;
extern percpu_counter tcp_sockets_allocated;
extern atomic_t tcp_memory_allocated;
extern int tcp_memory_pressure;
extern request_sock_ops tcp_request_sock_ops;
extern const inet_connection_sock_af_ops ipv4_specific;
extern tcp_congestion_ops tcp_init_congestion_ops;
extern tcp_congestion_ops tcp_reno;

// ---- tcpin: receive (fast path, acceptance, state machine), ACKs and SACK, receive queue ----

int tcp_rcv_established(sock *sk, sk_buff *skb, tcphdr *th, unsigned len);
int tcp_rcv_state_process(sock *sk, sk_buff *skb, tcphdr *th, unsigned len);
void tcp_parse_options(sk_buff *skb, tcp_options_received *opt_rx, int estab);
u8 *tcp_parse_md5sig_option(tcphdr *th);
void tcp_initialize_rcv_mss(sock *sk);
void tcp_send_dupack(sock *sk, sk_buff *skb);
void tcp_reset(sock *sk);
int tcp_ack(sock *sk, sk_buff *skb, int flag);
void tcp_ack_update_rtt(sock *sk, const int flag, s32 seq_rtt);
void tcp_valid_rtt_meas(sock *sk, u32 seq_rtt);
void tcp_update_reordering(sock *sk, const int metric, const int ts);
void tcp_data_queue(sock *sk, sk_buff *skb);
void tcp_urg(sock *sk, sk_buff *skb, tcphdr *th);
void tcp_fin(sk_buff *skb, sock *sk, tcphdr *th);
void tcp_event_data_recv(sock *sk, sk_buff *skb);
void tcp_enter_quickack_mode(sock *sk);
void __tcp_ack_snd_check(sock *sk, int ofo_possible);
void tcp_data_snd_check(sock *sk);
int tcp_try_rmem_schedule(sock *sk, sk_buff *skb);
int tcp_prune_ofo_queue(sock *sk);
void tcp_dsack_extend(sock *sk, u32 seq, u32 end_seq);
void tcp_init_buffer_space(sock *sk);
void tcp_rcv_space_adjust(sock *sk);
// Header prediction on (with the current send window) and on when nothing stands in its way.
void tcp_fast_path_on(tcp_sock *tp);
void tcp_fast_path_check(sock *sk);
// The ACK's segment may update the send window (newer ACK, newer segment, or a wider window).
int tcp_may_update_window(const tcp_sock *tp, u32 ack, u32 ack_seq, u32 nwin);
// What is left of the window last advertised.
// Non-zero when the segment's checksum is bad (completed here unless the device verified it).
int tcp_checksum_complete_user(sock *sk, sk_buff *skb);
// The window a buffer space earns, and the window of the socket's free and whole receive buffer.
void tcp_dsack_set(sock *sk, u32 seq, u32 end_seq);
void tcp_incr_quickack(sock *sk);
void tcp_ack_snd_check(sock *sk);
void tcp_rcv_rtt_measure_ts(sock *sk, const sk_buff *skb);
// Reno: duplicate ACKs counted beyond what can be outstanding mean reordering.
void tcp_check_reno_reordering(sock *sk, const int addend);

// ---- tcpout: transmit, retransmission and control segments, timers, loss recovery ----

int tcp_mtu_to_mss(sock *sk, int pmtu);
int tcp_mss_to_mtu(sock *sk, int mss);
void tcp_mtup_init(sock *sk);
unsigned int tcp_sync_mss(sock *sk, u32 pmtu);
unsigned int tcp_current_mss(sock *sk);
void tcp_select_initial_window(int __space, u32 mss, u32 *rcv_wnd, u32 *window_clamp, int wscale_ok,
			       u8 *rcv_wscale);
u32 __tcp_select_window(sock *sk);
int tcp_transmit_skb(sock *sk, sk_buff *skb, int clone_it, gfp_t gfp_mask);
int tcp_write_xmit(sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp);
void __tcp_push_pending_frames(sock *sk, unsigned int cur_mss, int nonagle);
void tcp_push_one(sock *sk, unsigned int mss_now);
int tcp_may_send_now(sock *sk);
void tcp_event_new_data_sent(sock *sk, sk_buff *skb);
int tcp_fragment(sock *sk, sk_buff *skb, u32 len, unsigned int mss_now);
int tcp_trim_head(sock *sk, sk_buff *skb, u32 len);
void tcp_set_skb_tso_segs(sock *sk, sk_buff *skb, unsigned int mss_now);
int tcp_init_tso_segs(sock *sk, sk_buff *skb, unsigned int mss_now);
void tcp_adjust_pcount(sock *sk, sk_buff *skb, int decr);
int tcp_connect(sock *sk);
sk_buff *tcp_make_synack(sock *sk, dst_entry *dst, request_sock *req);
int tcp_send_synack(sock *sk);
int tcp_retransmit_skb(sock *sk, sk_buff *skb);
void tcp_xmit_retransmit_queue(sock *sk);
void tcp_send_ack(sock *sk);
void tcp_send_delayed_ack(sock *sk);
void tcp_send_active_reset(sock *sk, gfp_t priority);
void tcp_send_fin(sock *sk);
int tcp_write_wakeup(sock *sk);
void tcp_send_probe0(sock *sk);
int tcp_xmit_probe_skb(sock *sk, int urgent);
void tcp_init_xmit_timers(sock *sk);
void tcp_set_keepalive(sock *sk, int val);
void tcp_retransmit_timer(sock *sk);
void tcp_write_timer(unsigned long data);
void tcp_delack_timer(unsigned long data);
void tcp_keepalive_timer(unsigned long data);
void tcp_enter_loss(sock *sk, int how);
void tcp_enter_cwr(sock *sk, const int set_ssthresh);
void tcp_enter_frto(sock *sk);
int tcp_use_frto(sock *sk);
void tcp_clear_retrans(tcp_sock *tp);
void tcp_simple_retransmit(sock *sk);
void tcp_set_ca_state(sock *sk, const u8 ca_state);
void tcp_init_metrics(sock *sk);
void tcp_update_metrics(sock *sk);
u32 tcp_init_cwnd(tcp_sock *tp, dst_entry *dst);
void tcp_fastretrans_alert(sock *sk, int pkts_acked, int flag);
int tcp_process_frto(sock *sk, int flag);
void tcp_try_keep_open(sock *sk);
void tcp_mtup_probe_success(sock *sk);
int tcp_snd_test(sock *sk, sk_buff *skb, unsigned int cur_mss, int nonagle);
void tcp_queue_skb(sock *sk, sk_buff *skb);
// A buffer without data for seq (SYN and FIN take one sequence number): one segment, no tags.
void tcp_init_nondata_skb(sk_buff *skb, u32 seq, u8 flags);
// The sequence number of a segment without data: snd_nxt, or the window's end beyond it.
u32 tcp_acceptable_seq(sock *sk);
unsigned int tcp_established_options(sock *sk, sk_buff *skb, tcp_out_options *opts, tcp_md5sig_key **md5);
unsigned char *__pskb_trim_head(sk_buff *skb, int len);
// The retry limit: has the connection retransmitted for boundary doublings of the RTO?
bool retransmits_timed_out(sock *sk, unsigned int boundary);

// ---- tcpconn: connection tables (inet_hashtables.h, inet_connection_sock.h), TIME_WAIT,
// open requests, child sockets and SYN cookies ----

void tcp_time_wait(sock *sk, int state, int timeo);
enum tcp_tw_status tcp_timewait_state_process(inet_timewait_sock *tw, sk_buff *skb, const tcphdr *th);
void tcp_twsk_destructor(sock *sk);
sock *tcp_check_req(sock *sk, sk_buff *skb, request_sock *req, request_sock **prev);
sock *tcp_create_openreq_child(sock *sk, request_sock *req, sk_buff *skb);
int tcp_child_process(sock *parent, sock *child, sk_buff *skb);
int tcp_paws_reject(const tcp_options_received *rx_opt, int rst);
u32 cookie_v4_init_sequence(sock *sk, sk_buff *skb, u16 *mss);
sock *cookie_v4_check(sock *sk, sk_buff *skb, ip_options *opt);
u32 cookie_init_timestamp(request_sock *req);
void cookie_check_timestamp(tcp_options_received *tcp_opt);
// The first steps of taking an ACK as a cookie's, the same for both families: the MSS the
// cookie encodes (check: the family's reading of it) with the ACK's options in *tcp_opt, or 0
// when it is no good cookie or came too long after the last SYN-queue overflow (counted).
int cookie_ack_mss(sock *sk, sk_buff *skb, u32 cookie, int (*check)(sk_buff *skb, u32 cookie),
		   tcp_options_received *tcp_opt);
// The last: the SYN-ACK's window choice redone over space, the child made over dst and queued
// on the listener; none (req freed) when it cannot be made.
sock *cookie_child(sock *sk, sk_buff *skb, request_sock *req, dst_entry *dst, int space);
void init_syncookies(void);
// The keys of both families' cookies (the second keys the minute-dependent hash).
extern u32 syncookie_secret[2][17];
// A cookie a listener is about to send for a SYN its full queue could not take: the overflow's
// time kept, the cookie counted, and the class of the largest cookie MSS not above *mss
// returned (*mss becomes that class's value).
u32 syncookie_sent(sock *sk, u16 *mss);
// The SYN table and accept queue of a listener: unlink (under the table's lock), the counts of
// a request leaving it (the SYN-queue timer stops with the last), both with the free, and a
// child ready for accept.
void inet_csk_reqsk_queue_unlink(sock *sk, request_sock *req, request_sock **prev);
void inet_csk_reqsk_queue_removed(sock *sk, request_sock *req);
void inet_csk_reqsk_queue_drop(sock *sk, request_sock *req, request_sock **prev);
void inet_csk_reqsk_queue_add(sock *sk, request_sock *req, sock *child);
// The TOS byte of a connection's route lookups: its TOS bits and the local-route flag.
u8 inet_csk_route_tos(const sock *sk);

// ---- tcpv4: TCP over IPv4 ----

int tcp_v4_rcv(sk_buff *skb);
int tcp_v4_do_rcv(sock *sk, sk_buff *skb);
// With a reader waiting in tcp_recvmsg, the segment is left for it to process in its own
// context; false when the caller must process it now.
bool tcp_prequeue(sock *sk, sk_buff *skb);
void tcp_v4_err(sk_buff *skb, u32 info);
int tcp_v4_connect(sock *sk, sockaddr *uaddr, int addr_len);
int tcp_v4_conn_request(sock *sk, sk_buff *skb);
sock *tcp_v4_syn_recv_sock(sock *sk, sk_buff *skb, request_sock *req, dst_entry *dst);
void tcp_v4_send_reset(sock *sk, sk_buff *skb);
void tcp_v4_send_check(sock *sk, int len, sk_buff *skb);
int tcp_v4_gso_send_check(sk_buff *skb);
// Receive merging of TCP over IPv4: the pseudo-header and checksum state, then TCP's own.
sk_buff **tcp4_gro_receive(sk_buff **head, sk_buff *skb);
int tcp4_gro_complete(sk_buff *skb);
int tcp_v4_init_sock(sock *sk);
void tcp_v4_destroy_sock(sock *sk);
int tcp_twsk_unique(sock *sk, sock *sktw, void *twp);
int tcp_v4_remember_stamp(sock *sk);
int tcp_v4_tw_remember_stamp(inet_timewait_sock *tw);
tcp_md5sig_key *tcp_v4_md5_lookup(sock *sk, sock *addr_sk);
int tcp_v4_md5_hash_skb(char *md5_hash, tcp_md5sig_key *key, sock *sk, request_sock *req, sk_buff *skb);
int tcp_v4_md5_do_add(sock *sk, __be32 addr, u8 *newkey, u8 newkeylen);
int tcp_v4_md5_do_del(sock *sk, __be32 addr);
void tcp_v4_kill_ve_sockets(envid_t envid);
void tcp_v4_init(void);
int tcp4_proc_init(void);
void tcp4_proc_exit(void);
// The replies sent without a full socket, and the open request's operations.
void tcp_v4_send_ack(sk_buff *skb, u32 seq, u32 ack, u32 win, u32 ts, int oif, tcp_md5sig_key *key,
		     int reply_flags);
void tcp_v4_reqsk_send_ack(sock *sk, sk_buff *skb, request_sock *req);
int tcp_v4_send_synack(sock *sk, request_sock *req);
void tcp_v4_reqsk_destructor(request_sock *req);
// MD5 signature keys of IPv4 peers (the MD5 signature option, 14) and the signatures.
tcp_md5sig_key *tcp_v4_md5_do_lookup(sock *sk, __be32 addr);
tcp_md5sig_key *tcp_v4_reqsk_md5_lookup(sock *sk, request_sock *req);
int tcp_v4_md5_add_func(sock *sk, sock *addr_sk, u8 *newkey, u8 newkeylen);
int tcp_v4_parse_md5_keys(sock *sk, char __user *optval, int optlen);
int tcp_v4_md5_hash_hdr(char *md5_hash, tcp_md5sig_key *key, __be32 daddr, __be32 saddr, tcphdr *th);
// The user's record of the MD5 signature option: a peer address and its key (216 bytes).
struct tcp_md5sig {
	u8 tcpm_addr[128];
	u16 __tcpm_pad1;
	u16 tcpm_keylen;
	u32 __tcpm_pad2;
	u8 tcpm_key[TCP_MD5SIG_MAXKEYLEN];
};
static_assert(sizeof(tcp_md5sig) == 216);
#define TCP_MD5SIG 14
// The IPv4 pseudo-header a signature starts with (12 bytes).
struct tcp4_pseudohdr {
	__be32 saddr;
	__be32 daddr;
	u8 pad;
	u8 protocol;
	__be16 len;
};
// Starting, feeding and finishing one signature on a pool record (0, or non-zero on a failure).
int tcp_md5_hash_start(tcp_md5sig_pool *hp);
int tcp_md5_hash_bytes(tcp_md5sig_pool *hp, const void *data, unsigned int len);
int tcp_md5_hash_finish(tcp_md5sig_pool *hp, u8 *out);
// /proc/net/tcp of a namespace: the listing of one family.
struct tcp_seq_afinfo;
int tcp_proc_register(net *net, tcp_seq_afinfo *afinfo);
void tcp_proc_unregister(net *net, tcp_seq_afinfo *afinfo);
// TCP's counts for /proc/net/sockstat live with the protocol record.
extern proto tcp_prot;
struct net_protocol;
extern const net_protocol tcp_protocol;
extern const tcp_sock_af_ops tcp_sock_ipv4_specific;
extern const struct tcp_request_sock_ops tcp_request_sock_ipv4_ops;
extern timewait_sock_ops tcp_timewait_sock_ops;

// ---- tcpsock: socket operations, start-up, congestion control ----

int tcp_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size);
ssize_t tcp_sendpage(socket *sock, page *page, int offset, size_t size, int flags);
int tcp_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int nonblock, int flags, int *addr_len);
ssize_t tcp_splice_read(socket *sock, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags);
// Feeds queued bytes to an actor that returns what it used (or an error).
typedef int (*sk_read_actor_t)(read_descriptor_t *desc, sk_buff *skb, unsigned int offset, size_t len);
int tcp_read_sock(sock *sk, read_descriptor_t *desc, sk_read_actor_t recv_actor);
unsigned int tcp_poll(file *file, socket *sock, poll_table_struct *wait);
int tcp_ioctl(sock *sk, int cmd, unsigned long arg);
int tcp_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
int tcp_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen);
void tcp_get_info(sock *sk, tcp_info *info);
void tcp_close(sock *sk, long timeout);
void tcp_shutdown(sock *sk, int how);
int tcp_disconnect(sock *sk, int flags);
void tcp_set_state(sock *sk, int state);
void tcp_done(sock *sk);
void tcp_cleanup_rbuf(sock *sk, int copied);
void tcp_enter_memory_pressure(sock *sk);
sk_buff *sk_stream_alloc_skb(sock *sk, int size, gfp_t gfp);
sk_buff *tcp_tso_segment(sk_buff *skb, int features);
sk_buff **tcp_gro_receive(sk_buff **head, sk_buff *skb);
int tcp_gro_complete(sk_buff *skb);
void tcp_init(void);
int tcp_register_congestion_control(tcp_congestion_ops *type);
void tcp_unregister_congestion_control(tcp_congestion_ops *type);
int tcp_set_default_congestion_control(const char *name);
void tcp_get_default_congestion_control(char *name);
void tcp_get_available_congestion_control(char *buf, size_t maxlen);
void tcp_get_allowed_congestion_control(char *buf, size_t maxlen);
int tcp_set_allowed_congestion_control(char *allowed);
void tcp_init_congestion_control(sock *sk);
int tcp_set_congestion_control(sock *sk, const char *name);
void tcp_cleanup_congestion_control(sock *sk);
int tcp_is_cwnd_limited(const sock *sk, u32 in_flight);
void tcp_slow_start(tcp_sock *tp);
void tcp_cong_avoid_ai(tcp_sock *tp, u32 w);
u32 tcp_reno_ssthresh(sock *sk);
u32 tcp_reno_min_cwnd(const sock *sk);
void tcp_reno_cong_avoid(sock *sk, u32 ack, u32 in_flight);
int tcp_congestion_default(void);
// CUBIC: its record, registration (computing the constants from the parameters), the cube
// root of its curve (in 1/1024 s) and its operations.
extern tcp_congestion_ops cubictcp;
int cubictcp_register(void);
void cubictcp_unregister(void);
u32 cubic_root(u64 a);
void bictcp_init(sock *sk);
u32 bictcp_recalc_ssthresh(sock *sk);
void bictcp_cong_avoid(sock *sk, u32 ack, u32 in_flight);
void bictcp_state(sock *sk, u8 new_state);
u32 bictcp_undo_cwnd(sock *sk);
void bictcp_acked(sock *sk, u32 cnt, s32 rtt_us);
void tcp_prequeue_process(sock *sk);
// The MD5 signing pool shared by every socket: one hash and a pseudo-header block per CPU.
struct tcp_md5sig_pool {
	u8 md5_blk[40];  // the pseudo-header of the segment being signed
	hash_desc md5_desc;
};
tcp_md5sig_pool **tcp_alloc_md5sig_pool(sock *sk);
void tcp_free_md5sig_pool(void);
tcp_md5sig_pool *__tcp_get_md5sig_pool(int cpu);
void __tcp_put_md5sig_pool(void);
int tcp_md5_hash_header(tcp_md5sig_pool *hp, tcphdr *th);
int tcp_md5_hash_skb_data(tcp_md5sig_pool *hp, const sk_buff *skb, unsigned header_len);
int tcp_md5_hash_key(tcp_md5sig_pool *hp, tcp_md5sig_key *key);
// The established table's size from "thash_entries=" (0: by memory).
extern unsigned long thash_entries;

// Level-6 socket options.
#define SOL_TCP 6
#define TCP_NODELAY 1
#define TCP_MAXSEG 2
#define TCP_CORK 3
#define TCP_KEEPIDLE 4
#define TCP_KEEPINTVL 5
#define TCP_KEEPCNT 6
#define TCP_SYNCNT 7
#define TCP_LINGER2 8
#define TCP_DEFER_ACCEPT 9
#define TCP_WINDOW_CLAMP 10
#define TCP_INFO 11
#define TCP_QUICKACK 12
#define TCP_CONGESTION 13
#define TCP_MD5SIG 14
#define MAX_TCP_KEEPIDLE 32767
#define MAX_TCP_KEEPINTVL 32767
#define MAX_TCP_KEEPCNT 127
#define MAX_TCP_SYNCNT 127
#define MAX_TCP_WINDOW 32767U
// tcpi_options bits.
#define TCPI_OPT_TIMESTAMPS 1
#define TCPI_OPT_SACK 2
#define TCPI_OPT_WSCALE 4
#define TCPI_OPT_ECN 8

// ---- stream helpers of the socket layer used by TCP (net/core/stream.cpp) ----

int sk_stream_wait_memory(sock *sk, long *timeo_p);
int __sk_stream_wait_memory(sock *sk, long *timeo_p, unsigned long amount);
int sk_stream_wait_connect(sock *sk, long *timeo_p);
void sk_stream_wait_close(sock *sk, long timeout);
int sk_stream_error(sock *sk, int flags, int err);
void sk_stream_write_space(sock *sk);
void sk_stream_kill_queues(sock *sk);
}

inline const tcp_congestion_ops *tcp_ca_ops(const sock *sk) { return inet_csk(sk)->icsk_ca_ops; }

// ---- tcpout: the write queue, windows and scoreboard helpers ----

// Segmentation-offload bits of sk_route_caps.
#define NETIF_F_GSO_MASK 0xffff0000

// What inline helpers may read of the settings.
extern "C" {
extern int sysctl_tcp_frto;
extern int sysctl_tcp_adv_win_scale;
}

inline sk_buff *tcp_write_queue_next(const sock *, const sk_buff *skb) { return skb->next; }
inline bool tcp_skb_is_last(const sock *sk, const sk_buff *skb)
{
	return skb->next == (const sk_buff *)&sk->sk_write_queue;
}
// skb is the queue's own head: a walk has passed the last buffer.
inline bool tcp_skb_is_queue_end(const sock *sk, const sk_buff *skb)
{
	return skb == (const sk_buff *)&sk->sk_write_queue;
}
inline bool tcp_write_queue_empty(const sock *sk) { return skb_queue_empty(&sk->sk_write_queue); }

// Walks from the head; the _from forms from skb itself; the _safe form allows unlinking.
#define tcp_for_write_queue(skb, sk) \
	for (skb = (sk)->sk_write_queue.next; skb != (sk_buff *)&(sk)->sk_write_queue; skb = skb->next)
#define tcp_for_write_queue_from(skb, sk) for (; skb != (sk_buff *)&(sk)->sk_write_queue; skb = skb->next)
#define tcp_for_write_queue_from_safe(skb, tmp, sk) \
	for (tmp = skb->next; skb != (sk_buff *)&(sk)->sk_write_queue; skb = tmp, tmp = skb->next)

inline void tcp_advance_send_head(sock *sk, const sk_buff *skb)
{
	sk->sk_send_head = tcp_skb_is_last(sk, skb) ? nullptr : skb->next;
}
inline void __tcp_add_write_queue_tail(sock *sk, sk_buff *skb) { __skb_queue_tail(&sk->sk_write_queue, skb); }
inline void tcp_add_write_queue_tail(sock *sk, sk_buff *skb)
{
	__tcp_add_write_queue_tail(sk, skb);
	// The first unsent buffer becomes the send head (and the SACK walk's start).
	if (!sk->sk_send_head) {
		sk->sk_send_head = skb;
		if (!tcp_sk(sk)->highest_sack)
			tcp_sk(sk)->highest_sack = skb;
	}
}
inline void __tcp_add_write_queue_head(sock *sk, sk_buff *skb) { __skb_queue_head(&sk->sk_write_queue, skb); }
// buff goes right after skb.
inline void tcp_insert_write_queue_after(sk_buff *skb, sk_buff *buff, sock *sk)
{
	__skb_queue_after(&sk->sk_write_queue, skb, buff);
}
// nskb goes right before skb, taking its place as send head.
inline void tcp_insert_write_queue_before(sk_buff *nskb, sk_buff *skb, sock *sk)
{
	__skb_queue_before(&sk->sk_write_queue, skb, nskb);
	if (sk->sk_send_head == skb)
		sk->sk_send_head = nskb;
}
inline void tcp_unlink_write_queue(sk_buff *skb, sock *sk) { __skb_unlink(skb, &sk->sk_write_queue); }

// A queued buffer leaves: its memory goes back to the socket.
inline void sk_wmem_free_skb(sock *sk, sk_buff *skb)
{
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	sk->sk_wmem_queued -= (int)skb->truesize;
	if (sk->sk_prot->memory_allocated)
		sk->sk_forward_alloc += (int)skb->truesize;
	__kfree_skb(skb);
}

// From now on clones of the buffer write only their own headers.
inline void skb_header_release(sk_buff *skb)
{
	skb->nohdr = 1;
	__atomic_add_fetch(&skb_shinfo(skb)->dataref.counter, 1 << SKB_DATAREF_SHIFT, __ATOMIC_SEQ_CST);
}

inline u32 tcp_wnd_end(const tcp_sock *tp) { return tp->snd_una + tp->snd_wnd; }
// What is left of the window last advertised.
inline u32 tcp_receive_window(const tcp_sock *tp)
{
	s32 win = (s32)(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : (u32)win;
}
inline int tcp_win_from_space(int space)
{
	return sysctl_tcp_adv_win_scale <= 0 ? space >> (-sysctl_tcp_adv_win_scale)
					      : space - (space >> sysctl_tcp_adv_win_scale);
}
inline int tcp_space(const sock *sk)
{
	return tcp_win_from_space(sk->sk_rcvbuf - __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED));
}
inline int tcp_full_space(const sock *sk) { return tcp_win_from_space(sk->sk_rcvbuf); }

inline bool tcp_urg_mode(const tcp_sock *tp) { return tp->snd_una != tp->snd_up; }
inline void tcp_init_wl(tcp_sock *tp, u32 seq) { tp->snd_wl1 = seq; }
inline unsigned int tcp_skb_seglen(const sk_buff *skb)
{
	return tcp_skb_pcount(skb) > 1 ? (unsigned int)tcp_skb_mss(skb) : skb->len;
}
// Nagle: the last small segment is still unacknowledged.
inline bool tcp_minshall_check(const tcp_sock *tp)
{
	return after(tp->snd_sml, tp->snd_una) && !after(tp->snd_sml, tp->snd_nxt);
}
inline void tcp_minshall_update(tcp_sock *tp, unsigned int mss, const sk_buff *skb)
{
	if (skb->len < mss)
		tp->snd_sml = TCP_SKB_CB(skb)->end_seq;
}
// The MSS never exceeds half the largest window the peer offered.
inline int tcp_bound_to_half_wnd(const tcp_sock *tp, int pktsize)
{
	u32 cutoff = tp->max_window >= 512 ? tp->max_window >> 1 : tp->max_window;
	if (cutoff && (u32)pktsize > cutoff)
		return (int)cutoff > 68 - tp->tcp_header_len ? (int)cutoff : 68 - tp->tcp_header_len;
	return pktsize;
}

inline void tcp_ca_event(sock *sk, enum tcp_ca_event event)
{
	const tcp_congestion_ops *ops = inet_csk(sk)->icsk_ca_ops;
	if (ops->cwnd_event)
		ops->cwnd_event(sk, event);
}
// ssthresh in CWR and Recovery, else at least three quarters of cwnd.
inline u32 tcp_current_ssthresh(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	if ((1 << inet_csk(sk)->icsk_ca_state) & ((1 << TCP_CA_CWR) | (1 << TCP_CA_Recovery)))
		return tp->snd_ssthresh;
	u32 three_quarters = (tp->snd_cwnd >> 1) + (tp->snd_cwnd >> 2);
	return tp->snd_ssthresh > three_quarters ? tp->snd_ssthresh : three_quarters;
}
inline u32 tcp_cwnd_min(const sock *sk)
{
	const tcp_congestion_ops *ops = inet_csk(sk)->icsk_ca_ops;
	return ops->min_cwnd ? ops->min_cwnd(sk) : tcp_sk(sk)->snd_ssthresh;
}
inline u32 tcp_max_burst(const tcp_sock *tp) { return tp->reordering; }
inline bool tcp_in_initial_slowstart(const tcp_sock *tp) { return tp->snd_ssthresh >= 0x7fffffff; }
inline void TCP_ECN_queue_cwr(tcp_sock *tp)
{
	if (tp->ecn_flags & TCP_ECN_OK)
		tp->ecn_flags |= TCP_ECN_QUEUE_CWR;
}

// Duplicates counted as forward ACKs (Reno: duplicate ACKs plus the hole).
inline u32 tcp_fackets_out(const tcp_sock *tp) { return tcp_is_reno(tp) ? tp->sacked_out + 1 : tp->fackets_out; }
inline bool tcp_is_sackfrto(const tcp_sock *tp) { return sysctl_tcp_frto == 0x2 && !tcp_is_reno(tp); }
inline void tcp_disable_fack(tcp_sock *tp)
{
	if (tcp_is_fack(tp))
		tp->lost_skb_hint = nullptr;
	tp->rx_opt.sack_ok &= ~TCP_FACK_ENABLED;
}
// Reno: the counted duplicates never exceed what is out less the holes.
inline bool tcp_limit_reno_sacked(tcp_sock *tp)
{
	u32 holes = tp->lost_out > 1 ? tp->lost_out : 1;
	if (holes > tp->packets_out)
		holes = tp->packets_out;
	if (tp->sacked_out + holes > tp->packets_out) {
		tp->sacked_out = tp->packets_out - holes;
		return true;
	}
	return false;
}
inline void tcp_verify_left_out(const tcp_sock *tp) { WARN_ON(tcp_left_out(tp) > tp->packets_out); }
inline void tcp_clear_retrans_partial(tcp_sock *tp)
{
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = 0;
}
inline void tcp_clear_retrans_hints_partial(tcp_sock *tp)
{
	tp->lost_skb_hint = nullptr;
	tp->scoreboard_skb_hint = nullptr;
	tp->retransmit_skb_hint = nullptr;
}
inline void tcp_clear_all_retrans_hints(tcp_sock *tp) { tcp_clear_retrans_hints_partial(tp); }

// The sequence number of the highest SACKed buffer's successor: snd_una before any SACK, snd_nxt
// when the SACKs reach the send head.
inline u32 tcp_highest_sack_seq(const tcp_sock *tp)
{
	if (!tp->sacked_out)
		return tp->snd_una;
	if (!tp->highest_sack)
		return tp->snd_nxt;
	return TCP_SKB_CB(tp->highest_sack)->seq;
}
// old is merged into new: the highest-SACK pointer follows.
inline void tcp_highest_sack_combine(sock *sk, sk_buff *old, sk_buff *new_skb)
{
	if (tcp_sk(sk)->sacked_out && old == tcp_sk(sk)->highest_sack)
		tcp_sk(sk)->highest_sack = new_skb;
}

// Frees every buffer of the write queue.
inline void tcp_write_queue_purge(sock *sk)
{
	sk_buff *skb;
	while ((skb = __skb_dequeue(&sk->sk_write_queue)) != nullptr)
		sk_wmem_free_skb(sk, skb);
	sk->sk_send_head = nullptr;
	tcp_sk(sk)->highest_sack = nullptr;
	tcp_clear_all_retrans_hints(tcp_sk(sk));
}

// Nothing in flight yet data waits: the zero-window probe watches the window.
inline void tcp_check_probe_timer(sock *sk)
{
	if (!tcp_sk(sk)->packets_out && !inet_csk(sk)->icsk_pending)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
}

// Keepalive settings: the socket's own or the system's.
inline unsigned int keepalive_intvl_when(const tcp_sock *tp)
{
	return tp->keepalive_intvl ? tp->keepalive_intvl : (unsigned int)sysctl_tcp_keepalive_intvl;
}
inline unsigned int keepalive_time_when(const tcp_sock *tp)
{
	return tp->keepalive_time ? tp->keepalive_time : (unsigned int)sysctl_tcp_keepalive_time;
}
inline int keepalive_probes(const tcp_sock *tp)
{
	return tp->keepalive_probes ? tp->keepalive_probes : sysctl_tcp_keepalive_probes;
}
// How long an orphan waits in FIN_WAIT2: the socket's or the system's time, at least 3.5 RTOs.
inline int tcp_fin_time(const sock *sk)
{
	int fin_timeout = tcp_sk(sk)->linger2 ? tcp_sk(sk)->linger2 : sysctl_tcp_fin_timeout;
	const int rto = (int)inet_csk(sk)->icsk_rto;
	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}


// The MSS classes a SYN cookie can carry, stored as value - 1, with a terminator every MSS stays
// under; both families' cookies use them.
inline constexpr u16 syncookie_msstab[] = {64 - 1, 256 - 1, 512 - 1, 536 - 1, 1024 - 1, 1440 - 1, 1460 - 1, 4312 - 1,
					    0xffff};
inline constexpr u32 SYNCOOKIE_MSS_CLASSES = sizeof(syncookie_msstab) / sizeof(syncookie_msstab[0]) - 1;
// A cookie's low bits carry the hashed data, its top 8 the minute counter.
inline constexpr int SYNCOOKIE_BITS = 24;
inline constexpr u32 SYNCOOKIE_MASK = (1u << SYNCOOKIE_BITS) - 1;
inline constexpr u32 SYNCOOKIE_MINUTE = 60 * HZ;
// A cookie decodes when made this minute or in the three before.
inline constexpr u32 SYNCOOKIE_COUNTER_TRIES = 4;
// Segments this short are checksummed on arrival; longer ones while they are copied out.
inline constexpr unsigned int TCP_CSUM_AT_ONCE = 76;
// The slow-start threshold a connection starts with (shown as -1 in the TCP listings).
inline constexpr u32 TCP_INFINITE_SSTHRESH = 0x7fffffff;
