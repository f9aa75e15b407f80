// Placeholder of TCP's transmit path, retransmission, timers and loss recovery: each function does nothing, finds nothing or
// refuses (-EOPNOTSUPP) until its real form replaces it. TCP's socket type is not registered
// before its own start-up exists, so none of these is reached from user space.
#include <quorv/errno.h>
#include <quorv/tcp.h>

extern "C" {
// Stands in for sending without building a segment, arming a timer or changing a congestion or
// retransmission count. Calls that report a status return an error, sizes and windows come back as
// 0, and the void calls leave the socket as it was. Buffers passed in are neither freed nor
// queued, so they remain the caller's.
int tcp_mtu_to_mss(sock *, int) { return -EOPNOTSUPP; }
int tcp_mss_to_mtu(sock *, int) { return -EOPNOTSUPP; }
void tcp_mtup_init(sock *) {}
// Zero is not a usable segment size, so a caller must not divide by this result or the next one.
unsigned int tcp_sync_mss(sock *, u32) { return 0; }
unsigned int tcp_current_mss(sock *) { return 0; }
// The window and scale results are not written; the caller has to initialise them if it reads them
// afterwards.
void tcp_select_initial_window(int, u32, u32 *, u32 *, int, u8 *) {}
u32 __tcp_select_window(sock *) { return 0; }
// The buffer is not consumed on this error, unlike in ip_queue_xmit, which frees it before
// failing.
int tcp_transmit_skb(sock *, sk_buff *, int, gfp_t) { return -EOPNOTSUPP; }
int tcp_write_xmit(sock *, unsigned int, int, int, gfp_t) { return -EOPNOTSUPP; }
void __tcp_push_pending_frames(sock *, unsigned int, int) {}
void tcp_push_one(sock *, unsigned int) {}
int tcp_may_send_now(sock *) { return -EOPNOTSUPP; }
void tcp_event_new_data_sent(sock *, sk_buff *) {}
// The buffer is not split, so its length and sequence range are as before and no second buffer
// follows it.
int tcp_fragment(sock *, sk_buff *, u32, unsigned int) { return -EOPNOTSUPP; }
int tcp_trim_head(sock *, sk_buff *, u32) { return -EOPNOTSUPP; }
void tcp_set_skb_tso_segs(sock *, sk_buff *, unsigned int) {}
int tcp_init_tso_segs(sock *, sk_buff *, unsigned int) { return -EOPNOTSUPP; }
void tcp_adjust_pcount(sock *, sk_buff *, int) {}
int tcp_connect(sock *) { return -EOPNOTSUPP; }
// Null reads as a failed allocation; the route and the request passed in are not changed.
sk_buff *tcp_make_synack(sock *, dst_entry *, request_sock *) { return nullptr; }
int tcp_send_synack(sock *) { return -EOPNOTSUPP; }
int tcp_retransmit_skb(sock *, sk_buff *) { return -EOPNOTSUPP; }
void tcp_xmit_retransmit_queue(sock *) {}
void tcp_send_ack(sock *) {}
void tcp_send_delayed_ack(sock *) {}
void tcp_send_active_reset(sock *, gfp_t) {}
void tcp_send_fin(sock *) {}
int tcp_write_wakeup(sock *) { return -EOPNOTSUPP; }
void tcp_send_probe0(sock *) {}
int tcp_xmit_probe_skb(sock *, int) { return -EOPNOTSUPP; }
// No handler is attached to the socket, so the timer functions below are not started from here,
// and they do not rearm anything if called.
void tcp_init_xmit_timers(sock *) {}
void tcp_set_keepalive(sock *, int) {}
void tcp_retransmit_timer(sock *) {}
void tcp_write_timer(unsigned long) {}
void tcp_delack_timer(unsigned long) {}
void tcp_keepalive_timer(unsigned long) {}
void tcp_enter_loss(sock *, int) {}
void tcp_enter_cwr(sock *, const int) {}
void tcp_enter_frto(sock *) {}
int tcp_use_frto(sock *) { return -EOPNOTSUPP; }
void tcp_clear_retrans(tcp_sock *) {}
void tcp_simple_retransmit(sock *) {}
void tcp_set_ca_state(sock *, const u8) {}
void tcp_init_metrics(sock *) {}
void tcp_update_metrics(sock *) {}
// Zero is a result only: the socket's own congestion window is neither read nor set.
u32 tcp_init_cwnd(tcp_sock *, dst_entry *) { return 0; }
void tcp_fastretrans_alert(sock *, int, int) {}
int tcp_process_frto(sock *, int) { return -EOPNOTSUPP; }
void tcp_try_keep_open(sock *) {}
void tcp_mtup_probe_success(sock *) {}
}
